// Shared pieces of the profile commands' tests: a fresh installation whose
// bin holds the importers (perfcfg starts them from there for -f and dumps),
// the build's bin first on PATH (perfupd finds perfcfg there, perfcfg finds
// the piped importers), running a program in it, and small profile fixtures.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <cstring>
#include <string>
#include <vector>

#include "common/testkit/testkit.h"
#include "platform/perfil/perfil.h"

namespace perfadmin_test {

// Local code A1234567B, sessions SES01 to SES03 to C7654321D (APLIC 000121
// to 000123).
inline std::string SesionTexto(const std::string& nombre, const std::string& remoto, const std::string& aplic) {
  return "OPERACION = A\nPERFIL = QVN\nSESION = " + nombre + "\nCODIGO REMOTO = " + remoto + "\nAPLIC = " + aplic +
         "\nTIPO CONEXION = T\nDIRECCION IP REMOTA = 10.0.0.1:7777\n%%=\n";
}
inline const std::string kLocal =
    "OPERACION = A\nPERFIL = LOC\nCODIGO LOCAL = A1234567B\nNUM MAX SESIONES = 100\n%%=\n";
inline const std::string kTresSesiones = kLocal + SesionTexto("SES01", "C7654321D", "000121") +
                                         SesionTexto("SES02", "C7654321D", "000122") +
                                         SesionTexto("SES03", "C7654321D", "000123");
// The presentation of SES01.
inline std::string PresentacionTexto(const std::string& nombre, const std::string& remoto, const std::string& aplic) {
  return "OPERACION = A\nPERFIL = ZOP\nTIPO PERFIL = P\nPRESENTACION = " + nombre + "\nCODIGO REMOTO = " + remoto +
         "\nAPLIC = " + aplic + "\nAPLIC QVN = " + aplic + "\nDESTINO RECEPCION = /datos/rec\n%%=\n";
}

class Base : public qvn::test::InstallationTest {
 protected:
  void SetUp() override {
    for (const char* p : {"qvnperfi", "zopperfi"}) {
      const std::string dst = inst_.path(std::string("bin/") + p);
      ASSERT_EQ(::symlink(qvn::test::BinPath(p).c_str(), dst.c_str()), 0) << dst;
    }
  }
  std::string home() const { return inst_.home(); }
  std::vector<std::string> Env() const {
    const char* path = std::getenv("PATH");
    return {"QVN_HOME=" + home(), "QVN_DATA=" + home(), "QVN_COLAS_DIR=" + home() + "/tmp/colas",
            "PATH=" + qvn::test::BinPath("") + ":" + (path != nullptr ? path : "/usr/bin:/bin")};
  }
  // Runs a program of the build with arguments.
  qvn::test::RunResult Corre(const std::string& prog, const std::vector<std::string>& args,
                             const std::string& entrada = "") {
    std::vector<std::string> a = {qvn::test::BinPath(prog)};
    a.insert(a.end(), args.begin(), args.end());
    return qvn::test::RunProgram(a, entrada, Env());
  }
  // The same from the directory `dir` (the caller's working directory).
  qvn::test::RunResult CorreEn(const std::string& dir, const std::string& prog, const std::vector<std::string>& args) {
    std::vector<std::string> a = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir, qvn::test::BinPath(prog)};
    a.insert(a.end(), args.begin(), args.end());
    return qvn::test::RunProgram(a, "", Env());
  }
  void Importa(const std::string& prog, const std::string& texto) {
    auto r = Corre(prog, {}, texto);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  // Renames the stored session `latin1` to `utf8`, as an earlier build
  // stored a name typed in UTF-8 (the doors now refuse a new such name).
  void SesionComoAntes(const std::string& latin1, const std::string& utf8) {
    Perfil_sesion s{};
    ASSERT_EQ(LeerPerfilSesion(latin1.c_str(), nullptr, &s), 0);
    ASSERT_EQ(BorrarPerfilSesion(latin1.c_str()), 0);
    std::memset(s.sesion, 0, sizeof s.sesion);
    std::memcpy(s.sesion, utf8.data(), utf8.size());
    ASSERT_EQ(AnadirPerfilSesion(utf8.c_str(), &s), 0);
  }
  // The dump of the protocol-edition profiles (all, or one session).
  std::string Volcado(const std::string& sesion = "") {
    auto r = sesion.empty() ? Corre("qvnperfi", {"-r", "-a"}) : Corre("qvnperfi", {"-r", "-s" + sesion});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }
  std::string VolcadoG() {
    auto r = Corre("zopperfi", {"-r", "-a"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }
  // Every regular file below `dir`, by path.
  void Ficheros(const std::string& dir, std::map<std::string, std::string>* todo) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      struct stat st;
      const std::string p = dir + "/" + n;
      if (::lstat(p.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) Ficheros(p, todo);
      else if (S_ISREG(st.st_mode)) (*todo)[p] = qvn::test::ReadFile(p);
    }
    ::closedir(d);
  }
  // What the installation holds: both editions' dumps and the bytes of
  // every file of its configuration (profile store, key stores).
  std::string Estado() {
    std::map<std::string, std::string> ficheros;
    Ficheros(inst_.path("cfg"), &ficheros);
    std::string s = Volcado() + VolcadoG();
    for (const auto& [ruta, bytes] : ficheros) s += "\n--- " + ruta + "\n" + bytes;
    return s;
  }
  // An executable shell script in the installation.
  std::string Guion(const std::string& nombre, const std::string& cuerpo) {
    const std::string p = inst_.path(nombre);
    qvn::test::WriteFile(p, "#!/bin/sh\n" + cuerpo);
    ::chmod(p.c_str(), 0755);
    return p;
  }
};

}  // namespace perfadmin_test
