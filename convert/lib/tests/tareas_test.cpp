/*
 * Exercises the pipe helpers and the life of a task: registering a body, starting it, joining it
 * and fetching its result. Duplicar is the body used, and the test talks to it through one pipe in
 * each direction.
 */
#include "convert/lib/tareas.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {

TEST(PipeRead, ReadsExactlyOrReportsTheEnd) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  char datos[60];
  memset(datos, 'x', sizeof datos);
  ASSERT_EQ(write(p[1], datos, sizeof datos), 60);
  // Without this close the 100-byte read below would wait for more data instead of returning the
  // 60 bytes.
  close(p[1]);
  char b[100];
  EXPECT_EQ(Pipe_Read(p[0], b, 0), 0);
  EXPECT_EQ(Pipe_Read(p[0], b, 100), 60);
  EXPECT_EQ(Pipe_Read(p[0], b, 100), -1);
  close(p[0]);
  EXPECT_EQ(Pipe_Read(p[0], b, 10), -2) << "closed descriptor";
}

TEST(PipeWrite, AShortWriteIsAnError) {
  // The default action of SIGPIPE would end the test process before the write could return an
  // error.
  signal(SIGPIPE, SIG_IGN);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);
  EXPECT_EQ(Pipe_Write(p[1], "abc", 3), -1);
  close(p[1]);
}

void Duplicar(Tarea* t) {
  char b[16];
  int n;
  t->resultado = 0;
  while ((n = Pipe_Read(t->entrada, b, sizeof b)) > 0) {
    for (int i = 0; i < n; i++) {
      if (Pipe_Write(t->salida, &b[i], 1) != 1 || Pipe_Write(t->salida, &b[i], 1) != 1) {
        t->resultado = TAREA_ERR_DATOS;
        break;
      }
    }
  }
  // Closing the output here is what lets the test's 16-byte read finish with 6 bytes.
  close(t->entrada);
  close(t->salida);
}

TEST(Tareas, StartJoinAndResult) {
  Tarea vacia;
  Task_Join(&vacia);  // null handle: nothing happens
  EXPECT_EQ(vacia.handle, nullptr);
  EXPECT_EQ(Task_Start(TAREA_LEER, &vacia), -1) << "no body registered";
  EXPECT_EQ(Task_Start(7, &vacia), -1);

  Task_SetBody(TAREA_LEER, Duplicar);
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  Tarea t;
  t.entrada = in[0];
  t.salida = out[1];
  // A starting value other than 0 shows that the final 0 was set by the body.
  t.resultado = -1;
  ASSERT_EQ(Task_Start(TAREA_LEER, &t), 0);
  ASSERT_NE(t.handle, nullptr);
  ASSERT_EQ(Pipe_Write(in[1], "abc", 3), 3);
  close(in[1]);
  char b[16];
  EXPECT_EQ(Pipe_Read(out[0], b, 16), 6);
  EXPECT_EQ(std::string(b, 6), "aabbcc");
  EXPECT_EQ(Task_Result(&t), 0);
  EXPECT_EQ(t.handle, nullptr);
  EXPECT_EQ(Task_Result(&t), 0) << "waited for once";
  close(out[0]);
  Task_SetBody(TAREA_LEER, nullptr);
}

}  // namespace
