// The real qvntcpth against a test engine on queue 78 and raw TCP peers.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <string>
#include <vector>

#include "common/testkit/cuenta_ajena.h"
#include "network/red/llamada.h"
#include "network/red/proxy.h"
#include "network/red/trama.h"
#include "network/tests/canal.h"

namespace qvn::canal {
namespace {

using qvn::test::Hex;
using qvn::test::Unhex;

Bytes Patron(size_t n, int base = 0) {
  Bytes b(n, '\0');
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>(base + i * 13);
  return b;
}

Bytes Enmarcado(const Bytes& u) {
  Bytes f(red::LargoEnmarcado(u.size()), '\0');
  red::Enmarcar(reinterpret_cast<const uint8_t*>(u.data()), u.size(), reinterpret_cast<uint8_t*>(f.data()));
  return f;
}

using Canal = Motor;

TEST_F(Canal, StartsListeningAndEndsWithStatus0WhenTheEnginesQueueGoes) {
  ASSERT_NO_FATAL_FAILURE(Perfil());
  ASSERT_NO_FATAL_FAILURE(Arrancar());
  const std::string s = canal_->Salida();
  EXPECT_EQ(s.rfind("qvntcpth tcp ", 0), 0u) << s;
  EXPECT_NE(s.find("QUIRVEN"), std::string::npos) << s;
  // Its queue is made just before it attaches to the engine's: the engine's
  // queue goes only once that is done (its main thread's line follows).
  ASSERT_TRUE(canal_->Espera("MainTId = ", kEspera)) << canal_->Salida();
  RemoveMsgQueue(78);
  EXPECT_EQ(canal_->Fin(kEspera), 0);
  EXPECT_NE(canal_->Salida().find("[TCP][NetOut]: Sistema QUIRVEN detenido"), std::string::npos);
}

// The channel's queue files (its own and its connections') in the
// installation's queue directory.
std::string ColasDelCanal(const std::string& dir) {
  std::string v;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (std::string(e->d_name).rfind("q122.", 0) == 0) v += std::string(e->d_name) + " ";
    }
    ::closedir(d);
  }
  return v;
}

TEST_F(Canal, AnOrderlyStopLeavesNoQueueFileOfTheChannel) {
  ASSERT_NO_FATAL_FAILURE(Perfil());
  const std::string colas = inst_.path("tmp/colas");
  for (const bool por_senal : {true, false}) {
    SCOPED_TRACE(por_senal ? "SIGTERM" : "the engine's queue removed");
    std::remove(inst_.path("canal.log").c_str());
    ASSERT_NO_FATAL_FAILURE(Arrancar());
    ASSERT_TRUE(qvn::test::FileExists(colas + "/q122.0"));
    auto c = Llamada();  // a connection with a queue identity of its own
    EXPECT_NE(ColasDelCanal(colas).find("q122.1 "), std::string::npos) << ColasDelCanal(colas);
    if (por_senal) {
      canal_->Senal(SIGTERM);
      EXPECT_EQ(canal_->Fin(kEspera), 255);
    } else {
      RemoveMsgQueue(78);
      EXPECT_EQ(canal_->Fin(kEspera), 0);
      ASSERT_EQ(CreateMsgQueue(78), 0);
    }
    EXPECT_EQ(ColasDelCanal(colas), "") << canal_->Salida();
    while (Recibir(200).tipo != -1) {
    }
  }
}

