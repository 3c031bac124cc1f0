#include "server/lib/diario_cierre.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/misc/es_fd.h"
#include "common/misc/modos.h"
#include "server/lib/gsts.h"

namespace qvn::srv {

namespace {

// A journal is one line and three marks; anything larger is not ours.
constexpr std::size_t kMaxDiario = 64;

// An unsigned decimal of at most `max` ending at `pos`'s first non-digit;
// false when there is none, it is longer than 10 digits or exceeds `max`.
bool Numero(const std::string& t, std::size_t& pos, uint32_t max, uint32_t& valor) {
  const std::size_t inicio = pos;
  uint64_t v = 0;
  while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9' && pos - inicio < 10) {
    v = v * 10 + static_cast<uint64_t>(t[pos] - '0');
    ++pos;
  }
  if (pos == inicio || v > max || (pos < t.size() && t[pos] >= '0' && t[pos] <= '9')) return false;
  valor = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

std::string RutaDiarioCierre(const std::string& id, char direccion) {
  return RutaFicheroPresentacion(id, direccion == 'R' ? 'R' : 'E', ".cie");
}

std::string LineaInicioCierre(uint32_t resultado, uint16_t secuencia) {
  return "C " + std::to_string(resultado) + " " + std::to_string(secuencia) + "\n";
}

bool AnalizarDiarioCierre(const std::string& t, CierreRegistrado* cierre) {
  CierreRegistrado c;
  std::size_t pos = 0;
  uint32_t secuencia = 0;
  if (t.size() < 2 || t[0] != 'C' || t[1] != ' ') return false;
  pos = 2;
  if (!Numero(t, pos, UINT32_MAX, c.resultado) || pos >= t.size() || t[pos] != ' ') return false;
  ++pos;
  if (!Numero(t, pos, UINT16_MAX, secuencia) || pos >= t.size() || t[pos] != '\n') return false;
  ++pos;
  c.secuencia = static_cast<uint16_t>(secuencia);
  while (pos + 2 <= t.size() && t[pos + 1] == '\n') {
    if (t[pos] == kMarcaSalidas) {
      c.salidas = true;
    } else if (t[pos] == kMarcaPosterior) {
      c.posterior = true;
    } else if (t[pos] == kMarcaFin) {
      c.fin = true;
    } else {
      break;
    }
    pos += 2;
  }
  if (cierre != nullptr) *cierre = c;
  return true;
}

bool LeerDiarioCierre(const std::string& ruta, CierreRegistrado* cierre, std::string* rechazo) {
  std::string que;
  const int fd = FdAbrirRegular(ruta.c_str(), O_RDONLY, 0, &que);
  if (rechazo != nullptr) *rechazo = FdNoRegular(que);
  if (fd < 0) return false;
  std::string t(kMaxDiario, '\0');
  const ssize_t n = FdLeerTodo(fd, t.data(), t.size(), 0);
  close(fd);
  if (n <= 0) return false;
  t.resize(static_cast<std::size_t>(n));
  return AnalizarDiarioCierre(t, cierre);
}

bool IniciaDiarioCierre(const std::string& ruta, uint32_t resultado, uint16_t secuencia) {
  const std::string linea = LineaInicioCierre(resultado, secuencia);
  const std::string temporal = ruta + ".tmp";
  return FdReemplazarFichero(ruta.c_str(), temporal.c_str(), linea.data(), linea.size(), MODO_FICHERO_DATOS,
                             true) == 0;
}

bool AnotaDiarioCierre(const std::string& ruta, char marca) {
  const int fd = FdAbrirRegular(ruta.c_str(), O_WRONLY | O_APPEND);
  if (fd < 0) return false;
  const char linea[2] = {marca, '\n'};
  bool ok = FdEscribirTodo(fd, linea, sizeof linea) == 0 && fdatasync(fd) == 0;
  const int err = errno;
  if (close(fd) != 0) ok = false;
  if (!ok) errno = err;
  return ok;
}

}  // namespace qvn::srv
