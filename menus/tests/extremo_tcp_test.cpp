// The operator's whole road on two installations made by the shell kit as
// the main job makes them (tools/qvnenlace/instalaciones.sh: A on 127.0.0.2,
// B on 127.0.0.3, RSA keys, the sessions of the main job, the key exchange
// of key management, per side the engine, the TCP channel and the
// management server), driven from the menus alone on real terminals: pmenu
// on A changes TIME-OUT of the ciphered session and saves it; gmenu's
// presentation screens on each side make the "40" presentation BINARIOS
// (AES, the key-management letters); gmenu's operator screen on A loads and
// sends it with remote confirmation while A's status window shows
// TRANSMITIDA, then FINALIZADA, and B's the reception; B's file is A's;
// both editions' log queries show the transfer.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/testkit/proceso.h"
#include "common/testkit/registros.h"
#include "menus/tests/terminal.h"

namespace {

// A whole transfer (load, send, B's unload, the confirmation A asks for
// every few seconds): a safety net, not a measure; the waits scale it with
// the run's load factor.
const int kTransferenciaMs = 300000;
// The states of a reception in progress or ended.
const std::string kRecibiendo[] = {"TRANSMITIENDO", "DESCARGANDO", "FINALIZADA"};

class Extremo : public qvn::test::InstallationTest {
 protected:
  void SetUp() override {
    raiz_ = inst_.path("pareja");
    // The kit's shell keeps the ports it reserved and the processes it
    // started until the test asks it to stop them (TearDown).
    const std::string bin = qvn::test::BinPath("x").substr(0, qvn::test::BinPath("x").size() - 2);
    const std::string guion =
        "set -u\nPAREJA_BIN=" + bin + "\nPAREJA_RAIZ=" + raiz_ +
        "\nINST_IP_A=127.0.0.2\nINST_IP_B=127.0.0.3\nmkdir -p \"$PAREJA_RAIZ\"\n"
        "source " QVN_SOURCE_DIR "/tools/qvnenlace/instalaciones.sh\n"
        "trap 'instalaciones_para; echo PARADO' EXIT\n"
        "instalaciones_instala || exit 3\n"
        "entrada=$PAREJA_RAIZ/entrada\n"
        "mkdir -p \"$entrada\"\n"
        "awk 'BEGIN { for (i = 0; i < 2000; i++) printf \"%06d;ES%020d;%9.2f EUR\\n\", i, i * 7919, i * 13.37 }'"
        " > \"$entrada/pagos.txt\"\n"
        "{ head -c 131072 /dev/zero | tr '\\0' 'Q'; head -c 131072 /dev/urandom; } > \"$entrada/liquidacion.bin\"\n"
        "instalaciones_sesion 000001 '-k -z V -i' '-k -z V -i' || exit 4\n"
        "pareja_solo_presentacion TEXTOS 000001 \"$entrada/pagos.txt\" '-f V -l 512 -a A -t' '-v 41' "
        "'-v 41 -r A -u U' || exit 5\n"
        "instalaciones_sesion 000002 '-i -c 40 -a AES -p CLAVEA -s CLAVEB' '-i -c 40 -a AES -p CLAVEB -s CLAVEA'"
        " || exit 6\n"
        "pareja_gc A B 1024 || exit 7\n"
        "instalaciones_arranca || exit 8\n"
        "echo LISTO\n"
        "while [ ! -e \"$PAREJA_RAIZ/parar\" ]; do sleep 0.2; done\n";
    kit_ = std::make_unique<qvn::test::Proceso>(std::vector<std::string>{"bash", "-c", guion},
                                                std::vector<std::string>{}, inst_.path("kit.log"));
    ASSERT_TRUE(qvn::test::EsperaHasta(
        [&] { return kit_->Cuenta("LISTO") > 0 || !kit_->Vivo(); }, kTransferenciaMs))
        << kit_->Salida();
    ASSERT_TRUE(kit_->Vivo()) << kit_->Salida() << Diagnostico();
  }

  void TearDown() override {
    // Menus first, then the kit stops what it started.
    a_.reset();
    b_.reset();
    if (!kit_) return;
    qvn::test::WriteFile(raiz_ + "/parar", "");
    if (kit_->Fin(kTransferenciaMs) == -2) {
      ADD_FAILURE() << "the kit did not stop\n" << kit_->Salida();
      ::kill(-kit_->Pid(), SIGKILL);  // its own process group: the kit and what it started
      kit_->Fin();
    }
    EXPECT_NE(kit_->Salida().find("PARADO"), std::string::npos) << kit_->Salida();
  }

