#include "server/core/qvg_ipc.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/estado/alarma.h"
#include "common/estado/texto_log.h"
#include "common/misc/texto_cortado.h"
#include "platform/colas/colas.h"
#include "platform/perfil/log_operador.h"
#include "server/core/error_quirven.h"
#include "server/core/hilos.h"
#include "server/core/logger.h"
#include "server/lib/gsts.h"
#include "server/lib/identificador.h"
#include "server/lib/mensajes.h"

namespace qvn::srv {

namespace {

constexpr ClaveCola kServidor{kModuloServidor, 0};

Mutex& MutexIpc() {
  static Mutex* m = new Mutex;
  return *m;
}

// Built before main runs.
[[maybe_unused]] Mutex& kMutexIpcTemprano = MutexIpc();

QvgIpc* g_instancia = nullptr;

// How long a requester's inbox may stay full before it is dropped: the
// queue layer's send time-out (QVN_COLAS_SNDTMO, 10 s by default).
int PlazoPeticionario() {
  const char* t = std::getenv("QVN_COLAS_SNDTMO");
  const int ms = t != nullptr ? std::atoi(t) : 0;
  return ms > 0 ? ms : 10000;
}


EventoQuirven* DePeticion(int tipo, const void* datos, std::size_t len, std::string& presentacion) {
  MensajePeticion m;
  if (!DecodificaPeticion(datos, len, m)) return EventoQuirven::EventoNulo();
  if (tipo == kMsgReset) {
    if (!IdentificadorValido(m.presentacion)) {
      Logger::Log("[QvgIpc][109][%s]: identificador de presentacion no valido, se descarta\n",
                  SinControles(m.presentacion).c_str());
      return EventoQuirven::EventoNulo();
    }
    presentacion = m.presentacion;
    auto* e = new EventoQuirven(CANCELA, m.instancia != 0 ? 'R' : 'E', 0u);
    e->FijarReset(true);
    return e;
  }
  presentacion = m.presentacion;
  switch (tipo) {
    case kMsgLoadE: return new EventoQuirven(CARGA, 'E', m.instancia);
    case kMsgInitE: return new EventoQuirven(CANCELA, 'E', m.instancia);
    case kMsgSend:
      if (len > MensajePeticion::kLongitud) {
        auto* e = new EventoQuirven(EMITE, 'E', m.instancia);
        e->FijarListaFicheros(m.lista);
        return e;
      }
      return new EventoQuirven(TRANSMITE, 'E', m.instancia);
    case kMsgEndE: return new EventoQuirven(INTERRUMPE, 'E', m.instancia);
    case kMsgInitR: return new EventoQuirven(CANCELA, 'R', m.instancia);
    case kMsgUnloadR: return new EventoQuirven(CARGA, 'R', m.instancia);
    case kMsgRecv: return new EventoQuirven(TRANSMITE, 'R', m.instancia);
    case kMsgEndR: return new EventoQuirven(INTERRUMPE, 'R', m.instancia);
    case kMsgFinPeticionE: return new EventoQuirven(GREQFIN, 'E', m.instancia);
    case kMsgFinPeticionR: return new EventoQuirven(GREQFIN, 'R', m.instancia);
    default: return EventoQuirven::EventoNulo();
  }
}

EventoQuirven* DeProtocolo(int tipo, const void* datos, std::size_t len, std::string& presentacion) {
  MensajeProtocolo m;
  if (!DecodificaProtocolo(datos, len, m)) return EventoQuirven::EventoNulo();
  presentacion = m.presentacion;
  switch (tipo) {
    case kMsgA1p: return new EventoQuirven(A1P, 'E', m.sesion);
    case kMsgA2p: return new EventoQuirven(A2P, 'R', m.sesion);
    case kMsgA3p: return new EventoQuirven(A3P, 'E', m.sesion);
    case kMsgA4p: return new EventoQuirven(A4P, 'R', m.sesion);
    case kMsgA7i:
      return new EventoQuirven(A7I, (m.indicadores & MensajeProtocolo::kIndicadorEmision) ? 'E' : 'R', m.sesion,
                               static_cast<int16_t>(static_cast<uint16_t>(m.codigo1) + 100u), 0, "");
    case kMsgTack: return new EventoQuirven(TACK, 'R', m.sesion);
    case kMsgAck: return new EventoQuirven(ACK, 'E', m.sesion, m.codigo1, 0, "");
    default: return EventoQuirven::EventoNulo();
  }
}

}  // namespace

uint32_t ResultadoDeMensaje(int numero_log) {
  switch (numero_log) {
    case 14: return 201;
    case 15: return 87;
    case 16: return 93;
    case 57: return 96;
    default: return 0;
  }
}

EventoQuirven* EventoDeMensaje(int tipo, const void* datos, std::size_t len, std::string& presentacion) {
  switch (tipo) {
    case kMsgA1p:
    case kMsgA2p:
    case kMsgA3p:
    case kMsgA4p:
    case kMsgA7i:
    case kMsgTack:
    case kMsgAck: return DeProtocolo(tipo, datos, len, presentacion);
    case kMsgLoadE:
    case kMsgInitE:
    case kMsgSend:
    case kMsgEndE:
    case kMsgInitR:
    case kMsgUnloadR:
    case kMsgRecv:
    case kMsgEndR:
    case kMsgReset:
    case kMsgFinPeticionE:
    case kMsgFinPeticionR: return DePeticion(tipo, datos, len, presentacion);
    default: return EventoQuirven::EventoNulo();
  }
}

QvgIpc* QvgIpc::ObtenerInstancia() {
  if (g_instancia == nullptr) g_instancia = new QvgIpc();  // may throw: the instance stays null
  return g_instancia;
}

// The print of the engine holding queue 78 now; the empty print when none.
static HuellaCola HuellaMotor() {
  HuellaCola h;
  if (MsgQueueHuella(ClaveCola{kModuloMotor, 0}, &h) != 0) h = HuellaCola{};
  return h;
}

QvgIpc::QvgIpc() : buzones_(kServidor, PlazoPeticionario()) {
  EnvLookup(&entorno_);
  ELogOpen(entorno_.debug_level != 0 ? static_cast<unsigned>(entorno_.debug_level) : 1u, nullptr);
  ELogInstallHook(SIGUSR2);
  cola_motor_ = -1;
  // Queue 79 is made only once a live engine of this account holds 78 (a
  // file a dead one left is waited past, within the start-up bound): a
  // requester that finds the server's queue finds a server that can work.
  // Why a start fails (no live engine in time, a queue file of another
  // account, a refused queue directory, a bad bound) goes to the error
  // stream and to the server's log before the error block.
  const int espera = IPC_MT_Init() == 0 ? EsperarColaArranque(kModuloMotor, "QUIRVENG") : -1;
  if (espera == -2) {
    Logger::LogMain(0, "[QvgIpc]: %s\n", ColasTextoSinTitular(kModuloMotor, ColasEsperaArranqueMs()));
  } else if (espera == -4) {
    Logger::LogMain(0, "[QvgIpc]: %s\n", ColasTextoEsperaNoValida());
  } else if (espera != 0) {
    Logger::LogMain(0, "[QvgIpc]: %s\n", ColasMotivoSinCola(ClaveCola{kModuloMotor, 0}));
  } else if (CreateMsgQueue(kModuloServidor) != 0) {
    if (const char* m = ColasMotivoSinCola(ClaveCola{kModuloServidor, 0}); *m != '\0') {
      Logger::LogMain(0, "[QvgIpc]: %s\n", m);
    }
  } else if (GetMsgQueue(kModuloServidor, ClaveCola{kModuloMotor, 0}) == 0) {
    cola_motor_ = GetQueueIDFromClient(ClaveCola{kModuloMotor, 0});
    titular_motor_ = HuellaMotor();
    OpenLog(kEdicionLogGestion);
  }
  if (cola_motor_ == -1) throw ErrorQuirven("Servidor QUIRVEN/P no arrancado", 0, kNoDefinido);
}

QvgIpc::~QvgIpc() {
  CloseMsgQueueID(cola_motor_, &kServidor, kModuloMotor);
  cola_motor_ = -1;
  IPC_MT_End();
  CloseLog();
}

bool QvgIpc::RecibirMensaje(std::string& presentacion, EventoQuirven*& evento, int ms, bool* del_motor) {
  unsigned char buffer[COLAS_MAX_MENSAJE];
  uint16_t tipo = 0;
  ClaveCola clave = kServidor;
  if (del_motor != nullptr) *del_motor = false;
  const int n = ReceiveMsgQueue(&tipo, buffer, sizeof buffer, &clave, ms > 0 ? ms : 0);
  if (n == -2 && ms > 0) {
    evento = EventoQuirven::EventoNulo();
    return true;
  }
  if (n < 0) return false;
  if (del_motor != nullptr) *del_motor = clave.modulo == kModuloMotor;
  evento = EventoDeMensaje(tipo, buffer, static_cast<std::size_t>(n), presentacion);
  return true;
}

uint32_t QvgIpc::ComprobarMotor() {
  BloqueoMutex b(mutex_motor_);
  const HuellaCola ahora = HuellaMotor();
  if (!(ahora == titular_motor_)) {
    titular_motor_ = ahora;
    const uint32_t g = generacion_.fetch_add(1) + 1;
    Logger::LogMain(1, "[QvgIpc]: motor QUIRVEN/P %s (generacion %u)\n", ahora == HuellaCola{} ? "no accesible" : "nuevo",
                    static_cast<unsigned>(g));
  }
  return generacion_.load();
}

uint32_t QvgIpc::EnviarEvento(const std::string& presentacion, const EventoQuirven& evento) {
  MensajeProtocolo m;
  int tipo;
  switch (evento.Tipo()) {
    case A1R:
      tipo = kMsgA1r;
      m.codigo1 = evento.Codigo1();
      m.codigo2 = evento.Codigo2();
      break;
    case A2R:
      tipo = kMsgA2r;
      m.codigo1 = evento.Codigo1();
      m.codigo2 = evento.Codigo2();
      m.texto = evento.Texto();
      break;
    case A3R: tipo = kMsgA3r; break;
    case A4R: tipo = kMsgA4r; break;
    case ED: tipo = evento.Direccion() == 'E' ? kMsgEdp : kMsgEdr; break;
    case TACK: tipo = kMsgTack; break;
    case ACK:
      tipo = kMsgAck;
      m.codigo1 = evento.Codigo1();
      break;
    default: return GeneracionMotor();
  }
  // The engine this message reaches: a new one is counted before the send.
  const uint32_t generacion = ComprobarMotor();
  m.sesion = evento.Id();
  m.presentacion = presentacion;
  const std::string cuerpo = CodificaProtocolo(m, LongitudProtocolo(tipo));
  const bool enviado = SendMsgQueueID(cola_motor_, &kServidor, static_cast<uint16_t>(tipo), cuerpo.data(),
                                      static_cast<int>(cuerpo.size())) == 0;
  if (evento.NumeroLog() != 0) {
    const std::string texto = evento.TextoLog();
    EnviarRegistro(presentacion, evento.Direccion(), static_cast<int>(evento.NumeroLog()), texto.c_str());
  }
  if (!enviado) {
    // Nobody is told by the engine of a message it never got: the one who
    // asked must be.
    Logger::LogMain(1, "[QvgIpc][%s][%s]:no se entrega al motor QUIRVEN/P\n", SinControles(presentacion).c_str(),
                SignalGetName(tipo));
    throw ErrorQuirven("Motor QUIRVEN/P no accesible", 57, kError);
  }
  return generacion;
}

void QvgIpc::EnviarEstado(const std::string& presentacion, char direccion, const std::string& estado) {
  RegistroNotificacion r;
  r.tipo = RegistroNotificacion::kTipoEstado;
  r.presentacion = presentacion;
  r.direccion = direccion;
  r.estado = estado;
  const std::string cuerpo = CodificaNotificacion(r);
  SendMsgQueue(kMsgNotificacion, cuerpo.data(), static_cast<int>(cuerpo.size()), kModuloMenus);
}

void QvgIpc::EnviarRegistro(const std::string& presentacion, char direccion, int numero, const char* texto) {
  BloqueoMutex b(MutexIpc());
  // The whole message, in as many notices as it takes.
  char mensaje[RegistroNotificacion::kPieza * RegistroNotificacion::kMaxPiezas + 1] = {};
  FormatLogMsg(1, mensaje, sizeof mensaje, static_cast<unsigned short>(numero), texto);
  for (const std::string& cuerpo : CodificaNotificacionesLog(presentacion, direccion, mensaje))
    SendMsgQueue(kMsgNotificacion, cuerpo.data(), static_cast<int>(cuerpo.size()), kModuloMenus);
  if (numero > 0 || texto != nullptr) {
    WriteLogEntry(presentacion.c_str(), direccion, static_cast<unsigned short>(numero), texto);
  }
}

bool QvgIpc::ResponderCliente(uint32_t instancia, const std::string& presentacion, const std::string& estado,
                              const std::string& texto, uint32_t resultado) {
  if (instancia == 0) return true;
  if (instancia > static_cast<uint32_t>(INT32_MAX)) return false;
  MensajeEstado m;
  m.presentacion = presentacion;
  m.estado = estado;
  m.texto = texto;
  m.resultado = resultado;
  // Through the requester's outbox: never waits for a requester that does
  // not read. A requester that reuses an earlier one's instance is reached
  // through the same identifier: the queue layer connects it again by path.
  return buzones_.Enviar(static_cast<int32_t>(instancia), kMsgEstado, CodificaEstado(m));
}

void QvgIpc::VaciarAvisos(int ms) { buzones_.Vaciar(ms); }

// A converter's reason reaches every reader whole: the requester's notices,
// the operator log's entry with its text and code before the reason, and
// the menus' notices of that entry with its number.
static_assert(EST_MOTIVO_PIEZAS * EST_TEXTO_MAX >= kMaxMotivoConversor);
static_assert(static_cast<std::size_t>(kMaxMensajeLog) >= kMaxMotivoConversor + 100);
static_assert(RegistroNotificacion::kPieza * RegistroNotificacion::kMaxPiezas >= kMaxMensajeLog + 4);

void QvgIpc::ResponderMotivo(uint32_t instancia, const std::string& presentacion, const std::string& motivo) {
  if (instancia == 0 || motivo.empty()) return;
  // A longer reason than the notices carry ends with the mark of what was
  // left out.
  const std::string texto = TextoCortado(SinControles(motivo), EST_MOTIVO_PIEZAS * EST_TEXTO_MAX);
  for (std::size_t i = 0; i < texto.size(); i += EST_TEXTO_MAX) {
    if (!ResponderCliente(instancia, presentacion, EST_MOTIVO, texto.substr(i, EST_TEXTO_MAX), 0)) return;
  }
}

void QvgIpc::EnviarResultado(const std::string& presentacion, char direccion, const char* texto, uint32_t instancia,
                             int numero, const std::string& motivo) {
  EnviarRegistro(presentacion, direccion, numero, texto);
  if (instancia == 0) return;
  ResponderMotivo(instancia, presentacion, motivo);
  ResponderCliente(instancia, presentacion, "_FIN", "", ResultadoDeMensaje(numero));
}

}  // namespace qvn::srv
