/*
 * Builds the XML record of one finished transfer in memory, then publishes it by writing a file
 * and renaming it. AgregarCampo and SetFicheroRel only store data; Documento joins the identity
 * elements, the stored fields in the order they were added, and one element per successful entry
 * of the rel file. EscribirRegistro calls Documento itself, so fields and the rel path must be set
 * before it runs. The name under BD/log appears only after the file under BD has been closed, so a
 * reader watching BD/log does not meet a file still being written.
 */
#include "server/maquina/registro_transmision.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "convert/lib/registro_rel.h"
#include "convert/lib/registro_rel.h"
#include "server/maquina/tabla_sesiones.h"
#include "platform/utiles/ficheros.h"

namespace qvn::srv {

namespace {

constexpr std::size_t kRutaMax = 511;
constexpr int kIntentosRename = 10;

// Zero-pads to at least 12 digits: 4020 gives "000000004020". A longer number is written whole,
// not cut.
std::string Doce(uint64_t n) {
  char b[32];
  std::snprintf(b, sizeof b, "%.12lu", static_cast<unsigned long>(n));
  return b;
}

// An unlisted letter gives an empty text, so the caller still writes the element, with no content.
const char* Formato(int letra) {
  switch (letra) {
    case 'F': return "fijo";
    case 'H': return "hibrido";
    case 'V': return "variable";
    case 'B': return "binario";
    default: return "";
  }
}

const char* Alfabeto(int letra) {
  switch (letra) {
    case 'E': return "ebcdic";
    case 'A': return "ascii";
    case 'N': return "binario";
    default: return "";
  }
}

// Only the value is escaped; the name goes in as it is and must already be a valid element name.
std::string Elemento(const char* nombre, const std::string& valor) {
  return std::string("<") + nombre + ">" + TextoXml(valor) + "</" + nombre + ">";
}

// The record's text arrays may be filled to the last byte without a terminator, hence the strnlen
// bounds.
std::string Fichero(const RegistroRel& r, const std::string& raiz) {
  std::string path(r.path, strnlen(r.path, sizeof r.path));
  // The root is removed only when it ends at a path separator. With root "/datos", "/datos/a/b"
  // becomes "a/b", while "/datos2/a" stays whole because the character after the prefix is '2'.
  if (!raiz.empty() && path.size() > raiz.size() && path.compare(0, raiz.size(), raiz) == 0 &&
      path[raiz.size()] == '/') {
    path = path.substr(raiz.size() + 1);
  }
  std::string x = "<fichero>" + Elemento("pathFichero", path);
  const std::string origen(r.nombre, strnlen(r.nombre, sizeof r.nombre));
  if (!origen.empty()) x += Elemento("nombreOrigen", origen);
  x += Elemento("nBytes", Doce(r.tamano));
  if (r.comprimido != 0) x += Elemento("nBytesLZW", Doce(r.bytes_csb));
  const int formato = r.formato & 0xFF;
  x += Elemento("formato", Formato(formato));
  // Format 'B' leaves out both the record length and the alphabet elements.
  if (r.formato != 'B') {
    x += Elemento("lnRegistro", std::to_string(r.ln_registro));
    // The alphabet of the file on the local side.
    x += Elemento("alfabeto", Alfabeto(r.alfabeto_local & 0xFF));
  }
  return x + "</fichero>\n";
}

}  // namespace

// Quotes are not replaced, so the result fits element content but not an attribute value.
std::string TextoXml(const std::string& valor) {
  std::string r;
  r.reserve(valor.size());
  for (char c : valor) {
    // The unsigned copy matters where char is signed: an accented ISO-8859-1 byte such as 0xE9
    // would be negative there, and the test below would drop it.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32) continue;
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      default: r += c; break;
    }
  }
  return r;
}

RegistroTransmision::RegistroTransmision(const std::string& tid, const std::string& presentacion, char sentido)
    : tid_(tid), presentacion_(presentacion), sentido_(sentido) {}

void RegistroTransmision::AgregarCampo(const std::string& nombre, const std::string& valor) {
  campos_.emplace_back(nombre, valor);
}

bool RegistroTransmision::LeerRegistro(std::string*) { return true; }

std::string RegistroTransmision::Documento() const {
  std::string d = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>";
  d += std::string("<") + kRaizRegistroBD + " xmlns=\"" + kEspacioRegistroBD + "\"><registrarTransmision>\n";
  d += "<transmision>";
  d += Elemento("idTransmision", tid_);
  d += Elemento("presentacion", presentacion_);
  d += Elemento("sentido", std::string(1, sentido_));
  for (const CampoValores& c : campos_) {
    const std::string nombre = c.GetNombre();
    // A field that does not hold exactly one value is still written, as an empty element.
    d += "<" + nombre + ">" + (c.NumValores() == 1 ? TextoXml(c.GetValor(0)) : std::string()) + "</" + nombre + ">";
  }
  d += "</transmision>\n";
  // A rel file that is not set or cannot be opened is no error: the document just has no file
  // elements.
  if (!rel_.empty()) {
    if (FILE* f = std::fopen(rel_.c_str(), "rb")) {
      const char* v = std::getenv("QVN_ROOTBD");
      std::string raiz = v ? std::string(v).substr(0, 1024) : std::string();
      RegistroRel r;
      while (REL_Leer(f, &r) == 1) {
        if (r.resultado == 0) d += Fichero(r, raiz);
      }
      std::fclose(f);
    }
  }
  d += std::string("</registrarTransmision></") + kRaizRegistroBD + ">\n";
  return d;
}

bool RegistroTransmision::EscribirRegistro(std::string* directorio) {
  // TidAdmisible keeps '/' and '.' out of the identifier, which becomes a file name in both paths
  // below. The null test must come before directorio is dereferenced.
  if (tid_.empty() || presentacion_.empty() || (sentido_ != 'E' && sentido_ != 'R') || !TidAdmisible(tid_) ||
      directorio == nullptr) {
    throw std::logic_error("Transmision invalida");
  }
  const std::string ruta = *directorio + "/BD/" + tid_;
  const std::string destino = *directorio + "/BD/log/" + tid_ + ".0000";
  if (ruta.size() > kRutaMax || destino.size() > kRutaMax) throw std::logic_error("Transmision invalida");
  FILE* f = FileOpenDatos(ruta.c_str(), FILE_CREA);
  if (f == nullptr) throw std::logic_error(std::string("[fopen]:") + std::strerror(errno));
  const std::string doc = Documento();
  std::fwrite(doc.data(), 1, doc.size(), f);
  std::fclose(f);
  // Only EACCES waits, 100 ms each time, so the calling thread can be held for about a second;
  // other errors use up the attempts at once. On POSIX, rename replaces a destination that already
  // exists.
  for (int i = 0; i < kIntentosRename; ++i) {
    if (std::rename(ruta.c_str(), destino.c_str()) == 0) return true;
    if (errno == EACCES) {
      std::fprintf(stderr, "[RegistroTransmision][rename][%s]:errno=%d\n", destino.c_str(), errno);
      std::fflush(stderr);
      usleep(100 * 1000);
    }
  }
  throw std::logic_error(std::string("[rename]:") + std::strerror(errno));
}

}  // namespace qvn::srv
