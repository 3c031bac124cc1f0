// An unload under its journal: a repeated unload after a killed one appends
// once, an unload that ended whole is not done again, one killed between
// two files delivers each once (a file under its final name is never taken
// back), one through a plug-in says it cannot be undone, a failed unload
// leaves nothing under a final name and cuts appends back, and a
// destination name that is a symbolic link is replaced, never written
// through. What the destination's directory holds leads the unload and its
// journal nowhere else: a link in the typed directory is followed only
// when no other account could have placed it, an undo cuts back only the
// installation's own file and leaves another account's file where it
// removes one, and a pipe is written only when the installation owns it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/misc/lugar.h"
#include "common/testkit/cuenta_ajena.h"
#include "convert/descarga/tests/pareja.h"
#include "convert/lib/plantilla.h"
#include "platform/perfil/perfil.h"
#include "server/lib/diario_descarga.h"

namespace fs = std::filesystem;

namespace {

using namespace descarga_test;
using qvn::test::FileExists;
using qvn::test::ReadFile;
using qvn::test::WriteFile;

class DiarioTest : public Pareja {
 protected:
  std::string Diario() const { return B("tmp/PRES1R.dsc"); }
  // Names in `dir` that are temporary files of an unload (or, with
  // `temporales` false, the other names), sorted.
  static std::vector<std::string> Temporales(const std::string& dir, bool temporales = true) {
    std::vector<std::string> r;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string n = e.path().filename().string();
      if ((n.rfind(".qvn", 0) == 0) == temporales) r.push_back(n);
    }
    std::sort(r.begin(), r.end());
    return r;
  }
  // PRES1 on both sides, unloaded to `destino`: `ficheros` (entries and
  // contents) loaded on A, their buffers moved to B.
  void Cargados(const std::string& destino, const std::vector<std::pair<Entrada, std::string>>& ficheros) {
    destino_ = destino;
    Perfil p;
    p.destino = destino;
    PerfilA(p);
    PerfilB(p);
    for (const auto& [e, contenido] : ficheros) Fichero(p.id, e, contenido);
    const auto r = Cargar("52");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    Trasladar();
  }
  // The journal judged by the destination of the last Cargados, as the
  // server judges it.
  qvn::srv::AdmiteRuta Admite() const { return std::bind_front(Tmp_RutaDeDestino, destino_); }
  std::string destino_;
  // A row of a table that needs root (another account's file), passed over
  // when the suite runs without it: the test runs the other rows and ends
  // reported skipped, naming the rows passed over (FinFilas), not passed.
  bool SinRoot(const std::string& fila) {
    if (qvn::test::ColaDeOtraCuenta::SinPermiso().empty()) return false;
    saltadas_ += " [" + fila + "]";
    return true;
  }
  void FinFilas() {
    if (!saltadas_.empty()) GTEST_SKIP() << qvn::test::ColaDeOtraCuenta::SinPermiso() << ":" << saltadas_;
  }
  std::string saltadas_;
  static std::string Linea(char tipo, const std::string& ruta, long tamano = 0) {
    std::string l(1, tipo);
    l += ' ';
    if (tipo == 'A') l += std::to_string(tamano) + " ";
    return l + std::to_string(ruta.size()) + " " + ruta + "\n";
  }
};

TEST_F(DiarioTest, RepeatedUnloadAfterAKilledOneAppendsOnceAndAFinishedOneIsNotRepeated) {
  const std::string a = Variables(30, 50), b = Variables(20, 70);
  ASSERT_NO_FATAL_FAILURE(Cargados(B("recv/+todo.dat"), {{{"a.txt", 'V', 80, 'A', false, false, 'N'}, a},
                                                         {{"b.txt", 'V', 80, 'A', false, true, 'N'}, b}}));
  // What an unload killed half-way leaves: bytes appended after the size it
  // noted, and a temporary file.
  WriteFile(B("recv/todo.dat"), "previo\n" + a.substr(0, 40));
  WriteFile(B("recv/.qvn1_1.tmp"), "parcial");
  WriteFile(Diario(), Linea('A', B("recv/todo.dat"), 7) + Linea('T', B("recv/.qvn1_1.tmp")));
  auto r = Descargar("52");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(B("recv/todo.dat")), "previo\n" + a + b);
  EXPECT_TRUE(Temporales(B("recv")).empty());
  const std::string diario = ReadFile(Diario());
  EXPECT_EQ(diario.substr(diario.size() - 2), "F\n");
  struct stat st;
  ASSERT_EQ(stat(Diario().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  const auto rel = RelB();
  ASSERT_EQ(rel.size(), 2u);

  // The unload ended whole: started again (a second server's request), it
  // does nothing and says so.
  r = Descargar("52");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(B("recv/todo.dat")), "previo\n" + a + b);
  EXPECT_EQ(RelB().size(), 2u);
}

