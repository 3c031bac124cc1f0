// Test support of the runs over two real installations on one host: A and
// B, each with its protocol engine (motorp), its TCP channel (qvntcpth) and
// a management server (the real quirveng, or qvnq playing it by rules), the
// channels joined through the relay qvnrele, which journals both directions
// and injects faults. Tests that build on it (the acceptance cases, the
// fault matrix) keep to these names:
//
//   SetUp            both trees, their local profiles listening on free
//                    ports (Puerto), and the relay's ports drawn (PuertoRele:
//                    where that side's calls enter)
//   Claves()         RSA keys CLAVEA (A's) and CLAVEB (B's), each side
//                    holding the other's public half
//   Sesion(aplic, opc_a, opc_b)
//                    session S<aplic> on both sides, calling through the
//                    relay; opc_*: further qvnpareja sesion options
//   PresentacionDe(id, aplic, opc_a, opc_b)
//                    presentation `id` on both sides for sessions made
//                    before; B unloads into Recibidos()
//   EmisionJugada(aplic, registros, longitud), ServidoresEmision(aplic, id)
//                    an emission A to B with both servers played by qvnq
//   Fichero(id, nombre, contenido, opc)
//                    A's emission file `nombre` under entrada/ with that
//                    content, registered for `id`
//   ArrancarRele(fallos)            the relay with qvnrele's fault options
//   ArrancarMotor(lado), ArrancarCanal(lado), ArrancarServidor(lado)
//   ServidorQvnq(lado, reglas)      qvnq serving queue 79 with the rules
//   Arrancar(lado)   engine, channel and real server of one side
//   ArrancarComoGuia(lado)          the same with the operator's guide's
//                    commands and waits (qvnq wait 78, 122 and 79)
//   Parar(lado)      server, channel and engine, each waited for
//   Matar(lado, pieza)              kill -9 of one process
//   Motor(lado), Canal(lado), Servidor(lado), Rele()   the processes
//   Zop(lado, op, id), ZopFondo(...)                    zopcmd requests
//   Menu(lado)       qvnq listening as a menu to the engine (queue 78)
//   Eoi(lado), EsperaEoi(lado, texto, veces)  the engine's end reports
//   RutaTampon(lado, aplic, sentido)          a buffer file's path
//   Diario(n, sentido)  bytes of relayed connection n ('>' caller to called)
//   Unidades(n, sentido)  its units, after the call user data
//   Diagnostico()    every log, for a failed assertion
//
// Logs and the relay's journal are files under the test's installation
// directory: motor<L>.log, canal<L>.log, servidor<L>.log, rele.log,
// rele.diario; the engines' end reports in <L>/log/motorp.log (their operator log is <L>/log/quirvenp.log).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/testkit/puerto.h"
#include "common/testkit/registros.h"
#include "common/testkit/resolutor.h"
#include "tools/qvnenlace/tests/pareja.h"

