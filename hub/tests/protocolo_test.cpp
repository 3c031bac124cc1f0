// The hub's protocol on the wire, against the real program on 127.0.0.1:
// login, every command with its golden bytes, root confinement and EXE.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/testkit/testkit.h"
#include "hub/cliente/conexion_hub.h"
#include "hub/tests/banco_hub.h"
#include "platform/perfil/perfil.h"

namespace {

using qvn::hub::CERRADO;
using qvn::hub::ConexionHub;
using qvn::hub::LEIDO;
using qvn::hub::Respuesta;
using qvn::hub::TextoComando;
using qvn::hub::prueba::HubEnMarcha;
using qvn::test::Hex;
using qvn::test::Unhex;

// Drives a running hub over TCP and compares its replies byte for byte. A test usually prepares
// files under the installation home, starts the hub with Arranca, logs in through Cliente and
// sends commands with Pide, which reads one framed reply back through Crudo. The fixture owns the
// hub in hub_, and Cliente takes the port from it, so Arranca has to come first. SinNadaPendiente
// then checks that the stream is still in step, with no stray reply left over. Effects that show
// only on disk or in the log are checked after a later reply or a log line proves the hub got that
// far.
constexpr int kEspera = 60000;

class ProtocoloTest : public qvn::test::InstallationTest {
 protected:
  // H1/u1 may run commands, H2/u2 may not; both are rooted at the home.
  std::string Lista() const {
    // One client per line: host id, user, admitted address, root and an optional EXE. The login
    // tests lean on the pairs being exact: H2 and u1 are both listed, but not together.
    return "H1 u1 127.0.0.1 " + inst_.home() + " EXE\nH2 u2 127.0.0.1 " + inst_.home() + "\n";
  }
  // Each entry of env is a NAME=value setting for the hub, such as QVN_HUB_TOUT. ASSERT_TRUE can
  // stand here because the method returns void; the hub's log goes into the message when the start
  // fails.
  void Arranca(const std::vector<std::string>& env = {}) {
    hub_ = std::make_unique<HubEnMarcha>(inst_.home(), Lista(), env);
    ASSERT_TRUE(hub_->Arranca()) << hub_->Log();
  }
  // Gives back a connection that is already logged in, so its next bytes are the first command's.
  // The checks are EXPECT, not ASSERT, because ASSERT needs a function returning void; after a
  // refused login the test still receives the connection.
  std::unique_ptr<ConexionHub> Cliente(const std::string& host = "H1", const std::string& usuario = "u1") {
    auto c = std::make_unique<ConexionHub>("127.0.0.1", hub_->puerto());
    EXPECT_TRUE(c->valida());
    EXPECT_TRUE(c->Login(host, usuario, kEspera)) << hub_->Log();
    return c;
  }
  // The raw bytes of the next reply (header included).
  static std::string Crudo(ConexionHub& c) {
    // A reply is a 4-byte size, high byte first, and then that many bytes, the first of them the
    // result. For 0000000500000004e200-like replies the size counts result and data but not
    // itself. Any read that does not end in LEIDO gives the word "cerrado", which no golden value
    // equals.
    std::string cab, resto;
    if (c.LeeCrudo(4, &cab, kEspera) != LEIDO) return "cerrado";
    // Each byte passes through uint8_t first: a plain char may be signed, and a byte such as 0xca
    // would otherwise spread its sign over the upper bits of the size.
    const uint32_t n = (uint32_t(uint8_t(cab[0])) << 24) | (uint32_t(uint8_t(cab[1])) << 16) |
                       (uint32_t(uint8_t(cab[2])) << 8) | uint8_t(cab[3]);
    if (c.LeeCrudo(n, &resto, kEspera) != LEIDO) return "cerrado";
    return cab + resto;
  }
  // Sends a command and gives the raw bytes of its reply.
  static std::string Pide(ConexionHub& c, const std::string& texto) {
    // One command, one reply. For commands that answer with more packets, as GET does, the caller
    // reads the rest with Crudo; for those without a reply, EnviaPaquete is used directly.
    EXPECT_TRUE(c.EnviaPaquete(texto));
    return Crudo(c);
  }
  // GCD answers at once: a reply to it proves nothing else was pending.
  void SinNadaPendiente(ConexionHub& c) {
    // The size is the home's length plus 2, for the result byte and the final zero: a home of 10
    // characters gives 0000000c. Only the low byte of the size is built here, so the comparison
    // holds for homes of up to 253 characters.
    EXPECT_EQ(Pide(c, "GCD"), Unhex("000000") + char(inst_.home().size() + 2) + '\0' + inst_.home() + '\0');
  }
  std::unique_ptr<HubEnMarcha> hub_;
};

TEST_F(ProtocoloTest, LoginAdmitidoYRechazado) {
  Arranca();
  {
    ConexionHub c("127.0.0.1", hub_->puerto());
    // EnviaPaquete puts the size in front of the record, whereas the refused logins below carry
    // their own size and go out through Envia. The 5 bytes of the answer are size 1 and result 0.
    ASSERT_TRUE(c.EnviaPaquete(ConexionHub::RegistroLogin("H1", "u1")));
    std::string r;
    ASSERT_EQ(c.LeeCrudo(5, &r, kEspera), LEIDO);
    EXPECT_EQ(Hex(r), "0000000100");
  }
  EXPECT_TRUE(hub_->EsperaLog("Con ip:127.0.0.1", kEspera));
  EXPECT_NE(hub_->Salida().find("Login: HostID:H1 Usuario:u1. OK\n"), std::string::npos);
  // Refused: a pair not listed, a listed user under another host id, a record of 80 or 82 bytes.
  const std::string rechazos[] = {
      Unhex("00000051") + ConexionHub::RegistroLogin("H1", "u9"),
      Unhex("00000051") + ConexionHub::RegistroLogin("H2", "u1"),
      Unhex("00000050") + std::string(80, 'a'),
      Unhex("00000052") + ConexionHub::RegistroLogin("H1", "u1") + "x",
  };
  for (const std::string& r : rechazos) {
    // A fresh connection for each record, since the hub closes it on refusal. Nothing may arrive
    // before the close: a refused client gets no result code.
    ConexionHub c("127.0.0.1", hub_->puerto());
    ASSERT_TRUE(c.Envia(r));
    std::string antes;
    EXPECT_TRUE(c.EsperaCierre(kEspera, &antes)) << Hex(r);
    EXPECT_EQ(antes, "") << Hex(r);
  }
  // Two, not four: only the records of 81 bytes (0x51) get as far as the user check. Those
  // announcing 80 and 82 bytes are turned away without this message.
  EXPECT_EQ(qvn::hub::prueba::Cuenta(hub_->Log(), "Login de Usuario Invalido.\n"), 2);
}

TEST_F(ProtocoloTest, GetEnBloquesVacioYAusente) {
  std::string datos(320000, '\0');
  // The term i / 251 makes the two blocks differ. With i * 7 alone the pattern repeats every 256
  // bytes, and 160000 is a multiple of 256, so sending the first block twice would pass. With it,
  // the second block starts with 637 mod 256 = 125 instead of 0.
  for (size_t i = 0; i < datos.size(); ++i) datos[i] = static_cast<char>(i * 7 + i / 251);
  qvn::test::WriteFile(inst_.path("grande.bin"), datos);
  qvn::test::WriteFile(inst_.path("vacio.bin"), "");
  Arranca();
  auto c = Cliente();
  // Size 5, result 0 and the file's length in four bytes: 0x0004e200 is 320000. The data follows
  // without further requests, in two packets.
  EXPECT_EQ(Hex(Pide(*c, TextoComando("GET", "grande.bin", "nombre"))), "00000005000004e200");
  // 0x00027101 is 160001: one result byte and 160000 of data. The file is an exact multiple of the
  // block, so the check after the loop also shows that no empty block closes the transfer.
  for (int k = 0; k < 2; ++k)
    EXPECT_EQ(Crudo(*c), Unhex("00027101") + '\0' + datos.substr(k * 160000, 160000)) << k;
  SinNadaPendiente(*c);
  // An empty file gives its length, 0, and no data packet at all. This request uses an absolute
  // path and the others a relative one; both lead to the home.
  EXPECT_EQ(Hex(Pide(*c, TextoComando("GET", inst_.path("vacio.bin"), "x"))), "000000050000000000");
  SinNadaPendiente(*c);
  EXPECT_EQ(Hex(Pide(*c, TextoComando("GET", "no-existe.bin", "x"))), "00000001ca");
  // A file of 4 GiB does not fit the size field: 202, never a wrapped size.
  const std::string enorme = inst_.path("enorme.bin");
  // The comma expression creates the empty file first and then yields its name for truncate, which
  // stretches it without writing 4 GiB of data. The length 2^32 needs 33 bits, one more than the
  // size field has.
  ASSERT_EQ(truncate((qvn::test::WriteFile(enorme, ""), enorme).c_str(), 4LL << 30), 0);
  EXPECT_EQ(Hex(Pide(*c, TextoComando("GET", "enorme.bin", "x"))), "00000001ca");
  EXPECT_TRUE(hub_->EsperaLog("mas de los que admite el protocolo", kEspera));
  SinNadaPendiente(*c);
}

TEST_F(ProtocoloTest, PutEnPaquetesDe81) {
  Arranca();
  auto c = Cliente();
  std::string datos;
  // 253 bytes with the values 1 to 253, so that no data byte is zero; a packet holding a single
  // zero byte is what ends the transfer.
  for (int i = 0; i < 81 * 3 + 10; ++i) datos += static_cast<char>(i % 253 + 1);
  EXPECT_EQ(Hex(Pide(*c, TextoComando("PUT", "origen", "sub_put.bin"))), "000000050000027100");
  // After the result byte comes the count of packets received, low byte first, unlike the size in
  // front of the reply. The packets are 81, 81, 81 and 10 bytes long, so a short one counts like a
  // full one.
  const char* cuentas[] = {"000000050001000000", "000000050002000000", "000000050003000000",
                           "000000050004000000"};
  for (size_t k = 0, i = 0; i < datos.size(); ++k, i += 81)
    EXPECT_EQ(Hex(Pide(*c, datos.substr(i, 81))), cuentas[k]);
  ASSERT_TRUE(c->EnviaPaquete(std::string(1, '\0')));  // end: no reply
  // The end packet has no answer of its own. The GCD reply shows the hub is back to taking
  // commands, and only then is the file read.
  SinNadaPendiente(*c);
  EXPECT_EQ(qvn::test::ReadFile(inst_.path("sub_put.bin")), datos);
  // Creating where it cannot: 205.
  EXPECT_EQ(Hex(Pide(*c, TextoComando("PUT", "x", "no/existe/f"))), "00000001cd");
}

TEST_F(ProtocoloTest, PutInterrumpido) {
  // The hub's time limit is scaled by the load factor, so that a slow host does not turn an active
  // client into a silent one.
  Arranca({"QVN_HUB_TOUT=" + std::to_string(qvn::test::FactorCarga())});
  {
    // A reset keeps what was written.
    auto c = Cliente();
    EXPECT_EQ(Hex(Pide(*c, TextoComando("PUT", "x", "cortado.bin"))), "000000050000027100");
    EXPECT_EQ(Hex(Pide(*c, "abc")), "000000050001000000");
    c->Cierra(true);
  }
  // The hub notices the reset in its own time; the log line is the sign that it has dealt with the
  // connection, and the file is read only afterwards.
  EXPECT_TRUE(hub_->EsperaLog("Des ip:", kEspera));
  EXPECT_EQ(qvn::test::ReadFile(inst_.path("cortado.bin")), "abc");
  // Silence deletes the file; the connection goes on.
  auto c = Cliente();
  EXPECT_EQ(Hex(Pide(*c, TextoComando("PUT", "x", "callado.bin"))), "000000050000027100");
  EXPECT_EQ(Hex(Pide(*c, "abc")), "000000050001000000");
  // The client stays connected and sends nothing while this waits, and that silence is what sets
  // off the time limit.
  EXPECT_TRUE(hub_->EsperaLog("por TimeOut", kEspera));
  EXPECT_FALSE(qvn::test::FileExists(inst_.path("callado.bin")));
  SinNadaPendiente(*c);
}

TEST_F(ProtocoloTest, DirMkdDelMovGcd) {
  ASSERT_EQ(mkdir(inst_.path("lista").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(inst_.path("lista/sub").c_str(), 0755), 0);
  qvn::test::WriteFile(inst_.path("lista/a.txt"), "a");
  ASSERT_EQ(mkdir(inst_.path("vacio").c_str(), 0755), 0);
  Arranca();
  auto c = Cliente();
  // 0x14 is 20: the result byte, 18 characters of entries and the final zero. Each entry ends in a
  // comma, the last one too, and the directory comes before the file.
  EXPECT_EQ(Pide(*c, TextoComando("DIR", inst_.path("lista"))), Unhex("00000014") + '\0' + "[d] sub,[f] a.txt," + '\0');
  // An empty directory gives the result alone, without even the final zero that closes a listing.
  EXPECT_EQ(Hex(Pide(*c, TextoComando("DIR", "vacio"))), "0000000100");
  EXPECT_EQ(Hex(Pide(*c, TextoComando("DIR", "no-existe"))), "00000001c6");
  EXPECT_EQ(Hex(Pide(*c, TextoComando("MKD", "nuevo"))), "0000000100");
  EXPECT_EQ(Hex(Pide(*c, TextoComando("MKD", "no/existe"))), "00000001c8");
  EXPECT_EQ(Hex(Pide(*c, TextoComando("MOV", "lista/a.txt", "nuevo/b.txt"))), "0000000100");
  EXPECT_EQ(qvn::test::ReadFile(inst_.path("nuevo/b.txt")), "a");
  // The first MOV took the source away, so the same source now fails with 201 (0xc9).
  EXPECT_EQ(Hex(Pide(*c, TextoComando("MOV", "lista/a.txt", "nuevo/c.txt"))), "00000001c9");
  EXPECT_EQ(Hex(Pide(*c, TextoComando("DEL", "nuevo/b.txt"))), "0000000100");
  EXPECT_EQ(Hex(Pide(*c, TextoComando("DEL", "nuevo/b.txt"))), "00000001cb");
  SinNadaPendiente(*c);
}

// Files and directories the hub makes for a client are 0640 and 0750
// whatever the hub's umask, under a confining root (H1) and under "/"
// (H3); a file PUT over keeps its mode.
// The permission bits of a file, in octal ("" when it is missing).
std::string Modo(const std::string& ruta) {
  struct stat st;
  if (stat(ruta.c_str(), &st) != 0) return "";
  char t[8];
  // The mask 07777 drops the file type and keeps the permission, setuid, setgid and sticky bits:
  // four octal digits at most, which fit in t with their zero.
  std::snprintf(t, sizeof t, "%o", static_cast<unsigned>(st.st_mode & 07777));
  return t;
}

TEST_F(ProtocoloTest, LoRecibidoTieneElModoDeLosDatos) {
  const std::string lista = Lista() + "H3 u3 127.0.0.1 /\n";
  for (const mode_t mascara : {mode_t{000}, mode_t{022}, mode_t{077}}) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "%03o", static_cast<unsigned>(mascara));
    SCOPED_TRACE(std::string("umask ") + octal);
    // A process hands its umask on to the ones it starts, so it is set just for the launch. It is
    // put back before the ASSERT, which could leave the test, and before the test writes files of
    // its own.
    const mode_t antes = umask(mascara);
    hub_ = std::make_unique<HubEnMarcha>(inst_.home(), lista);
    const bool arrancado = hub_->Arranca();
    umask(antes);
    ASSERT_TRUE(arrancado) << hub_->Log();
    for (const std::string cliente : {"H1", "H3"}) {
      SCOPED_TRACE(cliente);
      auto c = Cliente(cliente, cliente == "H1" ? "u1" : "u3");
      // Mask and client are part of the name, as in m022H3, because the home lasts through all the
      // rounds and MKD must find the name free.
      const std::string dir = inst_.path(std::string("m") + octal + cliente);
      EXPECT_EQ(Hex(Pide(*c, TextoComando("MKD", dir))), "0000000100");
      ASSERT_TRUE(c->Put(dir + "/f.bin", "datos", 81, kEspera));
      SinNadaPendiente(*c);
      qvn::test::WriteFile(dir + "/previo.bin", "viejo");
      // 0604 is neither the 0640 of a new file nor what any of the three masks would make of it,
      // so a PUT that recreated the file would show.
      ASSERT_EQ(chmod((dir + "/previo.bin").c_str(), 0604), 0);
      ASSERT_TRUE(c->Put(dir + "/previo.bin", "nuevo", 81, kEspera));
      SinNadaPendiente(*c);
      EXPECT_EQ(Modo(dir), "750");
      // A mode merely passed to open would lose its group bit under the mask 077, giving 600;
      // under 000 any wider mode would come through whole.
      EXPECT_EQ(Modo(dir + "/f.bin"), "640");
      EXPECT_EQ(Modo(dir + "/previo.bin"), "604");
      EXPECT_EQ(qvn::test::ReadFile(dir + "/previo.bin"), "nuevo");
    }
  }
}

