// Unit cases of the hub's pieces: descriptor set, argument split, allow-list,
// root confinement, framing limits and the EXE runner.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/testkit/testkit.h"
#include "hub/comandos.h"
#include "hub/ejecuta.h"
#include "hub/fdset.h"
#include "hub/lista_clientes.h"
#include "hub/paquete.h"
#include "hub/raiz.h"

using qvn::test::InstallationTest;

namespace {

// Calls the hub's building blocks directly, without a hub running, mostly through tables of inputs
// and expected results. The descriptor and framing tests use socket pairs as the connection: bytes
// are written at one end, which is then closed for writing where the reader must meet the end of
// the stream. The path tests work on a real directory tree with links, built anew by the fixture,
// and the EXE tests run real shell commands. The cases stand alone, but within one test the steps
// often build on the state left by earlier ones.
TEST(FdSetTest, IncluyeExcluyeYReutiliza) {
  FdSet s;
  ClearFdSet(&s);
  IncludeFd(5, &s, FD_LECTURA);
  IncludeFd(6, &s, FD_ESCRITURA);
  IncludeFd(5, &s, FD_ESCRITURA);  // adds interest to the existing entry
  ASSERT_EQ(GetNumFds(&s), 2);
  EXPECT_EQ(s.fds[0].events, POLLIN | POLLOUT);
  ExcludeFd(5, &s, FD_LECTURA);
  EXPECT_EQ(s.fds[0].events, POLLOUT);
  ExcludeFd(5, &s, 7);  // any other kind: both; the entry becomes free
  EXPECT_EQ(GetFdAt(&s, 0), -1);
  // The count is that of slots up to the last one in use, not of descriptors: slot 0 is free but
  // slot 1 still holds 6, so it stays at 2.
  EXPECT_EQ(GetNumFds(&s), 2);
  IncludeFd(9, &s, FD_AMBOS);  // the free entry is reused
  EXPECT_EQ(GetFdAt(&s, 0), 9);
  ExcludeFd(6, &s, FD_ESCRITURA);  // trailing free entry leaves the count
  EXPECT_EQ(GetNumFds(&s), 1);
  // Offers five descriptors more than the set can hold, with 9 already in one slot. The surplus is
  // dropped and the count stops at kMaxFdSet.
  for (int fd = 100; fd < 100 + kMaxFdSet + 5; ++fd) IncludeFd(fd, &s, FD_LECTURA);
  EXPECT_EQ(GetNumFds(&s), kMaxFdSet);
  EXPECT_EQ(FdInSet(12345, &s, FD_LECTURA), 0);
}

TEST(FdSetTest, ClasesTrasPoll) {
  int p[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, p), 0);
  FdSet s;
  ClearFdSet(&s);
  // A fresh socket pair can be written to but has nothing to read, so poll reports just one of the
  // two interests.
  IncludeFd(p[0], &s, FD_AMBOS);
  ASSERT_EQ(PollFdSet(&s, 1000), 1);
  EXPECT_EQ(FdInSet(p[0], &s, FD_ESCRITURA), 1);
  EXPECT_EQ(FdInSet(p[0], &s, FD_LECTURA), 0);
  // FD_AMBOS asks for both conditions at once, not for either; it turns to 1 only after the byte
  // below makes the socket readable as well.
  EXPECT_EQ(FdInSet(p[0], &s, FD_AMBOS), 0);
  ASSERT_EQ(write(p[1], "x", 1), 1);
  ASSERT_EQ(PollFdSet(&s, 1000), 1);
  EXPECT_EQ(FdInSet(p[0], &s, FD_LECTURA), 1);
  EXPECT_EQ(FdInSet(p[0], &s, FD_AMBOS), 1);
  EXPECT_EQ(FdInSet(p[0], &s, FD_ERROR), 0);
  close(p[0]);
  close(p[1]);
}

TEST(FdSetTest, ConjuntoNuloTerminaElProceso) {
  // EXPECT_DEATH runs the call in a child process, so the test program itself survives it.
  EXPECT_DEATH(ClearFdSet(nullptr), "");
}