// A channel with nowhere to listen takes no call: a local profile with no
// listening address, one whose every address fails, or none at all is a
// failed start (1, which a supervisor that restarts on a non-zero status
// sees), ended before the channel makes its queue, with a line saying why
// (for a profile without an address, the setting to fill in).
TEST_F(Canal, AtStartNowhereToListenIsAFailedStartThatSaysWhy) {
  // Two ports held by listeners of the test: the channel cannot bind them.
  int tomados[2];
  std::string puertos[2];
  for (int i = 0; i < 2; ++i) {
    tomados[i] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(tomados[i], 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    ASSERT_EQ(::bind(tomados[i], reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(tomados[i], 1), 0);
    ASSERT_EQ(::getsockname(tomados[i], reinterpret_cast<sockaddr*>(&a), &l), 0);
    puertos[i] = std::to_string(ntohs(a.sin_port));
  }
  struct Caso {
    const char* nombre;
    std::vector<std::pair<std::string, std::string>> escucha;  // none: no local profile
    std::string linea;
  };
  const Caso casos[] = {
      {"all six local slots empty",
       {{"", ""}},
       "[TCP_Init]: el perfil local no tiene direccion de escucha (DIRECCION IP LOCAL): el canal no puede recibir "
       "llamadas; no arranca. Indique [<ip>]:<puerto> en DIRECCION IP LOCAL del perfil local"},
      {"no address can be listened on",
       {{"127.0.0.1", puertos[0]}, {"127.0.0.1", puertos[1]}},
       "[TCP_Init]: no se pudo escuchar en ninguna de las 2 direcciones del perfil local (DIRECCION IP LOCAL); "
       "no arranca"},
      {"no local profile", {}, "[TCP_Init]: entorno local"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::remove(inst_.path("canal.log").c_str());
    if (c.escucha.empty()) {
      ASSERT_EQ(std::remove(inst_.path("cfg/perfiles.db").c_str()), 0);
    } else {
      ASSERT_NO_FATAL_FAILURE(Perfil(0, c.escucha));
    }
    ASSERT_NO_FATAL_FAILURE(Arrancar({}, false));
    EXPECT_EQ(canal_->Fin(kEspera), 1);
    const std::string s = canal_->Salida();
    EXPECT_NE(s.find(c.linea), std::string::npos) << s;
    EXPECT_NE(s.find("Main return(1)"), std::string::npos) << s;
    EXPECT_EQ(s.find(" - OK"), std::string::npos) << s;
    EXPECT_EQ(ColasDelCanal(inst_.path("tmp/colas")), "") << s;
  }
  for (const int t : tomados) ::close(t);
}

// The queue file an engine killed with -9 leaves behind: a socket file that
// nobody holds (bound, then closed without removing it).
void ColaDeMotorMuerto(const std::string& ruta) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  ASSERT_LT(ruta.size(), sizeof sa.sun_path);
  std::memcpy(sa.sun_path, ruta.c_str(), ruta.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << ruta << " errno " << errno;
  ::close(fd);
}

// With no live engine the channel waits for one within the start-up bound
// (a small one here), then ends with 3 and a line naming queue 78; a queue
// file a dead engine left is never taken for the engine.
TEST_F(Canal, WithoutALiveEngineItEndsWithStatus3NamingQueue78) {
  ASSERT_NO_FATAL_FAILURE(Perfil());
  RemoveMsgQueue(78);
  const std::string colas = inst_.path("tmp/colas");
  for (const bool huerfana : {false, true}) {
    SCOPED_TRACE(huerfana ? "a dead engine's q78.0" : "no q78.0");
    if (huerfana) {
      ASSERT_NO_FATAL_FAILURE(ColaDeMotorMuerto(colas + "/q78.0"));
    }
    std::remove(inst_.path("canal.log").c_str());
    ASSERT_NO_FATAL_FAILURE(Arrancar({"QVN_ESPERA_ARRANQUE=1"}, false));
    EXPECT_EQ(canal_->Fin(kEspera), 3) << canal_->Salida();
    const std::string s = canal_->Salida();
    EXPECT_NE(s.find("La cola 78 no responde: ningun proceso vivo atiende q78.0 en " + colas), std::string::npos) << s;
    EXPECT_NE(s.find("Main return(3)"), std::string::npos) << s;
    EXPECT_EQ(s.find("LISTEN"), std::string::npos) << s;
    EXPECT_EQ(ColasDelCanal(colas), "") << s;
  }
}

// Started after a crash while the dead engine's q78.0 is still there, before
// the new engine holds it: the channel waits, then works with the new one.
TEST_F(Canal, StartedOverADeadEnginesQueueFileItWaitsForTheNewEngine) {
  ASSERT_NO_FATAL_FAILURE(Perfil());
  RemoveMsgQueue(78);
  ASSERT_NO_FATAL_FAILURE(ColaDeMotorMuerto(inst_.path("tmp/colas/q78.0")));
  ASSERT_NO_FATAL_FAILURE(Arrancar({}, false));
  ASSERT_TRUE(canal_->Espera("Ningun proceso vivo atiende la cola 78", kEspera)) << canal_->Salida();
  EXPECT_TRUE(canal_->Vivo()) << canal_->Salida();
  ASSERT_EQ(CreateMsgQueue(78), 0);  // the new engine takes the stale file over
  ASSERT_TRUE(canal_->Espera("LISTEN (127.0.0.1:" + std::to_string(puerto_) + "-ipv4) - OK", kEspera))
      << canal_->Salida();
  const Entrante c = Llamada();  // indicated to the new engine, answered, confirmed
  EXPECT_GT(c.uid, 0);
}

// A queue directory the library refuses (shared: sticky bit) stops the
// start with 2 and the library's line naming the directory.
TEST_F(Canal, ARefusedQueueDirectoryEndsItWithStatus2) {
  ASSERT_NO_FATAL_FAILURE(Perfil());
  const std::string compartido = inst_.path("compartido");
  ASSERT_EQ(::mkdir(compartido.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(compartido.c_str(), 01777), 0);
  ASSERT_NO_FATAL_FAILURE(Arrancar({"QVN_COLAS_DIR=" + compartido}, false));
  EXPECT_EQ(canal_->Fin(kEspera), 2) << canal_->Salida();
  const std::string s = canal_->Salida();
  EXPECT_NE(s.find("Directorio de colas " + compartido + " no valido"), std::string::npos) << s;
  EXPECT_NE(s.find("Main return(2)"), std::string::npos) << s;
  EXPECT_EQ(s.find("LISTEN"), std::string::npos) << s;
}

// Queue 78 held by another account's process (bound while the directory
// was open to others), or a link of the account in its place naming such a
// process's socket: the channel does not take it for its engine. It ends
// with 2 before listening, its log naming the file (and what it is) and its
// owner, and that process receives nothing.
TEST_F(Canal, AnotherAccountsQueue78OrALinkToItIsRefusedWithStatus2) {
  if (const std::string r = qvn::test::ColaDeOtraCuenta::SinPermiso(); !r.empty()) GTEST_SKIP() << r;
  ASSERT_NO_FATAL_FAILURE(Perfil());
  RemoveMsgQueue(78);
  const std::string colas = inst_.path("tmp/colas");
  const std::string otra = inst_.path("tmp/otra");
  ASSERT_EQ(::mkdir(otra.c_str(), 0700), 0);
  struct Caso {
    const char* nombre;
    bool enlace;
    std::string linea;
  };
  const Caso casos[] = {
      {"another account's socket", false,
       "Fichero de cola " + colas + "/q78.0 de otro usuario: es de nobody (uid 65534)"},
      {"a link to another account's socket", true,
       "Fichero de cola " + colas + "/q78.0 no valido: es un enlace simbolico de root (uid 0), no un socket"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::remove(inst_.path("canal.log").c_str());
    qvn::test::ColaDeOtraCuenta ajena(c.enlace ? otra : colas, c.enlace ? "ajena" : "q78.0");
    ASSERT_TRUE(ajena.Lista());
    ASSERT_EQ(::chmod(colas.c_str(), 0700), 0);
    if (c.enlace) {
      ASSERT_EQ(::symlink(ajena.Ruta().c_str(), (colas + "/q78.0").c_str()), 0);
    }
    ASSERT_NO_FATAL_FAILURE(Arrancar({}, false));
    EXPECT_EQ(canal_->Fin(kEspera), 2) << canal_->Salida();
    const std::string s = canal_->Salida();
    EXPECT_NE(s.find(c.linea), std::string::npos) << s;
    EXPECT_NE(s.find("Main return(2)"), std::string::npos) << s;
    EXPECT_EQ(s.find("LISTEN"), std::string::npos) << s;
    EXPECT_EQ(ColasDelCanal(colas), "") << s;
    EXPECT_EQ(ajena.Terminar(), 0);
    struct stat st;
    EXPECT_EQ(::lstat((colas + "/q78.0").c_str(), &st), 0) << "the refused file was removed";
    ::unlink((colas + "/q78.0").c_str());
  }
}

// A start-up wait setting that is no whole number of seconds from 1 to
// 3600 is refused, naming the variable and its value, even with the engine
// there: status 1, before listening.
TEST_F(Canal, ABadStartUpWaitSettingIsRefusedWithStatus1) {
  ASSERT_NO_FATAL_FAILURE(Perfil());
  for (const char* v : {"0", "-5", "sesenta"}) {
    SCOPED_TRACE(v);
    std::remove(inst_.path("canal.log").c_str());
    ASSERT_NO_FATAL_FAILURE(Arrancar({std::string("QVN_ESPERA_ARRANQUE=") + v}, false));
    EXPECT_EQ(canal_->Fin(kEspera), 1) << canal_->Salida();
    const std::string s = canal_->Salida();
    EXPECT_NE(s.find(std::string("[qvntcp] QVN_ESPERA_ARRANQUE=") + v + " no valido: "), std::string::npos) << s;
    EXPECT_EQ(s.find("LISTEN"), std::string::npos) << s;
  }
}

// The channel's queue (q122.0) is made only once it listens: a start that
// gets no listener (its port taken) never makes it, as the queue
// directory's watch shows; one that listens is waited for with `qvnq wait
// 122`, and takes calls at once.
TEST_F(Canal, ItsQueueIsMadeOnlyOnceItListens) {
  const std::string colas = inst_.path("tmp/colas");
  const int vigia = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(vigia, 0);
  ASSERT_GE(::inotify_add_watch(vigia, colas.c_str(), IN_CREATE), 0);
  {
    Escucha ocupado;
    ASSERT_NO_FATAL_FAILURE(Perfil(0, {{"127.0.0.1", std::to_string(ocupado.puerto())}}));
    ASSERT_NO_FATAL_FAILURE(Arrancar({}, false));
    EXPECT_EQ(canal_->Fin(kEspera), 1) << canal_->Salida();
    EXPECT_NE(canal_->Salida().find("bind error"), std::string::npos) << canal_->Salida();
  }
  std::string hechos;
  alignas(inotify_event) char buf[4096];
  for (ssize_t n; (n = ::read(vigia, buf, sizeof buf)) > 0;) {
    for (ssize_t i = 0; i < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + i);
      if (ev->len > 0) hechos += std::string(ev->name) + " ";
      i += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
  ::close(vigia);
  EXPECT_EQ(hechos.find("q122."), std::string::npos) << hechos;

  std::remove(inst_.path("canal.log").c_str());
  ASSERT_NO_FATAL_FAILURE(Perfil());
  ASSERT_NO_FATAL_FAILURE(Arrancar({}, false));
  const auto w = qvn::test::RunProgram({qvn::test::BinPath("qvnq"), "wait", "122"});
  ASSERT_EQ(w.exit_code, 0) << w.err << canal_->Salida();
  EXPECT_NE(canal_->Salida().find("LISTEN (127.0.0.1:" + std::to_string(puerto_) + "-ipv4) - OK"), std::string::npos)
      << canal_->Salida();
  const Entrante c = Llamada();
  EXPECT_GT(c.uid, 0);
}

TEST_F(Canal, AnIncomingCallSentWholeOrByteByByteIsIndicatedAnsweredAndConfirmed) {
  ASSERT_NO_FATAL_FAILURE(Perfil());
  ASSERT_NO_FATAL_FAILURE(Arrancar());
  std::vector<Par> pares;  // kept open: a close would be indicated
  for (bool por_bytes : {false, true}) {
    SCOPED_TRACE(por_bytes ? "byte by byte" : "whole");
    pares.push_back(Par::Conectar(puerto_));
    const Par& p = pares.back();
    const Bytes cud = Cud20(por_bytes ? 'b' : 'a');
    if (por_bytes) {
      for (char c : cud) p.Enviar(Bytes(1, c));
    } else {
      p.Enviar(cud);
    }
    const Msg m = Esperar(red::N_CONNECT_IND);
    ASSERT_EQ(m.body.size(), 284u);
    const auto ind = m.Como<red::NConnectInd>();
    EXPECT_EQ(m.de.modulo, 122);
    EXPECT_EQ(m.de.instancia, 0);
    EXPECT_EQ(ind.uid, por_bytes ? 32770 : 32769);
    EXPECT_STREQ(ind.direccion, "127.0.0.1");
    EXPECT_EQ(ind.direccion_len, 10);
    EXPECT_STREQ(ind.nombre, "");
    EXPECT_EQ(ind.nombre_len, 1);
    EXPECT_EQ(ind.modulo, 78);
    EXPECT_EQ(ind.cud_len, 20);
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(ind.cud), 20), cud);
    EXPECT_EQ(ind.red & 0xFF, 4);

    red::NConnectRes res;
    AlCanal(red::N_CONNECT_RES, &res, red::HacerConnectRes(Pid(3), ind.uid, nullptr, 0, &res));
    EXPECT_EQ(p.Leer(20), cud);
    const Msg c = Esperar(red::N_CONNECT_CON);
    ASSERT_EQ(c.body.size(), 32u);
    const auto con = c.Como<red::NConnectCon>();
    EXPECT_EQ(Hex(con.pid.b, 16), Hex(Pid(3).b, 16));
    EXPECT_EQ(con.uid, ind.uid);
    EXPECT_EQ(con.tpl, red::kMaxPieza);
    EXPECT_EQ(con.modulo, 122);
    EXPECT_GT(con.instancia, 0);
    EXPECT_EQ(c.de.modulo, 122);
    EXPECT_EQ(c.de.instancia, con.instancia);
  }
}

TEST_F(Canal, OnADualStackListenerIPv4CallersAreReportedAsIPv4AndIPv6CallersCarryTheFlag) {
  {
    const int s6 = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool hay_ipv6 = s6 >= 0 && ::bind(s6, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (s6 >= 0) ::close(s6);
    if (!hay_ipv6) GTEST_SKIP() << "no IPv6 loopback on this host";
  }
  puerto_ = PuertoLibre();
  ASSERT_NO_FATAL_FAILURE(Perfil(0, {{"::", std::to_string(puerto_)}}));
  ASSERT_NO_FATAL_FAILURE(Arrancar({}, true, "(:::" + std::to_string(puerto_) + "-ipv6)"));
  std::vector<Par> pares;
  struct Caso {
    const char* ip;
    int32_t red;
  };
  for (const Caso& k : {Caso{"127.0.0.1", 0x004}, Caso{"::1", 0x804}}) {
    SCOPED_TRACE(k.ip);
    pares.push_back(Par::Conectar(puerto_, k.ip));
    pares.back().Enviar(Cud20());
    const auto ind = Esperar(red::N_CONNECT_IND).Como<red::NConnectInd>();
    EXPECT_STREQ(ind.direccion, k.ip);
    EXPECT_EQ(ind.red, k.red);
  }
}

TEST_F(Canal, UnitsAreFramedTowardsThePeerAndComeToTheEngineGatheredWithTheirMoreFlags) {
  ASSERT_NO_FATAL_FAILURE(Perfil());
  ASSERT_NO_FATAL_FAILURE(Arrancar());
  auto c = Llamada();
  // Towards the peer.
  struct Caso {
    std::vector<std::pair<Bytes, int>> piezas;
    std::string cabeceras;  // length bytes of the blocks, hex
  };
  const std::vector<Caso> casos = {
      {{{Patron(255), 2}}, "ff"},
      {{{Patron(256), 2}}, "0001"},
      {{{Patron(510), 2}}, "00ff"},
      {{{Patron(1024, 1), 3}, {Patron(1024, 2), 1}, {Patron(100, 3), 0}}, "00000000000000006c"},
  };
  for (const auto& k : casos) {
    Bytes unidad;
    for (const auto& pz : k.piezas) unidad += pz.first;
    SCOPED_TRACE(unidad.size());
    Piezas(c.instancia, c.uid, k.piezas);
    const Bytes f = c.par.Leer(red::LargoEnmarcado(unidad.size()));
    ASSERT_EQ(f, Enmarcado(unidad));
    std::string cab;
    for (size_t i = 0; i < f.size(); i += 1 + (f[i] == 0 ? 255 : static_cast<uint8_t>(f[i]))) cab += Hex(f.substr(i, 1));
    EXPECT_EQ(cab, k.cabeceras);
  }
  // Towards the engine: the blocks of a unit gathered into as few
  // N_Data_Ind as a queue message allows, whether the unit comes in one
  // write or in two cut inside a block; in order, the more flag set on all
  // but the unit's last.
  const size_t cap = red::kMaxDatosInd;
  for (size_t n : {size_t{1}, size_t{255}, size_t{256}, cap, cap + 1, size_t{10011}}) {
    for (bool cortada : {false, true}) {
      SCOPED_TRACE(std::to_string(n) + (cortada ? " in two writes" : " whole"));
      const Bytes u = Patron(n, 5);
      const Bytes f = Enmarcado(u);
      if (cortada) {
        c.par.Enviar(f.substr(0, f.size() / 2 + 1));
        c.par.Enviar(f.substr(f.size() / 2 + 1));
      } else {
        c.par.Enviar(f);
      }
      Bytes vuelta;
      std::vector<int> mas;
      while (mas.empty() || mas.back() != 0) {
        const Msg m = Esperar(red::N_DATA_IND);
        ASSERT_EQ(m.tipo, red::N_DATA_IND);
        const auto d = m.Como<red::NDataInd>();
        ASSERT_EQ(m.body.size(), static_cast<size_t>(d.len) + 32);
        ASSERT_LE(static_cast<size_t>(d.len), cap);
        EXPECT_EQ(d.uid, c.uid);
        EXPECT_EQ(Hex(d.pid.b, 16), Hex(Pid(7).b, 16));
        EXPECT_EQ(m.de.instancia, c.instancia);
        vuelta.append(reinterpret_cast<const char*>(d.datos), static_cast<size_t>(d.len));
        mas.push_back(d.mas);
      }
      EXPECT_EQ(vuelta, u);
      EXPECT_EQ(mas.size(), (n + cap - 1) / cap);
    }
  }
  // Two units in one write: one message each.
  c.par.Enviar(Enmarcado(Patron(600, 5)) + Enmarcado(Patron(3, 9)));
  for (const Bytes& u : {Patron(600, 5), Patron(3, 9)}) {
    const auto d = Esperar(red::N_DATA_IND).Como<red::NDataInd>();
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(d.datos), static_cast<size_t>(d.len)), u);
    EXPECT_EQ(d.mas, 0);
  }
  Nada();
}

TEST_F(Canal, DisconnectBlocksBothWays) {
  ASSERT_NO_FATAL_FAILURE(Perfil());
  ASSERT_NO_FATAL_FAILURE(Arrancar());
  {
    // From the peer: 45 with its cause and diagnostic, then the close.
    auto c = Llamada();
    c.par.Enviar(Unhex("03130507"));
    const auto d = Esperar(red::N_DISCONNECT_IND).Como<red::NDisconnectInd>();
    EXPECT_EQ(d.uid, c.uid);
    EXPECT_EQ(d.causa, 5);
    EXPECT_EQ(d.diag, 7);
    EXPECT_TRUE(c.par.Cerrado());
    Nada();
  }
  {
    // From the engine: the peer gets the block, then the end.
    auto c = Llamada();
    red::NDisconnectReq q;
    AlCanal(red::N_DISCONNECT_REQ, &q, red::HacerDisconnectReq(Pid(7), c.uid, 0x101, 0x202, &q));
    Bytes antes;
    EXPECT_TRUE(c.par.Cerrado(kEspera, &antes));
    EXPECT_EQ(Hex(antes), "03130102");
    Nada();
  }
  {
    // A disconnect block followed by more bytes in one read: reported, and
    // the bytes after it still passed on before the close.
    auto c = Llamada();
    c.par.Enviar(Unhex("02aabb" "03130905" "01cc"));
    const auto d1 = Esperar(red::N_DATA_IND).Como<red::NDataInd>();
    EXPECT_EQ(Hex(d1.datos, static_cast<size_t>(d1.len)), "aabb");
    const auto d = Esperar(red::N_DISCONNECT_IND).Como<red::NDisconnectInd>();
    EXPECT_EQ(d.causa, 9);
    EXPECT_EQ(d.diag, 5);
    const auto d2 = Esperar(red::N_DATA_IND).Como<red::NDataInd>();
    EXPECT_EQ(Hex(d2.datos, static_cast<size_t>(d2.len)), "cc");
    EXPECT_TRUE(c.par.Cerrado());
    Nada();
  }
  {
    // The peer simply closes: diagnostic 15.
    auto c = Llamada();
    c.par.CerrarEscritura();
    const auto d = Esperar(red::N_DISCONNECT_IND).Como<red::NDisconnectInd>();
    EXPECT_EQ(d.uid, c.uid);
    EXPECT_EQ(d.causa, 0);
    EXPECT_EQ(d.diag, 15);
  }
  // Data of an unfinished unit before a disconnect block or the peer's close:
  // the data goes to the engine first, with the more flag, then the end.
  for (bool bloque : {true, false}) {
    SCOPED_TRACE(bloque ? "disconnect block" : "close");
    auto c = Llamada();
    const Bytes f = Enmarcado(Patron(600, 3));
    c.par.Enviar(f.substr(0, 512) + (bloque ? Unhex("03130507") : Bytes()));
    if (!bloque) c.par.CerrarEscritura();
    const auto d1 = Esperar(red::N_DATA_IND).Como<red::NDataInd>();
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(d1.datos), static_cast<size_t>(d1.len)), Patron(600, 3).substr(0, 510));
    EXPECT_EQ(d1.mas, 1);
    const auto d = Esperar(red::N_DISCONNECT_IND).Como<red::NDisconnectInd>();
    EXPECT_EQ(d.causa, bloque ? 5 : 0);
    EXPECT_EQ(d.diag, bloque ? 7 : 15);
    EXPECT_TRUE(c.par.Cerrado());
    Nada();
  }
}

TEST_F(Canal, CallersThatAreNoCallAreClosedWithoutAMessage) {
  ASSERT_NO_FATAL_FAILURE(Perfil(2));
  ASSERT_NO_FATAL_FAILURE(Arrancar());
  struct Caso {
    std::string que;
    Bytes envio;
    bool cerrar_escritura;
  };
  const std::vector<Caso> casos = {
      {"14 bytes", Cud15().substr(0, 14), true},
      {"14 bytes, silent", Cud15().substr(0, 14), false},
      {"129 bytes", Cud20() + Bytes(109, 'x'), false},
      {"no known form", Unhex("c0a5") + Bytes(20, 'x'), false},
      {"silence", "", false},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.que);
    Par p = Par::Conectar(puerto_);
    if (!k.envio.empty()) p.Enviar(k.envio);
    if (k.cerrar_escritura) p.CerrarEscritura();
    EXPECT_TRUE(p.Cerrado());
    Nada();
  }
  // The monitor probe is echoed without a message, and the channel closes
  // the connection once it is answered, while the prober keeps its side
  // open.
  Par p = Par::Conectar(puerto_);
  const Bytes sonda(reinterpret_cast<const char*>(red::kSondaMonitor), red::kLargoSonda);
  p.Enviar(sonda);
  Bytes eco;
  EXPECT_TRUE(p.Cerrado(kEspera, &eco));
  EXPECT_EQ(eco, sonda);
  Nada();
  // A real call still works.
  Llamada(Cud15());
}