// An argument longer than its 254-character field is refused with the
// command's failure reply and nothing is done on the name cut to the field:
// no file or directory under the cut name, and the file that bears it stays.
// A name that fills the field exactly is used.
TEST_F(ProtocoloTest, ArgumentoMasLargoQueSuCampoSeRechaza) {
  const std::string dir(200, 'd');
  ASSERT_EQ(mkdir(inst_.path(dir).c_str(), 0755), 0);
  const std::string largo = dir + "/" + std::string(96, 'f');  // 297 characters
  // The cut falls inside the file part: 200 characters of directory, the slash and 53 of the 96
  // letters. The directory exists, so the cut name is usable and acting on it would leave a trace.
  const std::string cortado = largo.substr(0, 254);
  qvn::test::WriteFile(inst_.path(cortado) + ".keep", "");
  Arranca();
  auto c = Cliente();
  struct Caso {
    const char* comando;
    std::string arg0, arg1;
    const char* respuesta;
    bool cortado_existe;  // the file with the cut name exists before the command
  } casos[] = {
      {"PUT", "origen", largo, "00000001cd", false},
      {"MKD", largo, "", "00000001c8", false},
      {"DEL", largo, "", "00000001cb", true},
      {"MOV", largo, "otro", "00000001c9", true},
      {"GET", largo, "x", "00000001ca", true},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.comando);
    if (k.cortado_existe) qvn::test::WriteFile(inst_.path(cortado), "cortado");
    // An empty arg1 marks the commands that take a single argument; PUT carries the long name
    // second, as its target.
    const std::string texto = k.arg1.empty() ? TextoComando(k.comando, k.arg0) : TextoComando(k.comando, k.arg0, k.arg1);
    EXPECT_EQ(Hex(Pide(*c, texto)), k.respuesta);
    // The state must be the one from before the command: still missing after PUT and MKD, still
    // there after DEL, MOV and GET.
    EXPECT_EQ(qvn::test::FileExists(inst_.path(cortado)), k.cortado_existe);
    EXPECT_FALSE(qvn::test::FileExists(inst_.path("otro")));
    // Clears the cut name for the next case and, after the last one, for the MKD below, which has
    // to find it free.
    std::remove(inst_.path(cortado).c_str());
  }
  SinNadaPendiente(*c);
  EXPECT_EQ(Hex(Pide(*c, TextoComando("MKD", cortado))), "0000000100");
  EXPECT_TRUE(qvn::test::FileExists(inst_.path(cortado)));
}

