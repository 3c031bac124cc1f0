// FTAM at signal level: ftam_ctl against probes that play ACSE and the RTSE
// pair, one table of (state, flags, input -> outputs, next state, flags);
// ftam_mon as a routing table; the restart decision and the gateway's SWR
// against real buffer files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/testkit/testkit.h"
#include "platform/nucleo/kit.h"
#include "platform/utiles/ebcdic.h"
#include "protocol/ftam/ftam.h"
#include "protocol/soporte/pdu.h"

namespace {

// Runs FTAM inside a small simulated system, injects signals and compares what comes out with text
// kept in tables. Banco builds the system around session S1; Llegar walks a new controller to the
// starting state with real signals; Correr then applies the case's preparation, sends its input
// and checks the outputs, the final state and the flags. Texto produces the strings the tables
// quote, so a change in its format changes expectations throughout. BancoMon swaps the controllers
// for probes, which leaves only the monitor's routing under test.
constexpr int kParado = 0;  // expected state: the controller stopped

// A signal in a short readable form.
std::string Texto(const Senal& s) {
  // The signal's own name opens the text, which is why the tables say "A_Assoc.req" or "ECP.req"
  // where the code says A_Assoc_req or ECP_req.
  std::string t = sig::Nombre(s.tipo);
  char b[512];
  switch (s.tipo) {
    case sig::EOI::id: {
      const T_EOI& e = Param<sig::EOI>(s);
      // The separating space is written only when there is a text, so code 74 alone reads "EOI 74"
      // and code 158 with its text reads "EOI 158 E030".
      std::snprintf(b, sizeof b, " %d%s%s", e.codigo, e.texto[0] ? " " : "", e.texto);
      return t + b;
    }
    case sig::A1P::id:
    case sig::A2P::id:
    case sig::A3P::id:
    case sig::A4P::id:
    case sig::A7I::id: {
      // These five signals share one parameter type, so a single cast serves them; it is valid
      // because the case labels have already fixed the signal's identity. An empty presentation
      // leaves a trailing space: letter E with code 30 reads "A7I E 30 ", which explains the space
      // before the comma in many expectations.
      const T_AXP& p = static_cast<const SenalCon<T_AXP>&>(s).param;
      std::snprintf(b, sizeof b, " %c %d %s", p.letra, p.codigo, p.presentacion.texto);
      return t + b;
    }
    case sig::TACK::id:
    case sig::ACK::id: {
      const T_ACK& p = static_cast<const SenalCon<T_ACK>&>(s).param;
      // A zero letter is shown as '-'. Written through %c it would put a terminator in the buffer
      // and cut off the presentation behind it.
      std::snprintf(b, sizeof b, " %c %s", p.letra ? p.letra : '-', p.presentacion.texto);
      return t + b;
    }
    case sig::E00_res::id:
      // Just the result value is compared; the session and the requester's PId in the answer stay
      // out of the text.
      return t + " " + std::to_string(Param<sig::E00_res>(s).valor);
    case sig::A_Abort_req::id: {
      const T_E11& e = Param<sig::A_Abort_req>(s).e11;
      std::snprintf(b, sizeof b, " %d,%d,%d", e.id, e.causa, e.diag);
      return t + b;
    }
    case sig::EDP_req::id:
    case sig::EDR_req::id: {
      const T_FinActividad& f = static_cast<const SenalCon<T_FinActividad>&>(s).param;
      std::snprintf(b, sizeof b, " %d,%d", f.codigo, f.subcodigo);
      return t + b;
    }
    case sig::ECP_req::id:
      // The number ties the request to the A1R that caused it: A1Rok carries 7, so a started
      // emission reads "ECP.req n=7". The buffer path is not compared.
      return t + " n=" + std::to_string(Param<sig::ECP_req>(s).numero);
    case sig::ECP_res::id: {
      // The records the reception resumes at, and the transfer it is bound to.
      const Control_tampon& c = Param<sig::ECP_res>(s).scx.control;
      // The identifier may fill its field without a terminator, so its length is bounded by the
      // field size.
      const std::string tid(c.IDTransmision, strnlen(c.IDTransmision, sizeof c.IDTransmision));
      return t + " c=" + std::to_string(c.confirmados) + (tid.empty() ? "" : " " + tid);
    }
    case sig::EWP_req::id:
    case sig::EWP_res::id: {
      const T_SSDU& u = static_cast<const SenalCon<T_XMX>&>(s).param.unidad;
      std::snprintf(b, sizeof b, " pdu=%d len=%d", u.pdu, u.longitud);
      t += b;
      // Only the first data byte is shown, and only when there is one. An ACK with letter C reads
      // "EWP.res pdu=23 len=1 C", a TACK "EWP.req pdu=22 len=0".
      if (u.longitud > 0) t += std::string(" ") + static_cast<char>(u.datos[0]);
      return t;
    }
    default:
      // Signals that reach this point are compared by name alone, so a wrong parameter in an
      // A_Assoc.req, for example, would not fail a table case.
      return t;
  }
}

std::string Unir(const std::vector<std::string>& v) {
  // No separator before the first item, and an empty list gives an empty string, which is how a
  // table row says that nothing was sent on a channel.
  std::string t;
  for (const auto& s : v) t += (t.empty() ? "" : ", ") + s;
  return t;
}

Perfil_sesion PerfilS1() {
  // Fields not set below stay zero. The cases build on that: they get no compression, no crypto
  // version and no change of key unless their preparation asks for one.
  Perfil_sesion p{};
  std::strcpy(p.sesion, "S1");
  std::strcpy(p.codigo_local, "A1234567B");
  std::strcpy(p.codigo_remoto, "C7654321D");
  std::strcpy(p.aplic, "APLIC1");
  // Tampon writes the same record length, so a plain buffer passes validation; the cases for EOI
  // 150 and 152 change the buffer's side to 50 and 60.
  p.longitud_tampon = 100;
  p.llamada_automatica = 'S';
  // Neither 'R' nor 'E', the two values that bar emission and reception, so both directions are
  // open until a case narrows them.
  p.sentido_trafico = 'X';
  p.servidor_cliente = 'C';
  // Makes most ends of an activity release the association too, hence the many cases that finish
  // in kParado. Cases that need the association afterwards set it to 0.
  p.desconexion_automatica = 1;
  p.num_version = 52;
  p.bloque_emision = 10;
  return p;
}

// One system with ftam_mon and ftam_ctl real, the ACSE and RTSE monitors
// probes, and two probes for the RTSE controllers of the association.
struct Caso;

class Banco {
 public:
  // With `sonda_ctl` the session controllers are probes too (the monitor's
  // tests).
  explicit Banco(bool sonda_ctl = false) {
    kit_.contexto.directorio_datos = inst_.path("datos");
    kit_.perfiles.PonerSesion(PerfilS1());
    // A presentation with the same pair of codes and the same application as S1. It lets PRES1 be
    // found for a session when the signal named no presentation, as in "A1P N 0 PRES1" after a
    // bare ECP.
    RegistroPerfilG pres{};
    pres.tipo = 'P';
    std::strcpy(pres.presentacion, "PRES1");
    std::strcpy(pres.codigo_local, "A1234567B");
    std::strcpy(pres.codigo_remoto, "C7654321D");
    std::strcpy(pres.num_sesiones_qvn, "01");
    std::strcpy(pres.aplic_qvn[0], "APLIC1");
    kit_.perfiles.PonerZOP(pres);
    // Replaced before Iniciar, so the processes started there are already probes and the PId read
    // afterwards belongs to a probe.
    for (int t : {proc::acse_mon, proc::rtse_mon, proc::tran_mon}) kit_.nucleo.SustituirPorSonda(t);
    if (sonda_ctl) kit_.nucleo.SustituirPorSonda(proc::ftam_ctl);
    kit_.Iniciar();
    acse_ = kit_.nucleo.FirstPId(proc::acse_mon);
    // These two stand for the RTSE controllers. They are unknown to the controller under test
    // until an Rtse_Id hands it their PIds, which is the step that completes an association.
    emi_ = kit_.nucleo.CrearSonda();
    rec_ = kit_.nucleo.CrearSonda();
  }

  Sonda& Acse() { return *kit_.SondaDe(acse_); }
  Sonda& Emi() { return *kit_.SondaDe(emi_); }
  Sonda& Rec() { return *kit_.SondaDe(rec_); }
  FtamMon& Mon() { return *kit_.nucleo.Instancia<FtamMon>(kit_.nucleo.FirstPId(proc::ftam_mon)); }
  SDL_PId Ctl() const { return kit_.nucleo.FirstPId(proc::ftam_ctl); }
  // Looked up anew on each call, because the controller may stop during a case; the result is then
  // null, and Estado turns that into kParado.
  FtamCtl* C() { return kit_.nucleo.Instancia<FtamCtl>(Ctl()); }

