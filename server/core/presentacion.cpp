#include "server/core/presentacion.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/misc/texto_tecleado.h"
#include "platform/perfil/perfil.h"
#include "profiles/lib/valida_presentacion.h"
#include "server/core/error_quirven.h"
#include "server/core/logger.h"
#include "server/lib/identificador.h"

namespace qvn::srv {

namespace {

// A profile text field up to its first NUL, never beyond its width.
template <std::size_t N>
std::string Campo(const char (&campo)[N]) {
  const void* nul = std::memchr(campo, 0, N);
  return std::string(campo, nul ? static_cast<const char*>(nul) - campo : N);
}

// A flag is set only by the exact upper-case letter.
template <std::size_t N>
bool Bandera(const char (&campo)[N], char letra) {
  return campo[0] == letra;
}

// Decimal value of NUM SESIONES QVN, 0 when the field holds no number.
int NumeroSesiones(const RegistroPerfilG& r) {
  const std::string t = Campo(r.num_sesiones_qvn);
  std::size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  bool negativo = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negativo = t[i++] == '-';
  int n = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) n = n * 10 + (t[i] - '0');
  return negativo ? -n : n;
}

constexpr const char* kErrorAplicacionQvn = "Error en perfil (aplicacion QUIRVEN/P)";

// The profile error of an application slot, with the presentation rules'
// reason (what to fix in the profile).
ErrorQuirven ErrorAplicacionQvn(const std::string& motivo) {
  ErrorQuirven e(kErrorAplicacionQvn, 16, kError);
  e.SetMotivo(motivo);
  return e;
}

void CopiaCampo(char* destino, std::size_t ancho, const std::string& texto) {
  std::memset(destino, 0, ancho);
  std::memcpy(destino, texto.data(), std::min(texto.size(), ancho - 1));
}

// The identifier a profile record holds, blanks trimmed.
std::string IdentificadorDeRegistro(const RegistroPerfilG& perfil) {
  std::string t = Campo(perfil.presentacion);
  const std::size_t a = t.find_first_not_of(' ');
  if (a == std::string::npos) return std::string();
  t = t.substr(a);
  t.erase(t.find_last_not_of(' ') + 1);
  return t;
}

// Whether two spellings name one profile for the store: blanks around them
// and ASCII case do not count.
bool MismoNombre(std::string a, std::string b) {
  for (std::string* t : {&a, &b}) {
    const std::size_t i = t->find_first_not_of(' ');
    *t = i == std::string::npos ? std::string() : t->substr(i);
    t->erase(t->find_last_not_of(' ') + 1);
    for (char& c : *t) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return a == b;
}

// The stored spelling of `solicitado` when its record names it so, else the
// requested one.
std::string Canonico(const std::string& solicitado, const RegistroPerfilG& perfil) {
  const std::string guardado = IdentificadorDeRegistro(perfil);
  if (!guardado.empty() && IdentificadorValido(guardado) && MismoNombre(guardado, solicitado)) return guardado;
  return solicitado;
}

}  // namespace

std::string IdentificadorCanonico(const std::string& identificador) {
  RegistroPerfilG perfil;
  std::memset(&perfil, 0, sizeof perfil);
  if (!IdentificadorValido(identificador) || LeerPerfilPresentacion(identificador.c_str(), &perfil) != 0) {
    return identificador;
  }
  return Canonico(identificador, perfil);
}

Presentacion::Presentacion(const std::string& identificador, char direccion) {
  RegistroPerfilG perfil;
  std::memset(&perfil, 0, sizeof perfil);
  const bool valido = IdentificadorValido(identificador);
  const int leido = valido ? LeerPerfilPresentacion(identificador.c_str(), &perfil) : PERFIL_CLAVE;
  if (leido != 0) {
    char descripcion[256];
    std::snprintf(descripcion, sizeof descripcion, "[%s]:error lectura perfil", identificador.c_str());
    ErrorQuirven e(descripcion, 15, kError);
    // The requester learns why there is no profile to serve it.
    if (!valido) {
      e.SetMotivo("identificador de presentacion no valido: " + MotivoIdentificador(identificador));
    } else if (leido == PERFIL_NO_EXISTE) {
      e.SetMotivo("no existe la presentacion " + identificador);
    } else {
      e.SetMotivo("perfil de la presentacion " + identificador + " no legible: " + GetFileErrorText(leido));
    }
    throw e;
  }
  identificador_ = Canonico(identificador, perfil);
  codigo_local_ = Campo(perfil.codigo_local);
  codigo_remoto_ = Campo(perfil.codigo_remoto);
  aplicacion_ = Campo(perfil.aplic);
  version_remota_ = Campo(perfil.ver_zop_remota);
  confirmar_descargas_ = Bandera(perfil.confirmar_descargas, 'S');
  carga_acumulada_ = Bandera(perfil.tipo_carga, 'A');
  carga_bd_ = Bandera(perfil.tipo_carga, 'B');
  incrementa_secuencia_ = Bandera(perfil.inc_sesion_pres, 'S');
  comprobar_firmas_ = Bandera(perfil.comprobar_firmas, 'S');
  if (direccion == 'E') {
    programa_previo_ = Campo(perfil.prv_emision);
    programa_posterior_ = Campo(perfil.pst_emision);
  } else if (direccion == 'R') {
    programa_previo_ = Campo(perfil.prv_recepcion);
    programa_posterior_ = Campo(perfil.pst_recepcion);
  }
  programa_excepcion_ = Campo(perfil.excepcion);
  destino_recepcion_ = Campo(perfil.destino_recepcion);

  int n = NumeroSesiones(perfil);
  if (n > kMaxSesionesPresentacion) {
    Logger::Log("[PR %s]: NUM SESIONES QVN %d, se toman %d\n", identificador_.c_str(), n, kMaxSesionesPresentacion);
    n = kMaxSesionesPresentacion;
  }
  for (int k = 0; k < n; ++k) {
    const std::string aplicacion = Campo(perfil.aplic_qvn[k]);
    // A slot left blank within the count (a record stored before the rules
    // asked for it) names no session: the rules' own reason says which.
    if (aplicacion.find_first_not_of(' ') == std::string::npos)
      throw ErrorAplicacionQvn(VPres_MotivoFaltaAplicacion(k, n));
    sesiones_.emplace_back(LeeSesion(aplicacion), aplicacion);
  }
}

Presentacion::~Presentacion() { Logger::Log("[PR %s] Destructor de Presentacion\n", identificador_.c_str()); }

std::optional<SesionAplicacion> Presentacion::BuscaAplicacion(const std::string& aplicacion) const {
  for (const SesionAplicacion& s : sesiones_) {
    if (s.second == aplicacion) return s;
  }
  return std::nullopt;
}

std::string Presentacion::LeeSesion(const std::string& aplicacion) const {
  RegistroBusquedaSesion busqueda;
  std::memset(&busqueda, 0, sizeof busqueda);
  CopiaCampo(busqueda.codigo_local, sizeof busqueda.codigo_local, codigo_local_);
  CopiaCampo(busqueda.codigo_remoto, sizeof busqueda.codigo_remoto, codigo_remoto_);
  CopiaCampo(busqueda.aplic, sizeof busqueda.aplic, aplicacion);
  if (LeeIdSesion(&busqueda) == nullptr)
    throw ErrorAplicacionQvn(VPres_MotivoSesionInexistente(codigo_local_, codigo_remoto_, aplicacion));
  const std::string sesion = Campo(busqueda.sesion);
  Logger::Log("[PR %s]: Aplicacion %s Sesion %s\n", identificador_.c_str(), aplicacion.c_str(), sesion.c_str());
  return sesion;
}

}  // namespace qvn::srv