TEST_F(ProtocoloTest, DirCortaEnMilEntradas) {
  for (const char* d : {"ficheros", "directorios"}) ASSERT_EQ(mkdir(inst_.path(d).c_str(), 0755), 0);
  // One entry over the limit of 1000. Files and directories lie apart because each kind has its
  // own result when its listing is cut, 196 and 197.
  for (int i = 0; i < 1001; ++i) {
    qvn::test::WriteFile(inst_.path("ficheros/f" + std::to_string(i)), "");
    ASSERT_EQ(mkdir(inst_.path("directorios/d" + std::to_string(i)).c_str(), 0755), 0);
  }
  Arranca();
  auto c = Cliente();
  const std::pair<std::string, int> casos[] = {{"ficheros", 196}, {"directorios", 197}};
  for (const auto& [dir, resultado] : casos) {
    Respuesta r;
    ASSERT_EQ(c->Comando(TextoComando("DIR", dir), &r, kEspera), LEIDO);
    EXPECT_EQ(r.resultado, resultado) << dir;
    // Each entry carries its kind's mark once, so counting marks counts entries. The listing
    // arrives cut but still closed by its final zero, although the result is not 0.
    EXPECT_EQ(qvn::hub::prueba::Cuenta(r.datos, resultado == 196 ? "[f] " : "[d] "), 1000) << dir;
    EXPECT_EQ(r.datos.back(), '\0');
  }
}

