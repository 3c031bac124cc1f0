/*
 * Turns the server's queue messages into byte strings and back. Each encoder fills a zeroed string
 * of fixed length at the offsets of its struct, and its decoder reads the same offsets once the
 * length has passed. A long log message is split by CodificaNotificacionesLog and joined again by
 * UnionNotificaciones, which keeps state between calls and so needs the pieces in the order they
 * were made. The field helpers check no bounds: the caller's buffer must cover offset plus width.
 */
#include "server/lib/mensajes.h"

#include <algorithm>
#include <cstring>

#include "common/misc/texto_cortado.h"

namespace qvn::srv {

namespace {

const uint8_t* Bytes(const void* p) { return static_cast<const uint8_t*>(p); }

int16_t LeeI16(const void* data, std::size_t off) {
  int16_t v;
  // Copied rather than read through an int16_t pointer, because the buffer may start at any
  // address and a misaligned read is undefined.
  std::memcpy(&v, Bytes(data) + off, sizeof v);
  return v;
}

void EscribeI16(void* data, std::size_t off, int16_t v) { std::memcpy(static_cast<uint8_t*>(data) + off, &v, sizeof v); }

uint32_t LeeU32(const void* data, std::size_t off) {
  uint32_t v;
  std::memcpy(&v, Bytes(data) + off, sizeof v);
  return v;
}

}  // namespace

std::string LeeTexto(const void* data, std::size_t off, std::size_t ancho) {
  const char* p = reinterpret_cast<const char*>(Bytes(data) + off);
  // A field with no NUL gives all `ancho` bytes, so a decoded text can be one character longer
  // than EscribeTexto would write: 27 against 26 for a presentation.
  const void* nul = std::memchr(p, 0, ancho);
  return std::string(p, nul ? static_cast<const char*>(nul) - p : ancho);
}

void EscribeTexto(void* data, std::size_t off, std::size_t ancho, const std::string& texto) {
  char* p = static_cast<char*>(data) + off;
  std::memset(p, 0, ancho);
  // With a width of 0, `ancho - 1` below would wrap to the largest size and the whole text would
  // be copied.
  if (ancho == 0) return;
  std::memcpy(p, texto.data(), std::min(texto.size(), ancho - 1));
}

uint32_t LeeU32Grande(const void* data, std::size_t off) {
  const uint8_t* p = Bytes(data) + off;
  // Each byte is widened before its shift: a plain uint8_t promotes to int, where 0x80 shifted by
  // 24 does not fit.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void EscribeU32Grande(void* data, std::size_t off, uint32_t valor) {
  uint8_t* p = static_cast<uint8_t*>(data) + off;
  p[0] = static_cast<uint8_t>(valor >> 24);
  p[1] = static_cast<uint8_t>(valor >> 16);
  p[2] = static_cast<uint8_t>(valor >> 8);
  p[3] = static_cast<uint8_t>(valor);
}

// --- MensajePeticion --------------------------------------------------------

std::string CodificaPeticion(const MensajePeticion& m) {
  std::string b(MensajePeticion::kLongitud, '\0');
  EscribeTexto(b.data(), MensajePeticion::kOffPresentacion, MensajePeticion::kAnchoPresentacion, m.presentacion);
  if (m.lista.empty()) {
    EscribeU32Grande(b.data(), MensajePeticion::kOffInstancia, m.instancia);
  } else {
    // A long message keeps the word in host order.
    std::memcpy(b.data() + MensajePeticion::kOffInstancia, &m.instancia, sizeof m.instancia);
    b += m.lista;
    b.push_back('\0');
  }
  return b;
}

bool DecodificaPeticion(const void* data, std::size_t len, MensajePeticion& out) {
  if (len > kMensajeMax) return false;
  // The zeroed copy lets the fixed offsets be read whatever the length: a message of 60 bytes
  // gives instance 0. The copy is skipped for length 0, when `data` may be null.
  uint8_t imagen[MensajePeticion::kLongitud] = {};
  if (len > 0) std::memcpy(imagen, data, std::min(len, MensajePeticion::kLongitud));
  out.presentacion = LeeTexto(imagen, MensajePeticion::kOffPresentacion, MensajePeticion::kAnchoPresentacion);
  // The length alone tells the byte order, which matches CodificaPeticion: without a list it makes
  // exactly 64 bytes, and a list adds at least two, one character and its NUL.
  out.instancia = len == MensajePeticion::kLongitud ? LeeU32Grande(imagen, MensajePeticion::kOffInstancia)
                                                     : LeeU32(imagen, MensajePeticion::kOffInstancia);
  out.lista.clear();
  if (len > MensajePeticion::kLongitud) {
    const char* p = static_cast<const char*>(data) + MensajePeticion::kLongitud;
    // Only NULs at the end are dropped. One inside the path stays in `lista`, where
    // RutaListaValida can find it, and a tail made only of NULs gives an empty list.
    std::size_t n = len - MensajePeticion::kLongitud;
    while (n > 0 && p[n - 1] == '\0') --n;
    out.lista.assign(p, n);
  }
  return true;
}

bool RutaListaValida(const std::string& ruta) {
  // The explicit length 3 is needed: built from the literal alone, the set would end at its
  // leading NUL, be empty and match nothing.
  return !ruta.empty() && ruta.find_first_of(std::string("\0\r\n", 3)) == std::string::npos;
}

// --- MensajeEstado -----------------------------------------------------------

std::string CodificaEstado(const MensajeEstado& m) {
  std::string b(MensajeEstado::kLongitud, '\0');
  EscribeTexto(b.data(), MensajeEstado::kOffPresentacion, MensajeEstado::kAnchoPresentacion, m.presentacion);
  EscribeTexto(b.data(), MensajeEstado::kOffEstado, MensajeEstado::kAnchoEstado, m.estado);
  EscribeTexto(b.data(), MensajeEstado::kOffTexto, MensajeEstado::kAnchoTexto, m.texto);
  EscribeU32Grande(b.data(), MensajeEstado::kOffResultado, m.resultado);
  return b;
}

bool DecodificaEstado(const void* data, std::size_t len, MensajeEstado& out) {
  if (len != MensajeEstado::kLongitud) return false;
  out.presentacion = LeeTexto(data, MensajeEstado::kOffPresentacion, MensajeEstado::kAnchoPresentacion);
  out.estado = LeeTexto(data, MensajeEstado::kOffEstado, MensajeEstado::kAnchoEstado);
  out.texto = LeeTexto(data, MensajeEstado::kOffTexto, MensajeEstado::kAnchoTexto);
  out.resultado = LeeU32Grande(data, MensajeEstado::kOffResultado);
  return true;
}

// --- RegistroNotificacion ------------------------------------------------------

std::string CodificaNotificacion(const RegistroNotificacion& m) {
  using R = RegistroNotificacion;
  std::string b(R::kLongitud, '\0');
  b[R::kOffTipo] = static_cast<char>(m.tipo);
  EscribeTexto(b.data(), R::kOffPresentacion, R::kAnchoPresentacion, m.presentacion);
  b[R::kOffDireccion] = m.direccion;
  // Only the field that belongs to the kind is written; the other stays zero and decodes as an
  // empty text.
  if (m.tipo == R::kTipoEstado) {
    std::string nombre = m.estado.substr(0, R::kAnchoNombreEstado);
    // The field is one byte wider than the padded name, so its NUL survives: "..." goes out as
    // three dots, 13 blanks and a NUL.
    nombre.resize(R::kAnchoNombreEstado, ' ');
    EscribeTexto(b.data(), R::kOffEstado, R::kAnchoEstado, nombre);
  } else {
    EscribeTexto(b.data(), R::kOffMensaje, R::kAnchoMensaje, m.mensaje);
  }
  return b;
}

bool DecodificaNotificacion(const void* data, std::size_t len, RegistroNotificacion& out) {
  using R = RegistroNotificacion;
  if (len != R::kLongitud) return false;
  out.tipo = Bytes(data)[R::kOffTipo];
  out.presentacion = LeeTexto(data, R::kOffPresentacion, R::kAnchoPresentacion);
  out.direccion = static_cast<char>(Bytes(data)[R::kOffDireccion]);
  out.estado = LeeTexto(data, R::kOffEstado, R::kAnchoEstado);
  while (!out.estado.empty() && out.estado.back() == ' ') out.estado.pop_back();
  out.mensaje = LeeTexto(data, R::kOffMensaje, R::kAnchoMensaje);
  return true;
}

std::vector<std::string> CodificaNotificacionesLog(const std::string& presentacion, char direccion,
                                                   const std::string& mensaje) {
  using R = RegistroNotificacion;
  std::vector<std::string> r;
  R n;
  n.tipo = R::kTipoLog;
  n.presentacion = presentacion;
  n.direccion = direccion;
  // A message past what the notices carry ends with the mark of what was
  // left out.
  const std::string texto = TextoCortado(mensaje, R::kPieza * R::kMaxPiezas);
  std::size_t i = 0;
  // The body runs before the test, so an empty message still gives one notice. A text of 200
  // characters gives pieces of 80, 80 and 40 with kinds 0, 2 and 2; one of 160 gives two, with no
  // empty third.
  do {
    n.mensaje = texto.substr(i, R::kPieza);
    r.push_back(CodificaNotificacion(n));
    n.tipo = R::kTipoContinuacion;
    i += R::kPieza;
  } while (i < texto.size());
  return r;
}

bool UnionNotificaciones::Anade(const RegistroNotificacion& n) {
  using R = RegistroNotificacion;
  // A new start replaces whatever was joined before, even if that message was still incomplete.
  if (n.tipo == R::kTipoLog) {
    presentacion_ = n.presentacion;
    direccion_ = n.direccion;
    texto_ = n.mensaje.substr(0, R::kPieza);
    piezas_ = 1;
    return true;
  }
  // A state notice returns here with the open message untouched, so one that arrives between two
  // pieces does not break the join.
  if (n.tipo != R::kTipoContinuacion) return false;
  // Only a message whose pieces so far were whole goes on.
  if (piezas_ == 0 || piezas_ >= R::kMaxPiezas || texto_.size() != piezas_ * R::kPieza ||
      n.presentacion != presentacion_ || n.direccion != direccion_)
    return false;
  // Reached only while the text is exactly `piezas_` times 80 characters. After pieces of 80 and
  // 40 it holds 120, not 160, so a third piece has already been refused.
  texto_ += n.mensaje.substr(0, R::kPieza);
  ++piezas_;
  return true;
}

// --- MensajeProtocolo -----------------------------------------------------------

std::size_t LongitudProtocolo(int tipo) {
  return (tipo == kMsgEdp || tipo == kMsgEdr) ? MensajeProtocolo::kLongitudCorta : MensajeProtocolo::kLongitud;
}

std::string CodificaProtocolo(const MensajeProtocolo& m, std::size_t longitud) {
  using P = MensajeProtocolo;
  std::string b(P::kLongitud, '\0');
  EscribeTexto(b.data(), P::kOffSesion, P::kAnchoSesion, m.sesion);
  EscribeTexto(b.data(), P::kOffPresentacion, P::kAnchoPresentacion, m.presentacion);
  b[P::kOffIndicadores] = static_cast<char>(m.indicadores);
  EscribeTexto(b.data(), P::kOffTexto, P::kAnchoTexto, m.texto);
  EscribeI16(b.data(), P::kOffCodigo1, m.codigo1);
  EscribeI16(b.data(), P::kOffCodigo2, m.codigo2);
  // The message is built at full length and then cut, with the request held between 54 and 92:
  // asking for 10 gives 54, asking for 200 gives 92.
  b.resize(longitud < P::kLongitudCorta ? P::kLongitudCorta : std::min(longitud, P::kLongitud));
  return b;
}

bool DecodificaProtocolo(const void* data, std::size_t len, MensajeProtocolo& out) {
  using P = MensajeProtocolo;
  if (len < P::kLongitudCorta || len > kMensajeMax) return false;
  // Clears what a reused `out` held, since a short message sets only the two identifiers below.
  out = MensajeProtocolo{};
  out.sesion = LeeTexto(data, P::kOffSesion, P::kAnchoSesion);
  out.presentacion = LeeTexto(data, P::kOffPresentacion, P::kAnchoPresentacion);
  if (len >= P::kLongitud) {
    out.indicadores = Bytes(data)[P::kOffIndicadores];
    out.texto = LeeTexto(data, P::kOffTexto, P::kAnchoTexto);
    out.codigo1 = LeeI16(data, P::kOffCodigo1);
    out.codigo2 = LeeI16(data, P::kOffCodigo2);
  }
  return true;
}

}  // namespace qvn::srv
