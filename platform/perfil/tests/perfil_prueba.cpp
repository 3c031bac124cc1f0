// Helper process for the store's multi-process tests.
//   perfil_prueba altas <prefix> <n>     adds sessions <prefix>0 .. <prefix>n-1
//   perfil_prueba girar <n>              rewrites sessions K0 .. Kn-1 forever,
//                                        each write a new generation of bytes
//   perfil_prueba modificar <n> <rounds> rewrites K0 .. Kn-1 <rounds> times
// Prints "listo" after its first write so a parent knows it is under way.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/perfil/perfil.h"

namespace {

// Every byte from kDesdeGeneracion to the end carries the generation.
constexpr size_t kDesdeGeneracion = 200;

Perfil_sesion Registro(const std::string& nombre, int k, unsigned char gen) {
  Perfil_sesion r;
  memset(&r, 0, sizeof r);
  unsigned char* b = reinterpret_cast<unsigned char*>(&r);
  memset(b + kDesdeGeneracion, gen, sizeof r - kDesdeGeneracion);
  snprintf(r.sesion, sizeof r.sesion, "%s", nombre.c_str());
  snprintf(r.codigo_local, sizeof r.codigo_local, "L%08d", k);
  snprintf(r.codigo_remoto, sizeof r.codigo_remoto, "R%08d", k);
  snprintf(r.aplic, sizeof r.aplic, "%06d", k % 1000000);
  return r;
}

int Altas(const char* prefijo, int n) {
  int fallos = 0;
  for (int k = 0; k < n; ++k) {
    std::string nombre = std::string(prefijo) + std::to_string(k);
    Perfil_sesion r = Registro(nombre, k, static_cast<unsigned char>(k));
    int rc = AnadirPerfilSesion(nombre.c_str(), &r);
    if (rc != 0) {
      fprintf(stderr, "alta %s: %d\n", nombre.c_str(), rc);
      ++fallos;
    }
    if (k == 0) {
      printf("listo\n");
      fflush(stdout);
    }
  }
  return fallos == 0 ? 0 : 1;
}

int Girar(int n, long rondas) {
  for (long g = 1; rondas < 0 || g <= rondas; ++g) {
    for (int k = 0; k < n; ++k) {
      std::string nombre = std::string("K").append(std::to_string(k));
      Perfil_sesion r = Registro(nombre, k, static_cast<unsigned char>(g));
      int rc = ModificarPerfilSesion(nombre.c_str(), &r);
      if (rc != 0) {
        fprintf(stderr, "modificar %s: %d\n", nombre.c_str(), rc);
        return 1;
      }
    }
    if (g == 1) {
      printf("listo\n");
      fflush(stdout);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "altas") == 0) return Altas(argv[2], atoi(argv[3]));
  if (argc == 3 && strcmp(argv[1], "girar") == 0) return Girar(atoi(argv[2]), -1);
  if (argc == 4 && strcmp(argv[1], "modificar") == 0) return Girar(atoi(argv[2]), atol(argv[3]));
  fprintf(stderr, "uso: perfil_prueba altas <prefijo> <n> | girar <n> | modificar <n> <rondas>\n");
  return 2;
}
