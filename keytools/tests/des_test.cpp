// The DES key store tools against the real programs: master key
// installation and change, key import from another installation,
// application keys typed by the operator, and session keys.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include <cstring>
#include <string>

#include "keystore/clave_tampon.h"
#include "keystore/ckds_escritura.h"
#include "keystore/ckds_registro.h"
#include "keytools/tests/kit.h"
#include "platform/perfil/perfil.h"

namespace {

using keytools_test::Caso;
using keytools_test::ClaveGuardadaEs;
using keytools_test::EnvDe;
using keytools_test::kHmk1;
using keytools_test::kHmk2;
using keytools_test::Herramienta;
using keytools_test::Todo;
using qvn::test::FileExists;
using qvn::test::ReadFile;
using qvn::test::WriteFile;

// Runs the DES key tools as separate programs, feeding typed answers as input lines or through a
// tmux terminal, and judges them by exit code, messages and the bytes left in ckds.des. Instala
// has to come before AppKey, because application keys are stored under the master key. Both act on
// the fixture's installation unless dir names another, which lets the import test keep a source
// and a destination apart. ClaveGuardadaEs then checks a stored key by its clear value, which the
// file's bytes alone do not show.
class Des : public qvn::test::InstallationTest {
 protected:
  // The key is sent twice because a first installation asks for its repetition. The assertion ends
  // this helper only, not the test that called it.
  void Instala(const std::string& hmk, const std::string& dir = "") {
    const auto r = Herramienta({"desmaster", "-", "-"}, hmk + "\n" + hmk + "\n", dir.empty() ? std::vector<std::string>{} : EnvDe(dir));
    ASSERT_EQ(r.exit_code, 0) << Todo(r);
  }
  // desappkey with a label and two halves; "S"/"N" answers follow when given.
  qvn::test::RunResult AppKey(const std::string& label, const std::string& k1, const std::string& k2,
                              const std::string& extra = "", const std::string& dir = "") {
    // The input order is the order of the prompts. An empty k2 still sends its blank line, which
    // is the answer for a single key; without it the first line of extra would be read as the
    // second half.
    return Herramienta({"desappkey"}, label + "\n" + k1 + "\n" + k2 + "\n" + extra,
               dir.empty() ? std::vector<std::string>{} : EnvDe(dir));
  }
};

TEST_F(Des, MasterKeyInstallationAndItsRefusals) {
  // Counting bytes from 1, they are 01, 23, 44: 0x44 has two bits set, while 0x45 would have three
  // and be odd.
  const std::string par = "0123446789ABCDEFFEDCBA9876543210";  // byte 3 has even parity
  // Exit code 12 goes with well-formed keys that are refused, 255 with a wrong command line or
  // malformed digits. The last case has the right length, 31 letters A and one G, so the bad
  // character alone causes its refusal.
  const Caso casos[] = {
      {"repeticion distinta", {"desmaster", "-", "-"}, kHmk1 + "\n" + kHmk2 + "\n", 12,
       "ERROR: La Clave Maestra y su repeticion no coinciden."},
      {"paridad par", {"desmaster", "-", "-"}, par + "\n" + par + "\n", 12,
       "ERROR: la Clave Maestra no tiene paridad impar (byte 3)"},
      {"clave en argumento", {"desmaster", kHmk1, kHmk1}, "", 255, "linea de comandos"},
      {"un argumento", {"desmaster", "-"}, "", 255, "Numero de argumentos invalido."},
      {"longitud", {"desmaster", "-", "-"}, "0123\n0123\n", 255, "Longitud incorrecta."},
      {"caracter", {"desmaster", "-", "-"}, std::string(31, 'A') + "G\n" + kHmk1 + "\n", 255, "Caracter incorrecta."},
  };
  for (const Caso& c : casos) {
    const auto r = Herramienta(c.args, c.entrada);
    EXPECT_EQ(r.exit_code, c.salida) << c.nombre << "\n" << Todo(r);
    EXPECT_NE(Todo(r).find(c.texto), std::string::npos) << c.nombre << "\n" << Todo(r);
    EXPECT_EQ(Todo(r).find(kHmk1), std::string::npos) << c.nombre;  // a key is never printed
    // A refused installation may leave no file or an empty one, but no record.
    EXPECT_FALSE(FileExists(inst_.path("ckds.des")) && ReadFile(inst_.path("ckds.des")).size() > 0) << c.nombre;
  }

  // An empty store counts as none.
  WriteFile(inst_.path("ckds.des"), "");
  const auto r = Herramienta({"desmaster", "-", "-"}, kHmk1 + "\n" + kHmk1 + "\n");
  EXPECT_EQ(r.exit_code, 0) << Todo(r);
  EXPECT_NE(r.out.find("Se ha creado correctamente fichero de claves DES."), std::string::npos);
  EXPECT_NE(r.out.find("La Clave Maestra ha sido instalada correctamente."), std::string::npos);
  EXPECT_EQ(Todo(r).find(kHmk1), std::string::npos);
  // A new store is 16 master-key records of 47 bytes, 752 in all. Each has a 14-byte label and two
  // 16-digit fields, at offsets 14 and 30, plus one closing byte.
  EXPECT_EQ(ReadFile(inst_.path("ckds.des")).size(), 16u * 47u);
}

// Changes the master key from kHmk1 to kHmk2 with an application key already stored. The file's
// bytes must differ afterwards while that key still reads back with the same clear value.
TEST_F(Des, MasterKeyChangeKeepsStoredKeysUsable) {
  Instala(kHmk1);
  ASSERT_EQ(AppKey("APPKEY00000001", "0123456789ABCDEF", "").exit_code, 0);
  ASSERT_TRUE(ClaveGuardadaEs("APPKEY00000001", "0123456789ABCDEF"));
  const std::string antes = ReadFile(inst_.path("ckds.des"));

  // Once a store exists, desmaster takes the two lines as the current key and the new one, no
  // longer as a key and its repetition. So kHmk1 twice is an unchanged key, kHmk2 first is a wrong
  // current key, and the third new key fails on its 0x44 byte.
  struct Caso {
    std::string entrada;
    const char* texto;
  } refusals[] = {
      {kHmk1 + "\n" + kHmk1 + "\n", "ERROR: La nueva Clave Maestra no puede ser igual a la anterior"},
      {kHmk2 + "\n" + kHmk1 + "\n", "ERROR: Clave Maestra indicada es incorrecta (diferente)"},
      {kHmk1 + "\n0123446789ABCDEFFEDCBA9876543210\n", "ERROR: La Nueva Clave Maestra ha de tener paridad impar"},
  };
  for (const Caso& c : refusals) {
    const auto r = Herramienta({"desmaster", "-", "-"}, c.entrada);
    EXPECT_EQ(r.exit_code, 12) << Todo(r);
    EXPECT_NE(r.out.find(c.texto), std::string::npos) << Todo(r);
  }
  EXPECT_EQ(ReadFile(inst_.path("ckds.des")), antes);

  // While another process holds the store lock: refused, and the lock file stays.
  {
    // The lock lasts as long as this block. The same input is refused inside it and accepted just
    // after it, which shows that the lock was the cause.
    CkdsBloqueo bloqueo;
    ASSERT_TRUE(bloqueo.ok());
    const auto r = Herramienta({"desmaster", "-", "-"}, kHmk1 + "\n" + kHmk2 + "\n");
    EXPECT_EQ(r.exit_code, 12);
    EXPECT_NE(r.out.find("ERROR: El fichero ckds.des esta bloqueado."), std::string::npos) << Todo(r);
  }
  const auto r = Herramienta({"desmaster", "-", "-"}, kHmk1 + "\n" + kHmk2 + "\n");
  ASSERT_EQ(r.exit_code, 0) << Todo(r);
  EXPECT_NE(r.out.find("La Clave Maestra anterior se ha dado de baja."), std::string::npos);
  EXPECT_TRUE(FileExists(inst_.path("LCK.ckds")));
  EXPECT_NE(ReadFile(inst_.path("ckds.des")), antes);
  EXPECT_TRUE(ClaveGuardadaEs("APPKEY00000001", "0123456789ABCDEF"));
}

TEST_F(Des, ApplicationKeysTypedByTheOperator) {
  Instala(kHmk1);
  // An empty second half stores a single key.
  auto r = AppKey("appkey00000002", "1111111111111111", "");
  ASSERT_EQ(r.exit_code, 0) << Todo(r);
  // The label was typed in lower case; it is stored and reported in capitals.
  EXPECT_NE(r.out.find("El label de dicha clave es APPKEY00000002."), std::string::npos);
  const std::string store = ReadFile(inst_.path("ckds.des"));
  // One application key makes 17 records. The new one starts at 16 * 47 = 752, after the
  // master-key records, and its second field, at 752 + 30, stays all zeros for a single key.
  ASSERT_EQ(store.size(), 17u * 47u);
  EXPECT_EQ(store.substr(16 * 47, 14), "APPKEY00000002");
  EXPECT_EQ(store.substr(16 * 47 + 30, 16), "0000000000000000");
  EXPECT_EQ(store.find("1111111111111111"), std::string::npos);  // stored under the master key
  EXPECT_TRUE(ClaveGuardadaEs("APPKEY00000002", "1111111111111111"));

  // The cases share one store and run in order. The first answers N and leaves the key alone, the
  // second gets past an invalid X and replaces it with S, and the last two give up with 9 after
  // three bad tries. The bad key pairs are 12 with empty, sixteen characters ending in G with
  // empty, and a good first half with 12.
  struct Caso {
    const char* nombre;
    std::string entrada;
    int salida;
    const char* texto;
  } casos[] = {
      {"mismo label, N", "APPKEY00000002\n2222222222222222\n\nN\n", 5, "PROCESO de Incorporacion ANULADO."},
      {"respuesta invalida y S", "APPKEY00000002\n2222222222222222\n\nX\nS\n", 0, "Dato incorrecto."},
      {"tres labels malos", "CORTO\nCORTO\nCORTO\n", 9, "ha de tener 14 bytes"},
      {"tres claves malas", "APPKEY00000003\n12\n\n123456789ABCDEFG\n\n1111111111111111\n12\n", 9,
       "ha de tener 16 caracteres en hex o vacia."},
  };
  for (const Caso& c : casos) {
    r = Herramienta({"desappkey"}, c.entrada);
    EXPECT_EQ(r.exit_code, c.salida) << c.nombre << "\n" << Todo(r);
    EXPECT_NE(Todo(r).find(c.texto), std::string::npos) << c.nombre << "\n" << Todo(r);
    EXPECT_EQ(Todo(r).find("2222222222222222"), std::string::npos) << c.nombre;  // no echo of the key
    // The key replaced is kept: the store that held it stays beside the new one.
    if (c.salida == 0) {
      EXPECT_NE(r.out.find("La clave anterior queda en " + inst_.path("ckds.des.anterior") + "."), std::string::npos)
          << Todo(r);
    }
  }
  EXPECT_TRUE(ClaveGuardadaEs("APPKEY00000002", "2222222222222222"));
  // Equality with the copy taken before the loop shows that the case answered N had changed
  // nothing, and that the failed cases after the replacement did not overwrite the saved store.
  EXPECT_EQ(ReadFile(inst_.path("ckds.des.anterior")), store);
}

// On a terminal (a tmux pane) the master key is typed at prompts and never
// shown.
TEST_F(Des, MasterKeyTypedOnATerminalIsNotEchoed) {
  // Each program gets its own tmux server: a new session on a server whose
  // last session was just killed can race with that server's exit.
  std::string socket = "qvn-desmaster-" + std::to_string(::getpid());
  // The lambda captures socket by reference, so after socket is reassigned further down the same
  // helpers address the second server.
  auto tmux = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-L", socket});
    return qvn::test::RunProgram(args);
  };
  // The shell prints the program's exit code as a marker to wait for, then sleeps so that the pane
  // stays open to be captured.
  const std::string orden = "env QVN_HOME=" + inst_.home() + " QVN_DATA=" + inst_.home() + " " +
                            qvn::test::BinPath("desmaster") + " - -; echo FIN:$?; exec sleep 120";
  // Kills the tmux server on every way out of the test, including a failed ASSERT, which returns
  // early and would otherwise leave it running.
  struct Fin {
    std::function<void()> f;
    ~Fin() { f(); }
  } fin{[&] { tmux({"kill-server"}); }};
  ASSERT_EQ(tmux({"new-session", "-d", "-x", "120", "-y", "30", "sh", "-c", orden}).exit_code, 0);
  // (capture-pane drops trailing blanks)
  auto pantalla = [&] { return tmux({"capture-pane", "-p"}).out; };
  // Polls the screen every 50 ms for up to 60 seconds. The result comes from one more capture
  // after the loop, so text that appears right at the deadline still counts.
  auto espera = [&](const std::string& texto) {
    const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pantalla().find(texto) == std::string::npos && std::chrono::steady_clock::now() < fin)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return pantalla().find(texto) != std::string::npos;
  };
  EXPECT_TRUE(espera("Clave Maestra:")) << pantalla();
  // Keys are sent only once the prompt is on the screen; typed earlier, they could reach the
  // terminal while its echo is still on.
  tmux({"send-keys", kHmk1, "Enter"});
  // The longer text is needed here, since "Clave Maestra:" is already on the screen from the first
  // prompt.
  EXPECT_TRUE(espera("Repita la Clave Maestra:")) << pantalla();
  tmux({"send-keys", kHmk1, "Enter"});
  EXPECT_TRUE(espera("FIN:0")) << pantalla();
  const std::string visto = pantalla();
  EXPECT_NE(visto.find("Se ha creado correctamente fichero de claves DES."), std::string::npos) << visto;
  // Looking for the first 8 digits also catches a key that was shown only in part.
  EXPECT_EQ(visto.find(kHmk1.substr(0, 8)), std::string::npos) << visto;

  // desappkey: the label is echoed, the key halves are not.
  tmux({"kill-server"});
  // The first server has to be killed before this assignment, because afterwards neither the
  // helpers nor the guard would name it.
  socket = "qvn-desappkey-" + std::to_string(::getpid());
  const std::string app = "env QVN_HOME=" + inst_.home() + " QVN_DATA=" + inst_.home() + " " +
                          qvn::test::BinPath("desappkey") + "; echo FIN:$?; exec sleep 120";
  ASSERT_EQ(tmux({"new-session", "-d", "-x", "120", "-y", "30", "sh", "-c", app}).exit_code, 0);
  EXPECT_TRUE(espera("(14 bytes):")) << pantalla();
  tmux({"send-keys", "TERMINAL000001", "Enter"});
  EXPECT_TRUE(espera("#1 (16 caract. en hex.):")) << pantalla();
  tmux({"send-keys", "7A7A7A7A7A7A7A7A", "Enter"});
  EXPECT_TRUE(espera("#2 (16 caract. en hex.):")) << pantalla();
  // Enter alone is the empty second half, so the key is stored as a single one.
  tmux({"send-keys", "Enter"});
  EXPECT_TRUE(espera("FIN:0")) << pantalla();
  const std::string app_visto = pantalla();
  EXPECT_NE(app_visto.find("TERMINAL000001"), std::string::npos) << app_visto;
  EXPECT_EQ(app_visto.find("7A7A7A7A"), std::string::npos) << app_visto;
  EXPECT_TRUE(ClaveGuardadaEs("TERMINAL000001", "7A7A7A7A7A7A7A7A"));
}