TEST_F(Canal, AProfileTimeOutOf0IsCappedBySetting) {
  ASSERT_NO_FATAL_FAILURE(Perfil(0));
  ASSERT_NO_FATAL_FAILURE(Arrancar({"QVN_TCP_TOUT_MAX=1"}));
  Par p = Par::Conectar(puerto_);
  p.Enviar(Cud20().substr(0, 10));
  EXPECT_TRUE(p.Cerrado());
  Nada();
  EXPECT_NE(canal_->Salida().find("Tout"), std::string::npos);
}

Bytes RegistroProxy(const Bytes& cud, const char* ip, int puerto, const char* nombre) {
  red::RegistroConexion con{};
  red::CopiarCampo(con.remoto.host, sizeof con.remoto.host, nombre);
  red::CopiarCampo(con.remoto.servicio, sizeof con.remoto.servicio, std::to_string(puerto).c_str());
  con.cud_len = static_cast<uint8_t>(std::min<size_t>(cud.size(), 35));
  std::memcpy(con.cud, cud.data(), con.cud_len);
  uint32_t a;
  inet_pton(AF_INET, ip, &a);
  uint8_t r[red::kLargoRegistroProxy];
  EXPECT_TRUE(red::PROXY_MakeCallUserData(con, a, r));
  Bytes b(reinterpret_cast<char*>(r), sizeof r);
  if (cud.size() > 35) b[3] = static_cast<char>(cud.size());
  return b;
}

