#include "common/estado/estado.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "common/estado/envvars.h"
#include "common/misc/es_fd.h"
#include "common/misc/modos.h"
#include "common/misc/wrappers.h"

namespace fe = fichero_estado;

namespace {

// Process-wide state directory of the query service; null when unset.
// Guarded so that servers answering queries on several threads share it
// safely.
std::string* g_servidor = nullptr;
std::mutex g_servidor_mutex;

// Identifiers name files: refuse anything that could leave the directory.
bool ValidPresentation(const std::string& id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
         id.find('\0') == std::string::npos;
}

// Checks the record and gives the path of its state file.
std::string PathOf(const std::string* directory, const std::string& id, char direction) {
  if (directory == nullptr) throw std::logic_error("Servidor nulo");
  if (!ValidPresentation(id) || (direction != 'E' && direction != 'R')) {
    throw std::logic_error("Presentacion invalida");
  }
  return *directory + "/" + id + direction + ".sts";
}

// Copies a text into a fixed field, cut to size - 1, NUL-padded.
void PutField(unsigned char* rec, size_t off, size_t len, const std::string& text) {
  size_t n = text.size() < len - 1 ? text.size() : len - 1;
  memcpy(rec + off, text.data(), n);
}

std::string GetField(const unsigned char* rec, size_t off, size_t len) {
  const char* p = reinterpret_cast<const char*>(rec + off);
  return std::string(p, strnlen(p, len));
}

std::atomic<unsigned> g_temp_seq{0};

// The default state directory: the data directory's "tmp".
std::string DefaultServidor() {
  Environment env;
  EnvLookup(&env);
  return std::string(env.data) + "/" + "tmp";
}

}  // namespace

RegistroEstado::RegistroEstado(std::string presentation) : presentacion_(std::move(presentation)) {}

RegistroEstado::RegistroEstado(std::string presentation, char direction, std::string state)
    : presentacion_(std::move(presentation)), estado_(std::move(state)), sentido_(direction) {
  SetTimestamp();
}

void RegistroEstado::SetSentido(char direction) {
  sentido_ = direction;
  estado_.clear();
}

void RegistroEstado::SetTimestamp() {
  time_t now = time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
  timestamp_ = buf;
}

bool RegistroEstado::EscribirRegistro(std::string* directory) {
  const std::string path = PathOf(directory, presentacion_, sentido_);
  if (path.size() > fe::RUTA_MAX) throw std::logic_error(path);

  unsigned char rec[fe::TAMANO];
  memset(rec, 0, sizeof rec);
  rec[fe::OFF_SENTIDO] = static_cast<unsigned char>(sentido_);
  PutField(rec, fe::OFF_PRESENTACION, fe::LEN_PRESENTACION, presentacion_);
  PutField(rec, fe::OFF_ESTADO, fe::LEN_ESTADO, estado_);
  PutField(rec, fe::OFF_TIMESTAMP, fe::LEN_TIMESTAMP, timestamp_);

  // A new file in the same directory renamed over the old one: a reader
  // sees either the previous state or the new one, never a torn record.
  const std::string temp = path + ".tmp." + std::to_string(getpid()) + "." +
                           std::to_string(g_temp_seq.fetch_add(1));
  // The installation's data-file mode, whatever the umask.
  if (FdReemplazarFichero(path.c_str(), temp.c_str(), rec, sizeof rec, MODO_FICHERO_DATOS, true, nullptr,
                          duradero_) != 0)
    throw std::logic_error(path);
  return true;
}

bool TemporalDeRegistro(const std::string& nombre, pid_t* pid) {
  // "<id><E|R>.sts.tmp." then two decimals joined by '.', as written above.
  static const std::string kMarca = ".sts.tmp.";
  const size_t m = nombre.find(kMarca);
  if (m == std::string::npos || m < 2 || (nombre[m - 1] != 'E' && nombre[m - 1] != 'R')) return false;
  const std::string resto = nombre.substr(m + kMarca.size());
  const size_t punto = resto.find('.');
  if (punto == std::string::npos || punto == 0 || punto > 9 || punto + 1 >= resto.size()) return false;
  const auto digitos = [](const std::string& t) { return t.find_first_not_of("0123456789") == std::string::npos; };
  if (!digitos(resto.substr(0, punto)) || !digitos(resto.substr(punto + 1)) || resto.size() - punto - 1 > 10) {
    return false;
  }
  const long n = std::stol(resto.substr(0, punto));
  if (n <= 0) return false;
  if (pid != nullptr) *pid = static_cast<pid_t>(n);
  return true;
}

