// Profile lookups, session lists and prints.
#include "profiles/lib/consultas.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "common/estado/alarma.h"
#include "platform/perfil/perfil.h"
#include "profiles/lib/campo.h"

using perfiles::Campo;
using perfiles::CampoNumero;
using perfiles::CampoRecortado;
using perfiles::SinBlancos;

namespace {

// A null argument becomes an empty text, which matches only blank fields: it is not a wildcard.
std::string_view Arg(const char* s) { return s == nullptr ? std::string_view() : SinBlancos(s); }

// Entries of a presentation's APLIC QVN list: its decimal NUM SESIONES QVN,
// at most 20; 0 when the field is not a number.
int NumAplicQvn(const RegistroPerfilG& r) {
  unsigned long n = 0;
  // The limit of three digits makes a longer number count as no list at all, so "1000" gives 0,
  // while "25" is capped to 20.
  if (!CampoNumero(r.num_sesiones_qvn, sizeof r.num_sesiones_qvn, &n, 3)) return 0;
  return n > static_cast<unsigned long>(kMaxAplicQvn) ? kMaxAplicQvn : static_cast<int>(n);
}

// Looks only at the entries within the count, so text left in later slots does not match. An empty
// `aplic` matches a blank slot inside the count.
bool ListaTieneAplic(const RegistroPerfilG& r, std::string_view aplic) {
  const int n = NumAplicQvn(r);
  for (int i = 0; i < n; ++i)
    if (CampoRecortado(r.aplic_qvn[i], sizeof r.aplic_qvn[i]) == aplic) return true;
  return false;
}

// `nombre` must have room for 33 bytes: PonCampo fills them all, with zeros after the text.
void CopiaNombre(char* nombre, const RegistroPerfilG& r) {
  perfiles::PonCampo(nombre, 33, CampoRecortado(r.presentacion, sizeof r.presentacion));
}

// Network column and address of a session's list line.
void RedSesion(const Perfil_sesion& s, std::string* red, std::string* dir) {
  // Both outputs are set on each path, so the caller may pass strings that were already used. An
  // address is given only when red.tipo is 1, which is tested before tipo_red; the other cases
  // leave it empty.
  dir->clear();
  if (s.red.tipo == 1) {
    *red = "TCP";
    *dir = std::string(Campo(s.red.remotas[0].ip, sizeof s.red.remotas[0].ip));
  } else if (s.tipo_red == PS_RED_TCP) {
    *red = "TCP";
  } else if (s.tipo_red == PS_RED_SWF) {
    *red = "SWF";
  } else {
    red->clear();
  }
}

std::string Txt(const char* p, size_t ancho) { return std::string(Campo(p, ancho)); }

}  // namespace

int CodesToPresentacionExcepto(char* nombre, const char* codigo_local, const char* codigo_remoto,
                               const char* aplic, const char* excluida) {
  return CodesToPresentacionEn(BuscarSecPerfilSesionZOP, nombre, codigo_local, codigo_remoto, aplic, excluida);
}

// The search function is a parameter, so the same matching can run over another source of
// profiles. The first presentation that has both codes and lists the application wins, in the
// order the search gives them. When none does, `nombre` is not touched and the code that ended the
// search is returned.
int CodesToPresentacionEn(const BuscarPerfilesZOP& buscar, char* nombre, const char* codigo_local,
                          const char* codigo_remoto, const char* aplic, const char* excluida) {
  // Copied to strings because the log needs NUL-terminated text, and a trimmed view of "AB " would
  // still show its blank through a C pointer.
  const std::string local(Arg(codigo_local)), remoto(Arg(codigo_remoto)), app(Arg(aplic));
  LogInfo(3, "[CodesToPresentacion][%s-%s-%s]\n", local.c_str(), remoto.c_str(), app.c_str());
  const std::string_view fuera = Arg(excluida);
  RegistroPerfilG r;
  uint64_t cursor = 0;
  int rc;
  while ((rc = buscar(&r, &cursor)) == PERFIL_OK) {
    if (r.tipo != kPerfilGPresentacion) continue;
    if (CampoRecortado(r.codigo_local, sizeof r.codigo_local) != local ||
        CampoRecortado(r.codigo_remoto, sizeof r.codigo_remoto) != remoto)
      continue;
    const std::string nom = Txt(r.presentacion, sizeof r.presentacion);
    LogInfo(3, "Presentacion[%s]\n", nom.c_str());
    // A null `excluida` leaves nothing out. The name is compared trimmed on both sides, so blanks
    // padding either one make no difference.
    if (excluida != nullptr && CampoRecortado(r.presentacion, sizeof r.presentacion) == fuera) continue;
    if (!ListaTieneAplic(r, app)) continue;
    if (nombre != nullptr) CopiaNombre(nombre, r);
    return PERFIL_OK;
  }
  return rc;
}

