// rtse_emi: the sending controller of an association. Announces an
// activity for one buffer file, sends its records one per data unit (the
// continuous signal of E3/E4, paced by P_Data_Ready), takes a
// synchronisation point after every block, keeps the buffer's control
// record up to date at each confirmed point, resumes from the point the
// receiver confirms, and ends the activity.
#include <cstdio>
#include <cstring>

#include "protocol/rtse/rtse.h"
#include "protocol/soporte/pdu.h"

// The read-ahead thread ends before the descriptor it reads.
RtseEmi::~RtseEmi() { CerrarFichero(); }

void RtseEmi::CerrarFichero() {
  lector_.Termina();
  en_posicion_ = -1;
  ControladorRtse::CerrarFichero();
}

// The control record goes through the stream; the records read ahead are
// not touched by it.
void RtseEmi::EscribirControl() {
  if (EscribirRegistroControl(fichero, &control) < 0) error_fichero = 1;
}

// Opens the buffer when no file is open and reads its control record.
bool RtseEmi::Rtse_Leer_Control_E() {
  Procedimiento("Rtse_Leer_Control_E");
  error_fichero = 0;
  if (fichero == nullptr) {
    if (std::memchr(ruta, '\0', sizeof ruta) != nullptr) fichero = AbrirFicheroTampon(ruta);
    if (fichero == nullptr) {
      error_fichero = 1;
      return false;
    }
  }
  if (LeerRegistroControl(fichero, &control) < 0) error_fichero = 1;
  return error_fichero == 0;
}

bool RtseEmi::LeerControlConsulta(Control_tampon* respuesta) {
  if (!Rtse_Leer_Control_E()) return false;
  *respuesta = control;
  return true;
}

void RtseEmi::TrasAbortoDelPar() {
  ultimo_confirmado = 0;
  repeticiones = 0;
}

// A. Activity start (ECP.req in E1, E2, WFECPR).
void RtseEmi::InicioActividad(Senal& s) {
  const T_ECP_req& p = Param<sig::ECP_req>(s);
  // A buffer still open from a query after an earlier activity may name
  // another file by now (another path, or the same path loaded again): the
  // activity reads the file at its path.
  CerrarFichero();
  std::memcpy(ruta, p.ruta, sizeof ruta);
  ruta[sizeof ruta - 1] = '\0';
  ecp_ = p.ecp;
  numero_emision = p.numero;
  if (!Rtse_Leer_Control_E()) {
    // Nothing is announced for a buffer that cannot be read: FTAM learns it
    // at once, and a partner that asked to receive is not left waiting.
    SDL_SimpleReset(sig::STR::id);
    if (estado() == WFECPR) Enviar<sig::P_Activ_Send_Abort_req>(T_SDX{5, contador, 0}, presentacion);
    FinAFtam(fin_rtse::kLectura);
    CerrarFichero();
    SDL_NextState(E1);
    return;
  }
  scx_ = T_SCX{};
  scx_.digito = perfil.compresion != PS_COMPRESION_NO ? 8 : 0;
  scx_.numero = 0;
  scx_.control = control;
  scx_.control.numero = numero_emision;
  Enviar<sig::P_Activ_Send_Start_req>(scx_, presentacion);
  reintentos = 0;
  Sellos(&control.siglo_inicio, &control.fecha_inicio, &control.hora_inicio);
  SDL_Set(xPlus_SDL_Duration(SDL_Now(), TimeOut()), sig::STR::id);
  EscribirControl();
  SDL_NextState(E2);
}

// M. Abort by the sender: SDP, the end code to FTAM, the buffer closed; the
// control record is not written.
void RtseEmi::Abortar(int32_t razon, int32_t codigo_fin) {
  SDL_SimpleReset(sig::STR::id);
  Enviar<sig::P_Activ_Send_Abort_req>(T_SDX{razon, contador, 0}, presentacion);
  FinAFtam(codigo_fin);
  CerrarFichero();
  SDL_NextState(E1);
}

