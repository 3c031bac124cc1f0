// The session table: the presentation state the sessions show, and the
// refresh of a session from its buffer's control record.
#include "server/maquina/tabla_sesiones.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "common/testkit/testkit.h"
#include "server/quirveng/tests/tampones_prueba.h"

namespace qvn::srv {
namespace {

using qvn::test::DatosTampon;
using qvn::test::EscribeTampon;

struct Sesion {
  std::string nombre;
  bool enCsb;
  bool cargado;
  EstadoSesion estado;
};

// The session is inserted first because the setters refuse a name the table does not hold. The
// loaded flag is written straight into the entry, and the table is returned so that the call can
// be chained.
TablaSesiones& Llena(TablaSesiones& t, const std::vector<Sesion>& sesiones) {
  for (const Sesion& s : sesiones) {
    t.InsertaSesion(s.nombre, "A" + s.nombre);
    t.PonEnCsb(s.nombre, s.enCsb);
    t.PonEstadoSesion(s.nombre, s.estado);
    t.Entradas()[s.nombre].tamponCargado = s.cargado;
  }
  return t;
}

TEST(TablaSesiones, EstadoInicialFromTheSessions) {
  // A session in course decides first. With S1 finished and S2 outside enCsb, S2 is not waited for
  // and the result is "TRANSMITIDA"; with S1 finished but itself outside enCsb, it is
  // "INTERRUMPIDA". When all are inactive the counts decide: two in enCsb and one loaded give
  // "INICIO", two and two give "CARGADA".
  struct Caso {
    std::vector<Sesion> sesiones;
    std::string esperado;
  } casos[] = {
      {{}, "CARGADA"},
      {{{"S1", true, true, FINALIZADA}, {"S2", true, true, EN_CURSO}}, "TRANSMITIENDO"},
      {{{"S1", true, true, FINALIZADA}, {"S2", true, true, FINALIZADA}}, "TRANSMITIDA"},
      {{{"S1", true, true, FINALIZADA}, {"S2", false, false, INACTIVA}}, "TRANSMITIDA"},
      {{{"S1", false, false, FINALIZADA}, {"S2", false, false, INACTIVA}}, "INTERRUMPIDA"},
      {{{"S1", true, true, FINALIZADA}, {"S2", true, true, INTERRUMPIDA}}, "INTERRUMPIDA"},
      {{{"S1", true, true, INACTIVA}, {"S2", true, false, INACTIVA}}, "INICIO"},
      {{{"S1", true, true, INACTIVA}, {"S2", true, true, INACTIVA}}, "CARGADA"},
      // Rule 4 compares two counts, not the sessions themselves.
      {{{"S1", true, false, INACTIVA}, {"S2", false, true, INACTIVA}}, "CARGADA"},
  };
  for (const Caso& c : casos) {
    TablaSesiones t;
    EXPECT_EQ(Llena(t, c.sesiones).EstadoInicial(), c.esperado) << c.sesiones.size();
  }
}

TEST(TablaSesiones, SettersAndTexts) {
  TablaSesiones t;
  EXPECT_TRUE(t.InsertaSesion("S2", "AP2"));
  EXPECT_TRUE(t.InsertaSesion("S1", "AP1"));
  // A repeated name is refused and the first entry stays as it was: the application read back
  // below is still "AP1".
  EXPECT_FALSE(t.InsertaSesion("S1", "OTRA"));
  EXPECT_TRUE(t.PonTampon("S1", "/t/AP1E"));
  EXPECT_FALSE(t.PonTampon("S9", "/x"));
  EXPECT_FALSE(t.PonA1P("S9", true));
  // An empty name addresses every session, so both S1 and S2 show A1P=True below, whereas the
  // unknown "S9" is refused.
  EXPECT_TRUE(t.PonA1P("", true));
  EXPECT_TRUE(t.PonEstadoSesion("S2", EN_CURSO));
  EntradaSesion e;
  ASSERT_TRUE(t.BuscaSesion("S1", e));
  EXPECT_EQ(e.aplicacion, "AP1");
  EXPECT_TRUE(e.a1p);
  // Entries are ordered by name and not by insertion: S2 went in first, yet S1 comes first.
  EXPECT_EQ(t.Entradas().begin()->first, "S1");
  EXPECT_EQ(t.TextoSesion("S1"), "Sesion S1: A1P=True; Cgda=False; Tx=INACTIVA; Tampon=/t/AP1E");
  EXPECT_EQ(t.TextoSesion("S2"), "Sesion S2: A1P=True; Cgda=False; Tx=EN_CURSO; Tampon=");
  EXPECT_EQ(t.TextoSesion("S9"), "Sesion S9 no encontrada");
  EXPECT_EQ(TextoEstadoSesion(static_cast<EstadoSesion>(7)), "(desconocida)");
  t.GeneraTid();
  EXPECT_EQ(t.Tid()[0], 'R');
  EXPECT_TRUE(TidAdmisible(t.Tid()));
}

class Tampones : public qvn::test::InstallationTest {
 protected:
  std::string Ruta(const std::string& app) { return inst_.path("tmp/L1/R1/" + app + "E"); }
};

TEST_F(Tampones, LeerControlTampon) {
  // The confirmed count separates INACTIVA (0) from INTERRUMPIDA (5) while the buffer is
  // incomplete; 'S' gives FINALIZADA. The identifier is taken from a loaded buffer, or from an
  // unloaded one when it begins with 'R': "R77" is taken, "E77" is not. One already known, such as
  // "YA", is never replaced by the buffer's.
  struct Caso {
    char completo;
    int confirmados;
    char cargado;
    std::string tid_tampon;
    std::string tid_antes;
    EstadoSesion estado;
    bool cargada;
    std::string tid_despues;
  } casos[] = {
      {'N', 0, 'C', "E1", "", INACTIVA, true, "E1"},
      {'N', 5, 0, "R77", "", INTERRUMPIDA, false, "R77"},
      {'N', 5, 0, "E77", "", INTERRUMPIDA, false, ""},
      {'S', 9, 'C', "E5", "", FINALIZADA, true, "E5"},
      {'S', 9, 0, "E5", "", FINALIZADA, false, ""},
      {'N', 0, 'C', "E1", "YA", INACTIVA, true, "YA"},
      // An identifier that could not name a file is not taken.
      {'N', 0, 'C', "E../x", "", INACTIVA, true, ""},
      {'N', 0, 'C', "e1", "", INACTIVA, true, ""},
      // The field keeps 31 characters and its NUL.
      {'N', 0, 'C', std::string(40, 'A'), "", INACTIVA, true, std::string(31, 'A')},
  };
  for (const Caso& c : casos) {
    DatosTampon d;
    d.completo = c.completo;
    d.confirmados = c.confirmados;
    d.cargado = c.cargado;
    d.tid = c.tid_tampon;
    ASSERT_TRUE(EscribeTampon(Ruta("AP1"), d));
    // A new entry for each row, so that no state or flag of the previous buffer carries over.
    EntradaSesion e;
    e.tampon = Ruta("AP1");
    std::string tid = c.tid_antes;
    EXPECT_EQ(LeerControlTampon(e, tid), 1);
    EXPECT_EQ(e.estado, c.estado) << c.tid_tampon;
    EXPECT_EQ(e.tamponCargado, c.cargada) << c.tid_tampon;
    EXPECT_EQ(tid, c.tid_despues) << c.tid_tampon;
  }
  EntradaSesion falta;
  falta.tampon = Ruta("NOHAY");
  falta.tamponCargado = true;
  falta.estado = EN_CURSO;
  std::string tid;
  // A missing buffer returns 0 and clears the loaded flag, but leaves the state alone: a session
  // in course stays EN_CURSO.
  EXPECT_EQ(LeerControlTampon(falta, tid), 0);
  EXPECT_FALSE(falta.tamponCargado);
  EXPECT_EQ(falta.estado, EN_CURSO);
}

TEST_F(Tampones, EstadoTamponesMarksTheSessionsOfTheHeader) {
  TablaSesiones t;
  t.InsertaSesion("S1", "AP1");
  t.InsertaSesion("S2", "AP2");
  t.PonTampon("S1", Ruta("AP1"));
  t.PonTampon("S2", Ruta("AP2"));
  // No buffer at all: no header, and the flags decide.
  EXPECT_EQ(t.EstadoTampones(), "CARGADA");
  // Now two sessions are in enCsb and none is loaded, so the counts differ and the state moves
  // from "CARGADA" to "INICIO".
  t.PonEnCsb("", true);
  EXPECT_EQ(t.EstadoTampones(), "INICIO");
  // One buffer loaded whose header names only AP1.
  DatosTampon d;
  d.aplicaciones = {"AP1"};
  d.tid = "E123";
  d.version = 41;
  ASSERT_TRUE(EscribeTampon(Ruta("AP1"), d));
  // The header puts S1 in enCsb and takes S2 out, though both had been set above. One session in
  // and one loaded match again, hence "CARGADA".
  EXPECT_EQ(t.EstadoTampones(), "CARGADA");
  EXPECT_EQ(t.Tid(), "E123");
  EXPECT_EQ(t.VersionCsb(), 41);
  EXPECT_TRUE(t.Entradas()["S1"].enCsb);
  EXPECT_FALSE(t.Entradas()["S2"].enCsb);
  // Resetting removes the buffer and the header.
  t.ReseteaSesiones();
  EXPECT_FALSE(qvn::test::FileExists(Ruta("AP1")));
  // The version goes back from 41 to 0 with the header, so a later read cannot be mistaken for the
  // old one.
  EXPECT_EQ(t.VersionCsb(), 0);
  EXPECT_FALSE(t.Entradas()["S1"].enCsb);
}

TEST_F(Tampones, ResetOfOneSession) {
  // A buffer reached through a link: the link and the file it names go; a
  // plain file goes; a missing one is no error. The flags are cleared and
  // the path kept in every case.
  DatosTampon d;
  ASSERT_TRUE(EscribeTampon(Ruta("DESTINO"), d));
  ASSERT_EQ(symlink(Ruta("DESTINO").c_str(), Ruta("ENLACE").c_str()), 0);
  ASSERT_TRUE(EscribeTampon(Ruta("PLANO"), d));
  for (const char* nombre : {"ENLACE", "PLANO", "NOHAY"}) {
    // Every flag starts set and the state is not INACTIVA, so a field that the reset failed to
    // touch would show in the checks below.
    EntradaSesion e{"AP1", true, true, EN_CURSO, Ruta(nombre), true};
    PSTS_Reset(e);
    EXPECT_FALSE(qvn::test::FileExists(Ruta(nombre))) << nombre;
    EXPECT_FALSE(e.enCsb || e.a1p || e.tamponCargado) << nombre;
    EXPECT_EQ(e.estado, INACTIVA) << nombre;
    EXPECT_EQ(e.tampon, Ruta(nombre));
  }
  // Checked after the loop because no row names this file: it can only have gone through "ENLACE",
  // the link that pointed to it.
  EXPECT_FALSE(qvn::test::FileExists(Ruta("DESTINO")));
}

TEST_F(Tampones, FinRecepcionSesionReadsTheHeaderOnce) {
  TablaSesiones t;
  t.InsertaSesion("S1", "AP1");
  t.InsertaSesion("S2", "AP2");
  t.PonTampon("S1", Ruta("AP1"));
  t.PonEnCsb("", true);
  DatosTampon d;
  d.aplicaciones = {"AP1"};
  // The buffer on disk says it is not loaded, so the loaded flag seen after the end of S1 comes
  // from FinRecepcionSesion itself and not from this field.
  d.cargado = 0;
  ASSERT_TRUE(EscribeTampon(Ruta("AP1"), d));
  // The end of an unknown session reads no header, even though the buffer of S1 is already there
  // to be read.
  t.FinRecepcionSesion("S9");
  EXPECT_FALSE(t.HayCabecera());
  t.FinRecepcionSesion("S1");
  EXPECT_EQ(t.Entradas()["S1"].estado, FINALIZADA);
  EXPECT_TRUE(t.Entradas()["S1"].tamponCargado);
  // The header read at the end of S1 names only AP1, so S2 leaves enCsb. The one session that
  // remains is finished, which makes the whole presentation "TRANSMITIDA" without waiting for S2.
  EXPECT_FALSE(t.Entradas()["S2"].enCsb);
  EXPECT_EQ(t.EstadoInicial(), "TRANSMITIDA");
  // The test sets no version, so 52 is the one DatosTampon carries by default; finding it here
  // shows that the header was read from the buffer.
  EXPECT_EQ(t.VersionCsb(), 52);
}

}  // namespace
}  // namespace qvn::srv
