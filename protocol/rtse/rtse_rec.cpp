// rtse_rec: the receiving controller of an association. Asks the partner to
// send, accepts an activity once FTAM has validated it, opens or creates the
// reception buffer, writes every record in sequence, and confirms each
// synchronisation point and the end only after the records and the control
// record are on disk.
#include <cstdio>
#include <cstring>

#include "platform/utiles/ficheros.h"
#include "protocol/rtse/rtse.h"
#include "protocol/soporte/pdu.h"

// The thread stops before the file closes.
RtseRec::~RtseRec() { CerrarFichero(); }

// The records handed over are written (unless a write failed) and the
// thread has ended before the descriptor goes.
void RtseRec::CerrarFichero() {
  escritor_.Termina();
  en_posicion_ = -1;
  ControladorRtse::CerrarFichero();
}

bool RtseRec::LeerControlConsulta(Control_tampon* respuesta) {
  Procedimiento("Rtse_Get_SRR");
  error_fichero = 0;
  if (fichero != nullptr) {
    *respuesta = control;
    return true;
  }
  FILE* f = xAbrirTamponR(contexto(), 0, ruta, sizeof ruta);
  if (f == nullptr || LeerRegistroControl(f, respuesta) < 0) error_fichero = 1;
  if (f != nullptr) FileClose(f);
  return error_fichero == 0;
}

void RtseRec::TrasAbortoDelPar() { completada = 0; }

// Ends the activity toward the partner (SDR) and FTAM, closing the buffer.
void RtseRec::AbortarRecepcion(int32_t razon, int32_t codigo_fin) {
  Enviar<sig::P_Activ_Receive_Abort_req>(T_SDX{razon, contador, 0}, presentacion);
  FinAFtam(codigo_fin);
  CerrarFichero();
  completada = 0;
}

// A record, the records or the control record could not be made durable:
// EOI 17 with the buffer path, SDR reason 6, end code 11.
void RtseRec::FalloEscritura() {
  error_fichero = 1;
  AbortarRecepcion(6, fin_rtse::kEscritura);
  EnviarEOI(eoi_.sesion, 17, ruta);
  fuera_de_secuencia = 0;
  SDL_NextState(R1);
}

// The records handed over so far written, then they and the control record
// on disk.
bool RtseRec::ConfirmarEnDisco() {
  return escritor_.Drena() && TMP_Sincroniza(fichero) == TMP_OK && EscribirRegistroControl(fichero, &control) == TMP_OK &&
         TMP_Sincroniza(fichero) == TMP_OK;
}

// D. Activity accepted (ECP.res in R1, R2, R3).
void RtseRec::ActividadAceptada(Senal& s) {
  const T_ECP_res& p = Param<sig::ECP_res>(s);
  std::memcpy(ruta, p.ruta, sizeof ruta);
  ruta[sizeof ruta - 1] = '\0';
  scx_ = p.scx;
  completada = 0;
  // The file at the path, also when one is still open from an announcement
  // that FTAM answered by removing the buffer.
  CerrarFichero();
  fichero = xAbrirTamponR(contexto(), 1, ruta, sizeof ruta);
  if (fichero == nullptr) {
    // A buffer that cannot be opened or created refuses the activity at once.
    FalloEscritura();
    return;
  }
  control = scx_.control;
  Sellos(&control.siglo_inicio, &control.fecha_inicio, &control.hora_inicio);
  control.siglo_fin = control.siglo_inicio;
  control.fecha_fin = control.fecha_inicio;
  control.hora_fin = control.hora_inicio;
  control.completo = 'N';
  scx_.digito = 0;
  scx_.control = control;
  if (EscribirRegistroControl(fichero, &control) < 0 || TMP_Sincroniza(fichero) < 0) {
    // Unanswered: the sender repeats its announcement.
    error_fichero = 1;
    SDL_NextState(estado());
    return;
  }
  if (!escritor_.Inicia(fileno(fichero))) {
    FalloEscritura();
    return;
  }
  acumulador = 0;
  contador = control.confirmados;
  scx_.numero = contador;
  fuera_de_secuencia = 0;
  Enviar<sig::P_Activ_Send_Start_res>(scx_, presentacion);
  SDL_NextState(R3);
}

