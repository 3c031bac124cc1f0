// The presentation controller back to back (par_presentacion.h): data
// pipeline, negotiation, key change and aborts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crypto/pkey.h"
#include "keystore/des.h"
#include "platform/nucleo/kit.h"
#include "platform/utiles/ebcdic.h"
#include "protocol/pres_crypto/tests/dos_lados.h"
#include "protocol/presentacion/tests/par_presentacion.h"
#include "protocol/presentacion/presentacion.h"
#include "protocol/soporte/pdu.h"
#include "protocol/soporte/unidad.h"


using pres_prueba::CuerpoSfp;
using pres_prueba::Lado;
using pres_prueba::Modo;
using pres_prueba::Motor;
using pres_prueba::PresPar;
using pres_prueba::RegistroSfp;

namespace {


const Modo kModos[] = {
    {"v50_ebcdic", 50, PS_COMPRESION_NO, PS_CRIPTO_NO, PS_AUT_NINGUNA, PS_ALG_NINGUNO, -1},
    {"v52_ascii", 52, PS_COMPRESION_NO, PS_CRIPTO_NO, PS_AUT_NINGUNA, PS_ALG_NINGUNO, -1},
    {"compresion_S", 52, PS_COMPRESION_S, PS_CRIPTO_NO, PS_AUT_NINGUNA, PS_ALG_NINGUNO, -1},
    {"compresion_V", 50, PS_COMPRESION_V, PS_CRIPTO_NO, PS_AUT_NINGUNA, PS_ALG_NINGUNO, -1},
    {"des22", 52, PS_COMPRESION_NO, PS_CRIPTO_V22, PS_AUT_DES, PS_ALG_DES, -1},
    {"des22_v50_V", 50, PS_COMPRESION_V, PS_CRIPTO_V22, PS_AUT_DES, PS_ALG_DES, -1},
    {"des30", 52, PS_COMPRESION_S, PS_CRIPTO_V30, PS_AUT_DES, PS_ALG_TD2, -1},
    {"rsa30", 52, PS_COMPRESION_NO, PS_CRIPTO_V30, PS_AUT_RSA, PS_ALG_DES, 0},
    {"rsa40_aes", 50, PS_COMPRESION_V, PS_CRIPTO_V40, PS_AUT_RSA, PS_ALG_AES, 2},
    {"des22_sin_confidencialidad", 52, PS_COMPRESION_NO, PS_CRIPTO_V22, PS_AUT_DES, PS_ALG_NINGUNO, -1},
};

class Modos : public PresPar, public ::testing::WithParamInterface<Modo> {
 protected:
  void SetUp() override {
    PresPar::SetUp();
    PonerModo(GetParam());
  }
};

// One PDU: what side A's RTSE sends and what side B's RTSE must get.
struct Fila {
  const char* pdu;
  int indice;
  std::function<void(PresPar*)> enviar;
  int llega;       // signal at B
  bool a_emisor;   // at B's rtse_emi (else rtse_rec)
  std::function<bool(const Senal&)> igual;
};

}  // namespace