// A single-key store (31-byte records) with the same hidden master key as
// the 47-byte store `completo`, holding `label` = `clave` under K1.
std::string AlmacenSimple(const std::string& completo, const std::string& label, const std::string& clave) {
  // The caller must pass a store installed with kHmk2, since the added key is encrypted with the
  // first half of that key. Sixteen master-key records and one application record give 17 * 31 =
  // 527 bytes, provided label is 14 bytes long.
  std::string s;
  for (int r = 0; r < 16; ++r) {
    // Each record keeps its label and gets 16 filler digits. Three characters of the hidden master
    // key are then moved from their places in the long record to their places in the short one, 48
    // over the 16 records.
    std::string reg = completo.substr(static_cast<size_t>(r) * 47, 14) + std::string(16, '5');
    for (int j = 0; j < 3; ++j) reg[14 + CkdsPosicionHMKSimple(r, j)] = completo[r * 47 + 14 + CkdsPosicionHMK(r, j)];
    s += reg + "\n";
  }
  DesBlock k1, in, out;
  HexToBlock(kHmk2.c_str(), &k1);
  HexToBlock(clave.c_str(), &in);
  DesSchedule ks;
  des_block(&in, &k1, 1, &ks, DES_CIFRAR, &out);
  char hex[17];
  BlockToHex(&out, hex);
  return s + label + hex + "\n";
}

