// Request library: one request to the management server per call.
#include "common/qvn_g/peticion.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "common/misc/wrappers.h"
#include "common/qvn_g/codigos.h"
#include "common/qvn_g/endian.h"
#include "platform/colas/colas.h"

const MsgId MsgIdTable[] = {
    {"InitE", MSG_INITE, MSG_LIBERA_E, nullptr},
    {"LoadE", MSG_LOADE, MSG_LIBERA_E, "CARGADA"},
    {"Send", MSG_SEND, MSG_LIBERA_E, nullptr},
    {"EndE", MSG_ENDE, MSG_LIBERA_E, "INTERRUMPIDA"},
    {"InitR", MSG_INITR, MSG_LIBERA_R, nullptr},
    {"UnloadR", MSG_UNLOADR, MSG_LIBERA_R, "TRANSMITIDA"},
    {"Recv", MSG_RECV, MSG_LIBERA_R, "TRANSMITIDA"},
    {"EndR", MSG_ENDR, MSG_LIBERA_R, "INTERRUMPIDA"},
    {nullptr, 0, 0, nullptr},
};

namespace {

const MsgId* BuscarPeticion(const char* peticion) {
  if (peticion == nullptr) return nullptr;
  for (const MsgId* f = MsgIdTable; f->peticion != nullptr; ++f) {
    if (std::strcmp(f->peticion, peticion) == 0) return f;
  }
  return nullptr;
}

// A text field of a received notice, never read past its width.
void Campo(const unsigned char* msg, size_t off, size_t ancho, char* out) {
  const size_t n = strnlen(reinterpret_cast<const char*>(msg + off), ancho);
  std::memcpy(out, msg + off, n);
  out[n] = '\0';
}

// Waits for the notices of one request until the final one. Returns the
// result code, or QVG_GRES; `liberar` says whether the release is due. The
// reason the server gives for a failure is printed, whole, before the final
// notice when verbose.
int EsperarEstado(int qid, const MsgId* fila, int verbose, bool* liberar) {
  std::string motivo;
  for (;;) {
    unsigned char msg[EST_LONGITUD];
    std::memset(msg, 0, sizeof msg);
    uint16_t tipo = 0;
    ClaveCola de{};
    const int n = ReceiveMsgQueueID(qid, &tipo, msg, sizeof msg, &de, 0);
    if (n < 0) {
      *liberar = false;
      return QVG_GRES;
    }
    *liberar = true;
    // A notice must be whole: a short one cannot carry its result code.
    if (tipo != MSG_ESTADO || n < static_cast<int>(EST_LONGITUD)) return QVG_GRES;
    char estado[EST_ESTADO_MAX + 2];
    char texto[EST_RESULTADO - EST_TEXTO + 1];
    Campo(msg, EST_ESTADO, EST_TEXTO - EST_ESTADO, estado);
    Campo(msg, EST_TEXTO, EST_RESULTADO - EST_TEXTO, texto);
    if (std::strcmp(estado, EST_MOTIVO) == 0) {
      if (motivo.size() < EST_MOTIVO_PIEZAS * EST_TEXTO_MAX) motivo += texto;
      continue;
    }
    if (verbose && !motivo.empty()) {
      std::printf("Motivo = %s\n", motivo.c_str());
      motivo.clear();
    }
    if (verbose) {
      std::printf("Estado = %s(%s)\n", estado, texto);
      std::fflush(stdout);
    }
    if ((fila->estado_final != nullptr && std::strcmp(fila->estado_final, estado) == 0) ||
        std::strcmp(estado, "INTERRUMPIDA") == 0 || std::strcmp(estado, "_FIN") == 0) {
      uint32_t be;
      std::memcpy(&be, msg + EST_RESULTADO, sizeof be);
      return static_cast<int>(swap_uint32(be));
    }
  }
}

}  // namespace

int QUIrvenG_Req(const char* peticion, const char* presentacion, int wait, int verbose) {
  if (presentacion == nullptr) presentacion = "";
  if (verbose) {
    char hora[64] = "";
    const time_t t = std::time(nullptr);
    struct tm tmv;
    localtime_r(&t, &tmv);
    std::strftime(hora, sizeof hora, "%d/%m/%Y %H:%M:%S ", &tmv);
    char cwd[256] = "";
    if (::getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
    std::printf("Time     = %s\n", hora);
    std::printf("Cwd      = %s\n", cwd);
    std::printf("Peticion = %s %s %s\n", peticion ? peticion : "", presentacion,
                wait ? "WAIT" : "NOWAIT");
  }
  int resultado = QVG_OK;
  const MsgId* fila = BuscarPeticion(peticion);
  ClaveCola yo{MODULO_PETICIONARIO, -1};
  int qid = -1;
  // An identifier that does not fit the request's field is refused, never
  // cut: a cut one would name another presentation.
  if (fila == nullptr || std::strlen(presentacion) > PET_PRESENTACION_MAX) {
    resultado = QVG_SYNTAX;
  } else if (GetMsgQueueID(&yo, MODULO_SERVIDOR_G, &qid) != 0) {
    resultado = QVG_GINIT;
  } else {
    unsigned char msg[PET_LONGITUD];
    std::memset(msg, 0, sizeof msg);
    w_strncpy(reinterpret_cast<char*>(msg + PET_PRESENTACION), PET_PRESENTACION_MAX + 1,
              presentacion);
    if (verbose) {
      std::printf("Id       = %d\n", yo.instancia);
      std::fflush(stdout);
    }
    if (!wait) {
      // The request's line goes with the rest of the verbose output: the
      // error stream carries failures only.
      if (verbose) {
        std::printf("[Id=%u][P%s]\n", 0u, presentacion);
        std::fflush(stdout);
      }
      resultado = SendMsgQueueID(qid, yo, fila->tipo, msg, PET_LONGITUD) == 0 ? QVG_OK : QVG_GREQ;
    } else {
      const uint32_t be = swap_uint32(static_cast<uint32_t>(yo.instancia));
      std::memcpy(msg + PET_INSTANCIA, &be, sizeof be);
      if (verbose) {
        std::printf("[Id=%u][P%s]\n", be, presentacion);
        std::fflush(stdout);
      }
      if (SendMsgQueueID(qid, yo, fila->tipo, msg, PET_LONGITUD) != 0) {
        resultado = QVG_GREQ;
      } else {
        bool liberar = false;
        resultado = EsperarEstado(qid, fila, verbose, &liberar);
        if (liberar) SendMsgQueueID(qid, yo, fila->tipo_liberacion, msg, PET_LONGITUD);
      }
    }
    CloseMsgQueueID(qid, yo, MODULO_SERVIDOR_G);
  }
  if (verbose) {
    std::printf("Resultado = %d - %s\n", resultado, GetErrorText(resultado));
    std::fflush(stdout);
  }
  return resultado;
}

int QUIrvenIsAlive() {
  ClaveCola yo{MODULO_PETICIONARIO, -1};
  int qid = -1;
  if (GetMsgQueueID(&yo, MODULO_SERVIDOR_G, &qid) != 0) return 0;
  CloseMsgQueueID(qid, yo, MODULO_SERVIDOR_G);
  return 1;
}
