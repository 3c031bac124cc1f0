// Summary of the log lines of connections under a flood.
//
// A program that logs a line or more for every connection it opens, refuses
// or closes before the connection's first exchange is complete (a call's
// message, a client's login) would write a flood of connections to its log
// line by line. Through this it writes, in each interval, only the first
// `enteras` events of each kind (the type and the caller's class of line)
// whole; the others are only counted, by address, and told in one line when
// the interval ends:
//
//   "resumen de conexiones de 60 s (176111 sin linea propia): 127.0.0.1 88065
//    abiertas, 0 rechazadas, 88060 cerradas; otras direcciones 3 abiertas,
//    3 rechazadas, 0 cerradas"
//
// An interval starts at the first event after the previous one ended; a
// summary is written only when some event of it went without its line. The
// summary is written when its interval ends (by a thread of its own, started
// at the first event left without its line), by the first event after that
// end, or by Final() at the program's end. At most `direcciones` addresses
// are counted one by one in an interval; the others are counted together as
// "otras direcciones", so a flood from ever new addresses grows neither the
// memory nor the line.
//
// A call that names a session (its codes) is counted by its address and that
// session together, apart from the address's connections: once when it is
// handed on (Llamada, which decides whether the call's lines are written
// whole), and once when it ends (Rechazada: refused at once; Cerrada: any
// other end), without a line of its own (Contar):
//
//   "127.0.0.8 sesion 000000001-000000002-000001 390 llamadas,
//    385 rechazadas, 5 cerradas"
//
// Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace red {

class ResumenConexiones {
 public:
  using Reloj = std::chrono::steady_clock;
  // Writes one summary line (without its line end) to the program's log.
  using Escritor = std::function<void(const std::string&)>;

  enum class Tipo {
    Abierta,    // accepted
    Rechazada,  // refused at once, or its first exchange refused
    Cerrada,    // ended before its first exchange was complete
    Llamada,    // a call handed on (counted with its session)
  };

  static constexpr int kEnteras = 10;
  static constexpr size_t kDirecciones = 16;

  // `con_reloj`: a thread writes each summary when its interval ends;
  // without it only Anotar, Vencer and Final write them.
  explicit ResumenConexiones(Escritor escribir, std::chrono::milliseconds intervalo = std::chrono::seconds(60),
                             bool con_reloj = true, int enteras = kEnteras, size_t direcciones = kDirecciones);
  ~ResumenConexiones();
  ResumenConexiones(const ResumenConexiones&) = delete;
  ResumenConexiones& operator=(const ResumenConexiones&) = delete;

  // Counts one event of a connection from `ip` (a numeric address). True
  // when the caller writes its lines whole: it is among the first `enteras`
  // of its type and `clase` (a literal naming the caller's line) in the
  // interval. Writes first the summary of an interval that has ended.
  bool Anotar(Tipo t, const std::string& ip, const char* clase, Reloj::time_point ahora = Reloj::now());
  // The same for an event of a call from `ip` that names `sesion`: counted
  // by the address and the session together.
  bool AnotarSesion(Tipo t, const std::string& ip, const std::string& sesion, const char* clase,
                    Reloj::time_point ahora = Reloj::now());
  // Counts an event of a call from `ip` naming `sesion` whose lines an
  // earlier event decided (AnotarSesion): no line is decided here.
  void Contar(Tipo t, const std::string& ip, const std::string& sesion, Reloj::time_point ahora = Reloj::now());
  // Writes the summary of an interval that has ended, if one is due.
  void Vencer(Reloj::time_point ahora = Reloj::now());
  // Ends the interval in course and writes its summary, if due: at the end
  // of the program.
  void Final(Reloj::time_point ahora = Reloj::now());

 private:
  struct Cuentas {
    long n[4] = {0, 0, 0, 0};  // by Tipo
  };
  // Counted by address, and by session within it ("" for an event of no call).
  using Clave = std::pair<std::string, std::string>;
  // Mutex held: ends an interval that is over, opens one, and counts the event.
  void Sumar(Tipo t, const Clave& k, Reloj::time_point ahora);
  // Mutex held.
  void CerrarIntervalo(Reloj::time_point ahora);
  void IniciarReloj();
  void Temporizador();

  const Escritor escribir_;
  const std::chrono::milliseconds intervalo_;
  const bool con_reloj_;
  const int enteras_;
  const size_t max_direcciones_;

  std::mutex m_;
  std::condition_variable cv_;
  bool abierto_ = false;
  Reloj::time_point inicio_{};
  std::map<Clave, Cuentas> direcciones_;
  Cuentas otras_;  // the addresses beyond `max_direcciones_`
  std::map<std::pair<int, std::string>, int> enteras_vistas_;
  long sin_linea_ = 0;
  std::thread reloj_;
  bool fin_ = false;
};

}  // namespace red
