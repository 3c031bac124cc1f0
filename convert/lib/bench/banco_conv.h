// What the converters' benchmarks share: the text-like application file,
// the profiles of a one-session presentation, and running a command.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>

#include "platform/perfil/perfil.h"

namespace banco_conv {

template <size_t N>
void Poner(char (&campo)[N], const std::string& v) {
  std::memset(campo, 0, N);
  std::memcpy(campo, v.data(), std::min(v.size(), N - 1));
}

// Exit status of a shell command, -1 when it did not exit.
inline int Ejecutar(const std::string& orden) {
  const int rc = std::system(orden.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// `mb` million bytes of text-like payment records, so compression has
// something to find.
inline void CrearFichero(const std::string& ruta, size_t mb) {
  FILE* f = std::fopen(ruta.c_str(), "wb");
  if (f == nullptr) return;
  std::string bloque;
  for (int i = 0; i < 20000; ++i) {
    char linea[128];
    std::snprintf(linea, sizeof linea, "%08d;ES%020d;%012d;EUR;TRANSFERENCIA %06d;%s\n", i, i * 7919 % 100000000,
                  i * 131 % 1000000, i % 997, i % 3 ? "PENDIENTE" : "ABONADA");
    bloque += linea;
  }
  size_t escritos = 0;
  while (escritos < mb * 1000000) {
    const size_t n = std::min(bloque.size(), mb * 1000000 - escritos);
    std::fwrite(bloque.data(), 1, n, f);
    escritos += n;
  }
  std::fclose(f);
}

// A 5.2 presentation `id` over one session named `sesion` (application code
// `id`, 4096-byte buffer records), optionally ciphered with scheme "40"
// (AES, RSA); with `fichero`, its emission-file entry (binary records of
// 4020 bytes, compressed when asked).
struct Presentacion {
  std::string id, sesion, local, remoto, aplic;
  std::string label_local, label_remota;
  std::string destino;  // DESTINO RECEPCION, may be empty
  std::string fichero;  // emission-file entry, may be empty
  bool comprimir = false;
  bool cifrar = false;
};

inline void CrearPresentacion(const Presentacion& p) {
  Perfil_sesion ps;
  std::memset(&ps, 0, sizeof ps);
  Poner(ps.sesion, p.sesion);
  Poner(ps.codigo_local, p.local);
  Poner(ps.codigo_remoto, p.remoto);
  Poner(ps.aplic, p.id);
  ps.longitud_tampon = 4096;
  AnadirPerfilSesion(ps.sesion, &ps);
  RegistroPerfilG r;
  std::memset(&r, 0, sizeof r);
  r.tipo = 'P';
  Poner(r.presentacion, p.id);
  Poner(r.codigo_local, p.local);
  Poner(r.codigo_remoto, p.remoto);
  Poner(r.aplic, p.aplic);
  Poner(r.ver_zop_remota, "52");
  r.criptografia[0] = p.cifrar ? 'S' : 'N';
  Poner(r.version_criptografia, "40");
  Poner(r.confidencialidad, "AES");
  Poner(r.autenticacion, "RSA");
  Poner(r.label_local, p.label_local);
  Poner(r.label_remota, p.label_remota);
  Poner(r.num_sesiones_qvn, "1");
  Poner(r.aplic_qvn[0], p.id);
  Poner(r.destino_recepcion, p.destino);
  AnadirPerfilSesionZOP('P', p.id.c_str(), &r);
  if (p.fichero.empty()) return;
  RegistroFicheroG e;
  std::memset(&e, 0, sizeof e);
  e.tipo = 'F';
  Poner(e.presentacion, p.id);
  Poner(e.nombre_fichero, p.fichero);
  e.formato[0] = 'B';
  Poner(e.longitud_registro, "4020");
  e.alfabeto[0] = 'A';
  e.traducir[0] = 'N';
  e.compresion[0] = p.comprimir ? 'F' : 'N';
  AnadirFicheroZOP(p.id.c_str(), &e);
}

}  // namespace banco_conv