TEST_F(Canal, ProxyRecordsAreTakenOnlyFromListedProxies) {
  ASSERT_NO_FATAL_FAILURE(Perfil());
  ASSERT_NO_FATAL_FAILURE(Arrancar({"QVN_TCP_PROXIES=10.9.9.9, 127.0.0.1"}));
  Par p = Par::Conectar(puerto_);
  {
    p.Enviar(RegistroProxy(Cud20(), "10.1.2.3", 6001, "entidad.remota"));
    const auto ind = Esperar(red::N_CONNECT_IND).Como<red::NConnectInd>();
    EXPECT_STREQ(ind.nombre, "entidad.remota");
    EXPECT_STREQ(ind.direccion, "10.1.2.3");
    EXPECT_EQ(ind.red, 0x204);
    EXPECT_EQ(ind.cud_len, 20);
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(ind.cud), 20), Cud20());
    EXPECT_NE(canal_->Salida().find("proxy 127.0.0.1:"), std::string::npos);
  }
  {
    // 36 bytes of call user data do not fit: indicated empty.
    Par p2 = Par::Conectar(puerto_);
    p2.Enviar(RegistroProxy(Cud20() + Bytes(16, 'z'), "10.1.2.3", 6001, "x"));
    const auto ind = Esperar(red::N_CONNECT_IND).Como<red::NConnectInd>();
    EXPECT_EQ(ind.cud_len, 0);
    EXPECT_EQ(ind.red, 0x204);
  }
}

TEST_F(Canal, AProxyRecordFromAPeerNotListedIsRefusedAndNamed) {
  ASSERT_NO_FATAL_FAILURE(Perfil());
  ASSERT_NO_FATAL_FAILURE(Arrancar());  // no proxies by default
  Par p = Par::Conectar(puerto_);
  p.Enviar(RegistroProxy(Cud20(), "10.1.2.3", 6001, "forjado"));
  EXPECT_TRUE(p.Cerrado());
  Nada();
  EXPECT_NE(canal_->Salida().find("registro de proxy de 127.0.0.1 no admitido"), std::string::npos);
}