// A presentation of two files, each written through a temporary file, under
// a name template that gives new names on each run. The converter is
// killed (kill -9) once the second file is written (the first whole before
// it), or between the renames of the delivery. No file is
// under its final name before both are whole; once one is, it stays there,
// the same file (an application may have taken it): the delivery is
// completed, not undone and done again.
TEST_F(DiarioTest, UnloadKilledBetweenTwoFilesDeliversEachFileOnce) {
  const std::string a = Variables(30, 50), b = Binario(300000, 7);
  ASSERT_NO_FATAL_FAILURE(Cargados(B("recv/%o.%D%h%m%s"), {{{"a.txt", 'V', 80, 'A', false, false, 'N'}, a},
                                                           {{"b.bin", 'B', 1000, 'N', false, true, 'N'}, b}}));
  struct Caso {
    const char* muerte;
    const char* punto;              // the preloaded library's setting
    qvn::srv::EstadoDescarga queda;  // what the journal shows after the kill
    bool entregado;                 // the first file is under its final name
  };
  const Caso casos[] = {
      {"the second file written, before the delivery", "QVN_PRUEBA_MUERTE_SYNC=2",
       qvn::srv::EstadoDescarga::kInacabada, false},
      {"between the renames of the delivery", "QVN_PRUEBA_MUERTE_TRAS=1", qvn::srv::EstadoDescarga::kEntregando, true},
  };
  // The preloaded library comes before the sanitizer's run-time, which
  // is told not to mind.
  const std::string lib = fs::path(qvn::test::BinPath("x")).parent_path().parent_path() / "lib";
  const char* asan = std::getenv("ASAN_OPTIONS");
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.muerte);
    for (const std::string& n : Temporales(B("recv"), false)) fs::remove(B("recv/" + n));
    unlink(Diario().c_str());
    const auto muerto =
        Descargar("52", "PRES1",
                  {"LD_PRELOAD=" + lib + "/libmuertepublicar.so", c.punto,
                   "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"});
    ASSERT_EQ(muerto.signal, SIGKILL) << muerto.out << muerto.err;
    const std::time_t fin = std::time(nullptr);
    ASSERT_EQ(qvn::srv::EstadoDiarioDescarga(Diario(), Admite()), c.queda);
    const std::vector<std::string> antes = Temporales(B("recv"), false);
    struct stat primero = {};
    if (c.entregado) {
      ASSERT_EQ(antes.size(), 1u);
      ASSERT_EQ(antes[0].rfind("a.txt.", 0), 0u);
      ASSERT_EQ(stat(B("recv/" + antes[0]).c_str(), &primero), 0);
    } else {
      EXPECT_TRUE(antes.empty()) << antes[0];
    }
    // The next run falls in a later second: a file written again would get
    // a new name. The server's end of the killed converter, then its run
    // again.
    ASSERT_TRUE(qvn::test::EsperaHasta([&] { return std::time(nullptr) != fin; }));
    ASSERT_TRUE(qvn::srv::CerrarDescargaInacabada(Diario(), Admite(), 0));
    const auto r = Descargar("52");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::vector<std::string> nombres = Temporales(B("recv"), false);
    ASSERT_EQ(nombres.size(), 2u);
    EXPECT_EQ(nombres[0].rfind("a.txt.", 0), 0u);
    EXPECT_EQ(nombres[1].rfind("b.bin.", 0), 0u);
    EXPECT_EQ(ReadFile(B("recv/" + nombres[0])), a);
    EXPECT_TRUE(ReadFile(B("recv/" + nombres[1])) == b);  // no dump of 300 KB
    if (c.entregado) {
      // The delivered file untouched: same name, same inode.
      EXPECT_EQ(nombres[0], antes[0]);
      struct stat despues = {};
      ASSERT_EQ(stat(B("recv/" + nombres[0]).c_str(), &despues), 0);
      EXPECT_EQ(despues.st_ino, primero.st_ino);
    }
    EXPECT_TRUE(Temporales(B("recv")).empty());
    EXPECT_EQ(qvn::srv::EstadoDiarioDescarga(Diario(), Admite()), qvn::srv::EstadoDescarga::kTerminada);
    EXPECT_EQ(RelB().size(), 2u);
  }
}

// An unload through an input-output plug-in, killed while it writes: the
// journal says, from before the first byte, that this output cannot be
// undone, so that the server does not run it again by itself.
TEST_F(DiarioTest, UnloadThroughAPluginKilledWhileItWritesIsNotToBeRunAgain) {
  Perfil p;
  p.plugin = "prueba";
  p.destino = B("recv/+%o");
  PerfilA(p);
  PerfilB(p);
  Fichero(p.id, {"b.bin", 'B', 1000, 'N', false, false, 'N'}, Binario(300000, 3));
  ASSERT_EQ(Cargar("52").exit_code, 0);
  Trasladar();
  const std::string lib = fs::path(qvn::test::BinPath("x")).parent_path().parent_path() / "lib";
  const auto r = Descargar("52", "PRES1", {"LD_LIBRARY_PATH=" + lib, "QVN_IO_PARADA=-", "QVN_IO_PARADA_BYTES=100000"});
  ASSERT_EQ(r.signal, SIGKILL) << r.out << r.err;
  ASSERT_GE(fs::file_size(B("recv/b.bin.io")), 100000u);
  std::string salida;
  EXPECT_EQ(qvn::srv::EstadoDiarioDescarga(Diario(), std::bind_front(Tmp_RutaDeDestino, p.destino), nullptr, &salida),
            qvn::srv::EstadoDescarga::kIrreversible);
  EXPECT_EQ(salida, "prueba");
}

