// The presentation controller back to back, for tests and benchmarks: two
// engines, each with its own key store (the crypto fixture's two
// installations), joined by a loopback that plays the session layer (codes
// and session code as the transport puts them on the wire). ACSE and RTSE
// are probes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/nucleo/kit.h"
#include "protocol/pres_crypto/tests/dos_lados.h"
#include "protocol/presentacion/presentacion.h"
#include "protocol/soporte/pdu.h"
#include "protocol/soporte/unidad.h"

namespace pres_prueba {



// Session-layer signal of the far side for each one the controller sends.
struct Par {
  int req;
  int ind;
};
// Mover casts a matched signal to SenalCon<T_SSDU>, so a new row must pair two signals that carry
// that type. Connect, abort and capability signals have their own branches in Mover and need no
// row. A signal with neither branch nor row is consumed and goes no further.
inline constexpr Par kLazo[] = {
    {sig::S_Data_req::id, sig::S_Data_ind::id},
    {sig::S_Typed_Data_req::id, sig::S_Typed_Data_ind::id},
    {sig::S_Sync_Minor_req::id, sig::S_Sync_Minor_ind::id},
    {sig::S_Sync_Minor_res::id, sig::S_Sync_Minor_con::id},
    {sig::S_Activ_Send_Start_req::id, sig::S_Activ_Send_Start_ind::id},
    {sig::S_Activ_Send_Start_res::id, sig::S_Activ_Send_Start_con::id},
    {sig::S_Activ_Receive_Start_req::id, sig::S_Activ_Receive_Start_ind::id},
    {sig::S_Activ_Send_End_req::id, sig::S_Activ_Send_End_ind::id},
    {sig::S_Activ_Send_End_res::id, sig::S_Activ_Send_End_con::id},
    {sig::S_Activ_Receive_Abort_req::id, sig::S_Activ_Receive_Abort_ind::id},
    {sig::S_Activ_Send_Abort_req::id, sig::S_Activ_Send_Abort_ind::id},
    {sig::S_Expedited_Data_req::id, sig::S_Expedited_Data_ind::id},
    {sig::S_Expedited_Data_res::id, sig::S_Expedited_Data_con::id},
};

struct Motor {
  std::unique_ptr<KitNucleo> kit;
  Lado* lado = nullptr;
  SDL_PId sesion = SDL_NULL, acse = SDL_NULL, emi = SDL_NULL, rec = SDL_NULL;
  // Index of the first signal in the session probe's recibidas that Mover has not taken yet. It
  // belongs to the current kit and has to return to 0 with a new one.
  size_t vistos = 0;
  // Read when P_Connect_ind arrives, so a test may clear it after Montar and answer by itself, as
  // CruceSap does.
  bool aceptar = true;
  Sonda* S(SDL_PId p) const { return kit->SondaDe(p); }
  // Looks the controller up on each call, so after a reconnection it gives the new instance. Tests
  // expect nullptr when there is none.
  PresCtl* Ctl() const { return kit->nucleo.Instancia<PresCtl>(kit->nucleo.FirstPId(proc::pres_ctl)); }
  std::vector<int32_t> Eois() const {
    std::vector<int32_t> v;
    for (const auto& s : kit->entorno.salidas)
      if (s->tipo == sig::EOI::id) v.push_back(Param<sig::EOI>(*s).codigo);
    return v;
  }
  int Cuenta(SDL_PId p, int tipo) const { return S(p)->Cuenta(tipo); }
};

// A mode of the pair: both sides' profile fields and their keys.
struct Modo {
  const char* nombre;
  int32_t version;
  int32_t compresion;
  int32_t cripto;
  int32_t autenticacion;
  int32_t confidencialidad;
  int rsa;  // key pair set: -1 none, 0 (1024 bits) or 2 (2048 bits)
};

// Set profiles and keys first, then Montar, which hands the profiles to the kits. Conectar and
// Enviar just queue a signal; Correr runs both kits and carries units between them until nothing
// moves. Establecer does the whole opening, Rtse included.
class PresPar : public DosLados {
 public:
  void SetUp() override {
    DosLados::SetUp();
    for (Lado* l : {&a_, &b_}) {
      l->perfil.version_cripto = PS_CRIPTO_NO;
      l->perfil.confidencialidad = PS_ALG_NINGUNO;
      l->perfil.autenticacion = PS_AUT_NINGUNA;
      l->perfil.tipo_red = PS_RED_TCP;
      l->perfil.compresion = PS_COMPRESION_NO;
      l->perfil.longitud_tampon = 4096;
    }
  }