// B. Activity accepted (P_Activ_Send_Start.con in E2).
void RtseEmi::ActividadAceptada(Senal& s) {
  const T_SCX recibido = Param<sig::P_Activ_Send_Start_con>(s);
  // The receiver cannot hold records the buffer does not have.
  if (recibido.numero < 0 || recibido.numero > control.total) {
    Abortar(5, fin_rtse::kLectura);
    return;
  }
  scx_ = recibido;
  cuenta_bloque = 0;
  fin_datos = 'N';
  contador = recibido.numero;
  control.completo = 'N';
  longitud_registro_ = perfil.longitud_tampon;
  enviar = 1;
  if (recibido.numero == 0 && control.total == control.confirmados) EnviarEOI(eoi_.sesion, 187);
  SDL_SimpleReset(sig::STR::id);
  acumulador = 0;
  control.confirmados = contador;
  EscribirControl();
  Enviar<sig::ECP_con>(recibido, ftam);
  SDL_NextState(E3);
}

// Activity end: SEP with the records of the activity.
void RtseEmi::FinDeDatos() {
  sex_ = T_SEX{0, contador, 52};
  control.ultimo = contador;
  reintentos = 0;
  Enviar<sig::P_Activ_Send_End_req>(sex_, presentacion);
  SDL_Set(xPlus_SDL_Duration(SDL_Now(), TimeOut()), sig::STR::id);
  SDL_NextState(E6);
}

// E. Next record (continuous signal in E3 or E4).
void RtseEmi::SiguienteRegistro() {
  enviar = 0;
  if (cuenta_bloque < bloque) {
    // The record is read straight into its unit, made unset: the read fills
    // the data part, and only what lies past it is cleared (nothing for a
    // record that fills the area), so the unit carries no byte of an
    // earlier one.
    const int32_t n = contador + 1;
    auto sfp = xGetSignalSinIniciar<sig::P_Data_req>();
    T_SFP& u = sfp->param;
    u.resto.longitud = longitud_registro_;
    const int fd = fichero != nullptr ? fileno(fichero) : -1;
    if (lector_.Lee(fd, static_cast<unsigned>(n), &u.resto, en_posicion_ != n) >= 0) {
      unsigned char* tras = u.resto.datos + (longitud_registro_ - fichero_tampon::DIGITOS_NUMERO);
      std::memset(tras, 0, static_cast<size_t>(reinterpret_cast<unsigned char*>(&u + 1) - tras));
      en_posicion_ = n + 1;
      ++cuenta_bloque;
      ++contador;
      control.ultimo = contador;
      u.digito = 0;
      u.numero = contador;
      SDL_Output(std::move(sfp), presentacion);
      SDL_NextState(E4);
      return;
    }
    en_posicion_ = -1;
    error_fichero = 1;
    if (contador < control.total) {
      Abortar(5, fin_rtse::kLectura);
      return;
    }
    fin_datos = 'S';
  }
  if (estado() == E4) {
    Sincronismo();
  } else {
    FinDeDatos();
  }
}

// H. Synchronisation point.
void RtseEmi::Sincronismo() {
  sbp_ = T_SBP{0, contador, '-', 0};
  cuenta_bloque = 0;
  Enviar<sig::P_Sync_Minor_req>(sbp_, presentacion);
  reintentos = 0;
  SDL_Set(xPlus_SDL_Duration(SDL_Now(), TimeOutSincronizacion()), sig::STR::id);
  SDL_NextState(E5);
}

// I. Synchronisation confirmed (P_Sync_Minor.con in E5).
void RtseEmi::SincronismoConfirmado(Senal& s) {
  sbr_ = Param<sig::P_Sync_Minor_con>(s);
  if (sbr_.numero2 != contador && sbr_.numero2 != 0) {
    SDL_NextState(E5);  // the answer to an earlier point
    return;
  }
  if (sbr_.numero < 0) {
    Abortar(5, fin_rtse::kLectura);
    return;
  }
  if (contador < sbr_.numero) sbr_.numero = contador;
  SDL_SimpleReset(sig::STR::id);
  if (sbr_.numero == ultimo_confirmado) {
    ++repeticiones;
  } else {
    ultimo_confirmado = sbr_.numero;
    repeticiones = 0;
  }
  if (repeticiones > perfil.reintentos) {
    // The receiver makes no progress.
    FinAFtam(fin_rtse::kSinProgreso);
    repeticiones = 0;
    SellosFin();
    control.resultado = 91;
    control.confirmados = sbr_.numero;
    Enviar<sig::P_Activ_Send_Abort_req>(T_SDX{6, contador, 0}, presentacion);
    EscribirControl();
    CerrarFichero();
    SDL_NextState(E1);
    return;
  }
  const int32_t antes = control.confirmados;
  SellosFin();
  control.resultado = 1;
  contador = sbr_.numero;
  control.confirmados = sbr_.numero;
  if (sbr_.digito != 0) fin_datos = 'N';
  EscribirControl();
  if (xInformarAvance(xenv_get(1), control, control.confirmados - antes, &acumulador)) {
    EnviarEstado(sts_rtse::kAvance);
  }
  if (fin_datos != 'S') {
    cuenta_bloque = 0;
    enviar = 1;
    SDL_NextState(E3);
    return;
  }
  FinDeDatos();
}

