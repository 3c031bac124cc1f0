// pres_ctl, data phase: one pipeline driven by two tables, one row per
// primitive. An outgoing primitive is encoded into the instance's data unit,
// code-converted, compressed, enciphered, given its 3-byte code and sent to
// the session controller; an incoming unit runs the steps backwards and goes
// up to the RTSE controller the row names.
#include <algorithm>
#include <cstring>

#include "platform/utiles/ebcdic.h"
#include "protocol/presentacion/presentacion.h"
#include "protocol/soporte/codecs_texto.h"
#include "protocol/soporte/compresion.h"
#include "protocol/soporte/pdu.h"

namespace {

// Which body bytes are code-converted.
enum class Conversion { kNo, kTodo, kCabecera };
// Which body bytes are ciphered (CONFIDENCIALIDAD other than none).
enum class Cifrado { kNo, kTodo, kSinPrimero, kSalvoSpc, kSalvoSrc };
// Header digits of SFP and the fixed part of SDX.
constexpr int32_t kCabecera = 13;

template <class Def>
std::unique_ptr<Senal> Nueva(const typename Def::Param& p) {
  auto s = xGetSignal<Def>();
  s->param = p;
  return s;
}

}  // namespace

// One outgoing primitive: the codec writes the body into the unit `u` and
// gives the PDU index (-1: nothing is sent).
struct PasoSalida {
  int entrada;
  int salida;
  int (*codificar)(PresCtl& c, const Senal& s, T_SSDU* u);
  Conversion conversion;
  bool scp;  // SCP_SetCrypt after the conversion
  bool comprimir;
  bool datos;  // a data unit: a failed compression is a data failure
  Cifrado cifrado;
};

// One incoming unit: the codec reads the unit and gives the signal for RTSE
// and its receiver (null: nothing is sent).
struct PasoEntrada {
  int entrada;
  Cifrado cifrado;
  bool expandir;
  bool scp;    // SCP_GetCrypt after the expansion
  bool datos;  // a data unit: a failed expansion or length is a data failure
  Conversion conversion;
  std::unique_ptr<Senal> (*decodificar)(PresCtl& c, const Senal& s, PresCtl::Rtse* destino);
};

