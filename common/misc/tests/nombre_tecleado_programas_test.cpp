// A name typed to a command to look something up is found as the doors that
// store names store it (decoded by the locale into Latin-1) and, failing
// that, as typed (a record an earlier build stored in UTF-8); a name found
// neither way is named, as typed, in the reason. The doors: zopcmd -p (the
// presentation it sends the server), perfcfg -Esesion=, the dumps of
// zopperfi and qvnperfi (-r -s), sesmsg (the session it sends the engine)
// and depdel -u, under a UTF-8 locale, a Latin-1 one and C.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "common/testkit/locale_latin1.h"
#include "common/testkit/testkit.h"
#include "platform/perfil/perfil.h"
#include "profiles/lib/tests/fixtures.h"
#include "tools/qvnq/tests/fondo.h"

namespace {

using qvn::test::BinPath;
using qvn::test::Hex;
using qvn::test::RunProgram;
using qvn::test::RunResult;

// "NÓMINA" with a suffix: as stored (Latin-1), in UTF-8 (an earlier build's
// record, and what a UTF-8 terminal types).
std::string Latin1(int n) { return "N\xD3MINA" + std::to_string(n); }
std::string Utf8(int n) { return "N\xC3\x93MINA" + std::to_string(n); }

// The final notice of a request: the presentation's result 87.
std::string Aviso87() {
  std::string b(120, '\0');
  b.replace(59, 4, "_FIN");
  b[119] = 87;
  return Hex(b);
}

struct Puerta {
  const char* nombre;
  // Stores a record under `nombre`, as the store's own functions write it.
  std::function<void(const std::string& nombre, int n)> guarda;
  // Runs the door with the typed name and checks it acted on the record
  // stored under `guardado` or, when `existe` is false, that it said,
  // naming `tecleado`, that there is none.
  std::function<void(const std::vector<std::string>& entorno, const std::string& tecleado,
                     const std::string& guardado, bool existe, int n)>
      corre;
};

class NombreTecleado : public qvn::test::InstallationTest {};

// A presentation and a session stored under `nombre` (each session with
// an application of its own).
void GuardaPresentacion(const std::string& nombre, int) {
  RegistroPerfilG p{};
  p.tipo = 'P';
  std::strncpy(p.presentacion, nombre.c_str(), sizeof p.presentacion - 1);
  ASSERT_EQ(AnadirPerfilSesionZOP('P', nombre.c_str(), &p), PERFIL_OK);
}
void GuardaSesion(const std::string& nombre, int n) {
  ImagenPerfilSesion img = perfiles::prueba::ImagenSesionValida(nombre, "0004" + std::to_string(10 + n));
  Perfil_sesion reg{};
  VSes_TextToSesion(&img, &reg);
  ASSERT_EQ(AnadirPerfilSesion(nombre.c_str(), &reg), PERFIL_OK);
}

// The dump of one name by an importer (-r -s): the stored record, or the
// reason naming the name as typed.
auto Volcado(const char* programa) {
  return [programa](const std::vector<std::string>& entorno, const std::string& tecleado,
                    const std::string& guardado, bool existe, int) {
    const RunResult r = RunProgram({BinPath(programa), "-r", "-s" + tecleado}, "", entorno);
    if (existe) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_NE(r.out.find("= " + guardado + " \n"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.exit_code, 7);
      EXPECT_NE(r.err.find("\tError.- " + tecleado + " no esta dada de alta"), std::string::npos) << r.err;
    }
  };
}

TEST_F(NombreTecleado, FoundAsStoredThenAsTypedOrNamedInTheReason) {
  const qvn::test::LocaleLatin1 latin1(inst_.path("locale"));
  if (!latin1.motivo().empty()) GTEST_SKIP() << latin1.motivo();
  const Puerta puertas[] = {
      {"zopcmd -p", GuardaPresentacion,
       // The server (qvnq) answers 87 whatever it is sent: what matters is
       // the name sent, and the reason when none is stored.
       [this](const std::vector<std::string>& entorno, const std::string& tecleado, const std::string& guardado,
              bool existe, int n) {
         qvnq_test::Fondo servidor(
             {BinPath("qvnq"), "serve", "79", "-t", "60000", "-e", "on 100 reply 112 " + Aviso87() + "; on 110 exit 0"},
             inst_.path("qvnq" + std::to_string(n) + ".out"));
         ASSERT_TRUE(servidor.EsperarTexto("READY 79.0"));
         const RunResult r = RunProgram({BinPath("zopcmd"), "-o", "LoadE", "-w", "-p", tecleado}, "", entorno);
         EXPECT_EQ(r.exit_code, 87) << r.err;
         EXPECT_EQ(servidor.Esperar(), 0);
         std::smatch m;
         const std::string salida = servidor.Salida();
         ASSERT_TRUE(std::regex_search(salida, m, std::regex("type=100 name=LoadE .* body=([0-9a-f]+)"))) << salida;
         EXPECT_EQ(m[1].str().substr(0, 2 * (guardado.size() + 1)), Hex(guardado + '\0'));
         EXPECT_EQ(r.err, existe ? "" : "zopcmd: no existe la presentacion " + tecleado + "\n");
       }},
      {"perfcfg -Esesion", GuardaSesion,
       [](const std::vector<std::string>& entorno, const std::string& tecleado, const std::string& guardado,
          bool existe, int) {
         const RunResult r = RunProgram(
             {BinPath("perfcfg"), "-Eop=M", "-Eperfil=QVN", "-Esesion=" + tecleado, "-Etimeout=45"}, "", entorno);
         Perfil_sesion s{};
         if (existe) {
           EXPECT_EQ(r.exit_code, 0) << r.err;
           ASSERT_EQ(LeerPerfilSesion(guardado.c_str(), nullptr, &s), PERFIL_OK);
           EXPECT_EQ(s.time_out[0], 45);
         } else {
           EXPECT_EQ(r.exit_code, 4);
           EXPECT_NE(r.err.find("perfcfg: -Esesion : no existe la sesion " + tecleado + "\n"), std::string::npos)
               << r.err;
         }
       }},
      // The dumps: the importers' -s (perfcfg -r passes its names on).
      {"zopperfi -r -s", GuardaPresentacion, Volcado("zopperfi")},
      {"qvnperfi -r -s", GuardaSesion, Volcado("qvnperfi")},
      // The engine (qvnq on its queue) is sent the stored name; a name
      // stored nowhere is refused and nothing is sent.
      {"sesmsg", GuardaSesion,
       [this](const std::vector<std::string>& entorno, const std::string& tecleado, const std::string& guardado,
              bool existe, int n) {
         qvnq_test::Fondo motor({BinPath("qvnq"), "serve", "78", "-n", "1", "-t", "60000"},
                                inst_.path("motor" + std::to_string(n) + ".out"));
         ASSERT_TRUE(motor.EsperarTexto("READY 78.0"));
         const RunResult r = RunProgram({BinPath("sesmsg"), "E11", tecleado}, "", entorno);
         if (existe) {
           EXPECT_EQ(r.exit_code, 0) << r.err;
           EXPECT_EQ(motor.Esperar(), 0);
           std::string cuerpo = guardado;
           cuerpo.resize(33, '\0');
           EXPECT_NE(motor.Salida().find("body=" + Hex(cuerpo) + "\n"), std::string::npos) << motor.Salida();
         } else {
           EXPECT_EQ(r.exit_code, 255);
           EXPECT_EQ(r.err, "sesmsg: no existe la sesion " + tecleado + "\n");
           EXPECT_EQ(motor.Salida().find("MSG "), std::string::npos) << motor.Salida();
         }
       }},
      {"depdel -u",
       [](const std::string& nombre, int) {
         RegistroDepartamento d{};
         std::strncpy(d.usuario, nombre.c_str(), sizeof d.usuario - 1);
         std::strcpy(d.password, "clave");
         std::strcpy(d.sesiones, "S1");
         d.permisos = 3;
         ASSERT_EQ(AnadeDepartamento(kEdicionProtocolo, &d), PERFIL_OK);
       },
       [](const std::vector<std::string>& entorno, const std::string& tecleado, const std::string& guardado,
          bool existe, int) {
         const RunResult r = RunProgram({BinPath("depdel"), "-u" + tecleado}, "", entorno);
         RegistroDepartamento d{};
         std::strncpy(d.usuario, guardado.c_str(), sizeof d.usuario - 1);
         EXPECT_EQ(DepartamentoLogin(kEdicionProtocolo, &d), PERFIL_NO_EXISTE);
         if (existe) {
           EXPECT_EQ(r.exit_code, 0) << r.err;
         } else {
           EXPECT_EQ(r.exit_code, 255);
           EXPECT_EQ(r.err, "Error. Usuario " + tecleado + " no existe en Quirven/P.\n");
         }
       }},
  };
  const char* path = std::getenv("PATH");
  const std::string camino = "PATH=" + BinPath("") + ":" + (path != nullptr ? path : "/usr/bin:/bin");
  const struct {
    const char* locale;
    std::vector<std::string> entorno;
    std::function<std::string(int n)> tecleado;  // "NÓMINA" as the terminal types it
  } locales[] = {
      {"C.UTF-8", {"LC_ALL=C.UTF-8"}, Utf8},
      {"Latin-1", latin1.Entorno(), Latin1},
      {"C", {"LC_ALL=C"}, Latin1},  // the bytes as given, as stored under C
  };
  int n = 0;
  for (const auto& l : locales) {
    std::vector<std::string> entorno = l.entorno;
    entorno.push_back(camino);
    for (const Puerta& p : puertas) {
      // The name as this build stores it, typed as the locale types it.
      ++n;
      {
        SCOPED_TRACE(std::string(p.nombre) + " under " + l.locale + ", stored in Latin-1");
        p.guarda(Latin1(n), n);
        p.corre(entorno, l.tecleado(n), Latin1(n), true, n);
      }
      // An earlier build's record in UTF-8, typed in UTF-8 (under the
      // Latin-1 locale its second byte, 0x93, reads as a control: the bytes
      // as given find it).
      ++n;
      {
        SCOPED_TRACE(std::string(p.nombre) + " under " + l.locale + ", stored in UTF-8");
        p.guarda(Utf8(n), n);
        p.corre(entorno, Utf8(n), Utf8(n), true, n);
      }
      // Nothing stored under either: the reason names the name as typed.
      ++n;
      SCOPED_TRACE(std::string(p.nombre) + " under " + l.locale + ", not stored");
      p.corre(entorno, l.tecleado(n), Latin1(n), false, n);
    }
  }
}

}  // namespace
