// logdim, logview and verinfo on a private installation: the files laid
// out, the entries shown per filter, and the version with and without a
// local profile.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/testkit/testkit.h"
#include "platform/perfil/perfil.h"

namespace {

using qvn::test::BinPath;
using qvn::test::FileExists;
using qvn::test::InstallationTest;
using qvn::test::ReadFile;
using qvn::test::RunProgram;

class Logs : public InstallationTest {
 protected:
  std::string Log(const char* fichero) const { return inst_.path(std::string("log/") + fichero); }
  // A log of `n` blank entries, as its bytes.
  static std::string Blanco(int n) {
    std::string entrada(static_cast<size_t>(GetLogEntrySize()) - 1, ' ');
    entrada += '\n';
    std::string r;
    for (int i = 0; i < n; ++i) r += entrada;
    return r;
  }
};

TEST_F(Logs, LogdimLaysOutTheSelectedLogs) {
  const struct {
    std::vector<std::string> args;
    int protocolo;  // entries expected, -1: no file
    int gestion;
  } casos[] = {
      {{}, 200, 200},
      {{"-n", "0"}, 200, 200},
      {{"-P", "-n", "40"}, 40, -1},
      {{"-g", "-N", "300"}, -1, 300},
      {{"-P", "-G", "-n", std::to_string(kMinEntradasLog)}, kMinEntradasLog, kMinEntradasLog},
  };
  for (const auto& c : casos) {
    std::remove(Log("quirvenp.log").c_str());
    std::remove(Log("quirveng.log").c_str());
    std::vector<std::string> argv{BinPath("logdim")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = RunProgram(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    for (const auto& [fichero, n] : {std::pair{"quirvenp.log", c.protocolo}, std::pair{"quirveng.log", c.gestion}}) {
      if (n < 0) {
        EXPECT_FALSE(FileExists(Log(fichero))) << fichero;
      } else {
        EXPECT_EQ(ReadFile(Log(fichero)), Blanco(n)) << fichero;
      }
    }
  }
}

TEST_F(Logs, LogdimVerboseReportsAndEmptiesAnOldLog) {
  ASSERT_EQ(OpenLog('G'), 0);
  ASSERT_EQ(WriteLogEntry("PRES1", 'E', 1, ""), 0);
  const auto r = RunProgram({BinPath("logdim"), "-G", "-n", "30", "-v"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "\nFichero '" + Log("quirveng.log") + "' inicializado para 30 entradas\n");
  EXPECT_EQ(ReadFile(Log("quirveng.log")).size(), 30u * static_cast<size_t>(GetLogEntrySize()));
  EXPECT_EQ(ReadFile(Log("quirveng.log")), Blanco(30));
  EXPECT_FALSE(FileExists(Log("quirvenp.log")));
  // The writers go on in the new ring.
  ASSERT_EQ(WriteLogEntry("PRES2", 'R', 1, ""), 0);
  FiltroLog f;
  std::memset(&f, 0, sizeof f);
  f.edicion = 'G';
  char* lineas = nullptr;
  EXPECT_EQ(LeerLogBuffer(&f, &lineas), 1);
  std::free(lineas);
}

TEST_F(Logs, LogdimFailuresAndSyntaxErrorsExit255) {
  ASSERT_EQ(RunProgram({"/bin/rm", "-rf", inst_.path("log")}).exit_code, 0);
  auto r = RunProgram({BinPath("logdim"), "-P"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_NE(r.err.find("\nERROR: No se puede abrir el fichero '" + Log("quirvenp.log") + "'\n"), std::string::npos)
      << r.err;
  // One failing file fails the command, whichever it is.
  ASSERT_EQ(RunProgram({"/bin/mkdir", "-p", Log("quirveng.log")}).exit_code, 0);
  r = RunProgram({BinPath("logdim")});
  EXPECT_EQ(r.exit_code, 255);

  const struct {
    std::vector<std::string> args;
    std::string mensaje;
  } casos[] = {
      {{"-n"}, "logdim: Error - falta numero\n\nlogdim. Comando de Dimensionamiento de ficheros Log.\n"},
      // A value given is not missing: what is wrong with it is said.
      {{"-n", "diez"}, "logdim: -n diez: el numero de entradas se escribe solo con cifras decimales\n\n"},
      {{"-n", "-5"}, "logdim: -n -5: el numero de entradas se escribe solo con cifras decimales\n\n"},
      {{"-n", "+27"}, "logdim: -n +27: el numero de entradas se escribe solo con cifras decimales\n\n"},
      {{"-n", ""}, "logdim: -n : falta el numero de entradas\n\n"},
      {{"-n", "99999999999"}, "logdim: -n 99999999999: hasta "},
      {{"-P", "-x"}, "logdim: Opcion ilegal -- x\n\n"},
      // A ring too small for the longest message, which it would cut.
      {{"-P", "-n", std::to_string(kMinEntradasLog - 1)},
       "logdim: -n " + std::to_string(kMinEntradasLog - 1) + ": el log necesita al menos " +
           std::to_string(kMinEntradasLog) + " entradas, las de un mensaje de 2160 bytes entero\n\n"},
      {{"-n", "1", "-P"}, "logdim: -n 1: el log necesita al menos "},
  };
  const std::string antes = ReadFile(Log("quirvenp.log"));
  ASSERT_EQ(antes, Blanco(200));
  for (const auto& c : casos) {
    std::vector<std::string> argv{BinPath("logdim")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    r = RunProgram(argv);
    EXPECT_EQ(r.exit_code, 255) << c.mensaje;
    EXPECT_EQ(r.err.rfind(c.mensaje, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\nUso   :    logdim [-P] [-G] [-n <#entradas>] [-v]\n"), std::string::npos);
    EXPECT_NE(r.err.find("Por defecto se crean los dos ficheros con 200 entradas\n"), std::string::npos);
    EXPECT_EQ(ReadFile(Log("quirvenp.log")), antes);  // nothing laid out again
  }
}

// The smallest ring logdim lays out keeps the longest message whole (a
// load's result with a converter's longest reason); a longer message, or
// one written into a smaller ring an earlier build laid out, is cut and
// ends with the mark of what was left out, as logview shows it.
TEST_F(Logs, LongestMessageFitsTheSmallestRingAndALongerOneEndsMarked) {
  const std::string cabecera = "Error en la carga: ";
  auto motivo = [](size_t n) {
    std::string m = "CFG_NO_FILES: ningun fichero responde a ";
    while (m.size() < n) m += "/directorio" + std::to_string(m.size());
    return m.substr(0, n);
  };
  const std::string justo = motivo(kMaxMensajeLog - cabecera.size());
  const std::string largo = motivo(3000);
  const struct {
    const char* caso;
    int entradas;
    std::string texto;
    std::string mensaje;  // as logview shows it
  } casos[] = {
      {"the longest message whole", kMinEntradasLog, justo, cabecera + justo},
      // 3019 characters: 2121 kept, the mark sized for 3019 (39 bytes).
      {"a longer one cut to the limit", kMinEntradasLog, largo,
       cabecera + largo.substr(0, 2121 - cabecera.size()) + " ... (898 caracteres mas no mostrados)"},
      // Ten entries hold 800 characters: 761 kept.
      {"a ring of ten entries", 10, justo,
       cabecera + justo.substr(0, 761 - cabecera.size()) + " ... (1399 caracteres mas no mostrados)"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    qvn::test::WriteFile(Log("quirveng.log"), Blanco(c.entradas));
    ASSERT_EQ(OpenLog('G'), 0);
    ASSERT_EQ(WriteLogEntry("PRES1", 'E', 21, c.texto.c_str()), 0);
    const auto r = RunProgram({BinPath("logview"), "-G"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_GT(r.out.size(), 50u) << r.out;
    EXPECT_EQ(r.out.substr(49), c.mensaje + "\n");
  }
}

TEST_F(Logs, LogviewShowsTheEntriesOfTheFilter) {
  ASSERT_EQ(OpenLog('P'), 0);
  ASSERT_EQ(WriteLogEntry("S1", 'E', 17, "S1"), 0);
  ASSERT_EQ(WriteLogEntry("S2", 'R', 25, "S2"), 0);
  ASSERT_EQ(WriteLogEntry("S1", 'R', 26, "S1"), 0);
  ASSERT_EQ(OpenLog('G'), 0);
  ASSERT_EQ(WriteLogEntry("S1", 'E', 23, ""), 0);
  ASSERT_EQ(WriteLogEntry("PRES9", 'E', 24, ""), 0);

  // One line per entry.
  auto lineas = [](const std::string& out) {
    std::vector<std::string> r;
    size_t p = 0, q;
    while ((q = out.find('\n', p)) != std::string::npos) {
      r.push_back(out.substr(p, q - p));
      p = q + 1;
    }
    return r;
  };
  auto r = RunProgram({BinPath("logview"), "-s", "S1"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto l = lineas(r.out);
  ASSERT_EQ(l.size(), 2u) << r.out;
  for (const auto& x : l) {
    EXPECT_EQ(x.substr(20, 3), "S1 ");
    EXPECT_NE(x.back(), ' ') << x;
  }
  EXPECT_NE(l[0].find("Emision aceptada en sesion S1"), std::string::npos) << l[0];
  EXPECT_NE(l[1].find("Fin de recepcion en sesion S1"), std::string::npos) << l[1];

  r = RunProgram({BinPath("logview")});
  EXPECT_EQ(lineas(r.out).size(), 3u);
  r = RunProgram({BinPath("logview"), "-G", "-S", "S1"});
  l = lineas(r.out);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_NE(l[0].find("Carga finalizada"), std::string::npos);
  // A day after today's entries: nothing.
  r = RunProgram({BinPath("logview"), "-f", "01012999"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "No existen entradas en el fichero de log con ese filtro");
  r = RunProgram({BinPath("logview"), "-s", "NADIE"});
  EXPECT_EQ(r.out, "No existen entradas en el fichero de log con ese filtro (sesion NADIE)");

  // Both editions: the help says so and the management log is shown.
  r = RunProgram({BinPath("logview"), "-P", "-G"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("Especifique -P o -G\n"), std::string::npos) << r.err;
  EXPECT_EQ(lineas(r.out).size(), 2u);
  EXPECT_NE(r.out.find("PRES9"), std::string::npos);
}

// A session typed to logview under a UTF-8 locale is looked for as the
// doors store names (Latin-1), then as typed (entries an earlier build wrote
// in UTF-8); a name found neither way is named. The limit is the stored
// name's: 26 characters with one letter typed in two bytes are found.
TEST_F(Logs, LogviewFindsTheTypedSessionAsStoredThenAsTyped) {
  const std::string largo = "SESI\xD3N" + std::string(20, 'X');  // 26 bytes stored
  const std::string largo_tecleado = "SESI\xC3\x93N" + std::string(20, 'X');  // 27 typed
  ASSERT_EQ(OpenLog('P'), 0);
  ASSERT_EQ(WriteLogEntry("R\xE9GIMEN1", 'E', 17, "R\xE9GIMEN1"), 0);
  ASSERT_EQ(WriteLogEntry("R\xC3\xA9GIMEN2", 'E', 17, "R\xC3\xA9GIMEN2"), 0);
  ASSERT_EQ(WriteLogEntry(largo.c_str(), 'E', 17, "Sesion larga"), 0);
  const struct {
    std::string tecleado, guardado;
  } casos[] = {{"R\xC3\xA9GIMEN1", "R\xE9GIMEN1"},
               {"R\xC3\xA9GIMEN2", "R\xC3\xA9GIMEN2"},
               {"R\xC3\xA9GIMEN3", ""},
               {largo_tecleado, largo}};
  for (const auto& c : casos) {
    const auto r = RunProgram({BinPath("logview"), "-s", c.tecleado}, "", {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    if (c.guardado.empty()) {
      EXPECT_EQ(r.out, "No existen entradas en el fichero de log con ese filtro (sesion " + c.tecleado + ")");
    } else {
      ASSERT_GT(r.out.size(), 20 + c.guardado.size()) << r.out;
      EXPECT_EQ(r.out.substr(20, c.guardado.size() + 1), c.guardado + " ") << r.out;
      EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;  // that entry alone
    }
  }
}

// An entry whose message passes its 80 characters is shown whole, the
// reason at its end included (the missing file's directory of a load's
// result), after the date, time, name and direction, on one line.
TEST_F(Logs, LogviewShowsTheWholeMessage) {
  struct Caso {
    char edicion;
    unsigned short numero;
    std::string texto;    // the call's text
    std::string mensaje;  // the message it makes
  };
  const std::string motivo = "firma no valida con CLAVEREMOTA01: la clave publica del remoto fue sustituida ayer";
  const std::string carga =
      "CFG_NO_FILES: ningun fichero responde a rel.v01 en /srv/quirven/A/datos/entrada/nominas/2026/diciembre";
  const Caso casos[] = {
      {'P', 57, motivo, "Error en la transmision: " + motivo},
      {'G', 21, carga, "Error en la carga: " + carga},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.edicion);
    ASSERT_EQ(OpenLog(c.edicion), 0);
    ASSERT_EQ(WriteLogEntry("S000001", 'E', c.numero, c.texto.c_str()), 0);
    const auto r = RunProgram({BinPath("logview"), std::string("-") + c.edicion});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_FALSE(r.out.empty());
    const std::string linea = r.out.substr(0, r.out.size() - 1);
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_EQ(linea.find('\n'), std::string::npos) << r.out;
    ASSERT_GT(linea.size(), 49u) << linea;
    EXPECT_EQ(linea.substr(20, 29), std::string("S000001") + std::string(19, ' ') + " E ");
    EXPECT_EQ(linea.substr(49), c.mensaje) << linea;
  }
}

// logview works from its program's directory: an installation named by
// relative QVN_HOME and QVN_DATA is still the one beside the directory it
// was started in.
TEST_F(Logs, LogviewReadsARelativeInstallationFromWhereItWasStarted) {
  ASSERT_EQ(OpenLog('P'), 0);
  ASSERT_EQ(WriteLogEntry("S000002", 'R', 0, "Recepcion relativa"), 0);
  const std::string home = inst_.home();
  const size_t barra = home.rfind('/');
  ASSERT_NE(barra, std::string::npos);
  const std::string padre = home.substr(0, barra), nombre = home.substr(barra + 1);
  const std::string antes = std::filesystem::current_path().string();
  std::filesystem::current_path(padre);
  const auto r = RunProgram({BinPath("logview"), "-P"}, "", {"QVN_HOME=" + nombre, "QVN_DATA=" + nombre});
  std::filesystem::current_path(antes);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Recepcion relativa"), std::string::npos) << r.out << r.err;
}

TEST_F(Logs, LogviewErrors) {
  const struct {
    std::vector<std::string> args;
    int salida;
    std::string mensaje;
  } casos[] = {
      {{"-s"}, 255, "Error - falta sesion\n"},
      {{"-f"}, 255, "Error - falta fecha\n"},
      {{"-P", "-h"}, 255, "Error - falta hora\n"},
      {{"-x"}, 1, "Opcion ilegal -- x\n"},
      // A date or an hour that does not exist, or one cut to its field,
      // would filter on something the operator did not ask for.
      {{"-P", "-f", "181220269"}, 255, "Error - -f: fecha invalida (DDMMAAAA, un dia que exista): 181220269\n"},
      {{"-P", "-f", "00000000"}, 255, "Error - -f: fecha invalida (DDMMAAAA, un dia que exista): 00000000\n"},
      {{"-P", "-f", "+8122026"}, 255, "Error - -f: fecha invalida (DDMMAAAA, un dia que exista): +8122026\n"},
      {{"-P", "-f", "31042026"}, 255, "Error - -f: fecha invalida (DDMMAAAA, un dia que exista): 31042026\n"},
      {{"-P", "-f", "1812202"}, 255, "Error - -f: fecha invalida (DDMMAAAA, un dia que exista): 1812202\n"},
      {{"-P", "-h", "240000"}, 255, "Error - -h: hora invalida (HHMMSS, de 000000 a 235959): 240000\n"},
      {{"-P", "-h", "999999"}, 255, "Error - -h: hora invalida (HHMMSS, de 000000 a 235959): 999999\n"},
      {{"-P", "-h", "1200000"}, 255, "Error - -h: hora invalida (HHMMSS, de 000000 a 235959): 1200000\n"},
      {{"-P", "-h", "12:00:"}, 255, "Error - -h: hora invalida (HHMMSS, de 000000 a 235959): 12:00:\n"},
  };
  for (const auto& c : casos) {
    std::vector<std::string> argv{BinPath("logview")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = RunProgram(argv);
    EXPECT_EQ(r.exit_code, c.salida) << c.mensaje;
    EXPECT_EQ(r.err.rfind("logview ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.mensaje + "\nComando de visulizacion de Log de QUIrven\nUso: logview -P|G [-s sesion]"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
  }
  // No log file at all.
  const auto r = RunProgram({BinPath("logview"), "-G"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "Error al abrir fichero de log");
}

TEST_F(Logs, VerinfoPrintsTheVersionAndTheProduct) {
  auto r = RunProgram({BinPath("verinfo")});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.out, "Quirven v5.2.1.10\n");

  // Product fields filled to their 16 bytes, with no closing zero byte.
  Perfil_local local;
  std::memset(&local, 0, sizeof local);
  std::memcpy(local.id_producto[0], "5.2", 3);
  std::memcpy(local.id_producto[1], "ABCDEFGHIJKLMNOP", 16);
  std::memcpy(local.id_producto[2], "QRSTUVWXYZ012345", 16);
  std::memcpy(local.id_producto[3], "X", 1);
  std::memcpy(local.codigo_local, "000000001", 9);
  ASSERT_EQ(AnadirPerfilLocal(&local), 0);
  r = RunProgram({BinPath("verinfo")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Quirven v5.2.1.10\nProductId: 5.2 ABCDEFGHIJKLMNOP QRSTUVWXYZ012345 X\n");
}

}  // namespace
