// The receiver's records written by a thread of their own (tests/pareja.h):
// every record of a point is in the file before the point's sync, a write
// that fails in the thread confirms nothing after it, and restarts inside and
// across activities leave the sender's bytes, also over blocks of 1 MB.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/tampon/escritor_tampon.h"
#include "common/testkit/testkit.h"
#include "protocol/rtse/rtse.h"
#include "protocol/rtse/tests/pareja.h"

namespace {

using rtse_prueba::Accion;
using rtse_prueba::Pareja;
using rtse_prueba::Unidad;
using V = std::vector<int32_t>;

class EscrituraRec : public qvn::test::InstallationTest {
 protected:
  std::unique_ptr<Pareja> NuevaPareja(const std::string& nombre, int32_t bloque, int32_t total, int32_t longitud) {
    auto p = std::make_unique<Pareja>(inst_.path(nombre + "a"), inst_.path(nombre + "b"), bloque, longitud);
    p->CrearEmision(total);
    return p;
  }
};

// Record n of a buffer file, or empty when it cannot be read.
std::string RegistroDe(const std::string& ruta, int32_t n, int32_t longitud) {
  FILE* f = AbrirFicheroTampon(ruta.c_str());
  if (f == nullptr) return "";
  Resto_tampon r{};
  r.longitud = longitud;
  const bool ok = LeerRegistroTampon(f, static_cast<unsigned>(n), &r) == TMP_OK;
  FileClose(f);
  return ok ? std::string(reinterpret_cast<const char*>(r.datos), static_cast<size_t>(longitud - 12)) : "";
}

// At each sync of B's buffer, the last record B received is already in the
// file, as A holds it. With a slow disk the thread lags the records, which
// then leave it in blocks of 1 MB while more arrive.
struct Vigia {
  Pareja* pareja = nullptr;
  int32_t longitud = 0;
  std::vector<int32_t> vistos;  // records checked, one per sync
  std::vector<int32_t> fallidos;
  static int AlSincronizar(FILE*, void* dato) {
    auto* v = static_cast<Vigia*>(dato);
    const int32_t n = v->pareja->lado[1].Rec()->contador;
    if (n > 0) {
      v->vistos.push_back(n);
      const std::string b = RegistroDe(v->pareja->RutaB(), n, v->longitud);
      if (b.empty() || b != RegistroDe(v->pareja->ruta_emision, n, v->longitud)) v->fallidos.push_back(n);
    }
    return 0;
  }
  static int Lento(long long, size_t, void*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    return 0;
  }
};

TEST_F(EscrituraRec, EveryRecordOfAPointIsInTheFileBeforeItsSync) {
  struct Caso {
    int32_t longitud, bloque, total;
    bool lento;
    V vistos;
  } casos[] = {
      {100, 50, 120, false, {50, 100, 120, 120}},
      {10011, 150, 320, true, {150, 300, 320, 320}},
  };
  int i = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.longitud);
    auto p = NuevaPareja("v" + std::to_string(i++), c.bloque, c.total, c.longitud);
    Vigia v;
    v.pareja = p.get();
    v.longitud = c.longitud;
    TMP_PonerGanchoSincroniza(&Vigia::AlSincronizar, &v);
    if (c.lento) EscritorTampon::PonerGancho(&Vigia::Lento, nullptr);
    p->Asociar();
    p->Emitir();
    p->Correr();
    EscritorTampon::PonerGancho(nullptr, nullptr);
    TMP_PonerGanchoSincroniza(nullptr, nullptr);
    // Each point syncs the records, then the control record; so does the end.
    V esperados;
    for (int32_t n : c.vistos) esperados.insert(esperados.end(), {n, n});
    EXPECT_EQ(v.vistos, esperados);
    EXPECT_EQ(v.fallidos, V{});
    EXPECT_EQ(p->Identicos(), "");
  }
}

// Writes at or after an offset of B's buffer fail.
struct FalloDesde {
  long long desde = 0;
  static int Gancho(long long posicion, size_t, void* dato) {
    return posicion >= static_cast<FalloDesde*>(dato)->desde ? 1 : 0;
  }
};