namespace {

using C = Conversion;
using K = Cifrado;
using R = PresCtl::Rtse;

const PasoSalida kSalidas[] = {
    {sig::P_Activ_Receive_Start_req::id, sig::S_Activ_Receive_Start_req::id,
     [](PresCtl& c, const Senal& s, T_SSDU* u) {
       ECP_StructToString(&Param<sig::P_Activ_Receive_Start_req>(s), u, &c.perfil);
       return static_cast<int>(PDU_ECP);
     },
     C::kTodo, false, false, false, K::kNo},
    {sig::P_Activ_Send_Start_req::id, sig::S_Activ_Send_Start_req::id,
     [](PresCtl&, const Senal& s, T_SSDU* u) {
       SCX_StructToString(&Param<sig::P_Activ_Send_Start_req>(s), u);
       return static_cast<int>(PDU_SCP);
     },
     C::kTodo, true, true, false, K::kNo},
    {sig::P_Activ_Send_Start_res::id, sig::S_Activ_Send_Start_res::id,
     [](PresCtl&, const Senal& s, T_SSDU* u) {
       SCX_StructToString(&Param<sig::P_Activ_Send_Start_res>(s), u);
       return static_cast<int>(PDU_SCR);
     },
     C::kTodo, false, true, false, K::kNo},
    {sig::P_Sync_Minor_req::id, sig::S_Sync_Minor_req::id,
     [](PresCtl&, const Senal& s, T_SSDU* u) {
       SBP_StructToString(&Param<sig::P_Sync_Minor_req>(s), u);
       return static_cast<int>(PDU_SBP);
     },
     C::kTodo, false, true, false, K::kNo},
    {sig::P_Sync_Minor_res::id, sig::S_Sync_Minor_res::id,
     [](PresCtl&, const Senal& s, T_SSDU* u) {
       SBR_StructToString(&Param<sig::P_Sync_Minor_res>(s), u);
       return static_cast<int>(PDU_SBR);
     },
     C::kTodo, false, true, false, K::kNo},
    {sig::P_Activ_Send_End_req::id, sig::S_Activ_Send_End_req::id,
     [](PresCtl&, const Senal& s, T_SSDU* u) {
       SEX_StructToString(&Param<sig::P_Activ_Send_End_req>(s), u);
       return static_cast<int>(PDU_SEP);
     },
     C::kTodo, false, true, false, K::kNo},
    {sig::P_Activ_Send_End_res::id, sig::S_Activ_Send_End_res::id,
     [](PresCtl&, const Senal& s, T_SSDU* u) {
       SEX_StructToString(&Param<sig::P_Activ_Send_End_res>(s), u);
       return static_cast<int>(PDU_SER);
     },
     C::kTodo, false, true, false, K::kNo},
    {sig::P_Activ_Receive_Abort_req::id, sig::S_Activ_Receive_Abort_req::id,
     [](PresCtl& c, const Senal& s, T_SSDU* u) {
       SDX_StructToString(&Param<sig::P_Activ_Receive_Abort_req>(s), u, &c.perfil);
       return static_cast<int>(PDU_SDR);
     },
     C::kCabecera, false, true, false, K::kNo},
    {sig::P_Activ_Send_Abort_req::id, sig::S_Activ_Send_Abort_req::id,
     [](PresCtl& c, const Senal& s, T_SSDU* u) {
       SDX_StructToString(&Param<sig::P_Activ_Send_Abort_req>(s), u, &c.perfil);
       return static_cast<int>(PDU_SDP);
     },
     C::kCabecera, false, true, false, K::kNo},
    {sig::P_Capability_Data_req::id, sig::S_Capability_Data_req::id,
     [](PresCtl&, const Senal& s, T_SSDU* u) {
       std::memcpy(u->datos, "---", 3);
       u->longitud = 0;
       const char letra = Param<sig::P_Capability_Data_req>(s).letra;
       return letra == 'E' ? static_cast<int>(PDU_SPE) : letra == 'R' ? static_cast<int>(PDU_SPR) : -1;
     },
     C::kNo, false, false, false, K::kNo},
    {sig::P_Capability_Data_res::id, sig::S_Capability_Data_res::id,
     [](PresCtl& c, const Senal& s, T_SSDU* u) {
       const T_CapacidadRes& p = Param<sig::P_Capability_Data_res>(s);
       SRX_StructToString(&p.erx, u, &c.perfil);
       return p.letra == 'E' ? static_cast<int>(PDU_SRE) : p.letra == 'R' ? static_cast<int>(PDU_SRR) : -1;
     },
     C::kTodo, false, false, false, K::kNo},
    {sig::P_Typed_Data_req::id, sig::S_Typed_Data_req::id,
     [](PresCtl&, const Senal& s, T_SSDU* u) {
       SOP_StructToString(Param<sig::P_Typed_Data_req>(s).texto, u);
       return static_cast<int>(PDU_SOP);
     },
     C::kTodo, false, false, false, K::kTodo},
    {sig::P_Data_req::id, sig::S_Data_req::id,
     [](PresCtl&, const Senal& s, T_SSDU* u) {
       SFP_StructToString(&Param<sig::P_Data_req>(s), u);
       return static_cast<int>(PDU_SFP);
     },
     C::kCabecera, false, true, true, K::kSinPrimero},
    {sig::P_Expedited_Data_req::id, sig::S_Expedited_Data_req::id,
     [](PresCtl&, const Senal& s, T_SSDU* u) {
       const T_XMX& x = Param<sig::P_Expedited_Data_req>(s);
       SMX_StructToString(&x, u);
       return static_cast<int>(x.unidad.pdu);
     },
     C::kNo, false, false, false, K::kSalvoSpc},
    {sig::P_Expedited_Data_res::id, sig::S_Expedited_Data_res::id,
     [](PresCtl&, const Senal& s, T_SSDU* u) {
       const T_XMX& x = Param<sig::P_Expedited_Data_res>(s);
       SMX_StructToString(&x, u);
       return static_cast<int>(x.unidad.pdu);
     },
     C::kNo, false, false, false, K::kSalvoSrc},
};

// The unit an incoming signal carries.
const T_SSDU& UnidadDe(const Senal& s) {
  if (EsSenal<sig::S_Capability_Data_con>(s)) return Param<sig::S_Capability_Data_con>(s).unidad;
  return static_cast<const SenalCon<T_SSDU>&>(s).param;
}

template <class DefP, class T, void (*Lector)(T_SSDU*, T*)>
std::unique_ptr<Senal> Leer(PresCtl& c, PresCtl::Rtse destino, PresCtl::Rtse* a) {
  T r{};
  Lector(&c.Recibida(), &r);
  *a = destino;
  return Nueva<DefP>(r);
}

const PasoEntrada kEntradas[] = {
    {sig::S_Activ_Receive_Start_ind::id, K::kNo, false, false, false, C::kTodo,
     [](PresCtl& c, const Senal&, PresCtl::Rtse* a) -> std::unique_ptr<Senal> {
       T_ECP r{};
       ECP_StringToStruct(&c.Recibida(), &r, &c.perfil);
       *a = R::kEmisor;
       return Nueva<sig::P_Activ_Receive_Start_ind>(r);
     }},
    {sig::S_Activ_Send_Start_ind::id, K::kNo, true, true, false, C::kTodo,
     [](PresCtl& c, const Senal&, PresCtl::Rtse* a) {
       return Leer<sig::P_Activ_Send_Start_ind, T_SCX, SCX_StringToStruct>(c, R::kReceptor, a);
     }},
    {sig::S_Activ_Send_Start_con::id, K::kNo, true, false, false, C::kTodo,
     [](PresCtl& c, const Senal&, PresCtl::Rtse* a) {
       return Leer<sig::P_Activ_Send_Start_con, T_SCX, SCX_StringToStruct>(c, R::kEmisor, a);
     }},
    {sig::S_Sync_Minor_ind::id, K::kNo, true, false, false, C::kTodo,
     [](PresCtl& c, const Senal&, PresCtl::Rtse* a) {
       return Leer<sig::P_Sync_Minor_ind, T_SBP, SBP_StringToStruct>(c, R::kReceptor, a);
     }},
    {sig::S_Sync_Minor_con::id, K::kNo, true, false, false, C::kTodo,
     [](PresCtl& c, const Senal&, PresCtl::Rtse* a) {
       return Leer<sig::P_Sync_Minor_con, T_SBR, SBR_StringToStruct>(c, R::kEmisor, a);
     }},
    {sig::S_Activ_Send_End_ind::id, K::kNo, true, false, false, C::kTodo,
     [](PresCtl& c, const Senal&, PresCtl::Rtse* a) -> std::unique_ptr<Senal> {
       T_SEX r{};
       r.version = c.perfil.num_version;
       SEX_StringToStruct(&c.Recibida(), &r);
       *a = R::kReceptor;
       return Nueva<sig::P_Activ_Send_End_ind>(r);
     }},
    {sig::S_Activ_Send_End_con::id, K::kNo, true, false, false, C::kTodo,
     [](PresCtl& c, const Senal&, PresCtl::Rtse* a) -> std::unique_ptr<Senal> {
       T_SEX r{};
       r.version = c.perfil.num_version;
       SEX_StringToStruct(&c.Recibida(), &r);
       *a = R::kEmisor;
       return Nueva<sig::P_Activ_Send_End_con>(r);
     }},
    {sig::S_Activ_Receive_Abort_ind::id, K::kNo, true, false, false, C::kCabecera,
     [](PresCtl& c, const Senal&, PresCtl::Rtse* a) -> std::unique_ptr<Senal> {
       T_SDX r{};
       SDX_StringToStruct(&c.Recibida(), &r, &c.perfil);
       *a = R::kEmisor;
       return Nueva<sig::P_Activ_Receive_Abort_ind>(r);
     }},
    {sig::S_Activ_Send_Abort_ind::id, K::kNo, true, false, false, C::kCabecera,
     [](PresCtl& c, const Senal&, PresCtl::Rtse* a) -> std::unique_ptr<Senal> {
       T_SDX r{};
       SDX_StringToStruct(&c.Recibida(), &r, &c.perfil);
       *a = R::kReceptor;
       return Nueva<sig::P_Activ_Send_Abort_ind>(r);
     }},
    {sig::S_Capability_Data_ind::id, K::kNo, false, false, false, C::kNo,
     [](PresCtl&, const Senal& s, PresCtl::Rtse* a) -> std::unique_ptr<Senal> {
       const T_Letra& l = Param<sig::S_Capability_Data_ind>(s);
       if (l.letra != 'E' && l.letra != 'R') return nullptr;
       *a = l.letra == 'R' ? R::kReceptor : R::kEmisor;
       return Nueva<sig::P_Capability_Data_ind>(l);
     }},
    {sig::S_Capability_Data_con::id, K::kNo, false, false, false, C::kTodo,
     [](PresCtl& c, const Senal& s, PresCtl::Rtse* a) -> std::unique_ptr<Senal> {
       T_CapacidadRes r{};
       r.letra = Param<sig::S_Capability_Data_con>(s).letra;
       if (r.letra != 'E' && r.letra != 'R') return nullptr;
       SRX_StringToStruct(&c.Recibida(), &r.erx);
       *a = r.letra == 'R' ? R::kEmisor : R::kReceptor;
       return Nueva<sig::P_Capability_Data_con>(r);
     }},
    {sig::S_Typed_Data_ind::id, K::kTodo, false, false, false, C::kTodo,
     [](PresCtl& c, const Senal&, PresCtl::Rtse* a) -> std::unique_ptr<Senal> {
       T_Arr_60 r{};
       SOP_StringToStruct(&c.Recibida(), r.texto);
       *a = R::kReceptor;
       return Nueva<sig::P_Typed_Data_ind>(r);
     }},
    {sig::S_Data_ind::id, K::kSinPrimero, true, false, true, C::kCabecera,
     [](PresCtl& c, const Senal&, PresCtl::Rtse* a) -> std::unique_ptr<Senal> {
       // The codec sets every field and byte its readers read: no zeroing.
       auto s = xGetSignalSinIniciar<sig::P_Data_ind>();
       c.compresion_ok = SFP_StringToStruct(&c.Recibida(), &s->param, c.perfil.longitud_tampon);
       if (c.compresion_ok == 0) return nullptr;
       *a = R::kReceptor;
       return s;
     }},
    {sig::S_Expedited_Data_ind::id, K::kSalvoSpc, false, false, false, C::kNo,
     [](PresCtl& c, const Senal&, PresCtl::Rtse* a) -> std::unique_ptr<Senal> {
       auto s = xGetSignal<sig::P_Expedited_Data_ind>();
       SMX_StringToStruct(&c.Recibida(), &s->param);
       s->param.sesion = c.sesion;
       *a = R::kReceptor;
       return s;
     }},
    {sig::S_Expedited_Data_con::id, K::kSalvoSrc, false, false, false, C::kNo,
     [](PresCtl& c, const Senal&, PresCtl::Rtse* a) -> std::unique_ptr<Senal> {
       auto s = xGetSignal<sig::P_Expedited_Data_con>();
       SMX_StringToStruct(&c.Recibida(), &s->param);
       s->param.sesion = c.sesion;
       *a = R::kReceptor;
       return s;
     }},
    {sig::S_Data_Ready::id, K::kNo, false, false, false, C::kNo,
     [](PresCtl&, const Senal& s, PresCtl::Rtse* a) -> std::unique_ptr<Senal> {
       *a = R::kEmisor;
       return Nueva<sig::P_Data_Ready>(Param<sig::S_Data_Ready>(s));
     }},
};

bool SinUnidad(int senal) { return senal == sig::S_Capability_Data_ind::id || senal == sig::S_Data_Ready::id; }

}  // namespace

