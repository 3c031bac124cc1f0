/*
 * Writes the main log and the logs of single threads, with an optional echo on the standard
 * output. A registry maps threads to their Logger, and its one lock guards the map, the loggers
 * and their files. A text is formatted by FormateaTexto, gets time and name in EscribeTexto and is
 * stored by FicheroLog::Escribe, which first moves a full file aside. A thread may open its own
 * log with CrearLocal; otherwise its first Log gives it a logger that shares Main's file.
 * IniciaLogger should come first: without Main, LogMain drops its text, and so does Log in a
 * thread with no logger.
 */
#include "server/core/logger.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

#include "common/estado/texto_log.h"
#include "platform/utiles/ficheros.h"
#include "server/core/hilos.h"

namespace qvn::srv {

namespace {

// Formatted text: at most this many characters (a converter's longest
// reason with its line's marks fits).
constexpr std::size_t kTextoMax = 4095;

// Serves as the map key. The system may give the same number to a new thread once this one is
// gone, so an entry must not outlive its thread.
uint64_t IdHilo() { return static_cast<uint64_t>(pthread_self()); }

std::string NombreHilo() { return "TH" + std::to_string(static_cast<long>(IdHilo())); }

}  // namespace

// --- registry --------------------------------------------------------------

struct Logger::Registro {
  std::map<uint64_t, Logger*> mapa;
  Logger* main = nullptr;
  // Has to be recursive: Log holds it while calling CrearLocalCompartido, and BorraLocal while
  // ~Logger runs, and both of those lock it again.
  Mutex mutex;
};

// Removes the thread's entry when the thread ends.
struct GuardaHilo {
  ~GuardaHilo() { Logger::QuitaEntrada(); }
};

Logger::Registro& Logger::Reg() {
  // Never destroyed: detached threads may still log while the process exits.
  static Registro* r = new Registro;
  return *r;
}

Logger* Logger::DelHilo() {
  // Callers already hold the registry lock; the map is read here without taking it.
  Registro& r = Reg();
  auto it = r.mapa.find(IdHilo());
  return it == r.mapa.end() ? nullptr : it->second;
}

void Logger::Registra(Logger* l) {
  // Constructed the first time a thread registers a logger; its destructor runs as that thread
  // ends and calls QuitaEntrada.
  static thread_local GuardaHilo guarda;
  (void)guarda;
  Reg().mapa[IdHilo()] = l;
}

void Logger::QuitaEntrada() {
  Registro& r = Reg();
  BloqueoMutex b(r.mutex);
  Logger* l = DelHilo();
  // The thread may already have removed its logger through BorraLocal.
  if (l == nullptr) return;
  if (l == r.main) {
    r.mapa.erase(IdHilo());
    return;
  }
  if (l->compartido_) {
    if (l->fichero_ != nullptr) l->fichero_->LiberaReferencia();
    // Cleared so that ~Logger does not touch the handle, which belongs to Main.
    l->fichero_ = nullptr;
  } else if (l->fichero_ != nullptr) {
    l->fichero_->LiberaReferencia();
  }
  delete l;  // removes the entry
}

// --- handle ------------------------------------------------------------------

Logger::FicheroLog::FicheroLog(const std::string& ruta_dada, bool agregar, int limite_kb) : agregar_(agregar) {
  std::string ruta = ruta_dada;
  // Both kinds of slash separate directories: logs\main.log splits into logs/ and main.log.
  for (char& c : ruta) {
    if (c == '\\') c = '/';
  }
  const std::size_t barra = ruta.rfind('/');
  std::string dir = barra == std::string::npos ? std::string() : ruta.substr(0, barra + 1);
  std::string fichero = barra == std::string::npos ? ruta : ruta.substr(barra + 1);
  // A relative path is made absolute once, here: rotation opens ruta_ again later, and a change of
  // working directory in between must not move the log.
  if (ruta.empty() || ruta[0] != '/') {
    char resuelto[PATH_MAX];
    const std::string a_resolver = dir.empty() ? std::string(".") : dir;
    if (realpath(a_resolver.c_str(), resuelto) == nullptr) {
      // A directory that does not exist is not replaced by the working
      // directory: the log stays closed and says why.
      std::fprintf(stderr, "[chdir][%s]:error\n[LOG]:[%s]:Error al abrir fichero\n", dir.c_str(), ruta_dada.c_str());
      std::fflush(stderr);
      ruta_ = ruta;
      return;
    }
    dir = resuelto;
    // realpath leaves no slash at the end except for the root directory itself.
    if (dir.empty() || dir.back() != '/') dir += '/';
  }
  nombre_ = fichero;
  ruta_ = dir + nombre_;
  const std::size_t punto = fichero.rfind('.');
  const std::string base = punto == std::string::npos ? fichero : fichero.substr(0, punto);
  const std::string ext = punto == std::string::npos ? std::string() : fichero.substr(punto);
  const std::string estrellas(41, '*');
  std::fprintf(stderr, "%s\nFichero de log %s%s%s\n   Agregar=%s\n   Tama\xF1o m\xE1x.(kb)=%d\n%s\n", estrellas.c_str(),
               dir.c_str(), base.c_str(), ext.c_str(), agregar ? "Si" : "No", limite_kb, estrellas.c_str());
  std::fflush(stderr);
  // The length is tested first, so a path that is too long is not opened. After either failure the
  // object lives on without a stream, and Escribe does nothing.
  if (ruta_.size() >= static_cast<std::size_t>(PATH_MAX) || (stream_ = Abre()) == nullptr) {
    stream_ = nullptr;
    std::fprintf(stderr, "[LOG]:[%s]:Error al abrir fichero\n", ruta_dada.c_str());
    std::fflush(stderr);
    return;
  }
  struct stat st;
  // Bytes already present in a file opened for appending count towards the limit.
  tamano_ = fstat(fileno(stream_), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  // A kilobyte is 1000 bytes here: 500 gives a limit of 500000.
  limite_ = static_cast<int64_t>(limite_kb) * 1000;
}

Logger::FicheroLog::~FicheroLog() {
  if (stream_ != nullptr) std::fclose(stream_);
}

// A log it creates is 0640 whatever the umask: the journal of the transfers.
FILE* Logger::FicheroLog::Abre() { return FileOpenDatos(ruta_.c_str(), agregar_ ? FILE_ANADE : FILE_CREA); }

int Logger::FicheroLog::Descriptor() const { return stream_ ? fileno(stream_) : -1; }

int Logger::FicheroLog::LiberaReferencia() {
  // The count stops at 0. Reaching it closes the file but keeps the object, whose deletion is left
  // to ~Logger.
  if (referencias_ > 0) --referencias_;
  if (referencias_ == 0 && stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  return referencias_;
}

void Logger::FicheroLog::Backup() {
  const std::string copia = RutaBackupLog(ruta_);
  // Opened only to learn whether there is a file to move; with none, the former copy is left
  // alone.
  FILE* f = std::fopen(ruta_.c_str(), "re");
  if (f == nullptr) return;
  std::fclose(f);
  // One copy is kept: the former one goes before the rename. The caller has closed the stream by
  // now.
  std::remove(copia.c_str());
  if (std::rename(ruta_.c_str(), copia.c_str()) != 0) {
    std::fprintf(stderr, "[LOG][Backup][%s]:rc=%d\n", ruta_.c_str(), errno);
    std::fflush(stderr);
  }
}

void Logger::FicheroLog::Escribe(const std::string& linea) {
  if (stream_ == nullptr) return;
  const int64_t largo = static_cast<int64_t>(linea.size());
  // Tested before writing, so a line is not split between two files. With a limit of 500000 and
  // 499990 bytes stored, 10 more still fit, while 11 move the file aside and open the log anew. A
  // line longer than the limit itself is written whole.
  if (tamano_ + largo > limite_) {
    std::fclose(stream_);
    stream_ = nullptr;
    Backup();
    stream_ = Abre();
    tamano_ = 0;
    // From here on calls return at the top of the method; the echo, written by EscribeLinea, goes
    // on.
    if (stream_ == nullptr) {
      std::fprintf(stdout, "ERROR. Failed to open log file '%s'. Logging disabled\n", ruta_.c_str());
      std::fflush(stdout);
      return;
    }
  }
  std::fwrite(linea.data(), 1, linea.size(), stream_);
  std::fflush(stream_);
  tamano_ += largo;
}

// --- logger ------------------------------------------------------------------

Logger::Logger(const std::string& nombre, FicheroLog* fichero, bool eco, bool marcas, bool salida_hijos)
    : fichero_(fichero), salida_hijos_(salida_hijos), eco_(eco), marcas_(marcas), nombre_(nombre) {}

Logger::~Logger() {
  // A handle with references left is still in use, so it is only reported; without any it is
  // deleted along with its logger.
  if (fichero_ != nullptr && fichero_->Referencias() > 0) {
    std::fprintf(stderr, "[LOG][~Logger][%p]:NumReferencias %d\n", static_cast<void*>(this), fichero_->Referencias());
    std::fflush(stderr);
  } else {
    delete fichero_;
  }
  Registro& r = Reg();
  BloqueoMutex b(r.mutex);
  // The search is under the calling thread's number, so a logger must be deleted by the thread it
  // is registered for; otherwise its entry would stay behind and point at freed memory.
  auto it = r.mapa.find(IdHilo());
  if (it != r.mapa.end() && it->second == this) r.mapa.erase(it);
}

std::string Logger::MarcaTiempo() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm t;
  localtime_r(&tv.tv_sec, &t);
  char texto[64];
  // n is the length written so far; the milliseconds go right behind it.
  const size_t n = std::strftime(texto, sizeof texto, "%d/%m/%Y %H:%M:%S", &t);
  // Milliseconds in three digits: "12.040" is 40 ms past the second, and
  // the lines of one second sort in the order they were written.
  std::snprintf(texto + n, sizeof texto - n, ".%03u", static_cast<unsigned>(tv.tv_usec / 1000));
  return texto;
}

std::string Logger::FormateaTexto(const char* formato, va_list args) {
  va_list copia;
  // Measuring uses up an argument list, so the first pass works on a copy and leaves args for the
  // second.
  va_copy(copia, args);
  const int n = std::vsnprintf(nullptr, 0, formato, copia);
  va_end(copia);
  if (n < 0) return std::string();
  std::string r(static_cast<std::size_t>(n), '\0');
  // The extra byte is for the terminating NUL, which falls on the string's own terminator.
  std::vsnprintf(r.data(), r.size() + 1, formato, args);
  // A text past the limit is cut, its final line feed kept: the next line
  // never joins it.
  if (r.size() > kTextoMax) {
    // Must be read before the cut: a text of 5000 characters ending in a line feed becomes 4094
    // characters and the line feed.
    const bool salto = r.back() == '\n';
    r.resize(kTextoMax);
    if (salto) r.back() = '\n';
  }
  // One line each: outside text brings no control byte, no line break but
  // the final one.
  const size_t fin = !r.empty() && r.back() == '\n' ? r.size() - 1 : r.size();
  // fin stops short of the final line feed, which has to survive the blanking.
  BlanqueaControles(r.data(), fin);
  return r;
}

void Logger::EscribeLinea(const std::string& linea) {
  // File and echo are independent: a logger with no file, or whose file could not be opened, still
  // echoes.
  if (fichero_ != nullptr) fichero_->Escribe(linea);
  if (eco_) {
    std::fwrite(linea.data(), 1, linea.size(), stdout);
    std::fflush(stdout);
  }
}

void Logger::EscribeTexto(const std::string& texto, bool marcas) {
  // The buffer is a member reused from line to line; the registry lock that the callers hold keeps
  // two threads from mixing their text in it.
  linea_.clear();
  if (marcas) {
    linea_ += '[';
    linea_ += MarcaTiempo();
    linea_ += "] ";
  }
  // In a file shared by several loggers, this name tells which thread wrote the line.
  if (!nombre_.empty()) {
    linea_ += '[';
    linea_ += nombre_;
    linea_ += "] ";
  }
  linea_ += texto;
  EscribeLinea(linea_);
}

void Logger::Banner() {
  // These lines go straight to EscribeLinea, so they carry no time or name in brackets.
  const std::string almohadillas(50, '#');
  EscribeLinea(almohadillas + "\n");
  EscribeLinea(MarcaTiempo() + " START - " + nombre_ + "\n");
  EscribeLinea(almohadillas + "\n");
}

int Logger::IniciaLogger(const std::string& ruta, bool agregar, bool eco, bool marcas, int limite_kb) {
  Registro& r = Reg();
  BloqueoMutex b(r.mutex);
  // A second call changes nothing and gives 0.
  if (r.main != nullptr) return 0;
  int resultado = 1;
  FicheroLog* fichero = nullptr;
  if (!ruta.empty()) {
    fichero = new FicheroLog(ruta, agregar, limite_kb);
    // A file that cannot be opened gives 0, yet the logger is still created, so the echo works and
    // later calls find Main.
    if (!fichero->Abierto()) resultado = 0;
  }
  r.main = new Logger("Main", fichero, eco, marcas, false);
  r.main->Banner();
  Registra(r.main);
  return resultado;
}

// A result of 0 has two meanings: the thread already had a logger, which stays as it was, or the
// new logger exists but its file could not be opened. An empty path asks for no file and gives 1.
int Logger::CrearLocal(std::string& nombre, const std::string& ruta, bool salida_hijos, bool agregar, bool eco,
                       bool marcas, int limite_kb) {
  Registro& r = Reg();
  BloqueoMutex b(r.mutex);
  if (Logger* existente = DelHilo()) {
    std::fprintf(stderr, "[LOG][CrearLocal][TH%ld][%s][%p]: existe\n", static_cast<long>(IdHilo()), ruta.c_str(),
                 static_cast<void*>(existente));
    std::fflush(stderr);
    return 0;
  }
  int resultado = 1;
  FicheroLog* fichero = nullptr;
  if (!ruta.empty()) {
    fichero = new FicheroLog(ruta, agregar, limite_kb);
    if (!fichero->Abierto()) resultado = 0;
  }
  // The name made from the thread number is cut to 19 characters and handed back to the caller
  // through nombre.
  if (nombre.empty()) nombre = NombreHilo().substr(0, 19);
  Logger* l = new Logger(nombre, fichero, eco, marcas, salida_hijos);
  l->Banner();
  Registra(l);
  return resultado;
}

int Logger::CrearLocalCompartido(std::string& nombre) {
  Registro& r = Reg();
  BloqueoMutex b(r.mutex);
  if (r.main == nullptr || DelHilo() != nullptr) return 0;
  if (nombre.empty()) nombre = NombreHilo();
  Logger* l = new Logger(nombre, r.main->fichero_, r.main->eco_, r.main->marcas_, false);
  l->compartido_ = true;
  // Matched by the LiberaReferencia in QuitaEntrada or BorraLocal, so a thread that ends does not
  // close Main's file for the others.
  if (l->fichero_ != nullptr) l->fichero_->AgregaReferencia();
  l->EscribeLinea("##" + MarcaTiempo() + " START - " + nombre + "##\n");
  Registra(l);
  return 1;
}

void Logger::Log(const char* formato, ...) {
  Registro& r = Reg();
  BloqueoMutex b(r.mutex);
  Logger* l = DelHilo();
  // The first text of a thread without a logger creates a shared one, named after the thread
  // number. With no Main to share, that fails and the text is dropped.
  if (l == nullptr) {
    std::string nombre;
    if (CrearLocalCompartido(nombre) == 0) return;
    l = DelHilo();
    if (l == nullptr) return;
  }
  va_list args;
  va_start(args, formato);
  const std::string texto = FormateaTexto(formato, args);
  va_end(args);
  l->EscribeTexto(texto, l->marcas_);
}

void Logger::LogMain(int tambien_hilo, const char* formato, ...) {
  Registro& r = Reg();
  BloqueoMutex b(r.mutex);
  if (r.main == nullptr) return;
  va_list args;
  va_start(args, formato);
  const std::string texto = FormateaTexto(formato, args);
  va_end(args);
  r.main->EscribeTexto(texto, r.main->marcas_);
  if (tambien_hilo) {
    Logger* l = DelHilo();
    // Main's own thread is passed over, since it has the text already. A shared logger writes into
    // Main's file too, so there the text appears twice, once under each name.
    if (l != nullptr && l->nombre_ != "Main") l->EscribeTexto(texto, l->marcas_);
  }
}

void Logger::LogAviso(const char* formato, ...) {
  Registro& r = Reg();
  BloqueoMutex b(r.mutex);
  va_list args;
  va_start(args, formato);
  const std::string texto = FormateaTexto(formato, args);
  va_end(args);
  if (r.main != nullptr) {
    r.main->EscribeTexto(texto, r.main->marcas_);
    // Once per file: a shared thread logger writes into "Main"'s.
    Logger* l = DelHilo();
    if (l != nullptr && l != r.main && l->fichero_ != r.main->fichero_) l->EscribeTexto(texto, l->marcas_);
  }
  // Printed whether or not Main exists, so a notice given before IniciaLogger is still seen.
  std::printf("[%s] [QUIRVENG]:%s", MarcaTiempo().c_str(), texto.c_str());
  std::fflush(stdout);
}

int Logger::BorraLocal() {
  Registro& r = Reg();
  BloqueoMutex b(r.mutex);
  Logger* l = DelHilo();
  if (l == nullptr) return 0;
  if (l == r.main) {
    // "Main" is never destroyed; only its entry for this thread goes.
    r.mapa.erase(IdHilo());
    return 1;
  }
  if (l->fichero_ != nullptr) {
    // Released before the delete, because ~Logger keeps a handle that still has references.
    l->fichero_->LiberaReferencia();
    if (l->compartido_) l->fichero_ = nullptr;  // the "Main" handle stays with "Main"
  }
  delete l;
  return 1;
}

int Logger::DescriptorLocal() {
  Registro& r = Reg();
  BloqueoMutex b(r.mutex);
  Logger* l = DelHilo();
  // Only a logger created with salida_hijos gives out its descriptor. The handle goes on owning it
  // and a rotation closes it, so a caller should ask again and not store the number.
  if (l == nullptr || !l->salida_hijos_ || l->fichero_ == nullptr || !l->fichero_->Abierto()) return -1;
  return l->fichero_->Descriptor();
}

bool Logger::ExisteLocal() {
  Registro& r = Reg();
  BloqueoMutex b(r.mutex);
  return DelHilo() != nullptr;
}

bool Logger::FicheroLocal(std::string* ruta, struct stat* st) {
  Registro& r = Reg();
  BloqueoMutex b(r.mutex);
  Logger* l = DelHilo();
  if (l == nullptr || l->fichero_ == nullptr || !l->fichero_->Abierto()) return false;
  // The status comes from the open descriptor, under the same lock as the path, so no rotation can
  // fall between the two. On failure ruta keeps its former text.
  if (fstat(l->fichero_->Descriptor(), st) != 0) return false;
  *ruta = l->fichero_->Ruta();
  return true;
}

// Discards its arguments, though the caller still evaluates them.
void Logger::Traza(const char*, ...) {}

}  // namespace qvn::srv