// Every PDU in every mode arrives as the record that was sent, at its index.
TEST_P(Modos, CadaPduLlegaIgualConSuIndice) {
  ASSERT_NO_FATAL_FAILURE(Establecer());
  const int32_t L = a_.perfil.longitud_tampon;
  const T_SFP sfp = RegistroSfp(42, L, 3);
  const T_SCX scx{1, 77, {}};
  const T_SBP sbp{1, 12, 'X', -345};
  const T_SBR sbr{1, 12, 'Y', 678, 9};
  const T_SEX sex{1, 99, 52};
  const T_SDX sdx{2, 31, 1234};
  T_Arr_60 sop{};
  std::strcpy(sop.texto, "MENSAJE DEL OPERADOR remoto 123");
  T_CapacidadRes cap{};
  cap.letra = 'E';
  std::strcpy(cap.erx.sesion, "X");
  auto xmx = [](int indice) {
    T_XMX x{};
    x.unidad.pdu = indice;
    x.unidad.longitud = 300;
    for (int i = 0; i < 300; ++i) x.unidad.datos[i] = static_cast<uint8_t>(i * 13);
    return x;
  };
  using P = PresPar;
  std::vector<Fila> filas = {
      {"SFP", PDU_SFP, [&](P* p) { p->Enviar<sig::P_Data_req>(0, sfp); }, sig::P_Data_ind::id, false,
       [&](const Senal& s) {
         const T_SFP& r = Param<sig::P_Data_ind>(s);
         return r.numero == 42 && r.resto.longitud == L &&
                std::memcmp(r.resto.datos, sfp.resto.datos, static_cast<size_t>(L - 12)) == 0;
       }},
      {"SOP", PDU_SOP, [&](P* p) { p->Enviar<sig::P_Typed_Data_req>(0, sop); }, sig::P_Typed_Data_ind::id, false,
       [&](const Senal& s) { return std::strcmp(Param<sig::P_Typed_Data_ind>(s).texto, sop.texto) == 0; }},
      {"SBP", PDU_SBP, [&](P* p) { p->Enviar<sig::P_Sync_Minor_req>(0, sbp); }, sig::P_Sync_Minor_ind::id, false,
       [&](const Senal& s) {
         const T_SBP& r = Param<sig::P_Sync_Minor_ind>(s);
         return r.numero == 12 && r.caracter == 'X' && r.valor == -345;
       }},
      {"SBR", PDU_SBR, [&](P* p) { p->Enviar<sig::P_Sync_Minor_res>(0, sbr, false); }, sig::P_Sync_Minor_con::id,
       true,
       [&](const Senal& s) {
         const T_SBR& r = Param<sig::P_Sync_Minor_con>(s);
         return r.numero == 12 && r.valor == 678 && r.numero2 == 9;
       }},
      {"SCP", PDU_SCP, [&](P* p) { p->Enviar<sig::P_Activ_Send_Start_req>(0, scx); },
       sig::P_Activ_Send_Start_ind::id, false,
       [&](const Senal& s) { return Param<sig::P_Activ_Send_Start_ind>(s).numero == 77; }},
      {"SCR", PDU_SCR, [&](P* p) { p->Enviar<sig::P_Activ_Send_Start_res>(0, scx, false); },
       sig::P_Activ_Send_Start_con::id, true,
       [&](const Senal& s) { return Param<sig::P_Activ_Send_Start_con>(s).numero == 77; }},
      {"ECP", PDU_ECP, [&](P* p) { p->Enviar<sig::P_Activ_Receive_Start_req>(0, T_ECP{{}, 4}, false); },
       sig::P_Activ_Receive_Start_ind::id, true,
       [&](const Senal& s) { return Param<sig::P_Activ_Receive_Start_ind>(s).digito == 4; }},
      {"SEP", PDU_SEP, [&](P* p) { p->Enviar<sig::P_Activ_Send_End_req>(0, sex); }, sig::P_Activ_Send_End_ind::id,
       false, [&](const Senal& s) { return Param<sig::P_Activ_Send_End_ind>(s).numero == 99; }},
      {"SER", PDU_SER, [&](P* p) { p->Enviar<sig::P_Activ_Send_End_res>(0, sex, false); },
       sig::P_Activ_Send_End_con::id, true,
       [&](const Senal& s) { return Param<sig::P_Activ_Send_End_con>(s).numero == 99; }},
      {"SDR", PDU_SDR, [&](P* p) { p->Enviar<sig::P_Activ_Receive_Abort_req>(0, sdx, false); },
       sig::P_Activ_Receive_Abort_ind::id, true,
       [&](const Senal& s) {
         const T_SDX& r = Param<sig::P_Activ_Receive_Abort_ind>(s);
         return r.numero == 31 && r.razon == 1234;
       }},
      {"SDP", PDU_SDP, [&](P* p) { p->Enviar<sig::P_Activ_Send_Abort_req>(0, sdx); },
       sig::P_Activ_Send_Abort_ind::id, false,
       [&](const Senal& s) { return Param<sig::P_Activ_Send_Abort_ind>(s).razon == 1234; }},
      {"SPE", PDU_SPE, [&](P* p) { p->Enviar<sig::P_Capability_Data_req>(0, T_Letra{'E'}); },
       sig::P_Capability_Data_ind::id, true,
       [&](const Senal& s) { return Param<sig::P_Capability_Data_ind>(s).letra == 'E'; }},
      {"SPR", PDU_SPR, [&](P* p) { p->Enviar<sig::P_Capability_Data_req>(0, T_Letra{'R'}); },
       sig::P_Capability_Data_ind::id, false,
       [&](const Senal& s) { return Param<sig::P_Capability_Data_ind>(s).letra == 'R'; }},
      {"SRE", PDU_SRE, [&](P* p) { p->Enviar<sig::P_Capability_Data_res>(0, cap); },
       sig::P_Capability_Data_con::id, false,
       [&](const Senal& s) { return Param<sig::P_Capability_Data_con>(s).letra == 'E'; }},
  };
  for (int indice = PDU_SMP; indice <= PDU_SRC; ++indice) {
    const bool res = indice == PDU_SMR || indice == PDU_SWR || indice == PDU_SRC;
    const T_XMX x = xmx(indice);
    filas.push_back({LetrasPdu(indice), indice,
                     [x, res](P* p) {
                       if (res) {
                         p->Enviar<sig::P_Expedited_Data_res>(0, x, false);
                       } else {
                         p->Enviar<sig::P_Expedited_Data_req>(0, x, false);
                       }
                     },
                     res ? sig::P_Expedited_Data_con::id : sig::P_Expedited_Data_ind::id, false,
                     [x](const Senal& s) {
                       const T_XMX& r = static_cast<const SenalCon<T_XMX>&>(s).param;
                       return r.unidad.pdu == x.unidad.pdu && r.unidad.longitud == x.unidad.longitud &&
                              std::memcmp(r.unidad.datos, x.unidad.datos, 300) == 0;
                     }});
  }
  for (const Fila& f : filas) {
    SCOPED_TRACE(f.pdu);
    pdus_.clear();
    Motor& b = m_[1];
    Sonda* destino = b.S(f.a_emisor ? b.emi : b.rec);
    const size_t antes = destino->recibidas.size();
    f.enviar(this);
    Correr();
    ASSERT_EQ(pdus_, std::vector<int>{f.indice});
    ASSERT_EQ(destino->recibidas.size(), antes + 1);
    const Senal& llegada = *destino->recibidas.back();
    ASSERT_EQ(llegada.tipo, f.llega);
    EXPECT_TRUE(f.igual(llegada));
  }
  EXPECT_EQ(m_[0].Cuenta(m_[0].sesion, sig::S_Abort_req::id), 0);
  EXPECT_EQ(m_[1].Cuenta(m_[1].sesion, sig::S_Abort_req::id), 0);
}

INSTANTIATE_TEST_SUITE_P(Pipeline, Modos, ::testing::ValuesIn(kModos),
                         [](const ::testing::TestParamInfo<Modo>& i) { return std::string(i.param.nombre); });