TEST(PartirComandoTest, Tabla) {
  struct Caso {
    // Built with an explicit length where the text holds zeros. The split drops the character
    // before each separator, whatever it is: "a.txt,b.txt" gives "a.tx", and "MOV,a," leaves an
    // empty first argument. The last argument stays whole only if a zero ends it.
    std::string contenido;
    std::string nombre;
    std::vector<std::string> args;
    // Set when an argument exceeds 254 characters. The argument is still given uncut, at 255 or
    // 300 characters, so it is for the caller to look at this flag before using it.
    bool largo = false;
  } casos[] = {
      {std::string("GET,a.txt\0", 10), "GET", {"a.txt"}},       // ends with zero: last argument whole
      {"GET,a.txt", "GET", {"a.tx"}},                           // no zero: loses its last character
      {std::string("GET,a.txt,b.txt\0", 16), "GET", {"a.tx", "b.txt"}},
      {std::string("GET,a.txtX,b.txt\0", 17), "GET", {"a.txt", "b.txt"}},
      {std::string("MOV,a_,b_,c,d\0", 14), "MOV", {"a", "b"}},  // a third comma ends the second
      {"GCD", "GCD", {}},                                       // no comma: no arguments
      {"HLP,", "HLP", {""}},
      {std::string("DEL,\0", 5), "DEL", {""}},
      {"XY", "XY", {}},
      {std::string("EXE,echo hi\0", 12), "EXE", {"echo hi"}},
      {std::string("GET,ab\0cd\0", 10), "GET", {"ab"}},         // a zero inside ends the text
      {std::string("GET,") + std::string(254, 'z') + std::string(1, '\0'), "GET", {std::string(254, 'z')}},
      {std::string("GET,") + std::string(255, 'z') + std::string(1, '\0'), "GET", {std::string(255, 'z')}, true},
      {std::string("MOV,a,") + std::string(300, 'z') + std::string(1, '\0'), "MOV", {"", std::string(300, 'z')}, true},
  };
  for (const Caso& c : casos) {
    const ComandoPartido p = PartirComando(c.contenido.data(), c.contenido.size());
    // Failures print the input in hexadecimal, since the zeros that decide these cases would not
    // show as text.
    EXPECT_EQ(p.nombre, c.nombre) << qvn::test::Hex(c.contenido);
    EXPECT_EQ(p.args, c.args) << qvn::test::Hex(c.contenido);
    EXPECT_EQ(p.largo, c.largo) << qvn::test::Hex(c.contenido);
  }
}

TEST(PresentacionTest, ClaveRellenaConBlancos) {
  char clave[33];
  RellenaPresentacion("PRES1", clave);
  // Five letters and 21 blanks make 26, and zeros fill the rest of the 33 bytes. The whole buffer
  // is compared, so leftovers from before the call would show.
  EXPECT_EQ(std::string(clave, 33), "PRES1" + std::string(21, ' ') + std::string(7, '\0'));
  RellenaPresentacion(std::string(40, 'A').c_str(), clave);
  // A longer name is cut at 32 characters, which leaves the last byte for the zero.
  EXPECT_EQ(std::string(clave, 33), std::string(32, 'A') + std::string(1, '\0'));
}

class ListaClientesTest : public InstallationTest {};

TEST_F(ListaClientesTest, LineasValidasYMalformadas) {
  const std::string raiz = inst_.home();
  ListaClientes l;
  std::string error;
  // Blank lines and comments, also at the end of a line, are passed over. The address field takes
  // several items parted by commas, each a single address or a network with its mask length.
  ASSERT_TRUE(l.Analiza("# comentario\n\nH1 u1 127.0.0.1 " + raiz + "\n" + "H2 u2 10.0.0.0/8,192.168.1.7 " + raiz +
                            " EXE # fin\n",
                        "/", &error))
      << error;
  EXPECT_EQ(l.Tamano(), 2u);
  // Addresses are numbers with the first octet highest: 0x7F000001 is 127.0.0.1. Host id, user and
  // address must all match the same entry.
  EXPECT_NE(l.Busca("H1", "u1", 0x7F000001), nullptr);
  EXPECT_EQ(l.Busca("H1", "u1", 0x7F000002), nullptr);  // address not admitted
  EXPECT_EQ(l.Busca("H1", "u2", 0x7F000001), nullptr);  // pair not listed
  const EntradaCliente* e = l.Busca("H2", "u2", 0x0A010203);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->exe);
  EXPECT_TRUE(l.AdmiteDireccion(0xC0A80107));
  EXPECT_FALSE(l.AdmiteDireccion(0xC0A80108));

  const std::string malas[] = {
      "H1 u1 127.0.0.1\n",                          // no root
      "H1 u1 127.0.0.1 " + raiz + " EXEC\n",       // not the word EXE
      "H1 u1 127.0.0.300 " + raiz + "\n",           // bad address
      "H1 u1 127.0.0.1/33 " + raiz + "\n",          // bad mask
      "H1 u1 127.0.0.1, " + raiz + "\n",            // empty item
      "H1 u1 127.0.0.1 " + raiz + "/no-existe\n",   // root missing
      std::string(16, 'H') + " u1 127.0.0.1 " + raiz + "\n",
  };
  for (const std::string& m : malas) {
    EXPECT_FALSE(l.Analiza("H0 u0 127.0.0.1 /\n" + m, "/", &error)) << m;
    EXPECT_NE(error.find("linea 2"), std::string::npos) << error;
  }
  // A missing file counts as loaded, not as an error, and leaves the list empty even though this
  // object held entries before; no address is admitted then.
  EXPECT_TRUE(l.Carga(inst_.path("no-existe"), "/", &error));  // missing list: nobody
  EXPECT_EQ(l.Tamano(), 0u);
  EXPECT_FALSE(l.AdmiteDireccion(0x7F000001));
}