TEST_F(ProtocoloTest, ComandoDesconocidoCierraYHlpNoResponde) {
  Arranca();
  auto c = Cliente();
  ASSERT_TRUE(c->EnviaPaquete("HLP"));
  SinNadaPendiente(*c);
  // The explicit length of 9 keeps the final zero, which a string built from the literal alone
  // would lose. Unlike a failed command, an unknown one is answered with 206 (0xce) and then ends
  // the connection.
  ASSERT_TRUE(c->EnviaPaquete(std::string("XYZ,\x1b[2J\0", 9)));
  std::string r;
  EXPECT_EQ(c->LeeCrudo(5, &r, kEspera), LEIDO);
  EXPECT_EQ(Hex(r), "00000001ce");
  EXPECT_TRUE(c->EsperaCierre(kEspera));
  // The client's control characters reach the log escaped.
  EXPECT_TRUE(hub_->EsperaLog("Recibido comando: XYZ,\\x1B[2J", kEspera)) << hub_->Log();
}

TEST_F(ProtocoloTest, ArgumentosPartidosEnElHilo) {
  Arranca();
  auto c = Cliente();
  // Without a final zero the hub drops the argument's last character.
  EXPECT_EQ(Hex(Pide(*c, "MKD,dirX")), "0000000100");
  EXPECT_EQ(Hex(Pide(*c, std::string("MKD,dos\0", 8))), "0000000100");
  // An argument followed by a comma loses its last character, so "tres_" becomes "tres"; what
  // comes after the second comma has no effect on it.
  EXPECT_EQ(Hex(Pide(*c, std::string("MKD,tres_,ignorado,mas\0", 23))), "0000000100");
  EXPECT_TRUE(qvn::test::FileExists(inst_.path("dir")));
  EXPECT_TRUE(qvn::test::FileExists(inst_.path("dos")));
  EXPECT_TRUE(qvn::test::FileExists(inst_.path("tres")));
  EXPECT_FALSE(qvn::test::FileExists(inst_.path("dirX")));
}