// J. Activity end confirmed (P_Activ_Send_End.con in E6).
void RtseEmi::FinConfirmado(Senal& s) {
  const T_SEX ser = Param<sig::P_Activ_Send_End_con>(s);
  if (ser.version != perfil.num_version) Enviar<sig::A_Activ_Save_Version>(T_Version{ser.version}, ftam);
  control.completo = 'S';
  control.resultado = 1;
  control.confirmados = ser.numero;
  SellosFin();
  EscribirControl();
  FinAFtam(fin_rtse::kCompletada);
  VolverAReposo();
}

// K. Timer STR (E2, E5, E6): the waiting unit again, or the abort.
void RtseEmi::Temporizador() {
  const int e = estado();
  if (reintentos < perfil.reintentos) {
    if (e == E2) {
      Enviar<sig::P_Activ_Send_Start_req>(scx_, presentacion);
    } else if (e == E5) {
      Enviar<sig::P_Sync_Minor_req>(sbp_, presentacion);
    } else {
      Enviar<sig::P_Activ_Send_End_req>(sex_, presentacion);
    }
    ++reintentos;
    SDL_Set(xPlus_SDL_Duration(SDL_Now(), e == E5 ? TimeOutSincronizacion() : TimeOut()), sig::STR::id);
    SDL_NextState(e);
    return;
  }
  Abortar(6, e == E2   ? fin_rtse::kSinRespuestaInicio
             : e == E5 ? fin_rtse::kSinRespuestaSincronismo
                       : fin_rtse::kSinRespuestaFin);
}

void RtseEmi::VolverAReposo() {
  EnviarEstado(sts_rtse::kFin);
  SDL_SimpleReset(sig::STR::id);
  CerrarFichero();
  ultimo_confirmado = 0;
  repeticiones = 0;
  SDL_NextState(E1);
}

// L. End of emission ordered by FTAM.
void RtseEmi::FinOrdenado(Senal& s) {
  const T_FinActividad& p = Param<sig::EDP_req>(s);
  Enviar<sig::P_Activ_Send_Abort_req>(T_SDX{p.codigo, contador, p.subcodigo}, presentacion);
  VolverAReposo();
}

int RtseEmi::Continua(int e) { return (e == E3 || e == E4) && enviar != 0 ? kSiguiente : 0; }

