// The message table of quirvenp on queue 78.
#include "protocol/entorno_quirvenp.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

#include "common/estado/texto_log.h"
#include "platform/perfil/log_operador.h"
#include "platform/utiles/ficheros.h"
#include "protocol/registros_entorno.h"
#include "protocol/senales.h"
#include "protocol/soporte/resumen_rechazos.h"
#include "protocol/transporte/entorno_transporte.h"
#include "server/lib/mensajes.h"

namespace {

using qvn::srv::CodificaProtocolo;
using qvn::srv::DecodificaProtocolo;
using qvn::srv::EscribeTexto;
using qvn::srv::MensajeProtocolo;

// Requests and confirmations go to instance 0 of the server module. Reports go to all menu
// instances, except an E00_res that names one menu.
constexpr ClaveCola kServidor{MODULO_SERVIDOR_G, 0};
constexpr ClaveCola kMenus{MODULO_MENU, TODAS_LAS_INSTANCIAS};

// Texts of the end-of-operation codes reported by the frame; each layer adds
// its own.
const std::map<int32_t, const char*>& TextosEOI() {
  // Built on the first call and shared by all later ones. The keys are the EOI codes the layers
  // report, grouped by layer and not sorted in the source; the map orders them itself. A code
  // without an entry is still reported, as TextoEOI falls back to its number. When a code is
  // added, check SeResume as well if a remote caller can provoke it at will.
  static const std::map<int32_t, const char*> t = {
      {75, "No se puede leer el perfil de la sesion"},
      {76, "No quedan entradas libres para la sesion"},
      {77, "La sesion no esta activa"},
      {96, "La sesion solo admite llamadas entrantes"},
      {146, "Mensaje A8R no admitido"},
      // FTAM.
      {4, "Emision solicitada a RTSE"},
      {8, "Consulta del tampon emisor remoto enviada"},
      {9, "Consulta del tampon receptor remoto enviada"},
      {12, "Emision terminada con error"},
      {13, "Emision completada"},
      {19, "El servidor de gestion rechaza la peticion"},
      {34, "Emision abortada: sin respuesta o sin progreso"},
      {37, "Emision abortada: sin respuesta al inicio"},
      {39, "Emision abortada: sin respuesta al fin"},
      {40, "Recepcion abortada: sin respuesta a la peticion"},
      {44, "Tampon receptor no disponible"},
      {45, "Peticion de emision (o tampon emisor no disponible)"},
      {47, "Emision cancelada"},
      {49, "Recepcion cancelada"},
      {51, "Emision abortada"},
      {54, "Actividad entrante aceptada"},
      {70, "SENTIDO TRAFICO no permite emitir"},
      {72, "SENTIDO TRAFICO no permite recibir"},
      {74, "La sesion no esta asociada"},
      {79, "Presentacion de la sesion desconocida"},
      {80, "A1P ya pendiente"},
      {81, "A2P ya pendiente"},
      {82, "Asociacion en curso"},
      {85, "La compresion de la actividad entrante no es la de COMPRESION"},
      {86, "SENTIDO TRAFICO no admite actividades entrantes"},
      {88, "A1R aceptado"},
      {89, "A2R aceptado"},
      {95, "Recepcion solicitada a RTSE"},
      {97, "A3R aceptado"},
      {98, "A4R aceptado"},
      {101, "Emision aceptada"},
      {103, "Recepcion terminada con error"},
      {104, "Recepcion completada"},
      {110, "Recepcion abortada: sincronismo fuera de actividad"},
      {111, "Emision abortada (codigo 12)"},
      {112, "Recepcion abortada: inicio fuera de lugar"},
      {113, "Recepcion abortada: fin fuera de lugar"},
      {114, "A3P enviado"},
      {115, "A4P enviado"},
      {116, "A1P enviado"},
      {117, "A2P enviado"},
      {118, "Conexion ya solicitada"},
      {133, "Liberacion rechazada: actividad en curso"},
      {134, "La sesion ya esta asociada"},
      {135, "Recepcion ya en curso"},
      {147, "Tampon cifrado 2.2 en sesion sin cifrado"},
      {148, "Tampon cifrado 2.2 en sesion con CAMBIO CLAVE"},
      {149, "La clave del tampon cifrado 2.2 no es la del perfil"},
      {150, "Longitud de registro del tampon emisor distinta de LONGITUD TAMPON"},
      {151, "COMPRESION S con tampon marcado"},
      {152, "Longitud de registro del tampon receptor distinta de LONGITUD TAMPON"},
      {153, "Tampon cifrado en sesion con COMPRESION S"},
      {158, "A7I enviado"},
      {168, "El total de registros del emisor no es el del tampon receptor"},
      {169, "El tampon del emisor no es el recibido en parte"},
      {182, "Emision completada, pendiente de la confirmacion de la pasarela"},
      {183, "SWR recibido con el tampon emisor sin completar"},
      {184, "El identificador del SWR no es el del tampon emisor"},
      {185, "La pasarela no confirma la emision"},
      {186, "Version de gestion del emisor rechazada"},
      {194, "Confirmacion enviada al remoto"},
      {195, "Peticion de confirmacion enviada al remoto"},
      // Reliable transfer (RTSE).
      {10, "Emision abortada por el receptor: registro ilegible en el emisor"},
      {11, "Recepcion abortada por el emisor: registro ilegible en el emisor"},
      {17, "No se puede escribir el fichero tampon receptor"},
      {35, "Emision abortada por el receptor: sin respuesta o error de escritura"},
      {36, "Recepcion abortada por el emisor: sin respuesta o sin progreso"},
      {46, "Actividad rechazada por el receptor"},
      {48, "Emision abortada por el receptor (motivo 2)"},
      {50, "Recepcion abortada por el emisor (motivo 2)"},
      {52, "Emision abortada por el receptor: perfiles incompatibles"},
      {53, "Recepcion abortada por el emisor: perfiles incompatibles"},
      {83, "Emision abortada por el receptor (motivo 4)"},
      {84, "Registros fuera de secuencia"},
      {107, "Emision abortada por el receptor: unidad fuera de lugar"},
      {108, "Recepcion abortada por el emisor: unidad fuera de lugar"},
      {136, "Peticion de recepcion ignorada: emision en curso"},
      {137, "Actividad rechazada por el receptor (2)"},
      {138, "Actividad rechazada por el receptor: sin fichero tampon receptor"},
      {139, "Actividad rechazada por el receptor (4)"},
      {140, "Actividad rechazada por el receptor: numeros de secuencia distintos"},
      {141, "Actividad rechazada por el receptor: el tampon a reanudar no es el suyo"},
      {142, "Actividad rechazada por el emisor (2)"},
      {143, "Actividad rechazada por el emisor (3)"},
      {144, "Actividad rechazada por el emisor (4)"},
      {187, "El fichero tampon ya consta como emitido completo"},
      // Transport layer.
      {56, "Llamada abandonada"},
      {68, "Llamada cruzada rechazada"},
      {105, "Unidad recibida con CRC erroneo"},
      {188, "Llamada entrante de sesion desconocida"},
      {190, "No quedan canales libres"},
      // Session layer.
      {5, "Conexion de transporte establecida"},
      {64, "Llamada fuera del horario de la sesion"},
      {65, "Llamada rechazada: red o direccion no admitida"},
      {66, "Llamada entrante aceptada"},
      {67, "Llamada entrante aceptada durante una llamada saliente"},
      {69, "Llamada entrante rechazada: la sesion solo llama"},
      {71, "Llamada saliente no admitida o sin direccion remota"},
      {119, "Conexion de transporte solicitada"},
      {171, "El remoto no abre la sesion"},
      // Association (ACSE).
      {2, "Asociacion confirmada"},
      {3, "Asociacion aceptada"},
      {20, "Conexion abortada (diagnostico 1)"},
      {31, "Conexion abortada: unidad de datos erronea"},
      {33, "No quedan redes por intentar"},
      {38, "Conexion abortada (diagnostico 41)"},
      {42, "Conexion abortada: unidad de protocolo erronea"},
      // The peer's file-transfer controller ended the association because an
      // activity was refused or failed (the refusal's own line says why).
      {55, "Conexion terminada por el remoto: actividad rechazada o fallida"},
      {57, "Conexion abortada por el remoto"},
      {58, "Llamada no atendida"},
      {59, "Asociacion terminada por el operador"},
      {61, "Conexion abortada (causa 5)"},
      {62, "No se puede modificar el perfil de la sesion"},
      {94, "Asociacion solicitada"},
      {172, "No quedan direcciones remotas con puerto a las que llamar"},
      // Short enough that the address it is given, up to 64 characters,
      // fits whole in the menus' 140 after it.
      {173, "La direccion llamada no tiene puerto: solo admite llamadas del remoto"},
      {102, "Conexion abortada (diagnostico 50)"},
      {109, "Conexion abortada (causa 13)"},
      {122, "Conexion rechazada: juego de caracteres"},
      {124, "Conexion rechazada: parametro 3"},
      {131, "Conexion abortada (diagnostico 18)"},
      {132, "Conexion abortada (diagnostico 17)"},
      {159, "Red inalcanzable"},
      {160, "Red: peticion de conexion sin respuesta (89)"},
      {161, "Direccion remota no valida o sin resolver"},
      {162, "Red: direccion no disponible"},
      {163, "Conexion rechazada por el remoto"},
      {164, "Red: el remoto ha cerrado la conexion"},
      {165, "Red: remoto inalcanzable"},
      {167, "Tiempo de conexion agotado"},
      {191, "Conexion abortada (causa 257)"},
      {193, "Conexion abortada (diagnostico 202)"},
      // Presentation layer.
      {22, "Conexion abortada: error criptografico 90"},
      {23, "Conexion abortada: error criptografico 91"},
      {24, "Conexion abortada: error criptografico 92"},
      {25, "Conexion abortada: error criptografico 93"},
      {26, "Conexion abortada: error criptografico 94"},
      {27, "Conexion abortada: error criptografico 95"},
      {28, "Conexion abortada: error criptografico 96"},
      {29, "Conexion abortada: error criptografico 97"},
      {30, "Conexion abortada: error criptografico 98"},
      {32, "Conexion abortada: la incertidumbre no coincide"},
      {73, "Peticion de conexion (SAP) ilegible"},
      {120, "SAP enviado con cambio de clave DES22"},
      {121, "SAP recibido con cambio de clave DES22"},
      {123, "Conexion rechazada: CRC"},
      {125, "Conexion rechazada: compresion"},
      {126, "Conexion rechazada: sincronismo de aplicacion"},
      {127, "Conexion rechazada: version de cifrado"},
      {128, "Conexion rechazada: longitud de transmision"},
      {129, "Conexion rechazada: tipo de conexion"},
      {130, "Conexion rechazada: version"},
      {155, "Conexion rechazada: confidencialidad"},
      {156, "Conexion rechazada: autenticacion"},
      {157, "Conexion rechazada: desconexion automatica"},
      {170, "Peticion de conexion (SAP) fuera de plazo"},
      {192, "Version de la peticion de conexion distinta de la del perfil"},
  };
  return t;
}

// Only builds the reason text. The readers below put it in *error and return null, or false in
// LeerProtocolo, so a message of the wrong size never becomes a signal.
std::string Longitudes(size_t len, const char* esperado) {
  return std::to_string(len) + " bytes, se esperan " + esperado;
}

template <class Def>
std::unique_ptr<SenalCon<typename Def::Param>> Nueva() {
  // The pointer keeps the signal's concrete type, so a reader can fill `param` directly; it turns
  // into a plain Senal pointer only when the reader returns it.
  return xGetSignal<Def>();
}

// A menu request carrying a session name and nothing else (33 bytes).
template <class Def>
TablaEntorno::Entrada SoloSesion(uint16_t tipo) {
  // The lambda captures nothing: the signal type is fixed by the template argument and the message
  // type by the row. One body therefore serves E11, ECP, ECR, EPE and EPR, which differ only in
  // the signal they create.
  return {tipo, [](const uint8_t* c, size_t len, ClaveCola, std::string* error) -> std::unique_ptr<Senal> {
            // The length must match exactly. A shorter message would make the assignment below
            // read past its end, and a longer one is some other message.
            if (len != Session_Type::kLongitud) {
              *error = Longitudes(len, "33");
              return nullptr;
            }
            auto s = Nueva<Def>();
            s->param.sesion.asignar(reinterpret_cast<const char*>(c), len);
            return s;
          }};
}

// The server's 92-byte protocol message; false (and the reason) otherwise.
bool LeerProtocolo(const uint8_t* c, size_t len, MensajeProtocolo* m, std::string* error) {
  // The length is tested first, so the decoder runs only on a message of the full size. A decoding
  // failure gives the same length text, even when the length itself was right.
  if (len != MensajeProtocolo::kLongitud || !DecodificaProtocolo(c, len, *m)) {
    *error = Longitudes(len, "92");
    return false;
  }
  return true;
}

// A1R to A4R and A8R: result = first code, number = second code, transfer
// identifier = text.
template <class Def>
TablaEntorno::Entrada Respuesta(uint16_t tipo) {
  // Session and presentation select the conversation, and the two codes travel in fixed places
  // whatever the answer is, so A1R to A4R and A8R share this reader. The codes are passed on as
  // they come; judging them is left to the process that receives the signal.
  return {tipo, [](const uint8_t* c, size_t len, ClaveCola, std::string* error) -> std::unique_ptr<Senal> {
            MensajeProtocolo m;
            if (!LeerProtocolo(c, len, &m, error)) return nullptr;
            auto s = Nueva<Def>();
            s->param.sesion.asignar(m.sesion.c_str());
            s->param.presentacion.asignar(m.presentacion.c_str());
            s->param.resultado = m.codigo1;
            s->param.numero = m.codigo2;
            // At most the field size minus one characters are copied, which keeps the last byte
            // free for the terminator. A shorter text is padded with zeros up to there.
            std::strncpy(s->param.id_transmision, m.texto.c_str(), sizeof s->param.id_transmision - 1);
            return s;
          }};
}

// TACK and ACK: the letter is the low byte of the first code.
template <class Def>
TablaEntorno::Entrada Confirmacion(uint16_t tipo) {
  return {tipo, [](const uint8_t* c, size_t len, ClaveCola, std::string* error) -> std::unique_ptr<Senal> {
            MensajeProtocolo m;
            if (!LeerProtocolo(c, len, &m, error)) return nullptr;
            auto s = Nueva<Def>();
            s->param.sesion.asignar(m.sesion.c_str());
            s->param.presentacion.asignar(m.presentacion.c_str());
            // Going through an unsigned 16-bit value keeps the sign out of the mask. A first code
            // of 69 gives 'E', and so does 325 (0x0145), because the high byte is dropped.
            s->param.letra = static_cast<char>(static_cast<uint16_t>(m.codigo1) & 0xFF);
            return s;
          }};
}

// EDP and EDR arrive in two shapes, and `flag` tells the receiving process where the end came
// from. The short protocol message sets it to 1. The bare 33-byte session name sets it to 1 when
// the sender is the server module and to 0 for other senders, such as a menu. Any other length is
// refused, and the signal already created is freed by its unique_ptr on the way out.
template <class Def>
TablaEntorno::Entrada FinTransferencia(uint16_t tipo) {
  return {tipo, [](const uint8_t* c, size_t len, ClaveCola remitente, std::string* error) -> std::unique_ptr<Senal> {
            auto s = Nueva<Def>();
            if (len == MensajeProtocolo::kLongitudCorta) {
              MensajeProtocolo m;
              DecodificaProtocolo(c, len, m);
              s->param.sesion.asignar(m.sesion.c_str());
              s->param.flag = 1;
            } else if (len == Session_Type::kLongitud) {
              s->param.sesion.asignar(reinterpret_cast<const char*>(c), len);
              // The body is identical for both kinds of sender here, so the module in the sender's
              // queue key is the only thing that tells them apart.
              s->param.flag = remitente.modulo == MODULO_SERVIDOR_G ? 1 : 0;
            } else {
              *error = Longitudes(len, "33 o 54");
              return nullptr;
            }
            return s;
          }};
}

// Reads an expedited unit: session name, data length, flag, PDU code and then the data. The length
// stated inside the message has to agree with the size of the message as received. With the
// 48-byte header named in the error text, a unit of 10 data bytes is accepted only in a message of
// 58 bytes, and a unit of 0 only in one of 48.
template <class Def>
TablaEntorno::Entrada Expedita(uint16_t tipo) {
  return {tipo, [](const uint8_t* c, size_t len, ClaveCola, std::string* error) -> std::unique_ptr<Senal> {
            int32_t n = -1;
            // The length field is read only when the whole header is present; otherwise n stays -1
            // and the next test refuses the message. memcpy is used because the byte buffer gives
            // no alignment guarantee for a 32-bit read.
            if (len >= UnidadExpedita::kOffDatos) std::memcpy(&n, c + UnidadExpedita::kOffLongitud, 4);
            // A negative n is ruled out before it is converted to size_t, where it would turn into
            // a huge value. The upper bound keeps the final copy within kMaxDatos, and the last
            // comparison refuses both missing data and trailing bytes.
            if (len < UnidadExpedita::kOffDatos || n < 0 || static_cast<size_t>(n) > UnidadExpedita::kMaxDatos ||
                len != UnidadExpedita::kOffDatos + static_cast<size_t>(n)) {
              *error = Longitudes(len, "48 mas la longitud de la unidad");
              return nullptr;
            }
            auto s = Nueva<Def>();
            s->param.sesion.asignar(reinterpret_cast<const char*>(c), Session_Type::kLongitud);
            s->param.unidad.longitud = n;
            std::memcpy(&s->param.unidad.flag, c + UnidadExpedita::kOffFlag, 4);
            std::memcpy(&s->param.unidad.pdu, c + UnidadExpedita::kOffPdu, 4);
            std::memcpy(s->param.unidad.datos, c + UnidadExpedita::kOffDatos, static_cast<size_t>(n));
            return s;
          }};
}

// ---- Out ----

template <class Def>
TablaEntorno::Salida Peticion(uint16_t tipo) {
  // The reverse of the readers above: the row is found by the signal's id and appends one protocol
  // message for the server. It serves A1P to A4P and A7I, so the message type has to be captured,
  // while the signal type comes from the template argument.
  return {Def::id, [tipo](const Senal& senal, std::vector<MensajeCola>* out) {
            const T_AXP& p = Param<Def>(senal);
            MensajeProtocolo m;
            m.sesion = p.sesion.str();
            m.presentacion = p.presentacion.str();
            m.codigo1 = static_cast<int16_t>(p.codigo);
            // Only A7I uses the letter here, to mark the sending direction. In the other four
            // requests the indicators keep their default, even if the letter happens to be 'E'.
            if (Def::id == sig::A7I::id && p.letra == 'E') m.indicadores = MensajeProtocolo::kIndicadorEmision;
            out->push_back({kServidor, tipo, CodificaProtocolo(m)});
          }};
}

// Mirror of Confirmacion: the letter goes out in the first code, where the reader takes it back
// from the low byte.
template <class Def>
TablaEntorno::Salida ConfirmacionSalida(uint16_t tipo) {
  return {Def::id, [tipo](const Senal& senal, std::vector<MensajeCola>* out) {
            const T_ACK& a = Param<Def>(senal);
            MensajeProtocolo m;
            m.sesion = a.sesion.str();
            m.presentacion = a.presentacion.str();
            // The cast to unsigned char comes first because plain char may be signed: a letter
            // with byte value 0xE9 is sent as 233 and not as -23. 'E' is sent as 69.
            m.codigo1 = static_cast<int16_t>(static_cast<unsigned char>(a.letra));
            out->push_back({kServidor, tipo, CodificaProtocolo(m)});
          }};
}

// Writes the same layout that Expedita reads, at the same offsets, so a change in one has to be
// made in the other as well.
template <class Def>
TablaEntorno::Salida ExpeditaSalida(uint16_t tipo) {
  return {Def::id, [tipo](const Senal& senal, std::vector<MensajeCola>* out) {
            const T_XMX& x = Param<Def>(senal);
            // An impossible length sends nothing at all: no message is appended and no error is
            // raised. The test must stay ahead of the buffer below, whose size is computed from
            // this value, and of the copy out of `datos`.
            if (x.unidad.longitud < 0 || static_cast<size_t>(x.unidad.longitud) > UnidadExpedita::kMaxDatos) return;
            // The size is the header plus the actual data, not the maximum, which is what makes
            // the exact length test on the reading side hold. The zero fill covers any bytes
            // between the fields.
            std::string c(UnidadExpedita::kOffDatos + static_cast<size_t>(x.unidad.longitud), '\0');
            std::memcpy(c.data(), x.sesion.texto, Session_Type::kLongitud);
            std::memcpy(c.data() + UnidadExpedita::kOffLongitud, &x.unidad.longitud, 4);
            std::memcpy(c.data() + UnidadExpedita::kOffFlag, &x.unidad.flag, 4);
            std::memcpy(c.data() + UnidadExpedita::kOffPdu, &x.unidad.pdu, 4);
            std::memcpy(c.data() + UnidadExpedita::kOffDatos, x.unidad.datos, static_cast<size_t>(x.unidad.longitud));
            out->push_back({kServidor, tipo, std::move(c)});
          }};
}

// A type-10 text message for the menus.
std::string Informe(const Session_Type& sesion, const std::string& texto) {
  // Starts as all zeros, so the type byte stays 0; the state report of EOI_sts uses the same
  // layout and sets that byte to 1. The session name is stripped of control characters here but
  // the text is not, so callers pass text that is already clean.
  std::string c(InformeMenu::kLongitud, '\0');
  EscribeTexto(c.data(), InformeMenu::kOffSesion, InformeMenu::kAnchoSesion, SinControles(sesion.texto, Session_Type::kLongitud));
  EscribeTexto(c.data(), InformeMenu::kOffTexto, InformeMenu::kAnchoTexto, texto);
  return c;
}

// State text of an EOI_sts report: the reliable transfer's ('E' sending
// side, 'R' receiving side), the session's ('X') and the association's
// (letter 0, ACSE).
std::string TextoEstado(char letra, int32_t codigo) {
  // The letter picks the table before the code is looked up, because codes repeat between them: 3
  // is CONECTANDO for the session and ASOCIANDO for the association. A code that its table lacks
  // leaves the switch, passes the other letters' tests and ends as its number, so 'E' with 2 gives
  // "ESTADO 2".
  if (letra == 'E' || letra == 'R') {
    switch (codigo) {
      case 1: return "FINALIZADA";
      case 4: return "EN CURSO";
      case 5: return "RECIBIENDO";
      case 6: return "EMITIENDO";
      default: break;
    }
  }
  if (letra == 'X') {
    switch (codigo) {
      case 2: return "DESCONECTADA";
      case 3: return "CONECTANDO";
      default: break;
    }
  }
  if (letra == '\0') {  // ACSE
    switch (codigo) {
      case 1: return "ASOCIADA";
      case 2: return "NO ASOCIADA";
      case 3: return "ASOCIANDO";
      default: break;
    }
  }
  return "ESTADO " + std::to_string(codigo);
}

// A counter of a state report: 8 digits, or nothing when not reported.
void EscribeContador(char* c, size_t off, int32_t valor) {
  // A negative value means not reported, and the field keeps the zeros of the caller's buffer. A
  // reported 0 is different: it is written as "00000000". 120 becomes "00000120".
  if (valor < 0) return;
  char t[16];
  std::snprintf(t, sizeof t, "%08d", valor);
  EscribeTexto(c, off, InformeMenu::kAnchoContador, t);
}

// ERE, ERR: the session and the text line of the partner's control record.
template <class Def>
TablaEntorno::Salida RegistroDelPar(uint16_t tipo, char sentido) {
  // Both signals carry the same parameter type, so the direction letter is captured from the row:
  // 'E' for ERE and 'R' for ERR.
  return {Def::id, [tipo, sentido](const Senal& senal, std::vector<MensajeCola>* out) {
            const T_ERX& r = Param<Def>(senal);
            std::string c(RegistroRemoto::kLongitud, '\0');
            EscribeTexto(c.data(), RegistroRemoto::kOffSesion, RegistroRemoto::kAnchoSesion,
                         SinControles(r.sesion, sizeof r.sesion));
            // Zeroed before it is filled, since the whole fixed-size line is copied into the
            // message and any column left unwritten would otherwise carry stack contents.
            char linea[linea_control::TAMANO] = {};
            linea[linea_control::COL_SENTIDO] = sentido;
            ControlStructToString(&r.control, linea);
            std::memcpy(c.data() + RegistroRemoto::kOffLinea, linea, sizeof linea);
            out->push_back({kMenus, tipo, std::move(c)});
          }};
}

// The lines a stranger can make the engine write at will, one per call it
// opens: refusals and abandonments of incoming calls, and the ends they
// cause above. Counted into a line a minute past the first ten.
bool SeResume(int32_t codigo) {
  // Being listed is not enough to be summarised: the EOI row also asks NombraAlLlamante about the
  // text. A code added here may lose its own line in the menus and in both logs when calls repeat,
  // so it should be one that a remote caller can trigger, not a fault of the engine.
  switch (codigo) {
    case 56:   // Llamada abandonada
    case 64:   // fuera del horario
    case 65:   // red o direccion no admitida
    case 66:   // Llamada entrante aceptada
    case 67:   // aceptada durante una llamada saliente
    case 69:   // la sesion solo llama
    case 171:  // el remoto no abre la sesion
    case 191:  // Conexion abortada (causa 257)
      return true;
    default:
      return false;
  }
}

// Whether an EOI's own text may stand for a stranger's call: empty, or
// naming the caller (its address or identifier). The engine's own remarks
// ("(sin respuesta en T_WFTRESP tras N s)", "[CC]") open with a bracket and
// always keep their line, whatever a stranger made the engine write before.
bool NombraAlLlamante(const std::string& texto) { return texto.empty() || (texto[0] != '(' && texto[0] != '['); }

// A steady clock, because it is used to measure the summary's minutes: a change of the system's
// date must not shorten or stretch them. Noting and expiring both use this function, so their
// times can be compared. The dates written in the logs come from the wall clock instead.
int64_t AhoraMonotonoNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The EOI's numbered entry of the operator log and its whole line in the
// engine's text report.
void EscribirEOI(const RutasLogMotor& logs, const Contexto& contexto, const std::string& sesion, int32_t codigo,
                 const std::string& texto) {
  // The context's clock is preferred, so a run with its own clock dates its lines by it; the
  // system time is used only when there is none. The value is taken once, so both logs show the
  // same moment.
  const time_t ahora = contexto.reloj != nullptr ? contexto.reloj->Pared() : time(nullptr);
  // The operator's numbered entry, read by the menus and logview.
  if (EscribirEntradaLog(logs.operador, ahora, sesion.c_str(), ' ', static_cast<unsigned short>(codigo),
                         texto.c_str()) != 0)
    contexto.Alarma("quirvenp", "No se puede escribir %s", logs.operador.c_str());
  // And the whole line, uncut, in the engine's own text report.
  if (FILE* f = FileOpenDatos(logs.informes.c_str(), FILE_ANADE)) {  // 0640 when it creates it
    struct tm tm_local;
    // The reentrant form fills a local structure instead of the C library's shared one.
    localtime_r(&ahora, &tm_local);
    char fecha[32];
    std::strftime(fecha, sizeof fecha, "%d/%m/%Y %H:%M:%S", &tm_local);
    std::fprintf(f, "%s [%s] %d %s\n", fecha, sesion.c_str(), codigo, texto.c_str());
    std::fclose(f);
  } else {
    // The two logs are independent: a failure of the operator log does not stop this one from
    // being tried, and each failure raises its own alarm naming the file. Neither is reported to
    // the caller.
    contexto.Alarma("quirvenp", "No se puede escribir %s", logs.informes.c_str());
  }
}

}  // namespace

