// Support of the tests that run the management server as a process: an
// installation with profiles, the test doubles on PATH (converters, user
// programs), the engine played by the queue tool, requesters (zopcmd) in the
// background, and readers of the files the server leaves.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/testkit/testkit.h"
#include "platform/colas/colas.h"
#include "platform/perfil/log_operador.h"
#include "server/lib/mensajes.h"
#include "server/quirveng/tests/tampones_prueba.h"
#include "server/tests/apoyo.h"

extern char** environ;

namespace qvn::test {

// A process in the background; standard output and error go to files.
class Fondo {
 public:
  Fondo(const std::vector<std::string>& argv, const std::string& base) : out_(base + ".out"), err_(base + ".err") {
    posix_spawn_file_actions_t a;
    posix_spawn_file_actions_init(&a);
    posix_spawn_file_actions_addopen(&a, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&a, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&a, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> v;
    for (const std::string& s : argv) v.push_back(const_cast<char*>(s.c_str()));
    v.push_back(nullptr);
    EXPECT_EQ(posix_spawnp(&pid_, v[0], &a, nullptr, v.data(), environ), 0) << argv[0];
    posix_spawn_file_actions_destroy(&a);
  }
  ~Fondo() {
    if (pid_ > 0 && !terminado_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Fondo(const Fondo&) = delete;
  Fondo& operator=(const Fondo&) = delete;

  pid_t Pid() const { return pid_; }
  std::string Salida() const { return FileExists(out_) ? ReadFile(out_) : ""; }
  std::string Error() const { return FileExists(err_) ? ReadFile(err_) : ""; }
  // Waits until the standard output holds `texto` `veces` times. Every
  // deadline here is a safety net for a loaded machine, not a limit.
  bool Espera(const std::string& texto, int ms = kEsperaMs, int veces = 1) const {
    return EsperaHasta([&] { return Cuenta(Salida(), texto) >= veces; }, ms);
  }
  // Waits for the exit: the exit code, or -1 (killed) / -2 (time-out, the
  // process is killed then).
  int Termina(int ms = kEsperaMs) {
    if (terminado_) return codigo_;
    if (EsperaHasta([&] { return !Vivo(); }, ms)) return codigo_;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    terminado_ = true;
    codigo_ = -2;
    return codigo_;
  }
  bool Vivo() {
    if (terminado_) return false;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      terminado_ = true;
      codigo_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      return false;
    }
    return true;
  }
  static int Cuenta(const std::string& s, const std::string& t) {
    int n = 0;
    for (std::size_t p = s.find(t); p != std::string::npos; p = s.find(t, p + 1)) ++n;
    return n;
  }

 private:
  pid_t pid_ = 0;
  std::string out_;
  std::string err_;
  bool terminado_ = false;
  int codigo_ = -1;
};

// The notices a requester printed ("Estado = <state>(<text>)"), in order.
inline std::vector<std::string> Avisos(const std::string& salida) {
  std::vector<std::string> r;
  std::istringstream in(salida);
  std::string l;
  while (std::getline(in, l)) {
    if (l.rfind("Estado = ", 0) == 0) r.push_back(l.substr(9));
  }
  return r;
}

// The messages the engine double received: type and body (hex), in order.
struct MensajeMotor {
  int tipo;
  std::string cuerpo;  // hex
  std::string Sesion() const { return Campo(0, 27); }
  std::string Presentacion() const { return Campo(27, 27); }
  int Codigo(int n) const {
    const std::string b = Unhex(cuerpo);
    if (b.size() < 92) return 0;
    int16_t v;
    std::memcpy(&v, b.data() + (n == 1 ? 88 : 90), 2);
    return v;
  }
  std::string Texto() const { return Campo(55, 32); }
  std::string Campo(std::size_t off, std::size_t ancho) const {
    const std::string b = Unhex(cuerpo);
    if (b.size() < off + ancho) return "";
    return qvn::srv::LeeTexto(b.data(), off, ancho);
  }
};

inline std::vector<MensajeMotor> MensajesMotor(const std::string& salida, int tipo = 0) {
  std::vector<MensajeMotor> r;
  std::istringstream in(salida);
  std::string l;
  while (std::getline(in, l)) {
    if (l.rfind("MSG ", 0) != 0) continue;
    MensajeMotor m{};
    const std::size_t t = l.find("type=");
    const std::size_t b = l.find("body=");
    if (t == std::string::npos || b == std::string::npos) continue;
    m.tipo = std::atoi(l.c_str() + t + 5);
    m.cuerpo = l.substr(b + 5);
    if (tipo == 0 || m.tipo == tipo) r.push_back(m);
  }
  return r;
}

// Body (hex) of an engine message for the server.
inline std::string Protocolo(const std::string& sesion, const std::string& presentacion, int16_t codigo1 = 0,
                             uint8_t indicadores = 0) {
  qvn::srv::MensajeProtocolo m;
  m.sesion = sesion;
  m.presentacion = presentacion;
  m.codigo1 = codigo1;
  m.indicadores = indicadores;
  return Hex(qvn::srv::CodificaProtocolo(m));
}

// A requester played by the test process itself: its inbox {77, n} is
// attached to the engine's module (78), so it lives on when the server's
// queue is removed and still receives the server's last notices.
class Peticionario {
 public:
  Peticionario() {
    yo_ = ClaveCola{qvn::srv::kModuloPeticionario, -1};
    EXPECT_EQ(GetMsgQueueID(&yo_, qvn::srv::kModuloMotor, &qid_), 0);
  }
  ~Peticionario() {
    if (qid_ != -1) CloseMsgQueueID(qid_, yo_, qvn::srv::kModuloMotor);
  }
  // Sends a request; `con_avisos` false sends it with no requester (0).
  // A non-empty `lista` makes a long "Send" with that file-list path.
  void Envia(int tipo, const std::string& presentacion, bool con_avisos = true, const std::string& lista = "") {
    qvn::srv::MensajePeticion m;
    m.presentacion = presentacion;
    m.instancia = con_avisos ? static_cast<uint32_t>(yo_.instancia) : 0u;
    m.lista = lista;
    const std::string cuerpo = qvn::srv::CodificaPeticion(m);
    const int cola = GetQueueIDFromClient(ClaveCola{qvn::srv::kModuloServidor, 0});
    ASSERT_NE(cola, -1);
    ASSERT_EQ(SendMsgQueueID(cola, yo_, static_cast<uint16_t>(tipo), cuerpo.data(), static_cast<int>(cuerpo.size())),
              0);
  }
  // Waits for the notice of `estado` (or "_FIN"); false after `ms`.
  bool EsperaAviso(const std::string& estado, qvn::srv::MensajeEstado& m, int ms = kEsperaMs) {
    while (Aviso(m, ms)) {
      if (m.estado == estado || m.estado == "_FIN") return m.estado == estado;
    }
    return false;
  }
  // The next notice ("state(text)" and the result), false after `ms`.
  bool Aviso(qvn::srv::MensajeEstado& m, int ms = kEsperaMs) {
    unsigned char b[qvn::srv::kMensajeMax];
    uint16_t tipo = 0;
    const int n = ReceiveMsgQueueID(qid_, &tipo, b, sizeof b, static_cast<ClaveCola*>(nullptr), ms);
    return n > 0 && tipo == qvn::srv::kMsgEstado && qvn::srv::DecodificaEstado(b, static_cast<std::size_t>(n), m);
  }

 private:
  ClaveCola yo_{};
  int qid_ = -1;
};

// The entries of presentation `id` in the operator log `ruta`, as
// "<number> <message's first 80 characters>", in the order they were
// written (continuation entries left out).
inline std::vector<std::string> EntradasOperador(const std::string& ruta, const std::string& id) {
  const std::string log = FileExists(ruta) ? ReadFile(ruta) : "";
  std::vector<std::pair<unsigned long long, std::string>> entradas;
  for (std::size_t i = 0; i + sizeof(EntradaLog) <= log.size(); i += sizeof(EntradaLog)) {
    const EntradaLog* e = reinterpret_cast<const EntradaLog*>(log.data() + i);
    const std::string nombre(e->nombre, sizeof e->nombre);
    if (nombre.substr(0, nombre.find_last_not_of(' ') + 1) != id || e->continua == kMarcaContinuacion) continue;
    entradas.emplace_back(std::stoull(std::string(e->secuencia, sizeof e->secuencia)),
                          std::string(e->numero, 3) + " " + std::string(e->mensaje, sizeof e->mensaje));
  }
  std::sort(entradas.begin(), entradas.end());
  std::vector<std::string> r;
  for (auto& [secuencia, texto] : entradas) r.push_back(std::move(texto));
  return r;
}

// An installation with the server's test doubles and a presentation profile
// helper. The engine, the server and the requesters run in the background.
class Servidor {
 public:
  explicit Servidor(const Installation& inst)
      : inst_(inst),
        ruta_(inst, "srv_cargador_prueba", {"cargador41", "cargador52", "descargador41", "descargador52"}),
        programas_(inst, "srv_registra_programa", {"previo", "posterior", "excepcion"}) {
    setenv("QVN_TEST_REGISTRO", inst.path("log/programas.txt").c_str(), 1);
    setenv("QVN_REPORT_PATH", inst.path("log").c_str(), 1);
    setenv("QVN_MLOG", "1", 1);
    CreaDirectorios(inst.path("tmp/BD/log/x"));
  }

  // A presentation with one session per application ("S" + the
  // application), codes L0000001 / R0000001.
  PerfilPresentacion Perfil(const std::string& id, const std::vector<std::string>& aplicaciones) {
    for (const std::string& a : aplicaciones) GuardaSesion("S" + a, "L00000001", "R00000001", a);
    return PerfilPresentacion(id, "L00000001", "R00000001", aplicaciones);
  }
  std::string Tampon(const std::string& aplicacion, char direccion) const {
    return inst_.path("tmp/L00000001/R00000001/" + aplicacion.substr(0, 6) + direccion);
  }

  // The engine played by the queue tool with `reglas`.
  void ArrancaMotor(const std::string& reglas = "") {
    std::vector<std::string> a = {BinPath("qvnq"), "serve", "78"};
    if (!reglas.empty()) {
      a.push_back("-e");
      a.push_back(reglas);
    }
    motor_.reset();  // an earlier engine ends before the new one takes queue 78
    motor_ = std::make_unique<Fondo>(a, inst_.path("log/motor"));
    ASSERT_TRUE(motor_->Espera("READY")) << motor_->Error();
  }
  // Starts the server and waits until its queue is there (a new socket
  // file, not one an earlier server left), or until it has ended.
  void ArrancaServidor() {
    ++arranques_;
    const ino_t antes = Inodo(ColaServidor());
    servidor_ = std::make_unique<Fondo>(std::vector<std::string>{BinPath("quirveng")},
                                        inst_.path("log/quirveng" + std::to_string(arranques_)));
    EsperaHasta(
        [&] {
          const ino_t ahora = Inodo(ColaServidor());
          return !servidor_->Vivo() || (ahora != 0 && ahora != antes);
        });
  }
  static ino_t Inodo(const std::string& ruta) {
    struct stat st;
    return lstat(ruta.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  std::string ColaServidor() const { return inst_.path("tmp/colas/q79.0"); }
  // Removes queue 79 from outside; returns the server's exit code.
  int Para() {
    RunProgram({BinPath("qvnq"), "remove", "79"});
    return servidor_->Termina();
  }
  // A request in the background (zopcmd -w -v).
  std::unique_ptr<Fondo> Pide(const std::string& op, const std::string& presentacion) {
    const std::string base = inst_.path("log/req" + std::to_string(++peticiones_));
    return std::make_unique<Fondo>(
        std::vector<std::string>{BinPath("zopcmd"), "-o", op, "-p", presentacion, "-w", "-v"}, base);
  }
  // A request waited for: exit code and notices.
  std::pair<int, std::vector<std::string>> Peticion(const std::string& op, const std::string& presentacion,
                                                    int ms = kEsperaMs) {
    auto p = Pide(op, presentacion);
    const int rc = p->Termina(ms);
    return {rc, Avisos(p->Salida())};
  }
  // A message to the server as the engine would send it.
  void EnviaMotor(int tipo, const std::string& cuerpo_hex) {
    RunResult r = RunProgram({BinPath("qvnq"), "send", "79", std::to_string(tipo), cuerpo_hex, "-a", "78"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  // Waits until the engine has received `n` messages of `tipo`.
  bool EsperaMotor(int tipo, int n = 1, int ms = kEsperaMs) {
    return motor_->Espera("MSG type=" + std::to_string(tipo) + " ", ms, n);
  }
  std::vector<MensajeMotor> Motor(int tipo = 0) const { return MensajesMotor(motor_->Salida(), tipo); }
  Fondo& ProcesoServidor() { return *servidor_; }
  Fondo& ProcesoMotor() { return *motor_; }
  std::string Sts(const std::string& id, char d) const { return inst_.path("tmp/" + id + d + ".sts"); }
  std::string Lck(const std::string& id, char d) const { return inst_.path("tmp/" + id + d + ".lck"); }
  // Waits until the ".sts" file names `estado` (the notice of a state goes
  // out before the state's entry writes the file).
  bool EsperaSts(const std::string& id, char d, const std::string& estado, int ms = kEsperaMs) const {
    return EsperaHasta([&] { return FileExists(Sts(id, d)) && EstadoSts(id, d) == estado; }, ms);
  }
  // Waits until the ".lck" file exists (the state's entry makes it after
  // the ".sts" file).
  bool EsperaLck(const std::string& id, char d, int ms = kEsperaMs) const {
    return EsperaHasta([&] { return FileExists(Lck(id, d)); }, ms);
  }
  // The state name of a ".sts" file.
  std::string EstadoSts(const std::string& id, char d) const {
    const std::string s = ReadFile(Sts(id, d));
    return s.size() >= 60 ? std::string(s.c_str() + 28) : "";
  }

 private:
  const Installation& inst_;
  RutaDePrueba ruta_;
  RutaDePrueba programas_;
  std::unique_ptr<Fondo> motor_;
  std::unique_ptr<Fondo> servidor_;
  int arranques_ = 0;
  int peticiones_ = 0;
};

}  // namespace qvn::test