  std::string Dir(char lado) const { return raiz_ + "/" + lado; }
  std::unique_ptr<Terminal> Menu(char lado, const std::string& programa) {
    return std::make_unique<Terminal>(Dir(lado), Dir(lado) + "/tmp/colas", programa);
  }
  // The dump of A's session S000002 by the profile tool.
  std::string Volcado() const {
    const auto r = qvn::test::RunProgram({qvn::test::BinPath("qvnperfi"), "-r", "-sS000002"}, "",
                                         {"QVN_HOME=" + Dir('A'), "QVN_DATA=" + Dir('A')});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return r.out;
  }

  // The screen row (from 0) of the first line holding `texto`, -1 if none.
  static int Fila(Terminal& t, const std::string& texto) {
    std::istringstream in(t.Pantalla());
    int i = 0;
    for (std::string l; std::getline(in, l); ++i)
      if (l.find(texto) != std::string::npos) return i;
    return -1;
  }

  // Polls both operator screens until A's emission shows `estado`, keeping
  // every state each status window shows on the way (emision_ on A,
  // recepcion_ on B).
  bool Vigila(const std::string& estado, int ms) {
    return qvn::test::EsperaHasta(
        [&] {
          Anota(a_->Pantalla(), "EMISION   : ", emision_);
          Anota(b_->Pantalla(), "RECEPCION : ", recepcion_);
          return !emision_.empty() && emision_.back() == estado;
        },
        ms);
  }
  static void Anota(const std::string& pantalla, const std::string& rotulo, std::vector<std::string>& historia) {
    const size_t p = pantalla.find(rotulo);
    if (p == std::string::npos) return;
    std::string v = pantalla.substr(p + rotulo.size(), pantalla.find('\n', p) - p - rotulo.size());
    v.erase(v.find_last_not_of(' ') + 1);
    if (historia.empty() || historia.back() != v) historia.push_back(v);
  }

  static void Sale(Terminal& t) {
    t.Senal(SIGTERM);
    EXPECT_EQ(t.Fin(), 1);
  }

  // gmenu's alta of BINARIOS on one side, from its screens alone, as the
  // main job's kit would write it with "-c 40 -a AES": CSB 5.2, AES, the
  // own and the partner's key-management letters (A's subsystem is A, B's
  // is B), application 000002, remote confirmation; A sends the file
  // compressed, B unloads into its recibidos/.
  void AltaBinarios(char lado) {
    const bool a = lado == 'A';
    auto t = Menu(lado, "gmenu");
    ASSERT_TRUE(t->Espera("- GESTOR DE Quirven/G -")) << t->Pantalla();
    t->Linea("3");
    ASSERT_TRUE(t->Espera("3.- PERFIL PRESENTACION")) << t->Pantalla();
    t->Linea("3");
    ASSERT_TRUE(t->Espera("R.- ALTA CON COPIA")) << t->Pantalla();
    t->Linea("A");
    t->Linea("BINARIOS");
    ASSERT_TRUE(t->Espera("- ALTA PRESENTACION -")) << t->Pantalla();
    t->Linea(a ? "000000002" : "000000001");
    t->Texto("000002");
    t->Teclas({"F3"});
    ASSERT_TRUE(t->Espera("- DATOS DEL REMOTO -")) << t->Pantalla();
    // DESCRIPCION, VERSION, ASCII/EBCDIC, CRIPTOGRAFIA, VERSION CRIPTOGRAFIA
    // and CONFIDENCIALIDAD; "40" sets AUTENTICACION and GESTION CLAVES and
    // offers the two letters.
    for (const char* v : {a ? "ENTIDAD B" : "ENTIDAD A", "52", "A", "S", "40", "AES"}) t->Linea(v);
    ASSERT_TRUE(t->Espera("GESTION CLAVES V3.0 (S/N)  : S")) << t->Pantalla();
    t->Teclas({"Enter", "Enter"});
    t->Linea(a ? "A" : "B");
    t->Texto(a ? "B" : "A");
    t->Teclas({"F3"});
    ASSERT_TRUE(t->Espera("- DATOS DE LA APLICACION -")) << t->Pantalla();
    t->Teclas({"F2", "F3"});  // no user programs; COMPROBAR LAS FIRMAS N
    ASSERT_TRUE(t->Espera("- DATOS DE LA PRESENTACION -")) << t->Pantalla();
    t->Teclas({"F2"});
    // INCREMENTAR, TIPO DE CARGA, CONFIRMACION, SESIONES, CRITERIO, and the
    // session's application.
    for (const char* v : {"S", "N", "S", "01", "V"}) t->Linea(v);
    t->Texto("000002");
    t->Teclas({"F3"});
    ASSERT_TRUE(t->Espera("- FICHEROS DE EMISION -")) << t->Pantalla();
    if (a) {
      t->Teclas({"F2"});  // a new row: binary, no alphabet
      t->Texto("F");      // compressed
      for (int i = 0; i < 6; ++i) t->Teclas({"Enter"});
      t->Linea(raiz_ + "/entrada/liquidacion.bin");
    }
    t->Teclas({"Enter"});  // a blank row: past the grid, to the destination
    if (!a) t->Texto(Dir('B') + "/recibidos/");
    t->Teclas({"F3"});
    ASSERT_TRUE(t->Espera("Perfil de la presentacion BINARIOS dado de alta")) << t->Pantalla() << Diagnostico();
    Sale(*t);
  }

