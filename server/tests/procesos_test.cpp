// Process launching: converters, user programs, command splitting and the
// text helpers.
#include "server/core/procesos.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

#include "common/tampon/tampon.h"
#include "convert/lib/csb_clave.h"
#include "convert/lib/csb_registros.h"
#include "platform/utiles/vida.h"
#include "server/core/logger.h"
#include "server/core/presentacion.h"
#include "server/lib/gsts.h"
#include "server/tests/apoyo.h"

namespace qvn::srv {
namespace {

using qvn::test::FileExists;
using qvn::test::PerfilPresentacion;
using qvn::test::Pon;
using qvn::test::ReadFile;
using qvn::test::RutaDePrueba;

// A run of blanks between words separates once, but a blank at the start or the end leaves an
// empty word there. An empty command gives one empty word, so callers cannot take an empty list as
// the sign of no command.
TEST(DivideComando, Words) {
  struct Caso {
    std::string comando;
    std::vector<std::string> palabras;
  } casos[] = {
      {"prog  a b", {"prog", "a", "b"}},
      {"prog a ", {"prog", "a", ""}},
      {"prog", {"prog"}},
      {" prog", {"", "prog"}},
      {"", {""}},
      {"a b c d e f g", {"a", "b", "c", "d", "e", "f", "g"}},
  };
  for (const Caso& c : casos) {
    // DivideComando appends to the vector it is given. The word put in first must still be at the
    // front; if the vector were cleared, the erase would take a real word and the comparison would
    // fail.
    std::vector<std::string> p{"previa"};
    DivideComando(c.comando, p);
    p.erase(p.begin());
    EXPECT_EQ(p, c.palabras) << "[" << c.comando << "]";
  }
}

// The result tells whether the path is absolute. Both kinds of slash end the directory, which
// keeps its last slash, and the extension runs from the last dot of the name alone: "/a.b/c" has
// none.
TEST(DescomponeRuta, DirectoryNameAndExtension) {
  struct Caso {
    const char* ruta;
    std::string dir, base, ext;
    bool absoluta;
  } casos[] = {
      {"/a/b/c.tar.gz", "/a/b/", "c.tar", ".gz", true},
      {"name", "", "name", "", false},
      {"dir\\file.txt", "dir\\", "file", ".txt", false},
      {"/a.b/c", "/a.b/", "c", "", true},
      {"/", "/", "", "", true},
  };
  for (const Caso& c : casos) {
    // Filled beforehand, so that a part that is missing must be written as empty and not left as
    // it was.
    std::string d = "x", b = "x", e = "x";
    EXPECT_EQ(DescomponeRuta(c.ruta, &d, &b, &e), c.absoluta) << c.ruta;
    EXPECT_EQ(d, c.dir) << c.ruta;
    EXPECT_EQ(b, c.base) << c.ruta;
    EXPECT_EQ(e, c.ext) << c.ruta;
  }
  std::string b;
  // A null path is simply not absolute, and null outputs are skipped.
  EXPECT_FALSE(DescomponeRuta(nullptr, nullptr, &b, nullptr));
  // The directory takes 302 characters with its slashes and the extension 256 with its dot. The
  // two limits act differently: the directory is dropped whole, the extension is cut.
  const std::string larga = "/" + std::string(300, 'd') + "/f." + std::string(255, 'e');
  std::string d = "x", e = "x";
  EXPECT_TRUE(DescomponeRuta(larga.c_str(), &d, &b, &e));
  EXPECT_EQ(d, "");                     // would reach 256: left empty
  EXPECT_EQ(e, "." + std::string(254, 'e'));  // 256 with the dot: cut to 255
}

TEST(TextHelpers, BoundedCopyAndTimes) {
  char b[5];
  // The size includes the NUL: five bytes hold four characters. A shorter text ends at its own
  // NUL.
  CopiaAcotada(b, "abcdefg", sizeof b);
  EXPECT_STREQ(b, "abcd");
  CopiaAcotada(b, "ab", sizeof b);
  EXPECT_STREQ(b, "ab");
  // Only the shape can be checked, since the time changes from run to run. The local form uses
  // slashes and a blank, the UTC one dashes, a T and a closing Z.
  EXPECT_TRUE(std::regex_match(FechaHoraLocal(), std::regex("\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d")));
  EXPECT_TRUE(std::regex_match(FechaHoraUTC(), std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ")));
}

// The suffix becomes part of a program name looked up on PATH, so one character that is not a
// letter or digit refuses it all, the final line break of "4\n" included. A long suffix is not
// refused but cut to 15 characters.
TEST(NombreConversor, OnlyLettersAndDigitsAfterThePrefix) {
  struct Caso {
    std::string sufijo;
    bool valido;
    std::string nombre;
  } casos[] = {
      {"41", true, "cargador41"},         {"52", true, "cargador52"},       {"Kill", true, "cargadorKill"},
      {"", false, ""},                    {"4 1", false, ""},               {"../../bin/sh", false, ""},
      {"41;rm", false, ""},               {"4\n", false, ""},               {"52/x", false, ""},
      {std::string(30, '9'), true, "cargador" + std::string(15, '9')},
  };
  for (const Caso& c : casos) {
    // A refused suffix also empties the name, so what was there before cannot be launched by
    // mistake.
    std::string n = "x";
    EXPECT_EQ(NombreConversor("cargador", c.sufijo, n), c.valido) << c.sufijo;
    EXPECT_EQ(n, c.nombre);
  }
}

class ProcesosTest : public qvn::test::InstallationTest {
 protected:
  // Polls the child every 100 ms as the converter states do.
  int Espera(pid_t pid) {
    // A value no converter returns: if the child does not end within 600 polls of 100 ms, about a
    // minute, it is returned and the caller's comparison fails too.
    int status = 12345;
    for (int i = 0; i < 600; ++i) {
      // With 0 as the last argument os_end_child returns at once, 1 if the child has ended and 0
      // if not; with 1 it waits.
      if (os_end_child(pid, &status, 0) == 1) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "the child did not end";
    return status;
  }
};

TEST_F(ProcesosTest, ConvertersStartFromPathAndTheirExitBecomesTheResult) {
  // One program under several names: it acts according to the name it is started by, which is how
  // each case gets its own result.
  RutaDePrueba ruta(inst_, "srv_conversor_fixture",
                    {"cargador41", "cargador85", "cargadorKill", "descargador52", "cargadorSlow"});
  struct Caso {
    std::string prefijo, sufijo;
    int resultado;
  } casos[] = {
      {"cargador", "41", 0}, {"cargador", "85", 85}, {"cargador", "Kill", -1}, {"descargador", "52", 0}};
  for (const Caso& c : casos) {
    std::string nombre;
    ASSERT_TRUE(NombreConversor(c.prefijo, c.sufijo, nombre));
    pid_t pid = 0;
    ASSERT_TRUE(LanzarConversor(nombre, "PRES1", &pid)) << nombre;
    EXPECT_EQ(Espera(pid), c.resultado) << nombre;
  }
  // The order of the lines is certain because each converter is waited for before the next starts.
  EXPECT_EQ(ReadFile(inst_.path("log/conversores.txt")),
            "cargador41|PRES1\ncargador85|PRES1\ncargadorKill|PRES1\ndescargador52|PRES1\n");

  // A slow converter (running until the test lets it go) is polled without
  // blocking.
  pid_t pid = 0;
  const std::string puerta = inst_.path("tmp/puerta");
  // Must be set before the launch, since the converter gets its environment from this process.
  setenv("QVN_FIXTURE_PUERTA", puerta.c_str(), 1);
  ASSERT_TRUE(LanzarConversor("cargadorSlow", "PRES1", &pid));
  int status = 12345;
  // While the child runs the answer is 0 and status keeps its 12345: callers must look at the
  // return value before using the status.
  EXPECT_EQ(os_end_child(pid, &status, 0), 0);
  EXPECT_EQ(status, 12345);
  // Creating the file is what lets the converter end, so the check above does not depend on
  // timing.
  qvn::test::WriteFile(puerta, "");
  EXPECT_EQ(Espera(pid), 0);
  unsetenv("QVN_FIXTURE_PUERTA");

  EXPECT_FALSE(LanzarConversor("cargador99", "PRES1", &pid));  // not on PATH: not started
  // No child to wait for: pid 0 returns 0 at once even when told to wait, so it is not passed on
  // as a wait for whichever child ends first.
  EXPECT_EQ(os_end_child(0, &status, 1), 0);
}

// The load double leaves what a real load leaves for the server: ".rel"
// entries and loaded buffer files with a CSB header in record 1.
TEST_F(ProcesosTest, LoadDoubleWritesRelEntriesAndLoadedBuffers) {
  RutaDePrueba ruta(inst_, "srv_conversor_fixture", {"cargador41"});
  qvn::test::GuardaSesion("S1", "L00000001", "R00000002", "APA");
  qvn::test::GuardaSesion("S2", "L00000001", "R00000002", "APB");
  PerfilPresentacion p("P1", "L00000001", "R00000002", {"APA", "APB"});
  p.Guarda();
  // The two names become the two entries read below, in this order.
  setenv("QVN_FIXTURE_FICHEROS", "/in/a,/in/b", 1);
  pid_t pid = 0;
  ASSERT_TRUE(LanzarConversor("cargador41", "P1", &pid));
  EXPECT_EQ(Espera(pid), 0);
  unsetenv("QVN_FIXTURE_FICHEROS");
  FILE* rel = std::fopen(inst_.path("tmp/P1E.rel").c_str(), "rb");
  ASSERT_NE(rel, nullptr);
  RegistroRel r;
  // REL_Leer returns 1 for each entry and 0 at the end of the file.
  ASSERT_EQ(REL_Leer(rel, &r), 1);
  EXPECT_STREQ(r.path, "/in/a");
  ASSERT_EQ(REL_Leer(rel, &r), 1);
  // The name is the last part of the path "/in/b".
  EXPECT_STREQ(r.nombre, "b");
  EXPECT_EQ(REL_Leer(rel, &r), 0);
  std::fclose(rel);
  for (const char* aplicacion : {"APA", "APB"}) {
    char ruta_tampon[fichero_tampon::RUTA_MAX];
    Control_tampon ctl;
    // Finds the buffer of one session by its two codes, application and direction, and gives both
    // its path and its control data, which are needed to read the records.
    ASSERT_EQ(TMP_Control("L00000001", "R00000002", aplicacion, 'E', ruta_tampon, &ctl), 1) << aplicacion;
    EXPECT_EQ(ctl.cargado, 'C');
    EXPECT_EQ(ctl.formato, 410);
    EXPECT_EQ(ctl.IDTransmision[0], 'E');
    FILE* f = AbrirFicheroTampon(ruta_tampon);
    ASSERT_NE(f, nullptr);
    Resto_tampon reg{};
    // The record length comes from the control data and is set before the read.
    reg.longitud = ctl.longitud;
    ASSERT_EQ(LeerRegistroTampon(f, 1, &reg), 0);
    std::fclose(f);
    ClaveCSB clave;
    // Record 1 starts with the packed key, whose length must be that of a header; the header
    // itself begins CSB_LN_CLAVE bytes further on.
    ASSERT_EQ(CSB_UnpackClave(reg.datos, &clave), 0);
    EXPECT_EQ(clave.longitud, CAB_LN);
    RegistroCabecera cab;
    ASSERT_EQ(CAB_Leer(reg.datos + CSB_LN_CLAVE, &cab), 0);
    EXPECT_EQ(cab.version, 41u);
    // Each application takes six characters filled with blanks, and both are listed in each of the
    // two files. The explicit length takes just the first two entries.
    EXPECT_EQ(std::string(cab.sesiones, 12), "APA   APB   ");
  }
}

TEST_F(ProcesosTest, ChildInheritsOnlyTheStandardDescriptors) {
  RutaDePrueba ruta(inst_, "srv_registra_programa", {"prog"});
  const std::string registro = inst_.path("log/prog.txt");
  setenv("QVN_TEST_REGISTRO", registro.c_str(), 1);
  // A descriptor left open by some library, without close-on-exec.
  const int fd = open(inst_.path("log/abierto").c_str(), O_CREAT | O_WRONLY, 0600);
  // Makes sure the extra descriptor is none of the standard three; otherwise the list below would
  // prove nothing.
  ASSERT_GE(fd, 3);
  pid_t pid = 0;
  ASSERT_TRUE(LanzarProceso(&pid, std::vector<std::string>{"prog", "a"}));
  int status = -5;
  ASSERT_EQ(os_end_child(pid, &status, 1), 1);
  EXPECT_EQ(status, 0);
  close(fd);
  // The program notes its arguments and then its open descriptors; the file opened above would
  // show as one more number.
  EXPECT_EQ(ReadFile(registro), "prog|a\nFD:0,1,2\n");
  unsetenv("QVN_TEST_REGISTRO");
}

TEST_F(ProcesosTest, ExitCode127MeansTheProgramCouldNotRun) {
  RutaDePrueba ruta(inst_, "srv_registra_programa", {"prog"});
  // The program does run here and ends with 127 on purpose: the waiting side sees only the code,
  // so a program that really returns 127 is reported as one that could not be run.
  setenv("QVN_TEST_SALIDA", "127", 1);
  pid_t pid = 0;
  ASSERT_TRUE(LanzarProceso(&pid, std::vector<std::string>{"prog"}));
  int status = 0;
  // The message is written by os_end_child in this process, so capturing from here on is enough.
  testing::internal::CaptureStderr();
  ASSERT_EQ(os_end_child(pid, &status, 1), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[os_end_child][pid " + std::to_string(pid) + "]:fork/exec error.\n");
  EXPECT_EQ(status, -1);
  unsetenv("QVN_TEST_SALIDA");
}

TEST_F(ProcesosTest, OutputOfAThreadsChildrenGoesToItsOwnLog) {
  const std::string main_log = inst_.path("log/log_g.txt");
  const std::string propio = inst_.path("log/PRES1E.log");
  RutaDePrueba ruta(inst_, "srv_conversor_fixture", {"cargador41"});
  EN_PROCESO_NUEVO({
    Logger::IniciaLogger(main_log, true, false, true, 2000);
    std::thread t([&] {
      std::string nombre;
      // Called inside the thread, because the log it creates belongs to the thread that calls it.
      // BorraLocal below ends it from that same thread.
      ASSERT_EQ(Logger::CrearLocal(nombre, propio, true, true, false, true, 2000), 1);
      Logger::Log("antes\n");
      pid_t pid = 0;
      ASSERT_TRUE(LanzarConversor("cargador41", "PRES1", &pid));
      int status = -5;
      // Waiting here puts the whole output of the converter before "despues", which the order of
      // positions checked at the end relies on.
      ASSERT_EQ(os_end_child(pid, &status, 1), 1);
      EXPECT_EQ(status, 0);
      Logger::Log("despues\n");
      // A failed start returns false and its error goes to the main log, not to the log of this
      // thread, as the last check shows.
      EXPECT_FALSE(LanzarConversor("cargadorNoHay", "PRES1", &pid));
      Logger::BorraLocal();
    });
    t.join();
    const std::string log = ReadFile(propio);
    // 0 to 2, and the server's life pipe as 4.
    const std::size_t a = log.find("] antes\n"), c = log.find("CONVERSOR cargador41 PRES1\nFD:0,1,2,4\n"),
                      d = log.find("] despues\n");
    EXPECT_TRUE(a != std::string::npos && c != std::string::npos && d != std::string::npos && a < c && c < d) << log;
    EXPECT_NE(ReadFile(main_log).find("[x_posix_spawn][cargadorNoHay]:No such file or directory\n"),
              std::string::npos);
  });
}

// Once a converter has ended, the next of that name is started ahead and
// serves the next request as a direct start would: that request's
// environment, the calling thread's log, only the standard descriptors.
// Once PATH leads to another file, the spare is dropped, not used.
TEST_F(ProcesosTest, ASpareServesTheNextRequestUnlessItsFileWasReplaced) {
  const std::string propio = inst_.path("log/PRES1E.log");
  RutaDePrueba ruta(inst_, "srv_conversor_fixture", {"cargador41"});
  EN_PROCESO_NUEVO({
    Logger::IniciaLogger(inst_.path("log/log_g.txt"), true, false, true, 2000);
    FijaDirectorioConversores(inst_.path("bin"));
    std::thread t([&] {
      std::string nombre;
      ASSERT_EQ(Logger::CrearLocal(nombre, propio, true, true, false, true, 2000), 1);
      pid_t primero = 0, segundo = 0, tercero = 0;
      // Asking does not start anything: until PreparaConversor is called there is no spare and the
      // answer is 0.
      EXPECT_EQ(ReservaDeConversor("cargador41"), 0);
      ASSERT_TRUE(LanzarConversor("cargador41", "P1", &primero));
      EXPECT_EQ(Espera(primero), 0);
      PreparaConversor("cargador41");
      const pid_t reserva = ReservaDeConversor("cargador41");
      ASSERT_GT(reserva, 0);
      setenv("QVN_FIXTURE_SALIDA", "7", 1);  // set after the spare started
      ASSERT_TRUE(LanzarConversor("cargador41", "P2", &segundo));
      unsetenv("QVN_FIXTURE_SALIDA");
      // The same pid shows that the waiting process was used and no new one started. The 7 below
      // then proves that it took on an environment changed after its own start.
      EXPECT_EQ(segundo, reserva);
      EXPECT_EQ(Espera(segundo), 7);
      PreparaConversor("cargador41");

      // The name now leads to another file (a copy of the program, beside
      // it so that it finds its libraries).
      const pid_t vieja = ReservaDeConversor("cargador41");
      ASSERT_GT(vieja, 0);
      // The pid in the name keeps the copies of test runs going on at the same time apart.
      const std::string copia = qvn::test::BinPath("srv_conversor_fixture") + ".copia." + std::to_string(getpid());
      ASSERT_EQ(std::system(("cp " + qvn::test::BinPath("srv_conversor_fixture") + " " + copia).c_str()), 0);
      // The old link has to go first, as symlink does not replace an existing name.
      ASSERT_EQ(unlink(inst_.path("bin/cargador41").c_str()), 0);
      ASSERT_EQ(symlink(copia.c_str(), inst_.path("bin/cargador41").c_str()), 0);
      ASSERT_TRUE(LanzarConversor("cargador41", "P3", &tercero));
      EXPECT_NE(tercero, vieja);
      EXPECT_EQ(Espera(tercero), 0);
      // Signal 0 sends nothing and only asks whether the process exists. One that had ended but
      // was not yet waited for would still answer 0, so -1 means it was reaped as well.
      EXPECT_EQ(kill(vieja, 0), -1);  // dropped and reaped
      // The copy lies beside the test programs, so it is removed by hand.
      unlink(copia.c_str());
      Logger::BorraLocal();
    });
    t.join();
    EXPECT_EQ(ReadFile(inst_.path("log/conversores.txt")), "cargador41|P1\ncargador41|P2\ncargador41|P3\n");
    const std::string log = ReadFile(propio);
    for (const char* p : {"P1", "P2", "P3"}) {
      // The three runs must look alike in the log, the one served by the spare included: the same
      // line, and the same descriptors as a direct start.
      EXPECT_NE(log.find(std::string("CONVERSOR cargador41 ") + p + "\nFD:0,1,2,4\n"), std::string::npos) << log;
    }
  });
}

// A converter ends the moment its server dies, whether started directly or
// handed its request as a spare, even when it would go on: a restarted
// server may load the same buffers anew.
TEST_F(ProcesosTest, AConverterEndsWhenItsServerDies) {
  RutaDePrueba ruta(inst_, "srv_conversor_fixture", {"cargadorSlow"});
  // The server's children become this process's once it dies.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // With a file that does not appear, the converters would go on waiting, so their end can only
  // come from the death of the server.
  setenv("QVN_FIXTURE_PUERTA", inst_.path("tmp/nunca").c_str(), 1);  // never opened
  // Carries the two pids from the forked server to the test, which needs them to wait for
  // processes it did not start itself.
  int tubo[2];
  ASSERT_EQ(pipe(tubo), 0);
  const pid_t servidor = fork();
  ASSERT_GE(servidor, 0);
  if (servidor == 0) {
    FijaDirectorioConversores(inst_.path("bin"));
    pid_t pids[2] = {0, 0};
    if (!LanzarConversor("cargadorSlow", "P1", &pids[0])) _exit(1);
    PreparaConversor("cargadorSlow");
    const pid_t reserva = ReservaDeConversor("cargadorSlow");
    // The second request must really have been served by the spare; otherwise both converters
    // would be direct starts and half of the case would go untested.
    if (reserva <= 0 || !LanzarConversor("cargadorSlow", "P2", &pids[1]) || pids[1] != reserva) _exit(2);
    if (write(tubo[1], pids, sizeof pids) != static_cast<ssize_t>(sizeof pids)) _exit(3);
    // Keeps the server alive, with both converters running, until the test kills it.
    pause();
    _exit(0);
  }
  // Without closing this end, the read below would not see the end of the pipe if the server left
  // early, and would block.
  close(tubo[1]);
  pid_t pids[2] = {0, 0};
  const ssize_t n = read(tubo[0], pids, sizeof pids);
  close(tubo[0]);
  // SIGKILL cannot be caught, so the server has no chance to stop its converters: they must notice
  // by themselves. It is sent before the check of n so that a failed check leaves no server
  // behind.
  kill(servidor, SIGKILL);
  waitpid(servidor, nullptr, 0);
  // Also guards the loop below: with the pids still 0, waitpid would wait for other children of
  // the group.
  ASSERT_EQ(n, static_cast<ssize_t>(sizeof pids)) << "the server did not start both converters";
  for (pid_t pid : pids) {
    int st = 0;
    EXPECT_TRUE(qvn::test::EsperaHasta([&] { return waitpid(pid, &st, WNOHANG) == pid; }))
        << "converter " << pid << " outlived its server";
    // The exit code tells a converter that stopped because its starter was gone from one that
    // finished or was killed.
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == qvn::utiles::kSalidaSinArrancador) << st;
  }
  unsetenv("QVN_FIXTURE_PUERTA");
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Spares are only for the converters the installation ships. A program
// found first on PATH under a converter's name (ahead of the shipped one)
// runs only as started directly, with its argument, every time: it may not
// know the spares' hand-over. A shipped file that does not know it runs once
// ahead with no argument, is never handed a request, and is not started
// ahead again.
TEST_F(ProcesosTest, OnlyShippedConvertersAreStartedAhead) {
  // Both cases call PreparaConversor after each of three requests. What differs is whether the
  // program found on PATH lies in the directory given as that of the shipped converters.
  struct Caso {
    const char* nombre;
    std::string instalados;  // the directory of the shipped converters
    // The expected lines in sorted order, in which the run without an argument comes first.
    std::vector<std::string> lineas;
  } casos[] = {
      {"foreign program first on PATH", inst_.path("instalados"),
       {"cargador77|P1", "cargador77|P2", "cargador77|P3"}},
      {"shipped program without the hand-over", inst_.path("bin"),
       {"cargador77", "cargador77|P1", "cargador77|P2", "cargador77|P3"}},
  };
  // The shipped cargador77 of the first case knows the hand-over.
  ASSERT_EQ(mkdir(inst_.path("instalados").c_str(), 0755), 0);
  // This link is not the one on PATH. If the spare were started from here, and not from the
  // program PATH leads to, the expected lines would not come out.
  ASSERT_EQ(symlink(qvn::test::BinPath("srv_conversor_fixture").c_str(), inst_.path("instalados/cargador77").c_str()),
            0);
  RutaDePrueba ruta(inst_, "srv_registra_programa", {"cargador77"});
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Each case writes to its own file, 1 for the first element of the array and 2 for the other,
    // so no line of one counts in the other.
    const std::string registro = inst_.path(std::string("log/registro") + (&c == casos ? "1" : "2"));
    setenv("QVN_TEST_REGISTRO", registro.c_str(), 1);
    EN_PROCESO_NUEVO({
      FijaDirectorioConversores(c.instalados);
      for (const char* p : {"P1", "P2", "P3"}) {
        pid_t pid = 0;
        ASSERT_TRUE(LanzarConversor("cargador77", p, &pid));
        EXPECT_EQ(Espera(pid), 0) << p;
        PreparaConversor("cargador77");
      }
      EXPECT_EQ(ReservaDeConversor("cargador77"), 0);
      std::string linea;
      std::istringstream in(ReadFile(registro));
      std::vector<std::string> lineas;
      while (std::getline(in, linea)) {
        // The program also writes its list of descriptors, which this case does not compare.
        if (linea.rfind("FD:", 0) != 0) lineas.push_back(linea);
      }
      std::sort(lineas.begin(), lineas.end());
      EXPECT_EQ(lineas, c.lineas);
    });
    unsetenv("QVN_TEST_REGISTRO");
  }
}

// A machine for the user-program launchers: records what it is told.
class MaquinaPrueba : public ContextoProgramas {
 public:
  // Reads the profile on construction, so the test must have saved it first; a missing profile
  // throws.
  MaquinaPrueba(const std::string& id, char sentido) : p_(id, sentido), sentido_(sentido) {}
  const Presentacion& ObtenerPresentacion() const override { return p_; }
  char Sentido() const override { return sentido_; }
  // The value starts at 0, so a test that still finds 0 knows that the launcher has reported no
  // failure as the result of the machine.
  void PonResultado(int codigo) override { resultado = codigo; }
  void Registra(int numero, const std::string& texto) override {
    registros.push_back(std::to_string(numero) + ":" + texto);
  }
  int resultado = 0;
  std::vector<std::string> registros;

 private:
  Presentacion p_;
  char sentido_;
};

class ProgramasTest : public qvn::test::InstallationTest {
 protected:
  void SetUp() override {
    // The launchers build the path of the file list from this directory, as the post-program test
    // checks.
    GSTS_SetPath(inst_.data().c_str());
    setenv("QVN_TEST_REGISTRO", registro_.c_str(), 1);
  }
  // The environment belongs to the whole process, so an exit code left set here would change the
  // next test.
  void TearDown() override {
    unsetenv("QVN_TEST_REGISTRO");
    unsetenv("QVN_TEST_SALIDA");
    unsetenv("QVN_GUPGRADE");
  }
  // Saves profile P with its three programs. Only the sending fields are filled, so a machine on
  // it must use 'E'.
  void Perfil(const std::string& previo, const std::string& posterior, const std::string& excepcion) {
    PerfilPresentacion p("P", "L", "R", {});
    Pon(p.r.aplic, "A");
    Pon(p.r.prv_emision, previo);
    Pon(p.r.pst_emision, posterior);
    Pon(p.r.excepcion, excepcion);
    p.Guarda();
  }
  // No file means that no program ran, which reads as an empty text.
  std::string Registro() { return FileExists(registro_) ? ReadFile(registro_) : ""; }
  const std::string registro_ = inst_.path("log/programas.txt");
  RutaDePrueba ruta_{inst_, "srv_registra_programa", {"prog"}};
};

TEST_F(ProgramasTest, PreProgramArgumentsAndRecords) {
  Perfil("prog", "", "");
  MaquinaPrueba m("P", 'E');
  EXPECT_TRUE(LanzarComandoPrevio(m));
  // Being set is what counts, even with an empty value: the program then gets one more argument,
  // 0000, after the direction.
  setenv("QVN_GUPGRADE", "", 1);
  EXPECT_TRUE(LanzarComandoPrevio(m));
  EXPECT_EQ(Registro(), "prog|P|E|L|R|A\nFD:0,1,2\nprog|P|E|0000|L|R|A\nFD:0,1,2\n");
  // A run leaves two records: 37 with the program before it starts and 38 when it ends, with no
  // text if it went well.
  EXPECT_EQ(m.registros, (std::vector<std::string>{"37:prog", "38:", "37:prog", "38:"}));
  EXPECT_EQ(m.resultado, 0);
}

TEST_F(ProgramasTest, PreProgramFailureStoresUserScriptResult) {
  Perfil("prog x", "", "");
  MaquinaPrueba m("P", 'E');
  setenv("QVN_TEST_SALIDA", "2", 1);
  EXPECT_FALSE(LanzarComandoPrevio(m));
  // Whatever code the program ends with, the machine gets 91; the real code, 2, is kept only in
  // the text of record 38. Record 37 names the first word alone, without its arguments.
  EXPECT_EQ(m.resultado, 91);
  EXPECT_EQ(m.registros, (std::vector<std::string>{"37:prog", "38:RC=2"}));

  PerfilPresentacion otra("Q", "L", "R", {});
  Pon(otra.r.prv_recepcion, "noexiste a");
  otra.Guarda();
  MaquinaPrueba n("Q", 'R');
  EXPECT_FALSE(LanzarComandoPrevio(n));
  EXPECT_EQ(n.resultado, 91);
  // A program that cannot be started leaves the single record 39 in place of the pair 37 and 38,
  // with the same result 91.
  EXPECT_EQ(n.registros, std::vector<std::string>{"39:noexiste"});
}

// No command counts as success: the launchers that return a value return true, so a caller need
// not check for an empty field.
TEST_F(ProgramasTest, EmptyCommandsRunNothing) {
  Perfil("", "", "");
  MaquinaPrueba m("P", 'E');
  EXPECT_TRUE(LanzarComandoPrevio(m));
  LanzarComandoPosterior(m);
  EXPECT_TRUE(LanzarComandoExcepcion(m, 5));
  EXPECT_TRUE(m.registros.empty());
  EXPECT_EQ(Registro(), "");
}

TEST_F(ProgramasTest, PostProgramGetsTheFileListAndOnlyFiveWords) {
  Perfil("", "prog 1 2 3 4 5 6", "");
  MaquinaPrueba m("P", 'E');
  setenv("QVN_TEST_SALIDA", "3", 1);
  LanzarComandoPosterior(m);
  // Five words are kept counting the program, so 5 and 6 are dropped. The fixed arguments follow,
  // ending with the path of the file list, whose name joins the presentation and the direction.
  EXPECT_EQ(Registro(), "prog|1|2|3|4|P|E|L|R|A|" + inst_.data() + "/tmp/PE.ficheros\nFD:0,1,2\n");
  EXPECT_EQ(m.registros, (std::vector<std::string>{"40:prog", "41:RC=3"}));
  // A failed program after the transfer is only recorded, as 41 with its code; unlike the one
  // before it, it leaves the result alone.
  EXPECT_EQ(m.resultado, 0);
}

TEST_F(ProgramasTest, ExceptionProgramGetsTheResultCode) {
  Perfil("", "", "prog");
  MaquinaPrueba m("P", 'E');
  setenv("QVN_GUPGRADE", "1", 1);  // no effect on the exception program
  EXPECT_TRUE(LanzarComandoExcepcion(m, 91));
  setenv("QVN_TEST_SALIDA", "1", 1);
  EXPECT_FALSE(LanzarComandoExcepcion(m, -1));
  // The code is written with at least four digits, the sign apart: 91 gives 0091 and -1 gives
  // -0001. It takes the place after the direction.
  EXPECT_EQ(Registro(), "prog|P|E|0091|L|R|A\nFD:0,1,2\nprog|P|E|-0001|L|R|A\nFD:0,1,2\n");
  EXPECT_EQ(m.registros, (std::vector<std::string>{"43:prog", "44:", "43:prog", "44:RC=1"}));
  // The launcher reports the failure by returning false and leaves the result untouched, so the
  // error that brought the exception program about is not overwritten.
  EXPECT_EQ(m.resultado, 0);
}

TEST_F(ProgramasTest, KilledProgramEndsWithMinusOne) {
  Perfil("", "prog", "");
  MaquinaPrueba m("P", 'E');
  setenv("QVN_TEST_SENAL", "1", 1);
  LanzarComandoPosterior(m);
  // TearDown does not clear this variable, so it is cleared here.
  unsetenv("QVN_TEST_SENAL");
  // A program ended by a signal has no exit code of its own, and is recorded with -1 in its place.
  EXPECT_EQ(m.registros, (std::vector<std::string>{"40:prog", "41:RC=-1"}));
}

}  // namespace
}  // namespace qvn::srv
