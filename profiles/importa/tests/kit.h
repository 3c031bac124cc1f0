// Shared pieces of the importers' tests: installations in directories of
// their own (several per test), running an importer in one of them, and the
// DES key store each needs for the session keys.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/testkit/testkit.h"

namespace importa_test {

// Master keys with odd parity in every byte.
inline const std::string kHmk1 = "0123456789ABCDEFFEDCBA9876543210";
inline const std::string kHmk2 = "FEDCBA98765432100123456789ABCDEF";

// A further installation tree below `base` (cfg, bin, log, tmp).
inline std::string NuevaInstalacion(const std::string& base, const std::string& nombre) {
  const std::string d = base + "/" + nombre;
  for (const char* s : {"", "/cfg", "/bin", "/log", "/tmp", "/tmp/colas"}) ::mkdir((d + s).c_str(), 0775);
  return d;
}

inline std::vector<std::string> EnvDe(const std::string& dir, std::vector<std::string> mas = {}) {
  mas.push_back("QVN_HOME=" + dir);
  mas.push_back("QVN_DATA=" + dir);
  mas.push_back("QVN_COLAS_DIR=" + dir + "/tmp/colas");
  return mas;
}

// Runs a program of the build on the installation `dir`, from `dir`: the
// importers' lock file "LCK.CFGCMD" goes into the working directory.
inline qvn::test::RunResult Corre(const std::string& dir, const std::vector<std::string>& args,
                                  const std::string& entrada = "", const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv = {"env", "-C", dir};
  argv.insert(argv.end(), args.begin(), args.end());
  argv[3] = qvn::test::BinPath(args[0]);
  return qvn::test::RunProgram(argv, entrada, EnvDe(dir, env));
}

// Master key and the transport key entry "PP912522162237".
inline void InstalaClaves(const std::string& dir, const std::string& hmk, const std::string& transporte) {
  auto r = Corre(dir, {"desmaster", "-", "-"}, hmk + "\n" + hmk + "\n");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  r = Corre(dir, {"desappkey"}, "PP912522162237\n" + transporte + "\n\n");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
}

inline void ClaveEtiqueta(const std::string& dir, const std::string& label, const std::string& clave) {
  auto r = Corre(dir, {"desappkey"}, label + "\n" + clave + "\n\n");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
}

}  // namespace importa_test
