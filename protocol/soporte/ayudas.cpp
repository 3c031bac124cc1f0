/*
 * Turns session profiles into the call user data of an outgoing call, reads that of incoming ones,
 * and decides who may call. CUD_Format and CUD_Scan are the two directions of one layout, while
 * LlamanteAdmitido tests the caller against the profile and TextoLlamanteNoAdmitido words its
 * refusal. DameDatosRed fills the parameters that RotarDirecciones steps through, and
 * UpdateDirecciones can then store the address reached. Profile reads and writes go through the
 * caller's Contexto. The functions keep no state of their own, but the shared ambito is set right
 * before each LogInfo, LogDump or _Alarma, so keep those pairs together.
 */
#include "protocol/soporte/ayudas.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/estado/alarma.h"
#include "profiles/lib/consultas.h"
#include "profiles/lib/valida_sesion.h"
#include "protocol/registros.h"
#include "protocol/soporte/direcciones.h"
#include "protocol/soporte/id_transferencia.h"

namespace {

constexpr const char* kAmbito = "quirvenp";
constexpr int kRedTcp = 4;
constexpr uint8_t kCudLargo[2] = {0x13, kMarcaCudLargo};
constexpr uint8_t kCudCorto[2] = {0xC0, kMarcaCudCorto};
constexpr uint8_t kFinCudCorto = 0x0A;

void Volcado(const uint8_t* datos, int n) {
  ambito = kAmbito;
  LogDump(2, "CUD", datos, n);
}

// Fills a fixed 16-byte field padded with zeros. A source of 16 or more characters fills it
// completely and leaves no terminator, so the result must be read by length, not as a C string.
void Copia16(char* destino, const char* origen) {
  std::memset(destino, 0, 16);
  std::memcpy(destino, origen, strnlen(origen, 16));
}

}  // namespace

void CUD_Format(const Perfil_sesion* perfil, int red, T_CUD* cud) {
  ambito = kAmbito;
  LogInfo(2, "CUD_Format para Red: %2X\n", static_cast<unsigned>(red));
  // Clearing comes before the network check, so a refused call leaves longitud at 0 and no old
  // bytes.
  std::memset(cud, 0, sizeof *cud);
  if (red != kRedTcp) {
    ambito = kAmbito;
    _Alarma(1, "[CUD_Format][Red %d]: Conexion saliente no admitida", red);
    return;
  }
  T_Id_Transporte id{};
  // Version 41 already takes the long form; 40 takes the short one. The same choice later decides
  // the two leading bytes and the closing byte.
  id.tipo = perfil->num_version >= 41 ? kIdTransporteLargo : kIdTransporteCorto;
  id.red = kRedTcp;
  Copia16(id.codigo_a, perfil->codigo_local);
  Copia16(id.codigo_b, perfil->codigo_remoto);
  Copia16(id.aplic, perfil->aplic);
  id.prefijo = perfil->prefijo;
  const bool largo = id.tipo == kIdTransporteLargo;
  std::memcpy(cud->datos, largo ? kCudLargo : kCudCorto, 2);
  const int n = TID_Format(&id, cud->datos + 2);
  // The length counts the two leading bytes as well. A short identifier of 12 bytes gives 14 here,
  // and the closing byte makes it 15.
  cud->longitud = static_cast<uint8_t>(2 + n);
  if (!largo) cud->datos[cud->longitud++] = kFinCudCorto;
  ambito = kAmbito;
  LogInfo(2, "CUD_Format(Red=%2X Formato=%c)\n", static_cast<unsigned>(red), id.tipo);
  Volcado(cud->datos, cud->longitud);
}