namespace {

// Whole blocks under DES-CBC from a zero chaining value (the block cipher
// of the key store).
std::vector<unsigned char> DesCbc(const char* hex, const unsigned char* datos, int n) {
  DesBlock clave{};
  EXPECT_TRUE(HexToBlock(hex, &clave));
  DesSchedule ks;
  des_schedule(&clave, &ks);
  std::vector<unsigned char> out;
  unsigned char cadena[8] = {};
  for (int i = 0; i + 8 <= n; i += 8) {
    unsigned char b[8];
    for (int j = 0; j < 8; ++j) b[j] = static_cast<unsigned char>(datos[i + j] ^ cadena[j]);
    DesBlock in, c;
    BytesToBlock(b, &in);
    c = DesCifraBloque(ks, in);
    BlockToBytes(&c, cadena);
    out.insert(out.end(), cadena, cadena + 8);
  }
  return out;
}


}  // namespace

// Bytes on the wire: what is converted, what is enciphered, what stays clear.
TEST_F(PresPar, BytesEnElCable) {
  const T_SFP sfp = RegistroSfp(42, 4096, 5);
  const std::vector<unsigned char> claro = CuerpoSfp(sfp);
  {
    SCOPED_TRACE("version 50: only the 13 header digits in EBCDIC, the code in EBCDIC");
    a_.perfil.num_version = b_.perfil.num_version = 50;
    a_.perfil.ascii_ebcdic = b_.perfil.ascii_ebcdic = 1;
    ASSERT_NO_FATAL_FAILURE(Establecer());
    Enviar<sig::P_Data_req>(0, sfp);
    Correr();
    ASSERT_EQ(enviadas_.size(), 1u);
    const T_SSDU& u = enviadas_[0];
    ASSERT_EQ(u.longitud, 3 + static_cast<int32_t>(claro.size()));
    EXPECT_EQ(std::memcmp(u.datos, CodigoPdu(PDU_SFP, 1), 3), 0);
    std::vector<unsigned char> cab(claro.begin(), claro.begin() + 13);
    AsciiToEbcdic(cab.data(), cab.size());
    EXPECT_EQ(std::memcmp(u.datos + 3, cab.data(), 13), 0);
    EXPECT_EQ(std::memcmp(u.datos + 16, claro.data() + 13, claro.size() - 13), 0);
  }
}

TEST_F(PresPar, Des22PrimerByteClaroYRestoDesCbc) {
  Des22();
  ASSERT_NO_FATAL_FAILURE(Establecer());
  const T_SFP sfp = RegistroSfp(7, 4096, 9);
  const std::vector<unsigned char> claro = CuerpoSfp(sfp);
  Enviar<sig::P_Data_req>(0, sfp);
  Correr();
  ASSERT_EQ(enviadas_.size(), 1u);
  const T_SSDU& u = enviadas_[0];
  EXPECT_EQ(std::memcmp(u.datos, CodigoPdu(PDU_SFP, 0), 3), 0);
  ASSERT_EQ(u.longitud, 3 + static_cast<int32_t>(claro.size()));
  EXPECT_EQ(u.datos[3], claro[0]);
  const auto cifrado = DesCbc(pres_prueba::kDes22, claro.data() + 1, static_cast<int>(claro.size() - 1));
  EXPECT_EQ(std::memcmp(u.datos + 4, cifrado.data(), cifrado.size()), 0);
  EXPECT_EQ(m_[1].S(m_[1].rec)->Cuenta(sig::P_Data_ind::id), 1);

  // The remote confirmation request goes in clear; any other expedited unit
  // is enciphered.
  for (int indice : {PDU_SPC, PDU_SMP}) {
    SCOPED_TRACE(indice);
    T_XMX x{};
    x.unidad.pdu = indice;
    x.unidad.longitud = 64;
    std::memset(x.unidad.datos, 'Q', 64);
    enviadas_.clear();
    Enviar<sig::P_Expedited_Data_req>(0, x, false);
    Correr();
    ASSERT_EQ(enviadas_.size(), 1u);
    EXPECT_EQ(std::memcmp(enviadas_[0].datos + 3, x.unidad.datos, 64) == 0, indice == PDU_SPC);
    const auto* r = m_[1].S(m_[1].rec)->Ultima<sig::P_Expedited_Data_ind>();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::memcmp(r->param.unidad.datos, x.unidad.datos, 64), 0);
  }
}

TEST_F(PresPar, Sfp40CreceComoMuchoUnBloque) {
  for (Lado* l : {&a_, &b_}) {
    l->perfil.version_cripto = PS_CRIPTO_V40;
    l->perfil.confidencialidad = PS_ALG_AES;
    l->perfil.autenticacion = PS_AUT_RSA;
  }
  ClavesRsa(2, 3);
  ASSERT_NO_FATAL_FAILURE(Establecer());
  for (int32_t L : {4096, 1013, 4050}) {
    SCOPED_TRACE(L);
    a_.perfil.longitud_tampon = L;
    m_[0].Ctl()->perfil.longitud_tampon = L;
    m_[1].Ctl()->perfil.longitud_tampon = L;
    enviadas_.clear();
    const T_SFP sfp = RegistroSfp(8, L, 2);
    Enviar<sig::P_Data_req>(0, sfp);
    Correr();
    ASSERT_EQ(enviadas_.size(), 1u);
    const int32_t cuerpo = enviadas_[0].longitud - 3;
    EXPECT_GT(cuerpo, L + 1);
    EXPECT_LE(cuerpo, L + 1 + 16);
    const auto* r = m_[1].S(m_[1].rec)->Ultima<sig::P_Data_ind>();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->param.resto.longitud, L);
    EXPECT_EQ(r->param.numero, 8);
  }
}