  // A fresh pair for the next case of a table.
  void Reiniciar() {
    TearDown();
    // Replacing the Motor drops its kit and its vistos together; an old count would skip the first
    // signals of the new probe. The hooks, parar_cable_ and enviadas_ are not reset here, so a
    // case that uses them clears them itself.
    m_[0] = Motor{};
    m_[1] = Motor{};
    SetUp();
    pdus_.clear();
  }

  // DES22 on both sides (with CAMBIO CLAVE when asked).
  void PonerModo(const Modo& md) {
    for (Lado* l : {&a_, &b_}) {
      l->perfil.num_version = md.version;
      l->perfil.ascii_ebcdic = md.version == 50 ? 1 : 0;
      l->perfil.compresion = md.compresion;
      l->perfil.version_cripto = md.cripto;
      l->perfil.autenticacion = md.autenticacion;
      l->perfil.confidencialidad = md.confidencialidad;
    }
    if (md.cripto == PS_CRIPTO_V22) ClavesDes22();
    // Key pairs go in twos: set 0 uses pairs 0 and 1, set 2 uses pairs 2 and 3.
    if (md.rsa >= 0) ClavesRsa(md.rsa, md.rsa + 1);
  }

  // The DES22 slots: A's sending key is B's receiving one and the other way
  // round.
  void ClavesDes22() {
    // Each direction has its own key value, so a side that took the wrong slot would fail to
    // decipher instead of passing unnoticed.
    Ranura(a_, kDes22, a_.perfil.clave_emision);
    Ranura(b_, kDes22, b_.perfil.clave_recepcion);
    Ranura(b_, kDes22Otra, b_.perfil.clave_emision);
    Ranura(a_, kDes22Otra, a_.perfil.clave_recepcion);
  }

  void Des22(bool cambio_clave = false) {
    for (Lado* l : {&a_, &b_}) {
      l->perfil.version_cripto = PS_CRIPTO_V22;
      l->perfil.confidencialidad = PS_ALG_DES;
      l->perfil.autenticacion = PS_AUT_DES;
      l->perfil.cambio_clave = cambio_clave ? 1 : 0;
    }
    ClavesDes22();
  }

  void Montar() {
    Lado* lados[2] = {&a_, &b_};
    for (int i = 0; i < 2; ++i) {
      Motor& m = m_[i];
      m.lado = lados[i];
      m.kit = std::make_unique<KitNucleo>(sistema_, 20 + i);
      m.kit->perfiles.PonerSesion(m.lado->perfil);
      Perfil_local local{};
      local.num_max_sesiones = 4;
      m.kit->perfiles.PonerLocal(local);
      // Both engines live in one process but have separate key stores, so the side is made current
      // before its kit starts; Correr does the same before each run.
      Usar(*m.lado);
      m.kit->Iniciar();
      Nucleo& n = m.kit->nucleo;
      m.sesion = n.CrearSonda();
      m.acse = n.CrearSonda();
      m.emi = n.CrearSonda();
      m.rec = n.CrearSonda();
      n.Redirigir(sig::S_Connect_req::id, m.sesion);
      n.Redirigir(sig::S_Abort_req::id, m.sesion);
      n.Redirigir(sig::P_Connect_ind::id, m.acse);
      // The lambda keeps a reference to the Motor, which is valid because m_ is an array inside
      // the fixture. The answer goes to the PId carried by the indication, the controller that
      // asked.
      m.S(m.acse)->al_recibir = [&m](Sonda& s, Senal& e) {
        if (!EsSenal<sig::P_Connect_ind>(e) || !m.aceptar) return;
        auto r = xGetSignal<sig::P_Connect_res>();
        r->param.pid = s.SELF;
        s.Enviar(std::move(r), Param<sig::P_Connect_ind>(e).pid);
      };
    }
  }

  // A's ACSE asks for the connection.
  void Conectar(int i = 0) {
    Motor& m = m_[i];
    auto r = xGetSignal<sig::P_Connect_req>();
    r->param.perfil = m.lado->perfil;
    // The kit's stored profile wins over the fixture's copy because a key change updates the
    // stored one; a second connection must start from the renewed keys.
    if (const Perfil_sesion* p = m.kit->perfiles.Sesion(m.lado->perfil.sesion)) r->param.perfil = *p;
    r->param.red = PS_RED_TCP;
    r->param.pid = m.acse;
    m.kit->nucleo.Inyectar(std::move(r), m.kit->nucleo.FirstPId(proc::pres_mon), m.acse, proc::acse_ctl);
  }