  template <class Def>
  void Entorno(std::function<void(typename Def::Param&)> rellenar = nullptr) {
    auto s = xGetSignal<Def>();
    // Signals whose parameter is one of these types get session S1 by default. A new signal with
    // another parameter type must be added here or name its session in rellenar, or the monitor
    // will not find S1.
    if constexpr (std::is_same_v<typename Def::Param, T_AXR> || std::is_same_v<typename Def::Param, T_SesionFlag> ||
                  std::is_same_v<typename Def::Param, T_SesionPId> || std::is_same_v<typename Def::Param, T_ACK> ||
                  std::is_same_v<typename Def::Param, T_EOP> || std::is_same_v<typename Def::Param, T_XMX>) {
      s->param.sesion.asignar("S1");
    }
    // Runs after the default, so a case can override the session, as De does for the unknown
    // session S9.
    if (rellenar) rellenar(s->param);
    kit_.Entrada(std::move(s));
    // Runs the system until the signal has been served, so a caller can compare outputs straight
    // after this returns.
    kit_.Correr();
  }
  // A signal to the controller from a probe.
  template <class Def>
  void Desde(SDL_PId sender, std::function<void(typename Def::Param&)> rellenar = nullptr) {
    // Goes straight into the controller's port and bypasses ftam_mon. The sender matters, since it
    // stands for the process the signal would have come from.
    Poner<Def>(sender, rellenar);
    kit_.Correr();
  }
  // The same, queued in the controller's port without running the system.
  template <class Def>
  void Poner(SDL_PId sender, std::function<void(typename Def::Param&)> rellenar = nullptr) {
    // No session is filled in here, unlike in Entorno; a signal that needs one must get it from
    // rellenar.
    auto s = xGetSignal<Def>();
    if (rellenar) rellenar(s->param);
    kit_.nucleo.Inyectar(std::move(s), Ctl(), sender, -1);
  }

  // Brings a new controller of S1 to `estado` with every flag clear.
  void Llegar(int estado) {
    // Goes through the real monitor, which creates the controller and forwards the ECP.
    Entorno<sig::ECP>();  // creates it: A1P out, NO_ASOCIADO
    ASSERT_NE(C(), nullptr);
    // Each step builds on the one before: E00 leads to WFCC, A_Assoc_con to WF_RTSE_ID, and
    // Rtse_Id with both PIds to ASOCIADO. A case that asks for WF_RTSE_ID stops after the second.
    if (estado != FtamCtl::NO_ASOCIADO) {
      Entorno<sig::E00>([](T_SesionPId& p) { p.pid = SDL_PId{75, 3}; });
      if (estado != FtamCtl::WFCC) {
        Desde<sig::A_Assoc_con>(acse_, [this](T_PId& p) { p.pid = acse_; });
        if (estado == FtamCtl::ASOCIADO) {
          Desde<sig::Rtse_Id>(emi_, [this](T_Rtse_Id& r) {
            r.emisor = emi_;
            r.receptor = rec_;
          });
        }
      }
    }
    ASSERT_EQ(C()->estado(), estado);
    // The ECP above left its request pending. Kept, it would turn the next ECP into EOI 80 and
    // make the controller save an EDP instead of serving it.
    C()->a1p_enviado = 0;
    // The E00 above registered a requester; kept, an unexpected E00_res would show up in cases
    // that end or complete the association.
    C()->solicitante_pendiente = SDL_NULL;
    Limpiar();
  }
  void Limpiar() {
    // Drops what the walk to the starting state produced, so the expectations list only reactions
    // to the case itself.
    kit_.entorno.salidas.clear();
    for (Sonda* s : {&Acse(), &Emi(), &Rec()}) s->recibidas.clear();
  }
  std::string Salidas() const {
    std::vector<std::string> v;
    for (const auto& s : kit_.entorno.salidas) v.push_back(Texto(*s));
    return Unir(v);
  }
  static std::string Recibidas(const Sonda& sonda) {
    std::vector<std::string> v;
    for (const auto& s : sonda.recibidas) v.push_back(Texto(*s));
    return Unir(v);
  }
  int Estado() {
    FtamCtl* c = C();
    return c == nullptr ? kParado : c->estado();
  }

  // A buffer file of the session in direction `dir` with its control record.
  std::string Tampon(char dir, std::function<void(Control_tampon&)> ajustar = nullptr) {
    char ruta[kLongRutaTampon];
    // Built from the same codes and application as the profile, so the controller arrives at this
    // very file when it looks for its buffer.
    TMP_RutaEn(kit_.contexto.directorio_datos.c_str(), "A1234567B", "C7654321D", "APLIC1", dir, ruta, sizeof ruta);
    FILE* f = xAbrirTamponR(Contexto{}, 1, ruta);
    EXPECT_NE(f, nullptr);
    Control_tampon c;
    TMP_NuevoRegistroControl(&c);
    // From here to the adjustment, a record that passes validation: the profile's record length,
    // 50 records and the mark 'N' that compression demands. A case changes just the field it is
    // about.
    c.longitud = 100;
    c.total = 50;
    c.marca = 'N';
    c.cargado = 'C';
    if (ajustar) ajustar(c);
    // Only the control record is written. The total of 50 is not backed by data, which is enough
    // because these cases decide from the control record alone.
    EXPECT_EQ(EscribirRegistroControl(f, &c), 0);
    std::fclose(f);
    return ruta;
  }

  void Correr(const Caso& c);