int CUD_Scan(const T_CUD* cud, const red::RegistroConexion* conexion, T_Id_Transporte* id) {
  std::memset(id, 0, sizeof *id);
  const int n = cud->longitud;
  if (n < kMinCudRecibido || n > kMaxCudRecibido) {
    ambito = kAmbito;
    _Alarma(1, "[CUD_Scan]: Longitud invalida (%d)", n);
    // longitud is one byte and can claim up to 255, more than datos holds, so the dump stops at
    // the end of the array.
    const int hay = n > red::kMaxCud ? red::kMaxCud : n;
    for (int i = 0; i < hay; ++i) std::fprintf(stderr, "%02X", cud->datos[i]);
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
    return 0;
  }
  uint8_t tipo_red;
  // The network kind is the first byte of the record. It is tested before CUD_Leer, so a call of
  // another kind leaves the identifier zeroed.
  std::memcpy(&tipo_red, conexion, 1);
  if (tipo_red != kRedTcp) {
    ambito = kAmbito;
    _Alarma(1, "[CUD_Scan][Red %d]: Conexion entrante no esperada", tipo_red);
    return 0;
  }
  id->red = kRedTcp;
  const int leido = CUD_Leer(cud->datos, n, id);
  ambito = kAmbito;
  LogInfo(2, "CUD_Scan(Red=%2X Formato=%c)\n", static_cast<unsigned>(tipo_red), id->tipo);
  Volcado(cud->datos, n);
  return leido;
}

// texto must have room for the whole address and its terminator, as no size is passed.
void PrintDir(int red, const char* direccion, char* texto) {
  if (red == kRedTcp)
    std::strcpy(texto, direccion);
  else
    texto[0] = 0;
}

bool LlamanteAdmitido(const Perfil_sesion& perfil, const red::RegistroConexion& con, std::string* motivo) {
  std::string sin_motivo;
  if (motivo == nullptr) motivo = &sin_motivo;
  motivo->clear();
  // The flags pack two values: 0x0204 gives tipo 4 and llegada 2, a call through a proxy.
  const int tipo = con.red & 0xFF;
  const int llegada = (con.red >> 8) & 0xFF;
  // Tested before the 'N' setting, so switching address validation off still does not admit other
  // network kinds. The motive stays empty here.
  if (tipo != kRedTcp) return false;
  if (perfil.red.validar_ip_remota == 'N') return true;
  // An empty list admits no one: a session stored so by an earlier build.
  if (!HayIpRemota(perfil.red.remotas)) {
    *motivo = kMensajeValidarSinDireccion;
    return false;
  }
  // One byte more than the field, zeroed, so that a host filling its whole field still ends in a
  // terminator. The same holds for nombre below.
  char direccion[sizeof con.remoto.host + 1] = {};
  std::memcpy(direccion, con.remoto.host, sizeof con.remoto.host);
  char nombre[sizeof con.segunda.host + 1] = {};
  std::memcpy(nombre, con.segunda.host, sizeof con.segunda.host);
  // A proxied call whose name does not match is not refused yet: it goes on to the address check.
  if (llegada == 2 && CheckHost(perfil.red.remotas, nombre) == 1) return true;
  std::string sin_resolver;
  if (CheckIp(perfil.red.remotas, direccion, llegada == 8 ? 1 : 0, &sin_resolver) == 1) return true;
  // Unresolved names are reported only on refusal; a match on another entry admits the caller
  // without mentioning them.
  if (!sin_resolver.empty()) *motivo = "sin resolver: " + sin_resolver;
  return false;
}

std::string TextoLlamanteNoAdmitido(const red::RegistroConexion& con, const std::string& motivo) {
  char direccion[sizeof con.remoto.host + 1] = {};
  std::memcpy(direccion, con.remoto.host, sizeof con.remoto.host);
  char texto[sizeof direccion] = {};
  PrintDir(con.red & 0xFF, direccion, texto);
  std::string t = texto;
  if (!motivo.empty()) t += (t.empty() ? "(" : " (") + motivo + ")";
  // Cut to leave room for the terminator in an EOI text field; a long motive loses its end.
  return t.substr(0, T_EOI::kLongitudTexto - 1);
}

