// Test support for runs over an installation pair: background processes
// with their own environment, the two installations A and B of one test
// (under the test's own installation directory), the protocol messages of a
// server played by qvnq, and the buffer files.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/tampon/tampon.h"
#include "common/testkit/proceso.h"
#include "common/testkit/puerto.h"
#include "common/testkit/testkit.h"
#include "network/red/trama.h"
#include "server/lib/mensajes.h"

namespace qvn::pareja {

// Background programs of the tests (moved to the test kit).
using Proceso = qvn::test::Proceso;

// A message that qvnq printed, read as a protocol message.
struct Recibido {
  int tipo;
  qvn::srv::MensajeProtocolo m;
};

// The MSG lines that qvnq printed, in order.
inline std::vector<Recibido> Mensajes(const Proceso& p) {
  std::vector<Recibido> r;
  std::istringstream in(p.Salida());
  for (std::string linea; std::getline(in, linea);) {
    if (linea.rfind("MSG ", 0) != 0) continue;
    const auto tipo = linea.find("type="), cuerpo = linea.find("body=");
    if (tipo == std::string::npos || cuerpo == std::string::npos) continue;
    Recibido x{std::stoi(linea.substr(tipo + 5)), {}};
    const std::string bytes = qvn::test::Unhex(linea.substr(cuerpo + 5));
    qvn::srv::DecodificaProtocolo(bytes.data(), bytes.size(), x.m);
    r.push_back(x);
  }
  return r;
}

// A protocol message of type `tipo` in hexadecimal, for qvnq.
inline std::string Cuerpo(int tipo, const std::string& sesion, const std::string& presentacion, int16_t c1 = 0,
                          int16_t c2 = 0, const std::string& texto = "") {
  qvn::srv::MensajeProtocolo m;
  m.sesion = sesion;
  m.presentacion = presentacion;
  m.codigo1 = c1;
  m.codigo2 = c2;
  m.texto = texto;
  return qvn::test::Hex(qvn::srv::CodificaProtocolo(m, qvn::srv::LongitudProtocolo(tipo)));
}

// A qvnq reply body that names the session and presentation of the message
// it answers, with the codes and the text given (an A2R: result, sequence
// number, transfer identifier; an ACK: its code).
inline std::string Respuesta(int16_t c1, int16_t c2 = 0, const std::string& texto = "") {
  qvn::srv::MensajeProtocolo m;
  m.codigo1 = c1;
  m.codigo2 = c2;
  m.texto = texto;
  return "{req:0:54}" + qvn::test::Hex(qvn::srv::CodificaProtocolo(m)).substr(2 * 54);
}

// Writes a loaded buffer file of `n` records of `longitud` bytes (record
// number included) at `ruta`, its directories made; `faltan` records fewer
// in the file than its control record counts. Returns the records' data.
inline std::string EscribeTampon(const std::string& ruta, int n, int longitud, char cargado = 'C', int faltan = 0,
                                 const char* id = "E123") {
  for (size_t p = ruta.find('/', 1); p != std::string::npos; p = ruta.find('/', p + 1)) {
    ::mkdir(ruta.substr(0, p).c_str(), 0775);
  }
  FILE* f = TMP_Crea(ruta.c_str(), nullptr);
  EXPECT_NE(f, nullptr) << ruta;
  if (f == nullptr) return "";
  Control_tampon c;
  TMP_NuevoRegistroControl(&c);
  c.formato = 520;
  c.longitud = longitud;
  c.total = n;
  c.cargado = cargado;
  std::strncpy(c.IDTransmision, id, sizeof c.IDTransmision - 1);
  EXPECT_EQ(EscribirRegistroControl(f, &c), 0);
  std::string datos;
  for (int i = 1; i <= n - faltan; ++i) {
    Resto_tampon r;
    r.longitud = longitud;
    for (int k = 0; k < longitud - 12; ++k) r.datos[k] = static_cast<unsigned char>(i * 7 + k);
    datos.append(reinterpret_cast<const char*>(r.datos), longitud - 12);
    EXPECT_EQ(EscribirRegistroTampon(f, i, &r), 0);
  }
  std::fclose(f);
  return datos;
}

// The control record of a buffer file (zero when it cannot be read).
inline Control_tampon Control(const std::string& ruta) {
  Control_tampon c{};
  FILE* f = AbrirFicheroTampon(ruta.c_str());
  EXPECT_NE(f, nullptr) << ruta;
  if (f != nullptr) {
    EXPECT_EQ(LeerRegistroControl(f, &c), 0);
    std::fclose(f);
  }
  return c;
}

// The data of the first `n` records of a buffer file of records of
// `longitud` bytes.
inline std::string Registros(const std::string& ruta, int n, int longitud) {
  std::string d;
  FILE* f = AbrirFicheroTampon(ruta.c_str());
  for (int i = 1; f != nullptr && i <= n; ++i) {
    Resto_tampon r;
    r.longitud = longitud;
    EXPECT_EQ(LeerRegistroTampon(f, static_cast<unsigned>(i), &r), 0);
    d.append(reinterpret_cast<const char*>(r.datos), static_cast<size_t>(longitud - 12));
  }
  if (f != nullptr) std::fclose(f);
  return d;
}

// The units of a byte stream between two channels (after the call user
// data), each put together from its length-prefixed blocks.
inline std::vector<std::string> Enmarcadas(const std::string& bytes) {
  std::vector<std::string> r;
  std::string u;
  red::Desenmarcador d;
  d.Alimentar(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), [&](const red::Desenmarcador::Bloque& b) {
    u.append(reinterpret_cast<const char*>(b.datos), b.len);
    if (!b.mas) {
      r.push_back(u);
      u.clear();
    }
  });
  return r;
}