  // RTSE's probes become the controllers' partners.
  void Rtse() {
    for (Motor& m : m_) {
      auto r = xGetSignal<sig::Rtse_Id>();
      r->param = T_Rtse_Id{m.emi, m.rec};
      m.kit->nucleo.Inyectar(std::move(r), m.kit->nucleo.FirstPId(proc::pres_ctl), m.emi, proc::rtse_emi);
    }
    Correr();
  }

  // Moves what side i's session probe got to the other side.
  bool Mover(int i) {
    Motor& m = m_[i];
    Motor& o = m_[1 - i];
    Sonda* s = m.S(m.sesion);
    bool algo = false;
    while (m.vistos < s->recibidas.size()) {
      // The index advances before the signal is handled, so one that is dropped below is not seen
      // again.
      Senal& e = *s->recibidas[m.vistos++];
      algo = true;
      // A stopped cable loses units, it does not delay them: they already count as taken and as
      // progress for Correr.
      if (parar_cable_) continue;
      Nucleo& n = o.kit->nucleo;
      const SDL_PId ctl = n.FirstPId(proc::pres_ctl);
      if (EsSenal<sig::S_Connect_req>(e)) {
        auto ind = xGetSignal<sig::S_Connect_ind>();
        ind->param.perfil = o.lado->perfil;
        // The called side works with its own profile, not the caller's. When the store lacks that
        // session, as in CambioDeClaveSinPerfilAborta62 where it holds just OTRA, the fixture's
        // copy is used.
        if (const Perfil_sesion* p = o.kit->perfiles.Sesion(o.lado->perfil.sesion)) ind->param.perfil = *p;
        ind->param.pid = o.sesion;
        ind->param.unidad = Param<sig::S_Connect_req>(e).unidad;
        Cable(&ind->param.unidad, PDU_SAP, m.lado->perfil, o.lado->perfil);
        if (tocar_sap_) tocar_sap_(&ind->param.unidad);
        // The incoming connection goes to pres_mon, which assigns the controller; the later
        // signals go straight to ctl.
        n.Inyectar(std::move(ind), n.FirstPId(proc::pres_mon), o.sesion, proc::sess_ctl);
      } else if (EsSenal<sig::S_Connect_res>(e)) {
        auto con = xGetSignal<sig::S_Connect_con>();
        con->param = Param<sig::S_Connect_res>(e);
        Cable(&con->param, PDU_SAR, m.lado->perfil, o.lado->perfil);
        n.Inyectar(std::move(con), ctl, o.sesion, proc::sess_ctl);
      } else if (EsSenal<sig::S_Abort_req>(e)) {
        // Aborts are checked at the side that raised them.
      } else if (EsSenal<sig::S_Capability_Data_req>(e)) {
        const T_SSDU& u = Param<sig::S_Capability_Data_req>(e);
        pdus_.push_back(u.pdu);
        auto ind = xGetSignal<sig::S_Capability_Data_ind>();
        // The request crosses as a letter without its unit, so its PDU is noted in pdus_ by hand
        // and enviadas_ gets nothing.
        ind->param.letra = u.pdu == PDU_SPE ? 'E' : 'R';
        n.Inyectar(std::move(ind), ctl, o.sesion, proc::sess_ctl);
      } else if (EsSenal<sig::S_Capability_Data_res>(e)) {
        auto con = xGetSignal<sig::S_Capability_Data_con>();
        con->param.unidad = Param<sig::S_Capability_Data_res>(e);
        con->param.letra = con->param.unidad.pdu == PDU_SRE ? 'E' : 'R';
        Recibida(&con->param.unidad);
        n.Inyectar(std::move(con), ctl, o.sesion, proc::sess_ctl);
      } else {
        for (const Par& p : kLazo) {
          if (p.req != e.tipo) continue;
          // The type comes from the table at run time, so the signal is built by hand instead of
          // with xGetSignal, which needs it at compile time.
          auto ind = std::make_unique<SenalCon<T_SSDU>>();
          ind->tipo = p.ind;
          ind->param = static_cast<const SenalCon<T_SSDU>&>(e).param;
          // The hook runs before Recibida, so enviadas_ holds the altered unit, and a shortened
          // longitud reaches the controller.
          if (tocar_) tocar_(&ind->param);
          Recibida(&ind->param);
          n.Inyectar(std::move(ind), ctl, o.sesion, proc::sess_ctl);
        }
      }
    }
    return algo;
  }