int CodesToPresentacion(char* nombre, const char* codigo_local, const char* codigo_remoto, const char* aplic) {
  return CodesToPresentacionExcepto(nombre, codigo_local, codigo_remoto, aplic, nullptr);
}

// Unlike CodesToPresentacion, this compares the application with the presentation's own aplic
// field and does not look at its APLIC QVN list.
int CodesToPres(char* nombre, const char* codigo_local, const char* codigo_remoto, const char* aplic) {
  const std::string_view local = Arg(codigo_local), remoto = Arg(codigo_remoto), app = Arg(aplic);
  RegistroPerfilG r;
  uint64_t cursor = 0;
  int rc;
  while ((rc = BuscarSecPerfilSesionZOP(&r, &cursor)) == PERFIL_OK) {
    if (r.tipo != kPerfilGPresentacion) continue;
    if (CampoRecortado(r.codigo_local, sizeof r.codigo_local) == local &&
        CampoRecortado(r.codigo_remoto, sizeof r.codigo_remoto) == remoto &&
        CampoRecortado(r.aplic, sizeof r.aplic) == app) {
      if (nombre != nullptr) CopiaNombre(nombre, r);
      return PERFIL_OK;
    }
  }
  return rc;
}

// Prints one line for each profile of the type asked for, with columns that depend on the type.
// The walk ends only on a code other than PERFIL_OK, and that code is returned, so even a complete
// print does not return PERFIL_OK.
int PrintBufferPresentaciones(FILE* salida, char tipo) {
  RegistroPerfilG r;
  uint64_t cursor = 0;
  int rc;
  while ((rc = BuscarSecPerfilSesionZOP(&r, &cursor)) == PERFIL_OK) {
    if (r.tipo != tipo) continue;
    if (tipo == kPerfilGPresentacion) {
      fprintf(salida, "%-26.26s %9.9s %9.9s %6.6s", Txt(r.presentacion, sizeof r.presentacion).c_str(),
              Txt(r.codigo_local, sizeof r.codigo_local).c_str(), Txt(r.codigo_remoto, sizeof r.codigo_remoto).c_str(),
              Txt(r.aplic, sizeof r.aplic).c_str());
      const int n = NumAplicQvn(r);
      for (int i = 0; i < n; ++i) fprintf(salida, " %6.6s", Txt(r.aplic_qvn[i], sizeof r.aplic_qvn[i]).c_str());
    } else if (tipo == kPerfilGRemoto) {
      fprintf(salida, "%9.9s", Txt(r.codigo_remoto, sizeof r.codigo_remoto).c_str());
    } else if (tipo == kPerfilGAplicacion) {
      fprintf(salida, "%6.6s", Txt(r.aplic, sizeof r.aplic).c_str());
    }
    fputc('\n', salida);
    fflush(salida);
  }
  return rc;
}

