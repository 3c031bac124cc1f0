// Test support: one task run over a whole stream through two pipes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unistd.h>

#include "convert/lib/registro_rel.h"
#include "convert/lib/tareas.h"

namespace conv_test {

// Runs task `tarea` (its body registered) for file `rec` over `entrada` and
// returns what it wrote; `resultado` gets the task's result. With
// `cerrar_salida` nobody reads: the reading end is closed before the start.
inline std::string PorTarea(int tarea, RegistroRel* rec, const std::string& entrada, int* resultado,
                            bool cerrar_salida = false) {
  int p1[2], p2[2];
  EXPECT_EQ(pipe(p1), 0);
  EXPECT_EQ(pipe(p2), 0);
  Tarea t;
  t.fichero = rec;
  t.entrada = p1[0];
  t.salida = p2[1];
  if (cerrar_salida) close(p2[0]);
  EXPECT_EQ(Task_Start(tarea, &t), 0);
  std::thread escritor([&] {
    Pipe_Write(p1[1], entrada.data(), static_cast<int>(entrada.size()));
    close(p1[1]);
  });
  std::string salida;
  if (!cerrar_salida) {
    char buf[8192];
    ssize_t n;
    while ((n = read(p2[0], buf, sizeof buf)) > 0) salida.append(buf, static_cast<size_t>(n));
    close(p2[0]);
  }
  escritor.join();
  *resultado = Task_Result(&t);
  return salida;
}

}  // namespace conv_test