// A unit that fails as a data record: both neighbours are told, the
// instance stops and what was queued behind it is never handled.
TEST_F(PresPar, FalloDeDatosAbortaYPara) {
  struct Caso {
    const char* nombre;
    int32_t cripto;
  } kCasos[] = {{"registro corto", PS_CRIPTO_NO}, {"4.0 cortado", PS_CRIPTO_V40}};
  for (const Caso& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    TearDown();
    m_[0] = Motor{};
    m_[1] = Motor{};
    enviadas_.clear();
    SetUp();
    if (c.cripto == PS_CRIPTO_V40) {
      for (Lado* l : {&a_, &b_}) {
        l->perfil.version_cripto = PS_CRIPTO_V40;
        l->perfil.confidencialidad = PS_ALG_AES;
        l->perfil.autenticacion = PS_AUT_RSA;
      }
      ClavesRsa(2, 3);
    }
    ASSERT_NO_FATAL_FAILURE(Establecer());
    tocar_ = [](T_SSDU* u) {
      if (u->pdu == PDU_SFP) u->longitud -= 1;
    };
    const SDL_PId ctl_b = m_[1].kit->nucleo.FirstPId(proc::pres_ctl);
    // Two units queued together: the second is never handled.
    Enviar<sig::P_Data_req>(0, RegistroSfp(1, 4096, 1));
    Enviar<sig::P_Data_req>(0, RegistroSfp(2, 4096, 1));
    Usar(a_);
    m_[0].kit->Correr();
    Mover(0);
    Usar(b_);
    EXPECT_EQ(m_[1].kit->nucleo.InputPortLength(ctl_b), 2);
    Correr();
    EXPECT_TRUE(m_[1].kit->nucleo.IsStopped(ctl_b));
    EXPECT_EQ(m_[1].S(m_[1].rec)->Cuenta(sig::P_Data_ind::id), 0);
    const auto* ind = m_[1].S(m_[1].acse)->Ultima<sig::P_Abort_ind>();
    ASSERT_NE(ind, nullptr);
    EXPECT_EQ(ind->param.e11.diag, causa_pres::kDatos);
    EXPECT_EQ(ind->param.diag, diag_pres::kDatos);
    const auto* ab = m_[1].S(m_[1].sesion)->Ultima<sig::S_Abort_req>();
    ASSERT_NE(ab, nullptr);
    EXPECT_EQ(ab->param.e11.diag, causa_pres::kDatos);
    EXPECT_EQ(ab->param.diag, diag_pres::kDatos);
    EXPECT_EQ(m_[1].S(m_[1].sesion)->Cuenta(sig::S_Abort_req::id), 1);
    tocar_ = nullptr;
  }
}

namespace {

struct Negociacion {
  const char* nombre;
  std::function<void(Perfil_sesion& a, Perfil_sesion& b)> perfiles;
  std::vector<int32_t> eoi_b;  // EOIs at the answering side, in order
  bool conectada;              // P_Connect.ind at B and an accepting SAR at A
  int32_t aborto_b;            // diagnostic of B's S_Abort.req (-1: none)
};

}  // namespace

TEST_F(PresPar, TablaDeNegociacion) {
  const Negociacion kCasos[] = {
      {"version 52 contra 51", [](Perfil_sesion& a, Perfil_sesion& b) { a.num_version = 52, b.num_version = 51; },
       {192}, true, -1},
      {"version 40", [](Perfil_sesion& a, Perfil_sesion&) { a.num_version = 40; }, {130}, false, -1},
      {"CRC y compresion",
       [](Perfil_sesion& a, Perfil_sesion&) {
         a.crc = 1;
         a.compresion = PS_COMPRESION_S;
       },
       {125, 123}, false, -1},
      {"fecha", [](Perfil_sesion&, Perfil_sesion&) {}, {170}, false, diag_pres::kFecha},
      {"incertidumbre",
       [](Perfil_sesion& a, Perfil_sesion& b) {
         for (Perfil_sesion* p : {&a, &b}) {
           p->version_cripto = PS_CRIPTO_V22;
           p->confidencialidad = PS_ALG_DES;
           p->autenticacion = PS_AUT_DES;
         }
       },
       {32}, false, 99},
  };
  for (const Negociacion& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    Reiniciar();
    c.perfiles(a_.perfil, b_.perfil);
    if (std::string(c.nombre) == "incertidumbre") {
      Ranura(a_, pres_prueba::kDes22, a_.perfil.clave_emision);
      Ranura(b_, pres_prueba::kDes22Otra, b_.perfil.clave_recepcion);
      Ranura(b_, pres_prueba::kDes22Otra, b_.perfil.clave_reserva);
    }
    if (std::string(c.nombre) == "fecha") {
      tocar_sap_ = [this](T_SSDU* u) {
        T_SAP sap{};
        ASSERT_EQ(SAP_StringToStruct(u, &sap, &b_.perfil), 1);
        T_SAP viejo{};
        SetSapCodesEn(&viejo, &a_.perfil, std::time(nullptr) - 3 * 86400);
        std::memcpy(sap.identificador, viejo.identificador, sizeof sap.identificador);
        const int32_t antes = u->longitud;
        ASSERT_EQ(SAP_StructToString(&sap, u, &a_.perfil), 1);
        ASSERT_EQ(u->longitud, antes);
      };
    }
    Montar();
    Conectar();
    Correr();
    tocar_sap_ = nullptr;
    EXPECT_EQ(m_[1].Eois(), c.eoi_b);
    EXPECT_EQ(m_[1].Cuenta(m_[1].acse, sig::P_Connect_ind::id), c.conectada ? 1 : 0);
    const auto* ab = m_[1].S(m_[1].sesion)->Ultima<sig::S_Abort_req>();
    if (c.aborto_b < 0) {
      EXPECT_EQ(ab, nullptr);
    } else {
      ASSERT_NE(ab, nullptr);
      EXPECT_EQ(ab->param.diag, c.aborto_b);
      EXPECT_EQ(ab->param.e11.diag, causa_pres::kProtocolo);
    }
    const auto* con = m_[0].S(m_[0].acse)->Ultima<sig::P_Connect_con>();
    if (c.conectada) {
      ASSERT_NE(con, nullptr);
      EXPECT_EQ(con->param.rechazado, 0);
      EXPECT_NE(m_[1].Ctl(), nullptr);
    } else if (c.aborto_b < 0) {
      // One refusing SAR, with the answer slot of each mismatch set.
      ASSERT_NE(con, nullptr);
      EXPECT_EQ(m_[1].Cuenta(m_[1].sesion, sig::S_Connect_res::id), 1);
      EXPECT_EQ(con->param.rechazado, 1);
      EXPECT_EQ(con->param.version_rechazada, c.eoi_b == std::vector<int32_t>{130} ? 1 : 0);
      EXPECT_EQ(con->param.crc != 0, c.eoi_b.size() == 2);
      EXPECT_EQ(con->param.compresion != 0, c.eoi_b.size() == 2);
      EXPECT_EQ(m_[1].Ctl(), nullptr);
    }
  }
}

