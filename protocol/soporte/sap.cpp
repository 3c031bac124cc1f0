/*
 * Turns the connection records into unit bodies and back, with the session profile as the source
 * of versions, codes and crypto settings. To send, the Set functions fill a record and the
 * StructToString functions lay it out as a fixed header and a variable list, leaving "---" where
 * ClaveToData later puts the code. To receive, the StringToStruct functions check the profile
 * version, then walk the list and take the codes from the session code lying after the body. On
 * both paths the unit's length leaves out the 3 code bytes. Alarms and log lines share the global
 * scope, set again before each one.
 */
#include "protocol/soporte/sap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/estado/alarma.h"
#include "convert/lib/variables.h"
#include "platform/utiles/bcd.h"
#include "protocol/soporte/escaner.h"

namespace {

constexpr const char* kAmbito = "convert";
constexpr int kVersionMinima = 30;
// List offsets count from data byte 0, code included, so a body length is the offset minus
// kLongCodigoPdu plus the list: an empty SAP list gives 10 - 3 = 7.
constexpr int32_t kInicioListaSap = 10;
constexpr int32_t kInicioListaSar = 9;
// The 9 header bytes plus the longest list: 9 + 1260 = 1269.
constexpr int32_t kLimpiezaSar = 1269;

// These ids travel on the wire and also index the 16-slot answer table in SAR_ParseVariables, so
// an id above 15 needs a larger table there.
enum : int {
  V_IDENTIFICADOR = 2, V_LONGITUD = 3, V_SINCRONISMO = 4, V_CARACTER_SET = 5, V_COMPRESION = 6,
  V_CONEXION = 7, V_CRC = 8, V_CIFRADO = 9, V_CONFIDENCIALIDAD = 10, V_AUTENTICACION = 11,
  V_INCERTIDUMBRE = 12, V_CLAVE_SESION = 13, V_FIRMA = 14, V_DESCONEXION = 15
};

void PonBe32(unsigned char* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  p[0] = static_cast<unsigned char>(u >> 24);
  p[1] = static_cast<unsigned char>(u >> 16);
  p[2] = static_cast<unsigned char>(u >> 8);
  p[3] = static_cast<unsigned char>(u);
}

uint32_t LeeBe32(const unsigned char* p) {
  // Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would be
  // shifted into the sign bit.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Appends a variable with a value; the list never passes the data area.
class Lista {
 public:
  // pos_ is an absolute offset into the data area that the codec moves forward, while n() is
  // relative to the list start and is the N written in the header.
  Lista(T_SSDU* u, int32_t inicio) : u_(u), inicio_(inicio), pos_(inicio) {}
  void Var(int id, const void* valor, int ln) {
    VAR_Send(id, ln, valor, u_->datos, T_SSDU::kMaxDatos, &pos_);
  }
  void Byte(int id, int32_t v) {
    // Only the low 8 bits travel, so 255 fits and 256 would go out as 0.
    const unsigned char b = static_cast<unsigned char>(v);
    Var(id, &b, 1);
  }
  void Resultado(int id) { VAR_SendResult(id, kResultadoRespuesta, u_->datos, T_SSDU::kMaxDatos, &pos_); }
  int32_t n() const { return pos_ - inicio_; }

 private:
  T_SSDU* u_;
  int32_t inicio_;
  int pos_;
};

void Alarma(const char* formato, const char* sesion, int version = 0) {
  // The scope is a global that other code may have changed, so it is set right before the alarm.
  // Formats without a version simply leave the last argument unused.
  ambito = kAmbito;
  _Alarma(1, formato, sesion, version);
}

// Codes and application of the 18-byte session code.
void DesdeCodigoSesion(const unsigned char* codigo, T_SAX_CIFRADO* cifrado, char* local, char* remoto, char* aplic) {
  // The code is two packed entities followed by 6 application bytes. They are stored in wire
  // order, without swapping: the first entity becomes the local code and the second the remote
  // one.
  std::memcpy(cifrado->codigo_sesion, codigo, kLongCodigoSesion);
  char c[10];
  DesempaquetarEntidad(codigo, c);
  std::memcpy(local, c, 10);
  DesempaquetarEntidad(codigo + kLongEntidadEmpaquetada, c);
  std::memcpy(remoto, c, 10);
  // No terminator is written after the 6 bytes; the text ends properly because the record was
  // zeroed before parsing.
  std::memcpy(aplic, codigo + 2 * kLongEntidadEmpaquetada, 6);
}

void CopiaCodigos(const Perfil_sesion* p, char* local, char* remoto, char* aplic, unsigned char* codigo_sesion) {
  std::memcpy(local, p->codigo_local, 16);
  std::memcpy(remoto, p->codigo_remoto, 16);
  std::memcpy(aplic, p->aplic, 16);
  ConstruirCodigoSesion(p->codigo_local, p->codigo_remoto, p->aplic, codigo_sesion);
}

void VolcadoHex(const char* titulo, const unsigned char* datos, int32_t ln) {
  ambito = kAmbito;
  LogDump(2, titulo, datos, ln);
}

// Copies a value of at most `cap` bytes; false when longer.
bool CopiaValor(const unsigned char* valor, int ln, unsigned char* destino, int32_t cap, int32_t* destino_ln) {
  // The length is checked before anything is written, so a refused value leaves both the
  // destination and its length as they were.
  if (ln < 0 || ln > cap) return false;
  if (ln > 0) std::memcpy(destino, valor, static_cast<size_t>(ln));
  *destino_ln = ln;
  return true;
}

// Reads one SAP entry into the record; false when malformed.
bool EntradaSap(int id, int obligatoria, const unsigned char* v, int ln, T_SAP* sap) {
  T_Notificacion& n = sap->notificacion;
  // Accepts exactly one byte; an empty or longer value makes the whole SAP malformed.
  auto un_byte = [&](int32_t* campo) {
    if (ln != 1) return false;
    *campo = v[0];
    return true;
  };
  switch (id) {
    case V_IDENTIFICADOR:
      // A shorter identifier is accepted and its remaining bytes stay 0 from the initial clearing.
      if (ln < 0 || ln > 8) return false;
      if (ln > 0) std::memcpy(sap->identificador, v, static_cast<size_t>(ln));
      return true;
    case V_LONGITUD: {
      if (ln < 0 || ln > 4) return false;
      uint32_t x = 0;
      // Big-endian accumulation over whatever length came: bytes 01 2C give 1, then 256 + 44 =
      // 300. An empty value gives 0.
      for (int i = 0; i < ln; ++i) x = (x << 8) | v[i];
      n.longitud_transmision = static_cast<int32_t>(x);
      return true;
    }
    case V_SINCRONISMO: return un_byte(&sap->sincronismo);
    case V_CARACTER_SET: return un_byte(&n.caracter_set);
    case V_COMPRESION: return un_byte(&n.compresion);
    case V_CRC: return un_byte(&n.crc);
    case V_CONFIDENCIALIDAD: return un_byte(&n.confidencialidad);
    case V_DESCONEXION: return un_byte(&n.desconexion_automatica);
    case V_CONEXION:
      if (!un_byte(&sap->tipo_conexion)) return false;
      // The negotiation block gets 4 whatever arrived; the received byte stays in
      // sap->tipo_conexion. The values reported below are only logged and do not refuse the SAP.
      n.tipo_conexion = 4;
      ambito = kAmbito;
      if (sap->tipo_conexion <= 3)
        LogInfo(1, "[SAP]:Tipo de conexion obsoleta\n");
      else if (sap->tipo_conexion != 5)
        LogInfo(1, "[SAP]:Tipo de conexion desconocida (%0X)\n", static_cast<unsigned>(sap->tipo_conexion));
      return true;
    case V_CIFRADO:
      if (!un_byte(&n.cifrado)) return false;
      ambito = kAmbito;
      LogInfo(2, "SAP Criptografia=%d\n", n.cifrado);
      // Undoes the folding done by SAP_StructToString: 2 on the wire is cipher 1 plus a key
      // change. Other values are kept as they came.
      if (n.cifrado == 2) {
        n.cifrado = 1;
        n.cambio_clave = 1;
      }
      return true;
    case V_AUTENTICACION:
      // The length test comes first so that v[0] is read only when there is one byte; the log
      // shows FF when the length was the problem.
      if (ln != 1 || v[0] > 1) {
        ambito = kAmbito;
        LogInfo(1, "[SAP]:Alg. autenticacion invalido (%0X)\n", ln == 1 ? v[0] : 0xFFu);
        return false;
      }
      n.autenticacion = v[0];
      return true;
    case V_INCERTIDUMBRE:
      if (!CopiaValor(v, ln, sap->cifrado.incertidumbre, kMaxIncertidumbre, &sap->cifrado.incertidumbre_ln))
        return false;
      VolcadoHex("SAP_FromString_INCERT", v, ln);
      return true;
    case V_CLAVE_SESION:
      return CopiaValor(v, ln, sap->cifrado.clave_sesion, kMaxClaveSesion, &sap->cifrado.clave_sesion_ln);
    case V_FIRMA:
      return CopiaValor(v, ln, sap->cifrado.firma, kMaxFirma, &sap->cifrado.firma_ln);
    default:
      // Ids outside the known range arrive here as -1. A mandatory one refuses the unit, since the
      // sender relies on it being understood; an optional one is skipped, its bytes already
      // consumed by VAR_Recv.
      if (obligatoria != 0) return false;
      ambito = kAmbito;
      _Alarma(1, "[SAP]: Variable opcional ignorada");
      return true;
  }
}

// The variable list of a received SAP; false when malformed.
bool SAP_ParseVariables(const T_SSDU* u, T_SAP* sap) {
  // Clearing first matters: variables absent from the list keep these zeros, and the text fields
  // depend on them for their terminators.
  std::memset(sap, 0, sizeof *sap);
  const int32_t cuerpo = u->longitud;
  // The 7 fixed bytes must be present before the list length at data bytes 6-9 is read.
  if (cuerpo < kInicioListaSap - kLongCodigoPdu) return false;
  const auto n = static_cast<int32_t>(LeeBe32(u->datos + 6));
  if (n < 0 || n > kMaxListaSap) {
    ambito = kAmbito;
    LogInfo(1, "[SAP][MAX_LEN %d]:Longitud %d\n", kMaxListaSap, n);
    return false;
  }
  char digitos[5];
  UnpackBCD(u->datos + 3, 4, 4, digitos);
  Escaner(digitos, 4).Sin(4, &sap->notificacion.version);
  // The body must match the list exactly, because the session code is located from N: with N = 20
  // the length must be 27 and the code starts at data byte 30.
  if (u->datos[5] != 0 || cuerpo != n + kInicioListaSap - kLongCodigoPdu) return false;
  // Defaults for variables the sender leaves out. Disconnection travels only when it is 0, so
  // absence means 1, and 255 is the mark SAP_StructToString uses for a value not sent.
  sap->notificacion.desconexion_automatica = 1;
  sap->notificacion.confidencialidad = 255;
  sap->notificacion.autenticacion = 255;
  sap->sincronismo = 0;
  const int fin = kInicioListaSap + n;
  int pos = kInicioListaSap;
  while (pos < fin) {
    int id;
    const unsigned char* valor;
    int ln;
    // The limit given is the end of the list, not of the data area, so an entry cannot be read
    // into the session code that follows.
    const int obligatoria = VAR_Recv(&id, &valor, &ln, u->datos, fin, &pos);
    // Only 0 (optional) and 1 (mandatory) are attributes; another result is treated as a malformed
    // list.
    if (obligatoria != 0 && obligatoria != 1) return false;
    const bool conocida = id >= V_IDENTIFICADOR && id <= V_DESCONEXION;
    if (!EntradaSap(conocida ? id : -1, obligatoria, valor, ln, sap)) return false;
  }
  DesdeCodigoSesion(u->datos + fin, &sap->cifrado, sap->codigo_local, sap->codigo_remoto, sap->aplic);
  return true;
}

// The variable list of a received SAR; false when malformed.
bool SAR_ParseVariables(const T_SSDU* u, T_SAR* sar) {
  // Unlike the SAP parser this one does not clear the record: SAR_StringToStruct must have done
  // so.
  const int32_t cuerpo = u->longitud;
  if (cuerpo < kInicioListaSar - kLongCodigoPdu) return false;
  const auto n = static_cast<int32_t>(LeeBe32(u->datos + 5));
  if (n < 0 || n > kMaxListaSap || u->datos[4] != 0 || cuerpo != n + kInicioListaSar - kLongCodigoPdu)
    return false;
  const int estado = u->datos[3];
  // Status 1 is an acceptance that asks for a key change. Status 6 sets both refusal flags, and
  // another non-zero status, such as 4, counts as a plain refusal.
  if (estado == 1) {
    sar->cambio_clave = 1;
  } else if (estado == 6) {
    sar->rechazado = 1;
    sar->version_rechazada = 1;
  } else if (estado != 0) {
    sar->rechazado = 1;
  }
  // Maps an id to the slot that receives the low byte of its result. Slots 0-2 and 12-14 stay
  // null, so those ids fall through to the branches that copy a value, or are ignored when no
  // branch takes them.
  int32_t* respuestas[16] = {};
  respuestas[V_LONGITUD] = &sar->longitud_transmision;
  respuestas[V_SINCRONISMO] = &sar->sincronismo;
  respuestas[V_CARACTER_SET] = &sar->caracter_set;
  respuestas[V_COMPRESION] = &sar->compresion;
  respuestas[V_CONEXION] = &sar->tipo_conexion;
  respuestas[V_CRC] = &sar->crc;
  respuestas[V_CIFRADO] = &sar->cifrado_respuesta;
  respuestas[V_CONFIDENCIALIDAD] = &sar->confidencialidad;
  respuestas[V_AUTENTICACION] = &sar->autenticacion;
  respuestas[V_DESCONEXION] = &sar->desconexion_automatica;
  const int fin = kInicioListaSar + n;
  int pos = kInicioListaSar;
  while (pos < fin) {
    int id;
    const unsigned char* valor;
    int ln;
    int resultado;
    if (VAR_RecvResult(&id, &valor, &ln, &resultado, u->datos, fin, &pos) != 0) return false;
    if (id == V_IDENTIFICADOR) {
      if (ln < 0 || ln > 8) return false;
      if (ln > 0) std::memcpy(sar->identificador, valor, static_cast<size_t>(ln));
    } else if (id >= 0 && id < 16 && respuestas[id] != nullptr) {
      *respuestas[id] = resultado & 0xFF;
    } else if (id == V_INCERTIDUMBRE) {
      if (!CopiaValor(valor, ln, sar->cifrado.incertidumbre, kMaxIncertidumbre, &sar->cifrado.incertidumbre_ln))
        return false;
      VolcadoHex("SAR_FromString_INCERT", valor, ln);
    } else if (id == V_CLAVE_SESION) {
      if (!CopiaValor(valor, ln, sar->cifrado.clave_sesion, kMaxClaveSesion, &sar->cifrado.clave_sesion_ln))
        return false;
    } else if (id == V_FIRMA) {
      if (!CopiaValor(valor, ln, sar->cifrado.firma, kMaxFirma, &sar->cifrado.firma_ln)) return false;
    }
  }
  DesdeCodigoSesion(u->datos + fin, &sar->cifrado, sar->codigo_local, sar->codigo_remoto, sar->aplic);
  return true;
}

}  // namespace

int SetSapCodes(T_SAP* sap, const Perfil_sesion* perfil) { return SetSapCodesEn(sap, perfil, time(nullptr)); }

int SetSapCodesEn(T_SAP* sap, const Perfil_sesion* p, time_t ahora) {
  if (p->num_version < kVersionMinima) {
    Alarma("[SAP %s][SetCodes]: Version %d descatalogada", p->sesion, p->num_version);
    return 0;
  }
  // One copy fills all twelve integers, starting at the profile's num_version. It holds only while
  // both layouts agree, which the static_asserts in sap.h check in part; a field added to one side
  // must be added to the other.
  std::memcpy(&sap->notificacion, &p->num_version, sizeof sap->notificacion);
  sap->notificacion.tercero = 0;
  sap->sincronismo = 0;
  if (sap->notificacion.version > 50) sap->notificacion.caracter_set = 0;
  if (p->version_cripto != 1) sap->notificacion.cambio_clave = 0;
  // Must run before CopiaCodigos, which writes the session code inside this same crypto block.
  if (p->version_cripto == 0) std::memset(&sap->cifrado, 0, sizeof sap->cifrado);
  struct tm t;
  localtime_r(&ahora, &t);
  char fecha[16];
  std::strftime(fecha, sizeof fecha, "%Y%m%d%H%M%S", &t);
  std::memset(sap->identificador, 0, sizeof sap->identificador);
  // The 14 digits fill bytes 1-7 and byte 0 stays 0: 5 March 2024 at 10:15:30 becomes 00 20 24 03
  // 05 10 15 30. SAP_FechaValidaEn relies on that leading zero byte.
  PackBCD(fecha, sap->identificador + 1, 14);
  CopiaCodigos(p, sap->codigo_local, sap->codigo_remoto, sap->aplic, sap->cifrado.codigo_sesion);
  ambito = kAmbito;
  LogInfo(2, "[SAP %s][SetCodes][CambioClave %d]\n", p->sesion, sap->notificacion.cambio_clave);
  return 1;
}

void SetSarCodes(T_SAR* sar, const Perfil_sesion* p) {
  if (p->num_version < kVersionMinima) {
    Alarma("[SAR %s][SetCodes]: Version %d descatalogada", p->sesion, p->num_version);
    sar->version_rechazada = 1;
  }
  // Runs for a refused version too, so the record carries its codes in both cases.
  CopiaCodigos(p, sar->codigo_local, sar->codigo_remoto, sar->aplic, sar->cifrado.codigo_sesion);
}

int SAP_StructToString(const T_SAP* sap, T_SSDU* u, const Perfil_sesion* p) {
  u->flag = 0;
  if (p->num_version < kVersionMinima) {
    Alarma("[SESION %s]: version %d descatalogada", p->sesion, p->num_version);
    u->longitud = 0;
    return 0;
  }
  const T_Notificacion& n = sap->notificacion;
  std::memcpy(u->datos, "---", 3);
  char digitos[16];
  // Padding to four digits fills both bytes: version 41 is "0041", packed as 00 41.
  std::snprintf(digitos, sizeof digitos, "%.4u", static_cast<uint32_t>(n.version));
  PackBCD(digitos, u->datos + 3, 4);
  u->datos[5] = 0;
  Lista l(u, kInicioListaSap);
  l.Var(V_IDENTIFICADOR, sap->identificador, 8);
  const auto lt = static_cast<uint32_t>(n.longitud_transmision);
  // Up to 255 takes one byte and more takes two: 4050 goes out as 0F D2. The reader accepts either
  // length.
  if (lt <= 255) {
    l.Byte(V_LONGITUD, static_cast<int32_t>(lt));
  } else {
    const unsigned char b[2] = {static_cast<unsigned char>(lt >> 8), static_cast<unsigned char>(lt)};
    l.Var(V_LONGITUD, b, 2);
  }
  l.Byte(V_CARACTER_SET, n.caracter_set);
  // Values equal to what the reader assumes are left out, which keeps the list short; these
  // conditions and the defaults in SAP_ParseVariables must change together. A connection type of
  // -1 means do not send it.
  if (n.compresion != 0) l.Byte(V_COMPRESION, n.compresion);
  if (sap->tipo_conexion != -1) l.Byte(V_CONEXION, sap->tipo_conexion);
  if (n.desconexion_automatica == 0) l.Byte(V_DESCONEXION, 0);
  if (n.crc != 0) l.Byte(V_CRC, n.crc);
  if (n.cifrado != 0) {
    l.Byte(V_CIFRADO, (n.cifrado == 1 && n.cambio_clave) ? 2 : n.cifrado);
    if (n.confidencialidad != 255) l.Byte(V_CONFIDENCIALIDAD, n.confidencialidad);
    if (n.autenticacion != 255) l.Byte(V_AUTENTICACION, n.autenticacion);
    const T_SAX_CIFRADO& c = sap->cifrado;
    // The stored length is bounded to the array before it is used, so a wrong length in the record
    // cannot read past the field.
    const int32_t ln_inc = std::clamp(c.incertidumbre_ln, 0, kMaxIncertidumbre);
    l.Var(V_INCERTIDUMBRE, c.incertidumbre, ln_inc);
    VolcadoHex("SAP_ToString_INCERT", c.incertidumbre, ln_inc);
    // The session key goes only with a cipher above 2 and authentication 0 or 1; the signature
    // further needs authentication 1.
    if (n.cifrado > 2 && (n.autenticacion == 0 || n.autenticacion == 1))
      l.Var(V_CLAVE_SESION, c.clave_sesion, std::clamp(c.clave_sesion_ln, 0, kMaxClaveSesion));
    if (n.cifrado > 2 && n.autenticacion == 1) l.Var(V_FIRMA, c.firma, std::clamp(c.firma_ln, 0, kMaxFirma));
  }
  // N is known only once the list is complete, so the header is finished last.
  PonBe32(u->datos + 6, l.n());
  u->longitud = l.n() + kInicioListaSap - kLongCodigoPdu;
  return 1;
}

int SAP_StringToStruct(const T_SSDU* u, T_SAP* sap, const Perfil_sesion* p) {
  if (p->num_version < kVersionMinima) {
    Alarma("[SAP %s]: Version %d descatalogada", p->sesion, p->num_version);
    return 0;
  }
  if (SAP_ParseVariables(u, sap)) return 1;
  Alarma("[SAP %s]: formato incorrecto", p->sesion);
  return 0;
}

int SAR_StructToString(const T_SAR* sar, T_SSDU* u, const Perfil_sesion* p) {
  u->flag = 0;
  if (p->num_version < kVersionMinima) {
    Alarma("[SAR %s]: version %d descatalogada", p->sesion, p->num_version);
    u->longitud = 0;
    return 0;
  }
  std::memset(u->datos, 0, kLimpiezaSar);
  std::memcpy(u->datos, "---", 3);
  // A refused version takes precedence over a key change. The loop below replaces either with 4 as
  // soon as one variable is answered.
  unsigned char estado = sar->version_rechazada ? 6 : (sar->cambio_clave ? 1 : 0);
  Lista l(u, kInicioListaSar);
  l.Var(V_IDENTIFICADOR, sar->identificador, 8);
  const std::pair<int, int32_t> respuestas[] = {
      {V_LONGITUD, sar->longitud_transmision}, {V_SINCRONISMO, sar->sincronismo},
      {V_CARACTER_SET, sar->caracter_set},      {V_COMPRESION, sar->compresion},
      {V_CONEXION, sar->tipo_conexion},         {V_DESCONEXION, sar->desconexion_automatica},
      {V_CRC, sar->crc},                        {V_CIFRADO, sar->cifrado_respuesta},
      {V_CONFIDENCIALIDAD, sar->confidencialidad}, {V_AUTENTICACION, sar->autenticacion}};
  // A non-zero slot only selects the id; its own value is not sent, as Resultado writes the fixed
  // answer code. The table's order is the order on the wire.
  for (const auto& [id, valor] : respuestas) {
    if (valor == 0) continue;
    l.Resultado(id);
    estado = 4;
  }
  if (p->version_cripto != 0) {
    const T_SAX_CIFRADO& c = sar->cifrado;
    if (c.incertidumbre_ln > 0) {
      const int32_t ln_inc = std::min(c.incertidumbre_ln, kMaxIncertidumbre);
      l.Var(V_INCERTIDUMBRE, c.incertidumbre, ln_inc);
      VolcadoHex("SAR_ToString_INCERT", c.incertidumbre, ln_inc);
    }
    // These conditions look at the profile's crypto version and authentication, not at the record,
    // which holds only answers.
    if (p->version_cripto != 1 && (p->autenticacion == 0 || p->autenticacion == 1))
      l.Var(V_CLAVE_SESION, c.clave_sesion, std::clamp(c.clave_sesion_ln, 0, kMaxClaveSesion));
    if (p->version_cripto != 1 && p->autenticacion == 1)
      l.Var(V_FIRMA, c.firma, std::clamp(c.firma_ln, 0, kMaxFirma));
  }
  // Written after the list because the answers decide it.
  u->datos[3] = estado;
  u->datos[4] = 0;
  PonBe32(u->datos + 5, l.n());
  u->longitud = l.n() + kInicioListaSar - kLongCodigoPdu;
  return 0;
}

int SAR_StringToStruct(const T_SSDU* u, T_SAR* sar, const Perfil_sesion* p) {
  std::memset(sar, 0, sizeof *sar);
  if (p->num_version < kVersionMinima) {
    Alarma("[SAR %s]: version %d descatalogada", p->sesion, p->num_version);
    return 0;
  }
  if (SAR_ParseVariables(u, sar)) return 1;
  Alarma("[SAR %s]: formato incorrecto", p->sesion);
  return 0;
}

void SAB_StructToString(const T_SAB* sab, T_SSDU* u) {
  std::memcpy(u->datos, "---", 3);
  u->datos[3] = 1;
  char digitos[16];
  // Two digits pack into one byte: reason 5 becomes "05" and then 05.
  std::snprintf(digitos, sizeof digitos, "%.2u", static_cast<uint32_t>(sab->razon));
  PackBCD(digitos, u->datos + 4, 2);
  u->longitud = 2;
  u->flag = 0;
}

void SAB_StringToStruct(const T_SSDU* u, T_SAB* sab) {
  // The zeroed copy stands in for bytes a short body lacks. A body of 2 fills b[0] and b[1] only,
  // so the texts read "0000", "0000" and "00".
  unsigned char b[7] = {};
  const int32_t cuerpo = std::clamp(u->longitud, 0, static_cast<int32_t>(sizeof b));
  std::memcpy(b, u->datos + 3, static_cast<size_t>(cuerpo));
  char digitos[3];
  UnpackBCD(b + 1, 2, 2, digitos);
  Escaner(digitos, 2).Sin(2, &sab->razon);
  char cola[11];
  UnpackBCD(b + 2, 10, 10, cola);
  Escaner(cola, 10).Caracteres(sab->texto1, 4).Caracteres(sab->texto2, 4).Caracteres(sab->texto3, 2);
}

int SAP_FechaValida(const unsigned char* identificador) { return SAP_FechaValidaEn(identificador, time(nullptr)); }

int SAP_FechaValidaEn(const unsigned char* identificador, time_t ahora) {
  char digitos[17];
  UnpackBCD(identificador, 16, 16, digitos);
  int32_t anio = 0, mes = 0, dia = 0, hora = 0, minuto = 0, segundo = 0;
  Escaner e(digitos, 16);
  // The year takes six digits because the identifier starts with a zero byte: "002024" reads as
  // 2024.
  e.Sin(6, &anio).Sin(2, &mes).Sin(2, &dia).Sin(2, &hora).Sin(2, &minuto).Sin(2, &segundo);
  if (!e.ok()) return 0;
  struct tm t {};
  t.tm_year = anio - 1900;
  t.tm_mon = mes - 1;
  t.tm_mday = dia;
  t.tm_hour = hora;
  t.tm_min = minuto;
  t.tm_sec = segundo;
  // A negative value lets mktime work out daylight saving for that date, matching the local time
  // used when the identifier was built.
  t.tm_isdst = -1;
  const time_t sello = mktime(&t);
  if (sello == static_cast<time_t>(-1)) return 0;
  const double diferencia = difftime(ahora, sello);
  // 172800 is 48 hours in seconds (48 x 3600). Both ends are excluded, and a stamp in the future
  // is accepted within the same margin.
  return (diferencia > -172800.0 && diferencia < 172800.0) ? 1 : 0;
}
