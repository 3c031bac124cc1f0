// Programs started ahead of their request ("spares").
//
// Starting a converter costs more than a small file's whole conversion: the
// dynamic loader maps and relocates a dozen libraries (libcrypto's the
// largest) before main. A spare is the program already past that point,
// waiting for its command line. The starter keeps one per program and hands
// it a request when one comes; the spare then runs exactly as if it had been
// started with that command line and environment, and the starter waits for
// it as for any child.
//
// The starter's end: LanzaReserva starts the program with no argument, an
// end of a socket pair as its descriptor kDescriptorReserva and
// kVariableReserva=<that number> in its environment. The spare says it is
// ready with one byte (kListo); EstadoReserva reads it. Encarga then sends
// the one request, an encoded EncargoReserva with the standard output and
// error to give it. A program that does not know this protocol never says it
// is ready (it runs with no argument, which the converters refuse with their
// usage), so it is never handed a request.
//
// The spare's end: EsperaEncargo, first in main. Without the variable it
// returns at once (the program was started normally). With it, the process
// shows the name kNombreEnEspera (/proc/<pid>/comm), says it is ready and
// waits; when the starter's end closes without a request (the starter ended,
// or dropped the spare) it exits 0 having done nothing. On a request it
// takes the request's command line, environment, standard output and error,
// closes the socket, shows its own name again (in /proc/<pid>/cmdline too,
// as far as the room it was started with allows), and returns with
// argc/argv and the C library's program name (program_invocation_name and
// its short form) replaced. A request it cannot read or decode ends it with
// kSalidaEncargoInvalido, never 0.
//
// The program may also give EsperaEncargo a preparation: work it would do
// first on any request (a library's start), run before the spare says it is
// ready. That work was done under the environment the spare was started
// with; a request with any other environment is therefore run by the
// program started anew in the same process (an exec of its own file with
// the request's command line and environment, without the preparation), so
// that nothing prepared under one environment serves another.
#ifndef QVN_PLATFORM_UTILES_RESERVA_H_
#define QVN_PLATFORM_UTILES_RESERVA_H_

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace qvn::utiles {

inline constexpr const char* kVariableReserva = "QVN_RESERVA_FD";
inline constexpr int kDescriptorReserva = 3;
inline constexpr const char* kNombreEnEspera = "qvn_reserva";
inline constexpr int kSalidaEncargoInvalido = 126;
inline constexpr char kListo = 'R';

// A request: the command line (argv[0] first) and the environment
// ("NAME=value" each).
struct EncargoReserva {
  std::vector<std::string> argv;
  std::vector<std::string> entorno;
};

// The request's bytes, one datagram of the socket pair:
//   offset 0  uint32 count of argv strings   (1..kMaxArgumentos)
//   offset 4  uint32 count of env strings    (0..kMaxEntorno)
//   offset 8  the strings, each ended by a NUL, argv first.
// Host byte order: both ends run on the same machine. The whole is at most
// kMaxEncargo bytes and nothing may follow the last string.
inline constexpr std::size_t kMaxEncargo = 256 * 1024;
inline constexpr std::size_t kMaxArgumentos = 64;
inline constexpr std::size_t kMaxEntorno = 4096;
inline constexpr std::size_t kCabeceraEncargo = 8;

// False (and nothing written) when the request exceeds the limits above.
bool CodificaEncargo(const EncargoReserva& e, std::string& bytes);
// False on anything but a well-formed request; `e` is then unspecified.
bool DecodificaEncargo(const char* datos, std::size_t n, EncargoReserva& e);

// Starts the program file `ruta` as a spare, with the caller's environment;
// descriptors 0 to 2 are inherited, every other one is closed in it. With
// `vida` (the starter's life pipe, vida.h) it also gets that descriptor as
// kDescriptorVida and its variable. On success *pid and *socket (the
// starter's end, close-on-exec) are set.
bool LanzaReserva(const char* ruta, pid_t* pid, int* socket, int vida = -1);

// Whether the spare on `socket` has said it is ready, waiting up to
// `espera_ms` for it: kLista once it has (it is then said only once: the
// caller keeps the answer), kCargando while it has not, kPerdida when it
// ended (or the socket failed) without saying it.
enum class EstadoDeReserva { kLista, kCargando, kPerdida };
EstadoDeReserva EstadoReserva(int socket, int espera_ms);

// Hands the spare on `socket` its request, with `salida` and `error` as its
// descriptors 1 and 2. False when it could not be sent (the spare has
// ended, or the request exceeds the limits); the caller then drops the
// spare. Never raises SIGPIPE. The socket stays open: the caller closes it.
bool Encarga(int socket, const EncargoReserva& e, int salida, int error);

// The spare's wait, first in main; see above. `prepara`, when given, is the
// preparation.
using Preparacion = void (*)();
void EsperaEncargo(int& argc, char**& argv, Preparacion prepara = nullptr);

}  // namespace qvn::utiles

#endif  // QVN_PLATFORM_UTILES_RESERVA_H_