// Public keys that do not match: the side that finds it reports the code
// with what failed and with which key, and the other side learns from the
// abort that it failed at the partner. A partner key that is another key
// makes the called side fail: B's copy of A's key does not verify A's
// signature (95); A's copy of B's key wraps a session key that B's private
// key does not unwrap (96). A missing key file stops the SAP at the caller
// (92), which gives the reason to ACSE.
TEST_F(PresPar, ClavesRsaQueNoCasanDanElMotivo) {
  const struct {
    const char* nombre;
    bool a;         // A's key file of B (else B's of A) is the wrong one
    bool borrada;   // missing, not another key
    int32_t diag;   // where it fails: B's abort, or A's own with `borrada`
    std::string motivo;
    const char* remoto;
  } kCasos[] = {
      {"B holds another key for A", false, false, 95, std::string("firma no valida con ") + b_.perfil.label_clave_remota,
       "remoto: firma o incertidumbre invalida"},
      {"A holds another key for B", true, false, 96, std::string("clave de sesion no descifrada con ") +
       b_.perfil.label_clave_local, "remoto: clave de sesion no descifrada"},
      {"A lacks B's key", true, true, 92, "clave no leida [PKEY_read]", nullptr},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    Reiniciar();
    PonerModo(Modo{"rsa40", 52, PS_COMPRESION_NO, PS_CRIPTO_V40, PS_AUT_RSA, PS_ALG_AES, 0});
    Lado& l = c.a ? a_ : b_;
    Usar(l);
    char err[256] = {};
    if (c.borrada) {
      ASSERT_EQ(std::remove((l.dir + "/cfg/.rsa/" + l.perfil.label_clave_remota).c_str()), 0);
    } else {
      ASSERT_EQ(QVNCR_PKEY_write(pres_prueba::Rsa(3), nullptr, l.perfil.label_clave_remota, 1, nullptr, err), 1)
          << err;
    }
    Montar();
    Conectar();
    Correr();
    if (c.borrada) {
      // Nothing left A: its ACSE has the reason.
      EXPECT_EQ(m_[0].Cuenta(m_[0].sesion, sig::S_Connect_req::id), 0);
      const auto* ind = m_[0].S(m_[0].acse)->Ultima<sig::P_Abort_ind>();
      ASSERT_NE(ind, nullptr);
      EXPECT_EQ(ind->param.diag, c.diag);
      EXPECT_EQ(std::string(ind->param.motivo).rfind(c.motivo, 0), 0u) << ind->param.motivo;
      continue;
    }
    // B's report: the code of its abort, with the reason.
    const auto* ab = m_[1].S(m_[1].sesion)->Ultima<sig::S_Abort_req>();
    ASSERT_NE(ab, nullptr);
    EXPECT_EQ(ab->param.diag, c.diag);
    std::vector<std::string> textos;
    for (const auto& e : m_[1].kit->entorno.salidas) {
      if (e->tipo == sig::EOI::id) textos.push_back(Param<sig::EOI>(*e).texto);
    }
    EXPECT_EQ(m_[1].Eois(), std::vector<int32_t>{c.diag - 68});
    ASSERT_EQ(textos.size(), 1u);
    EXPECT_EQ(textos[0].rfind(c.motivo, 0), 0u) << textos[0];
    // The abort reaches A (the session layer's S_Abort.ind).
    auto remoto = xGetSignal<sig::S_Abort_ind>();
    remoto->param.e11 = T_E11{0, 0, 15};
    remoto->param.diag = ab->param.diag;
    Nucleo& n = m_[0].kit->nucleo;
    n.Inyectar(std::move(remoto), n.FirstPId(proc::pres_ctl), m_[0].sesion, proc::sess_ctl);
    Correr();
    const auto* ind = m_[0].S(m_[0].acse)->Ultima<sig::P_Abort_ind>();
    ASSERT_NE(ind, nullptr);
    EXPECT_EQ(ind->param.diag, c.diag);
    EXPECT_STREQ(ind->param.motivo, c.remoto);
  }
}

