/*
 * Keeps a small journal on disk of how far a close got, so that a later reader can tell which
 * steps were done. A start line with the result and sequence replaces the file, marks are then
 * appended and synced one by one, and reading turns them back into a CierreRegistrado. The start
 * must come first, because appending does not create the file. One mark records a place in the
 * log, from which LineaFinEscrita later checks whether the end line was really written.
 */
#include "server/lib/diario_cierre.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/misc/es_fd.h"
#include "common/misc/modos.h"
#include "server/core/logger.h"
#include "server/lib/gsts.h"

namespace qvn::srv {

namespace {

// A journal is one line and four marks; anything larger is not ours.
constexpr std::size_t kMaxDiario = 160;

// How far past its mark the end line is looked for: the lines other writers
// of the log file put in between are few.
constexpr std::size_t kMaxBusqueda = 1 << 20;

// An unsigned decimal of at most `max` ending at `pos`'s first non-digit;
// false when there is none, it is longer than 20 digits or exceeds `max`.
bool Numero(const std::string& t, std::size_t& pos, uint64_t max, uint64_t& valor) {
  const std::size_t inicio = pos;
  uint64_t v = 0;
  while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9' && pos - inicio < 20) {
    const uint64_t d = static_cast<uint64_t>(t[pos] - '0');
    // Tested before multiplying, so v never overflows. With max 65535 and v 6553, a digit 5 passes
    // (65530 / 10 = 6553) and a digit 6 is refused (65529 / 10 = 6552).
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
    ++pos;
  }
  if (pos == inicio || (pos < t.size() && t[pos] >= '0' && t[pos] <= '9')) return false;
  valor = v;
  return true;
}

// A number followed by `fin` at `pos`, which is left past `fin`.
bool Campo(const std::string& t, std::size_t& pos, uint64_t max, char fin, uint64_t& valor) {
  if (!Numero(t, pos, max, valor) || pos >= t.size() || t[pos] != fin) return false;
  ++pos;
  return true;
}

}  // namespace

std::string RutaDiarioCierre(const std::string& id, char direccion) {
  return RutaFicheroPresentacion(id, direccion == 'R' ? 'R' : 'E', ".cie");
}

// Result 87 and sequence 12 give "C 87 12" and a newline, the form AnalizarDiarioCierre demands at
// the start.
std::string LineaInicioCierre(uint32_t resultado, uint16_t secuencia) {
  return "C " + std::to_string(resultado) + " " + std::to_string(secuencia) + "\n";
}

// Without a whole start line the answer is false and the output is untouched. Marks are read up to
// the first one that is not understood, and those before it still count, so a tail cut short by an
// interrupted write loses just that mark. A null output merely checks the text.
bool AnalizarDiarioCierre(const std::string& t, CierreRegistrado* cierre) {
  CierreRegistrado c;
  std::size_t pos = 0;
  uint64_t resultado = 0, secuencia = 0;
  if (t.size() < 2 || t[0] != 'C' || t[1] != ' ') return false;
  pos = 2;
  if (!Campo(t, pos, UINT32_MAX, ' ', resultado) || !Campo(t, pos, UINT16_MAX, '\n', secuencia)) return false;
  c.resultado = static_cast<uint32_t>(resultado);
  c.secuencia = static_cast<uint16_t>(secuencia);
  while (pos + 2 <= t.size()) {
    if (t[pos] == kMarcaLinea && t[pos + 1] == ' ') {
      std::size_t p = pos + 2;
      uint64_t d = 0, i = 0, o = 0;
      // The closing newline is required, so a position cut from 1234 to 12 is not taken for a real
      // one. The position is limited to INT64_MAX because it is later used as a file offset.
      if (!Campo(t, p, UINT64_MAX, ' ', d) || !Campo(t, p, UINT64_MAX, ' ', i) || !Campo(t, p, INT64_MAX, '\n', o)) {
        break;
      }
      c.linea = true;
      c.log_dispositivo = d;
      c.log_inodo = i;
      c.log_posicion = o;
      pos = p;
      continue;
    }
    if (t[pos + 1] != '\n') break;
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
  // An empty file is treated like a failed read: there is no start line in it.
  if (n <= 0) return false;
  t.resize(static_cast<std::size_t>(n));
  return AnalizarDiarioCierre(t, cierre);
}

// The whole file is replaced by way of a temporary name beside it, so marks of an earlier close at
// the same path do not carry over.
bool IniciaDiarioCierre(const std::string& ruta, uint32_t resultado, uint16_t secuencia) {
  const std::string linea = LineaInicioCierre(resultado, secuencia);
  const std::string temporal = ruta + ".tmp";
  return FdReemplazarFichero(ruta.c_str(), temporal.c_str(), linea.data(), linea.size(), MODO_FICHERO_DATOS,
                             true) == 0;
}

namespace {

bool Anota(const std::string& ruta, const std::string& linea) {
  const int fd = FdAbrirRegular(ruta.c_str(), O_WRONLY | O_APPEND);
  if (fd < 0) return false;
  // True is returned after the sync, so a caller can go on to its next step knowing the mark is
  // stored. The errno of a failed write or sync is kept across close.
  bool ok = FdEscribirTodo(fd, linea.data(), linea.size()) == 0 && fdatasync(fd) == 0;
  const int err = errno;
  if (close(fd) != 0) ok = false;
  if (!ok) errno = err;
  return ok;
}

}  // namespace

// The braces make a text of two characters; parentheses would take the mark as a repeat count.
bool AnotaDiarioCierre(const std::string& ruta, char marca) { return Anota(ruta, std::string{marca, '\n'}); }

// The size in this stat becomes the start of the later search, so it has to be taken before the
// end line is written.
bool AnotaLineaCierre(const std::string& ruta, const struct stat& log) {
  return Anota(ruta, std::string{kMarcaLinea, ' '} + std::to_string(static_cast<uint64_t>(log.st_dev)) + " " +
                         std::to_string(static_cast<uint64_t>(log.st_ino)) + " " +
                         std::to_string(static_cast<uint64_t>(log.st_size)) + "\n");
}

bool LineaFinEscrita(const CierreRegistrado& cierre, const std::string& ruta_log, const std::string& linea) {
  if (!cierre.linea || linea.empty()) return false;
  // The log may have been renamed to its backup since the mark was made, so device and inode
  // decide which file is meant, not the name.
  for (const std::string& ruta : {ruta_log, RutaBackupLog(ruta_log)}) {
    const int fd = FdAbrirRegular(ruta.c_str(), O_RDONLY);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_dev) != cierre.log_dispositivo ||
        static_cast<uint64_t>(st.st_ino) != cierre.log_inodo) {
      close(fd);
      continue;
    }
    // The file the mark names: the line is there or nowhere.
    std::string t;
    const uint64_t tamano = static_cast<uint64_t>(st.st_size);
    // With a mark at 4096 and a size of 5000, 904 bytes are read. A file that has not grown past
    // the mark leaves the text empty, and the line counts as not written.
    if (tamano > cierre.log_posicion) {
      t.resize(static_cast<std::size_t>(std::min<uint64_t>(tamano - cierre.log_posicion, kMaxBusqueda)));
      const ssize_t n = FdLeerTodo(fd, t.data(), t.size(), static_cast<off_t>(cierre.log_posicion));
      t.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    close(fd);
    return t.find(linea) != std::string::npos;
  }
  return false;
}

}  // namespace qvn::srv