TEST_F(ProtocoloTest, NadaSaleDeLaRaiz) {
  // Beside the home, not in it, with the process id in its name so that parallel runs do not share
  // it.
  qvn::test::WriteFile(inst_.path("../fuera-" + std::to_string(getpid())), "fuera");
  ASSERT_EQ(symlink("/etc/hostname", inst_.path("abs").c_str()), 0);
  ASSERT_EQ(symlink("../", inst_.path("arriba").c_str()), 0);
  Arranca();
  auto c = Cliente();
  const std::string fuera[] = {"../x", "arriba/x", inst_.path("../fuera-" + std::to_string(getpid()))};
  for (const std::string& p : fuera) {
    // Each refusal is the command's ordinary failure code, such as 202 (0xca) for GET, the same as
    // for a missing file. The reply does not tell the client that the path was outside its root.
    EXPECT_EQ(Hex(Pide(*c, TextoComando("GET", p, "x"))), "00000001ca") << p;
    EXPECT_EQ(Hex(Pide(*c, TextoComando("PUT", "x", p))), "00000001cd") << p;
    EXPECT_EQ(Hex(Pide(*c, TextoComando("MKD", p))), "00000001c8") << p;
    EXPECT_EQ(Hex(Pide(*c, TextoComando("DEL", p))), "00000001cb") << p;
    EXPECT_EQ(Hex(Pide(*c, TextoComando("MOV", p, "dentro"))), "00000001c9") << p;
    EXPECT_EQ(Hex(Pide(*c, TextoComando("DIR", p))), "00000001c6") << p;
  }
  EXPECT_EQ(Hex(Pide(*c, TextoComando("GET", "abs", "x"))), "00000001ca");
  EXPECT_EQ(Hex(Pide(*c, TextoComando("DIR", "arriba"))), "00000001c6");
  EXPECT_EQ(qvn::test::ReadFile(inst_.path("../fuera-" + std::to_string(getpid()))), "fuera");
  // The file lies outside the installation home, so the test removes it itself.
  unlink(inst_.path("../fuera-" + std::to_string(getpid())).c_str());
}

