// The road between two installations on one host: zopcmd asks installation
// A to load and send, the engine stand-in carries the buffers, installation
// B receives and unloads with the real converters, and the received file is
// compared with the sent one. Also converter failures, server restarts and
// two presentations at once.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <functional>
#include <tuple>


#include "common/testkit/cuenta_ajena.h"
#include "platform/claves/claves.h"
#include "platform/perfil/perfil.h"
#include "platform/perfil/tests/como_antes.h"
#include "tools/e2e/tests/camino.h"

namespace {

using namespace qvn::e2e;

// Application codes (six digits) of the presentations.
const std::string kPagos = "000001", kUno = "000002", kDos = "000003";

struct CasoCamino {
  const char* nombre;
  const char* version;
  bool texto;
  std::vector<std::string> opc_fichero;
  std::vector<std::string> opc_a;
  std::vector<std::string> opc_b;
};
void PrintTo(const CasoCamino& c, std::ostream* os) { *os << c.nombre; }

class CaminoCompleto : public Camino, public ::testing::WithParamInterface<CasoCamino> {};

// The program files of the spares (processes named qvn_reserva) that are
// children of `padre`.
std::vector<std::string> Reservas(pid_t padre) {
  std::vector<std::string> r;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return r;
  while (dirent* e = ::readdir(d)) {
    const std::string dir = std::string("/proc/") + e->d_name;
    if (e->d_name[0] < '1' || e->d_name[0] > '9' || !FileExists(dir + "/stat")) continue;
    const std::string stat = ReadFile(dir + "/stat");
    const std::size_t cierre = stat.rfind(')');
    if (cierre == std::string::npos || stat.substr(stat.find('(') + 1, cierre - stat.find('(') - 1) != "qvn_reserva") {
      continue;
    }
    // After ") <state> <ppid>".
    if (std::atoi(stat.c_str() + cierre + 4) != padre) continue;
    char ruta[4096];
    const ssize_t n = ::readlink((dir + "/exe").c_str(), ruta, sizeof ruta - 1);
    if (n > 0) r.emplace_back(ruta, static_cast<std::size_t>(n));
  }
  ::closedir(d);
  return r;
}

TEST_P(CaminoCompleto, ElFicheroRecibidoEsElEnviado) {
  const CasoCamino& c = GetParam();
  std::vector<std::string> a = {"-v", c.version}, b = {"-v", c.version};
  a.insert(a.end(), c.opc_a.begin(), c.opc_a.end());
  b.insert(b.end(), c.opc_b.begin(), c.opc_b.end());
  const std::string fichero = c.texto ? "pagos.txt" : "datos.bin";
  Presenta("PAGOS", kPagos, fichero, c.opc_fichero, a, b);
  Arranca();
  EnviaYRecibe("PAGOS", fichero, c.texto ? Texto(3000) : Binario(1500000));
  EXPECT_TRUE(SinTampones('A', kPagos)) << Diagnostico();
  EXPECT_TRUE(qvn::test::EsperaHasta([&] { return SinTampones('B', kPagos); }, 60000)) << Diagnostico();
  // Each converter's listing is in its side's log, where the presentation's
  // lines are; and once each has run, its server (started from the build's
  // programs, which PATH leads to) keeps the next one started ahead.
  const std::string carga = std::string("cargador") + c.version, descarga = std::string("descargador") + c.version;
  for (const auto& [lado, programa, titulo] :
       {std::tuple{'A', carga, "EMISION"}, std::tuple{'B', descarga, "RECEPCION"}}) {
    const std::string log = ReadFile(Dir(lado) + "/log/log_g.txt");
    const std::string etiqueta = "[" + programa + " PAGOS] ";
    EXPECT_NE(log.find(etiqueta + "CONVERSION EN " + titulo + " DE LA PRESENTACION [PAGOS]"), std::string::npos) << log;
    EXPECT_NE(log.find(etiqueta + "RESULTADO: Resultado correcto [0]"), std::string::npos) << log;
    const pid_t servidor = (lado == 'A' ? srv_a_ : srv_b_)->Pid();
    char* fichero = ::realpath(qvn::test::BinPath(programa).c_str(), nullptr);
    ASSERT_NE(fichero, nullptr) << programa;
    const std::string esperado = fichero;
    std::free(fichero);
    EXPECT_TRUE(qvn::test::EsperaHasta(
        [&] {
          const std::vector<std::string> r = Reservas(servidor);
          return std::find(r.begin(), r.end(), esperado) != r.end();
        },
        60000))
        << lado << ": " << programa;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Casos, CaminoCompleto,
    ::testing::Values(
        // Text lines translated to EBCDIC on the way and back to ASCII on arrival.
        CasoCamino{"Texto41Ebcdic", "41", true, {"-f", "V", "-l", "200", "-a", "A", "-t"}, {}, {"-r", "A", "-u", "U"}},
        CasoCamino{"Texto52Ebcdic", "52", true, {"-f", "V", "-l", "200", "-a", "A", "-t"}, {}, {"-r", "A", "-u", "U"}},
        CasoCamino{"Binario41Comprimido", "41", false, {"-f", "B", "-z"}, {}, {}},
        CasoCamino{"Binario52ComprimidoCifrado30",
                   "52",
                   false,
                   {"-f", "B", "-z"},
                   {"-c", "30", "-a", "TD3", "-p", kClaveA, "-s", kClaveB},
                   {"-c", "30", "-a", "TD3", "-p", kClaveB, "-s", kClaveA}}),
    [](const auto& info) { return std::string(info.param.nombre); });

// Another spelling of a listed file is refused at the door, naming the
// entry that lists it; an entry an earlier build stored in another
// spelling makes the load refuse, naming both entries and the file, to the
// requester and in the log: nothing is loaded, so the partner never gets
// the file twice.
TEST_F(Camino, OtraFormaDeUnFicheroListadoNoLoCargaDosVeces) {
  const std::string id = "FORMAS", aplic = "000032";
  Presentacion(id, aplic, {}, {"-d", Recibidos() + "/+%o"});
  const std::string datos = inst_.path("entrada/datos");
  ASSERT_EQ(::mkdir(datos.c_str(), 0775), 0);
  ASSERT_EQ(::mkdir((datos + "/sub").c_str(), 0775), 0);
  const std::string fichero = datos + "/t.txt", antigua = datos + "//t.txt";
  WriteFile(fichero, "pago 1 importe=100,00 EUR\n");
  WriteFile(datos + "/u.txt", "pago 2 importe=200,00 EUR\n");
  Alta('A', {"fichero", id, fichero});
  for (const std::string& otra : {antigua, datos + "/sub/../t.txt"}) {
    const RunResult r = En('A', {"qvnpareja", "fichero", id, otra});
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find("NOMBRE FICHERO " + otra + " ya en su fichero 1 (" + fichero + ")"), std::string::npos)
        << r.err;
  }
  Alta('A', {"fichero", id, datos + "/u.txt"});
  qvn::test::NombreFicheroComoAntes(Dir('A'), id, 2, antigua);

  Arranca();
  const RunResult carga = Zop('A', "LoadE", id);
  EXPECT_EQ(carga.exit_code, 93) << carga.out << Diagnostico();
  const std::string motivo = "los ficheros de emision 1 (" + fichero + ") y 2 (" + antigua +
                             ") llegan al mismo fichero " + fichero + " (tambien " + antigua + ")";
  EXPECT_NE(carga.out.find("Motivo = " + motivo), std::string::npos) << carga.out;
  EXPECT_NE(ReadFile(Dir('A') + "/log/log_g.txt").find("Motivo: " + motivo), std::string::npos) << Diagnostico();
  EXPECT_TRUE(SinTampones('A', aplic)) << Diagnostico();
}

// An entry that matches no file is skipped and named, to the requester and
// in the log; the other entries load.
TEST_F(Camino, FicheroListadoQueFaltaSeNombra) {
  const std::string id = "FALTA", aplic = "000033";
  Presentacion(id, aplic, {}, {"-d", Recibidos() + "/"});
  const std::string esta = inst_.path("entrada/t.txt"), falta = inst_.path("entrada/falta.txt");
  WriteFile(esta, "pago 1 importe=100,00 EUR\n");
  Alta('A', {"fichero", id, esta});
  Alta('A', {"fichero", id, falta});
  Arranca();
  const RunResult carga = Zop('A', "LoadE", id);
  EXPECT_EQ(carga.exit_code, 0) << carga.out << Diagnostico();
  const std::string aviso =
      "ningun fichero responde a " + falta + " en " + inst_.path("entrada") + " (fichero 2); cargados los demas";
  EXPECT_NE(carga.out.find("Motivo = " + aviso + "\n"), std::string::npos) << carga.out;
  EXPECT_NE(ReadFile(Dir('A') + "/log/log_g.txt").find("Aviso: " + aviso), std::string::npos) << Diagnostico();
  EXPECT_FALSE(SinTampones('A', aplic)) << Diagnostico();
}

TEST_F(Camino, FalloDeCargaLlegaAlPeticionarioConSuCodigo) {
  // The only emission file does not exist: the load has no file (90).
  Presenta("PAGOS", kPagos, "no-existe.bin", {}, {}, {});
  Arranca();
  const RunResult r = Zop('A', "LoadE", "PAGOS");
  EXPECT_EQ(r.exit_code, 90) << r.out << Diagnostico();
  EXPECT_NE(r.out.find("Resultado = 90"), std::string::npos) << r.out;
  EXPECT_TRUE(SinTampones('A', kPagos));
}

TEST_F(Camino, DescargaFallidaLlegaAlPeticionarioYSeReanudaTrasReiniciar) {
  // B unloads into a directory that does not exist yet.
  const std::string destino = inst_.path("recibidos/tarde");
  Presentacion("PAGOS", kPagos, {}, {"-d", destino + "/"});
  Alta('A', {"fichero", "PAGOS", inst_.path("entrada/datos.bin")});
  const std::string datos = Binario(300000);
  WriteFile(inst_.path("entrada/datos.bin"), datos);
  Arranca();
  auto recv = ZopFondo('B', "Recv", "PAGOS", "recv.log");
  ASSERT_TRUE(recv->Espera("TRANSMITIENDO")) << recv->Salida();
  ASSERT_EQ(Zop('A', "LoadE", "PAGOS").exit_code, 0) << Diagnostico();
  ASSERT_EQ(Zop('A', "Send", "PAGOS").exit_code, 0) << Diagnostico();
  // The destination cannot be opened: 65 OPEN_OUT.
  const int rc = recv->Fin(120000);
  EXPECT_EQ(rc, 65) << recv->Salida();
  EXPECT_NE(recv->Salida().find("TRANSMITIDA"), std::string::npos) << recv->Salida();
  EXPECT_NE(recv->Salida().find("Resultado = " + std::to_string(rc)), std::string::npos) << recv->Salida();
  EXPECT_FALSE(SinTampones('B', kPagos));

  // B's server restarts with the reception pending in TRANSMITIDA; once the
  // directory exists, "UnloadR" unloads what was received.
  ParaServidor('B');
  ArrancaServidor('B');
  ASSERT_EQ(::mkdir(destino.c_str(), 0775), 0);
  const RunResult u = Zop('B', "UnloadR", "PAGOS");
  EXPECT_EQ(u.exit_code, 0) << u.out << Diagnostico();
  EXPECT_NE(u.out.find("DESCARGANDO"), std::string::npos) << u.out;
  ASSERT_TRUE(FileExists(destino + "/datos.bin")) << Diagnostico();
  EXPECT_TRUE(ReadFile(destino + "/datos.bin") == datos);
  EXPECT_TRUE(SinTampones('B', kPagos));
}

// B's inbox is shared with an application's account (open to all, no
// sticky bit), and that account places things where B's unload writes: a
// link in place of the dated directory of "%D%M/%o", a link or a file of
// its own under the appended name of "+%o", or the installation's file
// with a second name outside. Nothing outside is touched, the unload fails
// (65) with a reason naming the path and its owner in B's log, the
// reception waits; once the operator removes what was placed, "UnloadR"
// delivers the file once.
TEST_F(Camino, BuzonCompartidoNoSigueLoQueOtraCuentaDejaEnEl) {
  if (!qvn::test::ColaDeOtraCuenta::SinPermiso().empty()) GTEST_SKIP() << qvn::test::ColaDeOtraCuenta::SinPermiso();
  const std::string buzon = Recibidos(), fuera = inst_.path("fuera");
  ASSERT_EQ(::chmod(buzon.c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(fuera.c_str(), 0755), 0);
  const std::string intacto = "de fuera, intacto\n";
  // The day and month the unload may give (the day may change meanwhile).
  std::vector<std::string> fechas;
  for (const std::time_t t : {std::time(nullptr), std::time(nullptr) + 86400}) {
    char f[8];
    std::tm tm{};
    ::localtime_r(&t, &tm);
    std::strftime(f, sizeof f, "%d%m", &tm);
    fechas.emplace_back(f);
  }
  const std::string nombre_fuera = fuera + "/datos.bin";
  struct Caso {
    const char* nombre;
    std::string id, aplic, destino;
    std::function<bool()> pon;  // what is placed in the inbox
    std::string ruta, que;      // the path refused, and the rest of its reason
    std::string ajeno;          // what must stay as it is, with this content
    std::string queda;          // what "UnloadR" delivers once mended
  };
  const std::string datos_txt = "datos.bin";
  const std::vector<Caso> casos = {
      {"link in place of the dated directory", "BUZ1", "000021", buzon + "/%D%M/%o",
       [&] {
         return qvn::test::ComoCuentaAjena(buzon, [&] {
           return ::symlink(fuera.c_str(), fechas[0].c_str()) == 0 && ::symlink(fuera.c_str(), fechas[1].c_str()) == 0;
         });
       },
       buzon + "/" + fechas[0], "enlace simbolico de nobody (uid 65534) bajo el directorio del destino " + buzon + "/",
       nombre_fuera, ""},
      {"link under the appended name", "BUZ2", "000022", buzon + "/+%o",
       [&] {
         return qvn::test::ComoCuentaAjena(buzon, [&] { return ::symlink(nombre_fuera.c_str(), "datos.bin") == 0; });
       },
       buzon + "/datos.bin", "enlace simbolico de nobody (uid 65534): no se anade a traves de el", nombre_fuera,
       buzon + "/datos.bin"},
      {"another account's file under the appended name", "BUZ3", "000023", buzon + "/+%o",
       [&] {
         return qvn::test::ComoCuentaAjena(buzon, [&] {
           const int fd = ::open("datos.bin", O_WRONLY | O_CREAT | O_EXCL, 0644);
           const bool ok = fd >= 0 && ::write(fd, intacto.data(), intacto.size()) == static_cast<ssize_t>(intacto.size());
           return ::close(fd) == 0 && ok;
         });
       },
       buzon + "/datos.bin", "fichero de nobody (uid 65534), no de root (uid 0) como esta instalacion",
       buzon + "/datos.bin", buzon + "/datos.bin"},
      {"the installation's file with a second name outside", "BUZ4", "000024", buzon + "/+%o",
       [&] { return ::link(nombre_fuera.c_str(), (buzon + "/datos.bin").c_str()) == 0; }, buzon + "/datos.bin",
       "fichero con 2 enlaces (otro nombre lo comparte, de root (uid 0))", nombre_fuera, buzon + "/datos.bin"},
  };
  for (const Caso& c : casos) {
    Presentacion(c.id, c.aplic, {}, {"-d", c.destino});
    Alta('A', {"fichero", c.id, inst_.path("entrada/" + datos_txt)});
  }
  const std::string datos = Binario(120000);
  WriteFile(inst_.path("entrada/" + datos_txt), datos);
  Arranca();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    WriteFile(nombre_fuera, intacto);
    ASSERT_TRUE(c.pon());
    auto recv = ZopFondo('B', "Recv", c.id, "recv_" + c.id + ".log");
    ASSERT_TRUE(recv->Espera("TRANSMITIENDO")) << recv->Salida();
    ASSERT_EQ(Zop('A', "LoadE", c.id).exit_code, 0) << Diagnostico();
    ASSERT_EQ(Zop('A', "Send", c.id).exit_code, 0) << Diagnostico();
    EXPECT_EQ(recv->Fin(120000), 65) << recv->Salida();
    EXPECT_NE(recv->Salida().find("TRANSMITIDA"), std::string::npos) << recv->Salida();
    EXPECT_FALSE(SinTampones('B', c.aplic));
    const std::string log = ReadFile(Dir('B') + "/log/log_g.txt");
    EXPECT_NE(log.find("[descargador52 " + c.id + "] MOTIVO: destino de recepcion no valido: " + c.ruta + ": " + c.que),
              std::string::npos)
        << log;
    EXPECT_EQ(ReadFile(c.ajeno), intacto);
    EXPECT_EQ(ReadFile(nombre_fuera), intacto);

    // The operator removes what the other account placed.
    for (const std::string& n : {fechas[0], fechas[1], std::string("datos.bin")}) ::unlink((buzon + "/" + n).c_str());
    const RunResult u = Zop('B', "UnloadR", c.id);
    EXPECT_EQ(u.exit_code, 0) << u.out << Diagnostico();
    std::string queda = c.queda;
    if (queda.empty()) {
      for (const std::string& f : fechas) {
        if (FileExists(buzon + "/" + f + "/datos.bin")) queda = buzon + "/" + f + "/datos.bin";
      }
    }
    ASSERT_TRUE(!queda.empty() && FileExists(queda)) << Diagnostico();
    EXPECT_TRUE(ReadFile(queda) == datos) << "not delivered once: " << queda;
    EXPECT_EQ(ReadFile(nombre_fuera), intacto);
    EXPECT_TRUE(qvn::test::EsperaHasta([&] { return SinTampones('B', c.aplic); }, 60000)) << Diagnostico();
    if (queda.find("/datos.bin") != std::string::npos) ::unlink(queda.c_str());
  }
}

TEST_F(Camino, ServidorReiniciadoEnCargadaEnviaLoCargado) {
  Presenta("PAGOS", kPagos, "datos.bin", {"-z"}, {}, {});
  const std::string datos = Binario(200000);
  WriteFile(inst_.path("entrada/datos.bin"), datos);
  Arranca();
  ASSERT_EQ(Zop('A', "LoadE", "PAGOS").exit_code, 0) << Diagnostico();
  ParaServidor('A');
  ArrancaServidor('A');
  // The emission file changes after the load: what goes is what was loaded.
  WriteFile(inst_.path("entrada/datos.bin"), "otra cosa");
  auto recv = ZopFondo('B', "Recv", "PAGOS", "recv.log");
  ASSERT_TRUE(recv->Espera("TRANSMITIENDO")) << recv->Salida();
  const RunResult envio = Zop('A', "Send", "PAGOS");
  EXPECT_EQ(envio.exit_code, 0) << envio.out << Diagnostico();
  EXPECT_EQ(envio.out.find("CARGANDO"), std::string::npos) << envio.out;
  ASSERT_EQ(recv->Fin(120000), 0) << recv->Salida() << Diagnostico();
  ASSERT_TRUE(FileExists(Recibidos() + "/datos.bin"));
  EXPECT_TRUE(ReadFile(Recibidos() + "/datos.bin") == datos);
}

TEST_F(Camino, EmisorReiniciadoEnTransmitidaCierraConLaConfirmacion) {
  // A asks B to confirm the unload; B's first unload fails, so B answers
  // with its code: A's requester hears it and A waits in TRANSMITIDA for the
  // final confirmation. A restarts meanwhile.
  const std::string destino = inst_.path("recibidos/tarde");
  Presentacion("PAGOS", kPagos, {"-k"}, {"-d", destino + "/"});
  Alta('A', {"fichero", "PAGOS", inst_.path("entrada/datos.bin")});
  const std::string datos = Binario(100000);
  WriteFile(inst_.path("entrada/datos.bin"), datos);
  Arranca();
  auto recv = ZopFondo('B', "Recv", "PAGOS", "recv.log");
  ASSERT_TRUE(recv->Espera("TRANSMITIENDO")) << recv->Salida();
  ASSERT_EQ(Zop('A', "LoadE", "PAGOS").exit_code, 0) << Diagnostico();
  auto envio = ZopFondo('A', "Send", "PAGOS", "send.log");
  ASSERT_GT(recv->Fin(120000), 0) << recv->Salida();
  ASSERT_TRUE(envio->Espera("TRANSMITIDA")) << envio->Salida();
  ASSERT_TRUE(motor_->Espera("[B] <- 35 ACK")) << Diagnostico();
  EXPECT_EQ(envio->Fin(120000), 65) << envio->Salida();

  ParaServidor('A');
  ArrancaServidor('A');
  ASSERT_TRUE(FileExists(Dir('A') + "/tmp/PAGOSE.lck"));

  // B's unload now succeeds and its closing confirms; A's new machine
  // resumes in TRANSMITIDA from its buffers and closes.
  ASSERT_EQ(::mkdir(destino.c_str(), 0775), 0);
  const RunResult u = Zop('B', "UnloadR", "PAGOS");
  EXPECT_EQ(u.exit_code, 0) << u.out << Diagnostico();
  EXPECT_TRUE(qvn::test::EsperaHasta([&] { return !FileExists(Dir('A') + "/tmp/PAGOSE.lck") && SinTampones('A', kPagos); },
                        60000))
      << Diagnostico();
  EXPECT_TRUE(ReadFile(destino + "/datos.bin") == datos);
}

TEST_F(Camino, SinPerfilEnElReceptorLaEmisionQuedaInterrumpida) {
  // B knows nothing of the session: the stand-in reports the incident,
  // A's presentation is interrupted with result 240 and can be cancelled.
  Alta('A', {"sesion", "S" + kPagos, Codigo('A'), Otro('A'), kPagos, "-r", qvn::pareja::kLlamada});
  Alta('A', {"presentacion", "PAGOS", Codigo('A'), Otro('A'), kPagos});
  Alta('A', {"fichero", "PAGOS", inst_.path("entrada/datos.bin")});
  WriteFile(inst_.path("entrada/datos.bin"), Binario(50000));
  Arranca();
  ASSERT_EQ(Zop('A', "LoadE", "PAGOS").exit_code, 0) << Diagnostico();
  const RunResult envio = Zop('A', "Send", "PAGOS");
  EXPECT_EQ(envio.exit_code, 240) << envio.out << Diagnostico();
  EXPECT_NE(envio.out.find("INTERRUMPIDA"), std::string::npos) << envio.out;
  EXPECT_FALSE(SinTampones('A', kPagos));
  const RunResult cancela = Zop('A', "InitE", "PAGOS");
  EXPECT_EQ(cancela.exit_code, 94) << cancela.out << Diagnostico();
  EXPECT_TRUE(SinTampones('A', kPagos));
}

// Under umask 000 the data files of both installations (buffers, lists of
// files, state and pending marks, the unload journal) are still 0640 and
// the directories that hold them 0750.
TEST_F(Camino, FicherosDeDatosConUmaskCero) {
  const mode_t antes = ::umask(0);
  const std::string destino = inst_.path("recibidos/tarde");  // missing: B keeps what it received
  Presentacion("PAGOS", kPagos, {}, {"-d", destino + "/"});
  Alta('A', {"fichero", "PAGOS", inst_.path("entrada/datos.bin")});
  WriteFile(inst_.path("entrada/datos.bin"), Binario(100000));
  Arranca();
  auto modo = [](const std::string& r) {
    struct stat st;
    return ::stat(r.c_str(), &st) == 0 ? st.st_mode & 0777 : 01000u;
  };
  auto recv = ZopFondo('B', "Recv", "PAGOS", "recv.log");
  ASSERT_TRUE(recv->Espera("TRANSMITIENDO", 30000)) << recv->Salida();
  ASSERT_EQ(Zop('A', "LoadE", "PAGOS").exit_code, 0) << Diagnostico();
  const std::string a = Dir('A') + "/tmp/";
  // The notice of "CARGADA" goes out before the state's entry writes its files.
  ASSERT_TRUE(qvn::test::EsperaHasta([&] { return FileExists(a + "PAGOSE.lck") && FileExists(a + "PAGOSE.sts"); }, 30000));
  for (const char lado : {'A', 'B'}) EXPECT_EQ(modo(Dir(lado) + "/tmp"), 0750u) << lado;
  EXPECT_EQ(modo(a + Codigo('A')), 0750u);
  EXPECT_EQ(modo(a + Codigo('A') + "/" + Otro('A')), 0750u);
  EXPECT_EQ(modo(a + Codigo('A') + "/" + Otro('A') + "/" + kPagos + "E"), 0640u);
  for (const char* f : {"PAGOSE.rel", "PAGOSE.lck", "PAGOSE.sts"}) EXPECT_EQ(modo(a + f), 0640u) << f;
  ASSERT_EQ(Zop('A', "Send", "PAGOS").exit_code, 0) << Diagnostico();
  EXPECT_EQ(recv->Fin(120000), 65) << recv->Salida();
  const std::string b = Dir('B') + "/tmp/";
  ASSERT_TRUE(qvn::test::EsperaHasta([&] { return FileExists(b + "PAGOSR.lck") && FileExists(b + "PAGOSR.sts"); }, 30000));
  EXPECT_EQ(modo(b + Codigo('B')), 0750u);
  EXPECT_EQ(modo(b + Codigo('B') + "/" + Otro('B')), 0750u);
  EXPECT_EQ(modo(b + Codigo('B') + "/" + Otro('B') + "/" + kPagos + "R"), 0640u);
  for (const char* f : {"PAGOSR.rel", "PAGOSR.lck", "PAGOSR.sts", "PAGOSR.dsc"}) EXPECT_EQ(modo(b + f), 0640u) << f;
  ::umask(antes);
}

TEST_F(Camino, DosPresentacionesALaVez) {
  // Two presentations between the same installations, sent together; B
  // takes each reception as the engine offers it (A2P), without "Recv".
  Presenta("UNO", kUno, "uno.bin", {"-z"}, {}, {});
  Presenta("DOS", kDos, "dos.txt", {"-f", "V", "-l", "200", "-t"}, {}, {"-r", "A", "-u", "U"});
  const std::string uno = Binario(800000), dos = Texto(5000);
  WriteFile(inst_.path("entrada/uno.bin"), uno);
  WriteFile(inst_.path("entrada/dos.txt"), dos);
  Arranca();
  std::vector<std::unique_ptr<Proceso>> envios;
  for (const std::string id : {"UNO", "DOS"}) {
    ASSERT_EQ(Zop('A', "LoadE", id).exit_code, 0) << Diagnostico();
  }
  for (const std::string id : {"UNO", "DOS"}) envios.push_back(ZopFondo('A', "Send", id, "send_" + id + ".log"));
  for (auto& e : envios) EXPECT_EQ(e->Fin(120000), 0) << e->Salida() << Diagnostico();
  const std::string r_uno = Recibidos() + "/uno.bin", r_dos = Recibidos() + "/dos.txt";
  ASSERT_TRUE(qvn::test::EsperaHasta([&] { return SinTampones('B', kUno) && SinTampones('B', kDos); }, 60000)) << Diagnostico();
  ASSERT_TRUE(FileExists(r_uno) && FileExists(r_dos)) << Diagnostico();
  EXPECT_TRUE(ReadFile(r_uno) == uno);
  EXPECT_TRUE(ReadFile(r_dos) == dos);
}

}  // namespace

