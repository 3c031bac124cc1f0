// qvnpareja writes what the servers and converters read back: profiles
// through the profile store, key files under the local entity's password;
// bad command lines are refused before anything is written.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>

#include "common/testkit/testkit.h"
#include "crypto/pkey.h"
#include "keystore/env_passwd.h"
#include "platform/claves/claves.h"
#include "platform/perfil/log_operador.h"
#include "platform/perfil/perfil.h"
#include "platform/perfil/tests/como_antes.h"

namespace {

using qvn::test::BinPath;
using qvn::test::FileExists;
using qvn::test::ReadFile;
using qvn::test::RunProgram;
using qvn::test::RunResult;

class Qvnpareja : public qvn::test::InstallationTest {
 protected:
  RunResult Orden(std::vector<std::string> args) {
    args.insert(args.begin(), BinPath("qvnpareja"));
    return RunProgram(args);
  }
  void Bien(std::vector<std::string> args) {
    const RunResult r = Orden(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
};

TEST_F(Qvnpareja, LaEscuchaLocalYLaDireccionRemotaDeUnaSesion) {
  Bien({"local", "000000001", "ENTIDADA", "-p", "7101"});
  Bien({"sesion", "S1", "000000001", "000000002", "000001", "-r", "127.0.0.1:7102"});
  Perfil_local pl{};
  ASSERT_EQ(LeerPerfilLocal(&pl), 0);
  EXPECT_STREQ(pl.escucha[0].ip, "127.0.0.1");
  EXPECT_STREQ(pl.escucha[0].puerto, "7101");
  EXPECT_STREQ(pl.escucha[1].ip, "");
  EXPECT_EQ(pl.tout_conexion_tcp, 30);
  Perfil_sesion ps{};
  ASSERT_EQ(CodesToSesion(nullptr, "000000001", "000000002", "000001", &ps), 0);
  EXPECT_STREQ(ps.red.remotas[0].ip, "127.0.0.1");
  EXPECT_STREQ(ps.red.remotas[0].puerto, "7102");
  for (const std::vector<std::string>& mala :
       {std::vector<std::string>{"local", "000000001", "-p", "0"},
        std::vector<std::string>{"local", "000000001", "-t", "1000"},
        std::vector<std::string>{"sesion", "S2", "000000001", "000000002", "000002", "-r", "127.0.0.1"},
        std::vector<std::string>{"sesion", "S2", "000000001", "000000002", "000002", "-r", "h:99999"}}) {
    EXPECT_EQ(Orden(mala).exit_code, 1) << mala.back();
  }
  EXPECT_NE(CodesToSesion(nullptr, "000000001", "000000002", "000002", &ps), 0);
  // An installation's local profile changes only when asked in words, and
  // the change is told field by field.
  auto r = Orden({"local", "000000009", "OTRA"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("qvnpareja: la instalacion ya tiene perfil local (CODIGO LOCAL 000000001); para cambiarlo, "
                       "--cambia (cambiaria CODIGO LOCAL '000000001' -> '000000009'; NOMBRE LOCAL 'ENTIDADA' -> "
                       "'OTRA'"),
            std::string::npos)
      << r.err;
  ASSERT_EQ(LeerPerfilLocal(&pl), 0);
  EXPECT_STREQ(pl.codigo_local, "000000001");
  Bien({"local", "000000001", "ENTIDADA", "-p", "7101"});  // the same: nothing to change
  r = Orden({"local", "000000001", "ENTIDADA", "-p", "7101", "-t", "2", "--cambia"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "qvnpareja: perfil local cambiado: TOUT CONEXION TCP '30' -> '2'\n");
  ASSERT_EQ(LeerPerfilLocal(&pl), 0);
  EXPECT_EQ(pl.tout_conexion_tcp, 2);
  r = Orden({"local", "000000009", "ENTIDADA", "-p", "7101", "-t", "2", "--cambia"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("CODIGO LOCAL '000000001' -> '000000009'; las sesiones y presentaciones guardan cada una su "
                       "CODIGO LOCAL (000000001)"),
            std::string::npos)
      << r.err;
}

// An installation listening on its own address, and a session that calls
// the first address of its list and admits the others as callers' ones.
TEST_F(Qvnpareja, DireccionPropiaYDireccionesAdmitidas) {
  Bien({"local", "000000001", "ENTIDADA", "-p", "127.0.0.2:7101"});
  Perfil_local pl{};
  ASSERT_EQ(LeerPerfilLocal(&pl), 0);
  EXPECT_STREQ(pl.escucha[0].ip, "127.0.0.2");
  EXPECT_STREQ(pl.escucha[0].puerto, "7101");
  Bien({"sesion", "S1", "000000001", "000000002", "000001", "-r", "127.0.0.3:7102,127.0.0.1,otro.example:7200"});
  Perfil_sesion ps{};
  ASSERT_EQ(CodesToSesion(nullptr, "000000001", "000000002", "000001", &ps), 0);
  const char* esperadas[][2] = {{"127.0.0.3", "7102"}, {"127.0.0.1", ""}, {"otro.example", "7200"}, {"", ""}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(ps.red.remotas[i].ip, esperadas[i][0]) << i;
    EXPECT_STREQ(ps.red.remotas[i].puerto, esperadas[i][1]) << i;
  }
  for (const std::vector<std::string>& mala :
       {std::vector<std::string>{"local", "000000001", "-p", ":7101"},
        std::vector<std::string>{"local", "000000001", "-p", "127.0.0.2:0"},
        std::vector<std::string>{"sesion", "S2", "000000001", "000000002", "000002", "-r", "127.0.0.1,127.0.0.3:7102"},
        std::vector<std::string>{"sesion", "S2", "000000001", "000000002", "000002", "-r", "127.0.0.3:7102,,h"},
        std::vector<std::string>{"sesion", "S2", "000000001", "000000002", "000002", "-r", "h:1,a,b,c,d,e,f"}}) {
    EXPECT_EQ(Orden(mala).exit_code, 1) << mala.back();
  }
  EXPECT_NE(CodesToSesion(nullptr, "000000001", "000000002", "000002", &ps), 0);
}

// The -r list becomes the DIRECCION IP REMOTA slots as given, and the
// session rules judge them: a refusal is their reason on one line, status
// 1, without the usage text; a session that only answers (-x R) may have a
// first slot without a port.
TEST_F(Qvnpareja, LasDireccionesRemotasLasJuzganLasReglas) {
  Bien({"local", "000000001"});
  const std::string red = "Validando datos generales:Validando opciones:Validando datos red: ";
  const struct {
    std::vector<std::string> opciones;
    const char* motivo;  // null: stored
    const char* remotas[3][2];
  } casos[] = {
      {{"-r", "127.0.0.22,127.0.0.1"},
       "La sesion llama (EXTREMO LLAMANTE X): su primera IP remota no tiene puerto", {}},
      {{"-r", "127.0.0.22,127.0.0.1", "-x", "L"},
       "La sesion llama (EXTREMO LLAMANTE L): su primera IP remota no tiene puerto", {}},
      {{"-r", ":7102"}, "Puerto sin direccion IP", {}},
      {{"-r", "127.0.0.3:7102,:7103"}, "Puerto sin direccion IP", {}},
      {{"-r", "127.0.0.3:99999"}, "Rango: 0-65535", {}},
      {{"-r", "127.0.0.3:71a"}, "Rango: 0-65535", {}},
      // No call reaches port 0, in the first address or another.
      {{"-r", "127.0.0.3:0"}, "Puerto 0: una direccion a la que se llama necesita un puerto de 1 a 65535", {}},
      {{"-r", "127.0.0.3:7102,127.0.0.1:00", "-x", "R"},
       "Puerto 0: una direccion a la que se llama necesita un puerto de 1 a 65535", {}},
      {{"-r", "127.0.0.22,127.0.0.1", "-x", "R"}, nullptr, {{"127.0.0.22", ""}, {"127.0.0.1", ""}, {"", ""}}},
      {{"-r", "127.0.0.3:7102,127.0.0.1", "-x", "R"}, nullptr, {{"127.0.0.3", "7102"}, {"127.0.0.1", ""}, {"", ""}}},
      // Callers checked against no address: no caller would get in.
      {{"-x", "R", "-i"}, "VALIDAR IP REMOTA S: falta la DIRECCION IP REMOTA", {}},
      {{"-r", "127.0.0.1", "-x", "R", "-i"}, nullptr, {{"127.0.0.1", ""}, {"", ""}, {"", ""}}},
  };
  int n = 0;
  for (const auto& c : casos) {
    char cifras[8];
    std::snprintf(cifras, sizeof cifras, "%06d", ++n);
    const std::string aplic = cifras, nombre = "S" + aplic;
    std::string traza;
    for (const std::string& o : c.opciones) traza += o + " ";
    SCOPED_TRACE(traza);
    std::vector<std::string> args = {"sesion", nombre, "000000001", "000000002", aplic};
    args.insert(args.end(), c.opciones.begin(), c.opciones.end());
    const RunResult r = Orden(args);
    Perfil_sesion ps{};
    if (c.motivo != nullptr) {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err, "qvnpareja: sesion " + nombre + " no admitido por las reglas de los perfiles: " + red + c.motivo +
                           "\n");
      EXPECT_NE(LeerPerfilSesion(nombre.c_str(), nullptr, &ps), 0);
      continue;
    }
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(LeerPerfilSesion(nombre.c_str(), nullptr, &ps), 0);
    EXPECT_EQ(ps.extremo_llamante, 'R');
    for (int i = 0; i < 3; ++i) {
      EXPECT_STREQ(ps.red.remotas[i].ip, c.remotas[i][0]) << i;
      EXPECT_STREQ(ps.red.remotas[i].puerto, c.remotas[i][1]) << i;
    }
  }
}

TEST_F(Qvnpareja, LosPerfilesSeLeenComoLosEscribio) {
  Bien({"local", "000000001", "ENTIDADA"});
  Bien({"sesion", "SPAGOS", "000000001", "000000002", "000003", "-r", "127.0.0.2:7102", "-l", "2048", "-v", "51"});
  Bien({"sesion", "SCOBROS", "000000001", "000000002", "000004", "-r", "127.0.0.2:7102"});
  Bien({"presentacion", "PAGOS", "000000001", "000000002", "000003,000004", "-v", "52", "-e", "-k", "-c", "30", "-a",
        "TD3", "-p", "CLAVEA30000001", "-s", "CLAVEB30000002", "-d", "/recibidos/", "-r", "A", "-u", "U", "-x", "F"});
  Bien({"fichero", "PAGOS", "/datos/*.txt", "-f", "F", "-l", "200", "-a", "A", "-t", "-z", "-u", "D"});

  Perfil_local pl{};
  ASSERT_EQ(LeerPerfilLocal(&pl), 0);
  EXPECT_STREQ(pl.codigo_local, "000000001");
  Perfil_sesion ps{};
  ASSERT_EQ(CodesToSesion(nullptr, "000000001", "000000002", "000003", &ps), 0);
  EXPECT_STREQ(ps.sesion, "SPAGOS");
  EXPECT_EQ(ps.longitud_tampon, 2048);
  RegistroPerfilG p{};
  ASSERT_EQ(LeerPerfilPresentacion("PAGOS", &p), 0);
  EXPECT_STREQ(p.ver_zop_remota, "52");
  EXPECT_STREQ(p.num_sesiones_qvn, "02");
  EXPECT_STREQ(p.aplic_qvn[0], "000003");
  EXPECT_STREQ(p.aplic_qvn[1], "000004");
  EXPECT_EQ(p.ascii_ebcdic[0], 'E');
  EXPECT_EQ(p.confirmar_descargas[0], 'S');
  EXPECT_EQ(p.criptografia[0], 'S');
  EXPECT_STREQ(p.version_criptografia, "30");
  EXPECT_STREQ(p.confidencialidad, "TD3");
  EXPECT_STREQ(p.autenticacion, "RSA");
  EXPECT_STREQ(p.label_local, "CLAVEA30000001");
  EXPECT_STREQ(p.label_remota, "CLAVEB30000002");
  EXPECT_STREQ(p.destino_recepcion, "/recibidos/");
  EXPECT_EQ(p.traducir_recepcion[0], 'A');
  EXPECT_EQ(p.delimitador_recepcion[0], 'U');
  EXPECT_EQ(p.criterio_division[0], 'F');
  unsigned long n = 0;
  RegistroFicheroG f{};
  ASSERT_EQ(LeerFicheroZOP("PAGOS", &n, &f), 0);
  EXPECT_STREQ(f.nombre_fichero, "/datos/*.txt");
  EXPECT_EQ(f.formato[0], 'F');
  EXPECT_STREQ(f.longitud_registro, "00200");
  EXPECT_EQ(f.traducir[0], 'S');
  EXPECT_EQ(f.compresion[0], 'F');
  EXPECT_EQ(f.delimitador[0], 'D');
}

// A translated text travels in the other character set: the entry's
// command says what the receiver's presentation needs to get it back.
TEST_F(Qvnpareja, UnTextoTraducidoDiceLoQueNecesitaElReceptor) {
  Bien({"local", "000000001", "ENTIDADA"});
  Bien({"sesion", "S1", "000000001", "000000002", "000001", "-r", "127.0.0.2:7102"});
  Bien({"presentacion", "TEXTOS", "000000001", "000000002", "000001", "-v", "41"});
  const struct {
    std::vector<std::string> opciones;
    std::string salida;
  } casos[] = {
      {{"-f", "V", "-a", "A", "-t"},
       "TRADUCIR S: el fichero viaja en EBCDIC; el receptor lo tiene en ASCII solo con TRADUCIR EN RECEPCION A en su "
       "presentacion (qvnpareja presentacion -r A)\n"},
      {{"-f", "F", "-l", "80", "-a", "E", "-t"},
       "TRADUCIR S: el fichero viaja en ASCII; el receptor lo tiene en EBCDIC solo con TRADUCIR EN RECEPCION E en su "
       "presentacion (qvnpareja presentacion -r E)\n"},
      {{"-f", "V", "-a", "A"}, ""},
      {{"-f", "B"}, ""},
  };
  int n = 0;
  for (const auto& c : casos) {
    // A file of its own for each case: a presentation lists a file once.
    std::vector<std::string> args = {"fichero", "TEXTOS", "/datos/t" + std::to_string(++n) + ".txt"};
    args.insert(args.end(), c.opciones.begin(), c.opciones.end());
    const RunResult r = Orden(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.salida) << c.opciones.back();
  }
  // Asked for its usage: on the standard output, status 0.
  const RunResult r = Orden({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("qvnpareja fichero <presentacion> <patron>"), std::string::npos) << r.out;
}

// An identifier is stored in Latin-1, the set the server serves: typed in
// UTF-8 under a UTF-8 locale it is stored decoded; under C, where the bytes
// are taken as given, the UTF-8 letter would hold a byte the server refuses,
// so it is refused naming the letter and nothing is stored. "fichero"
// finds the presentation typed in UTF-8 under either locale, and under C
// takes a path whose UTF-8 letter holds such a byte: a path is bytes.
TEST_F(Qvnpareja, UnIdentificadorSeGuardaComoElServidorLoSirve) {
  Bien({"local", "000000001", "ENTIDADA"});
  Bien({"sesion", "S1", "000000001", "000000002", "000001", "-r", "127.0.0.2:7102"});
  Bien({"sesion", "S2", "000000001", "000000002", "000002", "-r", "127.0.0.2:7102"});
  const std::vector<std::string> utf8 = {"LC_ALL=C.UTF-8"}, c = {"LC_ALL=C"};
  const auto orden = [](std::vector<std::string> args, const std::vector<std::string>& entorno) {
    args.insert(args.begin(), BinPath("qvnpareja"));
    return RunProgram(args, "", entorno);
  };
  RunResult r = orden({"presentacion", "CAMI\xC3\x93N", "000000001", "000000002", "000002"}, c);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("PRESENTACION: caracter '\xD3' (U+00D3) escrito en UTF-8 (C3 93): 0x93 es de control en "
                       "Latin-1"),
            std::string::npos)
      << r.err;
  RegistroPerfilG p{};
  EXPECT_EQ(LeerPerfilPresentacion("CAMI\xC3\x93N", &p), PERFIL_NO_EXISTE);
  EXPECT_EQ(LeerPerfilPresentacion("CAMI\xD3N", &p), PERFIL_NO_EXISTE);
  r = orden({"presentacion", "CAMI\xC3\x93N", "000000001", "000000002", "000001"}, utf8);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(LeerPerfilPresentacion("CAMI\xD3N", &p), PERFIL_OK);

  // One an earlier build stored in UTF-8 (typed under C): found as typed.
  RegistroPerfilG antigua = p;
  std::memset(antigua.presentacion, 0, sizeof antigua.presentacion);
  std::memcpy(antigua.presentacion, "RUT\xC3\x93N", 7);
  qvn::test::PresentacionComoAntes(inst_.home(), antigua);

  const std::string datos = inst_.path("datos");
  ASSERT_EQ(::mkdir(datos.c_str(), 0755), 0);
  const struct {
    std::vector<std::string> entorno;
    std::string presentacion;
    std::string ruta;
    int estado;
  } casos[] = {
      {utf8, "CAMI\xC3\x93N", datos + "/a.txt", 0},
      {c, "CAMI\xC3\x93N", datos + "/N\xC3\x93MINA.txt", 0},
      {c, "CAMI\xD3N", datos + "/b.txt", 0},
      {utf8, "OTRA\xC3\x93N", datos + "/c.txt", 2},
      {utf8, "RUT\xC3\x93N", datos + "/d.txt", 0},
  };
  for (const auto& x : casos) {
    SCOPED_TRACE(x.entorno[0] + " " + x.ruta);
    r = orden({"fichero", x.presentacion, x.ruta}, x.entorno);
    EXPECT_EQ(r.exit_code, x.estado) << r.err;
    if (x.estado != 0) {
      EXPECT_NE(r.err.find("no existe la presentacion " + x.presentacion + "\n"), std::string::npos) << r.err;
    }
  }
  ASSERT_EQ(GetNumOfFiles("CAMI\xD3N"), 3);
  EXPECT_EQ(GetNumOfFiles("RUT\xC3\x93N"), 1);
  EXPECT_EQ(GetNumOfFiles("RUT\xD3N"), 0);
  unsigned long n = 2;
  RegistroFicheroG f{};
  ASSERT_EQ(LeerFicheroZOP("CAMI\xD3N", &n, &f), 0);
  EXPECT_EQ(std::string(f.nombre_fichero), datos + "/N\xC3\x93MINA.txt");
}

// A session name is judged by the rule of a presentation identifier: under
// C the UTF-8 "Ó" (C3 93) holds a byte Latin-1 reads as a control, which
// the engine's log would blank, so it is refused naming the letter and
// saying how to type it; under a UTF-8 locale it is stored in Latin-1.
TEST_F(Qvnpareja, UnNombreDeSesionSeJuzgaComoUnIdentificador) {
  Bien({"local", "000000001", "ENTIDADA"});
  const auto sesion = [](const std::string& entorno) {
    return RunProgram({BinPath("qvnpareja"), "sesion", "CAMI\xC3\x93N", "000000001", "000000002", "000003", "-r",
                       "127.0.0.2:7102"},
                      "", {entorno});
  };
  RunResult r = sesion("LC_ALL=C");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("SESION: caracter '\xD3' (U+00D3) escrito en UTF-8 (C3 93): 0x93 es de control en Latin-1; "
                       "bajo C tecleelo con LC_ALL=C.UTF-8"),
            std::string::npos)
      << r.err;
  Perfil_sesion s{};
  EXPECT_EQ(LeerPerfilSesion("CAMI\xC3\x93N", nullptr, &s), PERFIL_NO_EXISTE);
  EXPECT_EQ(LeerPerfilSesion("CAMI\xD3N", nullptr, &s), PERFIL_NO_EXISTE);
  r = sesion("LC_ALL=C.UTF-8");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(LeerPerfilSesion("CAMI\xD3N", nullptr, &s), PERFIL_OK);
}

// A public key imported under a name that already holds one replaces it,
// and says so on the error stream (the output stays for tables) and in the
// engine's operator log; a first import says nothing.
TEST_F(Qvnpareja, ImportarSobreUnaClaveExistenteLoDiceYLoAnota) {
  Bien({"local", "000000001"});
  Bien({"clave", "CLAVEA", inst_.path("CLAVEA.pub"), "-b", "1024"});
  Bien({"clave", "CLAVEC", inst_.path("CLAVEC.pub"), "-b", "1024"});
  const std::string aviso = "sustituye la clave publica de SOCIO (la ";
  const struct {
    const char* publico;
    const char* guardada;  // null: nothing replaced (a new name, or the same key)
  } casos[] = {{"CLAVEA.pub", nullptr}, {"CLAVEC.pub", "SOCIO.anterior"}, {"CLAVEA.pub", "SOCIO.anterior.2"},
               {"CLAVEA.pub", nullptr}};
  std::vector<std::string> anotados;  // the log names the kept file within the key directory
  for (const auto& c : casos) {
    const RunResult r = Orden({"importa", "SOCIO", inst_.path(c.publico)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    if (c.guardada != nullptr) anotados.push_back(aviso + "anterior queda como " + c.guardada + ")");
    EXPECT_EQ(r.err, c.guardada != nullptr
                         ? "qvnpareja: " + aviso + "clave anterior queda en " + inst_.path("cfg/.rsa/") + c.guardada + ")\n"
                         : "")
        << c.publico;
    EXPECT_EQ(r.out, "") << c.publico;
    FiltroLog f{};
    std::memset(f.nombre, '0', sizeof f.nombre - 1);
    f.edicion = kEdicionLogProtocolo;
    std::vector<std::string> lineas;
    LeerLogCompleto(&f, &lineas);
    ASSERT_EQ(lineas.size(), anotados.size()) << c.publico;
    for (size_t i = 0; i < lineas.size(); ++i) {
      EXPECT_EQ(lineas[i].substr(20, 6), "SOCIO ") << lineas[i];
      EXPECT_NE(lineas[i].find(anotados[i]), std::string::npos) << lineas[i];
    }
  }
  // The key held is the last one imported.
  EXPECT_EQ(ReadFile(inst_.path("cfg/.rsa/SOCIO")), ReadFile(inst_.path("CLAVEA.pub")));
}

// Every door of qvnpareja that writes a key over one held under that name
// keeps the former beside it and says where; the same key again replaces
// nothing. A public key never takes the place of a private key: refused,
// naming it, with nothing changed.
TEST_F(Qvnpareja, UnaClaveSustituidaSeGuardaYUnaPrivadaNoPasaAPublica) {
  Bien({"local", "000000001"});
  Bien({"clave", "CLAVEA", inst_.path("CLAVEA.pub"), "-b", "1024"});
  Bien({"clave", "CLAVEC", inst_.path("CLAVEC.pub"), "-b", "1024"});
  Bien({"importa", "CLAVEB", inst_.path("CLAVEC.pub")});
  Bien({"importa", "SOCIO", inst_.path("CLAVEC.pub")});
  const std::string rsa = inst_.path("cfg/.rsa/");
  const struct {
    const char* nombre;
    std::vector<std::string> args;
    std::string clave;     // the key file replaced
    std::string guardada;  // where the former is kept
    std::string aviso;     // what is said
  } casos[] = {
      {"clave over A's own private key", {"clave", "CLAVEA", inst_.path("A2.pub"), "-b", "1024"}, rsa + "CLAVEA",
       rsa + "CLAVEA.anterior", "qvnpareja: CLAVEA: la clave anterior queda en " + rsa + "CLAVEA.anterior\n"},
      {"clave over the partner's public key", {"clave", "CLAVEB", inst_.path("B2.pub"), "-b", "1024"},
       rsa + "CLAVEB", rsa + "CLAVEB.anterior",
       "qvnpareja: CLAVEB: la clave anterior queda en " + rsa + "CLAVEB.anterior\n"},
      {"clave over the public file it writes", {"clave", "CLAVED", inst_.path("CLAVEC.pub"), "-b", "1024"},
       inst_.path("CLAVEC.pub"), inst_.path("CLAVEC.pub.anterior"),
       "qvnpareja: " + inst_.path("CLAVEC.pub") + ": la clave anterior queda en " + inst_.path("CLAVEC.pub.anterior") +
           "\n"},
      {"importa over a public key", {"importa", "SOCIO", inst_.path("CLAVEA.pub")}, rsa + "SOCIO",
       rsa + "SOCIO.anterior",
       "qvnpareja: sustituye la clave publica de SOCIO (la clave anterior queda en " + rsa + "SOCIO.anterior)\n"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const std::string antes = ReadFile(c.clave);
    const RunResult r = Orden(c.args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find(c.aviso), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(c.guardada), antes);
    EXPECT_NE(ReadFile(c.clave), antes);
  }
  // The same public key again: nothing replaced, nothing said.
  RunResult r = Orden({"importa", "SOCIO", inst_.path("CLAVEA.pub")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(FileExists(rsa + "SOCIO.anterior.2"));
  // A private key is never replaced by a public one (A's own, with B's
  // public key; the second pair's own public half).
  for (const std::string& privada : {std::string("CLAVEA"), std::string("CLAVEC")}) {
    SCOPED_TRACE(privada);
    const std::string antes = ReadFile(rsa + privada);
    r = Orden({"importa", privada, inst_.path(privada == "CLAVEA" ? "B2.pub" : "CLAVEC.pub.anterior")});
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_EQ(r.err, "qvnpareja: " + rsa + privada + " es una clave privada: no se sustituye por una clave publica\n");
    EXPECT_EQ(ReadFile(rsa + privada), antes);
  }
  EXPECT_FALSE(FileExists(rsa + "CLAVEA.anterior.2"));
  EXPECT_FALSE(FileExists(rsa + "CLAVEC.anterior"));
}

// The session fields the engine reads: options against the stored record.
TEST_F(Qvnpareja, LasOpcionesDeSesionLleganAlPerfil) {
  Bien({"local", "000000001"});
  Bien({"sesion", "SPLANA", "000000001", "000000002", "000001", "-r", "127.0.0.2:7102"});
  Bien({"sesion", "SCIFRA", "000000001", "000000002", "000002", "-r", "127.0.0.2:7102", "-c", "40", "-a", "AES", "-p",
        "CLAVEA", "-s", "CLAVEB", "-i", "-k", "-z", "V", "-d", "-b", "25", "-l", "4096", "-e", "E", "-x", "L", "-m",
        "-o", "S", "-t", "30", "-y", "45", "-w", "2", "-v", "52"});
  Bien({"sesion", "SDES", "000000001", "000000002", "000003", "-r", "127.0.0.2:7102", "-c", "22", "-z", "S", "-v",
        "41"});
  struct Caso {
    const char* aplic;
    int32_t cripto, conf, aut, compresion, crc, desconexion, bloque, longitud, tout, tsinc, reintentos, version;
    char validar, sentido, extremo, llamada, modo;
    const char *propia, *socio;
  };
  // Without -b and -l a session takes the session defaults: BLOQUE EMISION
  // 50, LONGITUD TAMPON 4050.
  const Caso casos[] = {
      {"000001", PS_CRIPTO_NO, PS_ALG_NINGUNO, PS_AUT_NINGUNA, PS_COMPRESION_NO, 0, 0, 50, 4050, 60, 60, 2, 52, 'N', 'X',
       'X', 'S', 'C', "", ""},
      {"000002", PS_CRIPTO_V40, PS_ALG_AES, PS_AUT_RSA, PS_COMPRESION_V, 1, 1, 25, 4096, 30, 45, 2, 52, 'S', 'E', 'L',
       'N', 'S', "CLAVEA", "CLAVEB"},
      {"000003", PS_CRIPTO_V22, PS_ALG_NINGUNO, PS_AUT_DES, PS_COMPRESION_S, 0, 0, 50, 4050, 60, 60, 2, 41, 'N', 'X', 'X',
       'S', 'C', "", ""},
  };
  for (const Caso& c : casos) {
    Perfil_sesion ps{};
    ASSERT_EQ(CodesToSesion(nullptr, "000000001", "000000002", c.aplic, &ps), 0) << c.aplic;
    EXPECT_EQ(ps.version_cripto, c.cripto) << c.aplic;
    EXPECT_EQ(ps.confidencialidad, c.conf) << c.aplic;
    EXPECT_EQ(ps.autenticacion, c.aut) << c.aplic;
    EXPECT_EQ(ps.compresion, c.compresion) << c.aplic;
    EXPECT_EQ(ps.crc, c.crc) << c.aplic;
    EXPECT_EQ(ps.desconexion_automatica, c.desconexion) << c.aplic;
    EXPECT_EQ(ps.bloque_emision, c.bloque) << c.aplic;
    EXPECT_EQ(ps.longitud_tampon, c.longitud) << c.aplic;
    EXPECT_EQ(ps.time_out[0], c.tout) << c.aplic;
    EXPECT_EQ(ps.timeout_sincronizacion[0], c.tsinc) << c.aplic;
    EXPECT_EQ(ps.reintentos, c.reintentos) << c.aplic;
    EXPECT_EQ(ps.num_version, c.version) << c.aplic;
    EXPECT_EQ(ps.red.validar_ip_remota, c.validar) << c.aplic;
    EXPECT_EQ(ps.sentido_trafico, c.sentido) << c.aplic;
    EXPECT_EQ(ps.extremo_llamante, c.extremo) << c.aplic;
    EXPECT_EQ(ps.llamada_automatica, c.llamada) << c.aplic;
    EXPECT_EQ(ps.servidor_cliente, c.modo) << c.aplic;
    EXPECT_STREQ(ps.label_clave_local, c.propia) << c.aplic;
    EXPECT_STREQ(ps.label_clave_remota, c.socio) << c.aplic;
  }
}

TEST_F(Qvnpareja, LaClavePrivadaSeAbreConLaDeLaEntidadYLaPublicaSeImporta) {
  Bien({"local", "000000001"});
  Bien({"clave", "CLAVEA", inst_.path("CLAVEA.pub"), "-b", "1024"});
  Bien({"importa", "SOCIO", inst_.path("CLAVEA.pub")});
  const std::string dir = inst_.path("cfg/.rsa");
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/CLAVEA").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  char err[QVNCR_ERR_SIZE] = {};
  EVP_PKEY* privada = QVNCR_PKEY_read(dir.c_str(), "CLAVEA", 0, env_passwd("000000001"), err);
  ASSERT_NE(privada, nullptr) << err;
  EXPECT_EQ(QVNCR_PKEY_size(privada), 128);
  EXPECT_EQ(QVNCR_PKEY_read(dir.c_str(), "CLAVEA", 0, "otra", err), nullptr);
  EVP_PKEY* publica = QVNCR_PKEY_read(dir.c_str(), "SOCIO", 1, nullptr, err);
  ASSERT_NE(publica, nullptr) << err;
  QVNCR_PKEY_free(privada);
  QVNCR_PKEY_free(publica);
}

TEST_F(Qvnpareja, OrdenesIncorrectasSeRechazanSinEscribir) {
  const std::vector<std::vector<std::string>> malas = {
      {},
      {"otra"},
      {"local"},
      {"local", "12345678"},                                      // code of 8 characters
      {"sesion", "S", "000000001", "000000002"},                   // missing application
      // buffer length below 252
      {"sesion", "S", "000000001", "000000002", "000001", "-r", "127.0.0.2:7102", "-l", "100"},
      {"presentacion", "P", "000000001", "000000002", "000001", "-v", "50"},
      {"presentacion", "P", "000000001", "000000002", "000001", "-c", "40"},  // cipher without keys
      {"presentacion", "P", "000000001", "000000002", "000001", "-u", "X"},
      {"fichero", "P", "/x", "-f", "Z"},
      {"fichero", "P", "/x", "-q"},
      {"clave", "../fuera", inst_.path("x.pub")},
      {"clave", "..", inst_.path("x.pub")},
      {"clave", "CON BLANCO", inst_.path("x.pub")},
      {"clave", "CTRL\x1b", inst_.path("x.pub")},
      {"importa", "a/b", inst_.path("x.pub")},
      {"sesion", "S/1", "000000001", "000000002", "000001", "-r", "127.0.0.2:7102"},
      {"sesion", "S", "..", "000000002", "000001", "-r", "127.0.0.2:7102"},
      {"sesion", "S", "000000001", "000000002", "AP LIC", "-r", "127.0.0.2:7102"},
      {"presentacion", "..", "000000001", "000000002", "000001"},
      {"presentacion", "P\n2", "000000001", "000000002", "000001"},
      {"presentacion", "P", "000000001", "0000/0002", "A"},
      {"presentacion", "P", "000000001", "000000002", "000001,.."},
      {"presentacion", "P", "000000001", "000000002", "000001", "-c", "40", "-a", "AES", "-p", "../k", "-s", "B"},
      {"fichero", "a/b", "/x"},
      // RSA without labels
      {"sesion", "S", "000000001", "000000002", "000001", "-r", "127.0.0.2:7102", "-c", "40", "-a", "AES"},
      {"sesion", "S", "000000001", "000000002", "000001", "-r", "127.0.0.2:7102", "-c", "40", "-v", "51", "-p", "A",
       "-s", "B"},
      {"sesion", "S", "000000001", "000000002", "000001", "-r", "127.0.0.2:7102", "-c", "30", "-a", "AES", "-p", "A",
       "-s", "B"},
      {"sesion", "S", "000000001", "000000002", "000001", "-r", "127.0.0.2:7102", "-c", "40", "-n", "DES"},
      {"sesion", "S", "000000001", "000000002", "000001", "-r", "127.0.0.2:7102", "-c", "25"},
      // cipher without a version
      {"sesion", "S", "000000001", "000000002", "000001", "-r", "127.0.0.2:7102", "-a", "AES"},
      {"sesion", "S", "000000001", "000000002", "000001", "-r", "127.0.0.2:7102", "-c", "40", "-p", "../k", "-s", "B"},
      {"sesion", "S", "000000001", "000000002", "000001", "-r", "127.0.0.2:7102", "-z", "L"},
      {"sesion", "S", "000000001", "000000002", "000001", "-r", "127.0.0.2:7102", "-e", "Q"},
      {"sesion", "S", "000000001", "000000002", "000001", "-r", "127.0.0.2:7102", "-b", "0"},
      {"sesion", "S", "000000001", "000000002", "000001", "-r", "127.0.0.2:7102", "-v", "45"},
      {"local", "00000/001"},
  };
  for (const auto& m : malas) {
    const RunResult r = Orden(m);
    EXPECT_EQ(r.exit_code, 1) << testing::PrintToString(m);
    EXPECT_NE(r.err.find("qvnpareja: "), std::string::npos) << r.err;
  }
  RegistroPerfilG p{};
  EXPECT_NE(LeerPerfilPresentacion("P", &p), 0);
  EXPECT_FALSE(FileExists(inst_.path("x.pub")));
  // A name taken, or a command that needs the local profile first: 2.
  Bien({"sesion", "S", "000000001", "000000002", "000001", "-r", "127.0.0.2:7102"});
  EXPECT_EQ(Orden({"sesion", "S", "000000001", "000000002", "000001", "-r", "127.0.0.2:7102"}).exit_code, 2);
  EXPECT_EQ(Orden({"clave", "CLAVEA", inst_.path("x.pub")}).exit_code, 2);
}

// A session carries one presentation: a second one over the same session
// codes (the way back, say) is refused naming the presentation that uses it,
// so no received file can be named after the wrong one.
TEST_F(Qvnpareja, UnaSesionLlevaUnaSolaPresentacion) {
  Bien({"local", "000000001"});
  Bien({"sesion", "S", "000000001", "000000002", "000001", "-r", "127.0.0.2:7102"});
  Bien({"presentacion", "IDA", "000000001", "000000002", "000001"});
  const RunResult r = Orden({"presentacion", "VUELTA", "000000001", "000000002", "000001"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("se esta usando en IDA"), std::string::npos) << r.err;
  RegistroPerfilG p{};
  EXPECT_NE(LeerPerfilPresentacion("VUELTA", &p), 0);
}

// A session's codes are stored in the normal form the other doors store
// and the presentations look them up by: a presentation typed with the same
// short code finds its session. A code whose normal form would drop a
// digit is refused naming it, and nothing is stored.
TEST_F(Qvnpareja, LosCodigosDeUnaSesionSeGuardanEnSuFormaNormal) {
  Bien({"local", "A1234567B"});
  const struct {
    const char* tecleado;
    const char* guardado;
  } casos[] = {{"1234", "000012340"}, {"C123", "C00001230"}, {"123D", "00000123D"}, {"01234567", "012345670"}};
  int n = 0;
  for (const auto& c : casos) {
    const std::string aplic = "00010" + std::to_string(++n), sesion = "S" + aplic;
    Bien({"sesion", sesion, "A1234567B", c.tecleado, aplic, "-r", "127.0.0.2:7102"});
    Perfil_sesion ps{};
    ASSERT_EQ(LeerPerfilSesion(sesion.c_str(), nullptr, &ps), 0);
    EXPECT_STREQ(ps.codigo_remoto, c.guardado) << c.tecleado;
    EXPECT_STREQ(ps.codigo_local, "A1234567B");
    Bien({"presentacion", "P" + aplic, "A1234567B", c.tecleado, aplic});
  }
  const RunResult r = Orden({"sesion", "S8", "A1234567B", "12345678", "000199", "-r", "127.0.0.2:7102"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Codigo de entidad 12345678: de la posicion 2 a la 8 caben 7 cifras"), std::string::npos)
      << r.err;
  Perfil_sesion ps{};
  EXPECT_NE(LeerPerfilSesion("S8", nullptr, &ps), 0);
}

// The DES key store of the DES modes: the master key and the application
// keys come from the standard input and never show; a label is 14
// characters, the transport label is -t.
TEST_F(Qvnpareja, AlmacenDesYClavesDeAplicacion) {
  const std::string hmk = "0123456789ABCDEF0123456789ABCDEF", otra = "FEDCBA9876543210FEDCBA9876543210";
  const std::string clave = "13579BDF02468ACE";
  auto con = [&](std::vector<std::string> args, const std::string& entrada) {
    args.insert(args.begin(), BinPath("qvnpareja"));
    return RunProgram(args, entrada);
  };
  Bien({"local", "000000001"});
  const struct {
    std::vector<std::string> args;
    std::string entrada;
    int salida;
    std::string texto;
  } casos[] = {
      {{"almacen"}, hmk + "\n" + otra + "\n", 2, "no coinciden"},
      {{"almacen"}, "0123\n0123\n", 2, "32 caracteres"},
      {{"almacen"}, "0123446789ABCDEF0123446789ABCDEF\n0123446789ABCDEF0123446789ABCDEF\n", 2, "paridad impar"},
      {{"almacen"}, hmk + "\n" + hmk + "\n", 0, "creado"},
      {{"almacen"}, hmk + "\n" + hmk + "\n", 0, "ya tiene"},
      {{"almacen"}, otra + "\n" + otra + "\n", 2, "otra Clave Maestra"},
      {{"clavedes", "CORTA"}, clave + "\n", 1, "14 bytes"},
      {{"clavedes", "ETIQUETA000001", "-t"}, clave + "\n", 1, "un label o -t"},
      {{"clavedes", "ETIQUETA000001"}, "123\n", 2, "16 o 32"},
      {{"clavedes", "etiqueta000001"}, clave + "\n", 0, ""},
      {{"clavedes", "-t"}, clave + clave + "\n", 0, ""},
      // The same key again replaces nothing; another one keeps the store
      // that held the former beside the new one, and says where.
      {{"clavedes", "ETIQUETA000001"}, clave + "\n", 0, ""},
      {{"clavedes", "ETIQUETA000001"}, "02468ACE13579BDF\n", 0,
       "ETIQUETA000001: la clave anterior queda en " + inst_.path("ckds.des.anterior") + "\n"},
  };
  for (const auto& c : casos) {
    const RunResult r = con(c.args, c.entrada);
    EXPECT_EQ(r.exit_code, c.salida) << testing::PrintToString(c.args) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.texto), std::string::npos) << r.out << r.err;
    for (const std::string& k : {hmk, otra, clave}) EXPECT_EQ((r.out + r.err).find(k), std::string::npos);
  }
  const std::string almacen = qvn::test::ReadFile(inst_.path("ckds.des"));
  EXPECT_NE(almacen.find("ETIQUETA000001"), std::string::npos);
  const std::string anterior = qvn::test::ReadFile(inst_.path("ckds.des.anterior"));
  EXPECT_NE(anterior.find("ETIQUETA000001"), std::string::npos);
  EXPECT_NE(anterior, almacen);
  EXPECT_FALSE(FileExists(inst_.path("ckds.des.anterior.2")));
  EXPECT_NE(almacen.find("PP912522162237"), std::string::npos);
  EXPECT_EQ(almacen.find(clave), std::string::npos);
}

// The key-file secret written before or after the private keys: every key
// opens under it.
TEST_F(Qvnpareja, SecretoAntesODespuesDeLasClaves) {
  Bien({"local", "000000001"});
  Bien({"clave", "ANTES", inst_.path("antes.pub"), "-b", "1024"});
  const RunResult r = RunProgram({BinPath("qvnpareja"), "secreto"}, "un secreto de prueba\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("1 clave(s)"), std::string::npos) << r.out;
  Bien({"clave", "DESPUES", inst_.path("despues.pub"), "-b", "1024"});
  struct stat st {};
  ASSERT_EQ(::stat(inst_.path("cfg/passwd.secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string pw = env_passwd("000000001");
  EXPECT_NE(pw, env_passwd_incorporada("000000001"));
  char err[QVNCR_ERR_SIZE] = {};
  for (const char* nombre : {"ANTES", "DESPUES"}) {
    EVP_PKEY* k = QVNCR_PKEY_read(inst_.path("cfg/.rsa").c_str(), nombre, 0, pw.c_str(), err);
    EXPECT_NE(k, nullptr) << nombre << ": " << err;
    QVNCR_PKEY_free(k);
  }
  EXPECT_EQ(RunProgram({BinPath("qvnpareja"), "secreto"}, "\n").exit_code, 2);
}

// A file made read-only where it stands (a read-only bind mount over
// itself) while the object lives: it is read as before, but no link to it is
// made and nothing is renamed over it. Needs root: `Hecho` says whether.
class SoloLectura {
 public:
  explicit SoloLectura(const std::string& ruta) : ruta_(ruta) {
    montado_ = ::mount(ruta.c_str(), ruta.c_str(), nullptr, MS_BIND, nullptr) == 0;
    hecho_ = montado_ && ::mount(nullptr, ruta.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  ~SoloLectura() {
    if (montado_) ::umount2(ruta_.c_str(), MNT_DETACH);
  }
  SoloLectura(const SoloLectura&) = delete;
  SoloLectura& operator=(const SoloLectura&) = delete;
  bool Hecho() const { return hecho_; }

 private:
  std::string ruta_;
  bool montado_ = false, hecho_ = false;
};

// The names of a directory, in order.
std::vector<std::string> Entradas(const std::string& dir) {
  std::vector<std::string> r;
  for (const auto& e : std::filesystem::directory_iterator(dir)) r.push_back(e.path().filename().string());
  std::sort(r.begin(), r.end());
  return r;
}

// A new key-file secret moves every private key or none: a key that cannot
// be rewritten at any step (its new file cannot be made, it cannot be put
// in place, or the secret itself cannot be) leaves every key and the secret
// as they were and names what failed; once nothing stands in the way, every
// key opens under the new secret and each former key and the former secret
// are kept beside them, named.
TEST_F(Qvnpareja, UnSecretoNuevoPasaTodasLasClavesONinguna) {
  Bien({"local", "000000001"});
  const std::vector<std::string> claves = {"A", "B", "C"};
  for (const std::string& n : claves) Bien({"clave", n, inst_.path(n + ".pub"), "-b", "1024"});
  const std::string rsa = inst_.path("cfg/.rsa"), cfg = inst_.path("cfg"), secreto = cfg + "/passwd.secret";
  RunResult r = RunProgram({BinPath("qvnpareja"), "secreto"}, "primer secreto\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("3 clave(s)"), std::string::npos) << r.out;
  for (const std::string& n : claves) ::unlink((rsa + "/" + n + ".anterior").c_str());
  std::map<std::string, std::string> antes;
  for (const std::string& n : claves) antes[n] = ReadFile(rsa + "/" + n);
  const std::string secreto_antes = ReadFile(secreto);
  const std::vector<std::string> en_rsa = Entradas(rsa);
  ASSERT_EQ(en_rsa, claves);
  const std::vector<std::string> en_cfg = Entradas(cfg);

  enum Bloqueo { kTemporalOcupado, kClaveSoloLectura, kSecretoSoloLectura };
  const struct {
    const char* nombre;
    Bloqueo bloqueo;
    std::string motivo;
  } casos[] = {
      // The new file of B cannot be made: nothing was put in place yet.
      {"temporal de B ocupado", kTemporalOcupado, "qvnpareja: clave B: [PKEY_write][" + rsa + "/.B.nueva]:File exists"},
      // A is in place when B cannot be: A goes back.
      {"B de solo lectura", kClaveSoloLectura,
       "qvnpareja: no se guarda la clave existente, no se escribe otra: " + rsa + "/B.anterior: "},
      // Every key is in place when the secret cannot be: they all go back.
      {"secreto de solo lectura", kSecretoSoloLectura,
       "qvnpareja: no se guarda el secreto anterior: " + cfg + "/passwd.secret.anterior: "},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::unique_ptr<SoloLectura> ro;
    if (c.bloqueo == kTemporalOcupado) {
      ASSERT_EQ(::mkdir((rsa + "/.B.nueva").c_str(), 0700), 0);
    } else {
      ro = std::make_unique<SoloLectura>(c.bloqueo == kClaveSoloLectura ? rsa + "/B" : secreto);
      if (!ro->Hecho()) {
        std::cout << "[ SALTADO ] " << c.nombre << ": sin montajes (hace falta root)\n";
        continue;
      }
    }
    r = RunProgram({BinPath("qvnpareja"), "secreto"}, "segundo secreto\n");
    ro.reset();
    ::rmdir((rsa + "/.B.nueva").c_str());
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_EQ(r.err.rfind(c.motivo, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("; ninguna clave ni el secreto cambian"), std::string::npos) << r.err;
    for (const std::string& n : claves) EXPECT_EQ(ReadFile(rsa + "/" + n), antes[n]) << n;
    EXPECT_EQ(ReadFile(secreto), secreto_antes);
    EXPECT_EQ(Entradas(rsa), en_rsa);
    EXPECT_EQ(Entradas(cfg), en_cfg);
  }

  r = RunProgram({BinPath("qvnpareja"), "secreto"}, "segundo secreto\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("3 clave(s)"), std::string::npos) << r.out;
  const std::string pw = env_passwd("000000001");
  char err[QVNCR_ERR_SIZE] = {};
  for (const std::string& n : claves) {
    EVP_PKEY* k = QVNCR_PKEY_read(rsa.c_str(), n.c_str(), 0, pw.c_str(), err);
    EXPECT_NE(k, nullptr) << n << ": " << err;
    QVNCR_PKEY_free(k);
    EXPECT_EQ(ReadFile(rsa + "/" + n + ".anterior"), antes[n]) << n;
    EXPECT_NE(r.err.find("qvnpareja: " + n + ": la clave anterior queda en " + rsa + "/" + n + ".anterior\n"),
              std::string::npos)
        << r.err;
  }
  EXPECT_EQ(ReadFile(secreto + ".anterior"), secreto_antes);
  EXPECT_NE(r.err.find("qvnpareja: el secreto anterior queda en " + secreto + ".anterior\n"), std::string::npos)
      << r.err;

  // The same secret again replaces nothing.
  const std::vector<std::string> hechas = Entradas(rsa), en_cfg_ahora = Entradas(cfg);
  const std::string a = ReadFile(rsa + "/A");
  r = RunProgram({BinPath("qvnpareja"), "secreto"}, "segundo secreto\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("0 clave(s)"), std::string::npos) << r.out;
  EXPECT_EQ(Entradas(rsa), hechas);
  EXPECT_EQ(Entradas(cfg), en_cfg_ahora);
  EXPECT_EQ(ReadFile(rsa + "/A"), a);
}

// The authentication of a presentation as the presentation rules take it.
TEST_F(Qvnpareja, AutenticacionDeLaPresentacion) {
  Bien({"local", "000000001"});
  const std::string l1 = "ETIQUETA000001", l2 = "ETIQUETA000002";
  const struct {
    std::vector<std::string> opc;
    int salida;
    const char* autenticacion;
  } casos[] = {
      {{"-c", "22", "-p", "A", "-s", "B"}, 0, ""},
      {{"-c", "22", "-n", "RSA", "-p", "A", "-s", "B"}, 1, nullptr},
      {{"-c", "30", "-a", "TD2", "-n", "DES", "-p", l1, "-s", l2}, 0, "DES"},
      {{"-c", "30", "-a", "DES", "-p", l1, "-s", l2}, 0, "RSA"},
      {{"-c", "30", "-a", "DES", "-p", "CLAVEA", "-s", l2}, 1, nullptr},
      {{"-c", "40", "-a", "AES", "-n", "DES", "-p", l1, "-s", l2}, 1, nullptr},
      {{"-n", "RSA"}, 1, nullptr},
  };
  int i = 0;
  for (const auto& c : casos) {
    const std::string id = "P" + std::to_string(++i);
    const std::string aplic = "00000" + std::to_string(i);
    // A "22" presentation rides a session ciphered with "22".
    std::vector<std::string> sesion = {"sesion", "S" + aplic, "000000001", "000000002", aplic, "-r", "127.0.0.2:7102"};
    if (std::find(c.opc.begin(), c.opc.end(), "22") != c.opc.end()) sesion.insert(sesion.end(), {"-c", "22"});
    Bien(sesion);
    std::vector<std::string> args = {"presentacion", id, "000000001", "000000002", aplic};
    args.insert(args.end(), c.opc.begin(), c.opc.end());
    const RunResult r = Orden(args);
    EXPECT_EQ(r.exit_code, c.salida) << testing::PrintToString(c.opc) << r.err;
    RegistroPerfilG p{};
    if (c.autenticacion == nullptr) {
      EXPECT_NE(LeerPerfilPresentacion(id.c_str(), &p), 0);
      continue;
    }
    ASSERT_EQ(LeerPerfilPresentacion(id.c_str(), &p), 0);
    EXPECT_STREQ(p.autenticacion, c.autenticacion) << testing::PrintToString(c.opc);
  }
}

// The kit writes only what the menus' rules accept: a refused profile is
// not written, and the rule's own text says why.
TEST_F(Qvnpareja, LoQueLasReglasRechazanNoSeEscribe) {
  Bien({"local", "000000001"});
  Bien({"sesion", "S1", "000000001", "000000002", "000001", "-r", "127.0.0.2:7102"});
  Bien({"sesion", "S2", "000000001", "000000002", "000002", "-r", "127.0.0.2:7102", "-v", "41"});
  Bien({"presentacion", "P1", "000000001", "000000002", "000001"});
  struct Caso {
    std::vector<std::string> orden;
    const char* motivo;
  };
  const std::vector<Caso> casos = {
      {{"sesion", "ST", "000000001", "000000002", "TEXTOS", "-r", "127.0.0.2:7102"}, "Error en el campo Aplicaci"},
      {{"sesion", "ST", "000000001", "000000002", "000009", "-r", "127.0.0.2:7102", "-w", "3"},
       "Numero maximo reintentos 3 rango admitido 0..2"},
      {{"sesion", "ST", "000000001", "000000002", "000009", "-r", "127.0.0.2:7102", "-l", "1024"}, "Longitud"},
      // A calling session with nothing to call.
      {{"sesion", "ST", "000000001", "000000002", "000009"},
       "La sesion llama (EXTREMO LLAMANTE X): falta la direccion IP remota"},
      {{"sesion", "ST", "000000001", "000000002", "000009", "-x", "L"},
       "La sesion llama (EXTREMO LLAMANTE L): falta la direccion IP remota"},
      {{"presentacion", "P2", "000000001", "000000002", "000002", "-v", "41", "-c", "40", "-p", "A", "-s", "B"},
       "Versiones validas : 2.2 y 3.0"},
      {{"presentacion", "P2", "000000001", "000000002", "000002", "-c", "40", "-p", "CLAVEA", "-s", "CLAVEB"},
       "longitud de label incorrecta: con GESTION CLAVES la clave es la letra del subsistema de gestion de claves"},
      {{"presentacion", "P2", "000000001", "000000002", "000002", "-v", "41", "-k"},
       "Opcion incompatible con version QUIrven/G remota"},
      {{"presentacion", "P2", "000000001", "000000002", "000009"}, "La sesion 000000001-000000002-000009 no existe"},
      {{"fichero", "P1", "/datos/b.bin", "-f", "B", "-a", "A"}, "El formato binario no tiene alfabeto"},
      {{"fichero", "P1", "/datos/b.bin", "-t"}, "No es posible traducir sin alfabeto"},
      {{"fichero", "P1", "/datos/v.txt", "-f", "V", "-u", "D"}, "Delimitador solo para formato fijo"},
  };
  for (const Caso& c : casos) {
    const RunResult r = Orden(c.orden);
    EXPECT_EQ(r.exit_code, 1) << testing::PrintToString(c.orden) << r.err;
    EXPECT_NE(r.err.find("no admitido por las reglas de los perfiles"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.motivo), std::string::npos) << c.motivo << "\n" << r.err;
  }
  Perfil_sesion ps{};
  EXPECT_NE(LeerPerfilSesion("ST", nullptr, &ps), 0);
  RegistroPerfilG p{};
  EXPECT_NE(LeerPerfilPresentacion("P2", &p), 0);
  EXPECT_EQ(GetNumOfFiles("P1"), 0);
  // A binary entry by default has no alphabet; a session no more than two
  // retries.
  Bien({"fichero", "P1", "/datos/b.bin"});
  // A file the presentation lists already is refused naming its entry: the
  // load would send it twice.
  const RunResult otra = Orden({"fichero", "P1", "/datos/b.bin"});
  EXPECT_EQ(otra.exit_code, 2);
  EXPECT_EQ(otra.err, "qvnpareja: fichero de P1: PRESENTACION P1: NOMBRE FICHERO /datos/b.bin ya en su fichero 1\n");
  // So is another spelling of it.
  for (const std::string otra_forma : {"/datos//b.bin", "//datos/./b.bin"}) {
    const RunResult r = Orden({"fichero", "P1", otra_forma});
    EXPECT_EQ(r.exit_code, 2) << otra_forma;
    EXPECT_EQ(r.err, "qvnpareja: fichero de P1: PRESENTACION P1: NOMBRE FICHERO " + otra_forma +
                         " ya en su fichero 1 (/datos/b.bin)\n");
  }
  EXPECT_EQ(GetNumOfFiles("P1"), 1);
  // A relative name is stored as typed and compared as the load, from the
  // server's directory, reaches it: "sub/.." takes nothing away there.
  Bien({"fichero", "P1", "datos/t.txt"});
  for (const std::string otra_forma : {"datos/sub/../t.txt", "./datos/x/y/../../t.txt"}) {
    const RunResult r = Orden({"fichero", "P1", otra_forma});
    EXPECT_EQ(r.exit_code, 2) << otra_forma;
    EXPECT_EQ(r.err, "qvnpareja: fichero de P1: PRESENTACION P1: NOMBRE FICHERO " + otra_forma +
                         " ya en su fichero 2 (datos/t.txt)\n");
  }
  Bien({"fichero", "P1", "datos/sub/../../t.txt"});
  EXPECT_EQ(GetNumOfFiles("P1"), 3);
  unsigned long n = 0;
  RegistroFicheroG f{};
  ASSERT_EQ(LeerFicheroZOP("P1", &n, &f), 0);
  EXPECT_STREQ(f.formato, "B");
  EXPECT_STREQ(f.alfabeto, "N");
  ASSERT_EQ(LeerPerfilSesion("S1", nullptr, &ps), 0);
  EXPECT_EQ(ps.reintentos, 2);
}

// A fixed record may be as long as the format allows (99999 bytes); one
// past it is refused naming the range, and nothing is written.
TEST_F(Qvnpareja, LongitudDeRegistroHastaLaDelFormato) {
  Bien({"local", "000000001"});
  Bien({"sesion", "S1", "000000001", "000000002", "000001", "-r", "127.0.0.2:7102"});
  Bien({"presentacion", "P1", "000000001", "000000002", "000001"});
  Bien({"fichero", "P1", "/datos/f.dat", "-f", "F", "-l", "99999"});
  const RunResult r = Orden({"fichero", "P1", "/datos/g.dat", "-f", "F", "-l", "100000"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("longitud invalido: 100000 (de 1 a 99999)"), std::string::npos) << r.err;
  EXPECT_EQ(GetNumOfFiles("P1"), 1);
  unsigned long n = 0;
  RegistroFicheroG f{};
  ASSERT_EQ(LeerFicheroZOP("P1", &n, &f), 0);
  EXPECT_STREQ(f.longitud_registro, "99999");
}

// NOMBRE FICHERO is stored as typed, up to its 255 characters: a control
// character in it is refused naming the field and the character, one
// character more naming the field and the limit, and nothing is written. A
// name at the limit comes back whole from a dump read into an empty
// installation.
TEST_F(Qvnpareja, NombreDeFicheroSinControlesYHastaSuLimite) {
  Bien({"local", "000000001"});
  Bien({"sesion", "S1", "000000001", "000000002", "000001", "-r", "127.0.0.2:7102"});
  Bien({"presentacion", "P1", "000000001", "000000002", "000001"});
  const struct {
    std::string nombre;
    int estado;
    std::string motivo;
  } casos[] = {
      {"/datos/a\x1b[2Jb.txt", 1, "NOMBRE FICHERO: caracter de control 0x1B (ESC) no admitido"},
      {"/datos/a\rb.txt", 1, "NOMBRE FICHERO: caracter de control 0x0D (CR) no admitido"},
      {"/datos/a\nb.txt", 1, "NOMBRE FICHERO: caracter de control 0x0A (LF) no admitido"},
      {"/datos/a\ab.txt", 1, "NOMBRE FICHERO: caracter de control 0x07 (BEL) no admitido"},
      {"/datos/" + std::string(249, 'n'), 2, "NOMBRE FICHERO: hasta 255 bytes (256 dados)"},
      // A date pair the dump's import would turn into the day's date.
      {"/datos/envio %D/rel.v01", 2,
       "NOMBRE FICHERO: \"%D\" se leeria como fecha al importar (/datos/envio %D/rel.v01); para listar un \"%D\" literal escriba \"[%]D\"; una fecha en el nombre solo la pone un fichero de comandos (perfcfg -f, zopperfi)"},
      {"/datos/rel%y", 2, "NOMBRE FICHERO: \"%y\" se leeria como fecha al importar (/datos/rel%y); para listar un \"%y\" literal escriba \"[%]y\"; una fecha en el nombre solo la pone un fichero de comandos (perfcfg -f, zopperfi)"},
      // A blank at its end, which the dump's field line would lose.
      {"/datos/rel.v01 ", 2,
       "NOMBRE FICHERO: blanco al final (\"/datos/rel.v01 \"): un volcado y su importacion no lo devolverian"},
      // A name that ends as a directory's lists no file to load.
      {"/datos/t.txt/.", 2,
       "NOMBRE FICHERO: \"/datos/t.txt/.\" nombra un directorio (acaba en \"/\", \"/.\" o \"/..\"), no un fichero que cargar"},
      {"/datos/t.txt/", 2,
       "NOMBRE FICHERO: \"/datos/t.txt/\" nombra un directorio (acaba en \"/\", \"/.\" o \"/..\"), no un fichero que cargar"},
      {"datos/..", 2,
       "NOMBRE FICHERO: \"datos/..\" nombra un directorio (acaba en \"/\", \"/.\" o \"/..\"), no un fichero que cargar"},
  };
  for (const auto& c : casos) {
    const RunResult r = Orden({"fichero", "P1", c.nombre});
    EXPECT_EQ(r.exit_code, c.estado) << r.err;
    EXPECT_NE(r.err.find("qvnpareja: " + c.motivo + "\n"), std::string::npos) << r.err;
  }
  EXPECT_EQ(GetNumOfFiles("P1"), 0);

  const std::string nombre = "/datos/" + std::string(248, 'n');
  Bien({"fichero", "P1", nombre});
  unsigned long n = 0;
  RegistroFicheroG f{};
  ASSERT_EQ(LeerFicheroZOP("P1", &n, &f), 0);
  EXPECT_EQ(std::string(f.nombre_fichero), nombre);
  // Both editions dumped, read into an empty installation, dumped there.
  const std::string otra = inst_.path("otra");
  for (const char* d : {"", "/cfg", "/bin", "/log", "/tmp", "/tmp/colas"}) ::mkdir((otra + d).c_str(), 0700);
  const std::vector<std::string> env_otra = {"QVN_HOME=" + otra, "QVN_DATA=" + otra,
                                             "QVN_COLAS_DIR=" + otra + "/tmp/colas"};
  std::string volcados[2];
  for (const auto& env : {std::vector<std::string>{}, env_otra}) {
    std::string& v = volcados[env.empty() ? 0 : 1];
    for (const char* prog : {"qvnperfi", "zopperfi"}) {
      const RunResult r = RunProgram({BinPath(prog), "-r", "-a"}, "", env);
      ASSERT_EQ(r.exit_code, 0) << prog << r.err;
      v += r.out;
    }
    if (!env.empty()) break;
    const std::string fichero = inst_.path("volcado.txt");
    for (const char* prog : {"qvnperfi", "zopperfi"}) {
      const RunResult r = RunProgram({BinPath(prog), "-r", "-a"});
      qvn::test::WriteFile(fichero, r.out);
      const RunResult i = RunProgram({"env", "-C", otra, BinPath(prog), "-f" + fichero}, "", env_otra);
      ASSERT_EQ(i.exit_code, 0) << prog << i.err;
    }
  }
  EXPECT_NE(volcados[0].find("NOMBRE FICHERO                 = " + nombre + " \n"), std::string::npos) << volcados[0];
  EXPECT_EQ(volcados[1], volcados[0]);
}

// A private key that cannot be written leaves no public key behind either.
TEST_F(Qvnpareja, ClaveQueNoSeGuardaEnteraNoDejaNada) {
  Bien({"local", "000000001"});
  ASSERT_EQ(::mkdir(inst_.path("cfg/.rsa").c_str(), 0700) == 0 || errno == EEXIST, true);
  ASSERT_EQ(::mkdir(inst_.path("cfg/.rsa/OCUPADA").c_str(), 0700), 0);  // the private key's name is taken
  const RunResult r = Orden({"clave", "OCUPADA", inst_.path("ocupada.pub"), "-b", "1024"});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_FALSE(FileExists(inst_.path("ocupada.pub")));
  // The public file's directory missing: nothing is written at all.
  const RunResult r2 = Orden({"clave", "NUEVA", inst_.path("no/hay/nueva.pub"), "-b", "1024"});
  EXPECT_EQ(r2.exit_code, 2) << r2.err;
  EXPECT_FALSE(FileExists(inst_.path("cfg/.rsa/NUEVA")));
}

// The key exchange of key management between two installations, as the
// kit makes it for the "40" presentations: each side's own subsystem and its
// key file, inserted on the other side with gcinsert and confirmed back,
// leaves both key versions active on both sides under the labels the
// converters read; the rules then take a "40" presentation naming the
// letters.
TEST_F(Qvnpareja, IntercambioDeClavesDeLaGestionDeClaves) {
  const std::string codigo[2] = {"000000001", "000000002"}, letra[2] = {"A", "B"};
  std::string dir[2];
  auto en = [&](int lado, std::vector<std::string> args) {
    if (args[0].find('/') == std::string::npos) args.insert(args.begin(), BinPath("qvnpareja"));
    return RunProgram(args, "", {"QVN_HOME=" + dir[lado], "QVN_DATA=" + dir[lado]});
  };
  for (int l = 0; l < 2; ++l) {
    dir[l] = inst_.path(letra[l]);
    ASSERT_EQ(en(l, {"local", codigo[l]}).exit_code, 0);
  }
  // The files it writes are the installation's: 0640 whatever the umask.
  const mode_t umask_antes = ::umask(022);
  for (int l = 0; l < 2; ++l) {
    const RunResult r = en(l, {"gestion", letra[l], codigo[1 - l], inst_.path(letra[l] + ".claves"), "-b", "1024"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  // Nothing more to export, and no partner's key to confirm yet.
  EXPECT_EQ(en(0, {"gestion", "A", codigo[1], inst_.path("otra.claves")}).exit_code, 2);
  EXPECT_EQ(en(0, {"confirmacion", "B", codigo[1], inst_.path("B.confirmacion")}).exit_code, 2);
  for (int l = 0; l < 2; ++l) {
    const int otro = 1 - l;
    RunResult r = en(otro, {BinPath("gcinsert"), "-f", inst_.path(letra[l] + ".claves")});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    r = en(otro, {"confirmacion", letra[l], codigo[l], inst_.path(letra[l] + ".confirmacion")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = en(l, {BinPath("gcinsert"), "-f", inst_.path(letra[l] + ".confirmacion")});
    ASSERT_EQ(r.exit_code, 0) << r.out;
  }
  ::umask(umask_antes);
  for (const std::string f : {"A.claves", "B.claves", "A.confirmacion", "B.confirmacion"}) {
    struct stat st {};
    ASSERT_EQ(::stat(inst_.path(f).c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777, 0640u) << f;
  }
  const std::string casa = std::getenv("QVN_HOME");
  for (int l = 0; l < 2; ++l) {
    setenv("QVN_HOME", dir[l].c_str(), 1);
    CodigosSubsistemaGC cod{};
    std::snprintf(cod.local, sizeof cod.local, "%s", codigo[l].c_str());
    std::snprintf(cod.remoto, sizeof cod.remoto, "%s", codigo[1 - l].c_str());
    char label[GC_LABEL_VERSION] = {};
    cod.letra = letra[l][0];
    EXPECT_EQ(GCDameVersionClaveActiva('L', 0, &cod, label), 1) << letra[l];
    EXPECT_EQ(std::string(label), "P" + letra[l] + codigo[l] + "01");
    EXPECT_TRUE(FileExists(dir[l] + "/cfg/.rsa/" + label)) << label;
    cod.letra = letra[1 - l][0];
    EXPECT_EQ(GCDameVersionClaveActiva('R', 0, &cod, label), 1) << letra[l];
    EXPECT_EQ(std::string(label), "R" + letra[1 - l] + codigo[1 - l] + "01");
    EXPECT_TRUE(FileExists(dir[l] + "/cfg/.rsa/" + label)) << label;
  }
  setenv("QVN_HOME", casa.c_str(), 1);
  ASSERT_EQ(en(0, {"sesion", "S000001", codigo[0], codigo[1], "000001", "-r", "127.0.0.2:7102"}).exit_code, 0);
  const RunResult r =
      en(0, {"presentacion", "P40", codigo[0], codigo[1], "000001", "-c", "40", "-a", "AES", "-p", "A", "-s", "B"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

}  // namespace
