/*
 * Turns each FF operation into one request message and one answer message, both with fixed-size
 * bodies whose numbers are big-endian. An operation attaches a queue, sends and waits through
 * FF_Consulta, reads list elements one by one if a count was announced, and detaches. The
 * file-list query differs: its attachment outlives the call, and the caller carries the qid
 * through the Next and End calls. FF_NotificaEmision sends by itself because its wait has a time
 * limit. FF_Init has to run before the rest, since it starts the queue library.
 */
#include "server/lib/ff_cliente.h"

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "common/estado/alarma.h"
#include "common/qvn_g/endian.h"
#include "platform/colas/colas.h"
#include "server/lib/mensajes.h"
#include "convert/lib/registro_rel.h"

namespace qvn::srv {

// The body is 260 bytes whatever the text: "ABC" with `longitud` 3 gives 7 in the length field,
// then the text, then zeros.
std::string CodificaPeticionFF(const std::string& texto, uint32_t longitud) {
  std::string b(PeticionFF::kLongitud, '\0');
  EscribeU32Grande(b.data(), PeticionFF::kOffLongitud, longitud + 4);
  EscribeTexto(b.data(), PeticionFF::kOffTexto, PeticionFF::kAnchoTexto, texto);
  return b;
}

std::string CodificaRespuestaFF(int32_t valor, const std::string& texto) {
  std::string b(RespuestaFF::kLongitud, '\0');
  EscribeU32Grande(b.data(), RespuestaFF::kOffValor, static_cast<uint32_t>(valor));
  EscribeU32Grande(b.data(), RespuestaFF::kOffLongitud, static_cast<uint32_t>(texto.size()));
  EscribeTexto(b.data(), RespuestaFF::kOffTexto, RespuestaFF::kAnchoTexto, texto);
  return b;
}

bool DecodificaRespuestaFF(const void* data, std::size_t len, RespuestaFF& out) {
  out = RespuestaFF{};
  // This check also keeps the subtraction below from wrapping around; `out` is already reset, so a
  // refused answer leaves no old values in it.
  if (len < RespuestaFF::kOffTexto) return false;
  out.valor = static_cast<int32_t>(LeeU32Grande(data, RespuestaFF::kOffValor));
  out.longitud = LeeU32Grande(data, RespuestaFF::kOffLongitud);
  // Counts the text bytes that arrived: 20 bytes received leave 12 to read, and 264 or more leave
  // 256.
  const std::size_t disponible = std::min(len, RespuestaFF::kLongitud) - RespuestaFF::kOffTexto;
  out.texto = LeeTexto(data, RespuestaFF::kOffTexto, disponible);
  return true;
}

}  // namespace qvn::srv

namespace {

using qvn::srv::RespuestaFF;

// Attaches a new client identity to the FF server; -1 when it is not there.
int Conecta() {
  ClaveCola propia{qvn::srv::kModuloClienteFF, -1};
  int qid = -1;
  if (GetMsgQueueID(&propia, qvn::srv::kModuloFF, &qid) != 0) return -1;
  return qid;
}

// Accepts -1, so a caller may close after an attach that failed.
void Desconecta(int qid) {
  if (qid != -1) CloseMsgQueueID(qid, nullptr, qvn::srv::kModuloFF);
}

// The answer text as far as its length field and what arrived allow.
std::string TextoAcotado(const RespuestaFF& r) {
  // The length field comes from the other process and may exceed the text: length 10 with 4
  // characters read gives 4, length 2 gives 2.
  return r.texto.substr(0, std::min<std::size_t>(r.longitud, r.texto.size()));
}

// Receives the answer to a request. A new attachment may hold the identity
// that an earlier conversation of this process held a moment ago, and the FF
// server sends the empty end message of a list even after a count of 0: such
// an empty message, left over from that conversation, can never be an answer
// (an answer has at least its 8-byte head) and is dropped. `timeout_ms` 0
// blocks; -2 when nothing arrived in time, -1 on a receive failure.
int RecibeRespuesta(int qid, unsigned char* buffer, int cap, uint16_t* tipo, int timeout_ms) {
  // The deadline is fixed once, so dropped messages use up the wait instead of restarting it.
  const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int espera = 0;
    if (timeout_ms > 0) {
      const auto quedan =
          std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now()).count();
      // Must return before the receive call: a remainder of 0, which is also what less than 1 ms
      // truncates to, would be taken as "block without limit".
      if (quedan <= 0) return -2;
      espera = static_cast<int>(quedan);
    }
    const int n = ReceiveMsgQueueID(qid, tipo, buffer, cap, static_cast<ClaveCola*>(nullptr), espera);
    if (n != 0) return n;
    LogInfo(2, "[FF][SGN-%d][ln=%d]:mensaje de una consulta anterior descartado\n", *tipo, n);
  }
}

}  // namespace

