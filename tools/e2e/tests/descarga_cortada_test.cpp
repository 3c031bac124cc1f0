// Unloads killed where a file could be delivered twice, over the
// installation pair with both servers and the real converters: an unload
// through an output plug-in killed while it writes (what went out cannot be
// taken back: it is not run again by itself, it waits for the operator with
// its reason logged), and a presentation of two files killed between its
// files or between their renames (a file once under its final name is never
// written again: same inode, same content).
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/e2e/tests/camino.h"

namespace {

using namespace qvn::e2e;

const std::string kPagos = "000001";

// The build's library directory (test plug-ins, preloaded libraries).
std::string Lib() {
  const std::string bin = Camino::BinDir();
  return bin.substr(0, bin.rfind('/', bin.size() - 2)) + "/lib";
}

// The children of process `padre` (every thread's).
std::vector<pid_t> Hijos(pid_t padre) {
  std::vector<pid_t> r;
  const std::string dir = "/proc/" + std::to_string(padre) + "/task";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return r;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string f = dir + "/" + e->d_name + "/children";
    if (!FileExists(f)) continue;
    std::istringstream in(ReadFile(f));
    for (pid_t p; in >> p;) r.push_back(p);
  }
  ::closedir(d);
  return r;
}

class DescargaCortada : public Camino {
 protected:
  std::string Parada() const { return inst_.path("parada"); }
  // Before a round: no stop switch, A's engines and server up (started by
  // the first round), B's server down, to be started with the round's
  // settings.
  void NuevaRonda() {
    ::unlink(Parada().c_str());
    ::unlink((Parada() + ".dentro").c_str());
    if (!motor_) {
      motor_ = Fondo('A', {"qvnenlace", Dir('A'), Dir('B')}, "enlace.log");
      ASSERT_TRUE(motor_->Espera("LISTO")) << motor_->Salida();
      ArrancaServidor('A');
    } else {
      ParaServidor('B');
    }
  }
  // B's server and every child of it (its converter, its spares) at once,
  // as a power cut would; then the server alone again, without the test's
  // settings.
  void ApagaYArrancaB() {
    std::vector<pid_t> hijos = Hijos(srv_b_->Pid());
    srv_b_->Senal(SIGKILL);
    for (pid_t p : hijos) ::kill(p, SIGKILL);
    srv_b_->Fin(30000);
    ::unlink((Dir('B') + "/tmp/colas/q79.0").c_str());
    ArrancaServidor('B');
  }
  // The converter of B's server at work (named descargador52); 0 if none.
  pid_t Descargador() const {
    for (pid_t p : Hijos(srv_b_->Pid())) {
      const std::string comm = "/proc/" + std::to_string(p) + "/comm";
      if (FileExists(comm) && ReadFile(comm).rfind("descargador52", 0) == 0) return p;
    }
    return 0;
  }
  std::string LogB() const { return ReadFile(Dir('B') + "/log/log_g.txt"); }
};

// The converter alone or with its server, killed while it writes through
// the plug-in: the plug-in's output never holds the data twice, the
// reception waits for UnloadR (and is listed so by a server started again),
// with the reason in B's operator log.
TEST_F(DescargaCortada, UnloadThroughAPluginKilledWhileItWritesWaitsForTheOperator) {
  for (const bool con_servidor : {false, true}) {
    SCOPED_TRACE(con_servidor ? "with its server" : "the converter alone");
    const std::string id = con_servidor ? "PLUGS" : "PLUGC";
    const std::string aplic = con_servidor ? "000002" : "000001";
    const std::string dir = Recibidos() + "/" + id;
    ::mkdir(dir.c_str(), 0775);
    Presentacion(id, aplic, {}, {"-d", dir + "/+%o"});
    const RunResult cfg = En('B', {"perfcfg", "-Iop=M", "-Iperfil=ZOP", "-Ipresent=" + id, "-Itdstrec=TST"});
    ASSERT_EQ(cfg.exit_code, 0) << cfg.out << cfg.err;
    Alta('A', {"fichero", id, inst_.path("entrada/" + id + ".bin")});
    const std::string datos = Binario(2000000);
    WriteFile(inst_.path("entrada/" + id + ".bin"), datos);
    ASSERT_NO_FATAL_FAILURE(NuevaRonda());
    ArrancaServidor('B', {"LD_LIBRARY_PATH=" + Lib(), "QVN_IO_PARADA=" + Parada(), "QVN_IO_PARADA_BYTES=300000",
                          "QVN_IO_DIARIO=" + inst_.path(id + ".io.diario")});
    auto recv = ZopFondo('B', "Recv", id, "recv_" + id + ".log");
    ASSERT_TRUE(recv->Espera("TRANSMITIENDO")) << recv->Salida() << Diagnostico();
    ASSERT_EQ(Zop('A', "LoadE", id).exit_code, 0) << Diagnostico();
    ASSERT_EQ(Zop('A', "Send", id).exit_code, 0) << Diagnostico();
    // The plug-in has written part of the file, and waits.
    ASSERT_TRUE(qvn::test::EsperaHasta([&] { return FileExists(Parada() + ".dentro"); }, 120000)) << Diagnostico();
    const std::string salida = dir + "//" + id + ".bin.io";
    if (con_servidor) {
      ApagaYArrancaB();
      ASSERT_TRUE(srv_b_->Espera("recepcion " + id + " en espera de UnloadR: su descarga termino con el resultado -1"))
          << srv_b_->Salida() << Diagnostico();
    } else {
      const pid_t conversor = Descargador();
      ASSERT_GT(conversor, 0) << "no converter at work";
      ASSERT_EQ(::kill(conversor, SIGKILL), 0);
      EXPECT_EQ(recv->Fin(120000), 1) << recv->Salida();
      EXPECT_NE(recv->Salida().find("Resultado = -1 "), std::string::npos) << recv->Salida();
      EXPECT_NE(recv->Salida().find("TRANSMITIDA"), std::string::npos) << recv->Salida();
    }
    WriteFile(Parada(), "");
    const std::string motivo = "la descarga de " + id + " escribia por TST: no se repite sola; UnloadR la repite";
    EXPECT_TRUE(qvn::test::EsperaHasta([&] { return LogB().find(motivo) != std::string::npos; })) << LogB();
    EXPECT_TRUE(qvn::test::EsperaHasta([&] { return EstadoMaquina('B', id) == "TRANSMITIDA"; }))
        << EstadoMaquina('B', id);
    // One unload ran, and what it wrote is a part of the file, once.
    const std::string escrito = ReadFile(salida);
    EXPECT_LE(escrito.size(), datos.size());
    EXPECT_TRUE(datos.compare(0, escrito.size(), escrito) == 0) << escrito.size() << " bytes";
    const std::string diario = ReadFile(inst_.path(id + ".io.diario"));
    EXPECT_EQ(diario.find("open "), diario.rfind("open ")) << "the plug-in was opened again";
  }
}