TEST_F(EscrituraRec, AWriteThatFailsInTheThreadConfirmsNothingAfterIt) {
  struct Caso {
    const char* nombre;
    int32_t longitud, bloque, total;
    long long falla_desde;
    int32_t confirmados;   // by B's points before the failure
    bool antes_del_punto;  // noticed at a record, before the point's SBP
  } casos[] = {
      {"first point", 100, 50, 120, 0, 0, false},
      {"second point", 100, 50, 120, fichero_tampon::PosicionRegistro(51, 100), 50, false},
      // The thread holds four blocks: a failed one shows at a later record.
      {"at a record", 10011, 1000, 1000, fichero_tampon::OFF_PRIMER_REGISTRO + 1, 0, true},
  };
  int i = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto p = NuevaPareja("f" + std::to_string(i++), c.bloque, c.total, c.longitud);
    int confirmaciones = 0;
    V sdr;  // records counted by B's aborts, with reason 6
    p->guion = [&](Unidad& u) {
      const Senal& s = *u.senal;
      if (s.tipo == sig::P_Sync_Minor_con::id || s.tipo == sig::P_Activ_Send_End_con::id) ++confirmaciones;
      if (s.tipo == sig::P_Activ_Receive_Abort_ind::id && Param<sig::P_Activ_Receive_Abort_ind>(s).digito == 6) {
        sdr.push_back(Param<sig::P_Activ_Receive_Abort_ind>(s).numero);
      }
      return Accion::kEntregar;
    };
    FalloDesde fallo{c.falla_desde};
    EscritorTampon::PonerGancho(&FalloDesde::Gancho, &fallo);
    p->Asociar();
    p->Emitir();
    p->Correr();
    EscritorTampon::PonerGancho(nullptr, nullptr);
    EXPECT_EQ(confirmaciones, c.confirmados / c.bloque);
    ASSERT_EQ(sdr.size(), 1u);
    if (c.antes_del_punto) {
      EXPECT_LT(sdr[0], c.bloque);
    } else {
      EXPECT_EQ(sdr[0], c.confirmados + c.bloque);
    }
    EXPECT_EQ(p->Finales(1), V{11});
    const auto eois = p->lado[1].Salidas(sig::EOI::id);
    ASSERT_FALSE(eois.empty());
    EXPECT_EQ(Param<sig::EOI>(*eois.back()).codigo, 17);
    EXPECT_EQ(std::string(Param<sig::EOI>(*eois.back()).texto), p->RutaB());
    EXPECT_EQ(p->ControlB().confirmados, c.confirmados);
    EXPECT_NE(p->ControlB().completo, 'S');
    EXPECT_EQ(p->lado[1].Rec()->fichero, nullptr);
  }
}

TEST_F(EscrituraRec, RestartsLeaveTheSendersBytesOverBlocksOfAMegabyte) {
  // Record 450 of 700 (blocks of 300 records of 10,011 bytes) is lost (the
  // sender goes back to 301 in the same activity), or the association is
  // cut there, or B's engine stops there (a new activity resumes from 300).
  enum Que { kPerder, kCortar, kCaer };
  int i = 0;
  for (const Que que : {kPerder, kCortar, kCaer}) {
    SCOPED_TRACE(que);
    auto p = NuevaPareja("r" + std::to_string(i++), 300, 700, 10011);
    bool hecho = false;
    p->guion = [&](Unidad& u) {
      if (hecho || u.senal->tipo != sig::P_Data_ind::id || Param<sig::P_Data_ind>(*u.senal).numero != 450) {
        return Accion::kEntregar;
      }
      hecho = true;
      return que == kPerder ? Accion::kPerder : Accion::kCortar;
    };
    p->Asociar();
    p->Emitir();
    if (p->Correr()) {
      if (que == kCortar) {
        p->Cortar();
      } else {
        p->Caer(1);
      }
      p->Asociar();
      p->Emitir();
      EXPECT_FALSE(p->Correr());
    }
    EXPECT_TRUE(hecho);
    EXPECT_EQ(p->Finales(0).back(), 9);
    EXPECT_EQ(p->Identicos(), "");
  }
}

}  // namespace