int LeerSesion(const Contexto& ctx, const char* nombre, T_Id_Transporte* id, Perfil_sesion* perfil) {
  if (ctx.perfiles->LeerPerfilSesion(nombre, id, perfil) == PERFIL_OK) return 1;
  // A name made only of blanks counts as no name. With a real name there is no second lookup, so a
  // misspelt name cannot end up matching by identifier.
  const bool por_nombre = nombre != nullptr && nombre[strspn(nombre, " ")] != 0;
  if (por_nombre || id == nullptr || id->tipo != kIdTransporteCorto || id->red != kRedTcp) return 0;
  // The identifier becomes long only when that finds the session: a call of
  // no session is told with the identifier it came with.
  T_Id_Transporte largo = *id;
  largo.tipo = kIdTransporteLargo;
  if (ctx.perfiles->LeerPerfilSesion(nombre, &largo, perfil) != PERFIL_OK) return 0;
  *id = largo;
  return 1;
}

int ModificarSesion(const Contexto& ctx, const Perfil_sesion* perfil) {
  return ctx.perfiles->ModificarPerfilSesion(perfil->sesion, perfil) == PERFIL_OK ? 1 : 0;
}

// The limit is inclusive of 52: a profile at 52 gets 52 back, which ActualizarVersion then treats
// as nothing to do, and 53 gets 0.
int VersionRecomendada(const Perfil_sesion* perfil) { return perfil->num_version < 53 ? 52 : 0; }

void ActualizarVersion(const Contexto& ctx, Perfil_sesion* perfil, int version, const char* presentacion) {
  ctx.Log(2, kAmbito, "[%s][FromVersion-%d][ToVersion-%d]\n", perfil->sesion, perfil->num_version, version);
  if (perfil->num_version == version) return;
  // Set before the store because ModificarCamposSesion takes the new value from this copy.
  perfil->num_version = version;
  // For version 52 a buffer of 4049 stops here with nothing stored, while 4050 goes on; versions
  // below 52 skip the test.
  if (version >= 52 && perfil->longitud_tampon < 4050) {
    ctx.Log(1, kAmbito, "[%s][Perfil]:Longitud Tampon no permite actualizar a V%d\n", perfil->sesion, version);
    return;
  }
  if (ctx.perfiles->ModificarCamposSesion(perfil, PERFIL_CAMPOS_VERSION) != PERFIL_OK) {
    ctx.Log(1, kAmbito, "[%s][Perfil]:Error al modificar la sesion a V%d\n", perfil->sesion, version);
    return;
  }
  ctx.Log(2, kAmbito, "Actualizar Presentacion [%s]\n", presentacion);
  RegistroPerfilG r;
  // By now the session's version is stored; a presentation that cannot be read ends the work
  // without undoing that.
  if (ctx.perfiles->LeerPerfilSesionZOP(kPerfilGPresentacion, presentacion, &r) != PERFIL_OK) return;
  char v[sizeof r.ver_zop_remota + 8];
  // Padded to two characters, so 7 becomes " 7" and 52 stays "52". The copy below keeps the last
  // byte of the field zero.
  std::snprintf(v, sizeof v, "%2u", static_cast<unsigned>(version));
  std::memset(r.ver_zop_remota, 0, sizeof r.ver_zop_remota);
  std::memcpy(r.ver_zop_remota, v, strnlen(v, sizeof r.ver_zop_remota - 1));
  if (ctx.perfiles->ModificarPerfilSesionZOP(kPerfilGPresentacion, presentacion, &r) == PERFIL_OK)
    ctx.Log(2, kAmbito, "OK\n");
}

void DameDatosRed(const Perfil_sesion* perfil, int numero, T_Net_Param* param) {
  std::memset(param, 0, sizeof *param);
  // When the number does not match, tipo stays 0, which RotarDirecciones refuses to rotate. Both
  // indexes start at 0 in either case.
  if (perfil->red.tipo == numero) {
    param->tipo = kRedTcp;
    param->bloque = perfil->red;
  }
  ambito = kAmbito;
  LogInfo(2, "[%s][Datos Red %X][Id %d]\n", perfil->sesion, static_cast<unsigned>(numero), param->tipo);
}

