// What the load reads over the installation pair: every listed file is
// reached under the installation's link rule (another account's link is
// refused and named, the rest loads), reached again by the same rule when
// it is read and read only while it is the file listed, and a file that
// cannot be opened is named with the system's reason, to the requester, in
// the log and in the operator's record.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/testkit/cuenta_ajena.h"
#include "tools/e2e/tests/camino.h"

namespace {

using namespace qvn::e2e;

// The names of the files in `dir`, sorted.
std::vector<std::string> Nombres(const std::string& dir) {
  std::vector<std::string> r;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return r;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') r.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(r.begin(), r.end());
  return r;
}

// The pid of a process named `nombre` stopped by a signal (state T), 0
// when none.
pid_t Parado(const std::string& nombre) {
  pid_t r = 0;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    const std::string stat = "/proc/" + std::string(e->d_name) + "/stat";
    if (!FileExists(stat)) continue;
    const std::string s = ReadFile(stat);
    const size_t abre = s.find('('), cierre = s.rfind(')');
    if (abre == std::string::npos || cierre == std::string::npos || cierre + 2 >= s.size()) continue;
    if (s.substr(abre + 1, cierre - abre - 1) == nombre && s[cierre + 2] == 'T') r = std::atoi(e->d_name);
  }
  ::closedir(d);
  return r;
}

class CargaListado : public Camino {
 protected:
  // Asks B to receive, A to load and send presentation `id`; the load's
  // requester output.
  RunResult CargaYEnvia(const std::string& id) {
    auto recv = ZopFondo('B', "Recv", id, "recv_" + id + ".log");
    EXPECT_TRUE(recv->Espera("TRANSMITIENDO")) << recv->Salida();
    const RunResult carga = Zop('A', "LoadE", id);
    EXPECT_EQ(carga.exit_code, 0) << carga.out << Diagnostico();
    EXPECT_EQ(Zop('A', "Send", id).exit_code, 0) << Diagnostico();
    EXPECT_EQ(recv->Fin(120000), 0) << recv->Salida() << Diagnostico();
    return carga;
  }
  // The operator's record of presentation `id` on side A, as gmenu shows it.
  std::string Registro(const std::string& id) const { return En('A', {"logview", "-G", "-s", id}).out; }
};