// The converter replays a journal it finds only where its destination
// writes: one naming a file elsewhere (restored from a backup, copied from
// another installation) is refused, with its reason on the listing, and
// neither that file nor the journal is touched; the unload does not start.
TEST_F(DiarioTest, JournalNamingAPathTheDestinationDoesNotGiveIsRefusedUntouched) {
  ASSERT_NO_FATAL_FAILURE(Cargados(B("recv/+todo.dat"), {{{"a.txt", 'V', 80, 'A', false, false, 'N'}, Variables(3, 50)}}));
  WriteFile(B("recv/todo.dat"), "previo\n");
  WriteFile(B("ajeno.dat"), "ajeno, 18 bytes..\n");
  const std::string diario = Linea('A', B("recv/todo.dat"), 7) + Linea('A', B("ajeno.dat"), 0);
  WriteFile(Diario(), diario);
  const auto r = Descargar("52");
  EXPECT_EQ(r.exit_code, 71) << r.out << r.err;
  EXPECT_NE(r.out.find("MOTIVO: diario de descarga " + Diario() + " rechazado: linea A: " + B("ajeno.dat")),
            std::string::npos)
      << r.out;
  EXPECT_EQ(ReadFile(B("ajeno.dat")), "ajeno, 18 bytes..\n");
  EXPECT_EQ(ReadFile(B("recv/todo.dat")), "previo\n");
  EXPECT_EQ(ReadFile(Diario()), diario);
  EXPECT_TRUE(RelB().empty());
}

TEST_F(DiarioTest, FailedUnloadLeavesNoFileUnderAFinalNameAndCutsAppendsBack) {
  for (const bool anadir : {false, true}) {
    SCOPED_TRACE(anadir);
    Perfil p;
    p.id = anadir ? "FALLOA" : "FALLOF";
    p.destino = anadir ? B("recv/+todo.dat") : B("recv/%o");
    PerfilA(p);
    PerfilB(p);
    Fichero(p.id, {"a.txt", 'V', 80, 'A', false, false, 'N'}, Variables(30, 50));
    Fichero(p.id, {"b.bin", 'B', 1000, 'N', false, false, 'N'}, Binario(300000, 5));
    fs::remove_all(B("recv"));
    fs::create_directories(B("recv"));
    if (anadir) WriteFile(B("recv/todo.dat"), "previo\n");
    ASSERT_EQ(Cargar("52", p.id).exit_code, 0);
    Trasladar();
    // A flipped byte late in the second file: its digest fails at its end.
    const int L = 1024;
    const long off = OffsetDatos(L, 250) + 100;
    std::string x = Leer(TamponB("SES001"), off, 1);
    x[0] = static_cast<char>(x[0] ^ 0x01);
    Parchear(TamponB("SES001"), off, x);
    const auto r = Descargar("52", p.id);
    EXPECT_EQ(r.exit_code, 78) << r.out << r.err;
    EXPECT_TRUE(Temporales(B("recv")).empty());
    EXPECT_FALSE(FileExists(B("recv/b.bin")));
    // The first file passed its checks and took its name: undone too.
    EXPECT_FALSE(FileExists(B("recv/a.txt")));
    if (anadir) {
      EXPECT_EQ(ReadFile(B("recv/todo.dat")), "previo\n");
    }
  }
}

TEST_F(DiarioTest, LinkAtTheDestinationNameIsReplacedNotWrittenThrough) {
  Perfil p;
  p.destino = B("recv/dest.dat");
  PerfilA(p);
  PerfilB(p);
  const std::string a = Variables(30, 50);
  Fichero(p.id, {"a.txt", 'V', 80, 'A', false, false, 'N'}, a);
  fs::create_directories(B("recv"));
  WriteFile(B("ajeno.txt"), "intacto");
  fs::create_symlink(B("ajeno.txt"), B("recv/dest.dat"));
  const auto r = Ida("52");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_FALSE(fs::is_symlink(B("recv/dest.dat")));
  EXPECT_EQ(ReadFile(B("recv/dest.dat")), a);
  EXPECT_EQ(ReadFile(B("ajeno.txt")), "intacto");
  EXPECT_TRUE(Temporales(B("recv")).empty());
}

// A destination disk that fills up: the write failure's own code, and no
// part of the file under its name.
TEST_F(DiarioTest, FullDiskIsAWriteFailureAndLeavesNoPartialFile) {
  ASSERT_NO_FATAL_FAILURE(Cargados(B("recv/%o"), {{{"grande.bin", 'B', 1000, 'N', false, true, 'N'},
                                                  Binario(2000000, 9)},
                                                 {{"z.bin", 'B', 1000, 'N', false, true, 'N'}, Binario(2000000, 10)}}));
  // A file-size limit of 1 MiB plays the full disk (the signal ignored, as
  // the write then fails with an error).
  std::vector<std::string> env = EnvB();
  const auto r = qvn::test::RunProgram(
      {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 1024; exec \"$0\" PRES1", qvn::test::BinPath("descargador52")}, "",
      env, 300000);
  EXPECT_EQ(r.exit_code, 73) << r.out << r.err;
  EXPECT_FALSE(FileExists(B("recv/grande.bin")));
  EXPECT_TRUE(Temporales(B("recv")).empty());
}