TEST_F(ProtocoloTest, Exe) {
  // Caps the output of a command at 1000 bytes, which the endless "yes" below runs into.
  Arranca({"QVN_HUB_EXE_MAX=1000"});
  {
    auto sin = Cliente("H2", "u2");
    EXPECT_EQ(Hex(Pide(*sin, TextoComando("EXE", "touch no-debe"))), "00000001ff");
    // The result 255 alone would not show that nothing ran; the missing file does.
    EXPECT_FALSE(qvn::test::FileExists(inst_.path("no-debe")));
  }
  auto c = Cliente();
  EXPECT_EQ(Hex(Pide(*c, TextoComando("EXE", "echo hi"))), "000000050068690a00");
  // The result is the low byte of the wait status. Exit code 3 is stored as 0x0300, so the client
  // sees 0, while death by signal 9 gives 9.
  EXPECT_EQ(Hex(Pide(*c, TextoComando("EXE", "exit 3"))), "0000000100");
  EXPECT_EQ(Hex(Pide(*c, TextoComando("EXE", "kill -9 $$"))), "0000000109");
  const std::string r = Pide(*c, TextoComando("EXE", "yes abcd"));
  EXPECT_EQ(Hex(r.substr(0, 5)), "000003ea09");  // 1000 bytes kept, killed
  // 0x3ea is 1002: result, 1000 bytes of output and a final zero. With the 4 bytes of size that
  // makes 1006.
  EXPECT_EQ(r.size(), 5u + 1000u + 1u);
  SinNadaPendiente(*c);
}