// ---- Procedures ----

void PresCtl::P_Cabecera(T_SSDU& u, int indice) {
  Procedimiento("P_Cabecera");
  u.pdu = indice;
  ClaveToData(&u, conversion == 1 ? 1 : 0);
}

void PresCtl::P_Ascii_Ebcdic(T_SSDU& u) {
  Procedimiento("P_Ascii_Ebcdic");
  if (conversion == 1) AsciiToEbcdic(u.datos + kLongCodigoPdu, static_cast<size_t>(u.longitud));
}

void PresCtl::P_Ebcdic_Ascii() {
  Procedimiento("P_Ebcdic_Ascii");
  T_SSDU& u = Recibida();
  if (conversion == 1) EbcdicToAscii(u.datos + kLongCodigoPdu, static_cast<size_t>(u.longitud));
}

void PresCtl::P_Comprimir(T_SSDU& u) {
  Procedimiento("P_Comprimir");
  if (perfil.compresion != PS_COMPRESION_NO) compresion_ok = Compress(&u, perfil.compresion) == 0 ? 1 : 0;
}

void PresCtl::P_Expandir() {
  Procedimiento("P_Expandir");
  if (perfil.compresion != PS_COMPRESION_NO) compresion_ok = Expand(&Recibida(), perfil.compresion) == 0 ? 1 : 0;
}

