// What both RTSE controllers do alike: binding to the association, its end,
// status queries, queries of the partner's buffer, and an abort announced by
// the partner.
#include <cstring>
#include <ctime>

#include "platform/utiles/ficheros.h"
#include "protocol/rtse/rtse.h"
#include "protocol/soporte/pdu.h"

// Both controllers run these same handlers, and letra_ picks the signal, text or code wherever
// sending and receiving differ. Inicio and then AAEstab fill in the session, profile and peer PIds
// that the later handlers send with, so both have to come first. Handlers set the next state
// themselves, and most stay in the current one. What depends on the side goes through the virtual
// LeerControlConsulta, TrasAbortoDelPar and CerrarFichero.
int32_t CodigoEOIAbortoPar(bool emisor, int32_t razon, int32_t subcodigo) {
  switch (razon) {
    case 1: return emisor ? 107 : 108;
    case 2: return emisor ? 48 : 50;
    case 3:
      switch (subcodigo) {
        case 2: return emisor ? 137 : 142;
        case 3: return emisor ? 138 : 143;
        case 4: return emisor ? 139 : 144;
        case 5: return emisor ? 140 : 46;
        case 6: return emisor ? 141 : 46;
        default: return 46;
      }
    case 4: return emisor ? 83 : 84;
    case 5: return emisor ? 10 : 11;
    case 6: return emisor ? 35 : 36;
    case 7: return emisor ? 52 : 53;
    default: return 0;
  }
}

ControladorRtse::ControladorRtse(char letra) : letra_(letra) {}

// In a base destructor the virtual call reaches only this class's version, so a side with a thread
// must stop it in its own destructor, as RtseEmi does.
ControladorRtse::~ControladorRtse() { CerrarFichero(); }

void ControladorRtse::CerrarFichero() {
  if (fichero != nullptr) FileClose(fichero);
  // A null pointer makes a second close do nothing and tells Rtse_Leer_Control_E to open the file
  // again.
  fichero = nullptr;
}

void ControladorRtse::Inicio(Senal& s) {
  const T_Inicio40& p = s.tipo == sig::Inicio_rtse_emi::id ? Param<sig::Inicio_rtse_emi>(s)
                                                            : Param<sig::Inicio_rtse_rec>(s);
  sesion.asignar(reinterpret_cast<const char*>(p.datos), Session_Type::kLongitud);
  sts_.sesion = sesion;
  sts_.letra = letra_;
  eoi_.sesion = sesion;
  letra_consulta_ = letra_ == 'E' ? 'N' : ' ';
}

void ControladorRtse::AAEstab(Senal& s, int estado_cerrado, int primer_estado) {
  const T_AA_Estab& p = Param<sig::AA_Estab>(s);
  perfil = p.perfil;
  ftam = p.ftam;
  presentacion = p.presentacion;
  eoi_.sesion.asignar(perfil.sesion, sizeof perfil.sesion);
  // The sending side's status reports keep the session given at Inicio; only the receiving side
  // takes the profile's.
  if (letra_ == 'R') sts_.sesion = eoi_.sesion;
  // Outside the closed state a further AA_Estab refreshes profile and PIds but leaves the running
  // activity in its state.
  SDL_NextState(estado() == estado_cerrado ? primer_estado : estado());
}

void ControladorRtse::AAAbort(Senal& s, int timer, int estado_cerrado) {
  sesion = Param<sig::AA_Abort>(s);
  SDL_SimpleReset(timer);
  CerrarFichero();
  FinControlador(estado_cerrado);
}

void ControladorRtse::Estado(Senal& s, int32_t codigo) {
  sesion = Param<sig::ESTS>(s);
  EnviarEstado(codigo);
  SDL_NextState(estado());
}

void ControladorRtse::EnviarEstado(int32_t codigo) {
  sts_.estado = codigo;
  sts_.valor1 = contador;
  sts_.valor2 = control.total;
  Enviar<sig::EOI_sts>(sts_);
}

void ControladorRtse::FinAFtam(int32_t codigo, int32_t subcodigo) {
  T_FinActividad fin{codigo, subcodigo};
  if (letra_ == 'E') {
    Enviar<sig::A_Activ_Send_End>(fin, ftam);
  } else {
    Enviar<sig::A_Activ_Receive_End>(fin, ftam);
  }
}