// The key cycle between the installations: A exports a new key version of
// an association with B, the key file travels as the emission file of A's
// presentation, B inserts it and answers with a confirmation that travels
// back as the emission file of its own presentation, and A activates the
// version. Both ends then hold the same key pair.
TEST_F(Camino, CicloDeClavesEntreDosInstalaciones) {
  ::mkdir(inst_.path("recibidosA").c_str(), 0775);
  Presentacion("GCX", "000009", {"-d", inst_.path("recibidosA") + "/"}, {"-d", Recibidos() + "/"});
  const std::string clv = inst_.path("entrada/GCCLVX.v01");
  // A's own subsystem, its association with B and the key file, as the
  // key-management menu makes them.
  ::setenv("QVN_HOME", Dir('A').c_str(), 1);
  ::setenv("QVN_DATA", Dir('A').c_str(), 1);
  SubsistemaGC asoc{};
  asoc.tipo = 'L';
  std::snprintf(asoc.local, sizeof asoc.local, "%s", qvn::pareja::kCodigoA.c_str());
  std::snprintf(asoc.remoto, sizeof asoc.remoto, "%s", GC_REMOTO_PROPIO);
  asoc.letra = 'X';
  std::snprintf(asoc.aplicacion, sizeof asoc.aplicacion, "000009");
  ASSERT_EQ(GCCalculaLabelDefecto(&asoc, 0), 0);
  ASSERT_EQ(GCGeneraNuevasClavesRSA(&asoc, 0, 1024, 0), 0);
  ASSERT_EQ(GCGenerarSubsistema(&asoc), 0);
  ASSERT_EQ(GCAsignaSubsistema(qvn::pareja::kCodigoB.c_str(), &asoc), 0);
  ASSERT_EQ(GCGenerarFicheroEnvio(clv.c_str(), GC_FICHERO_CLAVES, &asoc), 0);
  Alta('A', {"fichero", "GCX", clv, "-f", "F", "-l", "823"});
  Arranca();

  auto recv_b = ZopFondo('B', "Recv", "GCX", "recv_b.log");
  ASSERT_TRUE(recv_b->Espera("TRANSMITIENDO", 30000)) << recv_b->Salida();
  const RunResult envio = Zop('A', "Send", "GCX");
  ASSERT_EQ(envio.exit_code, 0) << envio.out << Diagnostico();
  ASSERT_EQ(recv_b->Fin(120000), 0) << recv_b->Salida() << Diagnostico();
  const std::string llegado = Recibidos() + "/GCCLVX.v01";
  ASSERT_TRUE(FileExists(llegado)) << Diagnostico();
  EXPECT_TRUE(ReadFile(llegado) == ReadFile(clv));

  // B inserts it and sends the confirmation through its presentation.
  auto recv_a = ZopFondo('A', "Recv", "GCX", "recv_a.log");
  ASSERT_TRUE(recv_a->Espera("TRANSMITIENDO", 30000)) << recv_a->Salida();
  const std::string conf = inst_.path("GCCNFX.v01");
  const RunResult ins = En('B', {"gcinsert", "-f", llegado, "-c", "-g", conf, "-a", "000009"}, 120000);
  ASSERT_EQ(ins.exit_code, 0) << ins.out << Diagnostico();
  EXPECT_NE(ins.out.find("Se ha incorporado una clave del subsistema (L-R-S): 000000002-000000001-X."),
            std::string::npos)
      << ins.out;
  EXPECT_NE(ins.out.find("No ha venido Firmada."), std::string::npos);
  EXPECT_NE(ins.out.find("Emision de la confirmacion solicitada correctamente."), std::string::npos) << ins.out;
  ASSERT_EQ(recv_a->Fin(120000), 0) << recv_a->Salida() << Diagnostico();
  const std::string confirmacion = inst_.path("recibidosA/GCCNFX.v01");
  ASSERT_TRUE(FileExists(confirmacion)) << Diagnostico();

  const RunResult act = En('A', {"gcinsert", "-f", confirmacion});
  ASSERT_EQ(act.exit_code, 0) << act.out;
  EXPECT_NE(act.out.find("Se ha activado la clave de version 01"), std::string::npos) << act.out;
  const RunResult show_a = En('A', {"gcshow", "-L", "-l000000001", "-r000000002", "-sX"});
  EXPECT_EQ(show_a.exit_code, 0);
  EXPECT_NE(show_a.out.find("[X] [Clave 0] [Version 1] [Estado ACTIVA]"), std::string::npos) << show_a.out;
  const RunResult show_b = En('B', {"gcshow", "-R", "-l000000002", "-r000000001", "-sX"});
  EXPECT_EQ(show_b.exit_code, 0);
  EXPECT_NE(show_b.out.find("[X] [Clave 0] [Version 1] [Estado ACTIVA]"), std::string::npos) << show_b.out;

  // The engine and the converters of both ends find the same key pair.
  CodigosSubsistemaGC ca{}, cb{};
  std::snprintf(ca.local, sizeof ca.local, "%s", qvn::pareja::kCodigoA.c_str());
  std::snprintf(ca.remoto, sizeof ca.remoto, "%s", qvn::pareja::kCodigoB.c_str());
  ca.letra = cb.letra = 'X';
  std::snprintf(cb.local, sizeof cb.local, "%s", qvn::pareja::kCodigoB.c_str());
  std::snprintf(cb.remoto, sizeof cb.remoto, "%s", qvn::pareja::kCodigoA.c_str());
  char label[GC_LABEL_VERSION], ma[GC_HEX_CLAVE], ea[GC_HEX_CLAVE], mb[GC_HEX_CLAVE], eb[GC_HEX_CLAVE];
  ASSERT_EQ(GCDameVersionClaveActiva('L', 0, &ca, label), 1);
  ASSERT_EQ(GCConsultaClavePublica('L', &ca, 1, label, ma, ea), 0);
  ::setenv("QVN_HOME", Dir('B').c_str(), 1);
  ::setenv("QVN_DATA", Dir('B').c_str(), 1);
  ASSERT_EQ(GCDameVersionClaveActiva('R', 0, &cb, label), 1);
  ASSERT_EQ(GCConsultaClavePublica('R', &cb, 1, label, mb, eb), 0);
  EXPECT_STREQ(ma, mb);
  EXPECT_STREQ(ea, eb);
}

