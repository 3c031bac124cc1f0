// The server's own text logs.
//
// Every thread writes through the logger registered for it in a process-wide
// registry; loggers write into log file handles that several loggers may
// share. A handle keeps its file below a size limit (kB x 1000 bytes) by
// moving it to one ".backup" file before a line would take it past the limit.
// Kinds of logger:
//   - "Main", made once by IniciaLogger; also the main thread's logger;
//   - a thread's own logger (CrearLocal), e.g. one file per presentation,
//     whose descriptor receives the output of the thread's child processes;
//   - a shared thread logger, made on the fly by Log for a thread without a
//     logger: it writes into the "Main" file under the name "TH<thread id>".
// A thread's registry entry goes when the thread ends (its shared logger is
// then freed), so a later thread that gets the same thread id starts afresh.
// A line is "[<time stamp>] [<name>] <text>": the time stamp as
// "%d/%m/%Y %H:%M:%S.<ms>" (milliseconds zero-padded), the text formatted
// into at most 4095 characters (a longer one is cut and keeps its final
// line feed); callers end their formats with "\n". Every
// control byte of the text but that final line feed is written as a blank
// (common/estado/texto_log.h): texts from outside never break a line or
// carry an escape. Every line is flushed. One recursive mutex guards the registry and all output.
// Logging never fails towards its callers; problems go to the process's
// standard streams. Files are opened close-on-exec.
#pragma once

#include <sys/stat.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

namespace qvn::srv {

// The file a log of `ruta` is moved to when it reaches its limit: the one
// place that names it, for the logger and for whoever looks for a line the
// rotation may have moved.
inline std::string RutaBackupLog(const std::string& ruta) { return ruta + ".backup"; }

class Logger {
 public:
  // Log file handle (shared by reference count).
  class FicheroLog {
   public:
    // Opens `ruta` ('\' turned to '/', a relative directory resolved to an
    // absolute one without changing the working directory) with mode "a"
    // when `agregar`, else "w"; writes the handle's banner on the error
    // stream. A file that does not open leaves the handle closed.
    FicheroLog(const std::string& ruta, bool agregar, int limite_kb);
    virtual ~FicheroLog();
    FicheroLog(const FicheroLog&) = delete;
    FicheroLog& operator=(const FicheroLog&) = delete;

    // Writes one line, rotating first when size + line length > limit.
    void Escribe(const std::string& linea);
    // Moves the file to "<path>.backup" (replacing an older backup).
    void Backup();
    void AgregaReferencia() { ++referencias_; }
    // Lowers the count (when above 0); at 0 the stream is closed. Returns
    // the count left.
    int LiberaReferencia();
    int Referencias() const { return referencias_; }
    bool Abierto() const { return stream_ != nullptr; }
    int Descriptor() const;
    int64_t Tamano() const { return tamano_; }
    const std::string& Ruta() const { return ruta_; }

   private:
    FILE* Abre();

    FILE* stream_ = nullptr;
    int64_t limite_ = 0;
    int64_t tamano_ = 0;
    std::string nombre_;
    std::string ruta_;
    bool agregar_ = true;
    int referencias_ = 1;
  };

  // Makes the "Main" logger once and registers it for the calling thread.
  // 0 when it exists already (nothing changes); otherwise 1, or 0 when a
  // non-empty path could not be opened (the logger exists and writes
  // nothing). An empty path gives a logger without file (1).
  static int IniciaLogger(const std::string& ruta, bool agregar, bool eco, bool marcas, int limite_kb);

  // Makes the calling thread's own logger. 0 (and a line on the error
  // stream) when the thread has a logger already. An empty `nombre` becomes
  // "TH<thread id>" (the caller's text too). Result as IniciaLogger.
  static int CrearLocal(std::string& nombre, const std::string& ruta, bool salida_hijos, bool agregar, bool eco,
                        bool marcas, int limite_kb);

  // Makes a shared thread logger on the "Main" file for the calling thread:
  // 1, or 0 when there is no "Main" logger or the thread has a logger.
  static int CrearLocalCompartido(std::string& nombre);

  // One line to the calling thread's logger (made on the fly when missing;
  // nothing before IniciaLogger).
  static void Log(const char* formato, ...) __attribute__((format(printf, 1, 2)));

  // One line to "Main"; with `tambien_hilo` also to the calling thread's
  // logger when it has one other than "Main". Never makes a logger.
  static void LogMain(int tambien_hilo, const char* formato, ...) __attribute__((format(printf, 2, 3)));

  // A line for the operator: to "Main" and to the calling thread's own log
  // file (when it has one other than "Main"'s), and on the standard output
  // as "[<time stamp>] [QUIRVENG]:<text>" (the server's own output, where a
  // supervisor keeps it), even before IniciaLogger.
  static void LogAviso(const char* formato, ...) __attribute__((format(printf, 1, 2)));

  // Removes the calling thread's logger: 1, or 0 when it has none.
  static int BorraLocal();

  // The descriptor of the calling thread's log file when its logger takes
  // child output and its file is open; else -1.
  static int DescriptorLocal();

  static bool ExisteLocal();

  // The path of the calling thread's log file and its status now (device,
  // inode, size), as the closing journal records where a line goes. False
  // when the thread has no logger or its file is not open.
  static bool FicheroLocal(std::string* ruta, struct stat* st);

  // Writes nothing (traces that appear in no log).
  static void Traza(const char* formato, ...) __attribute__((format(printf, 1, 2)));

  // The time stamp text of the log lines.
  static std::string MarcaTiempo();

  virtual ~Logger();

 private:
  struct Registro;
  friend struct Registro;
  friend struct GuardaHilo;

  Logger(const std::string& nombre, FicheroLog* fichero, bool eco, bool marcas, bool salida_hijos);
  static Registro& Reg();
  static Logger* DelHilo();
  static void Registra(Logger* l);
  static void QuitaEntrada();
  static std::string FormateaTexto(const char* formato, va_list args);
  void EscribeLinea(const std::string& linea);
  void EscribeTexto(const std::string& texto, bool marcas);
  void Banner();

  FicheroLog* fichero_ = nullptr;
  bool salida_hijos_ = false;
  bool eco_ = false;
  bool marcas_ = true;
  bool compartido_ = false;  // a shared thread logger on the "Main" handle
  std::string linea_;
  std::string nombre_;
};

}  // namespace qvn::srv