// E. Record received (P_Data.ind in R3, R4).
void RtseRec::Registro(Senal& s) {
  T_SFP& sfp = Param<sig::P_Data_ind>(s);
  sts_.estado = sts_rtse::kRecibiendo;
  sts_.valor1 = contador;
  sts_.valor2 = control.total;
  if (sfp.numero == contador + 1) {
    contador = sfp.numero;
    if (escritor_.Escribe(contador, &sfp.resto, en_posicion_ != contador) < 0) {
      en_posicion_ = -1;
      FalloEscritura();
      return;
    }
    en_posicion_ = contador + 1;
    SDL_NextState(R4);
    return;
  }
  if (fuera_de_secuencia == 0) {
    char texto[40];
    std::snprintf(texto, sizeof texto, "%08u/%08u", static_cast<unsigned>(contador), static_cast<unsigned>(sfp.numero));
    EnviarEOI(eoi_.sesion, 84, texto);
    fuera_de_secuencia = 1;
    Enviar<sig::EOI_sts>(sts_);
  }
  SDL_NextState(R4);
}

// F. Synchronisation point (P_Sync_Minor.ind in R3, R4).
void RtseRec::PuntoSincronismo(Senal& s) {
  const T_SBP sbp = Param<sig::P_Sync_Minor_ind>(s);
  const bool de_acuerdo = sbp.numero == contador;
  control.resultado = de_acuerdo ? 1 : 91;
  sbr_.digito = de_acuerdo ? 0 : 4;
  fuera_de_secuencia = 0;
  sbr_.numero = contador;
  desde_ultimo = contador - control.confirmados;
  control.confirmados = contador;
  sbr_.numero2 = sbp.numero;
  sbr_.caracter = sbp.caracter;
  sbr_.valor = sbp.valor;
  SellosFin();
  if (!ConfirmarEnDisco()) {
    FalloEscritura();
    return;
  }
  Enviar<sig::P_Sync_Minor_res>(sbr_, presentacion);
  if (xInformarAvance(xenv_get(1), control, desde_ultimo, &acumulador)) EnviarEstado(sts_rtse::kAvance);
  SDL_NextState(R3);
}

// K. Activity end out of place or with another count.
void RtseRec::FinFueraDeSitio() {
  control.resultado = 91;
  if (fichero != nullptr && EscribirRegistroControl(fichero, &control) < 0) error_fichero = 1;
  AbortarRecepcion(1, fin_rtse::kFinFueraDeSitio);
  EnviarEstado(sts_rtse::kFin);
  SDL_NextState(R1);
}

// I1. Activity end (P_Activ_Send_End.ind in R3).
void RtseRec::FinActividad(Senal& s) {
  sex_ = Param<sig::P_Activ_Send_End_ind>(s);
  if (sex_.numero != contador) {
    FinFueraDeSitio();
    return;
  }
  sex_.digito = 9;
  sex_.numero = contador;
  control.completo = 'S';
  control.confirmados = contador;
  control.cargado = 'C';
  SellosFin();
  if (sex_.version != perfil.num_version) Enviar<sig::A_Activ_Save_Version>(T_Version{sex_.version}, ftam);
  if (!ConfirmarEnDisco()) {
    FalloEscritura();
    return;
  }
  Enviar<sig::P_Activ_Send_End_res>(sex_, presentacion);
  FinAFtam(fin_rtse::kCompletada);
  CerrarFichero();
  completada = 1;
  EnviarEstado(sts_rtse::kFin);
  SDL_NextState(R1);
}