int FF_Init(const char* directorio, int arg2, int arg3) {
  m_endian = whatEndian();
  IPC_Init(directorio, arg2, arg3);
  return 0;
}

int FF_Consulta(int qid, int codigo, const char* texto, int longitud) {
  std::string cuerpo;
  // An empty application name has length 0 and so travels as a request without a body, just like a
  // null text.
  if (longitud > 0 && texto != nullptr) {
    cuerpo = qvn::srv::CodificaPeticionFF(texto, static_cast<uint32_t>(longitud));
    LogInfo(2, "[FF_Consulta][parametro=%d-%d][valor=%s]\n", longitud + 4, longitud, texto);
  }
  if (SendMsgQueueID(qid, nullptr, static_cast<uint16_t>(codigo), cuerpo.empty() ? nullptr : cuerpo.data(),
                     static_cast<int>(cuerpo.size())) != 0) {
    return qvn::srv::kFFErrorPeticion;
  }
  unsigned char buffer[RespuestaFF::kLongitud];
  uint16_t tipo = 0;
  // No time limit here: the calling thread stays blocked until the server answers or the receive
  // fails.
  const int n = RecibeRespuesta(qid, buffer, sizeof buffer, &tipo, 0);
  RespuestaFF r;
  // `n` is tested first because a negative code cast to size_t would pass as a huge length.
  if (n >= 1 && tipo == codigo && qvn::srv::DecodificaRespuestaFF(buffer, static_cast<std::size_t>(n), r)) {
    LogInfo(2, "[SGN-%d][FF_Consulta][parametro=%d-%u][nElementos=%d]\n", tipo, r.valor, r.longitud, r.valor);
    // Zero is a valid count. A negative value from the server is only logged and becomes -3, so
    // callers can't tell it from a missing answer.
    if (r.valor >= 0) return r.valor;
    const std::string t = TextoAcotado(r);
    LogInfo(1, "[FF_Consulta][rc=%d][%s]\n", r.valor, t.c_str());
    return qvn::srv::kFFSinRespuesta;
  }
  LogInfo(2, "[SGN-Send=%d][SGN-Recv=%d][FF_Consulta][rc=%d]\n", codigo, tipo, n);
  return qvn::srv::kFFSinRespuesta;
}

