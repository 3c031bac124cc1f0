/*
 * Checks a buffer file before it is sent, builds the received copy of it, and marks the sent one
 * as complete. The receiving path first runs the emission check, then writes a new control record,
 * copies the data records at unchanged offsets, and fills in the completion fields last, so those
 * fields never describe records that have not been copied. Marking as sent rewrites the control
 * record in place and leaves the data alone. The three public functions return false on failure,
 * with the reason in the caller's string.
 */
#include "tools/qvnenlace/tampones.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/utiles/fechas.h"
#include "platform/utiles/ficheros.h"

namespace qvn::enlace {

namespace {

using fichero_tampon::MAX_DATOS;
using fichero_tampon::OFF_PRIMER_REGISTRO;

// Reads errno when called, so it has to come before any cleanup such as close, which could replace
// the value.
std::string Sistema(const char* que, const std::string& ruta) {
  return std::string(que) + " " + ruta + ": " + std::strerror(errno);
}

// Makes every missing directory of the path up to its last '/'.
bool CreaDirectorios(const std::string& fichero) {
  // The search starts at 1 so that the leading '/' of an absolute path is not taken as an empty
  // name: "/a/b/f" makes "/a", then "/a/b", and never "f".
  for (size_t p = fichero.find('/', 1); p != std::string::npos; p = fichero.find('/', p + 1)) {
    const std::string dir = fichero.substr(0, p);
    if (CreateDirDatos(dir.c_str()) == 0) return false;
  }
  return true;
}

void Ahora(int32_t* fecha, int32_t* hora, int32_t* siglo) {
  int f = 0, h = 0, s = 0;
  GetDateStamp(&f);
  GetTimeStamp(&h);
  GetCenturyStamp(&s);
  *fecha = f;
  *hora = h;
  *siglo = s;
}

// Bytes of the data records that the control record counts.
int64_t BytesDatos(const Control_tampon& ctl) {
  // The cast widens before multiplying: 300000 records of 10000 bytes give 3000000000, more than a
  // 32-bit int holds.
  return static_cast<int64_t>(ctl.total) * ctl.longitud;
}

// Bytes copied between two starts of writeback of the copy.
constexpr int64_t kTramo = 32 << 20;

// After each piece of the copy: writeback of the copied piece starts, so the
// sync at the end finds little left, and the source's piece, read once and
// clean (the sender synced it), leaves the page cache, so the copy's new
// pages are the ones just freed rather than pages the system has to find.
void TramoCopiado(int fo, int fd, off_t desde, off_t hasta) {
  // A length of 0 means "to the end of the file" to both calls below, so an empty piece must not
  // reach them. Their results are ignored because they only affect speed, not the bytes copied.
  if (hasta <= desde) return;
  ::sync_file_range(fd, desde, hasta - desde, SYNC_FILE_RANGE_WRITE);
  ::posix_fadvise(fo, desde, hasta - desde, POSIX_FADV_DONTNEED);
}

// Copies `n` bytes from offset `desde` of `fo` to the same offset of `fd`.
bool CopiaBytes(int fo, int fd, int64_t desde, int64_t n) {
  // Explicit offsets leave the file positions of both descriptors unmoved; the kernel advances
  // these two variables instead.
  off_t oi = desde, oo = desde;
  int64_t queda = n;
  while (queda > 0) {
    const off_t antes = oo;
    // Each call copies at most kTramo and may copy less, so the loop goes by the count returned:
    // 70 MiB takes at least three calls, of 32, 32 and 6.
    const ssize_t k = ::copy_file_range(fo, &oi, fd, &oo, static_cast<size_t>(std::min(queda, kTramo)), 0);
    if (k > 0) {
      queda -= k;
      TramoCopiado(fo, fd, antes, oo);
      continue;
    }
    if (k == 0) return false;  // the source ended early
    if (errno == EINTR) continue;
    // These errors mean the kernel cannot copy between this pair of files; others, such as a full
    // disk, end the copy. The fallback goes on from the offsets already reached.
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
    // No kernel copy between these files: plain reads and writes.
    std::vector<char> buf(1 << 20);
    while (queda > 0) {
      const size_t pide = static_cast<size_t>(std::min<int64_t>(queda, static_cast<int64_t>(buf.size())));
      const ssize_t r = ::pread(fo, buf.data(), pide, oi);
      if (r <= 0) {
        if (r < 0 && errno == EINTR) continue;
        return false;
      }
      // pwrite may take only part of the block; `w` keeps what is already written, so a retry
      // after EINTR repeats nothing.
      for (ssize_t w = 0; w < r;) {
        const ssize_t e = ::pwrite(fd, buf.data() + w, static_cast<size_t>(r - w), oo + w);
        if (e < 0) {
          if (errno == EINTR) continue;
          return false;
        }
        w += e;
      }
      oi += r;
      oo += r;
      queda -= r;
    }
  }
  return true;
}

}  // namespace

bool ControlEmision(const std::string& ruta, Control_tampon* ctl, std::string* error) {
  FILE* f = AbrirFicheroTampon(ruta.c_str());
  if (f == nullptr) {
    *error = Sistema("no se abre el tampon", ruta);
    return false;
  }
  // Both results are kept until the file is closed, so every check below can return without
  // closing it.
  const int rc = LeerRegistroControl(f, ctl);
  struct stat st {};
  const int rs = ::fstat(::fileno(f), &st);
  std::fclose(f);
  if (rc != 0) {
    *error = "registro de control ilegible en " + ruta;
    return false;
  }
  if (ctl->cargado != 'C') {
    *error = "tampon no cargado: " + ruta;
    return false;
  }
  // `longitud` counts the whole record, 12 bytes of which are not data: 4096 leaves 4084. This
  // check and the one on `total` come before the size check, which multiplies the two.
  if (ctl->longitud - 12 < 0 || ctl->longitud - 12 > MAX_DATOS) {
    *error = "longitud de registro invalida (" + std::to_string(ctl->longitud) + ") en " + ruta;
    return false;
  }
  if (ctl->total < 1) {
    *error = "tampon sin registros: " + ruta;
    return false;
  }
  // A longer file passes; only missing bytes are refused.
  if (rs != 0 || st.st_size < OFF_PRIMER_REGISTRO + BytesDatos(*ctl)) {
    *error = "faltan registros en " + ruta + " (total " + std::to_string(ctl->total) + ")";
    return false;
  }
  return true;
}

bool RecibeTampon(const std::string& origen, const std::string& destino, const std::string& tid,
                  std::string* error) {
  Control_tampon emi{};
  if (!ControlEmision(origen, &emi, error)) return false;
  const int fo = ::open(origen.c_str(), O_RDONLY | O_CLOEXEC);
  if (fo < 0) {
    *error = Sistema("no se abre el tampon", origen);
    return false;
  }
  if (!CreaDirectorios(destino)) {
    *error = Sistema("no se crea el directorio de", destino);
    ::close(fo);
    return false;
  }
  FILE* fd = TMP_Crea(destino.c_str(), nullptr);
  if (fd == nullptr) {
    *error = Sistema("no se crea el tampon", destino);
    ::close(fo);
    return false;
  }

  Control_tampon rec{};
  // Starts from a fresh record and takes over only the fields named here, so the sender's counters
  // and dates do not carry over.
  TMP_NuevoRegistroControl(&rec);
  rec.formato = emi.formato;
  rec.cifrado = emi.cifrado;
  std::memcpy(rec.clave, emi.clave, sizeof rec.clave);
  rec.longitud = emi.longitud;
  rec.marca = emi.marca;
  rec.esquema = emi.esquema;
  rec.algoritmo = emi.algoritmo;
  rec.autenticacion = emi.autenticacion;
  rec.numero = emi.numero;
  // strnlen stops at the field's size, so an identifier that fills it without a final zero is not
  // read past its end.
  const std::string id = tid.empty() ? std::string(emi.IDTransmision, strnlen(emi.IDTransmision, sizeof emi.IDTransmision)) : tid;
  std::snprintf(rec.IDTransmision, sizeof rec.IDTransmision, "%s", id.c_str());
  Ahora(&rec.fecha_inicio, &rec.hora_inicio, &rec.siglo_inicio);

  // Flushed because the copy writes through the descriptor, bypassing the stream's buffer.
  bool ok = EscribirRegistroControl(fd, &rec) == 0 && std::fflush(fd) == 0;
  if (!ok) *error = Sistema("no se escribe el registro de control de", destino);
  if (ok && !CopiaBytes(fo, ::fileno(fd), OFF_PRIMER_REGISTRO, BytesDatos(emi))) {
    ok = false;
    *error = Sistema("no se copian los registros a", destino);
  }
  ::close(fo);
  if (ok) {
    rec.ultimo = emi.total;
    rec.total = emi.total;
    rec.confirmados = emi.total;
    rec.completo = 'S';
    rec.resultado = 1;
    rec.cargado = 'C';
    Ahora(&rec.fecha_fin, &rec.hora_fin, &rec.siglo_fin);
    ok = EscribirRegistroControl(fd, &rec) == 0 && ::fsync(::fileno(fd)) == 0;
    if (!ok) *error = Sistema("no se completa el registro de control de", destino);
  }
  // fclose comes first in the condition so that it runs even after a failure; testing `ok` keeps
  // the earlier error message.
  if (std::fclose(fd) != 0 && ok) {
    ok = false;
    *error = Sistema("no se cierra", destino);
  }
  if (!ok) ::unlink(destino.c_str());
  return ok;
}

bool MarcaEmitido(const std::string& ruta, std::string* error) {
  FILE* f = AbrirFicheroTampon(ruta.c_str());
  if (f == nullptr) {
    *error = Sistema("no se abre el tampon", ruta);
    return false;
  }
  Control_tampon ctl{};
  bool ok = LeerRegistroControl(f, &ctl) == 0;
  if (!ok) {
    *error = "registro de control ilegible en " + ruta;
  } else {
    ctl.ultimo = ctl.total;
    ctl.confirmados = ctl.total;
    ctl.completo = 'S';
    ctl.resultado = 1;
    // A zero start date counts as unset; a start already recorded is kept.
    if (ctl.fecha_inicio == 0) Ahora(&ctl.fecha_inicio, &ctl.hora_inicio, &ctl.siglo_inicio);
    Ahora(&ctl.fecha_fin, &ctl.hora_fin, &ctl.siglo_fin);
    ok = EscribirRegistroControl(f, &ctl) == 0;
    if (!ok) *error = Sistema("no se escribe el registro de control de", ruta);
  }
  std::fclose(f);
  return ok;
}

}  // namespace qvn::enlace