// A presentation lists each file once. A second "qvnpareja fichero" of the
// file is refused naming the entry that lists it, and so is its dump read
// back into the store that holds it (the restore's import run twice, or a
// cfg/ copied with its store): the import stops at its first record. B's
// appending destination then receives the file once.
TEST_F(Camino, UnFicheroListadoDosVecesLlegaUnaVez) {
  const std::string id = "DOBLE", aplic = "000031";
  Presentacion(id, aplic, {}, {"-d", Recibidos() + "/+%o"});
  const std::string fichero = inst_.path("entrada/rel.v01");
  Alta('A', {"fichero", id, fichero});
  const RunResult otra = En('A', {"qvnpareja", "fichero", id, fichero});
  EXPECT_EQ(otra.exit_code, 2) << otra.err;
  EXPECT_NE(otra.err.find("NOMBRE FICHERO " + fichero + " ya en su fichero 1"), std::string::npos) << otra.err;
  const std::string perfiles = inst_.path("A.perfiles");
  const RunResult volcado = En('A', {"zopperfi", "-r", "-a", "-o" + perfiles});
  ASSERT_EQ(volcado.exit_code, 0) << volcado.err;
  for (int vez = 0; vez < 2; ++vez) {
    const RunResult r = En('A', {"zopperfi", "-f" + perfiles});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("(Presentacion ya dada de alta)"), std::string::npos) << r.err;
  }
  const RunResult lista = En('A', {"zopperfi", "-r", "-a"});
  size_t veces = 0;
  for (size_t p = 0; (p = lista.out.find(fichero, p)) != std::string::npos; p += fichero.size()) ++veces;
  EXPECT_EQ(veces, 1u) << lista.out;

  const std::string contenido = "pago 1 importe=100,00 EUR fecha 17/12 final.\n";
  WriteFile(fichero, contenido);
  Arranca();
  auto recv = ZopFondo('B', "Recv", id, "recv_doble.log");
  ASSERT_TRUE(recv->Espera("TRANSMITIENDO")) << recv->Salida() << Diagnostico();
  ASSERT_EQ(Zop('A', "LoadE", id).exit_code, 0) << Diagnostico();
  ASSERT_EQ(Zop('A', "Send", id).exit_code, 0) << Diagnostico();
  ASSERT_EQ(recv->Fin(120000), 0) << recv->Salida() << Diagnostico();
  const std::string recibido = Recibidos() + "/rel.v01";
  ASSERT_TRUE(FileExists(recibido)) << Diagnostico();
  EXPECT_EQ(ReadFile(recibido), contenido);
}