std::vector<std::string> BorraTemporalesDeRegistro(int dir) {
  std::vector<std::string> borrados;
  const int copia = fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (copia < 0) return borrados;
  DIR* d = fdopendir(copia);
  if (d == nullptr) {
    close(copia);
    return borrados;
  }
  std::vector<std::string> nombres;
  while (dirent* e = readdir(d)) {
    pid_t pid = 0;
    if (!TemporalDeRegistro(e->d_name, &pid)) continue;
    // A writer still running is left alone; this process wrote none yet.
    if (pid != getpid() && (kill(pid, 0) == 0 || errno != ESRCH)) continue;
    nombres.push_back(e->d_name);
  }
  closedir(d);
  for (const std::string& n : nombres) {
    struct stat st;
    if (fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
      continue;
    }
    if (unlinkat(dir, n.c_str(), 0) == 0) borrados.push_back(n);
  }
  return borrados;
}

bool RegistroEstado::LeerRegistro(std::string* directory) {
  const std::string path = PathOf(directory, presentacion_, sentido_);
  // Only a regular file is read: a FIFO in its place must not block the
  // reader (the server reads records at start, before it answers anyone),
  // nor a link be followed.
  std::string que;
  int fd = FdAbrirRegular(path.c_str(), O_RDONLY, 0, &que);
  if (fd < 0) {
    if (!que.empty()) throw std::logic_error(path + ": " + FdNoRegular(que));
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw std::logic_error(path);
  }
  unsigned char rec[fe::TAMANO];
  const ssize_t r = FdLeerTodo(fd, rec, sizeof rec);
  close(fd);
  if (r < 0) throw std::logic_error(path);
  const size_t got = static_cast<size_t>(r);
  // The server always writes all 84 bytes; anything shorter is no record.
  if (got < sizeof rec) return false;
  sentido_ = static_cast<char>(rec[fe::OFF_SENTIDO]);
  estado_ = GetField(rec, fe::OFF_ESTADO, fe::LEN_ESTADO);
  timestamp_ = GetField(rec, fe::OFF_TIMESTAMP, fe::LEN_TIMESTAMP);
  return true;
}

void BD_SetServidor(const char* directory) {
  std::lock_guard<std::mutex> lock(g_servidor_mutex);
  std::string value = directory != nullptr ? std::string(directory) : DefaultServidor();
  if (g_servidor == nullptr) {
    g_servidor = new std::string(std::move(value));
  } else {
    *g_servidor = std::move(value);
  }
}

void BD_EndServidor() {
  std::lock_guard<std::mutex> lock(g_servidor_mutex);
  delete g_servidor;
  g_servidor = nullptr;
}

namespace {

// Fills one direction's answer (all zero when there is no state file).
void Consulta(RegistroEstado& reg, std::string* dir, char direction, DatosEstado* out,
              const char* presentation) {
  memset(out, 0, sizeof *out);
  reg.SetSentido(direction);
  if (reg.LeerRegistro(dir)) {
    w_strncpy(out->estado, sizeof out->estado, reg.GetEstado().c_str());
    w_strncpy(out->timestamp, sizeof out->timestamp, reg.GetTimestamp().c_str());
  } else {
    LogInfo(2, "[BDConsultaEstado][%c%s]:no existe\n", direction, presentation);
  }
}

}  // namespace

int BD_ConsultaEstado(const char* presentation, DatosEstado* emision, DatosEstado* recepcion) {
  const char* name = presentation != nullptr ? presentation : "";
  try {
    if (presentation == nullptr) throw std::logic_error("Presentacion invalida");
    RegistroEstado reg{std::string(presentation)};
    std::string dir;
    {
      std::lock_guard<std::mutex> lock(g_servidor_mutex);
      if (g_servidor == nullptr) g_servidor = new std::string(DefaultServidor());
      dir = *g_servidor;
    }
    if (emision != nullptr) Consulta(reg, &dir, 'E', emision, presentation);
    if (recepcion != nullptr) Consulta(reg, &dir, 'R', recepcion, presentation);
    return 1;
  } catch (const std::exception& e) {
    LogInfo(1, "[BDConsultaEstado][%s]:%s\n", name, e.what());
    return 0;
  }
}

int BD_SetLog(const LogDesc* desc) { return ELogSet(desc); }

int BD_ConsultaEstado_CL(const char* /*presentation*/, DatosEstado* /*emision*/,
                         DatosEstado* /*recepcion*/) {
  LogInfo(1, "[BDConsultaEstado]: no Quirven-CL\n");
  return 0;
}