  std::string Diagnostico() const {
    return qvn::test::ColasDeRegistros(
        inst_.home(), {"kit.log", "pareja/motorA.log", "pareja/canalA.log", "pareja/quirvengA.log",
                       "pareja/A/log/motorp.log", "pareja/A/log/log_g.txt", "pareja/A/log/menu.err",
                       "pareja/motorB.log", "pareja/canalB.log", "pareja/quirvengB.log", "pareja/B/log/motorp.log",
                       "pareja/B/log/log_g.txt", "pareja/B/log/menu.err"});
  }

  std::string raiz_;
  std::unique_ptr<qvn::test::Proceso> kit_;
  std::unique_ptr<Terminal> a_, b_;
  std::vector<std::string> emision_, recepcion_;
};

TEST_F(Extremo, DesdeLosMenusSolos) {
  // pmenu on A: TIME-OUT of the ciphered session, 060 as the kit wrote it,
  // becomes 090, through the four screens of a modification; the rest of
  // the profile (addresses, keys' labels, ciphering) stays as it was.
  const std::string antes = Volcado();
  ASSERT_FALSE(HasFailure());
  {
    auto p = Menu('A', "pmenu");
    ASSERT_TRUE(p->Espera("- GESTOR DE QUIrven/P -")) << p->Pantalla();
    p->Linea("3");
    ASSERT_TRUE(p->Espera("2.- SESIONES")) << p->Pantalla();
    p->Linea("2");
    ASSERT_TRUE(p->Espera("R.- ALTA CON COPIA")) << p->Pantalla();
    p->Linea("M");
    p->Linea("S000002");
    ASSERT_TRUE(p->Espera("- MODIFICACION SESION -")) << p->Pantalla();
    ASSERT_TRUE(p->Espera("TIME-OUT    (Segundos)  : 060")) << p->Pantalla();
    ASSERT_TRUE(p->EnterHastaFila(Fila(*p, "TIME-OUT"), 15)) << p->Pantalla();
    p->Texto("090");
    p->Teclas({"F3"});
    ASSERT_TRUE(p->Espera("PARAMETROS TCP/IP")) << p->Pantalla();
    p->Teclas({"F3"});
    ASSERT_TRUE(p->Espera("- PARAMETROS SESION -")) << p->Pantalla();
    p->Teclas({"F3"});
    ASSERT_TRUE(p->Espera("- PARAMETROS DE CRIPTOGRAFIA -")) << p->Pantalla();
    p->Teclas({"F3"});
    ASSERT_TRUE(p->Espera("Perfil de la sesion S000002 modificado")) << p->Pantalla();
    Sale(*p);
  }
  {
    const std::string linea = "TIME OUT                 = 0";
    std::string esperado = antes;
    const size_t p = esperado.find(linea + "60 \n");
    ASSERT_NE(p, std::string::npos) << esperado;
    esperado.replace(p, linea.size() + 2, linea + "90");
    EXPECT_EQ(Volcado(), esperado);
  }

  // BINARIOS from gmenu's presentation screens on both sides.
  for (char lado : {'A', 'B'}) {
    SCOPED_TRACE(lado);
    ASSERT_NO_FATAL_FAILURE(AltaBinarios(lado));
  }

  // gmenu's operator screens on both sides; A loads (item 1) and sends
  // (item 3) BINARIOS.
  a_ = Menu('A', "gmenu");
  b_ = Menu('B', "gmenu");
  for (Terminal* t : {a_.get(), b_.get()}) {
    ASSERT_TRUE(t->Espera("- GESTOR DE Quirven/G -")) << t->Pantalla();
    t->Linea("1");
    ASSERT_TRUE(t->Espera("C.- CONSULTA DE ESTADOS DE PRESENTACION")) << t->Pantalla();
  }
  a_->Linea("1");
  a_->Linea("BINARIOS");
  ASSERT_TRUE(Vigila("CARGADA", kTransferenciaMs)) << a_->Pantalla() << Diagnostico();
  a_->Linea("3");
  a_->Linea("BINARIOS");
  // Sent whole, A waits in TRANSMITIDA for B's confirmation of its unload
  // (asked for every 5 to 6 s), then ends.
  ASSERT_TRUE(Vigila("FINALIZADA", kTransferenciaMs)) << a_->Pantalla() << Diagnostico();
  const auto t = std::find(emision_.begin(), emision_.end(), "TRANSMITIDA");
  EXPECT_TRUE(t != emision_.end() && std::find(t, emision_.end(), "FINALIZADA") != emision_.end())
      << testing::PrintToString(emision_);
  // B's window showed the reception on its way (its states last until A's
  // question, whatever the load).
  EXPECT_TRUE(std::find_first_of(recepcion_.begin(), recepcion_.end(), std::begin(kRecibiendo),
                                 std::end(kRecibiendo)) != recepcion_.end())
      << testing::PrintToString(recepcion_) << b_->Pantalla();
  EXPECT_NE(b_->Pantalla().find("PRESENTACION : BINARIOS                    RECEPCION : "), std::string::npos)
      << b_->Pantalla();

  const std::string enviado = raiz_ + "/entrada/liquidacion.bin", recibido = Dir('B') + "/recibidos/liquidacion.bin";
  ASSERT_TRUE(qvn::test::FileExists(recibido)) << Diagnostico();
  EXPECT_TRUE(qvn::test::ReadFile(recibido) == qvn::test::ReadFile(enviado)) << "B's file differs from A's";
  // The machine's end mark, sent right after FINALIZADA, left it shown.
  EXPECT_NE(a_->Pantalla().find("PRESENTACION : BINARIOS                    EMISION   : FINALIZADA"),
            std::string::npos)
      << a_->Pantalla();
  Sale(*a_);
  Sale(*b_);
  a_.reset();
  b_.reset();

  // Both editions' log queries on both sides, filtered by the session or
  // the presentation: entries of this transfer.
  const struct {
    char lado;
    const char* programa;
    const char* item;  // of the second menu
    const char* nombre;
    std::vector<std::string> textos;
  } logs[] = {
      {'A', "pmenu", "2", "S000002", {"Emision completada", "A3R aceptado", "Peticion de confirmacion envi"}},
      {'B', "pmenu", "2", "S000002", {"Recepcion completada", "A4R aceptado", "Confirmacion enviada al remot"}},
      {'A', "gmenu", "3", "BINARIOS",
       {"E Carga finalizada", "E Transmision completada [EMISI", "E Respuesta de confirmacion: co"}},
      {'B', "gmenu", "3", "BINARIOS",
       {"R Transmision completada [RECEP", "R Descarga finalizada", "R Respuesta de confirmacion: co"}},
  };
  for (const auto& c : logs) {
    SCOPED_TRACE(std::string(1, c.lado) + " " + c.programa);
    auto t = Menu(c.lado, c.programa);
    ASSERT_TRUE(t->Espera("3.- ADMINISTRADOR")) << t->Pantalla();
    t->Linea("2");
    ASSERT_TRUE(t->Espera(std::string(c.item) + ".- CONSULTA DE LOG")) << t->Pantalla();
    t->Linea(c.item);
    ASSERT_TRUE(t->Espera("FECHA (DD/MM/AAAA)")) << t->Pantalla();
    t->Linea(c.nombre);
    t->Linea("");
    t->Linea("");
    ASSERT_TRUE(t->Espera("FECHA      HORA     MENSAJE")) << t->Pantalla();
    for (const std::string& texto : c.textos) EXPECT_TRUE(t->Espera(texto)) << texto << "\n" << t->Pantalla();
    Sale(*t);
  }
}

}  // namespace