TEST_F(ProtocoloTest, DemYDrcDesdeElAlmacenDePerfiles) {
  auto perfil = [](const std::string& id, const std::string& destino) {
    RegistroPerfilG r{};
    r.tipo = kPerfilGPresentacion;
    // Copied through "%s" because a destination may itself hold "%s", which must reach the store
    // as plain text.
    std::snprintf(r.presentacion, sizeof r.presentacion, "%s", id.c_str());
    std::snprintf(r.destino_recepcion, sizeof r.destino_recepcion, "%s", destino.c_str());
    ASSERT_EQ(AnadirPerfilSesionZOP(kPerfilGPresentacion, id.c_str(), &r), 0);
  };
  perfil("PLANTILLA", "  /datos/rec/%s.dat ");
  perfil("RELATIVA", "fich%s");
  perfil("FIJA", "/datos/fijo");
  perfil("WIN", "c:\\rec\\%s");
  for (const char* nombre : {"  /salida/uno.dat", "/salida/dos.dat"}) {
    RegistroFicheroG f{};
    f.tipo = kFicheroGTipo;
    std::snprintf(f.presentacion, sizeof f.presentacion, "PLANTILLA");
    std::snprintf(f.nombre_fichero, sizeof f.nombre_fichero, "%s", nombre);
    ASSERT_EQ(AnadirFicheroZOP("PLANTILLA", &f), 0);
  }
  Arranca();
  auto c = Cliente();
  // DRC trims blanks and gives the directory in front of a final part holding "%s", with either
  // kind of slash; without a directory it gives "./", and a path without "%s" comes whole. DEM
  // gives the file at a position counted from 0, the first one when none is given.
  const std::pair<std::string, std::string> casos[] = {
      {TextoComando("DRC", "PLANTILLA"), "/datos/rec"},
      {TextoComando("DRC", "RELATIVA"), "./"},
      {TextoComando("DRC", "FIJA"), "/datos/fijo"},
      {TextoComando("DRC", "WIN"), "c:\\rec"},
      {TextoComando("DEM", "PLANTILLA"), "/salida/uno.dat"},
      {TextoComando("DEM", "PLANTILLA", "1"), "/salida/dos.dat"},
  };
  for (const auto& [cmd, esperado] : casos) {
    Respuesta r;
    ASSERT_EQ(c->Comando(cmd, &r, kEspera), LEIDO);
    EXPECT_EQ(r.resultado, 0) << Hex(cmd);
    EXPECT_EQ(r.datos, esperado + '\0') << Hex(cmd);
  }
  // The profile has two files, at 0 and 1, so position 2 fails with 195 (0xc3), the same result as
  // an unknown profile.
  EXPECT_EQ(Hex(Pide(*c, TextoComando("DEM", "PLANTILLA", "2"))), "00000001c3");
  EXPECT_EQ(Hex(Pide(*c, TextoComando("DEM", "NADA"))), "00000001c3");
  EXPECT_EQ(Hex(Pide(*c, TextoComando("DRC", "NADA"))), "00000001c3");
}

}  // namespace
