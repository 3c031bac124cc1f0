// How the load converters read the application files: a file changed while
// it is read, or replaced between its listing and its read, refuses the
// load naming it and leaves nothing of it; a list longer than the
// descriptor limit loads; another account's file in a directory every
// account can write is named and not read, the rest loads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/testkit/cuenta_ajena.h"
#include "common/testkit/espera.h"
#include "common/testkit/proceso.h"
#include "convert/carga/tests/entorno_carga.h"

namespace {

using namespace carga_test;
using qvn::test::FileExists;
using qvn::test::ReadFile;
using qvn::test::WriteFile;

class LecturaTest : public qvn::test::InstallationTest {
 protected:
  void SetUp() override { mkdir(inst_.path("app").c_str(), 0755); }
  std::string App(const std::string& n) const { return inst_.path("app/" + n); }
  std::string Data() const { return inst_.data(); }

  // Runs the load of presentation `id` stopped at the stop point `punto`
  // (QVN_PRUEBA_PARADA), runs `cambio` while it is stopped there, lets it
  // go on and returns its exit status; its listing in *salida.
  int CargaParadaEn(const std::string& version, const std::string& id, const std::string& punto,
                    const std::function<void()>& cambio, std::string* salida) {
    const std::string log = inst_.path("carga_" + id + ".log");
    qvn::test::Proceso p({qvn::test::BinPath("cargador" + version), id}, {"QVN_PRUEBA_PARADA=" + punto}, log);
    int st = 0;
    const bool parado = qvn::test::EsperaHasta(
        [&] { return ::waitpid(p.Pid(), &st, WUNTRACED | WNOHANG) == p.Pid(); }, 120000);
    EXPECT_TRUE(parado && WIFSTOPPED(st)) << "the load never reached " << punto << "\n" << p.Salida();
    if (!parado || !WIFSTOPPED(st)) return -3;
    cambio();
    ::kill(p.Pid(), SIGCONT);
    const int rc = p.Fin(120000);
    *salida = p.Salida();
    return rc;
  }
};

// A file changed while the load reads it (stopped after its first record,
// the stdio buffer of 256 KB read of its 4 MB): cut to nothing, cut
// shorter, grown, rewritten in place at the same size. The load ends 72
// naming the file and what changed, in its listing and for the server; no
// buffer and no record of files are left. The same stop with no change
// loads the file as it is.
TEST_F(LecturaTest, AFileChangedWhileReadRefusesTheLoad) {
  constexpr off_t kTamano = 4 << 20;
  struct Caso {
    const char* nombre;
    const char* version;
    std::function<void(const std::string&)> cambio;
    std::vector<std::string> motivo;  // parts of the reason after "fichero <path>: "; none: loads
  };
  const Caso casos[] = {
      {"no change", "52", [](const std::string&) {}, {}},
      {"cut to nothing", "52", [](const std::string& f) { ASSERT_EQ(::truncate(f.c_str(), 0), 0); },
       {"cambio mientras se leia (su tamano paso de 4194304 a 0 bytes, se leyeron ", " de sus 4194304 bytes",
        ", se modifico): no se carga ninguno"}},
      {"cut shorter", "41", [](const std::string& f) { ASSERT_EQ(::truncate(f.c_str(), 1 << 20), 0); },
       {"cambio mientras se leia (su tamano paso de 4194304 a 1048576 bytes, se leyeron 1048576 de sus 4194304 "
        "bytes, se modifico): no se carga ninguno"}},
      {"grown", "52",
       [](const std::string& f) {
         const int fd = ::open(f.c_str(), O_WRONLY | O_APPEND);
         ASSERT_GE(fd, 0);
         const std::string mas(1 << 20, 'm');
         ASSERT_EQ(::write(fd, mas.data(), mas.size()), static_cast<ssize_t>(mas.size()));
         ::close(fd);
       },
       {"cambio mientras se leia (su tamano paso de 4194304 a 5242880 bytes, se leyeron 5242880 de sus 4194304 "
        "bytes, se modifico): no se carga ninguno"}},
      {"rewritten in place", "41",
       [](const std::string& f) {
         const int fd = ::open(f.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         const std::string otro(1 << 20, 'z');
         ASSERT_EQ(::pwrite(fd, otro.data(), otro.size(), 2 << 20), static_cast<ssize_t>(otro.size()));
         ::close(fd);
       },
       {"cambio mientras se leia (se modifico): no se carga ninguno"}},
  };
  std::string contenido;
  for (off_t i = 0; static_cast<off_t>(contenido.size()) < kTamano; ++i) contenido += std::to_string(i) + ";";
  contenido.resize(kTamano);
  int n = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    Presentacion p;
    p.id = "PLEE" + std::to_string(++n);
    p.version = c.version;
    p.sesiones = {{"SESL0" + std::to_string(n), 4096}};
    CrearPresentacion(p);
    const std::string fichero = App("lee" + std::to_string(n) + ".dat");
    WriteFile(fichero, contenido);
    AnadirEntrada(p.id, {fichero, 'B', 4000});
    std::string out;
    const int rc = CargaParadaEn(c.version, p.id, "CargaLeyendo", [&] { c.cambio(fichero); }, &out);
    const std::string tampon = RutaTampon(Data(), p.sesiones[0].aplic);
    if (c.motivo.empty()) {
      ASSERT_EQ(rc, 0) << out;
      const auto fich = Ficheros(LeerCsb({tampon}), std::string(c.version) == "41", "", 0, "");
      ASSERT_EQ(fich.size(), 1u);
      EXPECT_TRUE(fich[0].flujo == contenido);
      continue;
    }
    EXPECT_EQ(rc, 72) << out;
    const size_t m = out.find("[72]\nMOTIVO: fichero " + fichero + ": ");
    ASSERT_NE(m, std::string::npos) << out;
    const std::string motivo = out.substr(m + 13, out.find('\n', m + 13) - (m + 13));
    size_t desde = 0;
    for (const std::string& parte : c.motivo) {
      desde = motivo.find(parte, desde);
      EXPECT_NE(desde, std::string::npos) << "missing \"" << parte << "\" in " << motivo;
    }
    EXPECT_EQ(ReadFile(Data() + "/tmp/" + p.id + "E.mot"), motivo + "\n");
    EXPECT_FALSE(FileExists(tampon));
    EXPECT_FALSE(FileExists(RutaRel(Data(), p.id)));
  }
}

// A listed file whose name leads elsewhere when the load comes to read it
// (the load stopped after its listing): replaced by another file, or gone.
// The load ends 64 naming it; nothing is loaded, the file read first
// included.
TEST_F(LecturaTest, AListedFileReplacedBeforeItsReadRefusesTheLoad) {
  struct Caso {
    const char* nombre;
    std::function<void(const std::string&)> cambio;
    std::string motivo;  // after "fichero <path>"
  };
  const Caso casos[] = {
      {"replaced",
       [](const std::string& f) {
         ASSERT_EQ(::rename(f.c_str(), (f + ".antes").c_str()), 0);
         WriteFile(f, "otro contenido\n");
       },
       ": no es el fichero que se listo (otro dispositivo e inodo): no se carga ninguno"},
      {"gone", [](const std::string& f) { ASSERT_EQ(::unlink(f.c_str()), 0); },
       ": ya no esta donde se listo: no se carga ninguno"},
  };
  int n = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    Presentacion p;
    p.id = "PCAM" + std::to_string(++n);
    p.sesiones = {{"SESC0" + std::to_string(n), 1024}};
    CrearPresentacion(p);
    const std::string primero = App("c" + std::to_string(n) + "a.dat");
    const std::string segundo = App("c" + std::to_string(n) + "b.dat");
    WriteFile(primero, "primero\n");
    WriteFile(segundo, "segundo\n");
    AnadirEntrada(p.id, {primero, 'B', 100});
    AnadirEntrada(p.id, {segundo, 'B', 100});
    std::string out;
    const int rc = CargaParadaEn("52", p.id, "CargaListada", [&] { c.cambio(segundo); }, &out);
    EXPECT_EQ(rc, 64) << out;
    const std::string motivo = "fichero " + segundo + c.motivo;
    EXPECT_NE(out.find("[64]\nMOTIVO: " + motivo + "\n"), std::string::npos) << out;
    EXPECT_EQ(ReadFile(Data() + "/tmp/" + p.id + "E.mot"), motivo + "\n");
    EXPECT_FALSE(FileExists(RutaTampon(Data(), p.sesiones[0].aplic)));
    EXPECT_FALSE(FileExists(RutaRel(Data(), p.id)));
  }
}

