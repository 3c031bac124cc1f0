// One past a field's limit, at every command door that takes a code, a
// name, a label or a filter: the real program refuses the value naming the
// option or field and the limit, and nothing stored changes. A cut value
// would act on another record: the fixture holds the records each cut
// would reach (remote 000000023, local A1234567B, label CLAVEDES000001).
#include <map>
#include <string>
#include <vector>

#include "admin/perfiles/tests/kit.h"

namespace {

using perfadmin_test::PresentacionTexto;
using perfadmin_test::SesionTexto;

class Limites : public perfadmin_test::Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    Importa("qvnperfi", perfadmin_test::kTresSesiones + SesionTexto("SES23", "000000023", "000131"));
    Importa("zopperfi", PresentacionTexto("PRES01", "C7654321D", "000121") +
                            PresentacionTexto("PRES23", "000000023", "000131"));
  }
};

TEST_F(Limites, OnePastTheLimitIsRefusedNamingItAndChangesNothing) {
  const std::string otro = inst_.path("otro.des");
  qvn::test::WriteFile(otro, "CLAVEDES000001 0123456789ABCDEF0123456789ABCDEF\n");
  const std::string s27(27, 'S'), ceros27(27, '0');
  struct Caso {
    std::string programa;
    std::vector<std::string> args;
    std::string entrada;
    int salida;
    std::string texto;  // in the output or error stream
  };
  const std::vector<Caso> casos = {
      // perfupd's code filters, cut, select the other entity's profiles.
      {"perfupd", {"-oG", "-r0000000239", "-m-Inomrem=CAMBIADO"}, "", 255, "-r (remoto): hasta 9 bytes (10 dados)"},
      {"perfupd", {"-oP", "-r0000000239", "-m-Etimeout=30"}, "", 255, "-r (remoto): hasta 9 bytes (10 dados)"},
      {"perfupd", {"-oF", "-c", "-r0000000239", "-m-Inomfich=/datos/nuevo.dat"}, "", 255,
       "-r (remoto): hasta 9 bytes (10 dados)"},
      {"perfupd", {"-oG", "-lA1234567B0", "-m-Inomrem=CAMBIADO"}, "", 255, "-l (local): hasta 9 bytes (10 dados)"},
      // The profile language's entity codes and key labels, through perfcfg
      // and the importers' command files.
      {"perfcfg", {"-Eop=M", "-Eperfil=QVN", "-Esesion=SES01", "-Ecodrem=0000000239"}, "", 4,
       "CODIGO REMOTO: hasta 9 bytes (10 dados)"},
      {"perfcfg",
       {"-Eop=A", "-Eperfil=QVN", "-Esesion=NUEVA", "-Ecodrem=0000000239", "-Eaplic=000124", "-Econex=T",
        "-Eiprem=10.0.0.1:7777"},
       "", 4, "CODIGO REMOTO: hasta 9 bytes (10 dados)"},
      {"perfcfg", {"-Eop=M", "-Eperfil=QVN", "-Esesion=SES01", "-Ecodloc=A1234567B0"}, "", 4,
       "CODIGO LOCAL: hasta 9 bytes (10 dados)"},
      {"perfcfg", {"-Eop=M", "-Eperfil=LOC", "-Ecodloc=A1234567B0"}, "", 4, "CODIGO LOCAL: hasta 9 bytes (10 dados)"},
      {"perfcfg", {"-Iop=M", "-Iperfil=ZOP", "-Itipo=P", "-Ipresent=PRES01", "-Icodrem=0000000239"}, "", 5,
       "CODIGO REMOTO: hasta 9 bytes (10 dados)"},
      {"perfcfg", {"-Iop=M", "-Iperfil=ZOP", "-Itipo=P", "-Ipresent=PRES01", "-Icodloc=A1234567B0"}, "", 5,
       "CODIGO LOCAL: hasta 9 bytes (10 dados)"},
      {"perfcfg", {"-Eop=M", "-Eperfil=QVN", "-Esesion=SES01", "-Elabelloc=CLAVEDES000001X"}, "", 4,
       "LABEL CLAVE LOCAL: hasta 14 bytes (15 dados)"},
      {"perfcfg", {"-Eop=M", "-Eperfil=QVN", "-Esesion=SES01", "-Elabelrem=CLAVEDES000001X"}, "", 4,
       "LABEL CLAVE REMOTA: hasta 14 bytes (15 dados)"},
      {"perfcfg", {"-Iop=M", "-Iperfil=ZOP", "-Itipo=P", "-Ipresent=PRES01", "-Iclavelocal=CLAVEDES000001X"}, "", 5,
       "LABEL LOCAL: hasta 14 bytes (15 dados)"},
      {"qvnperfi", {}, "OPERACION = M\nPERFIL = QVN\nSESION = SES01\nCODIGO REMOTO = 0000000239\n%%=\n", 4,
       "CODIGO REMOTO: hasta 9 bytes (10 dados)"},
      {"zopperfi", {}, "OPERACION = M\nPERFIL = ZOP\nTIPO PERFIL = P\nPRESENTACION = PRES01\nCODIGO REMOTO = 0000000239\n%%=\n",
       4, "CODIGO REMOTO: hasta 9 bytes (10 dados)"},
      {"perfcfg", {"-Iop=M", "-Iperfil=ZOP", "-Itipo=P", "-Ipresent=PRES01", "-Iaplcqvn=0001211"}, "", 5,
       "APLIC QVN: hasta 6 bytes (7 dados)"},
      {"qvnperfi", {"-r", "-s" + s27}, "", 1, "-s: hasta 26 bytes (27 dados)"},
      {"zopperfi", {"-r", "-s" + s27}, "", 1, "-s: hasta 26 bytes (27 dados)"},
      // Key labels: a cut label names the installation's own key.
      {"desimport", {"-f" + otro, "CLAVEDES000001X"}, "", 1, "etiqueta: hasta 14 bytes (15 dados)"},
      {"qvnpareja",
       {"sesion", "NUEVA", "A1234567B", "C7654321D", "000124", "-c", "30", "-n", "DES", "-p", "CLAVEDES000001X", "-s",
        "CLAVEDES000002"},
       "", 2, "-p (clave propia): hasta 14 bytes (15 dados)"},
      {"qvnpareja",
       {"sesion", "NUEVA", "A1234567B", "C7654321D", "000124", "-c", "30", "-n", "DES", "-p", "CLAVEDES000001", "-s",
        "CLAVEDES000002X"},
       "", 2, "-s (clave socio): hasta 14 bytes (15 dados)"},
      // Session filters: cut, 27 characters show another session's entries,
      // 27 zeros every session's.
      {"logview", {"-G", "-s", s27}, "", 255, "-s (sesion): hasta 26 bytes (27 dados)"},
      {"logview", {"-P", "-s", ceros27}, "", 255, "-s (sesion): hasta 26 bytes (27 dados)"},
      // The key subsystems' code options.
      {"gcshow", {"-l0000000239"}, "", 1, "-l (local): hasta 9 bytes (10 dados)"},
      {"gcshow", {"-r0000000239"}, "", 1, "-r (remoto): hasta 9 bytes (10 dados)"},
      {"revisagc", {"-lA1234567B0"}, "", 1, "-l (local): hasta 9 bytes (10 dados)"},
      {"gcinsert", {"-f", otro, "-r", "0000000239"}, "", 255, "-r (remoto): hasta 9 bytes (10 dados)"},
      {"gcinsert", {"-f", otro, "-l", "A1234567B0"}, "", 255, "-l (local): hasta 9 bytes (10 dados)"},
      {"gcinsert", {"-f", otro, "-a", "0001211"}, "", 255, "-a (aplServ): hasta 6 bytes (7 dados)"},
      {"perfcopy", {"-s", "SES01", "-r", "0000000239"}, "", 1, "CODIGO REMOTO: hasta 9 bytes (10 dados)"},
      // The FF server's address and application names.
      {"ConsultaFF", {"-c", "servidor-ff.banco.es"}, "", 255, "-c (direccion): hasta 19 bytes (20 dados)"},
      {"ConsultaFF", {"-f", std::string(256, 'A')}, "", 255, "-f (aplicacion): hasta 255 bytes (256 dados)"},
      {"ConsultaFF", {"-l", std::string(256, 'A')}, "", 255, "-l (aplicacion): hasta 255 bytes (256 dados)"},
  };
  const std::string antes = Estado();
  for (const Caso& c : casos) {
    std::string linea = c.programa;
    for (const std::string& a : c.args) linea += " " + a;
    SCOPED_TRACE(linea);
    const qvn::test::RunResult r = Corre(c.programa, c.args, c.entrada);
    EXPECT_EQ(r.exit_code, c.salida) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.texto), std::string::npos) << r.out << r.err;
    EXPECT_EQ(Estado(), antes);
  }
}

}  // namespace