namespace qvn::pareja {

class Instalaciones : public Pareja {
 public:
  enum Pieza { kMotor, kCanal, kServidor };

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LocalesConRele());
    ::mkdir(inst_.path("entrada").c_str(), 0775);
    ::mkdir(Recibidos().c_str(), 0775);
  }

  void TearDown() override {
    for (char lado : {'B', 'A'}) Parar(lado);
    if (rele_proc_) {
      rele_proc_->Senal(SIGTERM);
      rele_proc_->Fin();
    }
  }

  static int I(char lado) { return lado == 'A' ? 0 : 1; }
  int Puerto(char lado) const { return puerto_[I(lado)]; }
  int PuertoRele(char lado) const { return rele_[I(lado)]; }
  std::string Recibidos() const { return inst_.path("recibidos"); }

  void Claves() const {
    for (char lado : {'A', 'B'}) {
      const std::string propia = std::string("CLAVE") + lado;
      Alta(lado, {"clave", propia, inst_.path(propia + ".pub"), "-b", "1024"});
    }
    Alta('A', {"importa", "CLAVEB", inst_.path("CLAVEB.pub")});
    Alta('B', {"importa", "CLAVEA", inst_.path("CLAVEA.pub")});
  }

  void Sesion(const std::string& aplic, const std::vector<std::string>& opc_a = {},
              const std::vector<std::string>& opc_b = {}) const {
    for (char lado : {'A', 'B'}) {
      std::vector<std::string> args = {"sesion", "S" + aplic, Codigo(lado), Otro(lado), aplic,
                                       "-r", "127.0.0.1:" + std::to_string(PuertoRele(lado))};
      const auto& extra = lado == 'A' ? opc_a : opc_b;
      args.insert(args.end(), extra.begin(), extra.end());
      Alta(lado, args);
    }
  }

  void PresentacionDe(const std::string& id, const std::string& aplic, std::vector<std::string> opc_a = {},
                      std::vector<std::string> opc_b = {}) const {
    opc_b.insert(opc_b.end(), {"-d", Recibidos() + "/"});
    SoloPresentacion(id, aplic, opc_a, opc_b);
  }

  // Writes A's file `nombre` with `contenido` and, the first time, lists it
  // in the presentation (a presentation lists each file once).
  void Fichero(const std::string& id, const std::string& nombre, const std::string& contenido,
               const std::vector<std::string>& opc = {}) const {
    const std::string ruta = inst_.path("entrada/" + nombre);
    qvn::test::WriteFile(ruta, contenido);
    if (!listados_.insert(id + '\0' + ruta).second) return;
    std::vector<std::string> args = {"fichero", id, ruta};
    args.insert(args.end(), opc.begin(), opc.end());
    Alta('A', args);
  }

  // A played emission of `aplic` from A to B: session S<aplic> (records of
  // `longitud` bytes confirmed in blocks of 10) and presentation `aplic` on
  // both sides, and A's loaded buffer of `registros` records, whose data it
  // returns. ServidoresEmision then plays both servers.
  std::string EmisionJugada(const std::string& aplic, int registros, int longitud) {
    const std::vector<std::string> opc = {"-l", std::to_string(longitud), "-k", "-b", "10"};
    Sesion(aplic, opc, opc);
    PresentacionDe(aplic, aplic, {"-k"}, {"-k"});
    return EscribeTampon(RutaTampon('A', aplic, 'E'), registros, longitud);
  }

  // Both servers of that emission, once the engines run. B's server takes
  // the offered reception (transfer identifier `id`), acknowledges its end,
  // and answers the first confirmation request "in progress" (1) and the
  // second "confirmed" (0). A's server asks to send, acknowledges A3P and
  // asks for the confirmation after A3P and again after the first answer;
  // the emission has ended when A's server has had two ACKs.
  void ServidoresEmision(const std::string& aplic, const std::string& id) {
    ServidorQvnq('B', "on 25 reply 30 " + Respuesta(0, 1, id) + "; on 27 reply 32 " + Respuesta(0) +
                          "; on 34/1 reply 35 " + Respuesta(1) + "; on 34/2 reply 35 " + Respuesta(0));
    ServidorQvnq('A', "start send 78.0 29 " + Cuerpo(29, "S" + aplic, aplic, 0, 1) + "; on 26 reply 31 " +
                          Respuesta(0) + "; on 26 send 78.0 34 " + Respuesta(0) + "; on 35/1 send 78.0 34 " +
                          Respuesta(0));
  }

  // The relay: A's calls enter at PuertoRele('A') and go to B's channel,
  // B's at PuertoRele('B') toward A's.
  void ArrancarRele(const std::vector<std::string>& fallos = {}) { ArrancaRele(inst_.path("rele.diario"), fallos); }

  // The engine (`programa`: motorp, or the test-only motorp_prueba) with
  // QVN_DBGL=1 and the extra settings `env`; with `dns`, in a mount
  // namespace whose name server is that test one.
  void ArrancarMotor(char lado, const std::vector<std::string>& env = {}, const std::string& programa = "motorp",
                     const qvn::test::Resolutor* dns = nullptr) {
    auto e = Env(lado);
    e.push_back("QVN_DBGL=1");
    e.insert(e.end(), env.begin(), env.end());
    auto& m = motor_[I(lado)];
    m.reset();
    const std::string cola = Dir(lado) + "/tmp/colas/q78.0";
    const Cola previa = Estado(cola);
    std::vector<std::string> argv{qvn::test::BinPath(programa)};
    if (dns != nullptr) argv = dns->Aislado(argv);
    m = std::make_unique<Proceso>(argv, e, inst_.path(std::string("motor") + lado + ".log"));
    ASSERT_TRUE(qvn::test::EsperaHasta([&] { return Estado(cola).Nueva(previa) || !m->Vivo(); })) << m->Salida();
    ASSERT_TRUE(m->Vivo()) << m->Salida();
  }

  void ArrancarCanal(char lado) {
    auto e = Env(lado);
    e.push_back("QVN_DBGL=2");
    auto& c = canal_[I(lado)];
    c.reset();
    const std::string log = inst_.path(std::string("canal") + lado + ".log");
    const int antes = qvn::test::FileExists(log) ? Cuenta(qvn::test::ReadFile(log), Escucha(lado)) : 0;
    c = std::make_unique<Proceso>(std::vector<std::string>{qvn::test::BinPath("qvntcpth")}, e, log);
    // A channel that ends (its port taken) fails at once.
    ASSERT_TRUE(qvn::test::EsperaHasta([&] { return c->Cuenta(Escucha(lado)) > antes || !c->Vivo(); }) &&
                c->Vivo())
        << c->Salida();
    // Its queue comes just after that line: from then on it takes calls.
    ASSERT_EQ(En(lado, {"qvnq", "wait", "122"}, 180000).exit_code, 0) << c->Salida();
  }

  // The real management server.
  void ArrancarServidor(char lado) { Servir(lado, {qvn::test::BinPath("quirveng")}); }

  // qvnq serving queue 79 with `reglas` (qvnq serve -e), printing each
  // message it receives (see Mensajes).
  void ServidorQvnq(char lado, const std::string& reglas) {
    Servir(lado, {qvn::test::BinPath("qvnq"), "serve", "79", "-e", reglas});
  }

  void Arrancar(char lado) {
    ArrancarMotor(lado);
    ArrancarCanal(lado);
    ArrancarServidor(lado);
  }

  // Starts one side as the operator's guide says, without the kit's own
  // waits: the engine, `qvnq wait 78`, the channel and the server, `qvnq
  // wait 79`. Returns the two waits' exit statuses.
  struct EsperasGuia {
    int cola78, cola122, cola79;  // the exit status of each qvnq wait
  };
  EsperasGuia ArrancarComoGuia(char lado) {
    const int i = I(lado);
    auto e = Env(lado);
    e.push_back("QVN_DBGL=1");
    auto log = [&](const char* nombre) { return inst_.path(std::string(nombre) + lado + ".log"); };
    motor_[i].reset();
    motor_[i] = std::make_unique<Proceso>(std::vector<std::string>{qvn::test::BinPath("motorp")}, e, log("motor"));
    const int espera78 = En(lado, {"qvnq", "wait", "78"}, 180000).exit_code;
    canal_[i].reset();
    canal_[i] = std::make_unique<Proceso>(std::vector<std::string>{qvn::test::BinPath("qvntcpth")}, e, log("canal"));
    const int espera122 = En(lado, {"qvnq", "wait", "122"}, 180000).exit_code;
    servidor_[i].reset();
    servidor_[i] =
        std::make_unique<Proceso>(std::vector<std::string>{qvn::test::BinPath("quirveng")}, Env(lado), log("servidor"));
    const int espera79 = En(lado, {"qvnq", "wait", "79"}, 180000).exit_code;
    return {espera78, espera122, espera79};
  }
  // How many times side `lado`'s channel log says it listens on its port.
  int EscuchasDelCanal(char lado) const {
    const std::string log = inst_.path(std::string("canal") + lado + ".log");
    return qvn::test::FileExists(log) ? Cuenta(qvn::test::ReadFile(log), Escucha(lado)) : 0;
  }

  // Stops what runs of one side in reverse order: the server (its queue
  // removed), the channel and the engine (SIGTERM), each waited for.
  void Parar(char lado) {
    const int i = I(lado);
    if (servidor_[i] && servidor_[i]->Vivo()) {
      En(lado, {"qvnq", "remove", "79"});
      if (servidor_[i]->Fin() == -2) ADD_FAILURE() << "server " << lado << " did not stop";
    }
    for (auto* p : {&canal_[i], &motor_[i]}) {
      if (*p && (*p)->Vivo()) {
        (*p)->Senal(SIGTERM);
        if ((*p)->Fin() == -2) ADD_FAILURE() << "process of " << lado << " did not stop\n" << (*p)->Salida();
      }
    }
  }

  void Matar(char lado, Pieza pieza) {
    Proceso& p = pieza == kMotor ? Motor(lado) : pieza == kCanal ? Canal(lado) : Servidor(lado);
    p.Senal(SIGKILL);
    p.Fin();
  }

  Proceso& Motor(char lado) { return *motor_[I(lado)]; }
  Proceso& Canal(char lado) { return *canal_[I(lado)]; }
  Proceso& Servidor(char lado) { return *servidor_[I(lado)]; }
  Proceso& Rele() { return *rele_proc_; }

  qvn::test::RunResult Zop(char lado, const std::string& op, const std::string& id, int ms = 300000) const {
    return En(lado, {"zopcmd", "-o", op, "-p", id, "-v", "-w"}, ms);
  }
  std::unique_ptr<Proceso> ZopFondo(char lado, const std::string& op, const std::string& id) const {
    return Fondo(lado, {"zopcmd", "-o", op, "-p", id, "-v", "-w"}, std::string("zop_") + lado + op + id + ".log");
  }

  // qvnq attached to the engine as a menu: the end reports as messages 10.
  // A menu started again after an engine restart writes on in the same log.
  std::unique_ptr<Proceso> Menu(char lado) const {
    const std::string log = inst_.path(std::string("menu") + lado + ".log");
    const int antes = qvn::test::FileExists(log) ? Cuenta(qvn::test::ReadFile(log), "READY") : 0;
    auto m = Fondo(lado, {"qvnq", "listen", "-m", "78"}, std::string("menu") + lado + ".log");
    EXPECT_TRUE(m->Espera("READY", qvn::test::kEsperaMs, antes + 1)) << m->Salida();
    return m;
  }

  std::string Eoi(char lado) const {
    const std::string f = Dir(lado) + "/log/motorp.log";
    return qvn::test::FileExists(f) ? qvn::test::ReadFile(f) : "";
  }
  // Waits until the end reports of `lado` hold `texto` `veces` times.
  bool EsperaEoi(char lado, const std::string& texto, int veces = 1, int ms = qvn::test::kEsperaMs) const {
    return qvn::test::EsperaHasta([&] { return Cuenta(Eoi(lado), texto) >= veces; }, ms);
  }

  // The buffer file of application `aplic`: sentido 'E' emission, 'R'
  // reception.
  std::string RutaTampon(char lado, const std::string& aplic, char sentido) const {
    return Dir(lado) + "/tmp/" + Codigo(lado) + "/" + Otro(lado) + "/" + aplic + sentido;
  }

  // The bytes of relayed connection `n` (from 1) in one direction: '>' from
  // the caller to the called side, '<' back.
  std::string Diario(int n, char sentido) const {
    const std::string f = inst_.path("rele.diario");
    std::istringstream in(qvn::test::FileExists(f) ? qvn::test::ReadFile(f) : "");
    std::string linea, r;
    const std::string prefijo = "C" + std::to_string(n) + " " + sentido + " ";
    while (std::getline(in, linea)) {
      if (linea.rfind(prefijo, 0) == 0) r += qvn::test::Unhex(linea.substr(prefijo.size()));
    }
    return r;
  }

  // The units of relayed connection `n` in one direction, after the call
  // user data (20 bytes, echoed by the called side).
  std::vector<std::string> Unidades(int n, char sentido) const {
    const std::string d = Diario(n, sentido);
    return d.size() < 20 ? std::vector<std::string>{} : Enmarcadas(d.substr(20));
  }

  std::string Diagnostico() const {
    return qvn::test::ColasDeRegistros(
        inst_.home(), {"motorA.log", "canalA.log", "servidorA.log", "A/log/motorp.log", "A/log/log_g.txt",
                       "motorB.log", "canalB.log", "servidorB.log", "B/log/motorp.log", "B/log/log_g.txt", "rele.log"});
  }

  static int Cuenta(const std::string& s, const std::string& t) {
    int n = 0;
    for (size_t p = s.find(t); p != std::string::npos; p = s.find(t, p + 1)) ++n;
    return n;
  }

 private:
  mutable std::set<std::string> listados_;  // presentation and path of each listed file

  std::string Escucha(char lado) const {
    return "LISTEN (127.0.0.1:" + std::to_string(Puerto(lado)) + "-ipv4) - OK";
  }

  // A queue's socket file as found: a process that starts after another was
  // killed replaces the stale file with its own.
  struct Cola {
    bool existe = false;
    ino_t ino = 0;
    struct timespec cambio {};
    bool Nueva(const Cola& previa) const {
      return existe && (!previa.existe || ino != previa.ino || cambio.tv_sec != previa.cambio.tv_sec ||
                        cambio.tv_nsec != previa.cambio.tv_nsec);
    }
  };
  static Cola Estado(const std::string& ruta) {
    struct stat st {};
    Cola c;
    if (::stat(ruta.c_str(), &st) == 0) c = {true, st.st_ino, st.st_ctim};
    return c;
  }

  void Servir(char lado, const std::vector<std::string>& argv) {
    auto& s = servidor_[I(lado)];
    s.reset();
    const std::string cola = Dir(lado) + "/tmp/colas/q79.0";
    const Cola previa = Estado(cola);
    s = std::make_unique<Proceso>(argv, Env(lado), inst_.path(std::string("servidor") + lado + ".log"));
    ASSERT_TRUE(qvn::test::EsperaHasta([&] { return Estado(cola).Nueva(previa) || !s->Vivo(); })) << s->Salida();
    ASSERT_TRUE(s->Vivo()) << s->Salida();
  }

  std::unique_ptr<Proceso> motor_[2], canal_[2], servidor_[2];
};

}  // namespace qvn::pareja
