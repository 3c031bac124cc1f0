// Every program of the deliverables list asked for help in an empty working
// directory, against an installation of its own: it prints its usage, ends
// with 0, creates nothing in the working directory and leaves no process
// behind; a wrong option gives the usage and another status, again
// touching nothing.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/testkit/espera.h"
#include "common/testkit/testkit.h"

namespace {

// The programs of scripts/entregables.txt.
std::vector<std::string> Programas() {
  std::ifstream in(std::string(QVN_SOURCE_DIR) + "/scripts/entregables.txt");
  std::vector<std::string> v;
  for (std::string l; std::getline(in, l);) {
    std::istringstream campos(l);
    std::string nombre, clase;
    if (l.empty() || l[0] == '#' || !(campos >> nombre >> clase)) continue;
    if (clase == "programa") v.push_back(nombre);
  }
  return v;
}

// What a wrong option does: the usage and a status other than 0; or nothing
// to check (the argument is a name, e.g. a presentation's, and is refused as
// one).
enum class Mal { kUso, kNombre };
struct ConAyuda {
  const char* uso;  // a text of the usage
  Mal mal;
};

// Every program: a text of its usage and what a wrong option does.
const std::map<std::string, ConAyuda> kConAyuda = {
    {"quirveng", {"Uso: quirveng", Mal::kUso}},       {"qvnperfi", {"Uso: qvnperfi", Mal::kUso}},
    {"zopperfi", {"Uso: zopperfi", Mal::kUso}},       {"motorp", {"Uso: motorp", Mal::kUso}},
    {"qvnfilesrv", {"Uso: qvnfilesrv", Mal::kUso}},   {"qvntcpth", {"Uso: qvntcpth", Mal::kUso}},
    {"cargador41", {"<presentacion>", Mal::kNombre}}, {"cargador52", {"<presentacion>", Mal::kNombre}},
    {"descargador41", {"<presentacion>", Mal::kNombre}}, {"descargador52", {"<presentacion>", Mal::kNombre}},
    {"depdel", {"Uso", Mal::kUso}},                   {"depins", {"Uso", Mal::kUso}},
    {"deplist", {"Uso", Mal::kUso}},                  {"depmod", {"Uso", Mal::kUso}},
    {"perfcfg", {"uso: perfcfg", Mal::kUso}},         {"perfupd", {"Uso: perfupd", Mal::kUso}},
    {"verinfo", {"Uso: verinfo", Mal::kUso}},         {"gcshow", {"Uso : gcshow", Mal::kUso}},
    {"convrsa", {"Uso : convrsa", Mal::kUso}},        {"gcinsert", {"Uso   :\tgcinsert", Mal::kUso}},
    {"gcinsertlocal", {"Uso   :\tgcinsertlocal", Mal::kUso}}, {"desimport", {"desimport", Mal::kUso}},
    {"desmaster", {"Uso : desmaster", Mal::kUso}},    {"rsagen", {"rsagen", Mal::kUso}},
    {"revisagc", {"revisagc", Mal::kUso}},            {"gcprofmigrate", {"gcprofmigrate", Mal::kUso}},
    {"sesskeyinit", {"Uso : sesskeyinit", Mal::kNombre}}, {"rsaexport", {"Uso: rsaexport", Mal::kNombre}},
    {"desappkey", {"Uso: desappkey", Mal::kUso}},     {"gmenu", {"Uso: gmenu", Mal::kUso}},
    {"pmenu", {"Uso   :    pmenu", Mal::kUso}},       {"gcmenu", {"Uso: gcmenu", Mal::kUso}},
    {"quirvenhub", {"Uso: quirvenhub", Mal::kUso}},   {"hubsetup", {"hubsetup <ip local>", Mal::kUso}},
    {"ConsultaFF", {"Uso: ConsultaFF", Mal::kUso}},   {"perfprint", {"perfprint [ -grapsv ]", Mal::kUso}},
    {"perfcopy", {"perfcopy -s ses_origen", Mal::kUso}}, {"asciiebcdic", {"Uso : asciiebcdic", Mal::kUso}},
    {"logdim", {"logdim [-P] [-G]", Mal::kUso}},      {"logview", {"Uso: logview", Mal::kUso}},
    {"zopcmd", {"zopcmd -o <operacion>", Mal::kUso}}, {"sesmsg", {"sesmsg {E00|E11}", Mal::kUso}},
};

std::vector<std::string> Entradas(const std::string& dir) {
  std::vector<std::string> v;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") v.push_back(n);
    }
    closedir(d);
  }
  return v;
}

// Processes whose working directory is `dir`.
std::vector<std::string> ProcesosEn(const std::string& dir) {
  std::vector<std::string> v;
  for (const std::string& pid : Entradas("/proc")) {
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    char destino[4096];
    const ssize_t n = readlink(("/proc/" + pid + "/cwd").c_str(), destino, sizeof destino - 1);
    if (n > 0 && std::string(destino, static_cast<size_t>(n)) == dir) v.push_back(pid);
  }
  return v;
}

class Ayuda : public qvn::test::InstallationTest {
 protected:
  // Runs `programa` with `arg` from an empty directory of its own.
  qvn::test::RunResult Corre(const std::string& programa, const std::string& arg, std::string* dir) {
    *dir = inst_.path("cwd_" + programa + std::to_string(++n_));
    EXPECT_EQ(::mkdir(dir->c_str(), 0755), 0);
    return qvn::test::RunProgram({"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", *dir, qvn::test::BinPath(programa), arg},
                                 "", {"TERM=dumb"}, 60000);
  }
  int n_ = 0;
};

TEST_F(Ayuda, CadaProgramaAtiendeLaAyudaSinActuar) {
  const std::vector<std::string> programas = Programas();
  ASSERT_GT(programas.size(), 40u);
  for (const std::string& p : programas) {
    std::string dir;
    const auto r = Corre(p, "--help", &dir);
    EXPECT_NE(r.exit_code, -1) << p << " killed by signal " << r.signal;
    EXPECT_TRUE(Entradas(dir).empty()) << p << " created " << testing::PrintToString(Entradas(dir));
    EXPECT_TRUE(qvn::test::EsperaHasta([&] { return ProcesosEn(dir).empty(); }, 30000)) << p << " left a process";
    const auto it = kConAyuda.find(p);
    ASSERT_NE(it, kConAyuda.end()) << p << " is not in the table";
    EXPECT_EQ(r.exit_code, 0) << p << "\n" << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(it->second.uso), std::string::npos) << p << "\n" << r.out << r.err;

    const auto mal = Corre(p, "--opcion-que-no-existe", &dir);
    if (it->second.mal != Mal::kNombre) {
      EXPECT_NE(mal.exit_code, 0) << p << "\n" << mal.out << mal.err;
      EXPECT_NE((mal.out + mal.err).find(it->second.uso), std::string::npos) << p << "\n" << mal.out << mal.err;
    }
    EXPECT_TRUE(Entradas(dir).empty()) << p << " created " << testing::PrintToString(Entradas(dir));
    EXPECT_TRUE(qvn::test::EsperaHasta([&] { return ProcesosEn(dir).empty(); }, 30000)) << p << " left a process";
  }
}

}  // namespace
