// Profiles made by the pair kit (qvnpareja) and by the importers, as the
// menus' rules accept them, administered afterwards: perfcfg and perfupd
// change them, a refused change fails the run, and the dump of every stored
// profile imports back unchanged.
#include <string>
#include <vector>

#include "admin/perfiles/tests/kit.h"

namespace {

// Builds a set of sessions and presentations with qvnpareja and administers it through the same
// programs an operator would run. InstalacionDelKit fills the fresh installation through Pareja,
// and Dump reads one profile back as text. One test changes profiles and looks for the expected
// line in the dump; the other feeds each listed dump back to its importer and compares the text
// before and after.
class PerfilesDelKit : public perfadmin_test::Base {
 protected:
  // Each call is a separate qvnpareja process, so records pass from one call to the next only
  // through the installation. ASSERT_EQ leaves this helper alone: after a refusal the calls that
  // follow still run.
  void Pareja(const std::vector<std::string>& args) {
    const auto r = Corre("qvnpareja", args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  // Local entity 000000001 with sessions to 000000002 (applications 000101
  // to 000104) and a presentation on each as the main job makes them: a
  // translated text file, a compressed binary one, and the crypto ones.
  void InstalacionDelKit() {
    Pareja({"local", "000000001", "ENTIDADA"});
    Pareja({"sesion", "S000101", "000000001", "000000002", "000101", "-r", "127.0.0.2:7102", "-k", "-z", "V", "-i"});
    Pareja({"sesion", "S000102", "000000001", "000000002", "000102", "-r", "127.0.0.2:7102", "-i", "-c", "40", "-a",
            "AES", "-p", "CLAVEA", "-s", "CLAVEB"});
    Pareja({"sesion", "S000103", "000000001", "000000002", "000103", "-r", "127.0.0.2:7102", "-c", "30", "-a", "TD3",
            "-n", "DES", "-p", "LOCAL", "-s", "REMOTA", "-v", "51"});
    Pareja({"sesion", "S000104", "000000001", "000000002", "000104", "-r", "127.0.0.2:7102", "-c", "22", "-v", "41",
            "-w", "0"});
    Pareja({"presentacion", "TEXTOS", "000000001", "000000002", "000101", "-v", "41", "-r", "A"});
    Pareja({"fichero", "TEXTOS", "/datos/pagos.txt", "-f", "V", "-l", "512", "-a", "A", "-t"});
    Pareja({"presentacion", "BINARIOS", "000000001", "000000002", "000102", "-v", "52", "-k"});
    // First of the two entries of BINARIOS. The cases with -Iorden=1 aim at this one, so it has to
    // be added before fijo.dat.
    Pareja({"fichero", "BINARIOS", "/datos/liquidacion.bin", "-z"});
    Pareja({"fichero", "BINARIOS", "/datos/fijo.dat", "-f", "F", "-l", "80", "-u", "D"});
    Pareja({"presentacion", "CIFRA30", "000000001", "000000002", "000103", "-v", "52", "-c", "30", "-a", "TD3", "-p",
            "CLAVELOCAL0001", "-s", "CLAVEREMOTA001"});
    Pareja({"presentacion", "CIFRA22", "000000001", "000000002", "000104", "-v", "41", "-c", "22", "-p", "L", "-s",
            "R"});
  }
  // Both importers take the same -r and -s options, so `prog` alone chooses the edition. The exit
  // status is checked with EXPECT because a function that returns a value cannot use ASSERT.
  std::string Dump(const char* prog, const std::string& nombre) {
    const auto r = Corre(prog, {"-r", "-s" + nombre});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }
};

// All cases share one installation and run in order, so a later one sees the changes of those
// before it. The refused case expects status 1 and the old value still in the dump: perfupd cuts
// "-Iorden=1 -Ialffich=A" into two arguments, perfcfg fails, and that single "[KO]" makes the
// whole run end with 1. An out-of-range value is not a refusal: -Ereint=3 ends with 0 and is
// stored as 2.
TEST_F(PerfilesDelKit, PerfcfgYPerfupdCambianLoQueDeben) {
  InstalacionDelKit();
  struct Caso {
    const char* que;
    const char* prog;
    std::vector<std::string> args;
    int salida;
    const char* volcado;  // prog and name of the dump to look at
    const char* nombre;
    // Compared as an exact substring, column padding, leading zeros and the blank before the
    // newline included: -Etimeout=45 must appear as "045 ".
    const char* linea;    // a line the dump then holds
  };
  const std::vector<Caso> casos = {
      {"time-out de la sesion", "perfcfg", {"-Eop=M", "-Eperfil=QVN", "-Esesion=S000101", "-Etimeout=45"}, 0,
       "qvnperfi", "S000101", "TIME OUT                 = 045 \n"},
      {"version remota de una presentacion cifrada", "perfcfg",
       {"-Iop=M", "-Iperfil=ZOP", "-Ipresent=CIFRA30", "-Iverszoprem=51"}, 0, "zopperfi", "CIFRA30",
       "VER ZOP REMOTA                 = 51 \n"},
      {"compresion de la entrada binaria", "perfupd", {"-oF", "-pBINARIOS", "-m-Iorden=1 -Icompres=N"}, 0, "zopperfi",
       "BINARIOS", "COMPRESION                     = N \n"},
      {"alfabeto en la entrada binaria", "perfupd", {"-oF", "-pBINARIOS", "-m-Iorden=1 -Ialffich=A"}, 1, "zopperfi",
       "BINARIOS", "ALFABETO                       = N \n"},
      {"reintentos fuera de rango: el maximo", "perfupd", {"-oP", "-sS000101", "-m-Ereint=3"}, 0, "qvnperfi",
       "S000101", "REINTENTOS               = 2 \n"},
      {"aplicacion de la sesion", "perfupd", {"-oP", "-sS000102", "-m-Etimeout=30"}, 0, "qvnperfi", "S000102",
       "TIME OUT                 = 030 \n"},
  };
  // The dump is checked after refused runs too, which shows that a failure left the stored value
  // alone.
  for (const Caso& c : casos) {
    const auto r = Corre(c.prog, c.args);
    EXPECT_EQ(r.exit_code, c.salida) << c.que << "\n" << r.out << r.err;
    const std::string v = Dump(c.volcado, c.nombre);
    EXPECT_NE(v.find(c.linea), std::string::npos) << c.que << "\n" << v;
  }
}

// A profile is not removed before its dump is imported, so the importer must accept a dump of a
// record that already exists and leave it as it was.
TEST_F(PerfilesDelKit, ElVolcadoDeCadaPerfilVuelveAEntrarSinCambios) {
  InstalacionDelKit();
  // What the menus can make beyond the kit: key management at "40" with
  // one-letter labels, a remote confirmation at 5.1, several sessions,
  // accumulated load, and entries of every format.
  Importa("qvnperfi",
          "OPERACION = A\nPERFIL = QVN\nSESION = S000105\nCODIGO REMOTO = 000000002\nAPLIC = 000105\n"
          "TIPO CONEXION = T\nDIRECCION IP REMOTA = 10.0.0.1:7777\n%%=\n"
          "OPERACION = A\nPERFIL = QVN\nSESION = S000106\nCODIGO REMOTO = 000000002\nAPLIC = 000106\n"
          "TIPO CONEXION = T\nDIRECCION IP REMOTA = 10.0.0.1:7777\n%%=\n");
  // GESTION40 and VARIAS carry the application codes of the two sessions imported just above,
  // 000105 and 000106. The FILE records name VARIAS, so they come after the record that creates
  // it.
  Importa("zopperfi",
          "OPERACION = A\nPERFIL = ZOP\nTIPO PERFIL = P\nPRESENTACION = GESTION40\nCODIGO REMOTO = 000000002\n"
          "APLIC = 000105\nAPLIC QVN = 000105\nVER ZOP REMOTA = 52\nCRIPTOGRAFIA = S\n"
          "VERSION CRIPTOGRAFIA = 40\nCONFIDENCIALIDAD = AE3\nLABEL LOCAL = X\nLABEL REMOTA = Y\n"
          "CONFIRMAR DESCARGAS = S\nCOMPROBAR FIRMAS = S\n%%=\n"
          "OPERACION = A\nPERFIL = ZOP\nTIPO PERFIL = P\nPRESENTACION = VARIAS\nCODIGO REMOTO = 000000002\n"
          "APLIC = 000106\nAPLIC QVN = 000106\nVER ZOP REMOTA = 51\nTIPO DE CARGA = A\nCRITERIO DIVISION = F\n"
          "DELIMITADOR EN RECEPCION = D\nTRADUCIR EN RECEPCION = E\nDESTINO RECEPCION = /datos/rec\n%%=\n"
          "OPERACION = A\nPERFIL = FILE\nPRESENTACION = VARIAS\nNOMBRE FICHERO = /datos/h.dat\nFORMATO = H\n"
          "ALFABETO = E\n%%=\n"
          "OPERACION = A\nPERFIL = FILE\nPRESENTACION = VARIAS\nNOMBRE FICHERO = /datos/b.dat\nFORMATO = B\n%%=\n");
  // Each profile is paired with the importer of its edition, which both dumps it and reads it
  // back.
  const struct {
    const char* prog;
    const char* nombre;
  } perfiles[] = {
      {"qvnperfi", "S000101"}, {"qvnperfi", "S000102"}, {"qvnperfi", "S000103"}, {"qvnperfi", "S000104"},
      {"qvnperfi", "S000105"}, {"zopperfi", "TEXTOS"},  {"zopperfi", "BINARIOS"}, {"zopperfi", "CIFRA30"},
      {"zopperfi", "CIFRA22"}, {"zopperfi", "GESTION40"}, {"zopperfi", "VARIAS"},
  };
  for (const auto& p : perfiles) {
    const std::string antes = Dump(p.prog, p.nombre);
    // Without this check an empty dump could pass, since two empty texts compare equal.
    ASSERT_NE(antes.find("OPERACION"), std::string::npos) << p.nombre << "\n" << antes;
    const std::string fichero = inst_.path(std::string("volcado_") + p.nombre);
    qvn::test::WriteFile(fichero, antes);
    const auto r = Corre(p.prog, {"-f" + fichero});
    EXPECT_EQ(r.exit_code, 0) << p.nombre << "\n" << antes << r.out << r.err;
    // Comparing whole dumps also catches a field the importer accepts but stores differently,
    // which the exit status would not show.
    EXPECT_EQ(Dump(p.prog, p.nombre), antes) << p.nombre;
  }
}

}  // namespace
