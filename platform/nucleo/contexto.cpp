// Context of a protocol system: the profile store, the in-memory profiles,
// the log sinks and the settings.
#include "platform/nucleo/contexto.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "common/estado/alarma.h"
#include "common/misc/ascii.h"

// ---- Clocks ----

SDL_Time RelojSistema::Ahora() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Whole seconds and remainder become one nanosecond count: 2 s and 5 ns give 2000000005. The
  // monotonic clock doesn't move when the wall clock is set, so differences between two readings
  // stay valid; Pared is the one to use for calendar time.
  return {static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec};
}

time_t RelojSistema::Pared() { return time(nullptr); }

// ---- The profile store ----

int PerfilesAlmacen::LeerPerfilLocal(Perfil_local* reg) { return ::LeerPerfilLocal(reg); }
int PerfilesAlmacen::LeerPerfilSesion(const char* nombre, const T_Id_Transporte* id, Perfil_sesion* reg) {
  // The leading :: picks the free function; an unqualified name would find this member again. The
  // other wrappers of this class depend on the same qualifier.
  return ::LeerPerfilSesion(nombre, id, reg);
}
int PerfilesAlmacen::ModificarPerfilSesion(const char* nombre, const Perfil_sesion* reg) {
  return ::ModificarPerfilSesion(nombre, reg);
}
int PerfilesAlmacen::ModificarCamposSesion(const Perfil_sesion* reg, int campos) {
  return ::ModificarCamposSesion(reg, campos);
}
int PerfilesAlmacen::LeerPerfilSesionZOP(int tipo, const char* nombre, RegistroPerfilG* reg) {
  return ::LeerPerfilSesionZOP(tipo, nombre, reg);
}
int PerfilesAlmacen::ModificarPerfilSesionZOP(int tipo, const char* nombre, const RegistroPerfilG* reg) {
  return ::ModificarPerfilSesionZOP(tipo, nombre, reg);
}
int PerfilesAlmacen::BuscarSecPerfilSesionZOP(RegistroPerfilG* reg, uint64_t* cursor) {
  return ::BuscarSecPerfilSesionZOP(reg, cursor);
}

// ---- In-memory profiles ----