void ControladorRtse::ConsultaPar(char letra) {
  Enviar<sig::P_Capability_Data_req>(T_Letra{letra}, presentacion);
  SDL_NextState(estado());
}

void ControladorRtse::CapacidadInd(Senal& s) {
  letra_consulta_ = Param<sig::P_Capability_Data_ind>(s).letra;
  T_CapacidadRes res{};
  if (LeerControlConsulta(&res.erx.control)) {
    // The sending side echoes the letter it was asked with; the receiving side answers 'R'
    // whatever came.
    res.letra = letra_ == 'E' ? letra_consulta_ : 'R';
    std::memcpy(res.erx.sesion, sesion.texto, sizeof res.erx.sesion);
    Enviar<sig::P_Capability_Data_res>(res, presentacion);
  } else {
    T_Arr_60 texto{};
    char linea[256];
    // The text is padded with blanks to 59 characters, and the 60th byte stays zero from the
    // initialiser: the sender's 47 characters get 12 blanks.
    PrintToString(linea, "%-59s",
                  letra_ == 'E' ? "Fichero tampon emisor cerrado o no inicializado"
                                : "Fichero tampon receptor cerrado o no inicializado");
    std::memcpy(texto.texto, linea, sizeof texto.texto - 1);
    Enviar<sig::P_Typed_Data_req>(texto, presentacion);
  }
  SDL_NextState(estado());
}

void ControladorRtse::CapacidadCon(Senal& s, int senal_entorno) {
  const T_CapacidadRes& p = Param<sig::P_Capability_Data_con>(s);
  letra_consulta_ = p.letra;
  // A copy, because the partner's session name is replaced by the local one before the record goes
  // to the environment.
  T_ERX erx = p.erx;
  std::memcpy(erx.sesion, sesion.texto, sizeof erx.sesion);
  if (senal_entorno == sig::ERR::id) {
    Enviar<sig::ERR>(erx);
  } else {
    Enviar<sig::ERE>(erx);
  }
  SDL_NextState(estado());
}

void ControladorRtse::AbortoDelPar(Senal& s, int timer, int primer_estado) {
  // In this record digito holds the reason and razon the sub-code: 3 with 5 gives EOI 140 when
  // sending and 46 when receiving.
  const T_SDX sdx = letra_ == 'E' ? Param<sig::P_Activ_Receive_Abort_ind>(s) : Param<sig::P_Activ_Send_Abort_ind>(s);
  SDL_SimpleReset(timer);
  const int32_t codigo = CodigoEOIAbortoPar(letra_ == 'E', sdx.digito, sdx.razon);
  if (codigo != 0) {
    // Filled in a copy so that eoi_ keeps only what later messages share.
    T_EOI eoi = eoi_;
    eoi.codigo = codigo;
    std::memset(eoi.texto, 0, sizeof eoi.texto);
    if (sdx.digito == 7) EOI_AbortProfiles(sdx.razon, &eoi);
    Enviar<sig::EOI>(eoi);
  }
  // FTAM is told of the end even when the reason gave no EOI.
  FinAFtam(fin_rtse::kAbortoDelPar, sdx.razon);
  EnviarEstado(sts_rtse::kFin);
  CerrarFichero();
  TrasAbortoDelPar();
  SDL_NextState(primer_estado);
}

void ControladorRtse::Sellos(int32_t* siglo, int32_t* fecha, int32_t* hora) const {
  time_t ahora = contexto().reloj != nullptr ? contexto().reloj->Pared() : time(nullptr);
  struct tm t;
  localtime_r(&ahora, &t);
  // For 7 March 2025, 14:05:09, the stamps are 20, 70325 and 140509; a leading zero of the day or
  // hour is lost.
  const int anio = t.tm_year + 1900;
  *siglo = anio / 100;
  *fecha = t.tm_mday * 10000 + (t.tm_mon + 1) * 100 + anio % 100;
  *hora = t.tm_hour * 10000 + t.tm_min * 100 + t.tm_sec;
}

void ControladorRtse::SellosFin() { Sellos(&control.siglo_fin, &control.fecha_fin, &control.hora_fin); }

// Read from the profile at each call, so a new profile affects the next timer set, not one already
// running.
SDL_Duration ControladorRtse::TimeOut() const { return SDL_Duration_Lit(perfil.time_out[0], 0); }
SDL_Duration ControladorRtse::TimeOutSincronizacion() const {
  return SDL_Duration_Lit(perfil.timeout_sincronizacion[0], 0);
}