int FF_GetElementoLista(int qid, char* texto, int size) {
  if (texto != nullptr && size > 0) texto[0] = '\0';
  unsigned char buffer[RespuestaFF::kLongitud];
  uint16_t tipo = 0;
  // Receives directly and not through RecibeRespuesta, which drops empty messages: here the empty
  // message is the end of the list.
  const int n = ReceiveMsgQueueID(qid, &tipo, buffer, sizeof buffer, static_cast<ClaveCola*>(nullptr), 0);
  if (n == 0) return qvn::srv::kFFNoHayMasDatos;
  RespuestaFF r;
  if (n < 0 || !qvn::srv::DecodificaRespuestaFF(buffer, static_cast<std::size_t>(n), r)) {
    LogInfo(2, "[FF_GetElementoLista][QId=%d][rc=%d]\n", qid, n);
    return qvn::srv::kFFSinRespuesta;
  }
  const std::string t = TextoAcotado(r);
  LogInfo(2, "[FF_GetElementoLista][parametro %d][%u][%s]\n", r.valor, r.longitud, t.c_str());
  // Compares the announced length and not the text read: with `size` 64, length 63 is copied and
  // 64 leaves the text empty. Both return 0, so a reading loop goes on to the next element.
  if (size > 0 && r.longitud < static_cast<uint32_t>(size)) {
    const std::size_t copia = std::min(t.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(texto, t.data(), copia);
    texto[copia] = '\0';
  } else {
    LogInfo(1, "[FF_GetElementoLista][ln=%u]:dato invalido\n", r.longitud);
  }
  return 0;
}

int FF_ConsultaAplicaciones(char (*aplicaciones)[64], int capacidad) {
  const int qid = Conecta();
  if (qid == -1) {
    LogInfo(1, "[FF_ConsultaAplicaciones]:error en conexi\xF3n\n");
    return qvn::srv::kFFSinConexion;
  }
  const int n = FF_Consulta(qid, qvn::srv::kFFAplicaciones, nullptr, 0);
  if (n < 0) {
    LogInfo(1, "[FF_ConsultaAplicaciones][rc=%d]\n", n);
    Desconecta(qid);
    return n;
  }
  if (n == 0) {
    LogInfo(1, "[FF_ConsultaAplicaciones]:no hay aplicaciones\n");
    Desconecta(qid);
    return 0;
  }
  int cuenta = 0;
  int r;
  char elemento[64];
  // Keeps reading when the slots are full, so the list is consumed up to its end message before
  // the queue is closed.
  while ((r = FF_GetElementoLista(qid, elemento, sizeof elemento)) == 0) {
    if (cuenta < capacidad) {
      std::memcpy(aplicaciones[cuenta], elemento, sizeof elemento);
      ++cuenta;
    }
  }
  Desconecta(qid);
  if (r == qvn::srv::kFFNoHayMasDatos) {
    // With 5 names announced and room for 3, the first 3 are stored, the mismatch is logged and 3
    // is returned; a negative capacity gives -4.
    if (cuenta == n && capacidad >= 0) return n;
    LogInfo(1, "[FF_ConsultaAplicaciones][esperadas=%d][recibidas=%d]\n", n, cuenta);
    return capacidad < 0 ? qvn::srv::kFFDatosIncompletos : cuenta;
  }
  // The list broke off before its end message: the error code is returned even if some slots were
  // already filled.
  if (cuenta != n) LogInfo(1, "[FF_ConsultaAplicaciones][esperadas=%d][recibidas=%d]\n", n, cuenta);
  return r;
}

int FF_HayFicherosPendientes(const char* aplicacion, int* n) {
  const char* app = aplicacion ? aplicacion : "";
  const int qid = Conecta();
  if (qid == -1) {
    LogInfo(1, "[FF_HayFicherosPendientes][%s]:error en conexion\n", app);
    return qvn::srv::kFFSinConexion;
  }
  const int r = FF_Consulta(qid, qvn::srv::kFFPendientes, app, static_cast<int>(std::strlen(app)));
  // Closes before looking at the result, so success and failure both release the queue; `*n` is
  // written on success alone.
  Desconecta(qid);
  if (r < 0) {
    LogInfo(1, "[FF_HayFicherosPendientes][rc=%d]: se ha producido un error\n", r);
    return r;
  }
  if (n != nullptr) *n = r;
  LogInfo(1, "[FF_HayFicherosPendientes][Aplicacion FF = %s][Respuesta: %d] \n", app, r);
  return 0;
}

int FF_ConsultaFicheros(const char* aplicacion, int* qid, int* n, int abrir) {
  const char* app = aplicacion ? aplicacion : "";
  // Stays 0 if the attach fails, and in that case `*qid` is left as it was.
  if (n != nullptr) *n = 0;
  if (abrir) {
    const int nuevo = Conecta();
    if (nuevo == -1) {
      LogInfo(1, "[FF_ConsultaFicheros]:error en conexi\xF3n\n");
      return qvn::srv::kFFSinConexion;
    }
    *qid = nuevo;
  }
  const int r = FF_Consulta(*qid, qvn::srv::kFFFicheros, app, static_cast<int>(std::strlen(app)));
  if (n != nullptr) *n = r;
  // The queue stays attached on this path too, so the caller still has to call
  // FF_ConsultaFicheros_End after a 0 or a negative answer.
  if (r < 1) {
    LogInfo(1, "[FF_ConsultaFicheros][rc=%d]\n", r);
    return r;
  }
  return 0;
}

int FF_ConsultaFicheros_Next(int qid, char* texto, int size) {
  // Reported as the end of the list, so a loop that reads until -5 also stops on a queue that was
  // never opened.
  if (qid == -1) {
    if (texto != nullptr && size > 0) texto[0] = '\0';
    LogInfo(2, "[FF_ConsultaFicheros_Next]:invalid qid\n");
    return qvn::srv::kFFNoHayMasDatos;
  }
  return FF_GetElementoLista(qid, texto, size);
}

int FF_ConsultaFicheros_End(int qid) {
  Desconecta(qid);
  return 0;
}

int FF_NotificaEmision(const char* ruta_rel, int) {
  const char* ruta = ruta_rel ? ruta_rel : "";
  FILE* f = std::fopen(ruta, "rbe");
  if (f == nullptr) {
    LogInfo(1, "[FF_NotificaEmision][ListaFicheros][%s]:[%s]\n", ruta, std::strerror(errno));
    return qvn::srv::kFFDatoInvalido;
  }
  std::vector<std::string> nombres;
  RegistroRel r;
  // The size is tested first, so no further record is read once 100 names are held.
  while (nombres.size() < 100 && REL_Leer(f, &r) == 1) {
    if (r.resultado != 0 || r.aplicacion_ff[0] == '\0') continue;
    // Compares with the last name kept, so A, A, B, A gives A, B, A; skipped records in between do
    // not separate two equal names.
    if (!nombres.empty() && nombres.back() == r.aplicacion_ff) continue;
    nombres.emplace_back(r.aplicacion_ff);
  }
  // The names are all in memory by now, so the file is not held open during the waits below.
  std::fclose(f);
  if (nombres.empty()) {
    LogInfo(1, "[FF_NotificaEmision][ListaFicheros][%s]:no hay aplicaciones FF que notificar\n", ruta);
    return qvn::srv::kFFDatoInvalido;
  }
  LogInfo(1, "[FF_NotificaEmision][aplicacionesFF=%d]\n", static_cast<int>(nombres.size()));
  for (const std::string& nombre : nombres) {
    const std::string cuerpo = qvn::srv::CodificaPeticionFF(nombre, static_cast<uint32_t>(nombre.size()));
    LogInfo(1, "[FF_NotificaEmision][%s]\n", nombre.c_str());
    // Each name gets its own attachment, and a failed one only skips that name.
    const int qid = Conecta();
    if (qid == -1) {
      LogInfo(1, "[FF_NotificaEmision][%s]:error en conexi\xF3n\n", nombre.c_str());
      continue;
    }
    if (SendMsgQueueID(qid, nullptr, qvn::srv::kFFNotificaEmision, cuerpo.data(), static_cast<int>(cuerpo.size())) !=
        0) {
      LogInfo(1, "[FF_NotificaEmision][%s]:error en peticion\n", nombre.c_str());
    }
    unsigned char buffer[RespuestaFF::kLongitud];
    uint16_t tipo = 0;
    // Waits at most 5 seconds per name, so a silent server delays the caller by about 5 seconds
    // times the number of names.
    const int n = RecibeRespuesta(qid, buffer, sizeof buffer, &tipo, 5000);
    if (n == -2) {
      LogInfo(1, "[FF_NotificaEmision][agotado timeout]\n");
    } else {
      RespuestaFF resp;
      // The server's result is only logged; it does not change the return value.
      if (tipo == qvn::srv::kFFNotificaEmision && n >= 1 &&
          qvn::srv::DecodificaRespuestaFF(buffer, static_cast<std::size_t>(n), resp)) {
        const std::string t = TextoAcotado(resp);
        LogInfo(1, "[FF_NotificaEmision][SGN-%d][RC=%d][Respuesta=%s (ln=%u)]\n", tipo, resp.valor, t.c_str(),
                resp.longitud);
      } else {
        LogInfo(2, "[FF_NotificaEmision][SGN-%d][rc=%d]\n", tipo, n);
      }
    }
    Desconecta(qid);
  }
  return 0;
}

int FF_TextoError(int codigo, char* texto, int size) {
  const char* t = "";
  switch (codigo) {
    case -1: t = "No hay conexion con servidor Quirven-FF"; break;
    // Accented letters are single bytes, as in ISO 8859-1, so the text is not valid UTF-8.
    case -2: t = "No se puede realizar petici\xF3n"; break;
    case -3: t = "No se ha recibido respuesta"; break;
    case -4: t = "No es posible recuperar todos los datos"; break;
    case -5: t = "No hay m\xE1s datos"; break;
    case -6: t = "Dato inv\xE1lido"; break;
    default: break;
  }
  if (texto == nullptr || size <= 0) return 0;
  const int n = std::snprintf(texto, static_cast<std::size_t>(size), "[API Quirven-FF][%s]", t);
  // snprintf returns the length the whole text would need: code -6 needs 31 characters, so with
  // `size` 20 the result is 19. An unknown code gives empty second brackets, 18 characters in all.
  return n < 0 ? 0 : std::min(n, size - 1);
}
