// The server's log files: registry of per-thread loggers, line form, size
// limit with one backup, and the failures that go to the standard streams.
// The registry is process-wide, so each case runs in a fresh child process.
#include "server/core/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "common/testkit/testkit.h"
#include "common/testkit/textos_hostiles.h"
#include "server/tests/apoyo.h"

namespace qvn::srv {
namespace {

using qvn::test::FileExists;
using qvn::test::ReadFile;
using qvn::test::WriteFile;



int Cuenta(const std::string& texto, const std::string& trozo) {
  int n = 0;
  for (std::size_t p = texto.find(trozo); p != std::string::npos; p = texto.find(trozo, p + 1)) ++n;
  return n;
}

class LoggerTest : public qvn::test::InstallationTest {};

TEST_F(LoggerTest, MainLoggerBannerLineFormAndSecondStart) {
  const std::string ruta = inst_.path("log/log_g.txt");
  EN_PROCESO_NUEVO({
    ASSERT_EQ(Logger::IniciaLogger(ruta, true, false, true, 2000), 1);
    Logger::Log("hola %d\n", 5);
    Logger::LogMain(0, "principal\n");
    EXPECT_EQ(Logger::IniciaLogger(ruta, true, false, true, 2000), 0);
    const std::string log = ReadFile(ruta);
    const std::regex forma(
        "#{50}\n\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3} START - Main\n#{50}\n"
        "\\[\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] \\[Main\\] hola 5\n"
        "\\[[^\\]]+\\] \\[Main\\] principal\n");
    EXPECT_TRUE(std::regex_match(log, forma)) << log;
  });
}

// The milliseconds always take three digits (40 ms past the second reads
// ".040", not ".40"): looked at across many milliseconds, a tenth of which
// are below 100 (a thousand of them cover every part of a second).
TEST(LoggerMarca, MillisecondsInThreeDigits) {
  const std::regex forma("\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3}");
  std::string ultima;
  for (int distintas = 0; distintas < 1000;) {
    const std::string marca = Logger::MarcaTiempo();
    if (marca == ultima) continue;
    ultima = marca;
    ++distintas;
    ASSERT_TRUE(std::regex_match(marca, forma)) << marca;
  }
}

TEST_F(LoggerTest, ThreadWithoutLoggerGetsASharedOneOnTheMainFile) {
  const std::string ruta = inst_.path("log/log_g.txt");
  EN_PROCESO_NUEVO({
    Logger::Log("antes\n");  // no "Main" yet: nothing, no logger made
    EXPECT_FALSE(Logger::ExisteLocal());
    ASSERT_EQ(Logger::IniciaLogger(ruta, true, false, true, 2000), 1);
    long id = 0;
    int descriptor = 0;
    std::thread t([&] {
      id = static_cast<long>(pthread_self());
      Logger::Log("desde el hilo\n");
      descriptor = Logger::DescriptorLocal();
    });
    t.join();
    const std::string log = ReadFile(ruta);
    const std::string nombre = "TH" + std::to_string(id);
    EXPECT_EQ(log.find("antes"), std::string::npos);
    EXPECT_TRUE(std::regex_search(log, std::regex("\n##[^#\n]+ START - " + nombre + "##\n\\[[^\\]]+\\] \\[" +
                                                   nombre + "\\] desde el hilo\n")))
        << log;
    EXPECT_EQ(descriptor, -1);               // a shared logger takes no child output
    EXPECT_EQ(Logger::DescriptorLocal(), -1);  // nor does "Main"
  });
}

TEST_F(LoggerTest, AThreadThatEndsLeavesNoEntryForALaterThreadOfTheSameId) {
  const std::string ruta = inst_.path("log/log_g.txt");
  const std::string propio = inst_.path("log/PRES1E.log");
  EN_PROCESO_NUEVO({
    ASSERT_EQ(Logger::IniciaLogger(ruta, true, false, true, 2000), 1);
    for (int i = 0; i < 2; ++i) {
      std::thread t([&] { Logger::Log("linea %d\n", i); });
      t.join();
    }
    // Two starts whatever the thread ids were.
    EXPECT_EQ(Cuenta(ReadFile(ruta), " START - TH"), 2);

    // A thread's own logger that was not removed goes with its thread too: a
    // later thread can make its own and its children's output goes there.
    for (int i = 0; i < 2; ++i) {
      int resultado = -1, descriptor = -1;
      std::thread t([&] {
        std::string nombre;
        resultado = Logger::CrearLocal(nombre, propio, true, true, false, true, 2000);
        descriptor = Logger::DescriptorLocal();
        Logger::Log("propio %d\n", i);
      });
      t.join();
      EXPECT_EQ(resultado, 1);
      EXPECT_GE(descriptor, 0);
    }
    const std::string log = ReadFile(propio);
    EXPECT_NE(log.find("] propio 0\n"), std::string::npos);
    EXPECT_NE(log.find("] propio 1\n"), std::string::npos);
  });
}

TEST_F(LoggerTest, OwnLoggerLifecycleAndCloseOnExec) {
  const std::string ruta = inst_.path("log/log_g.txt");
  const std::string propio = inst_.path("log/PRES1R.log");
  EN_PROCESO_NUEVO({
    ASSERT_EQ(Logger::IniciaLogger(ruta, true, false, true, 2000), 1);
    std::thread t([&] {
      std::string nombre;
      ASSERT_EQ(Logger::CrearLocal(nombre, propio, true, true, false, true, 2000), 1);
      EXPECT_EQ(nombre.rfind("TH", 0), 0u);
      const int fd = Logger::DescriptorLocal();
      ASSERT_GE(fd, 0);
      EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
      testing::internal::CaptureStderr();
      std::string otro = "X";
      EXPECT_EQ(Logger::CrearLocal(otro, "otro.log", false, true, false, true, 10), 0);
      EXPECT_NE(testing::internal::GetCapturedStderr().find("[otro.log]["), std::string::npos);
      Logger::LogMain(1, "a los dos\n");
      EXPECT_EQ(Logger::BorraLocal(), 1);
      EXPECT_EQ(Logger::BorraLocal(), 0);
      EXPECT_FALSE(Logger::ExisteLocal());
    });
    t.join();
    EXPECT_EQ(Cuenta(ReadFile(ruta), "] [Main] a los dos\n"), 1);
    EXPECT_EQ(Cuenta(ReadFile(propio), "a los dos\n"), 1);
  });
}

// A line for the operator goes once into each log file, whether the thread
// writes into "Main"'s file or its own, and onto the standard output.
TEST_F(LoggerTest, OperatorLineOncePerFileAndOnTheStandardOutput) {
  const std::string ruta = inst_.path("log/log_g.txt");
  const std::string propio = inst_.path("log/PRES1R.log");
  EN_PROCESO_NUEVO({
    ASSERT_EQ(Logger::IniciaLogger(ruta, true, false, true, 2000), 1);
    testing::internal::CaptureStdout();
    std::thread compartido([&] {
      Logger::Log("primera\n");  // a shared logger on "Main"'s file
      Logger::LogAviso("para el operador %d\n", 1);
    });
    compartido.join();
    std::thread propio_hilo([&] {
      std::string nombre;
      ASSERT_EQ(Logger::CrearLocal(nombre, propio, true, true, false, true, 2000), 1);
      Logger::LogAviso("para el operador %d\n", 2);
      Logger::BorraLocal();
    });
    propio_hilo.join();
    const std::string salida = testing::internal::GetCapturedStdout();
    for (int i : {1, 2}) {
      const std::string linea = "para el operador " + std::to_string(i) + "\n";
      EXPECT_EQ(Cuenta(ReadFile(ruta), linea), 1) << ReadFile(ruta);
      EXPECT_TRUE(std::regex_search(salida, std::regex("(^|\n)\\[[^\\]]+\\] \\[QUIRVENG\\]:" + linea))) << salida;
    }
    EXPECT_EQ(Cuenta(ReadFile(propio), "para el operador 2\n"), 1);
  });
}

TEST_F(LoggerTest, SizeLimitRotatesToOneBackup) {
  const std::string ruta = inst_.path("log/rot.log");
  testing::internal::CaptureStderr();
  {
    Logger::FicheroLog f(ruta, true, 1);  // 1000 bytes
    ASSERT_TRUE(f.Abierto());
    f.Escribe(std::string(989, 'a') + "\n");
    f.Escribe(std::string(9, 'b') + "\n");  // exactly the limit: no rotation
    EXPECT_FALSE(FileExists(ruta + ".backup"));
    EXPECT_EQ(f.Tamano(), 1000);
    f.Escribe("c\n");  // one byte more: rotate first
    EXPECT_EQ(ReadFile(ruta + ".backup").size(), 1000u);
    EXPECT_EQ(ReadFile(ruta), "c\n");
    f.Escribe(std::string(1200, 'd') + "\n");  // longer than the limit: whole, in a fresh file
    EXPECT_EQ(ReadFile(ruta + ".backup"), "c\n");
    EXPECT_EQ(ReadFile(ruta).size(), 1201u);
  }
  // A file already past its limit is moved aside before the first line.
  WriteFile(ruta, std::string(1500, 'x'));
  {
    Logger::FicheroLog f(ruta, true, 1);
    EXPECT_EQ(f.Tamano(), 1500);
    f.Escribe("nueva\n");
    EXPECT_EQ(ReadFile(ruta + ".backup").size(), 1500u);
    EXPECT_EQ(ReadFile(ruta), "nueva\n");
  }
  testing::internal::GetCapturedStderr();
}

TEST_F(LoggerTest, RelativeAndBackslashPathsAndBanner) {
  const std::string home = inst_.home();
  EN_PROCESO_NUEVO({
    ASSERT_EQ(chdir((home + "/bin").c_str()), 0);
    testing::internal::CaptureStderr();
    Logger::FicheroLog f("..\\log\\rel.log", false, 2000);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(f.Abierto());
    char real[PATH_MAX];
    ASSERT_NE(realpath((home + "/log").c_str(), real), nullptr);
    EXPECT_EQ(f.Ruta(), std::string(real) + "/rel.log");
    const std::string estrellas(41, '*');
    EXPECT_EQ(err, estrellas + "\nFichero de log " + real +
                       "/rel.log\n   Agregar=No\n   Tama\xF1o m\xE1x.(kb)=2000\n" + estrellas + "\n");
    f.Escribe("x\n");
    EXPECT_EQ(ReadFile(home + "/log/rel.log"), "x\n");
  });
}

// A converter's long reason is one whole line; a text past the limit is
// cut, and its line feed still ends it (the next line stays its own).
TEST_F(LoggerTest, LongTextIsWholeOrCutOnItsOwnLineAndEchoWorksWithoutFile) {
  EN_PROCESO_NUEVO({
    testing::internal::CaptureStdout();
    ASSERT_EQ(Logger::IniciaLogger("", true, true, false, 2000), 1);
    Logger::Log("Motivo: %s\n", std::string(2100, 'y').c_str());
    Logger::Log("%s\n", std::string(5000, 'z').c_str());
    Logger::Log("siguiente\n");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Main] Motivo: " + std::string(2100, 'y') + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[Main] " + std::string(4094, 'z') + "\n[Main] siguiente\n"), std::string::npos) << out;
  });
}

