// Further roads of a load: FF server lists (an accumulating one that gives
// no new file names what it refused), buffers in a buffer directory, the
// EBCDIC 4.1 header, per-buffer data keys of accumulating loads with
// cipher version 1, entity codes, and a CSB cut short under the buffer
// loader.
#include <gtest/gtest.h>

#include <functional>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "common/testkit/cuenta_ajena.h"
#include "convert/carga/carga.h"
#include "convert/carga/tests/entorno_carga.h"
#include "convert/lib/csb_clave.h"
#include "platform/claves/claves.h"
#include "platform/perfil/perfil.h"
#include "platform/utiles/ebcdic.h"
#include "platform/utiles/ficheros.h"
#include "server/lib/ff_cliente.h"

namespace {

using namespace carga_test;
using qvn::test::FileExists;
using qvn::test::ReadFile;
using qvn::test::WriteFile;

std::string HexDe(const std::string& s) { return qvn::test::Hex(s); }

class CasosTest : public qvn::test::InstallationTest {
 protected:
  void SetUp() override { mkdir(inst_.path("app").c_str(), 0755); }
  std::string App(const std::string& n) const { return inst_.path("app/" + n); }
  std::string Data() const { return inst_.data(); }

  // A load of presentation `id` (CSB 5.2) whose FF server (queue 300)
  // answers request 252 with the count and `nombres`, then the empty
  // message that ends the list. The server's output is added to `err`.
  qvn::test::RunResult CargaFF(const std::string& id, const std::string& share,
                               const std::vector<std::string>& nombres) {
    std::string reglas =
        "on 252 reply 252 " + HexDe(qvn::srv::CodificaRespuestaFF(static_cast<int>(nombres.size()), ""));
    for (const std::string& n : nombres) reglas += "; on 252 reply 252 " + HexDe(qvn::srv::CodificaRespuestaFF(0, n));
    reglas += "; on 252 reply 252 -";
    const std::string cola = std::string(std::getenv("QVN_COLAS_DIR")) + "/q300.0";
    std::remove(cola.c_str());
    qvn::test::RunResult servidor;
    std::thread ff([&] {
      servidor = qvn::test::RunProgram({qvn::test::BinPath("qvnq"), "serve", "300", "-e", reglas, "-n", "1", "-t",
                                        "60000"});
    });
    qvn::test::EsperaFichero(cola);
    auto r = Cargar("52", id, {"QVN_SHARE_FF=" + share});
    ff.join();
    r.err += servidor.out + servidor.err;
    return r;
  }
};

TEST_F(CasosTest, ListFromTheFFServer) {
  Presentacion p;
  p.ff = true;
  CrearPresentacion(p);
  AnadirEntrada(p.id, {"APPFF", 'V', 100});
  const std::string share = inst_.path("ff");
  mkdir(share.c_str(), 0755);
  mkdir((share + "/APPFF").c_str(), 0755);
  WriteFile(share + "/APPFF/a.dat", "uno\ndos\n");
  WriteFile(share + "/APPFF/firma.XSIG", std::string(5000, 's'));
  WriteFile(share + "/APPFF/b.dat", "tres\n");
  WriteFile(inst_.path("secreto"), "no debe salir\n");

  auto r = CargaFF(p.id, share, {"a.dat", "firma.XSIG", "../secreto", "b.dat"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto rel = LeerRel(RutaRel(Data(), p.id));
  ASSERT_EQ(rel.size(), 4u);
  for (const RegistroRel& x : rel) EXPECT_STREQ(x.aplicacion_ff, "APPFF");
  EXPECT_STREQ(rel[0].path, (share + "/APPFF/a.dat").c_str());
  EXPECT_EQ(rel[0].formato, 'V');
  EXPECT_EQ(rel[1].formato, 'B');  // signature files travel as binary
  EXPECT_EQ(rel[1].ln_registro, 4020u);
  EXPECT_EQ(rel[2].resultado, 64);  // a name that leaves the directory is refused
  EXPECT_EQ(rel[3].formato, 'V');   // the next name keeps the entry's settings
  const auto fich = Ficheros(LeerCsb({RutaTampon(Data(), "SES001")}), false, "", 0, "");
  ASSERT_EQ(fich.size(), 3u);
  EXPECT_EQ(fich[1].flujo, std::string(5000, 's'));

  // Without the FF share path the load cannot start.
  EXPECT_EQ(Cargar("52", p.id).exit_code, 93);
}

// An accumulating load from the FF server with files loaded before, whose
// list now gives only a name that leaves the directory (listed, not read)
// and a link another account owns (not followed): no new file, the load
// ends well, touches nothing, and names the link in the listing and for
// the server.
TEST_F(CasosTest, AccumulatingFFLoadWithNoNewFileNamesTheRefusedLink) {
  if (const std::string r = qvn::test::ColaDeOtraCuenta::SinPermiso(); !r.empty()) GTEST_SKIP() << r;
  Presentacion p;
  p.ff = true;
  p.tipo_carga = 'A';
  CrearPresentacion(p);
  AnadirEntrada(p.id, {"APPFF", 'V', 100});
  const std::string share = inst_.path("ff");
  mkdir(share.c_str(), 0755);
  mkdir((share + "/APPFF").c_str(), 0755);
  WriteFile(share + "/APPFF/a.dat", "uno\n");
  auto r = CargaFF(p.id, share, {"a.dat"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string z = share + "/APPFF/z.dat";
  ASSERT_EQ(symlink((share + "/APPFF/a.dat").c_str(), z.c_str()), 0);
  ASSERT_EQ(lchown(z.c_str(), qvn::test::kUidAjeno, qvn::test::kGidAjeno), 0);
  const std::string tampon = ReadFile(RutaTampon(Data(), "SES001"));
  const std::string rel = ReadFile(RutaRel(Data(), p.id));

  r = CargaFF(p.id, share, {"../secreto", "z.dat"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string aviso = "no se carga " + z +
                            ": enlace simbolico de nobody (uid 65534), no de root: no se sigue (aplicacion APPFF); "
                            "cargados los demas";
  EXPECT_NE(r.out.find("AVISO: " + aviso + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(Data() + "/tmp/" + p.id + "E.mot"), aviso + "\n");
  EXPECT_EQ(ReadFile(RutaTampon(Data(), "SES001")), tampon);
  EXPECT_EQ(ReadFile(RutaRel(Data(), p.id)), rel);
}

TEST_F(CasosTest, BuffersInTheBufferDirectory) {
  Presentacion p;
  p.directorio_tampon = inst_.path("tampones");
  mkdir(p.directorio_tampon.c_str(), 0755);
  CrearPresentacion(p);
  AnadirEntrada(p.id, {App("a.dat"), 'B', 100});
  WriteFile(App("a.dat"), "contenido");
  auto r = Cargar("52", p.id);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string enlace = RutaTampon(Data(), "SES001");
  const std::string real = p.directorio_tampon + "/" + kLocal + "/" + kRemoto + "/SES001E";
  EXPECT_TRUE(Islink(enlace.c_str()));
  EXPECT_TRUE(FileExists(real));
  EXPECT_EQ(Ficheros(LeerCsb({enlace}), false, "", 0, "")[0].flujo, "contenido");
}

TEST_F(CasosTest, Version41HeaderInEbcdic) {
  Presentacion p;
  p.version = "41";
  p.alfabeto = 'E';
  CrearPresentacion(p);
  AnadirEntrada(p.id, {App("a.dat"), 'B', 100});
  WriteFile(App("a.dat"), "contenido");
  ASSERT_EQ(Cargar("41", p.id).exit_code, 0);
  const auto csb = LeerCsb({RutaTampon(Data(), "SES001")});
  ASSERT_EQ(csb.size(), 4u);
  const std::string& cab = csb[0].cuerpo;
  EXPECT_EQ(cab[CAB_OFF_EBCDIC], 1);
  std::string texto = std::string("SES001") + std::string(6, ' ') + kAplic;
  AsciiToEbcdic(texto.data(), texto.size());
  EXPECT_EQ(cab.substr(CAB_OFF_SESIONES, 12), texto.substr(0, 12));
  EXPECT_EQ(cab.substr(CAB_OFF_APLICACION, 6), texto.substr(12, 6));
  InicioFichero41 ini;
  ASSERT_EQ(INI41_Leer(reinterpret_cast<const unsigned char*>(csb[1].cuerpo.data()), INI41_LN, &ini), 0);
  std::string nombre = "a.dat" + std::string(39, ' ');
  AsciiToEbcdic(nombre.data(), nombre.size());
  EXPECT_EQ(std::string(ini.nombre, sizeof ini.nombre), nombre);
  EXPECT_EQ(csb[2].clave.nfich, 1);
}

TEST_F(CasosTest, AccumulatingVersion1KeepsEachBuffersOwnDataKey) {
  CrearAlmacenDes();
  Presentacion p;
  p.tipo_carga = 'A';
  p.criterio = 'F';
  p.cripto = true;
  p.vcripto = "22";
  p.confidencialidad = "DES";
  p.sesiones = {{"SES001", 1024, 1}, {"SES002", 1024, 1}};
  CrearPresentacion(p);
  AnadirEntrada(p.id, {App("*.dat"), 'B', 500});
  WriteFile(App("a.dat"), std::string(1500, 'a'));
  WriteFile(App("b.dat"), std::string(1500, 'b'));
  ASSERT_EQ(Cargar("52", p.id).exit_code, 0);
  const std::string r1 = RutaTampon(Data(), "SES001"), r2 = RutaTampon(Data(), "SES002");
  ASSERT_TRUE(FileExists(r2));
  const std::string clave1 = ReadFile(r1).substr(132 + 12 + 18 + CAB_OFF_CLAVE_DATOS, 8);
  const std::string clave2 = ReadFile(r2).substr(132 + 12 + 18 + CAB_OFF_CLAVE_DATOS, 8);
  EXPECT_NE(clave1, clave2);

  // Four new files. They all go after the last record, into the second
  // buffer; the first gets the new header. Each buffer keeps its own data
  // key, so all its records decipher with it, and the records of the two
  // buffers still follow one another.
  std::remove(App("a.dat").c_str());
  std::remove(App("b.dat").c_str());
  for (const char* n : {"c.dat", "d.dat", "e.dat", "f.dat"}) WriteFile(App(n), std::string(1500, n[0]));
  auto r = Cargar("52", p.id);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(r1).substr(132 + 12 + 18 + CAB_OFF_CLAVE_DATOS, 8), clave1);
  EXPECT_EQ(ReadFile(r2).substr(132 + 12 + 18 + CAB_OFF_CLAVE_DATOS, 8), clave2);
  EXPECT_EQ(Ficheros(LeerCsb({r1}, false), false, "", 1, "").size(), 1u);
  EXPECT_EQ(Ficheros(LeerCsb({r2}, false), false, "", 1, "").size(), 5u);
  const auto csb = LeerCsb({r1, r2});
  RegistroCabecera cab;
  ASSERT_EQ(CAB_Leer(reinterpret_cast<const unsigned char*>(csb[0].cuerpo.data()), &cab), 0);
  EXPECT_EQ(cab.ultimo_registro, csb.size());
  const auto fich = Ficheros(csb, false, "", 1, "");
  ASSERT_EQ(fich.size(), 6u);
  const char letras[] = "abcdef";
  for (size_t i = 0; i < fich.size(); ++i) EXPECT_EQ(fich[i].flujo, std::string(1500, letras[i]));
  EXPECT_EQ(LeerControl(r1).IDTransmision, std::string(LeerControl(r2).IDTransmision));
}

TEST_F(CasosTest, KeyVersionsFromKeyManagement) {
  CrearClavesRsa(Data());
  Presentacion p;
  p.cripto = true;
  p.vcripto = "30";
  p.confidencialidad = "DES";
  p.autenticacion = "RSA";
  p.gestion_claves = true;
  CrearPresentacion(p);
  AnadirEntrada(p.id, {App("a.dat"), 'B', 100});
  WriteFile(App("a.dat"), "x");
  // The association of the own key (letter P) and the partner's remote
  // subsystem (letter S), each with an active version.
  const struct {
    char tipo, letra;
    int version;
  } subsistemas[] = {{'L', kPropia[0], 7}, {'R', kSocio[0], 4}};
  for (const auto& s : subsistemas) {
    SubsistemaGC sub;
    std::memset(&sub, 0, sizeof sub);
    sub.tipo = s.tipo;
    std::snprintf(sub.local, sizeof sub.local, "%s", kLocal);
    std::snprintf(sub.remoto, sizeof sub.remoto, "%s", kRemoto);
    sub.letra = s.letra;
    std::snprintf(sub.label, sizeof sub.label, "LBL%c", s.letra);
    sub.versiones[0].estado = GC_ESTADO_ACTIVA;
    sub.versiones[0].version = static_cast<int16_t>(s.version);
    ASSERT_EQ(GCGenerarSubsistema(&sub), 0);
  }
  // The keys are read under the key-store labels of the active versions.
  auto r = Cargar("52", p.id);
  EXPECT_EQ(r.exit_code, 93) << r.out << r.err;
  for (const auto& [nombre, label] : {std::pair{std::string(kPropia), "LBLP07"}, {std::string(kSocio), "LBLS04"}})
    ASSERT_EQ(std::rename((Data() + "/cfg/.rsa/" + nombre).c_str(), (Data() + "/cfg/.rsa/" + label).c_str()), 0);
  r = Cargar("52", p.id);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string cab = LeerCsb({RutaTampon(Data(), "SES001")})[0].cuerpo;
  EXPECT_EQ(cab[CAB_OFF_LETRA_PROPIA], 'P');
  EXPECT_EQ(cab[CAB_OFF_VER_PROPIA], 0x07);
  EXPECT_EQ(cab[CAB_OFF_LETRA_SOCIO], 'S');
  EXPECT_EQ(cab[CAB_OFF_VER_SOCIO], 0x04);

  // Without an active partner version the load is refused.
  SubsistemaGC filtro;
  std::memset(&filtro, 0, sizeof filtro);
  filtro.tipo = 'R';
  std::snprintf(filtro.local, sizeof filtro.local, "%s", kLocal);
  std::snprintf(filtro.remoto, sizeof filtro.remoto, "%s", kRemoto);
  filtro.letra = kSocio[0];
  ASSERT_EQ(GCEliminarSubsistema(&filtro), 0);
  r = Cargar("52", p.id);
  EXPECT_EQ(r.exit_code, 98) << r.out << r.err;
}

// Presentations the load cannot use (93): an entity code that cannot
// travel as BCD; no APLICACION (stored so by an earlier door), which gives
// no buffer to load into and is named in the reason.
TEST_F(CasosTest, PresentationsTheLoadCannotUse) {
  struct Caso {
    const char* nombre;
    std::function<void(Presentacion&)> cambia;
    std::string motivo;  // "" when none is given
  };
  const Caso casos[] = {
      {"entity code", [](Presentacion& p) { p.local = "A0000X001"; }, ""},
      {"no APLICACION",
       [](Presentacion& p) {
         p.id = "PRESA";
         p.aplic = "";
       },
       "la presentacion PRESA no tiene APLICACION: sin ella la carga no tiene tampon donde dejar los ficheros"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    Presentacion p;
    c.cambia(p);
    CrearPresentacion(p);
    AnadirEntrada(p.id, {App("a.dat"), 'B', 100});
    WriteFile(App("a.dat"), "x");
    auto r = Cargar("52", p.id);
    EXPECT_EQ(r.exit_code, 93) << r.out << r.err;
    if (c.motivo.empty()) continue;
    EXPECT_NE(r.out.find("[93]\nMOTIVO: " + c.motivo + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(Data() + "/tmp/" + p.id + "E.mot"), c.motivo + "\n");
  }
}

TEST_F(CasosTest, TruncatedCsbUnderTheBufferLoader) {
  Presentacion p;
  CrearPresentacion(p);
  RegistroPerfilG perfil;
  ASSERT_EQ(LeerPerfilSesionZOP('P', p.id.c_str(), &perfil), 0);
  // A header saying 3 records, then a start record whose body is cut short.
  RegistroCabecera cab;
  std::memcpy(cab.entidad, kLocal, 9);
  std::memcpy(cab.aplicacion, kAplic, 6);
  cab.version = 52;
  cab.ultimo_registro = 3;
  cab.ln_max = 100;
  std::string csb(CAB_LN_TOTAL, '\0');
  ClaveCSB k;
  k.nreg = 1;
  k.longitud = CAB_LN;
  auto* b = reinterpret_cast<unsigned char*>(csb.data());
  ASSERT_EQ(CSB_PackClave(&k, b), 0);
  ASSERT_EQ(CAB_Escribir(&cab, b + CSB_LN_CLAVE), 0);
  unsigned char pre[CSB_LN_CLAVE];
  k.nreg = 2;
  k.id = CSB_INICIO;
  k.longitud = 100;
  ASSERT_EQ(CSB_PackClave(&k, pre), 0);
  csb += std::string(reinterpret_cast<char*>(pre), sizeof pre) + std::string(40, 'x');
  const std::string ruta = inst_.path("corto.csb");
  WriteFile(ruta, csb);
  EXPECT_EQ(LoadTampon(&perfil, ruta.c_str(), 1), 66);
  EXPECT_FALSE(FileExists(RutaTampon(Data(), "SES001")));
  EXPECT_FALSE(FileExists(ruta));
}

}  // namespace