// A pattern naming many more files than the process may hold descriptors
// (a limit of 40, soft and hard): every file loads, with either program.
TEST_F(LecturaTest, MoreListedFilesThanTheDescriptorLimitLoad) {
  constexpr int kFicheros = 200;
  ASSERT_EQ(mkdir(App("muchos").c_str(), 0755), 0);
  for (int i = 0; i < kFicheros; ++i) {
    char nombre[32];
    std::snprintf(nombre, sizeof nombre, "muchos/f%04d.txt", i);
    WriteFile(App(nombre), "pago " + std::to_string(i) + "\n");
  }
  for (const std::string version : {"41", "52"}) {
    SCOPED_TRACE(version);
    Presentacion p;
    p.id = "PMUCHOS" + version;
    p.version = version;
    p.sesiones = {{"SESM" + version, 4096}};
    CrearPresentacion(p);
    AnadirEntrada(p.id, {App("muchos/*.txt"), 'B', 100});
    const auto r = qvn::test::RunProgram(
        {"/bin/sh", "-c", "ulimit -n 40 && exec \"$0\" \"$1\"", qvn::test::BinPath("cargador" + version), p.id}, "",
        {}, 120000);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const auto rel = LeerRel(RutaRel(Data(), p.id));
    ASSERT_EQ(rel.size(), static_cast<size_t>(kFicheros));
    for (const RegistroRel& x : rel) EXPECT_EQ(x.resultado, 0) << x.path;
    const auto fich = Ficheros(LeerCsb({RutaTampon(Data(), p.sesiones[0].aplic)}), version == "41", "", 0, "");
    ASSERT_EQ(fich.size(), static_cast<size_t>(kFicheros));
    EXPECT_EQ(fich.back().flujo, "pago " + std::to_string(kFicheros - 1) + "\n");
  }
}