// The source installation lives in a subdirectory with its own cfg and uses kHmk2, while the
// destination uses kHmk1. Imported keys therefore read back correctly only if they were changed
// from one master key to the other.
TEST_F(Des, ImportFromAnotherInstallation) {
  const std::string origen = inst_.path("origen");
  ::mkdir(origen.c_str(), 0775);
  ::mkdir((origen + "/cfg").c_str(), 0775);
  Instala(kHmk2, origen);
  ASSERT_EQ(AppKey("CLAVEORIGEN001", "0123456789ABCDEF", "FEDCBA9876543210", "", origen).exit_code, 0);
  ASSERT_EQ(AppKey("CLAVEORIGEN002", "1111111111111111", "", "", origen).exit_code, 0);
  ASSERT_EQ(AppKey("PP912522162237", "2222222222222222", "", "", origen).exit_code, 0);
  Instala(kHmk1);
  const std::string fuente = origen + "/ckds.des";

  const Caso refusals[] = {
      {"HMK incorrecta", {"desimport", "-f" + fuente}, "ABCD\n", 254, "HMK incorrecta"},
      {"-k refused", {"desimport", "-kFEDC", "-f" + fuente}, "", 1, "no se admite"},
      {"sin -f", {"desimport"}, "", 1, "debe indicar -f"},
      {"opcion", {"desimport", "-x", "-f" + fuente}, "", 1, ": argumento invalido"},
      {"no existe", {"desimport", "-f" + origen + "/nada"}, "FEDC\n", 254, "No such file"},
  };
  for (const Caso& c : refusals) {
    const auto r = Herramienta(c.args, c.entrada);
    EXPECT_EQ(r.exit_code, c.salida) << c.nombre << "\n" << Todo(r);
    EXPECT_NE(Todo(r).find(c.texto), std::string::npos) << c.nombre << "\n" << Todo(r);
    // Still the 16 master-key records: no refusal added a key.
    EXPECT_EQ(ReadFile(inst_.path("ckds.des")).size(), 16u * 47u) << c.nombre;
  }
  // Without the source's key-encrypting key the master key cannot be read.
  auto r = Herramienta({"desimport", "-f" + fuente}, "FEDC\n", {"QVN_CKDS_KEK_ORIGEN=" + inst_.path("cfg/ckds.kek")});
  // The variable points at the destination's key-encrypting key in place of the source's, so the
  // right digits typed by the operator do not help.
  EXPECT_EQ(r.exit_code, 254) << Todo(r);
  EXPECT_NE(r.out.find("formato incorrecto"), std::string::npos) << Todo(r);

  // Every key but the master-key records and the transport key.
  r = Herramienta({"desimport", "-f" + fuente}, "fedc\n");
  ASSERT_EQ(r.exit_code, 0) << Todo(r);
  const std::string store = ReadFile(inst_.path("ckds.des"));
  // Of the three keys stored in the source two arrive, giving 16 + 2 records; PP912522162237 stays
  // out.
  EXPECT_EQ(store.size(), 18u * 47u);
  EXPECT_EQ(store.find("PP912522162237"), std::string::npos);
  // The search starts after the destination's own 16 records, so a match would be a master-key
  // record copied from the source.
  EXPECT_EQ(store.find("SI0000000000", 16 * 47), std::string::npos);
  EXPECT_TRUE(ClaveGuardadaEs("CLAVEORIGEN002", "1111111111111111"));
  EXPECT_TRUE(ClaveGuardadaEs("CLAVEORIGEN001", "0123456789ABCDEF"));
  // The same keys again replace nothing; a changed one keeps the store
  // that held the former, and says where.
  r = Herramienta({"desimport", "-f" + fuente}, "fedc\n");
  ASSERT_EQ(r.exit_code, 0) << Todo(r);
  EXPECT_FALSE(FileExists(inst_.path("ckds.des.anterior"))) << Todo(r);
  // The label already exists in the source, so the extra S confirms its replacement there.
  ASSERT_EQ(AppKey("CLAVEORIGEN002", "4444444444444444", "", "S\n", origen).exit_code, 0);
  r = Herramienta({"desimport", "-f" + fuente}, "fedc\n");
  ASSERT_EQ(r.exit_code, 0) << Todo(r);
  EXPECT_NE(r.out.find("-CLAVEORIGEN002: la clave anterior queda en " + inst_.path("ckds.des.anterior") + "\n"),
            std::string::npos)
      << Todo(r);
  // The saved file matches the copy taken after the first import byte for byte, so repeating that
  // import had not altered the store.
  EXPECT_EQ(ReadFile(inst_.path("ckds.des.anterior")), store);
  EXPECT_TRUE(ClaveGuardadaEs("CLAVEORIGEN002", "4444444444444444"));

  // One label of a single-key store.
  const std::string simple = inst_.path("simple.des");
  // The single-key file lies outside origen, so the runs that read it name the source's
  // key-encrypting key through the variable.
  WriteFile(simple, AlmacenSimple(ReadFile(fuente), "SIMPLE00000001", "3333333333333333"));
  r = Herramienta({"desimport", "-s", "-f" + simple, "--", "SIMPLE00000001"}, "FEDC\n",
          {"QVN_CKDS_KEK_ORIGEN=" + origen + "/cfg/ckds.kek"});
  ASSERT_EQ(r.exit_code, 0) << Todo(r);
  EXPECT_TRUE(ClaveGuardadaEs("SIMPLE00000001", "3333333333333333"));
  r = Herramienta({"desimport", "-s", "-f" + simple, "NOEXISTE000001"}, "FEDC\n",
          {"QVN_CKDS_KEK_ORIGEN=" + origen + "/cfg/ckds.kek"});
  EXPECT_EQ(r.exit_code, 254) << Todo(r);

  // A label typed under a UTF-8 locale is looked for as stored (Latin-1),
  // then as typed (a label an earlier build stored in UTF-8); one found
  // neither way is named as typed.
  const struct {
    // The literals are split so that the digits are not read as part of the hex escape. A stored
    // label has 14 bytes: 5 + 1 + 8 with the Latin-1 letter, or 5 + 2 + 7 with its UTF-8 form. An
    // empty guardado marks a label that must not be found.
    std::string tecleado, guardado;
  } labels[] = {{"CLAVE\xC3\x91" "00000001", "CLAVE\xD1" "00000001"},
                {"CLAVE\xC3\x91" "0000002", "CLAVE\xC3\x91" "0000002"},
                {"CLAVE\xC3\x91" "00000003", ""}};
  for (const auto& l : labels) {
    WriteFile(simple, AlmacenSimple(ReadFile(fuente), l.guardado.empty() ? "OTRA0000000003" : l.guardado,
                                    "6666666666666666"));
    r = Herramienta({"desimport", "-s", "-f" + simple, l.tecleado}, "FEDC\n",
                    {"QVN_CKDS_KEK_ORIGEN=" + origen + "/cfg/ckds.kek", "LC_ALL=C.UTF-8"});
    if (l.guardado.empty()) {
      EXPECT_EQ(r.exit_code, 254) << Todo(r);
      EXPECT_NE(r.out.find("-" + l.tecleado + ": no encontrada\n"), std::string::npos) << Todo(r);
      continue;
    }
    EXPECT_EQ(r.exit_code, 0) << Todo(r);
    EXPECT_TRUE(ClaveGuardadaEs(l.guardado.c_str(), "6666666666666666")) << l.guardado;
  }
}

