// zopperfi over real processes on fresh installations: presentations,
// remotes and emission-file entries, their dumps and round trips.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/perfil/perfil.h"
#include "profiles/importa/tests/kit.h"
#include "profiles/lib/tests/medias_entradas.h"

using importa_test::Corre;
using qvn::test::ReadFile;

namespace {

const std::string kProtocolo =
    "OPERACION = A\nPERFIL = LOC\nCODIGO LOCAL = 000012340\nNUM MAX SESIONES = 100\n%%=\n"
    "OPERACION = A\nPERFIL = QVN\nSESION = SQ1\nCODIGO REMOTO = 000056780\nAPLIC = 000001\nTIPO CONEXION = T\n"
    "DIRECCION IP REMOTA = 10.0.0.1:7777\n%%=\n";

const std::string kGestion =
    "OPERACION = A\nPERFIL = ZOP\nTIPO PERFIL = R\nCODIGO REMOTO = 5678\nDESCRIPCION REMOTO = Banco remoto\n%%=\n"
    "OPERACION = A\nPERFIL = ZOP\nTIPO PERFIL = P\nPRESENTACION = PRES01\nCODIGO REMOTO = 000056780\n"
    "APLIC = 000001\nDESCRIPCION APLIC = Pagos\nAPLIC QVN = 000001\nDESTINO RECEPCION = /datos/rec\n"
    "PST EMISION = ./utils/USER_PSTEMI\nEXCEPCION = USER_EXCEPT\n%%=\n"
    "OPERACION = A\nPERFIL = FILE\nPRESENTACION = PRES01\nNOMBRE FICHERO = /datos/emi/uno.dat\nFORMATO = F\n"
    "LONGITUD REGISTRO = 120\nALFABETO = A\n%%=\n"
    "OPERACION = A\nPERFIL = FILE\nPRESENTACION = PRES01\nNOMBRE FICHERO = /datos/emi/dos.dat\n%%=\n";

class ZopPerfi : public qvn::test::InstallationTest {
 protected:
  std::string home() const { return inst_.home(); }
  qvn::test::RunResult Prog(const char* p, const std::string& dir, const std::vector<std::string>& args,
                            const std::string& in = "") {
    std::vector<std::string> a = {p};
    a.insert(a.end(), args.begin(), args.end());
    return Corre(dir, a, in);
  }
  // The management profiles dumped (*t1), imported into a new installation
  // with the protocol profiles of kProtocolo, and dumped there (*t2).
  void IdaYVuelta(std::string* t1, std::string* t2) {
    const std::string d1 = home() + "/d1.txt";
    auto r = Prog("zopperfi", home(), {"-r", "-a", "-o" + d1});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    *t1 = ReadFile(d1);
    const std::string b = importa_test::NuevaInstalacion(home(), "otra");
    ASSERT_EQ(Prog("qvnperfi", b, {}, kProtocolo).exit_code, 0);
    r = Prog("zopperfi", b, {"-f" + d1});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string d2 = b + "/d2.txt";
    ASSERT_EQ(Prog("zopperfi", b, {"-r", "-a", "-o" + d2}).exit_code, 0);
    *t2 = ReadFile(d2);
  }
};

TEST_F(ZopPerfi, RoundTripBetweenInstallationsIsByteIdentical) {
  ASSERT_EQ(Prog("qvnperfi", home(), {}, kProtocolo).exit_code, 0);
  auto r = Prog("zopperfi", home(), {}, kGestion);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string t1, t2;
  ASSERT_NO_FATAL_FAILURE(IdaYVuelta(&t1, &t2));
  EXPECT_NE(t1.find("TIPO PERFIL                    = R \n"), std::string::npos) << t1;
  EXPECT_NE(t1.find("CODIGO REMOTO                  = 000056780 \n"), std::string::npos) << t1;
  EXPECT_NE(t1.find("EXCEPCION                      = ./utils/U_EXCEPCION \n"), std::string::npos) << t1;
  EXPECT_EQ(t1.find("ORDEN FICHERO"), std::string::npos) << t1;
  EXPECT_NE(t1.find("NOMBRE FICHERO                 = /datos/emi/dos.dat \n"), std::string::npos) << t1;
  EXPECT_EQ(t2, t1);

  // A modify dump of one presentation goes back into the same store.
  r = Prog("zopperfi", home(), {"-r", "-sPRES01"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("PRESENTACION                   = PRES01 \nORDEN FICHERO                  = 02 \n"),
            std::string::npos)
      << r.out;
  const auto r2 = Prog("zopperfi", home(), {}, r.out);
  EXPECT_EQ(r2.exit_code, 0) << r2.err;
  EXPECT_EQ(Prog("zopperfi", home(), {"-r", "-a"}).out, t1);
}

TEST_F(ZopPerfi, FieldValuesAreNormalised) {
  ASSERT_EQ(Prog("qvnperfi", home(), {}, kProtocolo).exit_code, 0);
  std::string cmd =
      "OPERACION = A\nPERFIL = ZOP\nTIPO PERFIL = P\nCODIGO REMOTO = 5678\nAPLIC = 000001\n"
      "NUM SESIONES QVN = 20\nAUTENTICACION = PKI\nPST EMISION = /x/USER_PSTEMI\n";
  for (int i = 0; i < 21; ++i) cmd += "APLIC QVN = 000001\n";
  cmd += "%%=\n";
  auto r = Prog("zopperfi", home(), {}, cmd);
  const std::string cab = "zopperfi: interpretando fichero <stdin>:\n";
  EXPECT_NE(r.err.find(cab + "AVISO: [cerca de <PKI>] en linea 7:\n\terror en campo:\n\t(Autenticacion. Opciones "
                             "validas : DES y RSA)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(cab + "AVISO: [cerca de <000001>] en linea 29:\n\terror en campo:\n\t(No se pueden definir "
                             "mas de 20 sesiones de QUIRVEN)\n"),
            std::string::npos)
      << r.err;
  RegistroPerfilG p{};
  ASSERT_EQ(LeerPerfilSesionZOP('P', "000056780000001", &p), 0) << r.err;
  EXPECT_STREQ(p.codigo_remoto, "000056780");
  EXPECT_STREQ(p.criptografia, "N");
  EXPECT_STREQ(p.pst_emision, "");
  EXPECT_STREQ(p.aplic_qvn[19], "000001");

  r = Prog("zopperfi", home(), {},
           "OPERACION = A\nPERFIL = FILE\nPRESENTACION = 000056780000001\nNOMBRE FICHERO = f_%D%M%y_%Z\n%%=\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  RegistroFicheroG f{};
  unsigned long n = 0;
  ASSERT_EQ(LeerFicheroZOP("000056780000001", &n, &f), 0);
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char esperado[64];
  std::snprintf(esperado, sizeof esperado, "f_%02d%02d%04d_%%Z", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
  EXPECT_STREQ(f.nombre_fichero, esperado);
}

// A presentation whose first application slot is blank is refused with its
// reason, typed or stored by an earlier build and then changed; the other
// commands of the run are done.
TEST_F(ZopPerfi, APresentationWithoutApplicationsIsRefused) {
  ASSERT_EQ(Prog("qvnperfi", home(), {}, kProtocolo).exit_code, 0);
  ASSERT_EQ(Prog("zopperfi", home(), {}, kGestion).exit_code, 0);
  RegistroPerfilG p{};
  ASSERT_EQ(LeerPerfilSesionZOP('P', "PRES01", &p), 0);
  perfiles::prueba::PresentacionSinAplicaciones(p);
  ASSERT_EQ(ModificarPerfilSesionZOP('P', "PRES01", &p), 0);
  const std::string motivo = std::string("\t(") + perfiles::prueba::kMotivoSinAplicaciones + ")\n";
  auto r = Prog("zopperfi", home(), {},
                "OPERACION = M\nPERFIL = ZOP\nPRESENTACION = PRES01\nDESCRIPCION APLIC = Cobros\n%%=\n"
                "OPERACION = A\nPERFIL = ZOP\nTIPO PERFIL = P\nPRESENTACION = PRES02\nCODIGO REMOTO = 000056780\n"
                "APLIC = 000002\nNUM SESIONES QVN = 1\nDESTINO RECEPCION = /datos/rec\n%%=\n"
                "OPERACION = A\nPERFIL = FILE\nPRESENTACION = PRES01\nNOMBRE FICHERO = /datos/emi/tres.dat\n%%=\n");
  EXPECT_EQ(r.exit_code, 4);
  const size_t primero = r.err.find(motivo);
  EXPECT_NE(primero, std::string::npos) << r.err;
  EXPECT_NE(r.err.find(motivo, primero + 1), std::string::npos) << r.err;
  RegistroPerfilG leido{};
  EXPECT_EQ(LeerPerfilSesionZOP('P', "PRES02", &leido), PERFIL_NO_EXISTE);
  ASSERT_EQ(LeerPerfilSesionZOP('P', "PRES01", &leido), 0);
  EXPECT_STREQ(leido.descripcion_aplic, p.descripcion_aplic);
  EXPECT_EQ(GetNumOfFiles("PRES01"), 3);
}

// A file name is the file system's bytes: one in UTF-8 holds bytes of 128
// to 159 ("\xC3\x91" is an upper-case N with tilde), which a description may
// not hold. It is stored, dumped and imported again as it is.
TEST_F(ZopPerfi, AFileNameInUtf8IsStoredAndDumpedAsItIs) {
  ASSERT_EQ(Prog("qvnperfi", home(), {}, kProtocolo).exit_code, 0);
  ASSERT_EQ(Prog("zopperfi", home(), {}, kGestion).exit_code, 0);
  const std::string nombre = "/datos/emi/A\xC3\x91O_\xC3\x89XITO.dat";
  auto r = Prog("zopperfi", home(), {},
                "OPERACION = A\nPERFIL = FILE\nPRESENTACION = PRES01\nNOMBRE FICHERO = " + nombre + "\n%%=\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string t1, t2;
  ASSERT_NO_FATAL_FAILURE(IdaYVuelta(&t1, &t2));
  EXPECT_NE(t1.find("NOMBRE FICHERO                 = " + nombre + " \n"), std::string::npos) << t1;
  EXPECT_EQ(t2, t1);
}

// A dump an earlier build wrote holds typed letters in UTF-8: the capitals'
// second byte lies in 0x80-0x9F ("\xC3\x91" is an upper-case N with tilde).
// The file keeps its bytes: it is restored with status 0, and dumped again
// the same.
TEST_F(ZopPerfi, AnEarlierBuildsDumpInUtf8IsRestoredWhole) {
  ASSERT_EQ(Prog("qvnperfi", home(), {}, kProtocolo).exit_code, 0);
  const std::string remoto = "Remoto \xC3\x91\xC3\x81\xC3\x89", aplic = "\xC3\x93\xC3\x9A \xC3\xA9\xC3\xB1";
  const std::string volcado =
      "OPERACION = A\nPERFIL = ZOP\nTIPO PERFIL = R\nCODIGO REMOTO = 000056780\nDESCRIPCION REMOTO = " + remoto +
      "\n%%=\nOPERACION = A\nPERFIL = ZOP\nTIPO PERFIL = P\nPRESENTACION = PRES01\nCODIGO REMOTO = 000056780\n"
      "APLIC = 000001\nAPLIC QVN = 000001\nDESCRIPCION REMOTO = " + remoto + "\nDESCRIPCION APLIC = " + aplic +
      "\nNOMBRE LOCAL = Local \xC3\x91\n%%=\n";
  const std::string fichero = home() + "/antiguo.txt";
  qvn::test::WriteFile(fichero, volcado);
  auto r = Prog("zopperfi", home(), {"-f" + fichero});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  RegistroPerfilG p{};
  ASSERT_EQ(LeerPerfilSesionZOP('P', "PRES01", &p), 0);
  EXPECT_EQ(std::string(p.descripcion_remoto), remoto);
  EXPECT_EQ(std::string(p.descripcion_aplic), aplic);
  EXPECT_EQ(std::string(p.nombre_local), "Local \xC3\x91");
  std::string t1, t2;
  ASSERT_NO_FATAL_FAILURE(IdaYVuelta(&t1, &t2));
  EXPECT_NE(t1.find("DESCRIPCION REMOTO             = " + remoto + " \n"), std::string::npos) << t1;
  EXPECT_NE(t1.find("DESCRIPCION APLIC              = " + aplic + " \n"), std::string::npos) << t1;
  EXPECT_EQ(t2, t1);
}

// Every text field of a presentation, a remote and an emission file at its
// limit is stored whole and comes back from a dump into an empty
// installation the same, field for field (an unciphered presentation gets
// no VERSION CRIPTOGRAFIA on the way). One character more is refused with
// the field and its limit named, and nothing is stored.
TEST_F(ZopPerfi, EveryFieldAtItsLimitComesBackWholeAndOneMoreIsRefused) {
  ASSERT_EQ(Prog("qvnperfi", home(), {}, kProtocolo).exit_code, 0);
  const auto largo = [](const std::string& inicio, size_t n) {
    std::string v = inicio;
    for (char c = 'a'; v.size() < n; c = c == 'z' ? 'a' : static_cast<char>(c + 1)) v += c;
    return v.substr(0, n);
  };
  const struct Campo {
    const char* keyword;
    std::string valor;  // at the limit
  } campos[] = {
      {"NOMBRE LOCAL", largo("Local ", 15)},
      {"DESCRIPCION REMOTO", largo("Remoto ", 15)},
      {"DESCRIPCION APLIC", largo("Aplic ", 15)},
      {"CRIPTOGRAFIA", "S"},
      {"VERSION CRIPTOGRAFIA", "30"},
      {"CONFIDENCIALIDAD", "DES"},
      {"AUTENTICACION", "RSA"},
      {"LABEL LOCAL", "LABELLOCAL0001"},
      {"LABEL REMOTA", "LABELREMOTA001"},
      {"PRV EMISION", largo("/opt/prv/emision_", 31)},
      {"PRV RECEPCION", largo("/opt/prv/recepcion_", 31)},
      {"PST EMISION", largo("/opt/pst/emision_", 31)},
      {"PST RECEPCION", largo("/opt/pst/recepcion_", 31)},
      {"EXCEPCION", largo("/opt/excepcion/", 31)},
      {"DESTINO RECEPCION", largo("/datos/recibidos/", 254) + "/"},
      {"TABLA CONVERSION EMISION", largo("TablaEmi", 15)},
      {"TABLA CONVERSION RECEPCION", largo("TablaRec", 15)},
      {"SALVAR COMO", "123"},
  };
  const std::string presentacion = largo("PRES", 26);
  const auto comando = [&](const std::string& cambiado, const std::string& valor) {
    std::string t = "OPERACION = A\nPERFIL = ZOP\nTIPO PERFIL = P\nPRESENTACION = " + presentacion +
                    "\nCODIGO REMOTO = 000056780\nAPLIC = 000001\nAPLIC QVN = 000001\n";
    for (const Campo& c : campos) t += std::string(c.keyword) + " = " + (cambiado == c.keyword ? valor : c.valor) + "\n";
    return t + "%%=\n";
  };
  const std::string fichero = largo("/datos/emision/", 255);
  const std::string remoto = "OPERACION = A\nPERFIL = ZOP\nTIPO PERFIL = R\nCODIGO REMOTO = 000056781\n"
                             "DESCRIPCION REMOTO = " + largo("Otro remoto ", 15) + "\n%%=\n";
  const auto entrada = [&](const std::string& nombre) {
    return "OPERACION = A\nPERFIL = FILE\nPRESENTACION = " + presentacion + "\nNOMBRE FICHERO = " + nombre +
           "\nFORMATO = F\nLONGITUD REGISTRO = 99999\nALFABETO = A\n%%=\n";
  };

  // One more character: refused naming the field and its limit.
  for (const Campo& c : campos) {
    const std::string limite = std::to_string(c.valor.size());
    if (c.valor.size() < 4) continue;  // coded values: their rules refuse them
    SCOPED_TRACE(c.keyword);
    auto r = Prog("zopperfi", home(), {}, comando(c.keyword, c.valor + "x"));
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_NE(r.err.find(std::string(c.keyword) + ": hasta " + limite + " bytes (" +
                         std::to_string(c.valor.size() + 1) + " dados)"),
              std::string::npos)
        << r.err;
  }
  RegistroPerfilG p{};
  EXPECT_EQ(LeerPerfilSesionZOP('P', presentacion.c_str(), &p), PERFIL_NO_EXISTE);
  auto r = Prog("zopperfi", home(), {}, comando("", ""));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = Prog("zopperfi", home(), {},
           "OPERACION = A\nPERFIL = ZOP\nTIPO PERFIL = P\nPRESENTACION = " + presentacion + "x\n%%=\n");
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_NE(r.err.find("PRESENTACION: hasta 26 bytes (27 dados)"), std::string::npos) << r.err;
  r = Prog("zopperfi", home(), {}, entrada(fichero + "x"));
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_NE(r.err.find("NOMBRE FICHERO: hasta 255 bytes (256 dados)"), std::string::npos) << r.err;
  EXPECT_EQ(GetNumOfFiles(presentacion.c_str()), 0);

  // At the limit: stored whole, and back the same from an empty installation.
  r = Prog("zopperfi", home(), {}, remoto + entrada(fichero));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  RegistroFicheroG f{};
  unsigned long n = 0;
  ASSERT_EQ(LeerFicheroZOP(presentacion.c_str(), &n, &f), 0);
  EXPECT_EQ(std::string(f.nombre_fichero), fichero);
  std::string t1, t2;
  ASSERT_NO_FATAL_FAILURE(IdaYVuelta(&t1, &t2));
  for (const Campo& c : campos) {
    const std::string linea = std::string(c.keyword) + std::string(31 - std::strlen(c.keyword), ' ') + "= " + c.valor + " \n";
    EXPECT_NE(t1.find(linea), std::string::npos) << linea << t1;
  }
  EXPECT_NE(t1.find("NOMBRE FICHERO                 = " + fichero + " \n"), std::string::npos) << t1;
  EXPECT_EQ(t1.find("VERSION CRIPTOGRAFIA           = 22"), std::string::npos) << t1;  // the unciphered remote
  EXPECT_EQ(t2, t1);
}

// An import into a store that already holds its first record stops there;
// a presentation refused because the store holds it takes its emission
// files with it; and a file the presentation already lists is refused,
// naming the entry that lists it.
TEST_F(ZopPerfi, AnImportReadTwiceListsEachFileOnce) {
  ASSERT_EQ(Prog("qvnperfi", home(), {}, kProtocolo).exit_code, 0);
  ASSERT_EQ(Prog("zopperfi", home(), {}, kGestion).exit_code, 0);
  auto r = Prog("zopperfi", home(), {}, kGestion);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.err, "zopperfi: interpretando fichero <stdin>:\nERROR [cerca de <%%=>] en linea 6:\n"
                   "\terror en actualizacion:\n\t(Presentacion ya dada de alta)\n");
  EXPECT_EQ(GetNumOfFiles("PRES01"), 2);

  // Further in: the presentation is refused, then each of its files.
  const std::string otro_remoto =
      "OPERACION = A\nPERFIL = ZOP\nTIPO PERFIL = R\nCODIGO REMOTO = 9999\n%%=\n";
  r = Prog("zopperfi", home(), {}, otro_remoto + kGestion.substr(kGestion.find("OPERACION = A\nPERFIL = ZOP\nTIPO PERFIL = P")));
  EXPECT_EQ(r.exit_code, 4) << r.err;
  EXPECT_NE(r.err.find("<stdin>: operaciones realizadas [Ok=1] [Error=3]"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\t(Fichero de una presentacion rechazada en esta ejecucion (no se anade a la guardada))\n"), std::string::npos) << r.err;
  EXPECT_EQ(GetNumOfFiles("PRES01"), 2);

  // A file named alone, added or given to another entry, is refused.
  r = Prog("zopperfi", home(), {},
           "OPERACION = A\nPERFIL = FILE\nPRESENTACION = PRES01\nNOMBRE FICHERO = /datos/emi/uno.dat\n%%=\n"
           "OPERACION = M\nPERFIL = FILE\nPRESENTACION = PRES01\nORDEN FICHERO = 2\n"
           "NOMBRE FICHERO = /datos/emi/uno.dat\n%%=\n"
           "OPERACION = A\nPERFIL = FILE\nPRESENTACION = PRES01\nNOMBRE FICHERO = /datos//emi/./uno.dat\n%%=\n");
  EXPECT_EQ(r.exit_code, 4) << r.err;
  EXPECT_NE(r.err.find("\t(PRESENTACION PRES01: NOMBRE FICHERO /datos/emi/uno.dat ya en su fichero 1)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("\t(PRESENTACION PRES01: NOMBRE FICHERO /datos//emi/./uno.dat ya en su fichero 1 "
                       "(/datos/emi/uno.dat))\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("[Ok=0] [Error=3]"), std::string::npos) << r.err;
  EXPECT_EQ(GetNumOfFiles("PRES01"), 2);
  unsigned long n = 2;
  RegistroFicheroG f{};
  ASSERT_EQ(LeerFicheroZOP("PRES01", &n, &f), 0);
  EXPECT_STREQ(f.nombre_fichero, "/datos/emi/dos.dat");
}

// A command file keeps its bytes: a presentation named there in UTF-8 with
// a byte Latin-1 reads as a control ("Ó" is C3 93) is one the server would
// not serve, refused naming the letter; in Latin-1 it is taken.
TEST_F(ZopPerfi, APresentationTheServerWouldNotServeIsRefused) {
  ASSERT_EQ(Prog("qvnperfi", home(), {}, kProtocolo).exit_code, 0);
  const std::string remoto =
      "OPERACION = A\nPERFIL = ZOP\nTIPO PERFIL = R\nCODIGO REMOTO = 5678\nDESCRIPCION REMOTO = Banco\n%%=\n";
  const auto presentacion = [](const std::string& nombre) {
    return "OPERACION = A\nPERFIL = ZOP\nTIPO PERFIL = P\nPRESENTACION = " + nombre +
           "\nCODIGO REMOTO = 000056780\nAPLIC = 000001\nAPLIC QVN = 000001\nDESTINO RECEPCION = /datos/rec\n%%=\n";
  };
  auto r = Prog("zopperfi", home(), {}, remoto + presentacion("CAMI\xC3\x93N"));
  EXPECT_EQ(r.exit_code, 4) << r.err;
  // The advice is about the file, read byte by byte whatever the locale.
  EXPECT_NE(r.err.find("PRESENTACION: caracter '\xD3' (U+00D3) escrito en UTF-8 (C3 93): 0x93 es de control en "
                       "Latin-1; guarde el fichero en Latin-1 (ISO-8859-1)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("tecleelo"), std::string::npos) << r.err;
  RegistroPerfilG p{};
  EXPECT_NE(LeerPerfilPresentacion("CAMI\xC3\x93N", &p), 0);
  r = Prog("zopperfi", home(), {}, presentacion("CAMI\xD3N"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(LeerPerfilPresentacion("CAMI\xD3N", &p), 0);
}

// A stored name holding a date pair, or a blank at its end, would come back
// from the dump's import as another name: the dump names it and ends
// non-zero, whole or by name.
TEST_F(ZopPerfi, TheDumpNamesAStoredNameItsImportWouldChange) {
  ASSERT_EQ(Prog("qvnperfi", home(), {}, kProtocolo).exit_code, 0);
  ASSERT_EQ(Prog("zopperfi", home(), {}, kGestion).exit_code, 0);
  RegistroFicheroG f{};
  f.tipo = 'F';
  std::strcpy(f.presentacion, "PRES01");
  std::strcpy(f.nombre_fichero, "/datos/envio %D/rel.v01");
  std::strcpy(f.formato, "B");
  ASSERT_EQ(AnadirFicheroZOP("PRES01", &f), 0);
  // Beside an entry of the same name, one with a blank at its end: its
  // dump's line would read back as the first and be refused.
  std::strcpy(f.nombre_fichero, "/datos/emi/dos.dat ");
  ASSERT_EQ(AnadirFicheroZOP("PRES01", &f), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-r", "-a"}, std::vector<std::string>{"-r", "-sPRES01"}}) {
    SCOPED_TRACE(args[1]);
    const auto r = Prog("zopperfi", home(), args);
    EXPECT_EQ(r.exit_code, 6);
    EXPECT_NE(r.err.find("PRESENTACION PRES01, fichero 3: NOMBRE FICHERO: \"%D\" se leeria como fecha al importar "
                         "(/datos/envio %D/rel.v01); para listar un \"%D\" literal escriba \"[%]D\"; una fecha en el nombre solo la pone un fichero de comandos (perfcfg -f, zopperfi)"
                         "; la importacion del volcado no lo devolveria igual\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("PRESENTACION PRES01, fichero 4: NOMBRE FICHERO: blanco al final "
                         "(\"/datos/emi/dos.dat \"): un volcado y su importacion no lo devolverian; la "
                         "importacion del volcado no lo devolveria igual\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("/datos/emi/dos.dat"), std::string::npos);  // the rest is dumped
  }
}

TEST_F(ZopPerfi, FailuresAndDeletes) {
  ASSERT_EQ(Prog("qvnperfi", home(), {}, kProtocolo).exit_code, 0);
  ASSERT_EQ(Prog("zopperfi", home(), {}, kGestion).exit_code, 0);
  // A session command is skipped silently; a bad field is reported with the
  // count of commands.
  auto r = Prog("zopperfi", home(), {},
                "OPERACION = A\nPERFIL = QVN\nSESION = X\n%%=\n"
                "OPERACION = M\nPERFIL = ZOP\nPRESENTACION = PRES01\nASCII/EBCDIC = X\n%%=\n");
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.err,
            "zopperfi: interpretando fichero <stdin>:\nERROR [cerca de <X>] en linea 8:\n\terror en campo:\n"
            "\t(Alfabeto remoto. Opciones validas : A y E )\n"
            "<stdin>: operaciones realizadas [Ok=0] [Error=1]\n"
            "<stdin>: rechazada la operacion 2 (linea 5) OPERACION = M, PERFIL = ZOP, PRESENTACION = PRES01\n"
            "zopperfi: <stdin> : Error(es) en ejecucion.\n");
  r = Prog("zopperfi", home(), {"-r", "-sNOHAY"});
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_NE(r.err.find("No puedo volcar la/las presentaciones\n"), std::string::npos) << r.err;

  r = Prog("zopperfi", home(), {}, "OPERACION = B\nPERFIL = FILE\nPRESENTACION = PRES01\nORDEN FICHERO = 1\n%%=\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(GetNumOfFiles("PRES01"), 1);
  r = Prog("zopperfi", home(), {}, "OPERACION = B\nPERFIL = ZOP\nPRESENTACION = PRES01\n%%=\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");  // a deletion writes nothing to the error stream
  RegistroPerfilG p{};
  EXPECT_EQ(LeerPerfilSesionZOP('P', "PRES01", &p), PERFIL_NO_EXISTE);
  EXPECT_EQ(GetNumOfFiles("PRES01"), 0);
}


// A NOMBRE FICHERO that ends as a directory's ("/", "/.", "/..") lists no
// file to load: the import refuses it naming the field, and stores nothing.
TEST_F(ZopPerfi, ANameThatEndsAsADirectoryIsRefused) {
  ASSERT_EQ(Prog("qvnperfi", home(), {}, kProtocolo).exit_code, 0);
  ASSERT_EQ(Prog("zopperfi", home(), {}, kGestion).exit_code, 0);
  for (const std::string nombre : {"/datos/t.txt/.", "/datos/t.txt/", "datos/.."}) {
    const auto r = Prog("zopperfi", home(), {},
                        "OPERACION = A\nPERFIL = FILE\nPRESENTACION = PRES01\nNOMBRE FICHERO = " + nombre +
                            "\nFORMATO = B\n%%=\n");
    EXPECT_NE(r.exit_code, 0) << nombre;
    EXPECT_NE((r.out + r.err).find("NOMBRE FICHERO: \"" + nombre + "\" nombra un directorio"), std::string::npos)
        << r.out << r.err;
  }
  EXPECT_EQ(GetNumOfFiles("PRES01"), 2);
}

}  // namespace
