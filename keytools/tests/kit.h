// Shared pieces of the key tools' tests: running a tool in the test's
// installation (or another directory), known master keys, and checking a
// stored DES key against its clear value.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/testkit/testkit.h"
#include "keystore/ckds.h"
#include "keystore/des.h"
#include "platform/perfil/perfil.h"

namespace keytools_test {

// Master keys with odd parity in every byte.
inline const std::string kHmk1 = "0123456789ABCDEFFEDCBA9876543210";
inline const std::string kHmk2 = "FEDCBA98765432100123456789ABCDEF";

// One run of a tool in a table of cases: its arguments and input, the exit
// status and a text expected in its output.
struct Caso {
  const char* nombre;
  std::vector<std::string> args;
  std::string entrada;
  int salida;
  const char* texto;
};

inline qvn::test::RunResult Herramienta(const std::vector<std::string>& args, const std::string& input = "",
                                const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv = args;
  argv[0] = qvn::test::BinPath(argv[0]);
  return qvn::test::RunProgram(argv, input, env);
}

// The environment that points the tools at directory `dir`.
inline std::vector<std::string> EnvDe(const std::string& dir) { return {"QVN_HOME=" + dir, "QVN_DATA=" + dir}; }

inline std::string Todo(const qvn::test::RunResult& r) { return r.out + r.err; }

// True when the stored entry `label` of the store in use enciphers like the
// clear single DES key `hex` (the test process reloads the master key).
inline bool ClaveGuardadaEs(const char* label, const std::string& hex) {
  CkdsOlvidaHMK();
  DesKeySet set{};
  if (find_key_record(label, &set, nullptr) != CKDS_OK) return false;
  unsigned char buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  if (CifrarDES(&set.k[0], buf, 8, nullptr, CKDS_MODO_ECB) != CKDS_OK) return false;
  DesBlock clave, in, out;
  HexToBlock(hex.c_str(), &clave);
  const unsigned char plano[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  BytesToBlock(plano, &in);
  DesSchedule ks;
  des_block(&in, &clave, 1, &ks, DES_CIFRAR, &out);
  unsigned char esperado[8];
  BlockToBytes(&out, esperado);
  return std::memcmp(buf, esperado, 8) == 0;
}

// The key exchange's presentation GCPRES from entity `local` to `remoto`,
// application DIREZE, without files, in the profile store in use.
inline void PresentacionGc(const char* local, const char* remoto) {
  RegistroPerfilG p{};
  p.tipo = kPerfilGPresentacion;
  std::snprintf(p.presentacion, sizeof p.presentacion, "GCPRES");
  std::snprintf(p.codigo_local, sizeof p.codigo_local, "%s", local);
  std::snprintf(p.codigo_remoto, sizeof p.codigo_remoto, "%s", remoto);
  std::snprintf(p.aplic, sizeof p.aplic, "DIREZE");
  ASSERT_EQ(AnadirPerfilSesionZOP(kPerfilGPresentacion, "GCPRES", &p), 0);
}

}  // namespace keytools_test