// A directory open to every account (1777, root's) holds the listed files;
// another account places a link there: to a root-only file, to another
// listed file, or as a directory on the way of a name with "..". The
// link is not followed: the entry is refused naming the link and its owner
// (to the requester, in the log, in the operator's record), the rest loads
// and B receives only that; the name with ".." was stored as typed.
TEST_F(CargaListado, EnlaceDeOtraCuentaNoSeSigueYSeNombra) {
  if (!qvn::test::ColaDeOtraCuenta::SinPermiso().empty()) GTEST_SKIP() << qvn::test::ColaDeOtraCuenta::SinPermiso();
  const std::string privado = inst_.path("privado");
  ASSERT_EQ(::mkdir(privado.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((privado + "/sub").c_str(), 0700), 0);
  const std::string secreto = privado + "/secreto", informe = privado + "/informe.txt";
  WriteFile(secreto, "SECRETO-DE-ROOT\n");
  WriteFile(informe, "INFORME-DE-ROOT\n");
  ASSERT_EQ(::chmod(secreto.c_str(), 0600), 0);
  struct Caso {
    const char* nombre;
    std::string id, aplic;
    std::string entrada;              // the listed name, below the shared directory
    std::function<bool()> pon;        // what the other account places there
    std::string enlace;               // the link refused, below the shared directory
  };
  const std::vector<Caso> casos = {
      {"link to a root-only file", "AJENO1", "000041", "*.txt",
       [&] { return ::symlink(secreto.c_str(), "z.txt") == 0; }, "z.txt"},
      {"link to a listed file", "AJENO2", "000042", "*.txt", [&] { return ::symlink("a.txt", "z.txt") == 0; },
       "z.txt"},
      {"link on the way of a name with ..", "AJENO3", "000043", "tmp/../informe.txt",
       [&] { return ::symlink((privado + "/sub").c_str(), "tmp") == 0; }, "tmp"},
  };
  for (const Caso& c : casos) {
    const std::string comun = inst_.path("comun_" + c.id), recibidos = Recibidos() + "/" + c.id;
    ASSERT_EQ(::mkdir(comun.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(comun.c_str(), 01777), 0);
    ASSERT_EQ(::mkdir(recibidos.c_str(), 0775), 0);
    WriteFile(comun + "/a.txt", "pago de " + c.id + "\n");
    ASSERT_TRUE(qvn::test::ComoCuentaAjena(comun, c.pon)) << c.nombre;
    Presentacion(c.id, c.aplic, {}, {"-d", recibidos + "/"});
    Alta('A', {"fichero", c.id, comun + "/" + c.entrada});
    if (c.entrada.find("..") != std::string::npos) Alta('A', {"fichero", c.id, comun + "/a.txt"});
  }
  Arranca();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const std::string comun = inst_.path("comun_" + c.id), recibidos = Recibidos() + "/" + c.id;
    const RunResult carga = CargaYEnvia(c.id);
    const std::string aviso = "no se carga " + comun + "/" + c.enlace +
                              ": enlace simbolico de nobody (uid 65534), no de root: no se sigue (fichero 1); "
                              "cargados los demas";
    EXPECT_NE(carga.out.find("Motivo = " + aviso + "\n"), std::string::npos) << carga.out;
    EXPECT_NE(ReadFile(Dir('A') + "/log/log_g.txt").find("Aviso: " + aviso), std::string::npos) << Diagnostico();
    EXPECT_NE(Registro(c.id).find(" E Carga finalizada con aviso: " + aviso), std::string::npos) << Registro(c.id);
    EXPECT_EQ(Nombres(recibidos), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(ReadFile(recibidos + "/a.txt"), "pago de " + c.id + "\n");
  }
}

// A listed name changed between the listing and the read (the load stopped
// at its point after the listing): b.txt made a link to a.big. Each listed
// file is reached again by its name when it is read and read only while it
// is the file listed: the load ends 64 naming b.txt and where it leads now,
// to the requester and in the operator's record; nothing is loaded.
TEST_F(CargaListado, NombreCambiadoTrasListarRechazaLaCarga) {
  const std::string id = "CAMBIO", aplic = "000044", dir = inst_.path("cambio");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  WriteFile(dir + "/a.big", Binario(400000));
  WriteFile(dir + "/b.txt", "pago pequeno\n");
  Presentacion(id, aplic, {}, {"-d", Recibidos() + "/"});
  Alta('A', {"fichero", id, dir + "/a.big"});
  Alta('A', {"fichero", id, dir + "/b.txt"});
  auto motor = Fondo('A', {"qvnenlace", Dir('A'), Dir('B')}, "enlace.log");
  ASSERT_TRUE(motor->Espera("LISTO")) << motor->Salida();
  motor_ = std::move(motor);
  ArrancaServidor('A', {"QVN_PRUEBA_PARADA=CargaListada"});
  ArrancaServidor('B');
  auto carga = ZopFondo('A', "LoadE", id, "carga.log");
  pid_t cargador = 0;
  ASSERT_TRUE(qvn::test::EsperaHasta([&] { return (cargador = Parado("cargador52")) > 0; }, 60000))
      << "the load never reached its stop point\n" << carga->Salida() << Diagnostico();
  ASSERT_EQ(::rename((dir + "/b.txt").c_str(), (dir + "/b.antes").c_str()), 0);
  ASSERT_EQ(::symlink("a.big", (dir + "/b.txt").c_str()), 0);
  ASSERT_EQ(::kill(cargador, SIGCONT), 0);
  EXPECT_EQ(carga->Fin(120000), 64) << carga->Salida() << Diagnostico();
  const std::string motivo = "fichero " + dir + "/b.txt (" + dir +
                             "/a.big): no es el fichero que se listo (otro dispositivo e inodo): no se carga ninguno";
  EXPECT_NE(carga->Salida().find("Motivo = " + motivo + "\n"), std::string::npos) << carga->Salida();
  EXPECT_NE(Registro(id).find(" E Error en la carga: OPEN_IN: " + motivo), std::string::npos) << Registro(id);
  EXPECT_TRUE(SinTampones('A', aplic)) << Diagnostico();
}

// A listed file the installation cannot open (its own link to a file no
// account may read): the load ends 64 naming the entry, the file and the
// system's reason, to the requester, in the log and in the operator's
// record; nothing is loaded.
TEST_F(CargaListado, FicheroQueNoSeAbreSeNombraConElMotivo) {
  const std::string id = "NOABRE", aplic = "000045", dir = inst_.path("noabre");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  WriteFile(dir + "/a.txt", "pago 1\n");
  ASSERT_EQ(::symlink("/proc/sys/vm/compact_memory", (dir + "/c.txt").c_str()), 0);
  Presentacion(id, aplic, {}, {"-d", Recibidos() + "/"});
  Alta('A', {"fichero", id, dir + "/a.txt"});
  Alta('A', {"fichero", id, dir + "/c.txt"});
  Arranca();
  const RunResult carga = Zop('A', "LoadE", id);
  EXPECT_EQ(carga.exit_code, 64) << carga.out << Diagnostico();
  const std::string motivo =
      "fichero " + dir + "/c.txt (/proc/sys/vm/compact_memory): no se puede abrir: Permission denied (fichero 2)";
  EXPECT_NE(carga.out.find("Motivo = " + motivo + "\n"), std::string::npos) << carga.out;
  EXPECT_NE(ReadFile(Dir('A') + "/log/log_g.txt").find("Motivo: " + motivo), std::string::npos) << Diagnostico();
  EXPECT_NE(Registro(id).find(" E Error en la carga: OPEN_IN: " + motivo), std::string::npos) << Registro(id);
  EXPECT_TRUE(SinTampones('A', aplic)) << Diagnostico();
}

}  // namespace