namespace {

// A fixed-width text field, trimmed of blanks.
std::string_view Campo(const char* p, size_t ancho) {
  // strnlen stops at the first NUL or at the field's width, so a field filled to its last byte
  // needs no terminator. The result is a view into the caller's buffer and must not outlive it.
  size_t n = strnlen(p, ancho);
  std::string_view s(p, n);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// A null, empty or all-blank name counts as no name. Up to 256 bytes are read, so a shorter buffer
// must be NUL-terminated.
bool NombreValido(const char* nombre) { return nombre != nullptr && !Campo(nombre, 256).empty(); }

}  // namespace

// The key is the trimmed session name without regard to case: " abc" replaces a stored "ABC" in
// place, and a name not yet present is appended.
void PerfilesMemoria::PonerSesion(const Perfil_sesion& reg) {
  for (Perfil_sesion& s : sesiones_) {
    if (AsciiIgualSinCaso(Campo(s.sesion, sizeof s.sesion), Campo(reg.sesion, sizeof reg.sesion))) {
      s = reg;
      return;
    }
  }
  sesiones_.push_back(reg);
}

// Here the key is the type plus the presentation name, so one name may be stored once under each
// type.
void PerfilesMemoria::PonerZOP(const RegistroPerfilG& reg) {
  for (RegistroPerfilG& z : zop_) {
    if (z.tipo == reg.tipo && AsciiIgualSinCaso(Campo(z.presentacion, sizeof z.presentacion),
                                                Campo(reg.presentacion, sizeof reg.presentacion))) {
      z = reg;
      return;
    }
  }
  zop_.push_back(reg);
}

// The pointer leads to the stored record itself, not a copy, so later changes to that record show
// through it.
const Perfil_sesion* PerfilesMemoria::Sesion(const char* nombre) const {
  if (!NombreValido(nombre)) return nullptr;
  for (const Perfil_sesion& s : sesiones_)
    if (AsciiIgualSinCaso(Campo(s.sesion, sizeof s.sesion), Campo(nombre, 256))) return &s;
  return nullptr;
}

const RegistroPerfilG* PerfilesMemoria::ZOP(int tipo, const char* nombre) const {
  if (!NombreValido(nombre)) return nullptr;
  for (const RegistroPerfilG& z : zop_)
    if (z.tipo == tipo && AsciiIgualSinCaso(Campo(z.presentacion, sizeof z.presentacion), Campo(nombre, 256)))
      return &z;
  return nullptr;
}

int PerfilesMemoria::LeerPerfilLocal(Perfil_local* reg) {
  if (!local_) return PERFIL_NO_EXISTE;
  *reg = *local_;
  return PERFIL_OK;
}

// A usable name decides alone: if it isn't found, the identifier is not tried. Without a name, the
// first stored session that matches the identifier wins, so insertion order matters when several
// would match.
int PerfilesMemoria::LeerPerfilSesion(const char* nombre, const T_Id_Transporte* id, Perfil_sesion* reg) {
  ++lecturas_sesion;
  if (NombreValido(nombre)) {
    const Perfil_sesion* s = Sesion(nombre);
    if (s == nullptr) return PERFIL_NO_EXISTE;
    *reg = *s;
    return PERFIL_OK;
  }
  if (id == nullptr || (id->tipo != kIdTransporteLargo && id->tipo != kIdTransporteCorto)) return PERFIL_NO_EXISTE;
  for (const Perfil_sesion& s : sesiones_) {
    if (!AsciiIgualSinCaso(Campo(s.codigo_remoto, sizeof s.codigo_remoto), Campo(id->codigo_b, sizeof id->codigo_b)))
      continue;
    if (!AsciiIgualSinCaso(Campo(s.aplic, sizeof s.aplic), Campo(id->aplic, sizeof id->aplic))) continue;
    // Both kinds have already matched on remote code and application. The long kind also compares
    // the local code, where a blank codigo_a accepts any session; the short kind compares the
    // prefix instead.
    if (id->tipo == kIdTransporteLargo) {
      std::string_view a = Campo(id->codigo_a, sizeof id->codigo_a);
      if (!a.empty() && !AsciiIgualSinCaso(Campo(s.codigo_local, sizeof s.codigo_local), a)) continue;
    } else if (s.prefijo != id->prefijo) {
      continue;
    }
    *reg = s;
    return PERFIL_OK;
  }
  return PERFIL_NO_EXISTE;
}

// Overwrites the whole record found under nombre, including its name, which becomes the one in
// reg. Unlike PonerSesion it never adds a record.
int PerfilesMemoria::ModificarPerfilSesion(const char* nombre, const Perfil_sesion* reg) {
  ++escrituras_sesion;
  for (Perfil_sesion& s : sesiones_) {
    if (NombreValido(nombre) && AsciiIgualSinCaso(Campo(s.sesion, sizeof s.sesion), Campo(nombre, 256))) {
      s = *reg;
      return PERFIL_OK;
    }
  }
  return PERFIL_NO_EXISTE;
}

int PerfilesMemoria::ModificarCamposSesion(const Perfil_sesion* reg, int campos) {
  ++escrituras_sesion;
  // At least one of the two field groups must be requested, and any bit outside them rejects the
  // whole call before a record is touched.
  if (reg == nullptr || campos == 0 || (campos & ~(PERFIL_CAMPOS_VERSION | PERFIL_CAMPOS_DIRECCIONES)) != 0)
    return PERFIL_CLAVE;
  for (Perfil_sesion& s : sesiones_) {
    if (AsciiIgualSinCaso(Campo(s.sesion, sizeof s.sesion), Campo(reg->sesion, sizeof reg->sesion))) {
      CopiarCamposSesion(&s, *reg, campos);
      return PERFIL_OK;
    }
  }
  return PERFIL_NO_EXISTE;
}

int PerfilesMemoria::LeerPerfilSesionZOP(int tipo, const char* nombre, RegistroPerfilG* reg) {
  const RegistroPerfilG* z = ZOP(tipo, nombre);
  if (z == nullptr) return PERFIL_NO_EXISTE;
  *reg = *z;
  return PERFIL_OK;
}

int PerfilesMemoria::ModificarPerfilSesionZOP(int tipo, const char* nombre, const RegistroPerfilG* reg) {
  if (!NombreValido(nombre)) return PERFIL_CLAVE;
  for (RegistroPerfilG& z : zop_) {
    if (z.tipo == tipo && AsciiIgualSinCaso(Campo(z.presentacion, sizeof z.presentacion), Campo(nombre, 256))) {
      z = *reg;
      return PERFIL_OK;
    }
  }
  return PERFIL_NO_EXISTE;
}

// The cursor is the index of the next record and advances only on success. Starting at 0 with two
// records, the calls return indexes 0 and 1, then PERFIL_NO_EXISTE with the cursor left at 2.
int PerfilesMemoria::BuscarSecPerfilSesionZOP(RegistroPerfilG* reg, uint64_t* cursor) {
  if (*cursor >= zop_.size()) return PERFIL_NO_EXISTE;
  *reg = zop_[*cursor];
  ++*cursor;
  return PERFIL_OK;
}

// ---- Log sinks ----

void Registro::Linea(unsigned nivel, const char* ambito_linea, const std::string& texto) {
  ambito = ambito_linea;
  // The text goes through "%s" because it is already formatted; a percent sign in it must not be
  // read as a conversion.
  LogInfo(nivel, "%s", texto.c_str());
}

bool Registro::Activo(unsigned nivel) const { return LogActivo(nivel); }

void Registro::Alarma(const char* ambito_linea, const std::string& texto) {
  ambito = ambito_linea;
  _Alarma(1, "%s", texto.c_str());
}

void RegistroMemoria::Alarma(const char* ambito_linea, const std::string& texto) {
  alarmas.push_back(std::string("[") + (ambito_linea != nullptr ? ambito_linea : "") + "] " + texto);
}

void RegistroMemoria::Linea(unsigned nivel, const char*, const std::string& texto) {
  // nivel_ is the highest level kept: at 2, lines of levels 0 to 2 are stored and level 3 is
  // dropped.
  if (nivel <= nivel_) lineas.push_back(texto);
}

// ---- Contexto ----

std::string Contexto::Ajuste(const std::string& nombre, const std::string& defecto) const {
  auto it = ajustes.find(nombre);
  // A setting that is present but empty counts as absent.
  return it == ajustes.end() || it->second.empty() ? defecto : it->second;
}

long Contexto::AjusteEntero(const std::string& nombre, long defecto) const {
  std::string v = Ajuste(nombre);
  if (v.empty()) return defecto;
  char* fin = nullptr;
  // strtol sets errno on overflow but doesn't clear it on success, so a leftover value would
  // reject a good number.
  errno = 0;
  long n = std::strtol(v.c_str(), &fin, 10);
  // The whole text must be a number: "60" gives 60, while "60s" gives the default, as does a value
  // outside the range of long.
  if (errno != 0 || fin == v.c_str() || *fin != '\0') return defecto;
  return n;
}

namespace {

std::string Formatear(const char* formato, va_list ap) {
  char corto[1024];
  va_list copia;
  // The first vsnprintf uses up its argument list, so it works on a copy and leaves ap intact for
  // a second pass.
  va_copy(copia, ap);
  int n = std::vsnprintf(corto, sizeof corto, formato, copia);
  va_end(copia);
  if (n < 0) return std::string();
  // n excludes the terminator: 1023 characters still fit in the buffer, 1024 take the second pass.
  if (static_cast<size_t>(n) < sizeof corto) return std::string(corto, static_cast<size_t>(n));
  std::string largo(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(largo.data(), largo.size(), formato, ap);
  // Drops the extra byte that held the terminator.
  largo.resize(static_cast<size_t>(n));
  return largo;
}

}  // namespace

void Contexto::Alarma(const char* ambito_linea, const char* formato, ...) const {
  if (registro == nullptr) return;
  va_list ap;
  va_start(ap, formato);
  std::string texto = Formatear(formato, ap);
  va_end(ap);
  registro->Alarma(ambito_linea, texto);
}

void Contexto::LogV(unsigned nivel, const char* ambito_linea, const char* formato, va_list ap) const {
  // A line the registro would not keep is not formatted: the layers log
  // every unit they pass at the detailed levels.
  if (registro == nullptr || !registro->Activo(nivel)) return;
  registro->Linea(nivel, ambito_linea, Formatear(formato, ap));
}

void Contexto::Log(unsigned nivel, const char* ambito_linea, const char* formato, ...) const {
  va_list ap;
  va_start(ap, formato);
  LogV(nivel, ambito_linea, formato, ap);
  // Needed even when LogV returned without formatting, since the list was started here.
  va_end(ap);
}