namespace {

// `longitud` bytes at `desplazamiento` of the unit's data, in place.
int CifrarUnidad(KeyCtx* ctx, T_SSDU* u, int desplazamiento, int longitud, bool cifrar, const Contexto& contexto) {
  if (ctx->tipo == KCTX_NINGUNO) return 1;
  int salida = longitud;
  int ok = 0;
  if (desplazamiento >= 0 && longitud >= 0 && desplazamiento + longitud + kKctxMargen <= T_SSDU::kArea) {
    unsigned char* p = u->datos + desplazamiento;
    switch (ctx->tipo) {
      case KCTX_DES22:
      case KCTX_DES30:
        ok = cifrar ? PRES_KCTX_des_encrypt(ctx, p, longitud) : PRES_KCTX_des_decrypt(ctx, p, longitud);
        break;
      case KCTX_PKEY: ok = PRES_KCTX_pkey_cipher(ctx, p, &salida); break;
      default: break;
    }
  }
  if (ok == 1) u->longitud = salida;
  contexto.Log(2, "quirvenp", cifrar ? "[PRES_PKEY_encrypt][%d][%d->%d]:%s\n" : "[PRES_PKEY_decrypt][%d][%d->%d]:%s\n",
               ctx->tipo, longitud, u->longitud, ok == 1 ? "OK" : "KO");
  return ok == 1 ? 0 : 1;
}

}  // namespace