// A link in the destination's fixed directory, typed by the operator, is
// followed only when root or the installation's account owns it and no
// other account could replace it (the directory holding it is not open to
// others' writes, or has the sticky bit); otherwise nothing is written and
// the reason names the link and its owner.
TEST_F(DiarioTest, LinkInTheFixedDirectoryIsFollowedOnlyWhenNoOtherAccountCouldReplaceIt) {
  const std::string a = Variables(5, 40);
  ASSERT_NO_FATAL_FAILURE(Cargados(B("comun/buzon/+todo.dat"), {{{"a.txt", 'V', 80, 'A', false, false, 'N'}, a}}));
  struct Caso {
    const char* nombre;
    mode_t modo_comun;   // of the directory holding the link
    uid_t dueno;         // of the link
    std::string motivo;  // "": followed
  };
  const Caso casos[] = {
      {"root's link in a closed directory", 0755, 0, ""},
      {"root's link in a sticky directory open to all", 01777, 0, ""},
      {"root's link in a directory open to all", 0777, 0,
       "enlace simbolico en " + B("comun") +
           ", directorio de root (uid 0) con modo 0777 donde otros usuarios pueden cambiarlo: no se sigue"},
      {"another account's link", 0755, qvn::test::kUidAjeno,
       "enlace simbolico de nobody (uid 65534), no de root: no se sigue"},
  };
  if (geteuid() != 0) GTEST_SKIP() << "the links of these cases are root's: the suite does not run as root";
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    fs::remove_all(B("comun"));
    fs::remove_all(B("real"));
    fs::create_directories(B("comun"));
    fs::create_directories(B("real"));
    ASSERT_EQ(chmod(B("comun").c_str(), c.modo_comun), 0);
    fs::create_symlink(B("real"), B("comun/buzon"));
    ASSERT_EQ(lchown(B("comun/buzon").c_str(), c.dueno, c.dueno), 0);
    unlink(Diario().c_str());
    const auto r = Descargar("52");
    if (c.motivo.empty()) {
      ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
      EXPECT_EQ(ReadFile(B("real/todo.dat")), a);
      continue;
    }
    EXPECT_EQ(r.exit_code, 65) << r.out << r.err;
    EXPECT_NE(r.out.find("MOTIVO: destino de recepcion no valido: " + B("comun/buzon") + ": " + c.motivo),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(FileExists(B("real/todo.dat")));
  }
}

// What the journal of an unload that died names is cut back or removed only
// as the unload reaches it: an appended file that has since become another
// account's, or gained a second name, is left as it is (the cause logged)
// and the unload does not start until the operator mends it.
TEST_F(DiarioTest, JournalUndoLeavesAFileThatIsNoLongerTheInstallationsAlone) {
  ASSERT_NO_FATAL_FAILURE(Cargados(B("recv/+todo.dat"), {{{"a.txt", 'V', 80, 'A', false, false, 'N'}, Variables(3, 50)}}));
  struct Caso {
    const char* nombre;
    bool enlace_duro;  // else: the file is chowned to another account
    const char* motivo;
  };
  const Caso casos[] = {
      {"a second name outside", true, "fichero con 2 enlaces (otro nombre lo comparte, de "},
      {"another account's file", false, "fichero de nobody (uid 65534), no de "},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    if (!c.enlace_duro && SinRoot(c.nombre)) continue;
    fs::remove(B("recv/todo.dat"));
    fs::remove(B("ajeno.dat"));
    const std::string ajeno = "previo\nde otro, intacto\n";
    WriteFile(B("recv/todo.dat"), ajeno);
    if (c.enlace_duro) {
      fs::create_hard_link(B("recv/todo.dat"), B("ajeno.dat"));
    } else {
      ASSERT_EQ(chown(B("recv/todo.dat").c_str(), qvn::test::kUidAjeno, qvn::test::kGidAjeno), 0);
    }
    WriteFile(Diario(), Linea('A', B("recv/todo.dat"), 7));
    const auto r = Descargar("52");
    EXPECT_EQ(r.exit_code, 71) << r.out << r.err;
    EXPECT_NE(r.err.find("[Diario][" + B("recv/todo.dat") + "]:no se recorta: " + B("recv/todo.dat") + ": " +
                         c.motivo),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFile(B("recv/todo.dat")), ajeno);
    EXPECT_TRUE(RelB().empty());
  }
  FinFilas();
}