// A presentation of two files, B's every process killed once the second
// file is written (the first whole before it), or between the renames that
// deliver them; B's server started again completes the reception by
// itself: each file whole, and a file that was under its final name at the
// kill is the same file (inode) with the same content.
TEST_F(DescargaCortada, TwoFilesKilledBetweenThemNoDeliveredFileIsWrittenAgain) {
  struct Caso {
    const char* muerte;
    const char* punto;      // the preloaded library's setting
    size_t bajo_su_nombre;  // files under their final names at the kill
  };
  const Caso casos[] = {
      {"the second file written, before the delivery", "QVN_PRUEBA_MUERTE_SYNC=2", 0},
      {"between the renames", "QVN_PRUEBA_MUERTE_TRAS=1", 1},
  };
  const char* asan = std::getenv("ASAN_OPTIONS");
  int n = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.muerte);
    const std::string id = "DOS" + std::to_string(++n);
    const std::string aplic = "00001" + std::to_string(n);
    const std::string dir = Recibidos() + "/" + id;
    ::mkdir(dir.c_str(), 0775);
    Presentacion(id, aplic, {}, {"-d", dir + "/"});
    const std::map<std::string, std::string> ficheros = {{"f1.bin", Binario(1500000)}, {"f2.bin", Binario(1200000)}};
    for (const auto& [nombre, contenido] : ficheros) {
      WriteFile(inst_.path("entrada/" + id + nombre), contenido);
      Alta('A', {"fichero", id, inst_.path("entrada/" + id + nombre)});
    }
    ASSERT_NO_FATAL_FAILURE(NuevaRonda());
    ArrancaServidor('B', {"LD_PRELOAD=" + Lib() + "/libmuertepublicar.so", c.punto, "QVN_PRUEBA_PARADA=" + Parada(),
                          "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"});
    auto recv = ZopFondo('B', "Recv", id, "recv_" + id + ".log");
    ASSERT_TRUE(recv->Espera("TRANSMITIENDO")) << recv->Salida() << Diagnostico();
    ASSERT_EQ(Zop('A', "LoadE", id).exit_code, 0) << Diagnostico();
    ASSERT_EQ(Zop('A', "Send", id).exit_code, 0) << Diagnostico();
    ASSERT_TRUE(qvn::test::EsperaHasta([&] { return FileExists(Parada() + ".dentro"); }, 120000)) << Diagnostico();
    // What an application could have taken at that instant.
    std::map<std::string, ino_t> entregados;
    for (const auto& [nombre, contenido] : ficheros) {
      struct stat st;
      if (::stat((dir + "/" + id + nombre).c_str(), &st) == 0) entregados[nombre] = st.st_ino;
    }
    // No file is delivered before both are whole.
    EXPECT_EQ(entregados.size(), c.bajo_su_nombre);
    ApagaYArrancaB();
    WriteFile(Parada(), "");
    ASSERT_TRUE(qvn::test::EsperaHasta([&] { return EstadoMaquina('B', id).empty(); }, 120000))
        << EstadoMaquina('B', id) << Diagnostico();
    for (const auto& [nombre, contenido] : ficheros) {
      SCOPED_TRACE(nombre);
      const std::string ruta = dir + "/" + id + nombre;
      ASSERT_TRUE(FileExists(ruta)) << Diagnostico();
      EXPECT_TRUE(ReadFile(ruta) == contenido) << "the file received differs from the one sent";
      struct stat st;
      ASSERT_EQ(::stat(ruta.c_str(), &st), 0);
      if (entregados.count(nombre) != 0) {
        EXPECT_EQ(st.st_ino, entregados[nombre]) << "a delivered file was written again";
      }
    }
    DIR* d = ::opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = ::readdir(d)) EXPECT_NE(std::string(e->d_name).rfind(".qvn", 0), 0u) << e->d_name;
    ::closedir(d);
  }
}

}  // namespace