// Joins the table's sentence and the text the signal brought. With code 56 and the text "ABC" the
// result is "Llamada abandonada ABC"; a code missing from the table, say 999, gives "EOI 999".
std::string TextoEOI(int32_t codigo, const char* texto_registro) {
  auto it = TextosEOI().find(codigo);
  std::string t = it != TextosEOI().end() ? it->second : "EOI " + std::to_string(codigo);
  std::string propio = SinControles(texto_registro, T_EOI::kLongitudTexto);
  // The separating space is added only with a text, so a line without one does not end in a blank.
  if (!propio.empty()) t += " " + propio;
  return t;
}

// Builds the three parts of the table: rows that turn a queue message into a signal, rows that
// turn a signal into queue messages, and watchers that produce output without either. The log
// paths are copied into the lambdas but the context is held by reference, so it has to outlive the
// table and its copies.
TablaEntorno TablaQuirvenp(const RutasLogMotor& logs, const Contexto& contexto) {
  // Shared by the EOI row, which counts repeated lines, and by the watcher at the end, which
  // reports them. Shared ownership keeps it alive as long as either lambda or a copy of it exists.
  auto resumen = std::make_shared<ResumenRechazos>();
  TablaEntorno t;
  t.entradas = {
      {14, [](const uint8_t* c, size_t len, ClaveCola, std::string* error) -> std::unique_ptr<Senal> {
         if (len != Session_Type::kLongitud) {
           *error = Longitudes(len, "33");
           return nullptr;
         }
         auto s = Nueva<sig::ESTS>();
         // The parameter of ESTS is the session name itself, without an enclosing structure, which
         // is why SoloSesion cannot serve this type.
         s->param.asignar(reinterpret_cast<const char*>(c), len);
         return s;
       }},
      {15, [](const uint8_t* c, size_t len, ClaveCola remitente, std::string* error) -> std::unique_ptr<Senal> {
         // One byte longer than a bare session name. The extra byte is required but its value is
         // not read.
         if (len != Session_Type::kLongitud + 1) {
           *error = Longitudes(len, "34");
           return nullptr;
         }
         auto s = Nueva<sig::E00>();
         s->param.sesion.asignar(reinterpret_cast<const char*>(c), Session_Type::kLongitud);
         // The sender's queue key is kept as a pid, module as node and instance as reference. The
         // E00_res row below turns it back into a queue key, so the answer reaches the menu that
         // asked.
         s->param.pid = SDL_PId{remitente.modulo, remitente.instancia};
         return s;
       }},
      SoloSesion<sig::E11>(16),
      SoloSesion<sig::ECP>(17),
      SoloSesion<sig::ECR>(18),
      FinTransferencia<sig::EDP>(19),
      FinTransferencia<sig::EDR>(20),
      {21, [](const uint8_t* c, size_t len, ClaveCola, std::string* error) -> std::unique_ptr<Senal> {
         // The body is copied straight over the structure, so its size has to be exactly that of
         // T_EOP.
         if (len != sizeof(T_EOP)) {
           *error = Longitudes(len, "93");
           return nullptr;
         }
         auto s = Nueva<sig::EOP>();
         std::memcpy(&s->param, c, sizeof(T_EOP));
         // The sender need not have ended its texts with a zero, so both fields are closed here
         // before other code treats them as strings. A text that fills its field loses its last
         // character.
         s->param.sesion.texto[Session_Type::kLongitud - 1] = '\0';
         s->param.texto[T_EOP::kLongitudTexto - 1] = '\0';
         return s;
       }},
      SoloSesion<sig::EPE>(22),
      SoloSesion<sig::EPR>(23),
      Respuesta<sig::A1R>(29),
      Respuesta<sig::A2R>(30),
      Respuesta<sig::A3R>(31),
      Respuesta<sig::A4R>(32),
      Respuesta<sig::A8R>(MSG_A8R),
      Confirmacion<sig::TACK>(34),
      Confirmacion<sig::ACK>(35),
      Expedita<sig::EMP>(MSG_EMP),
      Expedita<sig::EMR>(MSG_EMR),
      Expedita<sig::EWR>(MSG_EWR),
  };
  // TACK, ACK, EMP, EMR and EWR are in both lists because they travel in both directions, with the
  // same message type each way. EWP is only sent, so there is no reader for it.
  t.salidas = {
      Peticion<sig::A1P>(24),
      Peticion<sig::A2P>(25),
      Peticion<sig::A3P>(26),
      Peticion<sig::A4P>(27),
      Peticion<sig::A7I>(28),
      ConfirmacionSalida<sig::TACK>(34),
      ConfirmacionSalida<sig::ACK>(35),
      ExpeditaSalida<sig::EMP>(MSG_EMP),
      ExpeditaSalida<sig::EMR>(MSG_EMR),
      ExpeditaSalida<sig::EWP>(MSG_EWP),
      ExpeditaSalida<sig::EWR>(MSG_EWR),
      {sig::EOI::id,
       [logs, &contexto, resumen](const Senal& senal, std::vector<MensajeCola>* out) {
         const T_EOI& e = Param<sig::EOI>(senal);
         const std::string sesion = SinControles(e.sesion.texto, Session_Type::kLongitud);
         const std::string propio = SinControles(e.texto, T_EOI::kLongitudTexto);
         // The order matters: Anotar also counts the event, so it is asked last and only about
         // lines that may be summarised. When it answers false the line is left to the minute's
         // summary, and neither the menus nor the logs get it now. Any other EOI skips the count
         // and always goes on.
         if (SeResume(e.codigo) && NombraAlLlamante(propio) &&
             !resumen->Anotar(sesion, e.codigo, propio, AhoraMonotonoNs())) {
           return;
         }
         // The same composed text goes to the menus and to both logs, so an operator can match
         // what was shown with what was recorded.
         std::string texto = TextoEOI(e.codigo, e.texto);
         out->push_back({kMenus, MSG_INFORME, Informe(e.sesion, texto)});
         EscribirEOI(logs, contexto, sesion, e.codigo, texto);
       }},
      {sig::EOI_sts::id,
       [](const Senal& senal, std::vector<MensajeCola>* out) {
         const T_ISTS& e = Param<sig::EOI_sts>(senal);
         std::string c(InformeMenu::kLongitud, '\0');
         // Marks the message as a state report, to tell it from the text reports built by Informe,
         // where this byte is 0.
         c[InformeMenu::kOffTipo] = 1;
         EscribeTexto(c.data(), InformeMenu::kOffSesion, InformeMenu::kAnchoSesion,
                      SinControles(e.sesion.texto, Session_Type::kLongitud));
         // The raw letter is sent, including the zero of an ACSE report, next to the state text
         // that TextoEstado chose with the same letter.
         c[InformeMenu::kOffDireccion] = e.letra;
         EscribeTexto(c.data(), InformeMenu::kOffEstado, InformeMenu::kAnchoEstado, TextoEstado(e.letra, e.estado));
         EscribeContador(c.data(), InformeMenu::kOffContadorA, e.valor1);
         EscribeContador(c.data(), InformeMenu::kOffContadorB, e.valor2);
         out->push_back({kMenus, MSG_INFORME, std::move(c)});
       }},
      RegistroDelPar<sig::ERE>(MSG_REGISTRO_EMISOR, 'E'),
      RegistroDelPar<sig::ERR>(MSG_REGISTRO_RECEPTOR, 'R'),
      {sig::EOP::id,
       [](const Senal& senal, std::vector<MensajeCola>* out) {
         const T_EOP& e = Param<sig::EOP>(senal);
         std::string c(EopMenu::kLongitud, '\0');
         EscribeTexto(c.data(), EopMenu::kOffSesion, EopMenu::kAnchoSesion,
                      SinControles(e.sesion.texto, Session_Type::kLongitud));
         EscribeTexto(c.data(), EopMenu::kOffTexto, EopMenu::kAnchoTexto, SinControles(e.texto, T_EOP::kLongitudTexto));
         out->push_back({kMenus, MSG_EOP_REMOTO, std::move(c)});
       }},
      {sig::E00_res::id,
       [](const Senal& senal, std::vector<MensajeCola>* out) {
         const T_SesionPId& r = Param<sig::E00_res>(senal);
         std::string texto = r.valor == 0 ? "Conexion establecida" : "Conexion rechazada";
         // The answer goes to every menu unless the pid kept from E00 names the menu module; then
         // only the instance that made the request receives it.
         ClaveCola destino = kMenus;
         if (r.pid.nodo == MODULO_MENU) destino = {MODULO_MENU, static_cast<int32_t>(r.pid.referencia)};
         out->push_back({destino, MSG_INFORME, Informe(r.sesion, texto)});
       }},
  };
  // Must follow the two assignments above: they replace the whole lists, and rows added earlier
  // would be lost.
  FilasTransporte(&t, contexto);
  // The summaries of the minutes ended, told as the lines they stand for:
  // to the menus and in the logs.
  t.vigias.push_back([logs, &contexto, resumen](std::vector<std::unique_ptr<Senal>>*, std::vector<MensajeCola>* out) {
    // Driven by time and not by a signal: each call hands out the summaries whose minute has
    // ended. Usually there are none, and nothing is sent.
    for (const auto& r : resumen->Vencidos(AhoraMonotonoNs())) {
      // Vencidos gives the session as a plain string, while Informe expects the fixed-size type,
      // so it is converted back here.
      Session_Type sesion{};
      sesion.asignar(r.sesion.data(), r.sesion.size());
      // The code's usual sentence comes first, so a summary reads like the lines it replaces,
      // followed by the summary's own text.
      const std::string texto = TextoEOI(r.codigo, "") + " " + r.texto;
      out->push_back({kMenus, MSG_INFORME, Informe(sesion, texto)});
      // Written directly and not sent as a new EOI signal, so the summary does not pass through
      // the EOI row and is not counted as one more repeated line.
      EscribirEOI(logs, contexto, r.sesion, r.codigo, texto);
    }
  });
  return t;
}