int RotarDirecciones(const T_Net_Param* param, int* indice_proxy, int* indice_remoto, int siguiente_proxy) {
  // Every exit passes through here, so the log shows the indexes as the caller will receive them.
  auto fin = [&](int resultado) {
    ambito = kAmbito;
    LogInfo(2, "[RotarDirecciones][Red%d]: L=%d R=%d\n", param->tipo, *indice_proxy, *indice_remoto);
    return resultado;
  };
  if (param->tipo != kRedTcp) return fin(0);
  // Remote addresses turn fastest: a nonzero index from RotarIP is the next one to try with the
  // same proxy. On 0, or when siguiente_proxy asks to skip the rest, the remote index restarts and
  // the proxy advances.
  if (!siguiente_proxy) {
    *indice_remoto = RotarIP(*indice_remoto, param->bloque.remotas);
    if (*indice_remoto != 0) return fin(0);
  }
  *indice_remoto = 0;
  if (param->bloque.proxy_quirven != 'S') return fin(1);
  *indice_proxy = RotarIP(*indice_proxy, param->bloque.proxies);
  // A proxy index back at 0 means the proxies have gone round too, so the result is 1; at 2, say,
  // it is 0 and the call can be retried.
  return fin(*indice_proxy == 0 ? 1 : 0);
}

void UpdateDirecciones(const Contexto& ctx, Perfil_sesion* perfil, int red, int indice_proxy, int indice_remoto) {
  // Both indexes at 0 mean the first pair is still in use, so there is nothing to store.
  if (perfil->guardar_rotaciones != 'S' || red != kRedTcp || (indice_proxy == 0 && indice_remoto == 0)) return;
  UpdateIp(indice_remoto, perfil->red.remotas);
  ctx.perfiles->ModificarCamposSesion(perfil, PERFIL_CAMPOS_DIRECCIONES);
}

int HayRemoto(int red, const Perfil_sesion* perfil) {
  if (red == kRedTcp) return HayIpRemota(perfil->red.remotas);
  ambito = kAmbito;
  _Alarma(1, "[%s]:red (%d): desconocida", perfil->sesion, red);
  return 0;
}

int GetPresentacion(const Contexto& ctx, const Perfil_sesion* perfil, char* presentacion) {
  // An empty session name is taken as a profile never read, and stops the search before its codes
  // are used.
  if (perfil == nullptr || perfil->sesion[0] == 0) {
    ambito = kAmbito;
    _Alarma(1, "[%s]:falta leer perfil", perfil ? perfil->sesion : "");
    return 0;
  }
  // Adapts the context's sequential read to the callable that CodesToPresentacionEn expects; the
  // cursor is passed through so that each call can continue the scan.
  auto buscar = [&ctx](RegistroPerfilG* r, uint64_t* cursor) { return ctx.perfiles->BuscarSecPerfilSesionZOP(r, cursor); };
  if (CodesToPresentacionEn(buscar, presentacion, perfil->codigo_local, perfil->codigo_remoto, perfil->aplic,
                            nullptr) == PERFIL_OK)
    return 1;
  ambito = kAmbito;
  _Alarma(1, "[%s]:presentacion asociada desconocida", perfil->sesion);
  return 0;
}

int EsLiberacionPX(int codigo) { return codigo == 254 ? 1 : 0; }

// Several diagnostics can share a code: 102, 103 and 104 all give 159. A result of 0 means no code
// is assigned, as for 105.
int TCP_EOI(int diagnostico) {
  switch (diagnostico) {
    case 89: return 160;
    case 99: return 161;
    case 101: return 162;
    case 102: case 103: case 104: return 159;
    case 110: return 167;
    case 111: return 163;
    case 112: return 164;
    case 113: return 165;
    default: return 0;
  }
}