  // The wire of a unit: what was sent (code included) as received.
  void Recibida(T_SSDU* u) {
    // Copied before the code is taken off: an uncompressed, unenciphered SFP of 4096 shows here as
    // 3 + 4097 = 4100 bytes.
    enviadas_.push_back(*u);
    const int pdu_enviado = u->pdu;
    // Names the PDU again from the code bytes; the check below proves that the code on the wire
    // agrees with the pdu the sender set.
    NombrePDU(u);
    EXPECT_EQ(u->pdu, pdu_enviado);
    pdus_.push_back(u->pdu);
    u->longitud -= kLongCodigoPdu;
  }
  static void Cable(T_SSDU* u, int pdu, const Perfil_sesion& de, const Perfil_sesion& a) {
    u->pdu = pdu;
    ClaveToData(u, 1);
    // The session code is written with the sender's profile and read with the receiver's, so both
    // must agree on it. Connection units are not added to pdus_ or enviadas_, which therefore
    // start with the first unit after the opening.
    InsertSession(u, &de);
    EXPECT_EQ(ExtractSession(u, &a), 1);
    NombrePDU(u);
    EXPECT_EQ(u->pdu, pdu);
    u->longitud -= kLongCodigoPdu;
  }

  void Correr() {
    // Settled means a full round in which neither kit ran anything and neither probe had a new
    // signal. The limit turns two controllers that answer each other forever into a test failure
    // instead of a hang.
    for (int vuelta = 0; vuelta < 200; ++vuelta) {
      bool algo = false;
      for (int i = 0; i < 2; ++i) {
        Usar(*m_[i].lado);
        algo |= m_[i].kit->Correr() > 0;
        algo |= Mover(i);
      }
      if (!algo) return;
    }
    ADD_FAILURE() << "the pair does not settle";
  }

  // A connection opened by A and accepted by B, with RTSE on both sides.
  void Establecer() {
    Montar();
    Conectar();
    Correr();
    // A failed ASSERT leaves just this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    ASSERT_EQ(m_[1].Cuenta(m_[1].acse, sig::P_Connect_ind::id), 1);
    const auto* con = m_[0].S(m_[0].acse)->Ultima<sig::P_Connect_con>();
    ASSERT_NE(con, nullptr);
    ASSERT_EQ(con->param.rechazado, 0);
    Rtse();
  }

  template <class Def>
  void Enviar(int i, const typename Def::Param& p, bool desde_emisor = true) {
    Motor& m = m_[i];
    auto s = xGetSignal<Def>();
    s->param = p;
    // The sender PId tells which RTSE partner speaks; several calls before Correr leave their
    // units queued in order.
    const SDL_PId de = desde_emisor ? m.emi : m.rec;
    m.kit->nucleo.Inyectar(std::move(s), m.kit->nucleo.FirstPId(proc::pres_ctl), de, proc::rtse_emi);
  }

  Sistema sistema_ = SistemaQuirvenp();
  Motor m_[2];
  std::vector<int> pdus_;
  std::vector<T_SSDU> enviadas_;
  std::function<void(T_SSDU*)> tocar_;
  std::function<void(T_SSDU*)> tocar_sap_;
  bool parar_cable_ = false;
};

inline T_SFP RegistroSfp(int32_t numero, int32_t longitud, unsigned semilla) {
  T_SFP r{};
  r.digito = 1;
  r.numero = numero;
  r.resto.longitud = longitud;
  // The longitud of a record includes 12 bytes that are not data, so 4096 means 4084 data bytes.
  // Values stay within 32 to 121: with semilla 3 the first two are 35 and 42.
  for (int32_t i = 0; i < longitud - 12; ++i)
    r.resto.datos[i] = static_cast<unsigned char>(' ' + (i * 7 + semilla) % 90);
  if (longitud > 40) std::memset(r.resto.datos + 20, 'A', 20);  // a run for the coder
  return r;
}


// The clear body of an SFP: digit, 12-digit number, record bytes.
inline std::vector<unsigned char> CuerpoSfp(const T_SFP& r) {
  char cab[16];
  std::snprintf(cab, sizeof cab, "%.1d%.12d", r.digito, r.numero);
  // One digit, twelve for the number and longitud - 12 data bytes make longitud + 1: 4097 for
  // 4096. Digit 1 and number 42 give the header 1000000000042.
  std::vector<unsigned char> v(static_cast<size_t>(13 + r.resto.longitud - 12));
  std::memcpy(v.data(), cab, 13);
  std::memcpy(v.data() + 13, r.resto.datos, v.size() - 13);
  return v;
}

}  // namespace pres_prueba