// A name the journal gives a file to remove (a temporary, an append
// destination the unload created) that now holds another account's file:
// the unload never made that file (what it makes is the installation's),
// so the undo leaves it, says why, and goes on; the rest of the journal is
// undone, the journal emptied, and the unload runs again. A file of the
// installation's account with a second name may still be the unload's: it
// is left and the undo fails.
TEST_F(DiarioTest, JournalUndoLeavesAnotherAccountsFileAtANameTheUnloadNeverMade) {
  const std::string a = Variables(3, 50);
  ASSERT_NO_FATAL_FAILURE(Cargados(B("recv/+%o"), {{{"a.txt", 'V', 80, 'A', false, false, 'N'}, a}}));
  struct Caso {
    const char* nombre;
    std::string linea;  // the journal's line for `ruta`
    std::string ruta;
    bool ajeno;  // chowned to another account; else a second link outside
    const char* motivo;
  };
  const std::string temporal = B("recv/.qvn1_1.tmp"), creado = B("recv/b.txt");
  const Caso casos[] = {
      {"a temporary file", Linea('T', temporal), temporal, true, "fichero de nobody (uid 65534), no de "},
      {"an append destination the unload created", Linea('A', creado, -1), creado, true,
       "fichero de nobody (uid 65534), no de "},
      {"the installation's file with a second name", Linea('T', temporal), temporal, false,
       "fichero con 2 enlaces (otro nombre lo comparte, de "},
  };
  const std::string otro = "de otra cuenta, intacto\n";
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    if (c.ajeno && SinRoot(c.nombre)) continue;
    for (const std::string& n : {B("recv/a.txt"), temporal, creado, B("ajeno.dat")}) unlink(n.c_str());
    // What the unload killed half-way left of its own: bytes appended.
    WriteFile(B("recv/a.txt"), "previo\n" + a.substr(0, 20));
    WriteFile(c.ruta, otro);
    if (c.ajeno) {
      ASSERT_EQ(chown(c.ruta.c_str(), qvn::test::kUidAjeno, qvn::test::kGidAjeno), 0);
    } else {
      fs::create_hard_link(c.ruta, B("ajeno.dat"));
    }
    const std::string diario = Linea('A', B("recv/a.txt"), 7) + c.linea;
    const std::string log = "[Diario][" + c.ruta + "]:no se borra: " + c.ruta + ": " + c.motivo;

    // The server's end of the converter that died.
    WriteFile(Diario(), diario);
    EXPECT_EQ(qvn::srv::CerrarDescargaInacabada(Diario(), Admite(), 0), c.ajeno);
    EXPECT_EQ(ReadFile(Diario()), c.ajeno ? "" : diario);
    EXPECT_EQ(ReadFile(c.ruta), otro);
    EXPECT_EQ(ReadFile(B("recv/a.txt")), "previo\n");

    // The converter run again over the same journal.
    WriteFile(B("recv/a.txt"), "previo\n" + a.substr(0, 20));
    WriteFile(Diario(), diario);
    unlink(B("tmp/PRES1R.rel").c_str());
    const auto r = Descargar("52");
    EXPECT_NE(r.err.find(log), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(c.ruta), otro);
    struct stat st;
    ASSERT_EQ(stat(c.ruta.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.ajeno ? qvn::test::kUidAjeno : geteuid());
    if (c.ajeno) {
      ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
      EXPECT_EQ(ReadFile(B("recv/a.txt")), "previo\n" + a);
      EXPECT_EQ(ReadFile(Diario()).find(c.ruta), std::string::npos);
      EXPECT_EQ(RelB().size(), 1u);
    } else {
      EXPECT_EQ(r.exit_code, 71) << r.out << r.err;
      EXPECT_EQ(ReadFile(Diario()), diario);
      EXPECT_TRUE(RelB().empty());
    }
  }
  FinFilas();
}