// Returns the number of lines and hands over a malloc block in *lineas, which the caller must
// free. With no sessions it returns 0 and *lineas stays null; -3 means that the first block could
// not be allocated.
int LeerListaSesiones(char** lineas) {
  constexpr size_t kPaso = 50;
  *lineas = nullptr;
  size_t capacidad = kPaso;
  char* buf = static_cast<char*>(malloc(capacidad * kLineaListaSesiones));
  if (buf == nullptr) return -3;
  size_t n = 0;
  Perfil_sesion s;
  uint64_t cursor = 0;
  int rc;
  while ((rc = BuscarSecPerfilSesion(&s, &cursor)) == PERFIL_OK) {
    if (n == capacidad) {
      // The result goes to a separate pointer because a failed realloc leaves the old block valid:
      // `buf` still holds the lines read so far and must not be lost.
      char* mayor = static_cast<char*>(realloc(buf, (capacidad + kPaso) * kLineaListaSesiones));
      if (mayor == nullptr) break;
      buf = mayor;
      capacidad += kPaso;
    }
    std::string red, dir;
    RedSesion(s, &red, &dir);
    char linea[kLineaListaSesiones + 1];
    // Each column is both padded and cut to its width, so the text has 78 characters whatever the
    // fields hold: 16, 15, 15, 6 and 22, plus four separators.
    snprintf(linea, sizeof linea, "%-16.16s %-15.15s %-15.15s %-6.6s %-22.22s", Txt(s.sesion, sizeof s.sesion).c_str(),
             Txt(s.nombre_local, sizeof s.nombre_local).c_str(), Txt(s.nombre_remoto, sizeof s.nombre_remoto).c_str(),
             red.c_str(), dir.c_str());
    // Lines lie one after another at a fixed step of kLineaListaSesiones bytes, so line i starts
    // at i times that step.
    memcpy(buf + n * kLineaListaSesiones, linea, kLineaListaSesiones);
    ++n;
  }
  // Once a line has been read the count is returned, whatever ended the walk; the search's code
  // matters only for an empty list, where PERFIL_NO_EXISTE becomes 0.
  if (n > 0) {
    *lineas = buf;
    return static_cast<int>(n);
  }
  free(buf);
  return rc == PERFIL_NO_EXISTE ? 0 : rc;
}

// Writes straight to `salida` with wider columns than LeerListaSesiones and the entity codes in
// place of the names. It returns the code that ended the walk, which is never PERFIL_OK.
int ImprimeListaSesiones(FILE* salida) {
  Perfil_sesion s;
  uint64_t cursor = 0;
  int rc;
  while ((rc = BuscarSecPerfilSesion(&s, &cursor)) == PERFIL_OK) {
    std::string red, dir;
    RedSesion(s, &red, &dir);
    fprintf(salida, "%-26.26s %9.9s %9.9s %6.6s %6.6s %25.25s\n", Txt(s.sesion, sizeof s.sesion).c_str(),
            Txt(s.codigo_local, sizeof s.codigo_local).c_str(), Txt(s.codigo_remoto, sizeof s.codigo_remoto).c_str(),
            Txt(s.aplic, sizeof s.aplic).c_str(), red.c_str(), dir.c_str());
    fflush(salida);
  }
  return rc;
}

int ImprimePerfilLocal(FILE* salida) {
  Perfil_local l;
  const int rc = LeerPerfilLocal(&l);
  if (rc != PERFIL_OK) return rc;
  fprintf(salida, "%9.9s\n", Txt(l.codigo_local, sizeof l.codigo_local).c_str());
  return 0;
}

// Returns 0 both for a null name and for a session that cannot be read.
int TipoRedSesion(const char* sesion) {
  if (sesion == nullptr) return 0;
  Perfil_sesion s;
  return LeerPerfilSesion(sesion, nullptr, &s) == PERFIL_OK ? s.tipo_red : 0;
}

int ContarCodigosLocales() {
  // The set drops repeats: sessions with codes A, B and A count as 2. Codes are compared as
  // stored, without trimming, and an empty code counts as one more value.
  std::set<std::string> vistos;
  Perfil_sesion s;
  uint64_t cursor = 0;
  while (BuscarSecPerfilSesion(&s, &cursor) == PERFIL_OK) vistos.emplace(Campo(s.codigo_local, sizeof s.codigo_local));
  return static_cast<int>(vistos.size());
}

int ContarSesiones() {
  int n = 0;
  Perfil_sesion s;
  uint64_t cursor = 0;
  while (BuscarSecPerfilSesion(&s, &cursor) == PERFIL_OK) ++n;
  return n;
}