int PresCtl::xPRES_KCTX_encrypt(KeyCtx* ctx, T_SSDU* u, int desplazamiento, int longitud) {
  resultado_cripto = CifrarUnidad(ctx, u, desplazamiento, longitud, true, contexto());
  return resultado_cripto;
}

int PresCtl::xPRES_KCTX_decrypt(KeyCtx* ctx, T_SSDU* u, int desplazamiento, int longitud) {
  resultado_cripto = CifrarUnidad(ctx, u, desplazamiento, longitud, false, contexto());
  return resultado_cripto;
}

void PresCtl::FalloDatos() {
  AbortarUsuario(causa_pres::kDatos, diag_pres::kDatos);
  AbortarSesion(causa_pres::kDatos, diag_pres::kDatos);
  PRES_KCTX_delete(&ctx_emision);
  PRES_KCTX_delete(&ctx_recepcion);
  SDL_Stop();
}

// ---- The pipeline ----

void PresCtl::Datos(Senal& s) {
  for (const PasoSalida& p : kSalidas) {
    if (p.entrada == s.tipo) {
      Salida(p, s);
      return;
    }
  }
  for (const PasoEntrada& p : kEntradas) {
    if (p.entrada == s.tipo) {
      Entrada(p, s);
      return;
    }
  }
  SDL_NextState(Wait);
}

namespace {

// Whether the row ciphers a unit of PDU index `indice`.
bool CifraFila(Cifrado c, int indice) {
  switch (c) {
    case Cifrado::kNo: return false;
    case Cifrado::kSalvoSpc: return indice != PDU_SPC;
    case Cifrado::kSalvoSrc: return indice != PDU_SRC;
    default: return true;
  }
}

}  // namespace

void PresCtl::Salida(const PasoSalida& paso, const Senal& s) {
  // The unit is encoded and worked on in the signal that takes it to the
  // session, not in a unit of the controller's copied into one. A record's
  // unit is not cleared first: its codec writes every byte up to the length,
  // no step reads beyond, nor do session and transport (transport appends
  // its trailer there). Any other unit starts cleared.
  const bool registro = paso.entrada == sig::P_Data_req::id;
  auto out = registro ? std::make_unique<SenalCon<T_SSDU>>(SinIniciar{}) : std::make_unique<SenalCon<T_SSDU>>();
  T_SSDU& u = out->param;
  if (registro) {
    u.longitud = 0;
    u.flag = 0;
  }
  u.pdu = T_SSDU::kPduDesconocida;
  const int indice = paso.codificar(*this, s, &u);
  if (indice < 0) {
    SDL_NextState(Wait);
    return;
  }
  if (paso.conversion == Conversion::kTodo) {
    P_Ascii_Ebcdic(u);
  } else if (paso.conversion == Conversion::kCabecera && conversion == 1) {
    AsciiToEbcdic(u.datos + kLongCodigoPdu, static_cast<size_t>(std::min(u.longitud, kCabecera)));
  }
  if (paso.scp) SCP_SetCrypt();
  if (paso.comprimir) {
    P_Comprimir(u);
    if (paso.datos && compresion_ok == 0) {
      FalloDatos();
      return;
    }
  }
  if (Cifra() && CifraFila(paso.cifrado, indice) && ctx_emision.tipo != KCTX_NINGUNO) {
    int r;
    if (paso.cifrado == Cifrado::kSinPrimero) {
      // The first body byte travels in clear.
      u.longitud -= 1;
      r = xPRES_KCTX_encrypt(&ctx_emision, &u, kLongCodigoPdu + 1, u.longitud);
      u.longitud += 1;
    } else {
      r = xPRES_KCTX_encrypt(&ctx_emision, &u, kLongCodigoPdu, u.longitud);
    }
    // A unit that could not be enciphered is never sent.
    if (r != 0) {
      FalloDatos();
      return;
    }
  }
  P_Cabecera(u, indice);
  out->tipo = paso.salida;
  SDL_Output(std::move(out), socio);
  SDL_NextState(Wait);
}