// Entity codes of the two installations.
inline const std::string kCodigoA = "000000001";
inline const std::string kCodigoB = "000000002";

// The address a calling session names in these pairs: the trees listen
// nowhere (the engine stand-in calls nobody), so it is the system's usual
// port on this host.
inline const std::string kLlamada = "127.0.0.1:7777";

// The installations A and B below the test's installation directory.
class Pareja : public qvn::test::InstallationTest {
 public:
  std::string Dir(char lado) const { return inst_.path(std::string(1, lado)); }
  std::string Codigo(char lado) const { return lado == 'A' ? kCodigoA : kCodigoB; }
  std::string Otro(char lado) const { return lado == 'A' ? kCodigoB : kCodigoA; }
  std::vector<std::string> Env(char lado) const {
    const std::string d = Dir(lado);
    return {"QVN_HOME=" + d, "QVN_DATA=" + d, "QVN_COLAS_DIR=" + d + "/tmp/colas", "PATH=" + BinDir() + ":" + Path()};
  }
  static std::string BinDir() {
    const std::string b = qvn::test::BinPath("x");
    return b.substr(0, b.size() - 2);
  }
  static std::string Path() {
    const char* p = std::getenv("PATH");
    return p ? p : "/usr/bin:/bin";
  }
  // Runs a program of the build in the installation's environment.
  qvn::test::RunResult En(char lado, std::vector<std::string> argv, int timeout_ms = 60000) const {
    argv[0] = qvn::test::BinPath(argv[0]);
    return qvn::test::RunProgram(argv, "", Env(lado), timeout_ms);
  }
  // qvnpareja in the installation; fails the test when it fails.
  void Alta(char lado, std::vector<std::string> args) const {
    args.insert(args.begin(), "qvnpareja");
    const auto r = En(lado, args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  // Both trees with their local profiles.
  void Instalaciones() const {
    Alta('A', {"local", kCodigoA, "ENTIDADA"});
    Alta('B', {"local", kCodigoB, "ENTIDADB"});
  }
  // The session `aplic` on both sides (named S<aplic>) and a presentation
  // `id` carrying it on both sides, with the extra presentation options.
  void Presentacion(const std::string& id, const std::string& aplic, std::vector<std::string> opc_a = {},
                    std::vector<std::string> opc_b = {}, const std::string& longitud = "4096") const {
    for (char lado : {'A', 'B'})
      Alta(lado, {"sesion", "S" + aplic, Codigo(lado), Otro(lado), aplic, "-l", longitud, "-r", kLlamada});
    SoloPresentacion(id, aplic, opc_a, opc_b);
  }
  // The presentation alone, for sessions made beforehand.
  void SoloPresentacion(const std::string& id, const std::string& aplic, const std::vector<std::string>& opc_a,
                        const std::vector<std::string>& opc_b) const {
    for (char lado : {'A', 'B'}) {
      std::vector<std::string> args = {"presentacion", id, Codigo(lado), Otro(lado), aplic};
      const auto& extra = lado == 'A' ? opc_a : opc_b;
      args.insert(args.end(), extra.begin(), extra.end());
      Alta(lado, args);
    }
  }
  // The state of side `lado`'s machine for presentation `id` ("" when none
  // is pending, "?" while its state file is not yet whole): A emits, B
  // receives.
  std::string EstadoMaquina(char lado, const std::string& id) const {
    const std::string base = Dir(lado) + "/tmp/" + id + (lado == 'A' ? 'E' : 'R');
    if (!qvn::test::FileExists(base + ".lck")) return "";
    if (!qvn::test::FileExists(base + ".sts")) return "?";
    const std::string s = qvn::test::ReadFile(base + ".sts");
    return s.size() >= 60 ? std::string(s.c_str() + 28) : "?";
  }
  // A program of the build in the background, in the installation's
  // environment and `extra` settings.
  std::unique_ptr<Proceso> Fondo(char lado, std::vector<std::string> argv, const std::string& salida,
                                 const std::vector<std::string>& extra = {}) const {
    if (argv[0].find('/') == std::string::npos) argv[0] = qvn::test::BinPath(argv[0]);
    std::vector<std::string> env = Env(lado);
    env.insert(env.end(), extra.begin(), extra.end());
    return std::make_unique<Proceso>(argv, env, inst_.path(salida));
  }

 protected:
  // Both trees with their local profiles, each channel listening on a free
  // port (puerto_), and the relay's two ports drawn (rele_).
  void LocalesConRele() {
    for (int* p : {&puerto_[0], &puerto_[1], &rele_[0], &rele_[1]}) *p = qvn::test::PuertoLibre();
    Alta('A', {"local", kCodigoA, "ENTIDADA", "-p", std::to_string(puerto_[0])});
    Alta('B', {"local", kCodigoB, "ENTIDADB", "-p", std::to_string(puerto_[1])});
  }
  // The relay qvnrele with its fault options, journal in `diario`: A's calls
  // enter at rele_[0] and go to B's channel, B's at rele_[1] toward A's.
  void ArrancaRele(const std::string& diario, const std::vector<std::string>& fallos) {
    std::vector<std::string> argv = {qvn::test::BinPath("qvnrele"), "-j", diario};
    argv.insert(argv.end(), fallos.begin(), fallos.end());
    for (const std::string& a : {std::to_string(rele_[0]), "127.0.0.1:" + std::to_string(puerto_[1]),
                                 std::to_string(rele_[1]), "127.0.0.1:" + std::to_string(puerto_[0])}) {
      argv.push_back(a);
    }
    rele_proc_ = std::make_unique<Proceso>(argv, Env('A'), inst_.path("rele.log"));
    ASSERT_TRUE(rele_proc_->Espera("LISTEN " + std::to_string(rele_[1]))) << rele_proc_->Salida();
  }

  int puerto_[2] = {0, 0};
  int rele_[2] = {0, 0};
  std::unique_ptr<Proceso> rele_proc_;
};

}  // namespace qvn::pareja
