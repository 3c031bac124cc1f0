// Starting child processes: the load and unload converters of a presentation
// and the three user programs of its profile (pre-, post- and exception
// program), with the splitting of a profile command into words and a few
// text helpers (date and time texts, bounded copy, path split).
//
// Children are started with a search of PATH and no shell; they inherit the
// server's environment and only the descriptors 0 to 2 (every other
// descriptor is closed in the child). When the calling thread's logger takes
// child output, the child's standard output and error go to its log file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace qvn::srv {

class Presentacion;

// Starts `programa` (searched on PATH) with `argv` (null-terminated). 0 when
// started (pid in *pid), else the error number (logged to the main log).
int x_posix_spawn(pid_t* pid, const char* programa, char* const argv[]);
// True when x_posix_spawn returned 0.
bool LanzarProceso(pid_t* pid, const char* programa, char* const argv[]);
// The same with the argument vector as strings (argv[0] is the program).
bool LanzarProceso(pid_t* pid, const std::vector<std::string>& argv);

// 1 when the child has ended (status: its exit code, or -1 when ended by a
// signal or with 127, the mark of a failed exec; *senal, when given, the
// signal that ended it, else 0); 0 when it has not ended, for pid 0 (status
// untouched) or when the wait fails. `esperar` 1 blocks, 0 only polls.
int os_end_child(pid_t pid, int* status, int esperar, int* senal = nullptr);

// The converter program name: `prefijo` ("cargador" or "descargador")
// followed by `sufijo` (the profile's version or the CSB version), cut to 23
// characters. False when the suffix is empty or holds anything but letters
// and digits (it comes from the profile and names a program).
bool NombreConversor(const std::string& prefijo, const std::string& sufijo, std::string& nombre);

// The directory of the converters the installation ships: the server's own
// program directory (quirveng sets it at start). Only a converter whose name
// leads on PATH to the very file of that name there is started ahead as a
// spare; any other program found first under that name (one that may not
// know the spares' hand-over) is always started directly with its
// arguments. Empty (the default): no spares.
void FijaDirectorioConversores(const std::string& directorio);

// Starts a converter: argv {name, presentation identifier}. False when the
// name is refused or the start fails. The converter is the spare started
// ahead for that name (platform/utiles/reserva.h) when one waits and PATH
// still leads to the file it was started from, else a new process; either
// way it is a child of this process like any other. When the start fails,
// *motivo (if given) says which program and why, for the operator.
bool LanzarConversor(const std::string& nombre, const std::string& presentacion, pid_t* pid,
                     std::string* motivo = nullptr);
// Ends a load converter that a former server left running on the buffers
// of presentation `presentacion` (it holds the presentation's load lock,
// server/lib/cerrojo_carga.h, and is not a child of this process): killed,
// then waited for until the lock is free, within a bound. Called before the
// server loads into or sends those buffers. Logs what it found and did.
// True when no such converter runs (any more); false, with the reason for
// the operator in *motivo, when one could not be ended.
bool TerminaCargaAnterior(const std::string& presentacion, std::string* motivo = nullptr);

// Has the spare of `nombre` started (by a thread of the spares, without
// waiting for it) unless one waits already or the name does not lead to a
// shipped converter. Called once a converter has ended: a spare loading
// beside a running converter would slow it down.
void PreparaConversor(const std::string& nombre);
// The pid of the spare waiting for `nombre` once the starts asked for are
// done, or 0.
pid_t ReservaDeConversor(const std::string& nombre);

// Appends the words of a command text (at most 255 characters used) to
// `palabras`: the first word up to the first blank, always appended (empty
// when the text starts with a blank); then each word after a run of blanks;
// blanks at the end give one empty last word.
void DivideComando(const std::string& comando, std::vector<std::string>& palabras);

// What the user-program launchers need of a presentation's state machine.
class ContextoProgramas {
 public:
  virtual ~ContextoProgramas() = default;
  virtual const Presentacion& ObtenerPresentacion() const = 0;
  virtual char Sentido() const = 0;
  // Stores the machine's result code (the pre-program's failure, 91).
  virtual void PonResultado(int codigo) = 0;
  // Sends a numbered log record of the presentation; by default through the
  // gateway (QvgIpc::EnviarRegistro).
  virtual void Registra(int numero, const std::string& texto);
};

// The argument vectors of the three user programs (empty when the command is
// empty): the first 5 words of the command, the identifier, "E" or "R", then
// "0000" when QVN_GUPGRADE is set (pre and post) or the result code as
// "%.04d" (exception), then local code, remote code, application, and for
// the post-program the path of the ".ficheros" list.
std::vector<std::string> ArgumentosPrevio(const Presentacion& p, char sentido);
std::vector<std::string> ArgumentosPosterior(const Presentacion& p, char sentido);
std::vector<std::string> ArgumentosExcepcion(const Presentacion& p, char sentido, int codigo);

// Run the user program and wait for it (records 37/38/39, 40/41/42, 43/44/45
// for start, end ("RC=<status>" when not 0) and start failure).
// Pre-program: true on status 0; a start failure or another status stores
// result 91 (USER_SCRIPT) and gives false. An empty command is true.
bool LanzarComandoPrevio(ContextoProgramas& maquina);
void LanzarComandoPosterior(ContextoProgramas& maquina);
// True when the status is 0 (or there is no command); the result stays.
bool LanzarComandoExcepcion(ContextoProgramas& maquina, int codigo);

// Current local time "%d/%m/%Y %H:%M:%S" and UTC time "%Y-%m-%dT%H:%M:%SZ".
std::string FechaHoraLocal();
std::string FechaHoraUTC();
// Copies at most n-1 characters and always writes a NUL at n-1 (n >= 1).
void CopiaAcotada(char* destino, const char* origen, std::size_t n);
// Splits a path at its last '/' (or, without one, its last '\'): directory
// with the separator, base name up to the last '.', extension from that '.'.
// Each given output is set first; a directory or base name that would reach
// 256 characters stays empty, an extension of 256 is cut to 255 and a longer
// one stays empty. True when the path starts with '/'; null gives false.
bool DescomponeRuta(const char* ruta, std::string* directorio, std::string* base, std::string* extension);

}  // namespace qvn::srv