class RaizTest : public InstallationTest {
 protected:
  // Lays out a root with one file inside, one file next to it, and links that leave the root by a
  // relative path, by an absolute one and through a directory, plus one that stays inside.
  void SetUp() override {
    raiz_ = inst_.path("raiz");
    ASSERT_EQ(mkdir(raiz_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((raiz_ + "/sub").c_str(), 0755), 0);
    qvn::test::WriteFile(raiz_ + "/sub/a.txt", "dentro");
    qvn::test::WriteFile(inst_.path("fuera.txt"), "fuera");
    ASSERT_EQ(symlink("../fuera.txt", (raiz_ + "/rel_fuera").c_str()), 0);
    ASSERT_EQ(symlink(inst_.path("fuera.txt").c_str(), (raiz_ + "/abs_fuera").c_str()), 0);
    ASSERT_EQ(symlink("sub/a.txt", (raiz_ + "/rel_dentro").c_str()), 0);
    ASSERT_EQ(symlink(inst_.home().c_str(), (raiz_ + "/dir_fuera").c_str()), 0);
    std::string error;
    // The root and the base for relative names are different directories here: names start from
    // the home, so a file in the root is "raiz/sub/a.txt" and not "sub/a.txt".
    ASSERT_TRUE(r_.Fija(raiz_, inst_.home(), &error)) << error;
  }
  std::string raiz_;
  RaizHub r_;
};

TEST_F(RaizTest, NadaSaleDeLaRaiz) {
  const std::string abiertos[] = {"raiz/sub/a.txt", raiz_ + "/sub/a.txt", raiz_ + "//sub/./a.txt",
                                  raiz_ + "/rel_dentro", "raiz/sub/../sub/a.txt"};
  // Confinement must not refuse too much: absolute names, doubled slashes, a link to a file inside
  // and a ".." that does not climb out of the root all open.
  for (const std::string& p : abiertos) {
    const int fd = r_.Abre(p.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << p;
    if (fd >= 0) close(fd);
  }
  // Paths whose parent lies outside the root: every operation fails.
  const std::string fuera[] = {"fuera.txt", "raiz/../fuera.txt", "raiz/dir_fuera/fuera.txt",
                               inst_.path("fuera.txt"), "/etc/passwd", raiz_ + "x/a", "../x"};
  // The path made of raiz_ and "x/a" starts with the same characters as the root but names a
  // sibling, so a bare comparison of prefixes would let it in.
  for (const std::string& p : fuera) {
    EXPECT_LT(r_.Abre(p.c_str(), O_RDONLY), 0) << p;
    LugarHub l;
    EXPECT_LT(r_.Crea(p.c_str(), &l), 0) << p;
    // The return values do not agree: CreaDir gives 0 on failure, Borra and Mueve give 0 on
    // success, and Abre and Crea give a negative number on failure.
    EXPECT_EQ(r_.CreaDir((p + "d").c_str()), 0) << p;
    EXPECT_NE(r_.Borra(p.c_str()), 0) << p;
    // Both directions are tried, since a move could carry a file out of the root or bring one in.
    EXPECT_NE(r_.Mueve("raiz/sub/a.txt", p.c_str()), 0) << p;
    EXPECT_NE(r_.Mueve(p.c_str(), "raiz/sub/b.txt"), 0) << p;
  }
  EXPECT_EQ(qvn::test::ReadFile(inst_.path("fuera.txt")), "fuera");
  // The moves above named this file as their source; it must still be in place, and the successful
  // move at the end depends on it.
  EXPECT_EQ(qvn::test::ReadFile(raiz_ + "/sub/a.txt"), "dentro");
  // Links pointing out of the root are neither opened nor written through.
  for (const char* enlace : {"raiz/rel_fuera", "raiz/abs_fuera"}) {
    EXPECT_LT(r_.Abre(enlace, O_RDONLY), 0) << enlace;
    LugarHub l;
    EXPECT_LT(r_.Crea(enlace, &l), 0) << enlace;
  }
  EXPECT_EQ(qvn::test::ReadFile(inst_.path("fuera.txt")), "fuera");
  // Deleting a link removes the link, never its target.
  EXPECT_EQ(r_.Borra("raiz/abs_fuera"), 0);
  EXPECT_TRUE(qvn::test::FileExists(inst_.path("fuera.txt")));
  // Inside the root everything works.
  EXPECT_NE(r_.CreaDir("raiz/nuevo"), 0);
  EXPECT_NE(r_.CreaDir("raiz/nuevo"), 0);  // already there
  EXPECT_EQ(r_.Mueve("raiz/sub/a.txt", "raiz/nuevo/b.txt"), 0);
  EXPECT_EQ(qvn::test::ReadFile(raiz_ + "/nuevo/b.txt"), "dentro");
  EXPECT_EQ(r_.Borra("raiz/nuevo/b.txt"), 0);
}

TEST_F(RaizTest, RaizBarraNoConfina) {
  RaizHub todo;
  std::string error;
  ASSERT_TRUE(todo.Fija("/", inst_.home(), &error));
  // Follows the same link that the confined root refuses, which shows that "/" places no limit on
  // where links lead.
  const int fd = todo.Abre(inst_.path("raiz/rel_fuera").c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
}

TEST(PaqueteTest, LongitudesFueraDeLimiteNoSeLeen) {
  struct Caso {
    std::string bytes;
    // The announced size must lie within both limits, ends included: 65537 is refused against
    // 65536, and so is 80 where 81 is both. The largest values, 7FFFFFFF and FFFFFFFF, must not
    // slip through as small or negative ones.
    uint64_t minimo, maximo;
    int esperado;
  } casos[] = {
      {qvn::test::Unhex("00000050"), 81, 81, -1},
      {qvn::test::Unhex("FFFFFFFF"), 81, 81, -1},
      {qvn::test::Unhex("7FFFFFFF"), 81, 81, -1},
      {qvn::test::Unhex("00000000"), 81, 81, -1},
      {qvn::test::Unhex("00000003") + "abc", 0, 65536, 4},
      {qvn::test::Unhex("00010001") + std::string(65537, 'x'), 0, 65536, -1},
      {"", 0, 65536, 0},
      {qvn::test::Unhex("0000"), 0, 65536, -1},  // truncated length, then closed
  };
  for (const Caso& c : casos) {
    int p[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, p), 0);
    ASSERT_EQ(write(p[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    // Closing the writing side lets the reader meet the end of the stream instead of waiting for
    // more. An end before any byte gives 0; an end inside the size gives -1.
    shutdown(p[1], SHUT_WR);
    std::vector<char> d;
    EXPECT_EQ(LeerDatosDesconocidosUsuario(p[0], c.minimo, c.maximo, &d), c.esperado) << qvn::test::Hex(c.bytes);
    // The 4 is not the number of bytes in the packet: a whole login of 81 bytes gives 3 in the
    // next test. The buffer does get one zero after the data, so "abc" comes back with size 4.
    if (c.esperado == 4) {
      EXPECT_EQ(std::string(d.data(), d.size()), std::string("abc\0", 4));
    }
    close(p[0]);
    close(p[1]);
  }
}

TEST(PaqueteTest, ElJuicioDeUnLoginEnCursoEsElDeSuLectura) {
  // The first bytes of a client's stream, judged while its login is in
  // progress, and what the login's read then gives once the stream ends
  // there: a whole valid packet is read (3), an invalid one refused (-1),
  // an incomplete one never read whole.
  using J = red::Admision::Juicio;
  // The size 0x51 is 81, which is 16 + 65, so a complete login takes 85 bytes on the wire with its
  // 4 of size.
  const std::string registro = qvn::test::Unhex("00000051") + std::string(16, 'h') + std::string(65, 'u');
  struct Caso {
    std::string bytes;
    // Falta means more bytes are needed, as with 84 of the 85. A wrong size is Invalido as soon as
    // its four bytes are in, without waiting for the record, and bytes after a full record do not
    // change Valido.
    J juicio;
  } casos[] = {
      {"", J::Falta},
      {qvn::test::Unhex("000000"), J::Falta},
      {registro.substr(0, registro.size() - 1), J::Falta},
      {registro, J::Valido},
      {registro + qvn::test::Unhex("00000004") + "DIR", J::Valido},  // a command already after it
      {qvn::test::Unhex("00000050") + std::string(80, 'x'), J::Invalido},
      {qvn::test::Unhex("00000052"), J::Invalido},
      {std::string(64, '\xff'), J::Invalido},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(qvn::test::Hex(c.bytes.substr(0, 8)) + " (" + std::to_string(c.bytes.size()) + " bytes)");
    EXPECT_EQ(JuzgaLogin(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.juicio);
    int p[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, p), 0);
    ASSERT_EQ(write(p[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    shutdown(p[1], SHUT_WR);
    std::vector<char> d;
    const int r = LeerDatosDesconocidosUsuario(p[0], sizeof(LoginHub), sizeof(LoginHub), &d);
    // Compares two conditions, so it also demands that an incomplete login does not give 3. For
    // those the exact value is left open, since an empty stream and one cut midway end
    // differently.
    EXPECT_EQ(r == 3, c.juicio == J::Valido) << r;
    if (c.juicio == J::Invalido) {
      EXPECT_EQ(r, -1);
    }
    close(p[0]);
    close(p[1]);
  }
}

TEST(PaqueteTest, TextoLogEscapaControles) {
  // The literal is split before the "c" because a hexadecimal escape takes in every hex digit that
  // follows, and "\x7fc" would be one character. Delete (7F) is escaped along with the codes below
  // the blank.
  EXPECT_EQ(TextoLog("a\nb\x1b[2J\x7f" "c"), "a\\x0Ab\\x1B[2J\\x7Fc");
}

TEST(EjecutaTest, Tabla) {
  struct Caso {
    const char* linea;
    uint64_t max;
    int64_t tout_ms;
    // A wait status, not an exit code: "exit 3" gives 3 << 8, and a shell killed by signal 9 gives
    // 9. Reaching the output cap or the time limit also ends in 9. Only standard output is
    // gathered, as the "echo err" case shows.
    int estado;
    std::string salida;
  } casos[] = {
      {"echo hi", 1 << 20, 60000, 0, "hi\n"},
      {"exit 3", 1 << 20, 60000, 3 << 8, ""},
      {"kill -9 $$", 1 << 20, 60000, 9, ""},
      {"yes abcd", 1000, 60000, 9, std::string("abcd\n", 5)},  // cut at the cap, checked below
      // Killed at the time limit, which leaves the shell time to start even
      // on a loaded host.
      {"echo a; sleep 600", 1 << 20, 1000 * qvn::test::FactorCarga(), 9, "a\n"},
      // A child keeping the output open: the shell's own status, as the shell
      // ended before the limit.
      {"sleep 600 & echo b", 1 << 20, 1000 * qvn::test::FactorCarga(), 0, "b\n"},
      {"ls /proc/self/fd", 1 << 20, 60000, 0, "0\n1\n2\n3\n"},  // only 0-2 (and ls's own)
      {"echo err >&2; echo out", 1 << 20, 60000, 0, "out\n"},
  };
  for (const Caso& c : casos) {
    std::string salida;
    const int estado = EjecutaComando(c.linea, &salida, c.max, c.tout_ms);
    // The low byte, which holds the signal, is compared by itself first; it is the part that the
    // hub's EXE reply carries.
    EXPECT_EQ(estado & 0xFF, c.estado & 0xFF) << c.linea;
    EXPECT_EQ(estado, c.estado) << c.linea;
    // The table holds only one line of this endless output, so the case is checked by its length,
    // exactly the cap of 1000, and by its first two lines.
    if (std::string(c.linea) == "yes abcd") {
      EXPECT_EQ(salida.size(), 1000u);
      EXPECT_EQ(salida.substr(0, 10), "abcd\nabcd\n");
    } else {
      EXPECT_EQ(salida, c.salida) << c.linea;
    }
  }
}

}  // namespace
