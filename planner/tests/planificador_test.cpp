// libplanificador loaded by a Java probe under "java -Xcheck:jni" in a
// private installation whose working directory is the home (the state
// directory of the file-list paths is "."). Any JNI warning fails a test.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/estado/estado.h"
#include "common/testkit/testkit.h"
#include "platform/perfil/perfil.h"
#include "tools/qvnq/tests/fondo.h"

namespace {

using qvn::test::BinPath;
using qvn::test::InstallationTest;
using qvn::test::RunProgram;
using qvn::test::RunResult;
using qvnq_test::Fondo;

// Wraps a word for sh so that nothing inside it is expanded. Within single quotes only the quote
// itself is special, so each one closes the text, adds an escaped quote and reopens it: a'b
// becomes 'a'\''b'. An empty string becomes '', which still counts as an argument.
std::string Comillas(const std::string& s) {
  std::string r = "'";
  for (char c : s) {
    if (c == '\'') {
      r += "'\\''";
    } else {
      r += c;
    }
  }
  return r + "'";
}

// Fixture that fills the installation's stores directly and then runs the probe against them.
// Presentacion, Fichero and Estado write their records from the test process, so they must come
// before the Sonda call that is to see them.
class Planificador : public InstallationTest {
 protected:
  // Runs the probe with `ordenes` in the installation's home.
  RunResult Sonda(const std::vector<std::string>& ordenes, const std::vector<std::string>& entorno = {}) {
    // exec puts the JVM in the shell's place, so the exit code checked below is the JVM's own.
    std::string orden = "cd ";
    orden.append(Comillas(inst_.home())).append(" && exec ").append(Comillas(QVN_JAVA));
    // The VM's own messages go to stderr, which keeps stdout to the probe's results (tests compare
    // it whole) and puts the JNI warnings where the loop below looks.
    orden.append(" -Xcheck:jni -XX:+DisplayVMOutputToStderr -Xmx256m -XX:+UseSerialGC -cp ");
    orden.append(Comillas(QVN_CLASES_JAVA)).append(" ").append(QVN_CLASE_SONDA).append(" ");
    orden.append(Comillas(QVN_LIB_PLANIFICADOR));
    for (const auto& o : ordenes) orden.append(" ").append(Comillas(o));
    std::vector<std::string> env = entorno;
    // The java program is not built with ASan, so the runtime has to be preloaded for an
    // instrumented library. SIGSEGV is left to the JVM, which uses it in normal running, and leak
    // detection is off because the JVM's own allocations would be reported.
    if (std::strlen(QVN_PRECARGA_ASAN) > 0) {
      env.push_back(std::string("LD_PRELOAD=") + QVN_PRECARGA_ASAN);
      env.push_back("ASAN_OPTIONS=handle_segv=0:detect_leaks=0:allow_user_segv_handler=1:abort_on_error=0");
    }
    RunResult r = RunProgram({"/bin/sh", "-c", orden}, "", env, 600000);
  // The JVM's checks of the native code: any report fails the test.
    for (const char* marca : {"WARNING", "FATAL ERROR", "Exception", "JNI"}) {
      // EXPECT and not ASSERT: the fatal form needs a function returning void, and this one
      // returns the result.
      EXPECT_EQ(r.err.find(marca), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r;
  }

  void Presentacion(const char* nombre, const char* local, const char* remoto, const char* aplic, char tipo = 'P') {
    RegistroPerfilG p;
    std::memset(&p, 0, sizeof p);
    p.tipo = tipo;
    // The name keeps a closing zero, whereas the codes and the application below may fill their
    // fields to the last byte without one. Longer values are cut at the field's width.
    std::strncpy(p.presentacion, nombre, sizeof p.presentacion - 1);
    std::memcpy(p.codigo_local, local, std::min(std::strlen(local), sizeof p.codigo_local));
    std::memcpy(p.codigo_remoto, remoto, std::min(std::strlen(remoto), sizeof p.codigo_remoto));
    std::memcpy(p.aplic, aplic, std::min(std::strlen(aplic), sizeof p.aplic));
    ASSERT_EQ(AnadirPerfilSesionZOP(tipo, nombre, &p), 0) << nombre;
  }
  void Fichero(const char* presentacion, const std::string& nombre) {
    RegistroFicheroG f;
    std::memset(&f, 0, sizeof f);
    f.tipo = 'F';
    std::strncpy(f.presentacion, presentacion, sizeof f.presentacion - 1);
    std::memcpy(f.nombre_fichero, nombre.data(), std::min(nombre.size(), sizeof f.nombre_fichero));
    ASSERT_EQ(AnadirFicheroZOP(presentacion, &f), 0);
  }
  void Estado(const char* presentacion, char sentido, const char* estado) {
    std::string dir = inst_.path("tmp");
    RegistroEstado(presentacion, sentido, estado).EscribirRegistro(&dir);
  }
};

// Without a server a known request gives 51, but an unknown name gives 50 even so. A null string
// is read as the empty text, hence the same 50 for the null request and an empty list for the null
// presentation.
TEST_F(Planificador, RequestsTextsAndPathsWithoutServer) {
  const auto r = Sonda({"vivo", "req", "LoadE", "P1", "0", "0", "req", "Foo", "P1", "0", "0", "error", "0", "error",
                        "-51", "version", "enviados", "P1", "true", "enviados", "P1", "false", "enviados", "../x",
                        "true", "nulos"});
  EXPECT_EQ(r.out,
            "inicializarQuirvenG=0\n"
            "quirvenReqC=51\n"
            "quirvenReqC=50\n"
            "getErrorText=Resultado correcto\n"
            "getErrorText=Sistema QUIrven/G no iniciado o no accesible\n"
            "getVersion=QUIRVEN 5.2.0\n"
            "ficherosEnviados=./tmp/P1E.ficheros\n"
            "ficherosEnviados=./tmp/P1R.ficheros\n"
            "ficherosEnviados=\n"
            "quirvenReqC(null)=50\n"
            "ficherosEnviados(null)=\n"
            "ficherosAEnviar(null)=0:[]\n");
}

TEST_F(Planificador, RequestsReachTheServerInLatin1) {
  Fondo servidor({BinPath("qvnq"), "serve", "79", "-n", "2", "-t", "600000"}, inst_.path("79.out"));
  // The probe must not start before this line appears, or "vivo" could still answer 0.
  ASSERT_TRUE(servidor.EsperarTexto("READY 79.0", 60000));
  // The escapes travel as plain ASCII and the probe turns them into characters, so the shell and
  // the locale cannot alter them.
  const auto r = Sonda({"vivo", "req", "LoadE", "P1", "0", "0", "req", "Send", "P\\u00f1\\u20ac", "0", "0"});
  EXPECT_EQ(r.out, "inicializarQuirvenG=1\nquirvenReqC=0\nquirvenReqC=0\n");
  EXPECT_EQ(servidor.Esperar(60000), 0);
  // Read only once the server has ended, so that both messages are in the output.
  const std::string s = servidor.Salida();
  EXPECT_NE(s.find("MSG type=100 "), std::string::npos) << s;
  EXPECT_NE(s.find(" len=64 body=5031000000"), std::string::npos) << s;
  // 'ñ' arrives as its Latin-1 byte; '€' is outside Latin-1 and becomes '?'.
  EXPECT_NE(s.find("MSG type=102 "), std::string::npos) << s;
  EXPECT_NE(s.find(" len=64 body=50f13f0000"), std::string::npos) << s;
}

// Four of the six records are of type 'P' and each gives seven strings, hence 28 in the list,
// while the trace counts all six (n=6).
TEST_F(Planificador, ListsPresentationsWithTheirStatesAndFiles) {
  Presentacion("P1", "000000001", "000000002", "APL001");
  Presentacion("P2", "000000001", "000000003", "APL002");
  Presentacion("P3", "1234567890", "0000000099", "APLIC77");  // full fields, no closing zero byte
  Presentacion("P4", "000000001", "000000004", "A\xd1O");
  // The hex escape ends at the O because that is no hex digit; a letter from a to f there would be
  // taken into the escape.
  Presentacion("REM1", "000000001", "000000002", "", 'R');
  Presentacion("APL1", "000000001", "", "APL001", 'A');
  Fichero("P1", "/datos/uno.txt");
  Fichero("P1", "/datos/n\xf3mina_\xf1.dat");
  Fichero("P1", "/datos/tres");
  Fichero("P4", std::string(256, 'f'));  // a full NOMBRE FICHERO
  Estado("P3", 'E', "TRANSMITIENDO");
  Estado("P3", 'R', "DESCARGANDO");
  Estado("P4", 'E', "CARGADA");
  Estado("P4", 'R', "RARO");
  Estado("P1", 'E', "FINALIZADA");
  Estado("P1", 'R', "INTERRUMPIDA");

  // The flag is read once per process, so it is set before the JVM starts. Its trace shares stdout
  // with the results, which is why the checks search the output instead of comparing it whole.
  const auto r = Sonda({"lista", "aenviar", "P1", "aenviar", "P2", "aenviar", ""}, {"QVN_DBGL=1"});
  EXPECT_NE(r.out.find("leerListaSesionesEstadosZOP=28:["
                       "P1|000000001|000000002|APL001|NO CARGADA|INTERRUMPIDA|/datos/uno.txt|"
                       "P2|000000001|000000003|APL002|NO CARGADA|NO CARGADA||"
                       "P3|1234567890|0000000099|APLIC77|TRANSMITIENDO|CARGADO TAMPON||"
                       "P4|000000001|000000004|A\\u00d1O|CARGADO TAMPON|DESCONOCIDO|" +
                       std::string(256, 'f') + "]\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("ficherosAEnviar=3:[/datos/uno.txt|/datos/n\\u00f3mina_\\u00f1.dat|/datos/tres]\n"),
            std::string::npos)
      << r.out;
  // P2 has no files and the empty name is answered without reading the store, so both give an
  // empty list.
  EXPECT_NE(r.out.find("ficherosAEnviar=0:[]\nficherosAEnviar=0:[]\n"), std::string::npos) << r.out;
  // The debug trace, with the states as read.
  EXPECT_NE(r.out.find("[leerListaPresentaciones][n=6]\n"), std::string::npos) << r.out;
  // The trace shows DESCARGANDO as stored, where the list above shows CARGADO TAMPON.
  EXPECT_NE(r.out.find("[BD_ConsultaEstado][P3][L1234567890][R0000000099][APLIC77][ETRANSMITIENDO][RDESCARGANDO]\n"),
            std::string::npos)
      << r.out;
}

// Eight threads with four rounds make 32 results. Each list has 200 x 7 = 1400 strings whatever
// the files and states, since a missing file still adds an empty string and a missing state adds
// NO CARGADA.
TEST_F(Planificador, ManyPresentationsFromManyThreads) {
  for (int i = 0; i < 200; ++i) {
    char nombre[16];
    std::snprintf(nombre, sizeof nombre, "PRES%03d", i);
    Presentacion(nombre, "000000001", "000000002", "APL001");
    if (i % 3 == 0) Fichero(nombre, std::string("/datos/f") + nombre);
    if (i % 5 == 0) Estado(nombre, 'E', "TRANSMITIDA");
  }
  const auto r = Sonda({"hilos", "8", "4"});
  EXPECT_EQ(r.out, "hilos=32 de 32 tam=1400\n");
}

}  // namespace