// Text from outside in a line: each control byte is a blank (a line feed
// too), the line's own end stays.
TEST_F(LoggerTest, ControlBytesOfTheTextAreBlanks) {
  const std::string ruta = inst_.path("log/log_g.txt");
  EN_PROCESO_NUEVO({
    ASSERT_EQ(Logger::IniciaLogger(ruta, true, false, false, 2000), 1);
    Logger::Log("[PR %s] fin\n", "A\x1b[2J\r\n\a\x7f\tZ");
    const std::string log = ReadFile(ruta);
    EXPECT_NE(log.find("\n[Main] [PR A [2J     Z] fin\n"), std::string::npos) << log;
  });
}

// Every hostile text in a line of the server's log: one line each, no raw
// control byte (C1 included), the text's two ends on that line.
TEST_F(LoggerTest, HostileTextsStayOnTheirLine) {
  const std::string ruta = inst_.path("log/log_g.txt");
  EN_PROCESO_NUEVO({
    ASSERT_EQ(Logger::IniciaLogger(ruta, true, false, false, 2000), 1);
    for (const auto& h : qvn::test::TextosHostiles()) {
      Logger::Log("[PR %.*s] fin\n", static_cast<int>(h.texto.size()), h.texto.c_str());
    }
    const std::string log = ReadFile(ruta);
    EXPECT_EQ(qvn::test::ControlCrudo(log), std::string::npos) << log;
    size_t nuestras = 0;
    for (const auto& l : qvn::test::Lineas(log)) {
      if (l.find("ini") == std::string::npos) {
        EXPECT_EQ(l.find("falsa"), std::string::npos) << "forged line: " << l;
        continue;
      }
      ++nuestras;
      EXPECT_NE(l.find("[PR ini"), std::string::npos) << l;
      EXPECT_NE(l.find("] fin"), std::string::npos) << l;
    }
    EXPECT_EQ(nuestras, qvn::test::TextosHostiles().size()) << log;
  });
}

TEST_F(LoggerTest, UnopenableFileIsReportedAndTheLoggerWritesNothing) {
  const std::string ruta = inst_.path("no/existe/log_g.txt");
  EN_PROCESO_NUEVO({
    testing::internal::CaptureStderr();
    EXPECT_EQ(Logger::IniciaLogger(ruta, true, false, true, 2000), 0);
    Logger::Log("nada\n");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[LOG]:[" + ruta + "]:Error al abrir fichero\n"), std::string::npos) << err;
    EXPECT_FALSE(FileExists(ruta));
  });
  // A relative path whose directory is missing: nothing lands in the
  // working directory instead.
  const std::string vacio = inst_.path("vacio");
  ASSERT_EQ(::mkdir(vacio.c_str(), 0755), 0);
  EN_PROCESO_NUEVO({
    ASSERT_EQ(chdir(vacio.c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Logger::IniciaLogger("../no/log/log_g.txt", true, false, true, 2000), 0);
    Logger::Log("nada\n");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[LOG]:[../no/log/log_g.txt]:Error al abrir fichero\n"), std::string::npos) << err;
    EXPECT_FALSE(FileExists(vacio + "/log_g.txt"));
  });
}

}  // namespace
}  // namespace qvn::srv