// A pipe at the destination name, made there by the operator for an
// application that reads it, is written in place; one of another account
// is not written at all (it would hand that account the partner's data).
TEST_F(DiarioTest, PipeAtTheDestinationIsWrittenInPlaceOnlyWhenTheInstallationOwnsIt) {
  const std::string a = Variables(5, 40), tuberia = B("recv/tuberia");
  ASSERT_NO_FATAL_FAILURE(Cargados(tuberia, {{{"a.txt", 'V', 80, 'A', false, false, 'N'}, a}}));
  for (const bool ajena : {false, true}) {
    SCOPED_TRACE(ajena ? "another account's pipe" : "the installation's pipe");
    if (ajena && SinRoot("another account's pipe")) continue;
    fs::remove(tuberia);
    unlink(Diario().c_str());
    ASSERT_EQ(mkfifo(tuberia.c_str(), 0666), 0);
    if (ajena) {
      ASSERT_EQ(chown(tuberia.c_str(), qvn::test::kUidAjeno, qvn::test::kGidAjeno), 0);
    }
    std::string leido;
    std::thread lector([&] {
      const int fd = open(tuberia.c_str(), O_RDONLY | O_CLOEXEC);
      char b[4096];
      for (ssize_t n; fd >= 0 && (n = read(fd, b, sizeof b)) > 0;) leido.append(b, static_cast<size_t>(n));
      if (fd >= 0) close(fd);
    });
    const auto r = Descargar("52");
    // A reader still waiting for a writer is let go.
    const int suelta = open(tuberia.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (suelta >= 0) close(suelta);
    lector.join();
    if (!ajena) {
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      EXPECT_EQ(leido, a);
      continue;
    }
    EXPECT_EQ(r.exit_code, 65) << r.out << r.err;
    EXPECT_NE(r.out.find("MOTIVO: destino de recepcion no valido: " + tuberia +
                         ": FIFO de nobody (uid 65534): no se escribe en el"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(leido, "");
  }
  FinFilas();
}

// A directory standing at the destination's file name is refused as the
// other kinds are: the reason names it, its kind and its owner, and it is
// left as it was.
TEST_F(DiarioTest, DirectoryAtTheDestinationNameIsRefusedNamingKindAndOwner) {
  const std::string destino = B("recv/a.txt");
  ASSERT_NO_FATAL_FAILURE(Cargados(B("recv/%o"), {{{"a.txt", 'V', 80, 'A', false, false, 'N'}, Variables(3, 40)}}));
  for (const bool ajeno : {false, true}) {
    SCOPED_TRACE(ajeno ? "another account's directory" : "the installation's directory");
    if (ajeno && SinRoot("another account's directory")) continue;
    fs::remove_all(destino);
    unlink(Diario().c_str());
    ASSERT_EQ(mkdir(destino.c_str(), 0755), 0);
    const uid_t dueno = ajeno ? qvn::test::kUidAjeno : geteuid();
    if (ajeno) {
      ASSERT_EQ(chown(destino.c_str(), qvn::test::kUidAjeno, qvn::test::kGidAjeno), 0);
    }
    const auto r = Descargar("52");
    EXPECT_EQ(r.exit_code, 65) << r.out << r.err;
    EXPECT_NE(r.out.find("MOTIVO: destino de recepcion no valido: " + destino + ": directorio de " +
                         CuentaDe(dueno) + ": no se sustituye por el fichero recibido"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(fs::is_directory(destino));
    EXPECT_TRUE(fs::is_empty(destino));
  }
  FinFilas();
}

// What an unload makes below a shared inbox (its directories and the file)
// takes the inbox's group, and the directories its group bits and
// set-group-ID, so that the application's account can move the files out
// of them as out of the inbox, whatever group the inbox has and whether it
// is set-group-ID; others never get access.
TEST_F(DiarioTest, WhatAnUnloadMakesBelowAnInboxTakesItsGroupAndGroupBits) {
  const std::string a = Variables(3, 40);
  ASSERT_NO_FATAL_FAILURE(Cargados(B("buzon/%Y/%M/%o"), {{{"a.txt", 'V', 80, 'A', false, false, 'N'}, a}}));
  struct Caso {
    mode_t buzon;   // the inbox's mode
    bool ajeno;     // the inbox of another group than the installation's
    mode_t hechos;  // the mode of the directories made below it
  };
  const Caso casos[] = {{0770, false, 0770}, {02770, false, 02770}, {02777, false, 02770}, {0755, false, 0750},
                        {0770, true, 0770},  {02770, true, 02770},  {0750, true, 0750}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::to_string(c.buzon) + (c.ajeno ? " another group" : " own group"));
    if (c.ajeno && SinRoot(std::to_string(c.buzon) + " another group")) continue;
    fs::remove_all(B("buzon"));
    fs::create_directories(B("buzon"));
    if (c.ajeno) {
      ASSERT_EQ(chown(B("buzon").c_str(), static_cast<uid_t>(-1), qvn::test::kGidAjeno), 0);
    }
    ASSERT_EQ(chmod(B("buzon").c_str(), c.buzon), 0);
    struct stat buzon;
    ASSERT_EQ(stat(B("buzon").c_str(), &buzon), 0);
    unlink(Diario().c_str());
    const auto r = Descargar("52");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::vector<std::string> hechos, ficheros;
    for (const auto& e : fs::recursive_directory_iterator(B("buzon"))) {
      (e.is_directory() ? hechos : ficheros).push_back(e.path().string());
    }
    ASSERT_EQ(hechos.size(), 2u);
    ASSERT_EQ(ficheros.size(), 1u);
    EXPECT_EQ(ReadFile(ficheros[0]), a);
    for (const std::string& h : hechos) {
      struct stat st;
      ASSERT_EQ(stat(h.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.hechos) << h;
      EXPECT_EQ(st.st_gid, buzon.st_gid) << h;
    }
    struct stat f;
    ASSERT_EQ(stat(ficheros[0].c_str(), &f), 0);
    EXPECT_EQ(f.st_mode & 07777, 0640u);
    EXPECT_EQ(f.st_gid, buzon.st_gid);
  }
  FinFilas();
}

// A directory below the inbox the operator named, made there by another
// account (the day's directory of a template, made first by an account that
// may write the inbox), is not delivered into: what lay in it would be that
// account's to read. One of root, of the installation or of the inbox's
// owner is; and what the unload makes takes the inbox's group, never that
// of the directory below it.
TEST_F(DiarioTest, DirectoryBelowTheInboxOfAnotherAccountIsNotDeliveredIntoAndGivesNoGroup) {
  if (const std::string r = qvn::test::ColaDeOtraCuenta::SinPermiso(); !r.empty()) GTEST_SKIP() << r;
  const std::string a = Variables(3, 40);
  ASSERT_NO_FATAL_FAILURE(Cargados(B("buzon/%i/%o"), {{{"a.txt", 'V', 80, 'A', false, false, 'N'}, a}}));
  const uid_t ajena = qvn::test::kUidAjeno;
  const gid_t grupo_ajeno = qvn::test::kGidAjeno;
  struct Caso {
    const char* nombre;
    uid_t dueno_buzon;
    mode_t modo_buzon;
    bool dia_de_otra;  // the day's directory made by the other account; else by the installation
    gid_t grupo_dia;   // the group the day's directory ends with
    bool entregado;
  };
  const Caso casos[] = {
      {"another account's directory in a sticky inbox open to all", 0, 01777, true, grupo_ajeno, false},
      {"another account's directory in an inbox open to all", 0, 0777, true, grupo_ajeno, false},
      {"the inbox owner's directory", ajena, 0770, true, grupo_ajeno, true},
      {"the installation's directory of another group", 0, 0770, false, grupo_ajeno, true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    fs::remove_all(B("buzon"));
    unlink(Diario().c_str());
    ASSERT_EQ(mkdir(B("buzon").c_str(), 0700), 0);
    ASSERT_EQ(chown(B("buzon").c_str(), c.dueno_buzon, 0), 0);
    ASSERT_EQ(chmod(B("buzon").c_str(), c.modo_buzon), 0);
    if (c.dia_de_otra) {
      ASSERT_TRUE(qvn::test::ComoCuentaAjena(B("buzon"), [] { return ::mkdir("dia", 0700) == 0; }));
    } else {
      ASSERT_EQ(mkdir(B("buzon/dia").c_str(), 0770), 0);
      ASSERT_EQ(chown(B("buzon/dia").c_str(), static_cast<uid_t>(-1), c.grupo_dia), 0);
    }
    const auto r = Descargar("52", "PRES1", {"QVN_SRV_NAME=dia"});
    if (!c.entregado) {
      EXPECT_EQ(r.exit_code, 65) << r.out << r.err;
      EXPECT_NE(r.out.find("MOTIVO: destino de recepcion no valido: " + B("buzon/dia") + ": directorio de " +
                           CuentaDe(ajena) + " bajo el directorio del destino " + B("buzon/") +
                           ": no se entrega en el"),
                std::string::npos)
          << r.out;
      EXPECT_TRUE(fs::is_empty(B("buzon/dia")));
      continue;
    }
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(ReadFile(B("buzon/dia/a.txt")), a);
    struct stat f;
    ASSERT_EQ(stat(B("buzon/dia/a.txt").c_str(), &f), 0);
    EXPECT_EQ(f.st_gid, 0u) << "the inbox's group";
    EXPECT_EQ(f.st_mode & 07777, 0640u);
  }
}

// The directory the operator named, when another account made it in a
// directory others may write (root's 1777 pub, the name free until that
// account took it), is not delivered into: that account would be given the
// partner's file (65, naming the directory and its owner). The same
// account's inbox in a directory only root writes is its own and takes
// the files.
TEST_F(DiarioTest, NamedDirectoryAnotherAccountMadeWhereOthersWriteIsNotDeliveredInto) {
  if (const std::string r = qvn::test::ColaDeOtraCuenta::SinPermiso(); !r.empty()) GTEST_SKIP() << r;
  const std::string a = Variables(3, 40);
  ASSERT_NO_FATAL_FAILURE(Cargados(B("pub/entrada/%o"), {{{"a.txt", 'V', 80, 'A', false, false, 'N'}, a}}));
  const uid_t ajena = qvn::test::kUidAjeno;
  const struct {
    const char* nombre;
    mode_t modo_pub;
    mode_t modo_entrada;
    bool entregado;
  } casos[] = {
      {"made 0700 in a sticky pub open to all", 01777, 0700, false},
      {"made 0777 in a sticky pub open to all", 01777, 0777, false},
      {"made 0700 in a pub open to all", 0777, 0700, false},
      {"its own inbox in a pub only root writes", 0755, 0770, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    fs::remove_all(B("pub"));
    unlink(Diario().c_str());
    ASSERT_EQ(mkdir(B("pub").c_str(), 0755), 0);
    ASSERT_EQ(chmod(B("pub").c_str(), c.modo_pub), 0);
    if (c.entregado) {
      ASSERT_EQ(mkdir(B("pub/entrada").c_str(), c.modo_entrada), 0);
      ASSERT_EQ(chown(B("pub/entrada").c_str(), ajena, 0), 0);
    } else {
      const mode_t modo = c.modo_entrada;
      ASSERT_TRUE(qvn::test::ComoCuentaAjena(B("pub"), [modo] {
        return ::mkdir("entrada", modo) == 0 && ::chmod("entrada", modo) == 0;
      }));
    }
    const auto r = Descargar("52", "PRES1", {});
    if (!c.entregado) {
      EXPECT_EQ(r.exit_code, 65) << r.out << r.err;
      EXPECT_NE(r.out.find("MOTIVO: destino de recepcion no valido: " + B("pub/entrada") + ": directorio de " +
                           CuentaDe(ajena) + " en " + B("pub") + ", directorio de " + CuentaDe(0) + " con modo "),
                std::string::npos)
          << r.out;
      EXPECT_TRUE(fs::is_empty(B("pub/entrada")));
      continue;
    }
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(ReadFile(B("pub/entrada/a.txt")), a);
  }
}

// An installation whose account may not give what it makes the inbox's
// group (not root, not a member of it) refuses the unload naming the inbox
// and the group, and leaves nothing below the inbox: neither a directory a
// template names nor the file. The unload runs as another account that owns
// the installation and the inbox, the inbox of root's group.
TEST_F(DiarioTest, InboxOfAGroupTheAccountCannotGiveIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "only root runs the unload as another account";
  if (!FileExists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to run the unload as another account";
  const std::string programa = qvn::test::BinPath("descargador52");
  if (!qvn::test::ComoCuentaAjena("/", [&] { return ::access(programa.c_str(), X_OK) == 0; })) {
    GTEST_SKIP() << "the other account cannot run " << programa << " (the build lies where it cannot enter)";
  }
  ASSERT_NO_FATAL_FAILURE(Cargados(B("buzon/%o"), {{{"a.txt", 'V', 80, 'A', false, false, 'N'}, Variables(3, 40)}}));
  // The installation made the other account's, the inbox its own with
  // root's group and mode `modo`, destination `destino`; then the unload
  // run as that account (`env` added to its environment).
  const auto preparar = [&](const std::string& destino, mode_t modo) {
    LadoB();
    RegistroPerfilG perfil{};
    ASSERT_EQ(LeerPerfilPresentacion("PRES1", &perfil), 0);
    std::memset(perfil.destino_recepcion, 0, sizeof perfil.destino_recepcion);
    std::memcpy(perfil.destino_recepcion, B(destino).data(), B(destino).size());
    ASSERT_EQ(ModificarPerfilSesionZOP(kPerfilGPresentacion, "PRES1", &perfil), 0);
    fs::remove_all(B("buzon"));
    fs::create_directories(B("buzon"));
    unlink(Diario().c_str());
    for (const auto& e : fs::recursive_directory_iterator(b_.home())) {
      ASSERT_EQ(lchown(e.path().c_str(), qvn::test::kUidAjeno, qvn::test::kGidAjeno), 0) << e.path();
    }
    ASSERT_EQ(chown(b_.home().c_str(), qvn::test::kUidAjeno, qvn::test::kGidAjeno), 0);
    ASSERT_EQ(chown(B("buzon").c_str(), qvn::test::kUidAjeno, 0), 0);
    ASSERT_EQ(chmod(B("buzon").c_str(), modo), 0);
  };
  const auto correr = [&](const std::vector<std::string>& env) {
    std::vector<std::string> e = EnvB();
    e.insert(e.end(), env.begin(), env.end());
    return qvn::test::RunProgram({"/usr/bin/setpriv", "--reuid=" + std::to_string(qvn::test::kUidAjeno),
                                  "--regid=" + std::to_string(qvn::test::kGidAjeno), "--clear-groups", programa,
                                  "PRES1"},
                                 "", e, 300000);
  };
  const auto descarga = [&](const std::string& destino, mode_t modo, qvn::test::RunResult* r) {
    ASSERT_NO_FATAL_FAILURE(preparar(destino, modo));
    *r = correr({});
  };
  const std::string refusal = "MOTIVO: destino de recepcion no valido: " + B("buzon") + ": su grupo " + GrupoDe(0) +
                              " no se puede dar a lo que " + CuentaDe(qvn::test::kUidAjeno) + " crea en el";
  // A directory the template names, then the file straight in the inbox;
  // the inbox open to its group, not set-group-ID.
  for (const std::string destino : {"buzon/%D%M/%o", "buzon/%o"}) {
    SCOPED_TRACE(destino);
    qvn::test::RunResult r;
    ASSERT_NO_FATAL_FAILURE(descarga(destino, 0770, &r));
    EXPECT_EQ(r.exit_code, 65) << r.out << r.err;
    EXPECT_NE(r.out.find(refusal), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_empty(B("buzon")));
  }
  // The same, with what the unload made (the directory, the temporary
  // file) swapped for another entry while the converter is held right
  // after the refused change of group: it removes only what it made, and
  // leaves what stands at the name now.
  const std::string lib = fs::path(qvn::test::BinPath("x")).parent_path().parent_path() / "lib";
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string puerta = B("tmp/puerta");
  for (const std::string destino : {"buzon/%D%M/%o", "buzon/%o"}) {
    SCOPED_TRACE(destino + ", swapped");
    const bool directorio = destino.find("%D") != std::string::npos;
    fs::remove(puerta);
    fs::remove(puerta + ".dentro");
    ASSERT_NO_FATAL_FAILURE(preparar(destino, 0770));
    qvn::test::RunResult r;
    std::thread conversor([&] {
      r = correr({"LD_PRELOAD=" + lib + "/libmuertepublicar.so", "QVN_PRUEBA_PARADA_GRUPO=1",
                  "QVN_PRUEBA_PARADA=" + puerta,
                  "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"});
    });
    const bool parado = qvn::test::EsperaFichero(puerta + ".dentro");
    std::vector<std::string> hechos;
    if (parado) {
      for (const auto& e : fs::directory_iterator(B("buzon"))) hechos.push_back(e.path().filename().string());
    }
    const std::string hecho = hechos.size() == 1 ? B("buzon/" + hechos[0]) : std::string();
    bool cambiado = false;
    if (!hecho.empty() && rename(hecho.c_str(), (hecho + ".hecho").c_str()) == 0) {
      cambiado = directorio ? mkdir(hecho.c_str(), 0700) == 0 : (WriteFile(hecho, "otro"), true);
    }
    WriteFile(puerta, "");
    conversor.join();
    ASSERT_TRUE(parado) << "the converter never reached the refused change of group\n" << r.out << r.err;
    ASSERT_EQ(hechos.size(), 1u);
    ASSERT_TRUE(cambiado);
    EXPECT_EQ(r.exit_code, 65) << r.out << r.err;
    EXPECT_NE(r.out.find(refusal), std::string::npos) << r.out;
    if (directorio) {
      EXPECT_TRUE(fs::is_directory(hecho));
    } else {
      EXPECT_EQ(ReadFile(hecho), "otro");
    }
    EXPECT_TRUE(fs::exists(hecho + ".hecho"));
  }
  // The same inbox set-group-ID: what is made below it inherits the group,
  // the directory keeps set-group-ID, and the file is delivered.
  qvn::test::RunResult r;
  ASSERT_NO_FATAL_FAILURE(descarga("buzon/%D%M/%o", 02770, &r));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  int hechos = 0;
  for (const auto& e : fs::recursive_directory_iterator(B("buzon"))) {
    struct stat st;
    ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, 0u) << e.path();
    if (S_ISDIR(st.st_mode)) {
      EXPECT_EQ(st.st_mode & 07777, 02770u) << e.path();
    }
    ++hechos;
  }
  EXPECT_EQ(hechos, 2) << "a directory and the file below the inbox";
}

}  // namespace