TEST_F(PresPar, AbortosYFinPorRtse) {
  ASSERT_NO_FATAL_FAILURE(Establecer());
  auto abortar = [this](int32_t diag) {
    auto r = xGetSignal<sig::P_Abort_req>();
    r->param.sesion.asignar(a_.perfil.sesion);
    r->param.e11 = T_E11{0, 8, 4};
    r->param.diag = diag;
    m_[0].kit->nucleo.Inyectar(std::move(r), m_[0].kit->nucleo.FirstPId(proc::pres_mon), m_[0].acse,
                               proc::acse_ctl);
    Correr();
  };
  abortar(diag_pres::kPdu);
  EXPECT_EQ(m_[0].Ctl(), nullptr);
  EXPECT_EQ(m_[0].Cuenta(m_[0].sesion, sig::S_Abort_req::id), 0);
  // No controller: nothing happens and no slot is taken.
  abortar(5);
  EXPECT_EQ(m_[0].Cuenta(m_[0].sesion, sig::S_Abort_req::id), 0);
  EXPECT_EQ(m_[0].kit->nucleo.NoOfProcesses(proc::pres_ctl), 0);

  // A new connection; an abort with another diagnostic reaches the session.
  Conectar();
  Correr();
  Rtse();
  abortar(5);
  const auto* ab = m_[0].S(m_[0].sesion)->Ultima<sig::S_Abort_req>();
  ASSERT_NE(ab, nullptr);
  EXPECT_EQ(ab->param.diag, 5);
  EXPECT_EQ(ab->param.e11.causa, 8);

  // Rtse_Id: one null PId keeps B's controller, two end it.
  const SDL_PId ctl = m_[1].kit->nucleo.FirstPId(proc::pres_ctl);
  ASSERT_FALSE(m_[1].kit->nucleo.IsStopped(ctl));
  for (T_Rtse_Id id : {T_Rtse_Id{m_[1].emi, SDL_NULL}, T_Rtse_Id{SDL_NULL, SDL_NULL}}) {
    auto r = xGetSignal<sig::Rtse_Id>();
    r->param = id;
    m_[1].kit->nucleo.Inyectar(std::move(r), ctl, m_[1].emi, proc::rtse_emi);
    Usar(b_);
    m_[1].kit->Correr();
    EXPECT_EQ(m_[1].kit->nucleo.IsStopped(ctl) != 0, id.emisor == SDL_NULL);
  }
}

// The called side starts at once: its SCP, a record and a capability ask
// reach A's controller before A's Rtse_Id. They wait and reach A's RTSE
// pair in order when Rtse_Id comes; an end that comes first drops them;
// what is for a null PId of the pair goes nowhere.
TEST_F(PresPar, AntesDeRtseIdEsperanEnOrden) {
  struct Caso {
    const char* nombre;
    std::function<void(PresPar&)> luego;  // what reaches A's controller next
    std::vector<int> al_receptor;         // at A's rtse_rec, in order
    std::vector<int> al_emisor;           // at A's rtse_emi
  };
  auto rtse_id = [](bool emi, bool rec) {
    return [emi, rec](PresPar& t) {
      Motor& a = t.m_[0];
      auto r = xGetSignal<sig::Rtse_Id>();
      r->param = T_Rtse_Id{emi ? a.emi : SDL_NULL, rec ? a.rec : SDL_NULL};
      a.kit->nucleo.Inyectar(std::move(r), a.kit->nucleo.FirstPId(proc::pres_ctl), a.emi, proc::rtse_emi);
    };
  };
  const std::vector<int> receptor = {sig::P_Activ_Send_Start_ind::id, sig::P_Data_ind::id};
  const std::vector<int> emisor = {sig::P_Capability_Data_ind::id};
  const Caso casos[] = {
      {"Rtse_Id: all of them, in order", rtse_id(true, true), receptor, emisor},
      {"Rtse_Id with the receiver only: the receiver's", rtse_id(false, true), receptor, {}},
      {"Rtse_Id with two null PIds: dropped", rtse_id(false, false), {}, {}},
      {"S_Abort.ind first: dropped",
       [](PresPar& t) {
         Motor& a = t.m_[0];
         a.kit->nucleo.Inyectar(xGetSignal<sig::S_Abort_ind>(), a.kit->nucleo.FirstPId(proc::pres_ctl), a.sesion,
                                proc::sess_ctl);
       },
       {}, {}},
  };
  auto tipos = [](const Sonda* s) {
    std::vector<int> v;
    for (const auto& e : s->recibidas) v.push_back(e->tipo);
    return v;
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    Reiniciar();
    Montar();
    Motor& a = m_[0];
    Conectar();
    Correr();
    ASSERT_NE(a.S(a.acse)->Ultima<sig::P_Connect_con>(), nullptr);
    // Only B's RTSE is known; B starts an activity.
    auto id = xGetSignal<sig::Rtse_Id>();
    id->param = T_Rtse_Id{m_[1].emi, m_[1].rec};
    m_[1].kit->nucleo.Inyectar(std::move(id), m_[1].kit->nucleo.FirstPId(proc::pres_ctl), m_[1].emi,
                               proc::rtse_emi);
    Enviar<sig::P_Activ_Send_Start_req>(1, T_SCX{1, 77, {}});
    Enviar<sig::P_Data_req>(1, RegistroSfp(1, b_.perfil.longitud_tampon, 5));
    Enviar<sig::P_Capability_Data_req>(1, T_Letra{'E'});
    Correr();
    ASSERT_EQ(pdus_, (std::vector<int>{PDU_SCP, PDU_SFP, PDU_SPE}));
    EXPECT_TRUE(a.S(a.rec)->recibidas.empty());
    EXPECT_TRUE(a.S(a.emi)->recibidas.empty());
    c.luego(*this);
    Correr();
    EXPECT_EQ(tipos(a.S(a.rec)), c.al_receptor);
    EXPECT_EQ(tipos(a.S(a.emi)), c.al_emisor);
    if (tipos(a.S(a.rec)) == receptor) {
      EXPECT_EQ(a.S(a.rec)->Ultima<sig::P_Activ_Send_Start_ind>()->param.numero, 77);
      EXPECT_EQ(a.S(a.rec)->Ultima<sig::P_Data_ind>()->param.numero, 1);
    }
    if (const PresCtl* ctl = a.Ctl(); ctl != nullptr) {
      EXPECT_TRUE(ctl->retenidas.empty());
    }
    EXPECT_EQ(a.Cuenta(a.sesion, sig::S_Abort_req::id), 0);
  }
}