  // Holds the data directory, so each Banco works on its own buffer files and leaves nothing for
  // the next case to find.
  qvn::test::Installation inst_;
  // Must stay declared before kit_, which is constructed from it; members are initialised in order
  // of declaration.
  Sistema sistema_ = SistemaQuirvenp();
  KitNucleo kit_{sistema_};
  SDL_PId acse_ = SDL_NULL, emi_ = SDL_NULL, rec_ = SDL_NULL;
  Control_tampon control_e{};  // the last emission buffer written by a case
};

// ---- ftam_ctl: one table ----

struct Caso {
  const char* nombre;
  int estado;                              // state reached before the input
  // Runs after Llegar has cleared the outputs. A preparation that sends signals itself leaves its
  // outputs in place, so either it or the input must clear them.
  std::function<void(Banco&, FtamCtl&)> preparar;  // flags, profile, files
  std::function<void(Banco&)> entrada;
  const char* entorno;                     // environment outputs, in order
  const char* acse;                        // received by the ACSE probe
  const char* emisor;                      // received by the RTSE sending probe
  const char* receptor;                    // received by the RTSE receiving probe
  int estado_final;                        // kParado: the controller stopped
  std::function<void(Banco&, FtamCtl&)> despues;  // flags afterwards
};

void Banco::Correr(const Caso& c) {
  SCOPED_TRACE(c.nombre);
  Llegar(c.estado);
  if (c.preparar) c.preparar(*this, *C());
  c.entrada(*this);
  // Order is checked within a channel, not between channels: a row cannot tell whether an EOI came
  // before or after an A_Abort.req.
  EXPECT_EQ(Salidas(), c.entorno);
  EXPECT_EQ(Recibidas(Acse()), c.acse);
  EXPECT_EQ(Recibidas(Emi()), c.emisor);
  EXPECT_EQ(Recibidas(Rec()), c.receptor);
  EXPECT_EQ(Estado(), c.estado_final);
  // After a stop there is no controller to hand over, so the flag checks run only when it survived
  // the case.
  if (c.despues && C() != nullptr) c.despues(*this, *C());
}

using F = FtamCtl;

void A1Rok(Banco& t) {
  // The result is left at 0, meaning accepted. Number 7 becomes numero_emision and returns in the
  // ECP.req.
  t.Entorno<sig::A1R>([](T_AXR& r) {
    r.presentacion.asignar("PRES1");
    r.numero = 7;
  });
}
void A2Rok(Banco& t) {
  t.Entorno<sig::A2R>([](T_AXR& r) {
    r.presentacion.asignar("PRES1");
    // Equals the sequence number Entrante puts in the sender's record. With 6 instead, the
    // reception is refused with 3,5.
    r.numero = 5;
    std::strcpy(r.id_transmision, "TID1");
  });
}
// The reception's A2R naming another presentation than the emission's.
void A2Rvuelta(Banco& t) {
  t.Entorno<sig::A2R>([](T_AXR& r) {
    r.presentacion.asignar("VUELTA");
    r.numero = 5;
  });
}
void Fin(Banco& t, int codigo, int sub, bool emision) {
  // The signal and the probe that sends it are chosen together, so an end arrives from the side
  // that runs that direction.
  if (emision) {
    t.Desde<sig::A_Activ_Send_End>(t.emi_, [=](T_FinActividad& f) { f = {codigo, sub}; });
  } else {
    t.Desde<sig::A_Activ_Receive_End>(t.rec_, [=](T_FinActividad& f) { f = {codigo, sub}; });
  }
}
// An incoming activity: the sender's record with sequence 5, 50 records.
void Entrante(Banco& t, int digito = 0, std::function<void(Control_tampon&)> ajustar = nullptr) {
  // Capturing by reference is sound because Desde fills the signal and runs the system before it
  // returns.
  t.Desde<sig::ECP_ind>(t.rec_, [&](T_SCX& s) {
    // Digit 8 announces compression; against a profile without it the activity is refused with EOI
    // 85.
    s.digito = digito;
    TMP_NuevoRegistroControl(&s.control);
    s.control.longitud = 100;
    s.control.total = 50;
    s.control.numero = 5;
    // Local reuses these two stamps for a matching buffer; a difference in either one makes it
    // another buffer.
    s.control.fecha_creacion = 10126;
    s.control.hora_creacion = 101010;
    if (ajustar) ajustar(s.control);
  });
}
void BufferE(Banco& t, FtamCtl&) { t.Tampon('E'); }
// Both buffers of the session, and no automatic release between the two ends.
void DosSentidos(Banco& t, FtamCtl& c) {
  // Otherwise the end of the first direction would release the association while the second is
  // still running.
  c.perfil.desconexion_automatica = 0;
  t.Tampon('E');
  t.Tampon('R');
}
// Sets the flag without an A1R, so no presentation has been recorded. Reports in these cases
// therefore show an empty one, as in "A3P N 0 ".
void Emitiendo(Banco&, FtamCtl& c) { c.emision_activa = 1; }
void Recibiendo(Banco&, FtamCtl& c) { c.recepcion_activa = 1; }

// One row is one input in one state. Rows that end in kParado also show that nothing kept the
// controller alive: no other direction, no request to the server and no association.
TEST(FtamCtl, Tabla) {
  const std::vector<Caso> casos = {
      // Association and control.
      {"E00 idle: association asked, answer later", F::NO_ASOCIADO, nullptr,
       [](Banco& t) { t.Entorno<sig::E00>(); }, "", "A_Assoc.req", "", "", F::WFCC, nullptr},
      {"E00 while asking", F::WFCC, nullptr, [](Banco& t) { t.Entorno<sig::E00>(); }, "EOI 118, E00_res 1", "",
       "", "", F::WFCC, nullptr},
      {"E00 associated", F::ASOCIADO, nullptr, [](Banco& t) { t.Entorno<sig::E00>(); }, "EOI 134, E00_res 0", "",
       "", "", F::ASOCIADO, nullptr},
      {"E11 idle stops", F::NO_ASOCIADO, nullptr, [](Banco& t) { t.Entorno<sig::E11>(); }, "EOI 74", "", "", "",
       kParado, nullptr},
      {"E11 during an emission refused", F::ASOCIADO, Emitiendo, [](Banco& t) { t.Entorno<sig::E11>(); },
       "EOI 133", "", "", "", F::ASOCIADO, nullptr},
      {"E11 releases", F::ASOCIADO, nullptr, [](Banco& t) { t.Entorno<sig::E11>(); }, "", "A_Abort.req 0,8,2",
       "", "", kParado, nullptr},
      {"A_Abort.ind cause 3 during an emission", F::ASOCIADO, Emitiendo,
       [](Banco& t) { t.Desde<sig::A_Abort_ind>(t.acse_, [](T_AAbortInd& a) { a = {0, 3}; }); },
       "EOI 76, A7I E 30 , EOI 158 E030", "", "", "", kParado, nullptr},
      {"A_Abort.ind answers a waiting E00", F::WFCC, [](Banco&, FtamCtl& c) { c.solicitante_pendiente = {75, 3}; },
       [](Banco& t) { t.Desde<sig::A_Abort_ind>(t.acse_, [](T_AAbortInd& a) { a = {40, 15}; }); },
       "E00_res 1", "", "", "", kParado, nullptr},
      {"A_Assoc.ind accepted, waits for RTSE", F::NO_ASOCIADO, nullptr,
       [](Banco& t) {
         // The PId given is the ACSE probe itself, which is why the A_Assoc.res appears in that
         // probe's column.
         t.Desde<sig::A_Assoc_ind>(t.acse_, [&](T_SesionPId& p) {
           p.sesion.asignar("S1");
           p.pid = t.acse_;
         });
       },
       "", "A_Assoc.res", "", "", F::WF_RTSE_ID, nullptr},

      {"association complete: the held requests go out in order", F::WFCC,
       [](Banco&, FtamCtl& c) {
         // Three things are waiting for the association: an emission, an E00 requester and a TACK.
         // They are served in that order, giving EOI 4, E00_res 0 and EOI 195, and the sending
         // probe sees ECP.req before EWP.req.
         c.emision_activa = 1;
         c.numero_emision = 7;
         c.solicitante_pendiente = {75, 3};
         c.tack_pendiente = 1;
       },
       [](Banco& t) {
         // This alone releases nothing, since the RTSE PIds are not known yet; the next signal
         // brings them.
         t.Desde<sig::A_Assoc_con>(t.acse_, [&](T_PId& p) { p.pid = t.acse_; });
         t.Desde<sig::Rtse_Id>(t.emi_, [&](T_Rtse_Id& r) {
           r.emisor = t.emi_;
           r.receptor = t.rec_;
         });
       },
       "EOI 4, E00_res 0, EOI 195", "", "ECP.req n=7, EWP.req pdu=22 len=0", "", F::ASOCIADO, nullptr},
      {"the RTSE pair ends before it was known: nothing to null PIds", F::WF_RTSE_ID, Emitiendo,
       [](Banco& t) { t.Desde<sig::Rtse_Id>(t.emi_); }, "", "", "", "", F::WF_RTSE_ID, nullptr},

      // Emission.
      {"ECP idle: A1P", F::NO_ASOCIADO, nullptr, [](Banco& t) { t.Entorno<sig::ECP>(); },
       "EOI 45, A1P N 0 PRES1, EOI 116", "", "", "", F::NO_ASOCIADO, nullptr},
      {"ECP with A1P out", F::NO_ASOCIADO, [](Banco&, FtamCtl& c) { c.a1p_enviado = 1; },
       [](Banco& t) { t.Entorno<sig::ECP>(); }, "EOI 45, EOI 80", "", "", "", F::NO_ASOCIADO, nullptr},
      {"ECP while emitting", F::ASOCIADO, Emitiendo, [](Banco& t) { t.Entorno<sig::ECP>(); }, "EOI 136", "", "",
       "", F::ASOCIADO, nullptr},
      {"A1R idle, no automatic call", F::NO_ASOCIADO,
       [](Banco&, FtamCtl& c) { c.perfil.llamada_automatica = 'N'; }, A1Rok,
       "EOI 88, EOI 74, A7I E 140 PRES1, EOI 158 E140", "", "", "", kParado, nullptr},
      {"A1R idle calls", F::NO_ASOCIADO, BufferE, A1Rok, "EOI 88", "A_Assoc.req", "", "", F::WFCC,
       [](Banco&, FtamCtl& c) {
         // Validation raised the flag before the call was made, and that is how the completed
         // association knows there is an emission to start.
         EXPECT_EQ(c.emision_activa, 1);
         EXPECT_EQ(c.numero_emision, 7);
       }},
      {"A1R, record length not LONGITUD TAMPON: no call", F::NO_ASOCIADO,
       [](Banco& t, FtamCtl&) { t.Tampon('E', [](Control_tampon& c) { c.longitud = 50; }); }, A1Rok,
       "EOI 88, EOI 150, A7I E 140 PRES1, EOI 158 E140", "", "", "", kParado, nullptr},
      {"A1R without a buffer", F::NO_ASOCIADO, nullptr, A1Rok, "EOI 88, EOI 45, A7I E 140 PRES1, EOI 158 E140", "",
       "", "", kParado, nullptr},
      {"A1R, SENTIDO TRAFICO R", F::ASOCIADO,
       [](Banco& t, FtamCtl& c) {
         // A valid buffer is present, so the refusal with 70 can only come from the traffic
         // direction, which is tested before the file is read.
         t.Tampon('E');
         c.perfil.sentido_trafico = 'R';
       },
       A1Rok, "EOI 88, EOI 70, A7I E 140 PRES1, EOI 158 E140", "", "", "", F::ASOCIADO, nullptr},
      {"A1R, 2.2 buffer without crypto", F::ASOCIADO,
       [](Banco& t, FtamCtl&) { t.Tampon('E', [](Control_tampon& c) { c.cifrado = 'S'; }); }, A1Rok,
       "EOI 88, EOI 147, A7I E 140 PRES1, EOI 158 E140", "", "", "", F::ASOCIADO, nullptr},
      {"A1R, 2.2 buffer with CAMBIO CLAVE", F::ASOCIADO,
       [](Banco& t, FtamCtl& c) {
         // The crypto version has to be set as well: without it, validation would stop one test
         // earlier with 147 and never look at the change of key.
         t.Tampon('E', [](Control_tampon& b) { b.cifrado = 'S'; });
         c.perfil.version_cripto = PS_CRIPTO_V22;
         c.perfil.cambio_clave = 1;
       },
       A1Rok, "EOI 88, EOI 148, A7I E 140 PRES1, EOI 158 E140", "", "", "", F::ASOCIADO, nullptr},
      {"A1R, 2.2 buffer with another key", F::ASOCIADO,
       [](Banco& t, FtamCtl& c) {
         // The first byte of the key differs from the profile's. The comparison covers eight
         // bytes, so one difference is enough for 149; version and change of key are set so that
         // the earlier tests pass.
         t.Tampon('E', [](Control_tampon& b) {
           b.cifrado = 'S';
           b.clave[0] = 1;
         });
         c.perfil.version_cripto = PS_CRIPTO_V22;
       },
       A1Rok, "EOI 88, EOI 149, A7I E 140 PRES1, EOI 158 E140", "", "", "", F::ASOCIADO, nullptr},
      {"A1R, enciphered buffer with COMPRESION S", F::ASOCIADO,
       [](Banco& t, FtamCtl& c) {
         // Any scheme other than 0 skips the version and key tests. The profile has no crypto
         // version, yet the result is 153 for compression and not 147.
         t.Tampon('E', [](Control_tampon& b) {
           b.cifrado = 'S';
           b.esquema = 5;
         });
         c.perfil.compresion = PS_COMPRESION_S;
       },
       A1Rok, "EOI 88, EOI 153, A7I E 140 PRES1, EOI 158 E140", "", "", "", F::ASOCIADO, nullptr},
      {"A1R, COMPRESION S and a marked buffer", F::ASOCIADO,
       [](Banco& t, FtamCtl& c) {
         // The buffer is not enciphered and its length is right, so the mark is the one thing left
         // to refuse; with 'N' the emission would start.
         t.Tampon('E', [](Control_tampon& b) { b.marca = 'F'; });
         c.perfil.compresion = PS_COMPRESION_S;
       },
       A1Rok, "EOI 88, EOI 151, A7I E 140 PRES1, EOI 158 E140", "", "", "", F::ASOCIADO, nullptr},
      {"A1R associated starts", F::ASOCIADO, BufferE, A1Rok, "EOI 88, EOI 4", "", "ECP.req n=7", "", F::ASOCIADO,
       nullptr},
      {"A1R while asking", F::WFCC, BufferE, A1Rok, "EOI 88, EOI 82", "", "", "", F::WFCC, nullptr},
      {"A1R refused for the remote's request", F::ASOCIADO,
       [](Banco&, FtamCtl& c) { c.peticion_emision_remota = 1; },
       [](Banco& t) { t.Entorno<sig::A1R>([](T_AXR& r) { r.resultado = 1; }); }, "EOI 19, EOI 45",
       "A_Abort.req 0,15,3", "EDP.req 3,4", "", kParado, nullptr},
      {"ECR.ind with SENTIDO TRAFICO R", F::ASOCIADO, [](Banco&, FtamCtl& c) { c.perfil.sentido_trafico = 'R'; },
       [](Banco& t) { t.Desde<sig::ECR_ind>(t.emi_); }, "EOI 70", "A_Abort.req 0,15,3", "EDP.req 7,0", "",
       kParado, nullptr},
      {"ECR.ind asks the server", F::ASOCIADO, nullptr, [](Banco& t) { t.Desde<sig::ECR_ind>(t.emi_); },
       "EOI 45, A1P S 0 PRES1, EOI 116", "", "", "", F::ASOCIADO,
       [](Banco&, FtamCtl& c) { EXPECT_EQ(c.peticion_emision_remota, 1); }},
      {"ECP.con digit 0", F::ASOCIADO, nullptr, [](Banco& t) { t.Desde<sig::ECP_con>(t.emi_); }, "EOI 101", "",
       "", "", F::ASOCIADO, [](Banco&, FtamCtl& c) { EXPECT_EQ(c.emision_activa, 1); }},
      {"ECP.con refused", F::ASOCIADO, nullptr,
       [](Banco& t) { t.Desde<sig::ECP_con>(t.emi_, [](T_SCX& s) { s.digito = 4; }); }, "",
       "A_Abort.req 0,15,3", "EDP.req 4,0", "", kParado, nullptr},
      {"emission completed, automatic disconnection", F::ASOCIADO, Emitiendo,
       [](Banco& t) { Fin(t, 9, 0, true); }, "EOI 13, A3P N 0 , EOI 114", "A_Abort.req 0,15,9", "", "", kParado,
       nullptr},
      {"emission completed, gateway confirms later", F::ASOCIADO,
       [](Banco&, FtamCtl& c) {
         // SendEnd clears this flag and raises it again on the gateway path. The check afterwards
         // finds it set, and no A3P has gone out because the emission is not yet confirmed.
         c.emision_activa = 1;
         c.perfil.usar_pasarela_swift = 1;
       },
       [](Banco& t) { Fin(t, 9, 0, true); }, "EOI 13, EOI 182", "", "", "", F::ASOCIADO,
       [](Banco&, FtamCtl& c) { EXPECT_EQ(c.emision_activa, 1); }},
      {"unreadable buffer at the sender is no success", F::ASOCIADO, Emitiendo,
       [](Banco& t) { Fin(t, 3, 0, true); }, "EOI 12, A7I E 30 , EOI 158 E030", "A_Abort.req 0,15,3", "", "",
       kParado, nullptr},
      {"emission aborted by the remote, sub-code 5", F::ASOCIADO, Emitiendo,
       [](Banco& t) { Fin(t, 10, 5, true); }, "A7I E 23 , EOI 158 E023", "A_Abort.req 0,15,10", "", "", kParado,
       nullptr},
      {"emission end code 15", F::ASOCIADO, Emitiendo, [](Banco& t) { Fin(t, 15, 0, true); },
       "EOI 34, A7I E 70 , EOI 158 E070", "A_Abort.req 0,15,15", "", "", kParado, nullptr},
      {"EDP while emitting", F::ASOCIADO, Emitiendo,
       [](Banco& t) { t.Entorno<sig::EDP>([](T_SesionFlag& f) { f.flag = 1; }); },
       "EOI 47, A7I E 10 , EOI 158 E010", "", "EDP.req 2,0", "", F::ASOCIADO, nullptr},
      {"EDP while asking: the queued E11 releases", F::WFCC, Emitiendo, [](Banco& t) { t.Entorno<sig::EDP>(); },
       "EOI 82, A7I E 10 , EOI 158 E010", "A_Abort.req 0,8,2", "", "", kParado, nullptr},
      {"EDP idle without notice: nothing left to do", F::NO_ASOCIADO, nullptr,
       [](Banco& t) { t.Entorno<sig::EDP>(); }, "EOI 74", "", "", "", kParado, nullptr},
      {"stale EDP associated: consumed", F::ASOCIADO, nullptr,
       [](Banco& t) { t.Entorno<sig::EDP>([](T_SesionFlag& f) { f.flag = 1; }); },
       "EOI 74, A7I E 10 , EOI 158 E010", "", "", "", F::ASOCIADO, nullptr},
      {"EDP saved while A1P is out", F::ASOCIADO, [](Banco&, FtamCtl& c) { c.a1p_enviado = 1; },
       [](Banco& t) { t.Entorno<sig::EDP>(); }, "", "", "", "", F::ASOCIADO,
       [](Banco& t, FtamCtl& c) { EXPECT_EQ(t.kit_.nucleo.Puerto(c.SELF).size(), 1u); }},

      // Reception.
      {"ECR idle: A2P", F::NO_ASOCIADO, nullptr, [](Banco& t) { t.Entorno<sig::ECR>(); },
       "A2P N 0 PRES1, EOI 117", "", "", "", F::NO_ASOCIADO, nullptr},
      {"ECR while receiving", F::ASOCIADO, Recibiendo, [](Banco& t) { t.Entorno<sig::ECR>(); }, "EOI 135", "",
       "", "", F::ASOCIADO, nullptr},
      {"A2R associated asks RTSE", F::ASOCIADO, nullptr, A2Rok, "EOI 89, EOI 95", "", "", "ECR.req", F::ASOCIADO,
       [](Banco&, FtamCtl& c) { EXPECT_EQ(c.recepcion_activa, 1); }},
      {"A2R, SENTIDO TRAFICO E", F::ASOCIADO, [](Banco&, FtamCtl& c) { c.perfil.sentido_trafico = 'E'; }, A2Rok,
       "EOI 89, EOI 72, A7I R 140 PRES1, EOI 158 R140", "", "", "", F::ASOCIADO, nullptr},
      {"A2R, local record length not LONGITUD TAMPON", F::ASOCIADO,
       [](Banco& t, FtamCtl&) { t.Tampon('R', [](Control_tampon& c) { c.longitud = 60; }); }, A2Rok,
       "EOI 89, EOI 152, A7I R 140 PRES1, EOI 158 R140", "", "", "", F::ASOCIADO, nullptr},
      {"incoming activity with SENTIDO TRAFICO E", F::ASOCIADO,
       [](Banco&, FtamCtl& c) { c.perfil.sentido_trafico = 'E'; }, [](Banco& t) { Entrante(t); }, "EOI 86",
       "A_Abort.req 0,15,6", "", "EDR.req 7,0", kParado, nullptr},
      {"incoming activity compressed, COMPRESION none", F::ASOCIADO, nullptr, [](Banco& t) { Entrante(t, 8); },
       "EOI 85", "A_Abort.req 0,15,6", "", "EDR.req 7,0", kParado, nullptr},
      {"incoming activity asks the server", F::ASOCIADO, nullptr, [](Banco& t) { Entrante(t); },
       "A2P S 0 PRES1, EOI 117", "", "", "", F::ASOCIADO,
       [](Banco&, FtamCtl& c) { EXPECT_EQ(c.oferta_recepcion_remota, 1); }},
      {"offered activity answered by A2R", F::ASOCIADO, [](Banco& t, FtamCtl&) { Entrante(t); },
       [](Banco& t) {
         // The preparation already produced an A2P and EOI 117; they are removed so the row shows
         // just the reaction to the A2R.
         t.kit_.entorno.salidas.clear();
         A2Rok(t);
       },
       "EOI 89, EOI 54", "", "", "ECP.res c=0 TID1", F::ASOCIADO,
       [](Banco&, FtamCtl& c) { EXPECT_EQ(c.recepcion_activa, 1); }},
      {"offered activity, sequence numbers differ", F::ASOCIADO, [](Banco& t, FtamCtl&) { Entrante(t); },
       [](Banco& t) {
         // As above, drops the A2P of the preparation. The offer carries sequence 5 and the answer
         // 6, so the server gets A7I 150 and the remote EDR.req 3,5.
         t.kit_.entorno.salidas.clear();
         t.Entorno<sig::A2R>([](T_AXR& r) { r.numero = 6; });
       },
       "EOI 89, A7I R 150 , EOI 158 R150", "A_Abort.req 0,15,6", "", "EDR.req 3,5", kParado, nullptr},
      {"offered activity refused by the server", F::ASOCIADO, [](Banco& t, FtamCtl&) { Entrante(t); },
       [](Banco& t) {
         t.kit_.entorno.salidas.clear();
         // A non-zero result is a refusal by the server. The remote learns of it as 3,3, and no
         // A7I follows because the server took no reception.
         t.Entorno<sig::A2R>([](T_AXR& r) { r.resultado = 1; });
       },
       "EOI 19, EOI 44", "A_Abort.req 0,15,6", "", "EDR.req 3,3", kParado, nullptr},
      {"incident held while A2P is out, given with A2R", F::ASOCIADO,
       [](Banco& t, FtamCtl& c) {
         // Keeps the end sent below from releasing the association, which would lead into the
         // branch for an offer without association instead.
         c.perfil.desconexion_automatica = 0;
         Entrante(t);
         // Arrives while the A2P is still unanswered, so its incident is held. When the A2R comes
         // it goes out as A7I 30, and the offered activity gets no ECP.res.
         t.Desde<sig::A_Activ_Receive_End>(t.rec_, [](T_FinActividad& f) { f = {7, 0}; });
       },
       [](Banco& t) {
         t.kit_.entorno.salidas.clear();
         A2Rok(t);
       },
       "EOI 89, A7I R 30 PRES1, EOI 158 R030", "", "", "", F::ASOCIADO, nullptr},
      // The remote gave the offered activity up (its association ended)
      // before the server's A2R came: the A2R asks nothing of the remote (no
      // call to carry on what it gave up); the reception the server took is
      // interrupted. A new association first forgets that offer.
      {"offer whose association ended, answered by A2R", F::ASOCIADO,
       [](Banco& t, FtamCtl&) {
         // The offer leaves an A2P out, so the controller outlives the abort that follows and
         // waits for the server before it stops.
         Entrante(t);
         t.Desde<sig::A_Abort_ind>(t.acse_, [](T_AAbortInd& a) { a = {0, 0}; });
       },
       [](Banco& t) {
         // Clears the probes as well as the environment, so empty columns prove that the late A2R
         // sends nothing to ACSE or the RTSE pair.
         t.Limpiar();
         A2Rok(t);
       },
       "EOI 89, A7I R 30 PRES1, EOI 158 R030", "", "", "", kParado, nullptr},
      {"offer whose association ended, refused by A2R", F::ASOCIADO,
       [](Banco& t, FtamCtl&) {
         Entrante(t);
         t.Desde<sig::A_Abort_ind>(t.acse_, [](T_AAbortInd& a) { a = {0, 0}; });
       },
       [](Banco& t) {
         t.Limpiar();
         // The server refused, so no reception was taken and none has to be interrupted: just EOI
         // 19 remains, without the A7I of the accepted variant.
         t.Entorno<sig::A2R>([](T_AXR& r) { r.resultado = 1; });
       },
       "EOI 19", "", "", "", kParado, nullptr},
      {"offer of an ended association forgotten by a new one", F::ASOCIADO,
       [](Banco& t, FtamCtl&) {
         // Leaves an offer whose association has ended, with its A2P still unanswered.
         Entrante(t);
         t.Desde<sig::A_Abort_ind>(t.acse_, [](T_AAbortInd& a) { a = {0, 0}; });
       },
       [](Banco& t) {
         t.Limpiar();
         // A new association arrives before the old A2R. The offer must be dropped now, or a later
         // A2R would be taken as the answer to something the new partner never offered.
         t.Desde<sig::A_Assoc_ind>(t.acse_, [&](T_SesionPId& p) {
           p.sesion.asignar("S1");
           p.pid = t.acse_;
         });
       },
       "", "A_Assoc.res", "", "", F::WF_RTSE_ID,
       [](Banco&, FtamCtl& c) {
         EXPECT_EQ(c.a2p_enviado, 0);
         EXPECT_EQ(c.oferta_recepcion_remota, 0);
       }},
      {"reception completed", F::ASOCIADO, Recibiendo, [](Banco& t) { Fin(t, 9, 0, false); },
       "EOI 104, A4P N 0 , EOI 115", "", "", "", F::ASOCIADO, nullptr},
      {"reception end code 8", F::ASOCIADO, Recibiendo, [](Banco& t) { Fin(t, 8, 0, false); },
       "EOI 113, A7I R 80 , EOI 158 R080", "A_Abort.req 0,15,8", "", "", kParado, nullptr},
      {"reception aborted, sub-code 5", F::ASOCIADO, Recibiendo, [](Banco& t) { Fin(t, 10, 5, false); },
       "A7I R 30 , EOI 158 R030", "A_Abort.req 0,15,10", "", "", kParado, nullptr},
      {"EDR while receiving", F::ASOCIADO, Recibiendo, [](Banco& t) { t.Entorno<sig::EDR>(); },
       "EOI 49, A7I R 10 , EOI 158 R010", "", "", "EDR.req 2,0", F::ASOCIADO, nullptr},
      {"stale EDR while asking: consumed", F::WFCC, nullptr,
       [](Banco& t) { t.Entorno<sig::EDR>([](T_SesionFlag& f) { f.flag = 1; }); },
       "EOI 74, A7I R 10 , EOI 158 R010", "", "", "", F::WFCC, nullptr},

      // Emission and reception on the session at once: each report names the
      // presentation of its own direction.
      {"both ways at once: each end names its presentation", F::ASOCIADO,
       DosSentidos,
       [](Banco& t) {
         // Both directions are started before either ends, so the second answer would overwrite a
         // presentation shared between them. The ends must still name PRES1 for the emission and
         // VUELTA for the reception.
         A1Rok(t);
         A2Rvuelta(t);
         Fin(t, 9, 0, true);
         Fin(t, 9, 0, false);
       },
       "EOI 88, EOI 4, EOI 89, EOI 95, EOI 13, A3P N 0 PRES1, EOI 114, EOI 104, A4P N 0 VUELTA, EOI 115", "",
       "ECP.req n=7", "ECR.req", F::ASOCIADO, nullptr},
      {"both ways at once: an incident names its direction's presentation", F::ASOCIADO,
       DosSentidos,
       [](Banco& t) {
         // The reverse order of the case before, so neither direction wins by being answered last.
         // The same end code 2 gives EOI 103 on reception, where it takes the default, and EOI 51
         // on emission.
         A2Rvuelta(t);
         A1Rok(t);
         Fin(t, 2, 0, false);
         Fin(t, 2, 0, true);
       },
       "EOI 89, EOI 95, EOI 88, EOI 4, EOI 103, A7I R 30 VUELTA, EOI 158 R030, EOI 51, A7I E 30 PRES1, "
       "EOI 158 E030",
       "", "ECP.req n=7", "ECR.req", F::ASOCIADO, nullptr},

      // Messages, confirmation, version.
      {"EOP associated", F::ASOCIADO, nullptr, [](Banco& t) { t.Entorno<sig::EOP>(); }, "", "", "EOP", "",
       F::ASOCIADO, nullptr},
      {"EOP not associated", F::WFCC, nullptr, [](Banco& t) { t.Entorno<sig::EOP>(); }, "EOI 74", "", "", "",
       F::WFCC, nullptr},
      {"EPE associated", F::ASOCIADO, nullptr, [](Banco& t) { t.Entorno<sig::EPE>(); }, "EOI 8", "", "", "EPE",
       F::ASOCIADO, nullptr},
      {"EPR associated", F::ASOCIADO, nullptr, [](Banco& t) { t.Entorno<sig::EPR>(); }, "EOI 9", "", "EPR", "",
       F::ASOCIADO, nullptr},
      {"EMP associated", F::ASOCIADO, nullptr, [](Banco& t) { t.Entorno<sig::EMP>(); }, "", "", "EMP.req", "",
       F::ASOCIADO, nullptr},
      {"EMP.ind passed on", F::ASOCIADO, nullptr, [](Banco& t) { t.Desde<sig::EMP_ind>(t.emi_); }, "EMP", "", "",
       "", F::ASOCIADO, nullptr},
      {"EWR dropped", F::ASOCIADO, nullptr, [](Banco& t) { t.Entorno<sig::EWR>(); }, "", "", "", "", F::ASOCIADO,
       nullptr},
      {"TACK associated: SPC of length 0", F::ASOCIADO, nullptr, [](Banco& t) { t.Entorno<sig::TACK>(); },
       "EOI 195", "", "EWP.req pdu=22 len=0", "", F::ASOCIADO, nullptr},
      {"TACK idle calls", F::NO_ASOCIADO, nullptr, [](Banco& t) { t.Entorno<sig::TACK>(); }, "", "A_Assoc.req",
       "", "", F::WFCC, [](Banco&, FtamCtl& c) { EXPECT_EQ(c.tack_pendiente, 1); }},
      {"ACK to a recreated controller: presentation found", F::ASOCIADO, nullptr,
       [](Banco& t) { t.Entorno<sig::ACK>([](T_ACK& a) { a.letra = 'C'; }); }, "EOI 194", "",
       "EWP.res pdu=23 len=1 C", "", F::ASOCIADO,
       [](Banco&, FtamCtl& c) { (void)c; }},
      {"EWP.con SRC: ACK with the remote's code, released", F::ASOCIADO,
       [](Banco& t, FtamCtl&) {
         // Names the presentation that the later ACK must carry; the outputs of this TACK are then
         // removed from both places where they landed.
         t.Entorno<sig::TACK>([](T_ACK& a) { a.presentacion.asignar("PRES1"); });
         t.Emi().recibidas.clear();
         t.kit_.entorno.salidas.clear();
       },
       [](Banco& t) {
         // The remote's answer carries its code as one data byte, which becomes the letter of the
         // ACK. With nothing else running, the association is then released, giving A_Abort.req
         // 0,15,0.
         t.Desde<sig::EWP_con>(t.emi_, [](T_XMX& x) {
           x.unidad.pdu = PDU_SRC;
           x.unidad.longitud = 1;
           x.unidad.datos[0] = 'S';
         });
       },
       "ACK S PRES1", "A_Abort.req 0,15,0", "", "", kParado, nullptr},
      {"EWP.ind SPC: TACK to the server", F::ASOCIADO, nullptr,
       [](Banco& t) { t.Desde<sig::EWP_ind>(t.emi_, [](T_XMX& x) { x.unidad.pdu = PDU_SPC; }); },
       "TACK - PRES1", "", "", "", F::ASOCIADO, nullptr},

      // Associated with null RTSE PIds (ACSE retrying): held or refused.
      {"null RTSE PIds: TACK held, nothing sent", F::ASOCIADO,
       [](Banco& t, FtamCtl&) { t.Desde<sig::Rtse_Id>(t.emi_); },
       [](Banco& t) {
         // Held without any output, so the single EOI 74 expected here belongs to the EOP, which
         // is refused and not kept.
         t.Entorno<sig::TACK>();
         t.Entorno<sig::EOP>();
       },
       "EOI 74", "", "", "", F::ASOCIADO, [](Banco&, FtamCtl& c) { EXPECT_EQ(c.tack_pendiente, 1); }},
      {"null RTSE PIds, then the pair again: the held TACK goes", F::ASOCIADO,
       [](Banco& t, FtamCtl&) {
         // An Rtse_Id left at its defaults carries null PIds: the state stays ASOCIADO, but there
         // is nobody to send to.
         t.Desde<sig::Rtse_Id>(t.emi_);
         t.Entorno<sig::TACK>();
       },
       [](Banco& t) {
         // The real pair arrives again and triggers the held TACK, with no new request from the
         // server.
         t.Desde<sig::Rtse_Id>(t.emi_, [&](T_Rtse_Id& r) {
           r.emisor = t.emi_;
           r.receptor = t.rec_;
         });
       },
       "EOI 195", "", "EWP.req pdu=22 len=0", "", F::ASOCIADO, nullptr},
  };
  for (const Caso& c : casos) {
    // Each case on a fresh system.
    Banco b;
    b.Correr(c);
  }
}

// ---- The end of an association with other signals already queued ----

// Under load the port may hold more than the end when the controller runs:
// the RTSE monitor's null Rtse_Id for the same end (ACSE tells FTAM first,
// then the RTSE monitor, which tells FTAM too), the server's answer to the
// last A3P/A4P, a late unit from RTSE, an operator's request. The
// controller serves them and ends, unless it waits for the server.
void FinDelPar(Banco& t) {
  // Queues the end without running the system, as do the two helpers below, so several signals can
  // be waiting when the controller first runs.
  t.Poner<sig::A_Abort_ind>(t.acse_, [](T_AAbortInd& a) { a = {0, 15}; });
}
// Left at its defaults, so both PIds are null, and sent from the RTSE monitor's PId instead of a
// controller's.
void RtseNulo(Banco& t) { t.Poner<sig::Rtse_Id>(t.kit_.nucleo.FirstPId(proc::rtse_mon)); }
template <class Def>
void DelServidor(Banco& t) {
  auto s = xGetSignal<Def>();
  // Set by hand because this path avoids Entorno, which would run the system before the next
  // signal is queued.
  s->param.sesion.asignar("S1");
  // The sender is ftam_mon, the process that forwards the server's signals in the running system.
  t.kit_.nucleo.Inyectar(std::move(s), t.Ctl(), t.kit_.nucleo.FirstPId(proc::ftam_mon), -1);
}
std::function<void(Banco&)> EnCola(std::vector<std::function<void(Banco&)>> senales) {
  // The list is captured by copy, because the returned function is called long after the argument
  // is gone.
  return [=](Banco& t) {
    for (const auto& s : senales) s(t);
    // The one run for the whole list; a run inside the loop would let the controller stop before
    // the later signals arrive.
    t.kit_.Correr();
  };
}

// Signals already queued behind the end must neither keep the controller alive nor be lost when
// they still produce a report: the A4R gives EOI 98 and the A3R gives EOI 97 before it stops. The
// exception is the last row, where the ECP puts an A1P out and the controller has to stay for the
// answer.
TEST(FtamCtl, FinDeAsociacionConSenalesEnCola) {
  const std::vector<Caso> casos = {
      {"the partner's release, then the RTSE monitor's notice of it", F::ASOCIADO, nullptr,
       EnCola({FinDelPar, RtseNulo}), "", "", "", "", kParado, nullptr},
      {"the partner's release, the server's A4R, the RTSE notice", F::ASOCIADO, nullptr,
       EnCola({FinDelPar, DelServidor<sig::A4R>, RtseNulo}), "EOI 98", "", "", "", kParado, nullptr},
      {"the partner's release, then a reception end that NO_ASOCIADO drops", F::ASOCIADO, nullptr,
       EnCola({FinDelPar,
               [](Banco& t) { t.Poner<sig::A_Activ_Receive_End>(t.rec_, [](T_FinActividad& f) { f = {9, 0}; }); }}),
       "", "", "", "", kParado, nullptr},
      {"the partner's release, then a cancel with nothing to cancel", F::ASOCIADO, nullptr,
       EnCola({FinDelPar, DelServidor<sig::EDP>}), "EOI 74", "", "", "", kParado, nullptr},
      {"own release after the emission, then the server's A3R and the RTSE notice", F::ASOCIADO, Emitiendo,
       EnCola({[](Banco& t) { t.Poner<sig::A_Activ_Send_End>(t.emi_, [](T_FinActividad& f) { f = {9, 0}; }); },
               DelServidor<sig::A3R>, RtseNulo}),
       "EOI 13, A3P N 0 , EOI 114, EOI 97", "A_Abort.req 0,15,9", "", "", kParado, nullptr},
      {"the partner's release, then an operator's Send: waits for the server", F::ASOCIADO, nullptr,
       EnCola({FinDelPar, DelServidor<sig::ECP>, RtseNulo}), "EOI 45, A1P N 0 PRES1, EOI 116", "", "", "",
       F::NO_ASOCIADO, [](Banco&, FtamCtl& c) { EXPECT_EQ(c.a1p_enviado, 1); }},
  };
  for (const Caso& c : casos) {
    Banco b;
    b.Correr(c);
  }
}

// ---- Where the reception starts: the sender's record against the local buffer ----

// Sender: sequence 5, 50 records, creation stamps 10126/101010; the
// controller asked for the reception with sequence 5 and transfer "TID1".
void Pedida(Banco&, FtamCtl& c) {
  // Stands for a reception the server has already accepted. With this flag set, an incoming
  // activity is compared with the local buffer at once instead of being offered to the server by
  // A2P.
  c.recepcion_activa = 1;
  // Matches the number in Entrante, so the sequence test passes and the case reaches the
  // comparison of buffers.
  c.secuencia_recepcion = 5;
  std::strcpy(c.id_transmision, "TID1");
}
std::function<void(Banco&, FtamCtl&)> Local(int32_t total, int32_t confirmados, bool mismos_sellos,
                                             const char* tid = "") {
  return [=](Banco& t, FtamCtl& c) {
    // Applied first, so a case built here differs from the one without a buffer in the file alone.
    Pedida(t, c);
    t.Tampon('R', [=](Control_tampon& b) {
      b.total = total;
      b.confirmados = confirmados;
      // Only the date differs in the other variant. The time stays equal, which shows that one
      // differing stamp is enough for code 169.
      b.fecha_creacion = mismos_sellos ? 10126 : 20126;
      b.hora_creacion = 101010;
      std::strcpy(b.IDTransmision, tid);
    });
  };
}
// The confirmed count is what decides between the two outcomes of a mismatch: 0 means the sender
// starts again and the local file may be discarded, anything else means it wants to resume and
// must be refused.
std::function<void(Banco&)> Emisor(int32_t confirmados, int32_t total = 50) {
  return [=](Banco& t) {
    Entrante(t, 0, [=](Control_tampon& s) {
      s.confirmados = confirmados;
      s.total = total;
    });
  };
}
// Discarding removes the file, and reading its control record afterwards does not create it again,
// so it is still absent when the case ends.
void SinFichero(Banco& t, FtamCtl& c) { EXPECT_NE(access(c.ruta_recepcion, F_OK), 0); (void)t; }
void ConFichero(Banco& t, FtamCtl& c) { EXPECT_EQ(access(c.ruta_recepcion, F_OK), 0); (void)t; }

// Follows the order of the tests in Ftam_Validar_Receptor_Res: sequence, totals, stamps, then the
// transfer identifier. Totals 60 against 50 give 168 even though the stamps agree. With 40 records
// confirmed on both sides and equal stamps, the answer is c=40. A local buffer with nothing
// confirmed answers c=0, and EOI 187 only warns that the sender counts its 50 records as
// delivered.
TEST(FtamCtl, Reanudacion) {
  const std::vector<Caso> casos = {
      {"no local buffer: from the start", F::ASOCIADO, Pedida, Emisor(0), "EOI 54", "", "", "ECP.res c=0 TID1",
       F::ASOCIADO, nullptr},
      {"same buffer, 40 confirmed on both sides: resumes at 40", F::ASOCIADO, Local(50, 40, true), Emisor(40),
       "EOI 54", "", "", "ECP.res c=40 TID1", F::ASOCIADO, ConFichero},
      {"another buffer, the sender starts again: local restarts from zero", F::ASOCIADO, Local(50, 40, false),
       Emisor(0), "EOI 169 (confirmados 40 -> 0), EOI 54", "", "", "ECP.res c=0 TID1", F::ASOCIADO, SinFichero},
      {"another buffer, the sender wants to resume: refused", F::ASOCIADO, Local(50, 40, false), Emisor(40),
       "EOI 169, A7I R 150 , EOI 158 R150", "A_Abort.req 0,15,6", "", "EDR.req 3,6", kParado, nullptr},
      {"totals differ, the sender starts again", F::ASOCIADO, Local(60, 10, true), Emisor(0),
       "EOI 168 (confirmados 10 -> 0), EOI 54", "", "", "ECP.res c=0 TID1", F::ASOCIADO, SinFichero},
      {"totals differ, the sender wants to resume", F::ASOCIADO, Local(60, 10, true), Emisor(10),
       "EOI 168, A7I R 150 , EOI 158 R150", "A_Abort.req 0,15,6", "", "EDR.req 3,6", kParado, nullptr},
      {"empty local buffer, the sender shows every record confirmed", F::ASOCIADO, Local(0, 0, true), Emisor(50),
       "EOI 187, EOI 54", "", "", "ECP.res c=0 TID1", F::ASOCIADO, nullptr},
      {"local buffer bound to another transfer", F::ASOCIADO, Local(50, 40, true, "OTRO"), Emisor(40),
       "A7I R 150 , EOI 158 R150", "A_Abort.req 0,15,6", "", "EDR.req 3,6", kParado, ConFichero},
      // The server died with the engine before the first point and names the
      // reception anew: nothing of the old buffer was confirmed, so it goes
      // and the reception starts afresh under the new name.
      {"bound to another transfer, nothing confirmed: afresh", F::ASOCIADO, Local(50, 0, true, "OTRO"), Emisor(0),
       "EOI 54", "", "", "ECP.res c=0 TID1", F::ASOCIADO, SinFichero},
      {"another buffer bound to another transfer, the sender starts again: afresh", F::ASOCIADO,
       Local(50, 40, false, "OTRO"), Emisor(0), "EOI 169 (confirmados 40 -> 0), EOI 54", "", "", "ECP.res c=0 TID1",
       F::ASOCIADO, SinFichero},
      {"sequence numbers differ", F::ASOCIADO,
       [](Banco& t, FtamCtl& c) {
         Pedida(t, c);
         // One less than the 5 in the sender's record. This is tested before the local file is
         // opened, so no buffer is needed here.
         c.secuencia_recepcion = 4;
       },
       Emisor(0), "A7I R 150 , EOI 158 R150", "A_Abort.req 0,15,6", "", "EDR.req 3,5", kParado, nullptr},
      {"reception buffer path too long for its field", F::ASOCIADO,
       [](Banco& t, FtamCtl&) { t.kit_.contexto.directorio_datos = "/" + std::string(250, 'd'); }, A2Rok,
       "EOI 89, EOI 44, A7I R 140 PRES1, EOI 158 R140", "", "", "", F::ASOCIADO, nullptr},
      {"emission buffer path too long for its field", F::ASOCIADO,
       [](Banco& t, FtamCtl&) { t.kit_.contexto.directorio_datos = "/" + std::string(250, 'd'); }, A1Rok,
       "EOI 88, EOI 45, A7I E 140 PRES1, EOI 158 E140", "", "", "", F::ASOCIADO, nullptr},
  };
  for (const Caso& c : casos) {
    Banco b;
    b.Correr(c);
  }
}

// ---- The gateway's restart record (SWR) against a real emission buffer ----

// An SWR unit: marks, the identifier and the text in EBCDIC.
std::function<void(Banco&)> SWR(int estado, std::function<std::string(Banco&)> id, const char* texto = "") {
  return [=](Banco& t) {
    // Evaluated when the input is sent, not when the table is built, because the identifier comes
    // from a buffer that the preparation writes.
    const std::string i = id(t);
    t.Desde<sig::EWP_con>(t.emi_, [&](T_XMX& x) {
      x.unidad.pdu = PDU_SWR;
      // Two leading bytes, 14 of identifier from offset 2 and 60 of text from offset 16 make 76.
      x.unidad.longitud = 76;
      x.unidad.datos[0] = 0;
      x.unidad.datos[1] = static_cast<uint8_t>(estado);
      std::memcpy(x.unidad.datos + 2, i.data(), kLongIdReinicio);
      // Pads a short text with zeros up to 60 bytes, so the whole field is defined whatever the
      // length of the text.
      std::strncpy(reinterpret_cast<char*>(x.unidad.datos + 16), texto, 60);
      // Converts the 74 bytes after the marks, once both fields are in place. The status byte lies
      // before them and must stay binary.
      AsciiToEbcdic(x.unidad.datos + 2, 74);
    });
  };
}
std::string IdDelTampon(Banco& t) {
  char id[kLongIdReinicio + 1];
  // Derived from the control record that Enviado kept, so the unit names the very buffer the
  // controller will read.
  IdReinicio(t.control_e, id);
  return std::string(id, kLongIdReinicio);
}
// Well formed and of the right length, but of no buffer written here. Sent with status 0, it shows
// that a positive status does not confirm a foreign buffer: the answer is EOI 184.
std::string OtroId(Banco&) { return "20010101000000"; }
std::function<void(Banco&, FtamCtl&)> Enviado(bool completo) {
  return [=](Banco& t, FtamCtl& c) {
    const std::string ruta = t.Tampon('E', [&](Control_tampon& b) {
      b.completo = completo ? 'S' : 'N';
      // All 50 records for a finished emission, 10 for one cut short. The unfinished one gives EOI
      // 183 although its identifier matches.
      b.confirmados = completo ? b.total : 10;
      // Kept after the changes above, so the identifier is computed from the same record that goes
      // into the file.
      t.control_e = b;
    });
    // Validation fills this path in normal running. No A1R takes place here, so the controller has
    // to be told where the buffer is.
    std::strcpy(c.ruta_emision, ruta.c_str());
    c.emision_activa = 1;
    // Recorded so that the A3P and the A7I can name it, unlike the cases prepared with Emitiendo.
    c.presentacion.asignar("PRES1");
  };
}
void SigueEmitiendo(Banco&, FtamCtl& c) { EXPECT_EQ(c.emision_activa, 1); }

// Status 0 and 1 settle the emission: one reports A3P and releases with 9, the other reports A7I
// 26 and releases with 2. All other rows leave the emission active, so a later unit can still
// settle it.
TEST(FtamCtl, ConfirmacionDePasarela) {
  const std::vector<Caso> casos = {
      {"status 0: the gateway confirms", F::ASOCIADO, Enviado(true), SWR(0, IdDelTampon),
       "A3P N 0 PRES1, EOI 114", "A_Abort.req 0,15,9", "", "", kParado, nullptr},
      {"status 1: the gateway refuses", F::ASOCIADO, Enviado(true), SWR(1, IdDelTampon, "FORMATO ERRONEO"),
       "EOI 185 FORMATO ERRONEO, A7I E 26 PRES1, EOI 158 E026", "A_Abort.req 0,15,2", "", "", kParado, nullptr},
      {"status 2: still in progress", F::ASOCIADO, Enviado(true), SWR(2, IdDelTampon), "EOI 185 En curso", "", "",
       "", F::ASOCIADO, SigueEmitiendo},
      {"another status", F::ASOCIADO, Enviado(true), SWR(7, IdDelTampon), "EOI 185 Motivo desconocido", "", "", "",
       F::ASOCIADO, SigueEmitiendo},
      {"another buffer's identifier", F::ASOCIADO, Enviado(true), SWR(0, OtroId), "EOI 184", "", "", "",
       F::ASOCIADO, SigueEmitiendo},
      {"buffer not completely sent", F::ASOCIADO, Enviado(false), SWR(0, IdDelTampon), "EOI 183", "", "", "",
       F::ASOCIADO, SigueEmitiendo},
  };
  for (const Caso& c : casos) {
    Banco b;
    b.Correr(c);
  }
}

// ---- ftam_mon: the routing table ----

// The monitor with probes for controllers: what reaches the controller of
// S1, the environment and ACSE.
struct CasoMon {
  const char* nombre;
  std::function<void(Banco&)> preparar;
  std::function<void(Banco&)> entrada;
  const char* entorno;
  const char* acse;
  const char* controlador;  // inputs of S1's controller ("-": none exists)
};

class BancoMon : public Banco {
 public:
  // Replacing the controllers makes their inputs visible: the start signal and whatever the
  // monitor forwards.
  BancoMon() : Banco(true) {
    // The monitor announced itself to ACSE at start.
    EXPECT_EQ(Recibidas(Acse()), "Ftam_Monitor_Id");
    // Removes that announcement, which would otherwise appear in the ACSE column of every case.
    Limpiar();
  }
};

std::string Controlador(Banco& t) {
  SDL_PId pid = SDL_NULL;
  for (int n = 1; n <= Datos_Monitor::kSlots; ++n) {
    // Found through the slot's name and not as the first controller, so the check also covers that
    // the monitor recorded the right PId.
    if (std::strcmp(t.Mon().Slot(n).sesion.texto, "S1") == 0) pid = t.Mon().Slot(n).pid[0];
  }
  // Null for a stopped process as well as for a null PId, so "-" means no live controller, while
  // an empty text means one that received nothing.
  Sonda* s = t.kit_.SondaDe(pid);
  return s == nullptr ? "-" : Banco::Recibidas(*s);
}
void Lleno(Banco& t) {
  // One live probe serves for all slots. Its PId must be live, because a slot whose controller has
  // stopped can be taken over and the table would not be full.
  const SDL_PId vivo = t.kit_.nucleo.CrearSonda();
  for (int n = 1; n <= Datos_Monitor::kSlots; ++n) {
    t.Mon().Slot(n).sesion.asignar(std::string("X").append(std::to_string(n)).c_str());
    t.Mon().Slot(n).pid[0] = vivo;
  }
}
void Servidor(Banco& t) {
  Perfil_sesion p = PerfilS1();
  // The profile is replaced under the same session name, so S1 itself becomes a server session.
  p.servidor_cliente = 'S';
  t.kit_.perfiles.PonerSesion(p);
}
void ConControlador(Banco& t) {
  t.Entorno<sig::ECP>();
  // Removes the start signal and the ECP that created the controller. Slot 1 is certain because
  // the table was still empty.
  t.kit_.SondaDe(t.Mon().Slot(1).pid[0])->recibidas.clear();
  t.Limpiar();
}
template <class Def>
std::function<void(Banco&)> De(const char* sesion = "S1", std::function<void(typename Def::Param&)> f = nullptr) {
  return [=](Banco& t) {
    t.Entorno<Def>([&](typename Def::Param& p) {
      // Tested at compile time, since not every parameter type has this field; where it exists it
      // replaces the S1 set by Entorno.
      if constexpr (requires { p.sesion; }) p.sesion.asignar(sesion);
      // Deliberately not PRES1, so a row shows where a presentation came from: "A7I E 140 P9"
      // repeats the one in the signal, "A7I E 10 PRES1" was looked up from the session's profile.
      if constexpr (requires { p.presentacion; }) p.presentacion.asignar("P9");
      if (f) f(p);
    });
  };
}

// The rows separate signals that may create a controller from those that need an existing one. A
// TACK without a profile gives two reports, 75 from the failed registration and 77 from its own
// branch; an A8R gets EOI 146 and is not forwarded even when a controller exists.
TEST(FtamMon, Tabla) {
  const std::vector<CasoMon> casos = {
      {"A1R creates the controller", nullptr, De<sig::A1R>(), "", "", "ftam_ctl.start, A1R"},
      {"A1R reaches the live controller", ConControlador, De<sig::A1R>(), "", "", "A1R"},
      {"A1R, profile unreadable: the server hears of it", nullptr, De<sig::A1R>("S9"), "EOI 75, A7I E 140 P9", "",
       "-"},
      {"A2R, no free slot: the server hears of it", Lleno, De<sig::A2R>(), "EOI 76, A7I R 140 P9", "", "-"},
      {"A3R creates", nullptr, De<sig::A3R>(), "", "", "ftam_ctl.start, A3R"},
      {"A8R with a controller", ConControlador, De<sig::A8R>(), "EOI 146", "", ""},
      {"A8R without", nullptr, De<sig::A8R>(), "EOI 146", "", "-"},
      {"E00 on a server session", Servidor, De<sig::E00>(), "EOI 96, E00_res 1", "", "-"},
      {"E00 without profile", nullptr, De<sig::E00>("S9"), "EOI 75, E00_res 1", "", "-"},
      {"E00 creates", nullptr, De<sig::E00>(), "", "", "ftam_ctl.start, E00"},
      {"ECR on a server session", Servidor, De<sig::ECR>(), "EOI 96", "", "-"},
      {"TACK without profile", nullptr, De<sig::TACK>("S9"), "EOI 75, EOI 77", "", "-"},
      {"ACK creates", nullptr, De<sig::ACK>(), "", "", "ftam_ctl.start, ACK - P9"},
      {"A_Assoc.ind on a server session creates",
       Servidor,
       [](Banco& t) {
         // Injected as coming from ACSE, because this signal does not enter from the environment.
         // Coming from the partner, it is allowed to create a controller on a server session,
         // where an operator's request gets EOI 96.
         auto s = xGetSignal<sig::A_Assoc_ind>();
         s->param.sesion.asignar("S1");
         t.kit_.nucleo.Inyectar(std::move(s), t.kit_.nucleo.FirstPId(proc::ftam_mon), t.acse_, proc::acse_ctl);
         t.kit_.Correr();
       },
       "", "", "ftam_ctl.start, A_Assoc.ind"},
      {"A_Assoc.ind, no free slot: aborted",
       Lleno,
       [](Banco& t) {
         // With all slots taken, registration fails with EOI 76, and the monitor itself aborts the
         // association with 0,3,0, since there is no controller to answer ACSE.
         auto s = xGetSignal<sig::A_Assoc_ind>();
         s->param.sesion.asignar("S1");
         t.kit_.nucleo.Inyectar(std::move(s), t.kit_.nucleo.FirstPId(proc::ftam_mon), t.acse_, proc::acse_ctl);
         t.kit_.Correr();
       },
       "EOI 76", "A_Abort.req 0,3,0", "-"},
      {"E11 without controller", nullptr, De<sig::E11>(), "EOI 77", "", "-"},
      {"E11 to a stopped controller",
       [](Banco& t) {
         ConControlador(t);
         // The slot keeps the name and the dead PId. The search still finds the name, sees that
         // the process has stopped and reports 77 without starting another.
         t.kit_.nucleo.Kill(t.Mon().Slot(1).pid[0]);
       },
       De<sig::E11>(), "EOI 77", "", "-"},
      {"EOP reaches the controller", ConControlador, De<sig::EOP>(), "", "", "EOP"},
      {"EWR reaches the controller", ConControlador, De<sig::EWR>(), "", "", "EWR"},
      {"EDP with notice, no controller: the presentation's end", nullptr,
       De<sig::EDP>("S1", [](T_SesionFlag& f) { f.flag = 1; }), "A7I E 10 PRES1, EOI 77", "", "-"},
      {"EDR with notice, no controller", nullptr, De<sig::EDR>("S1", [](T_SesionFlag& f) { f.flag = 1; }),
       "A7I R 10 PRES1, EOI 77", "", "-"},
      {"EDR without notice", nullptr, De<sig::EDR>(), "EOI 77", "", "-"},
      {"EDP with notice, unknown session", nullptr, De<sig::EDP>("S9", [](T_SesionFlag& f) { f.flag = 1; }),
       "EOI 77", "", "-"},
      {"EDP reaches the controller", ConControlador, De<sig::EDP>(), "", "", "EDP"},
  };
  for (const CasoMon& c : casos) {
    SCOPED_TRACE(c.nombre);
    BancoMon b;
    if (c.preparar) c.preparar(b);
    c.entrada(b);
    EXPECT_EQ(b.Salidas(), c.entorno);
    EXPECT_EQ(Banco::Recibidas(b.Acse()), c.acse);
    // Read last and through the slots, so it also notices a controller created where the row
    // expects none.
    EXPECT_EQ(Controlador(b), c.controlador);
  }
}

TEST(FtamMon, UnaSesionUnSlotYElSlotDeUnControladorParadoSeReutiliza) {
  BancoMon b;
  De<sig::A1R>()(b);
  // The second signal must reuse the registration: one slot carries the name, and the probe has
  // seen a single start before the two A1R.
  De<sig::A1R>()(b);
  int slots = 0;
  for (int n = 1; n <= Datos_Monitor::kSlots; ++n) slots += std::strcmp(b.Mon().Slot(n).sesion.texto, "S1") == 0;
  EXPECT_EQ(slots, 1);
  EXPECT_EQ(Controlador(b), "ftam_ctl.start, A1R, A1R");
  const SDL_PId primero = b.Mon().Slot(1).pid[0];
  // From here the slot names S1 but its process is gone, the situation in which registration has
  // to start a new controller.
  b.kit_.nucleo.Kill(primero);
  De<sig::A2R>()(b);
  EXPECT_EQ(b.Mon().indice, 1);
  // Same slot, other process: forwarding to the old PId would lose the signal.
  EXPECT_FALSE(b.Mon().Slot(1).pid[0] == primero);
  // The new probe begins with its own start signal and holds none of the earlier A1R, so nothing
  // sent to the old controller was replayed.
  EXPECT_EQ(Controlador(b), "ftam_ctl.start, A2R");
}

}  // namespace