void RtseEmi::Transicion(int numero, Senal& s) {
  switch (numero) {
    case 0:
      Inicio(s);
      SDL_NextState(ECLOSED);
      return;
    case kAA_Estab:
      AAEstab(s, ECLOSED, E1);
      bloque = perfil.bloque_emision > 0 ? perfil.bloque_emision : 1;
      return;
    case kAA_Abort: AAAbort(s, sig::STR::id, ECLOSED); return;
    case kESTS: Estado(s, sts_rtse::kEmitiendo); return;
    case kEPR:
      sesion.asignar(Param<sig::EPR>(s).sesion.texto, Session_Type::kLongitud);
      ConsultaPar('R');
      return;
    case kEOP: {
      T_Arr_60 t{};
      std::memcpy(t.texto, Param<sig::EOP>(s).texto, sizeof t.texto);
      Enviar<sig::P_Typed_Data_req>(t, presentacion);
      SDL_NextState(estado());
      return;
    }
    case kEMP_req:
    case kEMP_res:
    case kEWP_req:
    case kEWP_res: {
      T_XMX x = s.tipo == sig::EMP_req::id   ? Param<sig::EMP_req>(s)
                : s.tipo == sig::EMP_res::id ? Param<sig::EMP_res>(s)
                : s.tipo == sig::EWP_req::id ? Param<sig::EWP_req>(s)
                                             : Param<sig::EWP_res>(s);
      if (numero == kEMP_req) x.unidad.pdu = PDU_SMP;
      if (numero == kEMP_res) x.unidad.pdu = PDU_SMR;
      if (numero == kEMP_req || numero == kEWP_req) {
        Enviar<sig::P_Expedited_Data_req>(x, presentacion);
      } else {
        Enviar<sig::P_Expedited_Data_res>(x, presentacion);
      }
      SDL_NextState(estado());
      return;
    }
    case kCapInd: CapacidadInd(s); return;
    case kCapCon: CapacidadCon(s, sig::ERR::id); return;
    case kAbortoPar: AbortoDelPar(s, sig::STR::id, E1); return;
    case kECP_req: InicioActividad(s); return;
    case kEDP_req: FinOrdenado(s); return;
    case kEDP_req_WFECPR: {
      const T_FinActividad& p = Param<sig::EDP_req>(s);
      Enviar<sig::P_Activ_Send_Abort_req>(T_SDX{p.codigo, 0, p.subcodigo}, presentacion);
      CerrarFichero();
      SDL_NextState(E1);
      return;
    }
    case kSendStartCon: ActividadAceptada(s); return;
    case kRecvStartInd:
      ecp_ = Param<sig::P_Activ_Receive_Start_ind>(s);
      if (estado() == E1) {
        Enviar<sig::ECR_ind>(ecp_, ftam);
        SDL_NextState(WFECPR);
      } else {
        Log(1, "[RTSE_EMI %s][E2]:ECP (ind) ignorado\n", sesion.c_str());
        EnviarEOI(eoi_.sesion, 136);
        SDL_NextState(E2);
      }
      return;
    case kSyncCon: SincronismoConfirmado(s); return;
    case kSendEndCon: FinConfirmado(s); return;
    case kDataReady:
      if (Param<sig::P_Data_Ready>(s).valor != 0) {
        enviar = 1;
        SDL_NextState(E4);
      } else {
        --contador;
        Log(1, "SBP(%s:%d)\n", sesion.c_str(), contador);
        Sincronismo();
      }
      return;
    case kSTR: Temporizador(); return;
    case kSiguiente: SiguienteRegistro(); return;
    default: return;
  }
}

TipoProceso TipoRtseEmi() {
  using E = RtseEmi;
  TipoProceso t("rtse_emi", {"ECLOSED", "E1", "E2", "WFECPR", "E4", "E3", "E5", "E6"},
                [] { return std::make_unique<RtseEmi>(); });
  const int todos[] = {E::ECLOSED, E::E1, E::E2, E::WFECPR, E::E4, E::E3, E::E5, E::E6};
  for (int e : todos) {
    t.Entrada(e, sig::AA_Estab::id, E::kAA_Estab);
    t.Entrada(e, sig::AA_Abort::id, E::kAA_Abort);
    t.Entrada(e, sig::P_Activ_Receive_Abort_ind::id, E::kAbortoPar);
    t.Entrada(e, sig::P_Capability_Data_ind::id, E::kCapInd);
    t.Entrada(e, sig::P_Capability_Data_con::id, E::kCapCon);
    t.Entrada(e, sig::EDP_req::id, e == E::WFECPR ? E::kEDP_req_WFECPR : E::kEDP_req);
    if (e == E::ECLOSED) continue;
    t.Entrada(e, sig::EPR::id, E::kEPR);
    t.Entrada(e, sig::EOP::id, E::kEOP);
    t.Entrada(e, sig::EMP_req::id, E::kEMP_req);
    t.Entrada(e, sig::EMP_res::id, E::kEMP_res);
    t.Entrada(e, sig::EWP_req::id, E::kEWP_req);
    t.Entrada(e, sig::EWP_res::id, E::kEWP_res);
    if (e != E::E1) t.Entrada(e, sig::ESTS::id, E::kESTS);
  }
  for (int e : {E::E1, E::E2, E::WFECPR}) t.Entrada(e, sig::ECP_req::id, E::kECP_req);
  t.Entrada(E::E2, sig::P_Activ_Send_Start_con::id, E::kSendStartCon);
  t.Entrada(E::E1, sig::P_Activ_Receive_Start_ind::id, E::kRecvStartInd);
  t.Entrada(E::E2, sig::P_Activ_Receive_Start_ind::id, E::kRecvStartInd);
  t.Entrada(E::E5, sig::P_Sync_Minor_con::id, E::kSyncCon);
  t.Entrada(E::E6, sig::P_Activ_Send_End_con::id, E::kSendEndCon);
  t.Entrada(E::E4, sig::P_Data_Ready::id, E::kDataReady);
  for (int e : {E::E2, E::E5, E::E6}) t.Entrada(e, sig::STR::id, E::kSTR);
  t.ConContinua(E::E4);
  t.ConContinua(E::E3);
  return t;
}