// The peer's SAP first, then this side's own request: the request is
// dropped and the incoming connection goes on.
TEST_F(PresPar, CruceSap) {
  Montar();
  m_[0].aceptar = false;
  Conectar(1);
  Usar(b_);
  m_[1].kit->Correr();
  Mover(1);
  Usar(a_);
  m_[0].kit->Correr();
  ASSERT_EQ(m_[0].Cuenta(m_[0].acse, sig::P_Connect_ind::id), 1);
  Conectar(0);
  Usar(a_);
  m_[0].kit->Correr();
  const auto& lineas = m_[0].kit->log.lineas;
  EXPECT_NE(std::find(lineas.begin(), lineas.end(), "[INFO] [P_WAIT SESION_PRUEBA] Cruce SAP\n"), lineas.end());
  EXPECT_EQ(m_[0].Cuenta(m_[0].sesion, sig::S_Connect_req::id), 0);
  // A's ACSE accepts the incoming one; B's request is confirmed.
  auto res = xGetSignal<sig::P_Connect_res>();
  res->param.pid = m_[0].acse;
  m_[0].kit->nucleo.Inyectar(std::move(res), m_[0].kit->nucleo.FirstPId(proc::pres_ctl), m_[0].acse,
                             proc::acse_ctl);
  Correr();
  const auto* con = m_[1].S(m_[1].acse)->Ultima<sig::P_Connect_con>();
  ASSERT_NE(con, nullptr);
  EXPECT_EQ(con->param.rechazado, 0);
}

// DES22 key change on both sides: each side renews its sending key, the
// peer installs it as its receiving key, and the next connection uses them.
TEST_F(PresPar, CambioDeClaveDes22) {
  Des22(true);
  ASSERT_NO_FATAL_FAILURE(Establecer());
  EXPECT_EQ(m_[0].Eois(), (std::vector<int32_t>{120, 121}));
  EXPECT_EQ(m_[1].Eois(), (std::vector<int32_t>{121, 120}));
  // B's new SAP reached A's ACSE as an incoming connection, and its SAR
  // confirmed B.
  EXPECT_EQ(m_[0].Cuenta(m_[0].acse, sig::P_Connect_ind::id), 1);
  EXPECT_EQ(m_[1].Cuenta(m_[1].acse, sig::P_Connect_con::id), 1);
  const Perfil_sesion pa = *m_[0].kit->perfiles.Sesion(a_.perfil.sesion);
  const Perfil_sesion pb = *m_[1].kit->perfiles.Sesion(b_.perfil.sesion);
  a_.perfil = pa;
  b_.perfil = pb;
  const std::string ea = Claro(a_, pa.clave_emision), rb = Claro(b_, pb.clave_recepcion);
  const std::string eb = Claro(b_, pb.clave_emision), ra = Claro(a_, pa.clave_recepcion);
  EXPECT_EQ(ea, rb);
  EXPECT_EQ(eb, ra);
  EXPECT_NE(ea, pres_prueba::kDes22);
  EXPECT_NE(eb, pres_prueba::kDes22Otra);
  EXPECT_EQ(Claro(b_, pb.clave_reserva), pres_prueba::kDes22);
  EXPECT_EQ(Claro(a_, pa.clave_reserva), pres_prueba::kDes22Otra);
  // Data with the new keys, both ways.
  Enviar<sig::P_Data_req>(0, RegistroSfp(3, 4096, 4));
  Enviar<sig::P_Data_req>(1, RegistroSfp(4, 4096, 4));
  Correr();
  EXPECT_EQ(m_[1].S(m_[1].rec)->Cuenta(sig::P_Data_ind::id), 1);
  EXPECT_EQ(m_[0].S(m_[0].rec)->Cuenta(sig::P_Data_ind::id), 1);

  // A second connection from the stored profiles renews the keys again.
  for (Motor& m : m_) {
    auto r = xGetSignal<sig::Rtse_Id>();
    m.kit->nucleo.Inyectar(std::move(r), m.kit->nucleo.FirstPId(proc::pres_ctl), m.emi, proc::rtse_emi);
  }
  Correr();
  ASSERT_EQ(m_[0].kit->nucleo.NoOfProcesses(proc::pres_ctl), 0);
  ASSERT_EQ(m_[1].kit->nucleo.NoOfProcesses(proc::pres_ctl), 0);
  Conectar();
  Correr();
  Rtse();
  EXPECT_EQ(m_[1].Cuenta(m_[1].acse, sig::P_Connect_con::id), 2);
  const Perfil_sesion pa2 = *m_[0].kit->perfiles.Sesion(a_.perfil.sesion);
  a_.perfil = pa2;
  EXPECT_EQ(Claro(a_, pa2.clave_reserva), ra);
  Enviar<sig::P_Data_req>(0, RegistroSfp(5, 4096, 4));
  Correr();
  EXPECT_EQ(m_[1].S(m_[1].rec)->Cuenta(sig::P_Data_ind::id), 2);
}