TEST_F(Canal, TheCallersBytesAreLoggedSafelyAndEachLogLineEnds) {
  ASSERT_NO_FATAL_FAILURE(Perfil());
  ASSERT_NO_FATAL_FAILURE(Arrancar());
  Bytes cud = Cud20();
  cud.replace(14, 6, Unhex("0a0d41" "1b7f42"));
  Llamada(cud);
  ASSERT_TRUE(canal_->Espera("[NewChannel]"));
  const std::string log = canal_->Salida();
  EXPECT_NE(log.find("N_Connect_Ind(s="), std::string::npos);
  EXPECT_NE(log.find(" u=\\x0A\\x0DA\\x1B\\x7FB)\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("\x1b"), std::string::npos) << "a raw control byte reached the log";
  EXPECT_NE(log.find("\tUserdata Long = 20\n"), std::string::npos) << log;
}

// An outgoing call through N_Connect_Req.
red::NConnectReq Peticion(int32_t uid, const char* host, int puerto, const Bytes& cud, int pid = 5) {
  red::RegistroConexion con{};
  con.red = 4;
  red::CopiarCampo(con.remoto.host, sizeof con.remoto.host, host);
  red::CopiarCampo(con.remoto.servicio, sizeof con.remoto.servicio, std::to_string(puerto).c_str());
  con.cud_len = static_cast<uint8_t>(cud.size());
  std::memcpy(con.cud, cud.data(), cud.size());
  red::RegistroDispositivo disp{};
  red::NConnectReq m;
  red::HacerConnectReq(Pid(pid), uid, con, disp, &m);
  return m;
}

TEST_F(Canal, AnOutgoingCallSendsItsCallUserDataAndIsConfirmedByAMatchingEcho) {
  ASSERT_NO_FATAL_FAILURE(Perfil());
  ASSERT_NO_FATAL_FAILURE(Arrancar());
  Escucha e;
  auto m = Peticion(-1, "127.0.0.1", e.puerto(), Cud20());
  AlCanal(red::N_CONNECT_REQ, &m, sizeof m);
  Par p = e.Aceptar();
  EXPECT_EQ(p.Leer(20), Cud20());
  // The echo, with the first framed block in the same write.
  p.Enviar(Cud20() + Unhex("02abcd"));
  const Msg c = Esperar(red::N_CONNECT_CON);
  const auto con = c.Como<red::NConnectCon>();
  EXPECT_EQ(Hex(con.pid.b, 16), Hex(Pid(5).b, 16));
  EXPECT_GE(con.uid, 32769);
  EXPECT_GT(con.instancia, 0);
  const auto d = Esperar(red::N_DATA_IND).Como<red::NDataInd>();
  EXPECT_EQ(Hex(d.datos, static_cast<size_t>(d.len)), "abcd");
  Piezas(con.instancia, con.uid, {{Patron(300), 2}});
  EXPECT_EQ(p.Leer(302), Enmarcado(Patron(300)));

  // An echo that arrives one byte at a time.
  auto m2 = Peticion(-1, "127.0.0.1", e.puerto(), Cud15(), 6);
  AlCanal(red::N_CONNECT_REQ, &m2, sizeof m2);
  Par p2 = e.Aceptar();
  EXPECT_EQ(p2.Leer(15), Cud15());
  for (char b : Cud15()) p2.Enviar(Bytes(1, b));
  const auto con2 = Esperar(red::N_CONNECT_CON).Como<red::NConnectCon>();
  EXPECT_EQ(Hex(con2.pid.b, 16), Hex(Pid(6).b, 16));
}

TEST_F(Canal, AProxiedCallSendsTheProxyRecord) {
  ASSERT_NO_FATAL_FAILURE(Perfil());
  ASSERT_NO_FATAL_FAILURE(Arrancar());
  Escucha e;
  auto m = Peticion(-1, "10.1.2.3", 6001, Cud20());
  m.disp.proxy = 'S';
  m.disp.slot = 1;
  red::CopiarCampo(m.disp.proxies[1].host, sizeof m.disp.proxies[1].host, "127.0.0.1");
  red::CopiarCampo(m.disp.proxies[1].servicio, sizeof m.disp.proxies[1].servicio,
                   std::to_string(e.puerto()).c_str());
  AlCanal(red::N_CONNECT_REQ, &m, sizeof m);
  Par p = e.Aceptar();
  const std::string golden = "6f0b0014" + Hex(Cud20()) + std::string(30, '0') + "ff" "1771" "0a010203" "0008" +
                             "f1f04bf14bf24bf3" + std::string(112, '0');
  EXPECT_EQ(Hex(p.Leer(112)), golden);
  // The proxy refuses with its 11-byte disconnect form.
  p.Enviar(Unhex("0b" "13" "01" "6f" "0000006f" "00000002"));
  const auto d = Esperar(red::N_DISCONNECT_IND).Como<red::NDisconnectInd>();
  EXPECT_EQ(d.causa, 1);
  EXPECT_EQ(d.diag, 0x6f);
  EXPECT_TRUE(p.Cerrado());

  // Call user data longer than the record takes: refused before connecting.
  auto largo = Peticion(-1, "10.1.2.3", 6001, Cud20() + Bytes(16, 'q'), 6);
  largo.disp = m.disp;
  AlCanal(red::N_CONNECT_REQ, &largo, sizeof largo);
  const auto d2 = Esperar(red::N_DISCONNECT_IND).Como<red::NDisconnectInd>();
  EXPECT_EQ(Hex(d2.pid.b, 16), Hex(Pid(6).b, 16));
  EXPECT_EQ(d2.diag, 0);

  // A destination without a port number: refused before connecting, with
  // a line that says why, and nothing reaches the proxy.
  const std::vector<std::string> puertos{"", "   ", "80x", "99999"};
  for (size_t i = 0; i < puertos.size(); ++i) {
    SCOPED_TRACE("port '" + puertos[i] + "'");
    auto sin = Peticion(-1, "10.1.2.3", 6001, Cud20(), 10 + static_cast<int>(i));
    red::CopiarCampo(sin.con.remoto.servicio, sizeof sin.con.remoto.servicio, puertos[i].c_str());
    sin.disp = m.disp;
    AlCanal(red::N_CONNECT_REQ, &sin, sizeof sin);
    const auto d3 = Esperar(red::N_DISCONNECT_IND).Como<red::NDisconnectInd>();
    EXPECT_EQ(Hex(d3.pid.b, 16), Hex(Pid(10 + static_cast<int>(i)).b, 16));
    EXPECT_EQ(d3.diag, 0);
    EXPECT_TRUE(canal_->Espera("[PROXY][MakeCUD]: puerto de destino no valido '" + puertos[i] + "' (IP 10.1.2.3)"));
  }
  Par nadie = e.Aceptar(300);
  EXPECT_LT(nadie.fd(), 0) << "the proxy was called";
}

TEST_F(Canal, OutgoingCallsThatFailEndWithTheirDiagnostic) {
  ASSERT_NO_FATAL_FAILURE(Perfil());
  ASSERT_NO_FATAL_FAILURE(Arrancar());
  // The called side's answer: its bytes, then it stays, closes, or resets.
  enum Fin { kQueda, kCierra, kReinicia };
  struct Caso {
    std::string que;
    Bytes cud;
    Bytes respuesta;  // empty: none
    Fin fin;
    int causa, diag;
  };
  Bytes largo_otro = Cud20();
  largo_otro[19] ^= 1;
  Bytes corto_otro = Cud15();
  corto_otro[14] ^= 1;
  const std::vector<Caso> casos = {
      {"long echo differing in its last byte", Cud20(), largo_otro, kQueda, 0, 15},
      {"short echo differing in its last byte", Cud15(), corto_otro, kQueda, 0, 15},
      {"disconnect block", Cud20(), Unhex("03130304"), kQueda, 3, 4},
      {"the address check's refusal", Cud20(), Unhex("0313000d"), kQueda, 0, 13},
      {"closed without an answer", Cud20(), "", kCierra, red::kCausaCortada, 0},
      {"reset without an answer", Cud20(), "", kReinicia, red::kCausaCortada, 0},
  };
  int pid = 20;
  for (const auto& k : casos) {
    SCOPED_TRACE(k.que);
    Escucha e;
    auto m = Peticion(-1, "127.0.0.1", e.puerto(), k.cud, ++pid);
    AlCanal(red::N_CONNECT_REQ, &m, sizeof m);
    Par p = e.Aceptar();
    EXPECT_EQ(p.Leer(k.cud.size()), k.cud);
    if (!k.respuesta.empty()) p.Enviar(k.respuesta);
    if (k.fin == kReinicia) {
      const linger l{1, 0};
      ::setsockopt(p.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    if (k.fin != kQueda) {
      Par cerrada = std::move(p);
    }
    const auto d = Esperar(red::N_DISCONNECT_IND).Como<red::NDisconnectInd>();
    EXPECT_EQ(Hex(d.pid.b, 16), Hex(Pid(pid).b, 16));
    EXPECT_EQ(d.causa, k.causa);
    EXPECT_EQ(d.diag, k.diag);
    if (k.fin == kQueda) {
      EXPECT_TRUE(p.Cerrado());
    }
  }
  // A refused port: nothing listens there.
  auto m = Peticion(-1, "127.0.0.1", PuertoLibre(), Cud20(), 40);
  AlCanal(red::N_CONNECT_REQ, &m, sizeof m);
  const auto d = Esperar(red::N_DISCONNECT_IND).Como<red::NDisconnectInd>();
  EXPECT_EQ(d.causa, red::kCausaNadaEscucha);
  EXPECT_EQ(d.diag, 111);
}

// The name of a called host that does not exist: the call ends with
// diagnostic 99 and a line that gives the resolver's reason. The channel
// runs in a mount namespace of its own whose resolver asks only a server of
// the test on loopback, which answers that no such name exists.
TEST_F(Canal, AnOutgoingCallToANameThatDoesNotResolveEndsWithItsDiagnostic) {
  if (!qvn::test::HayEspacioDeMontaje()) GTEST_SKIP() << "no mount namespace for the channel's own resolver settings";
  qvn::test::Resolutor dns(qvn::test::Resolutor::kNoExiste, inst_.path("resolv.conf"));
  ASSERT_TRUE(dns.listo());
  resolutor_ = &dns;
  ASSERT_NO_FATAL_FAILURE(Perfil());
  ASSERT_NO_FATAL_FAILURE(Arrancar());
  auto m = Peticion(-1, "nadie.quirven.prueba", 6001, Cud20(), 41);
  AlCanal(red::N_CONNECT_REQ, &m, sizeof m);
  const auto d = Esperar(red::N_DISCONNECT_IND).Como<red::NDisconnectInd>();
  EXPECT_EQ(Hex(d.pid.b, 16), Hex(Pid(41).b, 16));
  EXPECT_EQ(d.causa, 0);
  EXPECT_EQ(d.diag, 99);
  EXPECT_TRUE(canal_->Espera(std::string("[TCP_Connect_Req][IP nadie.quirven.prueba:6001]: getaddrinfo error [") +
                             gai_strerror(EAI_NONAME) + "]"))
      << canal_->Salida();
  EXPECT_GT(dns.consultas(), 0) << "the lookup did not reach the test's server";
}

// A called peer that accepts and never echoes: the call is given up after
// TOUT CONEXION TCP as a cut call; a connected call is not bounded.
TEST_F(Canal, AnOutgoingCallNeverAnsweredFailsAfterTheProfileTimeOut) {
  ASSERT_NO_FATAL_FAILURE(Perfil(1));
  ASSERT_NO_FATAL_FAILURE(Arrancar());
  Escucha e;
  auto m = Peticion(-1, "127.0.0.1", e.puerto(), Cud20(), 60);
  AlCanal(red::N_CONNECT_REQ, &m, sizeof m);
  Par conectada = e.Aceptar();
  EXPECT_EQ(conectada.Leer(20), Cud20());
  conectada.Enviar(Cud20());
  const auto con = Esperar(red::N_CONNECT_CON).Como<red::NConnectCon>();

  auto m2 = Peticion(-1, "127.0.0.1", e.puerto(), Cud15(), 61);
  AlCanal(red::N_CONNECT_REQ, &m2, sizeof m2);
  Par muda = e.Aceptar();
  EXPECT_EQ(muda.Leer(15), Cud15());
  const auto d = Esperar(red::N_DISCONNECT_IND).Como<red::NDisconnectInd>();
  EXPECT_EQ(Hex(d.pid.b, 16), Hex(Pid(61).b, 16));
  EXPECT_EQ(d.causa, 0);
  EXPECT_EQ(d.diag, 0);
  EXPECT_TRUE(muda.Cerrado());
  EXPECT_NE(canal_->Salida().find("[outgoing_th][IP 127.0.0.1:" + std::to_string(e.puerto()) + "]: Tout"),
            std::string::npos)
      << canal_->Salida();
  // The call connected before the time-out still carries units both ways.
  Piezas(con.instancia, con.uid, {{Patron(40), 2}});
  EXPECT_EQ(conectada.Leer(41), Enmarcado(Patron(40)));
  conectada.Enviar(Unhex("02abcd"));
  EXPECT_EQ(Hex(Esperar(red::N_DATA_IND).Como<red::NDataInd>().datos, 2), "abcd");
}

// The name of a called host whose lookup never answers: the channel runs in
// a mount namespace of its own whose resolver asks only a server of the test
// on loopback, which takes the queries and never answers them (the resolver
// would wait 150 s). The whole connect, lookup included, ends at TOUT
// CONEXION TCP (2 s) as a timed-out call, with a line that says so, and the
// channel goes on placing calls meanwhile.
TEST_F(Canal, AnOutgoingCallWhoseNameLookupNeverAnswersFailsAtTheProfileTimeOut) {
  if (!qvn::test::HayEspacioDeMontaje()) GTEST_SKIP() << "no mount namespace for the channel's own resolver settings";
  qvn::test::Resolutor dns(qvn::test::Resolutor::kCalla, inst_.path("resolv.conf"));
  ASSERT_TRUE(dns.listo());
  resolutor_ = &dns;
  ASSERT_NO_FATAL_FAILURE(Perfil(2));
  ASSERT_NO_FATAL_FAILURE(Arrancar());

  auto m = Peticion(-1, "nadie.quirven.prueba", 6001, Cud20(), 63);
  AlCanal(red::N_CONNECT_REQ, &m, sizeof m);
  // Another call placed while the lookup hangs is connected.
  Escucha e;
  auto m2 = Peticion(-1, "127.0.0.1", e.puerto(), Cud20(), 64);
  AlCanal(red::N_CONNECT_REQ, &m2, sizeof m2);
  Par p = e.Aceptar();
  EXPECT_EQ(p.Leer(20), Cud20());
  p.Enviar(Cud20());
  EXPECT_EQ(Hex(Esperar(red::N_CONNECT_CON).Como<red::NConnectCon>().pid.b, 16), Hex(Pid(64).b, 16));

  const auto d = Esperar(red::N_DISCONNECT_IND).Como<red::NDisconnectInd>();
  EXPECT_EQ(Hex(d.pid.b, 16), Hex(Pid(63).b, 16));
  EXPECT_EQ(d.causa, 0);
  EXPECT_EQ(d.diag, ETIMEDOUT);
  EXPECT_NE(canal_->Salida().find("[TCP_Connect_Req][IP nadie.quirven.prueba:6001]: el nombre no se resolvio en 2 s "
                                  "(TOUT CONEXION TCP); llamada fallida"),
            std::string::npos)
      << canal_->Salida();
  EXPECT_GT(dns.consultas(), 0) << "the lookup did not reach the test's server";
}

// Every state but the data phase lasts TOUT CONEXION TCP at most, and a
// profile's 0 takes QVN_TCP_TOUT_MAX (here 1 s): a called peer that never
// echoes ours, and a call handed on that the engine never answers, are
// given up as cut calls; the data phase is not bounded by it.
TEST_F(Canal, EveryStateButTheDataPhaseEndsAtTheConnectionTimeOut) {
  ASSERT_NO_FATAL_FAILURE(Perfil(0));
  ASSERT_NO_FATAL_FAILURE(Arrancar({"QVN_TCP_TOUT_MAX=1"}));
  // Outgoing, waiting for the echo.
  Escucha e;
  auto m = Peticion(-1, "127.0.0.1", e.puerto(), Cud20(), 62);
  AlCanal(red::N_CONNECT_REQ, &m, sizeof m);
  Par p = e.Aceptar();
  EXPECT_EQ(p.Leer(20), Cud20());
  const auto d = Esperar(red::N_DISCONNECT_IND).Como<red::NDisconnectInd>();
  EXPECT_EQ(Hex(d.pid.b, 16), Hex(Pid(62).b, 16));
  EXPECT_TRUE(p.Cerrado());
  // Incoming, handed on, waiting for the engine's answer.
  Par q = Par::Conectar(puerto_);
  q.Enviar(Cud20());
  const auto ind = Esperar(red::N_CONNECT_IND).Como<red::NConnectInd>();
  const auto d2 = Esperar(red::N_DISCONNECT_IND).Como<red::NDisconnectInd>();
  EXPECT_EQ(d2.uid, ind.uid);
  EXPECT_TRUE(q.Cerrado());
  EXPECT_NE(canal_->Salida().find("[incoming_th][IP 127.0.0.1]: Tout (sts=2)"), std::string::npos)
      << canal_->Salida();
  // A connected call outlives the time-out.
  auto c = Llamada();
  ::poll(nullptr, 0, 2500);
  Piezas(c.instancia, c.uid, {{Patron(40), 2}});
  EXPECT_EQ(c.par.Leer(41), Enmarcado(Patron(40)));
}

TEST_F(Canal, ADisconnectRequestByPIdAbandonsACallStillBeingSetUp) {
  ASSERT_NO_FATAL_FAILURE(Perfil());
  ASSERT_NO_FATAL_FAILURE(Arrancar());
  // Connected, waiting for the echo.
  Escucha e;
  auto m = Peticion(-1, "127.0.0.1", e.puerto(), Cud20(), 50);
  AlCanal(red::N_CONNECT_REQ, &m, sizeof m);
  Par p = e.Aceptar();
  EXPECT_EQ(p.Leer(20), Cud20());
  red::NDisconnectReq q;
  AlCanal(red::N_DISCONNECT_REQ, &q, red::HacerDisconnectReq(Pid(50), -1, 1, 2, &q));
  Bytes antes;
  EXPECT_TRUE(p.Cerrado(kEspera, &antes));
  EXPECT_EQ(Hex(antes), "03130102");
  // Still connecting: a listener whose queue is full leaves the call pending.
  Escucha lleno(0);
  std::vector<Par> relleno;
  for (int i = 0; i < 4; ++i) {
    relleno.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(lleno.puerto()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(relleno.back().fd(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  auto m2 = Peticion(-1, "127.0.0.1", lleno.puerto(), Cud20(), 51);
  AlCanal(red::N_CONNECT_REQ, &m2, sizeof m2);
  ASSERT_TRUE(canal_->Espera("BEGIN-outgoing_th](addr=127.0.0.1)", kEspera, 2));
  AlCanal(red::N_DISCONNECT_REQ, &q, red::HacerDisconnectReq(Pid(51), -1, 1, 2, &q));
  ASSERT_TRUE(canal_->Espera("DeleteConn", kEspera, 2)) << canal_->Salida();
  EXPECT_NE(canal_->Salida().find("Unknown socketUId"), std::string::npos) << canal_->Salida();
  Nada();
}

TEST_F(Canal, BadQueueMessagesAreReportedAndTheLoopGoesOn) {
  ASSERT_NO_FATAL_FAILURE(Perfil());
  ASSERT_NO_FATAL_FAILURE(Arrancar());
  // Unknown type, short bodies of 38, 39, 42, 44, an oversized length.
  AlCanal(99, "x", 1);
  const std::string cero(100, '\0');
  AlCanal(red::N_CONNECT_REQ, cero.data(), 100);
  AlCanal(red::N_CONNECT_RES, cero.data(), 20);
  AlCanal(red::N_DATA_REQ, cero.data(), 27);
  AlCanal(red::N_DISCONNECT_REQ, cero.data(), 27);
  Bytes r39(cero.substr(0, 21));
  r39[20] = static_cast<char>(129);
  AlCanal(red::N_CONNECT_RES, r39.data(), 21);
  // A 39 for a UId no longer held: 45 (0, 0) with its PId and UId.
  red::NConnectRes res;
  AlCanal(red::N_CONNECT_RES, &res, red::HacerConnectRes(Pid(9), 40000, nullptr, 0, &res));
  const auto d = Esperar(red::N_DISCONNECT_IND).Como<red::NDisconnectInd>();
  EXPECT_EQ(Hex(d.pid.b, 16), Hex(Pid(9).b, 16));
  EXPECT_EQ(d.uid, 40000);
  EXPECT_EQ(d.causa, 0);
  EXPECT_EQ(d.diag, 0);
  // A 38 with a UId that a live entry holds is refused.
  auto c = Llamada();
  auto m = Peticion(c.uid, "127.0.0.1", 1, Cud20(), 12);
  AlCanal(red::N_CONNECT_REQ, &m, sizeof m);
  const auto d2 = Esperar(red::N_DISCONNECT_IND).Como<red::NDisconnectInd>();
  EXPECT_EQ(Hex(d2.pid.b, 16), Hex(Pid(12).b, 16));
  EXPECT_EQ(d2.uid, c.uid);
  const std::string s = canal_->Salida();
  EXPECT_NE(s.find("Mensaje desconocido (99)"), std::string::npos);
  EXPECT_NE(s.find("[TCP][N_Data_req]: mainth"), std::string::npos);
  // The connection goes on.
  Piezas(c.instancia, c.uid, {{Patron(10), 2}});
  EXPECT_EQ(c.par.Leer(11), Enmarcado(Patron(10)));
}

TEST_F(Canal, ReadingGoesOnWhileThePeerDoesNotRead) {
  ASSERT_NO_FATAL_FAILURE(Perfil());
  ASSERT_NO_FATAL_FAILURE(Arrancar());
  auto c = Llamada();
  // The peer reads nothing while the engine sends far more than the socket
  // buffers hold; the peer's units still reach the engine.
  const Bytes u = Patron(10000);
  std::thread t([&] {
    for (int i = 0; i < 200; ++i) Piezas(c.instancia, c.uid, {{u.substr(0, 2048), 3}, {u.substr(2048, 2048), 1},
                                                             {u.substr(4096, 2048), 1}, {u.substr(6144, 2048), 1},
                                                             {u.substr(8192), 0}});
  });
  for (int i = 0; i < 20; ++i) c.par.Enviar(Enmarcado(Patron(255, i)));
  for (int i = 0; i < 20; ++i) {
    const auto d = Esperar(red::N_DATA_IND).Como<red::NDataInd>();
    ASSERT_EQ(d.len, 255);
  }
  const Bytes f = Enmarcado(u);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(c.par.Leer(f.size()), f) << i;
  t.join();
}

TEST_F(Canal, AnEngineSlowToReadGetsEveryUnitInOrderAndTheEndAfterThem) {
  ASSERT_NO_FATAL_FAILURE(Perfil());
  ASSERT_NO_FATAL_FAILURE(Arrancar());
  auto c = Llamada();
  // The peer sends 300 units of a record's size and closes while the engine
  // reads nothing: the engine's queue fills, the channel holds what it read
  // and stops reading, TCP holds the rest. Then the engine reads: every unit
  // whole and in order, and the end of the connection only after them.
  constexpr int kUnidades = 300;
  std::atomic<int> escritas{0};
  std::thread t([&] {
    for (int i = 0; i < kUnidades; ++i) {
      c.par.Enviar(Enmarcado(Patron(10011, i)));
      ++escritas;
    }
    c.par.CerrarEscritura();
  });
  // On a failed assertion the sender is cut loose and waited for.
  struct Fin {
    std::thread& t;
    const Par& par;
    ~Fin() {
      if (!t.joinable()) return;
      ::shutdown(par.fd(), SHUT_RDWR);
      t.join();
    }
  } fin{t, c.par};
  // Far more than the engine's queue and one read of the channel hold.
  for (int i = 0; i < kEspera / 10 && escritas < 30; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(escritas.load(), 30);
  for (int i = 0; i < kUnidades; ++i) {
    Bytes vuelta;
    int32_t mas = 1;
    while (mas != 0) {
      const Msg m = Esperar(red::N_DATA_IND);
      ASSERT_EQ(m.tipo, red::N_DATA_IND) << "unit " << i;
      const auto d = m.Como<red::NDataInd>();
      vuelta.append(reinterpret_cast<const char*>(d.datos), static_cast<size_t>(d.len));
      mas = d.mas;
    }
    ASSERT_EQ(vuelta, Patron(10011, i)) << "unit " << i;
  }
  const auto d = Esperar(red::N_DISCONNECT_IND).Como<red::NDisconnectInd>();
  EXPECT_EQ(d.uid, c.uid);
  EXPECT_EQ(d.diag, 15);
  t.join();
  Nada();
}

TEST_F(Canal, TwoChannelsTalkOverLoopback) {
  // Channel A: the test is its engine. Channel B: its own installation, with
  // qvnq as its engine, answering every call and sending one unit when the
  // call is confirmed.
  const std::string b = inst_.path("B");
  for (const char* d : {"", "/cfg", "/log", "/bin", "/tmp", "/tmp/colas"}) ::mkdir((b + d).c_str(), 0700);
  const std::vector<std::string> env_b = {"QVN_HOME=" + b, "QVN_DATA=" + b, "QVN_COLAS_DIR=" + b + "/tmp/colas",
                                          "QVN_DBGL=2"};
  const int puerto_b = PuertoLibre();
  {
    const std::string home = inst_.home();
    ::setenv("QVN_HOME", b.c_str(), 1);
    ::setenv("QVN_DATA", b.c_str(), 1);
    Perfil_local pl{};
    std::strcpy(pl.escucha[0].ip, "127.0.0.1");
    std::snprintf(pl.escucha[0].puerto, sizeof pl.escucha[0].puerto, "%d", puerto_b);
    const int rc = AnadirPerfilLocal(&pl);
    ::setenv("QVN_HOME", home.c_str(), 1);
    ::setenv("QVN_DATA", home.c_str(), 1);
    ASSERT_EQ(rc, 0);
  }
  const std::string pid_b = "b0b1b2b3b4b5b6b7b8b9babbbcbdbebf";
  qvn::test::Proceso motor_b({qvn::test::BinPath("qvnq"), "serve", "78", "-e",
                              "on 40 reply 39 " + pid_b + "{req:0:4}00;"
                              "on 41 reply 42 " + pid_b + "{req:16:4}" "04000000" "02000000" "62626262"},
                             env_b, inst_.path("motor_b.log"));
  ASSERT_TRUE(motor_b.Espera("READY 78.0"));
  qvn::test::Proceso canal_b({qvn::test::BinPath("qvntcpth")}, env_b, inst_.path("canal_b.log"));
  ASSERT_TRUE(canal_b.Espera("LISTEN (127.0.0.1:" + std::to_string(puerto_b) + "-ipv4) - OK"));

  ASSERT_NO_FATAL_FAILURE(Perfil());
  ASSERT_NO_FATAL_FAILURE(Arrancar());
  auto m = Peticion(-1, "127.0.0.1", puerto_b, Cud20(), 70);
  AlCanal(red::N_CONNECT_REQ, &m, sizeof m);
  const auto con = Esperar(red::N_CONNECT_CON).Como<red::NConnectCon>();
  EXPECT_EQ(Hex(con.pid.b, 16), Hex(Pid(70).b, 16));
  // B's unit reaches A's engine; A's unit reaches B's engine.
  const auto d = Esperar(red::N_DATA_IND).Como<red::NDataInd>();
  EXPECT_EQ(Hex(d.datos, static_cast<size_t>(d.len)), "62626262");
  EXPECT_EQ(d.mas, 0);
  Piezas(con.instancia, con.uid, {{Bytes("aaaaa"), 2}});
  EXPECT_TRUE(motor_b.Espera("name=N_Data_Ind")) << motor_b.Salida();
  EXPECT_NE(motor_b.Salida().find("050000000000000061616161610000000"), std::string::npos) << motor_b.Salida();
  // A's engine ends the call: B's engine hears of it.
  red::NDisconnectReq q;
  AlCanal(red::N_DISCONNECT_REQ, &q, red::HacerDisconnectReq(Pid(70), con.uid, 3, 4, &q));
  EXPECT_TRUE(motor_b.Espera("name=N_Disconnect_Ind")) << motor_b.Salida();
  EXPECT_NE(motor_b.Salida().find("0300000004000000"), std::string::npos) << motor_b.Salida();
}

TEST_F(Canal, SignalsDumpSwitchTheLogAndEnd) {
  ASSERT_NO_FATAL_FAILURE(Perfil());
  ASSERT_NO_FATAL_FAILURE(Arrancar());
  auto c = Llamada();
  canal_->Senal(SIGUSR1);
  ASSERT_TRUE(canal_->Espera("-- qvntcpth: dump requested by user --:\nConnectionsTable:\n"));
  ASSERT_TRUE(canal_->Espera(" [" + std::to_string(c.uid) + "]: s="));
  canal_->Senal(SIGUSR2);
  ASSERT_TRUE(canal_->Espera("[LOG][SIG12]:Traza Off"));
  canal_->Senal(SIGUSR2);
  ASSERT_TRUE(canal_->Espera("[LOG][SIG12]:Traza On"));
  canal_->Senal(SIGTERM);
  EXPECT_EQ(canal_->Fin(kEspera), 255);
  EXPECT_NE(canal_->Salida().find("[TCP]: Recibida se\xF1" "al (sig=15)"), std::string::npos);
  EXPECT_TRUE(c.par.Cerrado());
}

TEST_F(Canal, TerminatingSignalsAndFaultsEndWith255AndTheirLine) {
  ASSERT_NO_FATAL_FAILURE(Perfil());
  for (int sig : {SIGINT, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    SCOPED_TRACE(sig);
    std::remove(inst_.path("canal.log").c_str());
    ASSERT_NO_FATAL_FAILURE(Arrancar());
    canal_->Senal(sig);
    EXPECT_EQ(canal_->Fin(kEspera), 255);
    EXPECT_NE(canal_->Salida().find("[TCP]: Recibida se\xF1" "al (sig=" + std::to_string(sig) + ")"),
              std::string::npos)
        << canal_->Salida();
  }
}

}  // namespace
}  // namespace qvn::canal