// Files of another account (nobody) in directories the load lists: where
// every account can write (1777, and 0777 without the sticky bit) it is
// not read, and named with its owner and the directory's mode; where only
// the directory's owner and group write (0770) it loads, as root's own
// file in the 1777 directory does.
TEST_F(LecturaTest, AnotherAccountsFileInADirectoryEveryAccountWritesIsNotRead) {
  if (const std::string r = qvn::test::ColaDeOtraCuenta::SinPermiso(); !r.empty()) GTEST_SKIP() << r;
  struct Dir {
    std::string nombre;
    mode_t modo;
    bool rechazado;
  };
  const Dir dirs[] = {{"comun", 01777, true}, {"abierto", 0777, true}, {"grupo", 0770, false}};
  Presentacion p;
  p.sesiones = {{"SES001", 4096}};
  CrearPresentacion(p);
  std::string aviso;
  int entrada = 0;
  for (const Dir& d : dirs) {
    const std::string dir = inst_.path(d.nombre);
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(chmod(dir.c_str(), d.modo), 0);
    WriteFile(dir + "/n.txt", "de nobody en " + d.nombre + "\n");
    ASSERT_EQ(chown((dir + "/n.txt").c_str(), qvn::test::kUidAjeno, qvn::test::kGidAjeno), 0);
    AnadirEntrada(p.id, {dir + "/*.txt", 'B', 100});
    ++entrada;
    if (d.rechazado) {
      char modo[8];
      std::snprintf(modo, sizeof modo, "%04o", static_cast<unsigned>(d.modo));
      aviso += std::string(aviso.empty() ? "" : "; ") + "no se carga " + dir +
               "/n.txt: fichero de nobody (uid 65534), no de root, en " + dir +
               ", directorio de root (uid 0) con modo " + modo +
               " donde cualquier usuario puede escribir: no se lee (fichero " + std::to_string(entrada) + ")";
    }
  }
  WriteFile(inst_.path("comun/a.txt"), "de root en comun\n");
  const auto r = Cargar("52", p.id);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  aviso += "; cargados los demas";
  EXPECT_NE(r.out.find("AVISO: " + aviso + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(Data() + "/tmp/" + p.id + "E.mot"), aviso + "\n");
  const auto rel = LeerRel(RutaRel(Data(), p.id));
  ASSERT_EQ(rel.size(), 2u);
  EXPECT_EQ(std::string(rel[0].path), inst_.path("comun/a.txt"));
  EXPECT_EQ(std::string(rel[1].path), inst_.path("grupo/n.txt"));
  const auto fich = Ficheros(LeerCsb({RutaTampon(Data(), "SES001")}), false, "", 0, "");
  ASSERT_EQ(fich.size(), 2u);
  EXPECT_EQ(fich[1].flujo, "de nobody en grupo\n");
}

}  // namespace