// The answering side cannot store its new receiving key: the connection is
// aborted with 62 toward both neighbours.
TEST_F(PresPar, CambioDeClaveSinPerfilAborta62) {
  Des22(true);
  Montar();
  Perfil_sesion otro = b_.perfil;
  std::strcpy(otro.sesion, "OTRA");
  m_[1].kit->perfiles = PerfilesMemoria{};
  m_[1].kit->perfiles.PonerSesion(otro);
  Conectar();
  Correr();
  const auto* ab = m_[1].S(m_[1].sesion)->Ultima<sig::S_Abort_req>();
  ASSERT_NE(ab, nullptr);
  EXPECT_EQ(ab->param.diag, diag_pres::kPerfil);
  const auto* ind = m_[1].S(m_[1].acse)->Ultima<sig::P_Abort_ind>();
  ASSERT_NE(ind, nullptr);
  EXPECT_EQ(ind->param.diag, diag_pres::kPerfil);
  EXPECT_EQ(m_[1].Cuenta(m_[1].sesion, sig::S_Connect_res::id), 0);
}

// A unit that cannot be enciphered is never sent: the sender aborts toward
// both neighbours as on a failed data unit and stops.
TEST_F(PresPar, FalloDeCifradoNoEnviaYAborta) {
  Des22();
  ASSERT_NO_FATAL_FAILURE(Establecer());
  PresCtl* a = m_[0].Ctl();
  ASSERT_NE(a, nullptr);
  const SDL_PId ctl = m_[0].kit->nucleo.FirstPId(proc::pres_ctl);
  KeyCtx guardado = a->ctx_emision;
  a->ctx_emision.handle = nullptr;  // the cipher call fails
  enviadas_.clear();
  Enviar<sig::P_Data_req>(0, RegistroSfp(1, 4096, 1));
  Correr();
  PRES_KCTX_delete(&guardado);
  EXPECT_TRUE(enviadas_.empty());
  EXPECT_TRUE(m_[0].kit->nucleo.IsStopped(ctl));
  const auto* ind = m_[0].S(m_[0].acse)->Ultima<sig::P_Abort_ind>();
  ASSERT_NE(ind, nullptr);
  EXPECT_EQ(ind->param.e11.diag, causa_pres::kDatos);
  EXPECT_EQ(ind->param.diag, diag_pres::kDatos);
  const auto* ab = m_[0].S(m_[0].sesion)->Ultima<sig::S_Abort_req>();
  ASSERT_NE(ab, nullptr);
  EXPECT_EQ(ab->param.diag, diag_pres::kDatos);
}

// pres_mon: one controller per session; a full table refuses on both paths
// and creates nothing; a stopped controller's slot is taken again.
TEST(PresMon, TablaDeSlots) {
  Sistema sistema = SistemaQuirvenp();
  KitNucleo kit(sistema);
  Perfil_local local{};
  local.num_max_sesiones = 4;
  kit.perfiles.PonerLocal(local);
  kit.Iniciar();
  Nucleo& n = kit.nucleo;
  const SDL_PId acse = n.CrearSonda();
  const SDL_PId sesion = n.CrearSonda();
  n.Redirigir(sig::S_Connect_req::id, sesion);
  n.Redirigir(sig::S_Abort_req::id, sesion);
  auto conectar = [&](const std::string& nombre, int version = 52) {
    auto r = xGetSignal<sig::P_Connect_req>();
    std::strcpy(r->param.perfil.sesion, nombre.c_str());
    r->param.perfil.num_version = version;
    r->param.perfil.tipo_red = PS_RED_TCP;
    r->param.red = PS_RED_TCP;
    r->param.pid = acse;
    n.Inyectar(std::move(r), n.FirstPId(proc::pres_mon), acse, proc::acse_ctl);
    kit.Correr();
  };
  for (int i = 1; i <= Datos_Monitor::kSlots; ++i) conectar(std::string("S").append(std::to_string(i)));
  EXPECT_EQ(n.NoOfProcesses(proc::pres_ctl), Datos_Monitor::kSlots);
  // The same session again reaches its live controller.
  conectar("S7");
  EXPECT_EQ(n.NoOfProcesses(proc::pres_ctl), Datos_Monitor::kSlots);
  // Full: refused with (0, 0, 3) and diagnostic 0 on both paths.
  conectar("S501");
  const auto* ind = kit.SondaDe(acse)->Ultima<sig::P_Abort_ind>();
  ASSERT_NE(ind, nullptr);
  EXPECT_EQ(ind->param.e11.diag, 3);
  EXPECT_EQ(ind->param.diag, 0);
  auto entrante = xGetSignal<sig::S_Connect_ind>();
  std::strcpy(entrante->param.perfil.sesion, "S502");
  entrante->param.pid = sesion;
  n.Inyectar(std::move(entrante), n.FirstPId(proc::pres_mon), sesion, proc::sess_ctl);
  kit.Correr();
  const auto* ab = kit.SondaDe(sesion)->Ultima<sig::S_Abort_req>();
  ASSERT_NE(ab, nullptr);
  EXPECT_STREQ(ab->param.sesion.c_str(), "S502");
  EXPECT_EQ(ab->param.e11.diag, 3);
  EXPECT_EQ(n.NoOfProcesses(proc::pres_ctl), Datos_Monitor::kSlots);
  // A controller ended by P_Abort.req leaves its slot to the next session.
  auto* mon = n.Instancia<PresMon>(n.FirstPId(proc::pres_mon));
  const SDL_PId s9 = mon->Slot(9).pid[0];
  auto ab9 = xGetSignal<sig::P_Abort_req>();
  ab9->param.sesion.asignar("S9");
  ab9->param.diag = 42;
  n.Inyectar(std::move(ab9), n.FirstPId(proc::pres_mon), acse, proc::acse_ctl);
  kit.Correr();
  EXPECT_TRUE(n.IsStopped(s9));
  conectar("NUEVA");
  EXPECT_STREQ(mon->Slot(9).sesion.c_str(), "NUEVA");
  EXPECT_FALSE(n.IsStopped(mon->Slot(9).pid[0]));
}