// sesskeyinit fills the key block of a session profile, using the transport key stored just below.
// The test then decodes both slots with the library and compares them with what an empty slot
// gives.
TEST_F(Des, SessionKeyMakesLoadsUseTheDefaultKey) {
  Instala(kHmk1);
  ASSERT_EQ(AppKey("PP912522162237", "4444444444444444", "5555555555555555").exit_code, 0);
  // Zeroed as a whole, because the profile is later compared byte by byte, unused space included.
  Perfil_sesion ps{};
  std::snprintf(ps.sesion, sizeof ps.sesion, "S1");
  ASSERT_EQ(AnadirPerfilSesion("S1", &ps), 0);

  auto r = Herramienta({"sesskeyinit", "NOHAY"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("No existe perfil de la sesion"), std::string::npos) << Todo(r);
  r = Herramienta({"sesskeyinit"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_NE(r.err.find("Sintaxis incorrecta"), std::string::npos);

  // The blanks around the name are ignored: the profile found is S1.
  r = Herramienta({"sesskeyinit", " S1 "});
  ASSERT_EQ(r.exit_code, 0) << Todo(r);
  Perfil_sesion leido{};
  ASSERT_EQ(LeerPerfilSesion("S1", nullptr, &leido), 0);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&leido);
  const unsigned char ceros[32] = {};
  // The key block is the 32 bytes from 236 to 267; the two comparisons after this one cover
  // everything before and after it.
  EXPECT_NE(std::memcmp(b + 236, ceros, 32), 0);
  EXPECT_EQ(std::memcmp(b, &ps, 236), 0);           // nothing before the key block changed
  EXPECT_EQ(std::memcmp(b + 268, reinterpret_cast<const unsigned char*>(&ps) + 268, sizeof ps - 268), 0);

  // The buffer keys found in the slots are the default key, as for an empty slot.
  CkdsOlvidaHMK();
  // From here the library runs inside the test's own process, which needs the master key loaded
  // for itself; the tools loaded it in theirs.
  ASSERT_EQ(carga_hmk(), CKDS_OK);
  const char* paso = "";
  DesBlock defecto{}, emision{}, recepcion{};
  // An all-zero slot stands for an empty one and yields the default key, the reference for the two
  // comparisons below.
  ASSERT_EQ(ClaveTamponSesion(ceros, leido.clave_kek, &defecto, &paso), CKDS_OK);
  ASSERT_EQ(ClaveTamponSesion(leido.clave_emision, leido.clave_kek, &emision, &paso), CKDS_OK) << paso;
  ASSERT_EQ(ClaveTamponSesion(leido.clave_recepcion, leido.clave_kek, &recepcion, &paso), CKDS_OK) << paso;
  EXPECT_EQ(std::memcmp(&emision, &defecto, 8), 0);
  EXPECT_EQ(std::memcmp(&recepcion, &defecto, 8), 0);

  // Without the transport key: a failed step, non-zero.
  Perfil_sesion otra = ps;
  std::snprintf(otra.sesion, sizeof otra.sesion, "S2");
  ASSERT_EQ(AnadirPerfilSesion("S2", &otra), 0);
  // Only QVN_DATA is changed, to a directory where no key store was created. The cryptography
  // error, not the one for a missing profile, shows that S2 was still found.
  r = Herramienta({"sesskeyinit", "S2"}, "", {"QVN_DATA=" + inst_.path("cfg")});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("Error de criptografia"), std::string::npos) << Todo(r);
}

}  // namespace