// I2. Repeated activity end (P_Activ_Send_End.ind in R1): the SER again when
// the last activity completed here with that count.
void RtseRec::FinRepetido(Senal& s) {
  const T_SEX sep = Param<sig::P_Activ_Send_End_ind>(s);
  if (completada == 0 || sep.numero != contador) {
    FinFueraDeSitio();
    return;
  }
  Enviar<sig::P_Activ_Send_End_res>(T_SEX{9, sep.numero, sep.version}, presentacion);
  EnviarEstado(sts_rtse::kFin);
  SDL_NextState(R1);
}

void RtseRec::Transicion(int numero, Senal& s) {
  // Only a record follows a record right after it.
  if (numero != kDataInd) en_posicion_ = -1;
  switch (numero) {
    case 0:
      Inicio(s);
      SDL_NextState(RCLOSED);
      return;
    case kAA_Estab: AAEstab(s, RCLOSED, R1); return;
    case kAA_Abort:
      fuera_de_secuencia = 0;
      AAAbort(s, sig::STP::id, RCLOSED);
      return;
    case kESTS: Estado(s, sts_rtse::kRecibiendo); return;
    case kEPE:
      sesion.asignar(Param<sig::EPE>(s).sesion.texto, Session_Type::kLongitud);
      ConsultaPar('E');
      return;
    case kTypedInd: {
      T_EOP eop{};
      eop.sesion = sesion;
      std::memcpy(eop.texto, Param<sig::P_Typed_Data_ind>(s).texto, sizeof eop.texto);
      Enviar<sig::EOP>(eop);
      SDL_NextState(estado());
      return;
    }
    case kCapInd: CapacidadInd(s); return;
    case kCapCon: CapacidadCon(s, sig::ERE::id); return;
    case kExpInd: {
      const T_XMX& x = Param<sig::P_Expedited_Data_ind>(s);
      if (x.unidad.pdu == PDU_SMP) {
        Enviar<sig::EMP_ind>(x);
      } else if (x.unidad.pdu == PDU_SWP || x.unidad.pdu == PDU_SPC) {
        Enviar<sig::EWP_ind>(x, ftam);
      }
      SDL_NextState(estado());
      return;
    }
    case kExpCon: {
      const T_XMX& x = Param<sig::P_Expedited_Data_con>(s);
      if (x.unidad.pdu == PDU_SMR) {
        Enviar<sig::EMP_con>(x);
      } else if (x.unidad.pdu == PDU_SWR || x.unidad.pdu == PDU_SRC) {
        Enviar<sig::EWP_con>(x, ftam);
      }
      SDL_NextState(estado());
      return;
    }
    case kAbortoPar: AbortoDelPar(s, sig::STP::id, R1); return;
    case kECR_req:
      peticion_.sesion = Param<sig::ECR_req>(s).sesion;
      peticion_.digito = 8;
      Enviar<sig::P_Activ_Receive_Start_req>(peticion_, presentacion);
      reintentos = 0;
      SDL_Set(xPlus_SDL_Duration(SDL_Now(), TimeOut()), sig::STP::id);
      SDL_NextState(R1);
      return;
    case kSTP:
      if (reintentos < perfil.reintentos) {
        Enviar<sig::P_Activ_Receive_Start_req>(peticion_, presentacion);
        ++reintentos;
        SDL_Set(xPlus_SDL_Duration(SDL_Now(), TimeOut()), sig::STP::id);
      } else {
        Enviar<sig::P_Activ_Receive_Abort_req>(T_SDX{6, contador, 0}, presentacion);
        FinAFtam(fin_rtse::kSinRespuestaPeticion);
      }
      CerrarFichero();
      SDL_NextState(R1);
      return;
    case kSendStartInd:
      scx_ = Param<sig::P_Activ_Send_Start_ind>(s);
      SDL_SimpleReset(sig::STP::id);
      Enviar<sig::ECP_ind>(scx_, ftam);
      SDL_NextState(R2);
      return;
    case kSendStartFuera:
      scx_ = Param<sig::P_Activ_Send_Start_ind>(s);
      AbortarRecepcion(1, fin_rtse::kInicioFueraDeSitio);
      SDL_NextState(R1);
      return;
    case kECP_res: ActividadAceptada(s); return;
    case kEDR_req: {
      const T_FinActividad& p = Param<sig::EDR_req>(s);
      const bool en_bloque = estado() == R4;
      SDL_SimpleReset(sig::STP::id);
      Enviar<sig::P_Activ_Receive_Abort_req>(T_SDX{p.codigo, contador, p.subcodigo}, presentacion);
      CerrarFichero();
      completada = 0;
      if (en_bloque) EnviarEstado(sts_rtse::kFin);
      SDL_NextState(R1);
      return;
    }
    case kDataInd: Registro(s); return;
    case kSyncInd: PuntoSincronismo(s); return;
    case kSyncFuera:
      AbortarRecepcion(1, fin_rtse::kSincronismoSinActividad);
      fuera_de_secuencia = 0;
      SDL_NextState(R1);
      return;
    case kSendEndInd: FinActividad(s); return;
    case kSendEndR1: FinRepetido(s); return;
    case kSendEndFuera: FinFueraDeSitio(); return;
    default: return;
  }
}