void PresCtl::Entrada(const PasoEntrada& paso, const Senal& s) {
  // A data unit is worked on and decoded in the signal that brought it,
  // taken from the kernel, rather than in a copy of its 10 KB.
  std::unique_ptr<SenalCon<T_SSDU>> propia = TomarEntrada<sig::S_Data_ind>();
  struct Suelta {
    T_SSDU*& p;
    ~Suelta() { p = nullptr; }
  } suelta{recibida_};
  recibida_ = propia ? &propia->param : nullptr;
  if (!SinUnidad(s.tipo)) {
    if (!propia) unidad = UnidadDe(s);
    T_SSDU& u = Recibida();
    u.longitud = std::clamp(u.longitud, 0, T_SSDU::kMaxDatos - kLongCodigoPdu);
    if (Cifra() && CifraFila(paso.cifrado, u.pdu) && ctx_recepcion.tipo != KCTX_NINGUNO) {
      int r;
      if (paso.cifrado == Cifrado::kSinPrimero) {
        u.longitud -= 1;
        r = u.longitud < 0 ? 1 : xPRES_KCTX_decrypt(&ctx_recepcion, &u, kLongCodigoPdu + 1, u.longitud);
        u.longitud += 1;
      } else {
        r = xPRES_KCTX_decrypt(&ctx_recepcion, &u, kLongCodigoPdu, u.longitud);
      }
      // A unit that does not decipher is not passed up.
      if (r != 0) {
        FalloDatos();
        return;
      }
    }
    if (paso.expandir) {
      P_Expandir();
      if (paso.datos && compresion_ok == 0) {
        FalloDatos();
        return;
      }
    }
    if (paso.scp) SCP_GetCrypt();
    if (paso.conversion == Conversion::kTodo) {
      P_Ebcdic_Ascii();
    } else if (paso.conversion == Conversion::kCabecera && conversion == 1) {
      EbcdicToAscii(u.datos + kLongCodigoPdu, static_cast<size_t>(std::min(u.longitud, kCabecera)));
    }
  }
  Rtse destino = Rtse::kEmisor;
  auto out = paso.decodificar(*this, s, &destino);
  if (paso.datos && compresion_ok == 0) {
    FalloDatos();
    return;
  }
  if (out != nullptr) ParaRtse(destino, std::move(out));
  SDL_NextState(Wait);
}

void PresCtl::ParaRtse(Rtse rol, std::unique_ptr<Senal> s) {
  // A standing connection whose RTSE pair is not known yet keeps it.
  if (!rtse_conocido && !(socio == SDL_NULL)) {
    retenidas.emplace_back(rol, std::move(s));
    return;
  }
  const SDL_PId destino = rol == Rtse::kEmisor ? rtse_emisor : rtse_receptor;
  if (!(destino == SDL_NULL)) SDL_Output(std::move(s), destino);
}

TipoProceso TipoPresCtl() {
  using P = PresCtl;
  TipoProceso t("pres_ctl", {"Wait"}, [] { return std::make_unique<PresCtl>(); });
  t.Entrada(P::Wait, sig::P_Connect_req::id, P::kConnectReq);
  t.Entrada(P::Wait, sig::S_Connect_ind::id, P::kConnectInd);
  t.Entrada(P::Wait, sig::S_Connect_con::id, P::kConnectCon);
  t.Entrada(P::Wait, sig::P_Connect_res::id, P::kConnectRes);
  t.Entrada(P::Wait, sig::P_Abort_req::id, P::kAbortReq);
  t.Entrada(P::Wait, sig::S_Abort_ind::id, P::kAbortInd);
  t.Entrada(P::Wait, sig::Rtse_Id::id, P::kRtseId);
  for (const PasoSalida& p : kSalidas) t.Entrada(P::Wait, p.entrada, P::kDatos + p.entrada);
  for (const PasoEntrada& p : kEntradas) t.Entrada(P::Wait, p.entrada, P::kDatos + p.entrada);
  return t;
}