TipoProceso TipoRtseRec() {
  using R = RtseRec;
  TipoProceso t("rtse_rec", {"RCLOSED", "R1", "R2", "R3", "R4"}, [] { return std::make_unique<RtseRec>(); });
  for (int e : {R::RCLOSED, R::R1, R::R2, R::R3, R::R4}) {
    t.Entrada(e, sig::AA_Estab::id, R::kAA_Estab);
    t.Entrada(e, sig::AA_Abort::id, R::kAA_Abort);
    t.Entrada(e, sig::P_Activ_Send_Abort_ind::id, R::kAbortoPar);
    t.Entrada(e, sig::P_Typed_Data_ind::id, R::kTypedInd);
    t.Entrada(e, sig::P_Capability_Data_ind::id, R::kCapInd);
    t.Entrada(e, sig::P_Capability_Data_con::id, R::kCapCon);
    t.Entrada(e, sig::P_Expedited_Data_ind::id, R::kExpInd);
    t.Entrada(e, sig::P_Expedited_Data_con::id, R::kExpCon);
    if (e == R::RCLOSED) continue;
    t.Entrada(e, sig::EPE::id, R::kEPE);
    t.Entrada(e, sig::EDR_req::id, R::kEDR_req);
    if (e != R::R1) t.Entrada(e, sig::ESTS::id, R::kESTS);
  }
  t.Entrada(R::R1, sig::ECR_req::id, R::kECR_req);
  t.Entrada(R::R1, sig::STP::id, R::kSTP);
  for (int e : {R::R1, R::R2, R::R3}) {
    t.Entrada(e, sig::P_Activ_Send_Start_ind::id, R::kSendStartInd);
    t.Entrada(e, sig::ECP_res::id, R::kECP_res);
  }
  for (int e : {R::RCLOSED, R::R4}) t.Entrada(e, sig::P_Activ_Send_Start_ind::id, R::kSendStartFuera);
  for (int e : {R::R3, R::R4}) {
    t.Entrada(e, sig::P_Data_ind::id, R::kDataInd);
    t.Entrada(e, sig::P_Sync_Minor_ind::id, R::kSyncInd);
  }
  for (int e : {R::RCLOSED, R::R2}) t.Entrada(e, sig::P_Sync_Minor_ind::id, R::kSyncFuera);
  t.Entrada(R::R3, sig::P_Activ_Send_End_ind::id, R::kSendEndInd);
  t.Entrada(R::R1, sig::P_Activ_Send_End_ind::id, R::kSendEndR1);
  for (int e : {R::RCLOSED, R::R2, R::R4}) t.Entrada(e, sig::P_Activ_Send_End_ind::id, R::kSendEndFuera);
  return t;
}
