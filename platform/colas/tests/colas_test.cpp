// Queue layer: round trips between processes, identities, liveness,
// fan-out, back-pressure and wake-ups.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/testkit/cuenta_ajena.h"
#include "common/testkit/espera.h"
#include "common/testkit/testkit.h"
#include "platform/colas/colas.h"
#include "platform/colas/tests/colas_prueba.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsDesde(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// Runs `cuerpo` in a child process; its return value is the exit status.
pid_t Hijo(const std::function<int()>& cuerpo) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(cuerpo());
  return pid;
}

int Esperar(pid_t pid) {
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
}

// A child that makes queue 79 in the queue directory `dir` under umask 0,
// its standard error in the file `errores`: 0 when made, 1 when refused.
int CreaColaEnHijo(const std::string& dir, const std::string& errores) {
  return Esperar(Hijo([&] {
    const int fd = ::open(errores.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, 2) < 0) return 20;
    ::setenv("QVN_COLAS_DIR", dir.c_str(), 1);
    ::umask(0);
    return CreateMsgQueue(79) == 0 ? 0 : 1;
  }));
}

// A pipe to pass small values (and "go" signals) between processes.
struct Tubo {
  int fd[2];
  Tubo() { EXPECT_EQ(::pipe(fd), 0); }
  ~Tubo() {
    ::close(fd[0]);
    ::close(fd[1]);
  }
  void Escribir(int v) { ASSERT_EQ(::write(fd[1], &v, sizeof v), (ssize_t)sizeof v); }
  bool Leer(int* v) { return ::read(fd[0], v, sizeof *v) == (ssize_t)sizeof *v; }
};

std::vector<std::string> Ficheros(const std::string& dir) {
  std::vector<std::string> r;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == 'q') r.push_back(e->d_name);
    }
    ::closedir(d);
  }
  return r;
}

class ColasTest : public colas_test::ColasPrueba {
 protected:
  // Creates queue 78 and returns an identifier on it with an inbox of 79 (an
  // owner's view of the engine's queue); -1 when any step fails.
  static int Cola78DesdeBuzon79() {
    if (CreateMsgQueue(78) != 0 || GetMsgQueue(79, ClaveCola{78, 0}) != 0) return -1;
    return GetQueueIDFromClient(ClaveCola{78, 0});
  }
};

TEST_F(ColasTest, DirectoryIsPrivateAndInitCallsRepeat) {
  EXPECT_EQ(IPC_MT_End(), 0);
  EXPECT_EQ(IPC_Init(nullptr, 0, 1), 0);
  EXPECT_EQ(IPC_MT_Init(), 0);
  EXPECT_EQ(IPC_MT_Init(), 0);
  struct stat st;
  ASSERT_EQ(::stat(Dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(std::string(ColasDirectorio()), Dir());
  ASSERT_EQ(CreateMsgQueue(79), 0);
  EXPECT_EQ(IPC_MT_End(), 0);
  EXPECT_TRUE(qvn::test::FileExists(Dir() + "/q79.0"));  // queues survive the end call
}

// The queue directory's mode is the queues' access control. One of this
// account is narrowed to 0700 (or kept so), and its socket files are 0600
// whatever the umask; a shared one (sticky, as /tmp) or another account's
// is refused and left as it is: no queue opens, and the error stream names
// the directory and what to do.
TEST_F(ColasTest, OnlyAnOwnDirectoryIsNarrowedASharedOrForeignOneStopsTheStart) {
  struct Caso {
    const char* nombre;
    mode_t modo;
    bool ajeno;  // owned by another account
    bool admitido;
    mode_t queda;
  };
  const Caso casos[] = {
      {"propio0755", 0755, false, true, 0700},
      {"propio0700", 0700, false, true, 0700},
      {"compartido", 01777, false, false, 01777},
      {"ajeno", 0755, true, false, 0755},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::string dir = inst_.path(std::string("tmp/") + c.nombre);
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.modo), 0);
    if (c.ajeno && ::geteuid() == 0) {
      ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    } else if (c.ajeno) {
      dir = "/";  // without root, a directory of another account that is there anyway
    }
    struct stat antes;
    ASSERT_EQ(::stat(dir.c_str(), &antes), 0);
    const std::string errores = inst_.path(std::string("tmp/") + c.nombre + ".err");
    EXPECT_EQ(CreaColaEnHijo(dir, errores), c.admitido ? 0 : 1);
    struct stat st;
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.ajeno ? (antes.st_mode & 07777) : c.queda);
    const std::string err = qvn::test::ReadFile(errores);
    if (c.admitido) {
      EXPECT_EQ(err, "");
      ASSERT_EQ(::stat((dir + "/q79.0").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
    } else {
      EXPECT_FALSE(qvn::test::FileExists(dir + "/q79.0"));
      char real[PATH_MAX];
      ASSERT_NE(::realpath(dir.c_str(), real), nullptr);
      EXPECT_NE(err.find(std::string("Directorio de colas ") + real + " no valido"), std::string::npos) << err;
      EXPECT_NE(err.find("Indique en QVN_COLAS_DIR un directorio propio"), std::string::npos) << err;
    }
  }
}

TEST_F(ColasTest, TwoProcessesRoundTripTypeBodyAndSender) {
  Tubo listo;
  const pid_t servidor = Hijo([&] {
    if (CreateMsgQueue(79) != 0) return 10;
    listo.Escribir(1);
    // Empty body, then a full body; answer each to its sender.
    for (int i = 0; i < 2; ++i) {
      uint16_t tipo = 0;
      char buf[COLAS_MAX_MENSAJE];
      ClaveCola clave{79, 0};
      const int n = ReceiveMsgQueue(&tipo, buf, sizeof buf, &clave, 0);
      if (clave.modulo != 77 || clave.instancia < 1) return 11;
      if (i == 0 && (tipo != 101 || n != 0)) return 12;
      if (i == 1 && (tipo != 100 || n != COLAS_MAX_MENSAJE || buf[4095] != 'z')) return 13;
      const int q = GetQueueIDFromClient(clave);
      if (q < 0) return 14;
      const ClaveCola yo{79, 0};
      if (SendMsgQueueID(q, yo, 112, buf, n) != 0) return 15;
    }
    return 0;
  });
  int v;
  ASSERT_TRUE(listo.Leer(&v));

  ClaveCola yo{77, -1};
  int q = -1;
  ASSERT_EQ(GetMsgQueueID(&yo, 79, &q), 0);
  EXPECT_GE(yo.instancia, 1);
  EXPECT_NE(q, -1);
  ASSERT_EQ(SendMsgQueueID(q, yo, 101, nullptr, 0), 0);
  ClaveCola de{};
  uint16_t tipo = 0;
  char buf[COLAS_MAX_MENSAJE + 1];
  EXPECT_EQ(ReceiveMsgQueueID(q, &tipo, buf, COLAS_MAX_MENSAJE, &de, 0), 0);
  EXPECT_EQ(tipo, 112);
  EXPECT_EQ(de.modulo, 79);
  EXPECT_EQ(de.instancia, 0);

  std::string grande(COLAS_MAX_MENSAJE + 1, 'z');
  EXPECT_EQ(SendMsgQueueID(q, yo, 100, grande.data(), COLAS_MAX_MENSAJE + 1), -1);
  EXPECT_EQ(SendMsgQueueID(q, yo, 100, grande.data(), -1), -1);
  ASSERT_EQ(SendMsgQueueID(q, yo, 100, grande.data(), COLAS_MAX_MENSAJE), 0);
  // A receive copies at most the caller's size.
  char poco[10];
  EXPECT_EQ(ReceiveMsgQueueID(q, &tipo, poco, sizeof poco, yo, 0), 10);
  EXPECT_EQ(std::string(poco, 10), std::string(10, 'z'));
  EXPECT_EQ(yo.modulo, 77);  // the by-value form leaves the own identity alone
  EXPECT_EQ(Esperar(servidor), 0);
  EXPECT_EQ(CloseMsgQueueID(q, yo, 79), 0);
  EXPECT_EQ(CloseMsgQueueID(q, yo, 79), -1);
  EXPECT_FALSE(qvn::test::FileExists(Dir() + "/q77." + std::to_string(yo.instancia)));
}

TEST_F(ColasTest, ThirtyTwoThreadsInFourProcessesClaimDistinctInstances) {
  ASSERT_EQ(CreateMsgQueue(79), 0);
  Tubo instancias, fin;
  std::vector<pid_t> hijos;
  for (int p = 0; p < 4; ++p) {
    hijos.push_back(Hijo([&] {
      std::vector<std::thread> hilos;
      std::vector<int> qids(8, -1);
      for (int t = 0; t < 8; ++t) {
        hilos.emplace_back([&, t] {
          ClaveCola yo{77, -1};
          const int r = GetMsgQueueID(&yo, 79, &qids[t]);
          instancias.Escribir(r == 0 ? yo.instancia : -100);
        });
      }
      for (auto& h : hilos) h.join();
      int v;
      fin.Leer(&v);  // hold every identity until the parent has counted
      return 0;
    }));
  }
  std::set<int> vistas;
  for (int i = 0; i < 32; ++i) {
    int v = 0;
    ASSERT_TRUE(instancias.Leer(&v));
    EXPECT_GT(v, 0);
    EXPECT_TRUE(vistas.insert(v).second) << "instance " << v << " given twice";
  }
  EXPECT_EQ(*vistas.rbegin(), 32);  // the lowest free numbers were given out
  for (int i = 0; i < 4; ++i) fin.Escribir(1);
  for (pid_t h : hijos) EXPECT_EQ(Esperar(h), 0);
}

TEST_F(ColasTest, ExplicitIdentityHeldByLivePartyIsRefused) {
  ASSERT_EQ(CreateMsgQueue(79), 0);
  Tubo listo, fin;
  const pid_t menu = Hijo([&] {
    ClaveCola yo{75, 5};
    int q;
    const int r = GetMsgQueueID(&yo, 79, &q);
    listo.Escribir(r);
    int v;
    fin.Leer(&v);
    return 0;
  });
  int r = -1;
  ASSERT_TRUE(listo.Leer(&r));
  ASSERT_EQ(r, 0);
  ClaveCola otro{75, 5};
  int q = 7;
  EXPECT_EQ(GetMsgQueueID(&otro, 79, &q), -1);
  EXPECT_EQ(q, -1);
  fin.Escribir(1);
  EXPECT_EQ(Esperar(menu), 0);
  // Once the holder has gone its identity can be taken.
  EXPECT_EQ(GetMsgQueueID(&otro, 79, &q), 0);
  EXPECT_EQ(CreateMsgQueue(79), 0);  // already ours: no error
  CloseMsgQueueID(q, otro, 79);
}

TEST_F(ColasTest, StaleSocketAfterKillIsRefusedAndRemoved) {
  Tubo listo;
  const pid_t servidor = Hijo([&] {
    if (CreateMsgQueue(79) != 0) return 1;
    listo.Escribir(1);
    for (;;) ::pause();
  });
  int v;
  ASSERT_TRUE(listo.Leer(&v));
  ::kill(servidor, SIGKILL);
  Esperar(servidor);
  ASSERT_TRUE(qvn::test::FileExists(Dir() + "/q79.0"));

  ClaveCola yo{77, -1};
  int q = 0;
  EXPECT_EQ(GetMsgQueueID(&yo, 79, &q), -1);
  EXPECT_EQ(q, -1);
  EXPECT_FALSE(qvn::test::FileExists(Dir() + "/q79.0"));
  EXPECT_TRUE(Ficheros(Dir()).empty());  // no inbox left behind either
  EXPECT_EQ(GetQueueIDFromClient(ClaveCola{79, 0}), -1);
  // A new owner can take the identity again.
  EXPECT_EQ(CreateMsgQueue(79), 0);
}

// The start-up wait for a peer's queue: a file a killed owner left is no
// owner (the wait times out and leaves it for the next owner to take over),
// an owner that comes meanwhile ends the wait, a live one at once.
TEST_F(ColasTest, WaitingForAQueueCountsOnlyALiveOwner) {
  Tubo listo;
  const pid_t muerto = Hijo([&] {
    if (CreateMsgQueue(78) != 0) return 1;
    listo.Escribir(1);
    for (;;) ::pause();
  });
  int v;
  ASSERT_TRUE(listo.Leer(&v));
  ::kill(muerto, SIGKILL);
  Esperar(muerto);
  const ClaveCola motor{78, 0};
  EXPECT_EQ(WaitMsgQueue(motor, 100), -2);
  EXPECT_TRUE(qvn::test::FileExists(Dir() + "/q78.0"));
  EXPECT_EQ(WaitMsgQueue(ClaveCola{79, 0}, 0), -2);  // no file at all

  // A new owner that takes the stale file over while the wait runs.
  Tubo seguir;
  const pid_t nuevo = Hijo([&] {
    int x;
    if (!seguir.Leer(&x) || CreateMsgQueue(78) != 0) return 1;
    listo.Escribir(1);
    for (;;) ::pause();
  });
  std::atomic<int> r{1};
  std::thread espera([&] { r = WaitMsgQueue(motor, 60000 * qvn::test::FactorCarga()); });
  seguir.Escribir(1);
  ASSERT_TRUE(listo.Leer(&v));
  espera.join();
  EXPECT_EQ(r.load(), 0);
  EXPECT_EQ(WaitMsgQueue(motor, 0), 0);
  ::kill(nuevo, SIGKILL);
  Esperar(nuevo);

  EXPECT_EQ(WaitMsgQueue(ClaveCola{-1, 0}, 0), -1);
}

// The bound of the start-up wait: QVN_ESPERA_ARRANQUE whole seconds from 1
// to 3600 (60 when unset or empty) times the run's load factor; any other
// value is refused (-1), never taken for the default, and its line names it.
TEST_F(ColasTest, StartUpWaitBoundFollowsItsSettingAndTheLoadFactor) {
  struct Caso {
    const char* espera;
    const char* factor;
    int ms;
  } casos[] = {
      {nullptr, nullptr, 60000}, {"", nullptr, 60000},  {"5", nullptr, 5000}, {"5", "3", 15000},
      {"3600", "0", 3600000},    {"1", "101", 1000},    {"0", nullptr, -1},   {"-5", nullptr, -1},
      {"abc", nullptr, -1},      {"5s", nullptr, -1},   {" 5", nullptr, -1},  {"3601", nullptr, -1},
      {"99999999999999999999", nullptr, -1},
  };
  const char* f = std::getenv("QVN_FACTOR_CARGA");
  const std::string factor_antes = f != nullptr ? f : "";
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.espera ? c.espera : "-") + " x " + (c.factor ? c.factor : "-"));
    c.espera ? ::setenv("QVN_ESPERA_ARRANQUE", c.espera, 1) : ::unsetenv("QVN_ESPERA_ARRANQUE");
    c.factor ? ::setenv("QVN_FACTOR_CARGA", c.factor, 1) : ::unsetenv("QVN_FACTOR_CARGA");
    EXPECT_EQ(ColasEsperaArranqueMs(), c.ms);
    if (c.ms < 0) {
      EXPECT_EQ(std::string(ColasTextoEsperaNoValida()).rfind(std::string("QVN_ESPERA_ARRANQUE=") + c.espera +
                                                                  " no valido: ",
                                                              0),
                0u)
          << ColasTextoEsperaNoValida();
    }
  }
  ::unsetenv("QVN_ESPERA_ARRANQUE");
  f != nullptr ? ::setenv("QVN_FACTOR_CARGA", factor_antes.c_str(), 1) : ::unsetenv("QVN_FACTOR_CARGA");
}

// A queue file of another account (bound while the directory was open to
// others; the directory is narrowed again) with a live process behind it:
// no party takes it for the queue. The owner does not make its queue over
// it, a sender does not attach or send to it, a wait ends at once instead
// of taking it for a live owner, and once its process is gone it is still
// never removed as stale. One line names the file and its owner.
TEST_F(ColasTest, AnotherAccountsQueueFileIsNeverUsedNorRemoved) {
  if (const std::string r = qvn::test::ColaDeOtraCuenta::SinPermiso(); !r.empty()) GTEST_SKIP() << r;
  qvn::test::ColaDeOtraCuenta ajena(Dir(), "q78.0");
  ASSERT_TRUE(ajena.Lista());
  ASSERT_EQ(::chmod(Dir().c_str(), 0700), 0);
  const std::string linea = "Fichero de cola " + ajena.Ruta() + " de otro usuario: es de nobody (uid 65534)";
  const ClaveCola motor{78, 0};
  const char cuerpo[] = "llamada";
  qvn::test::StderrCapture captura(inst_.path("err"));
  EXPECT_EQ(WaitMsgQueue(motor, 60000), -3);
  ClaveCola yo{79, -1};
  int q = 0;
  EXPECT_EQ(GetMsgQueueID(&yo, 78, &q), -1);
  EXPECT_EQ(q, -1);
  EXPECT_EQ(GetMsgQueue(79, motor), -1);
  EXPECT_EQ(GetQueueIDFromClient(motor), -1);
  EXPECT_EQ(SendMsgQueue(40, cuerpo, sizeof cuerpo, motor), -1);
  EXPECT_EQ(SendMsgQueue(40, cuerpo, sizeof cuerpo, 78), 0);  // fan-out: no party reached
  HuellaCola h;
  EXPECT_EQ(MsgQueueHuella(motor, &h), -1);
  EXPECT_EQ(CreateMsgQueue(78), -1);
  EXPECT_EQ(std::string(ColasMotivoSinCola(motor)).rfind(linea, 0), 0u) << ColasMotivoSinCola(motor);
  EXPECT_EQ(CreateMsgQueue(79), 0);  // the account's own queues still work
  EXPECT_EQ(ajena.Terminar(), 0);    // it received nothing
  // Its process gone, the file is a stale one of another account: left.
  EXPECT_EQ(CreateMsgQueue(78), -1);
  EXPECT_EQ(WaitMsgQueue(motor, 0), -3);
  const std::string err = captura.Stop();
  struct stat st;
  ASSERT_EQ(::lstat(ajena.Ruta().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, qvn::test::kUidAjeno);
  size_t veces = 0;
  for (size_t p = err.find(linea); p != std::string::npos; p = err.find(linea, p + 1)) ++veces;
  EXPECT_EQ(veces, 1u) << err;
  EXPECT_NE(err.find(", no de root (uid 0)"), std::string::npos) << err;
}

// The directory's lock file, opened by every binder, of another account:
// the library does not start in that directory and names the file.
TEST_F(ColasTest, AnotherAccountsLockFileStopsTheStart) {
  if (::geteuid() != 0) GTEST_SKIP() << qvn::test::ColaDeOtraCuenta::SinPermiso();
  const std::string dir = inst_.path("tmp/otras");
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  qvn::test::WriteFile(dir + "/.lock", "");
  ASSERT_EQ(::chown((dir + "/.lock").c_str(), qvn::test::kUidAjeno, qvn::test::kGidAjeno), 0);
  const std::string errores = inst_.path("tmp/otras.err");
  const pid_t hijo = Hijo([&] {
    const int fd = ::open(errores.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, 2) < 0) return 20;
    ::setenv("QVN_COLAS_DIR", dir.c_str(), 1);
    return CreateMsgQueue(79) == 0 ? 0 : 1;
  });
  EXPECT_EQ(Esperar(hijo), 1);
  EXPECT_FALSE(qvn::test::FileExists(dir + "/q79.0"));
  const std::string err = qvn::test::ReadFile(errores);
  EXPECT_NE(err.find("Fichero de cola " + dir + "/.lock de otro usuario: es de nobody (uid 65534)"), std::string::npos)
      << err;
}

// The path to the queue directory is judged one component at a time. A
// link on it is followed only when it is this account's (or root's) and no
// other account could replace it; otherwise the start is refused, naming
// the link and its owner, and the directory it names is neither narrowed
// nor used. A directory reached through a trusted link is used as it is
// when it is already private, and refused (not narrowed) when it is not.
TEST_F(ColasTest, LinksOnTheWayToTheQueueDirectoryAreJudgedAndNothingTheyNameIsNarrowed) {
  struct Caso {
    const char* nombre;
    mode_t modo_padre;       // the directory that holds the link
    bool padre_ajeno;        // ... owned by another account
    bool enlace_ajeno;       // the link owned by another account
    bool relativo;           // the link's target written relative to it
    const char* sufijo;      // appended to the link in QVN_COLAS_DIR
    mode_t modo_victima;     // the directory the link names
    bool admitido;
    const char* texto;       // in the refusal, after "el enlace <link>"
  };
  const Caso casos[] = {
      {"another account's link", 0755, false, true, false, "", 0755, false, " es de nobody (uid 65534), no de "},
      {"own link, open directory", 0777, false, false, false, "", 0755, false, ") esta en "},
      {"own link, open group", 0775, false, false, true, "", 0700, false, ") esta en "},
      {"own link, sticky directory of another", 01777, true, false, false, "", 0700, false, ") esta en "},
      {"own link, own sticky directory", 01777, false, false, true, "", 0700, true, ""},
      {"own link, private directory, open target", 0755, false, false, false, "", 0755, false, ""},
      {"another account's link in the middle", 01777, false, true, false, "/colas", 0755, false,
       " es de nobody (uid 65534), no de "},
  };
  std::vector<std::string> saltados;
  int n = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    if ((c.padre_ajeno || c.enlace_ajeno) && ::geteuid() != 0) {
      saltados.push_back(c.nombre);
      continue;
    }
    const std::string base = inst_.path("tmp/d" + std::to_string(++n));
    const std::string padre = base + "/padre";
    const std::string victima = base + "/victima";
    const std::string enlace = padre + "/enlace";
    ASSERT_EQ(::mkdir(base.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(padre.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(victima.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(victima.c_str(), c.modo_victima), 0);
    ASSERT_EQ(::symlink(c.relativo ? "../victima" : victima.c_str(), enlace.c_str()), 0);
    if (c.enlace_ajeno) {
      ASSERT_EQ(::lchown(enlace.c_str(), qvn::test::kUidAjeno, qvn::test::kGidAjeno), 0);
    }
    ASSERT_EQ(::chmod(padre.c_str(), c.modo_padre), 0);
    if (c.padre_ajeno) {
      ASSERT_EQ(::chown(padre.c_str(), qvn::test::kUidAjeno, qvn::test::kGidAjeno), 0);
    }
    const std::string dir = enlace + c.sufijo;
    const std::string errores = base + "/err";
    EXPECT_EQ(CreaColaEnHijo(dir, errores), c.admitido ? 0 : 1);
    struct stat st;
    ASSERT_EQ(::stat(victima.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.modo_victima) << "the directory the link names was narrowed";
    EXPECT_EQ(qvn::test::FileExists(victima + "/q79.0"), c.admitido);
    EXPECT_EQ(qvn::test::FileExists(victima + "/colas"), false);
    const std::string err = qvn::test::ReadFile(errores);
    if (c.admitido) {
      EXPECT_EQ(err, "");
    } else if (*c.texto != '\0') {
      EXPECT_NE(err.find("Directorio de colas " + dir + " no valido: el enlace " + enlace), std::string::npos) << err;
      EXPECT_NE(err.find(c.texto), std::string::npos) << err;
      EXPECT_NE(err.find("no se sigue; no se abre ninguna cola"), std::string::npos) << err;
    } else {
      EXPECT_NE(err.find("Directorio de colas " + victima + " no valido: se llega a el por un enlace"),
                std::string::npos)
          << err;
      EXPECT_NE(err.find("chmod 0700 " + victima), std::string::npos) << err;
    }
  }
  if (!saltados.empty()) {
    std::string s;
    for (const std::string& x : saltados) s += " [" + x + "]";
    GTEST_SKIP() << qvn::test::ColaDeOtraCuenta::SinPermiso() << ":" << s;
  }
}

// A queue file counts only when it is itself a socket of the account. A
// link in its place (to another account's live socket, to one of the
// account's own elsewhere, to nothing) or a file of another kind is never
// connected to, waited on as a live owner, taken over or removed as stale;
// one line names it, what it is and its owner, and nothing reaches what
// the link names.
TEST_F(ColasTest, AQueueFileThatIsNoSocketOfTheAccountIsRefusedAndKept) {
  const std::string fuera = inst_.path("tmp/fuera");
  ASSERT_EQ(::mkdir(fuera.c_str(), 0700), 0);
  std::unique_ptr<qvn::test::ColaDeOtraCuenta> ajena;
  if (::geteuid() == 0) {
    ajena = std::make_unique<qvn::test::ColaDeOtraCuenta>(fuera, "ajena");
    ASSERT_TRUE(ajena->Lista());
  }
  ASSERT_EQ(::chmod(fuera.c_str(), 0700), 0);
  // A live socket of the account outside the queue directory.
  const std::string propia = fuera + "/propia";
  const int s = qvn::test::SocketVivo(propia);
  ASSERT_GE(s, 0);

  struct Caso {
    const char* nombre;
    int modulo;
    std::string destino;  // the link's target; empty: a regular file
    const char* tipo;
  };
  std::vector<Caso> casos = {
      {"link to own live socket", 86, propia, "un enlace simbolico"},
      {"dangling link", 300, fuera + "/nada", "un enlace simbolico"},
      {"regular file", 122, "", "un fichero regular"},
  };
  if (ajena) casos.push_back({"link to another account's live socket", 78, ajena->Ruta(), "un enlace simbolico"});
  const char cuerpo[] = "llamada";
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const ClaveCola peer{c.modulo, 0};
    const std::string ruta = Dir() + "/q" + std::to_string(c.modulo) + ".0";
    if (c.destino.empty()) {
      qvn::test::WriteFile(ruta, "");
    } else {
      ASSERT_EQ(::symlink(c.destino.c_str(), ruta.c_str()), 0);
    }
    const std::string linea = "Fichero de cola " + ruta + " no valido: es " + c.tipo + " de ";
    qvn::test::StderrCapture captura(inst_.path("err"));
    EXPECT_EQ(WaitMsgQueue(peer, 60000 * qvn::test::FactorCarga()), -3);
    ClaveCola yo{79, -1};
    int q = 0;
    EXPECT_EQ(GetMsgQueueID(&yo, c.modulo, &q), -1);
    EXPECT_EQ(GetMsgQueue(79, peer), -1);
    EXPECT_EQ(GetQueueIDFromClient(peer), -1);
    EXPECT_EQ(SendMsgQueue(40, cuerpo, sizeof cuerpo, peer), -1);
    EXPECT_EQ(SendMsgQueue(40, cuerpo, sizeof cuerpo, c.modulo), 0);  // fan-out: no party reached
    HuellaCola h;
    EXPECT_EQ(MsgQueueHuella(peer, &h), -1);
    EXPECT_EQ(CreateMsgQueue(c.modulo), -1);
    bool escrito = false;
    EXPECT_EQ(std::string(ColasMotivoSinCola(peer, &escrito)).rfind(linea, 0), 0u) << ColasMotivoSinCola(peer);
    EXPECT_TRUE(escrito);
    const std::string err = captura.Stop();
    size_t veces = 0;
    for (size_t p = err.find(linea); p != std::string::npos; p = err.find(linea, p + 1)) ++veces;
    EXPECT_EQ(veces, 1u) << err;
    struct stat st;
    ASSERT_EQ(::lstat(ruta.c_str(), &st), 0) << "removed as stale";
    EXPECT_EQ(S_ISLNK(st.st_mode), !c.destino.empty());
    ASSERT_EQ(::unlink(ruta.c_str()), 0);
  }
  char buf[64];
  EXPECT_EQ(::recv(s, buf, sizeof buf, MSG_DONTWAIT), -1) << "the own socket the link named received a message";
  ::close(s);
  if (ajena) {
    EXPECT_EQ(ajena->Terminar(), 0);
  }
  EXPECT_EQ(CreateMsgQueue(78), 0);  // the account's own queues still work
  EXPECT_EQ(WaitMsgQueue(ClaveCola{78, 0}, 0), 0);
  if (!ajena) GTEST_SKIP() << qvn::test::ColaDeOtraCuenta::SinPermiso() << ": [link to another account's live socket]";
}

// Under a home that is no installation (no cfg/: a mistyped QVN_HOME, a
// relative one read from another directory) the library makes no queue
// directory; the refusal names the home, as an absolute path, and the
// profile store looked for there. An existing directory is used as before.
TEST_F(ColasTest, NoQueueDirectoryIsMadeUnderAHomeWithoutCfg) {
  const std::string errores = inst_.path("tmp/sincfg.err");
  const std::string falsa = inst_.path("tmp/falsa");
  ASSERT_EQ(::mkdir(falsa.c_str(), 0700), 0);
  struct Caso {
    const char* nombre;
    std::string home;  // QVN_HOME as set
    std::string cwd;   // where the program runs
    std::string abs;   // the home it stands for
  } casos[] = {
      {"mistyped", inst_.path("no-existe"), "/", inst_.path("no-existe")},
      {"relative", "tmp/falsa", inst_.home() + "/bin", inst_.path("bin/tmp/falsa")},
      {"no cfg/", falsa, "/", falsa},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::string motivo;
    const pid_t hijo = Hijo([&] {
      const int fd = ::open(errores.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || ::dup2(fd, 2) < 0 || ::chdir(c.cwd.c_str()) != 0) return 20;
      ::setenv("QVN_HOME", c.home.c_str(), 1);
      ::unsetenv("QVN_DATA");
      ::unsetenv("QVN_COLAS_DIR");
      if (CreateMsgQueue(79) == 0) return 0;
      // The same text for a requester's diagnosis.
      const std::string m = ColasMotivoSinCola(ClaveCola{79, 0});
      return m.find("No hay instalacion en " + c.abs) != std::string::npos ? 1 : 2;
    });
    EXPECT_EQ(Esperar(hijo), 1);
    EXPECT_FALSE(qvn::test::FileExists(c.abs + "/tmp"));
    const std::string err = qvn::test::ReadFile(errores);
    EXPECT_NE(err.find("Directorio de colas " + c.home + "/tmp/colas no creado: No hay instalacion en " + c.abs +
                       " (QVN_HOME=" + c.home),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("falta el directorio " + c.abs + "/cfg, donde se buscan los perfiles (" + c.abs +
                       "/cfg/perfiles.db)"),
              std::string::npos)
        << err;
  }
  EXPECT_FALSE(qvn::test::FileExists(inst_.path("bin/tmp")));
}

TEST_F(ColasTest, NormalExitLeavesNoSocketFiles) {
  const pid_t hijo = Hijo([] {
    if (CreateMsgQueue(79) != 0) return 1;
    ClaveCola yo{77, -1};
    int q;
    if (GetMsgQueueID(&yo, 79, &q) != 0) return 2;
    std::exit(0);  // queues still open
  });
  EXPECT_EQ(Esperar(hijo), 0);
  EXPECT_TRUE(Ficheros(Dir()).empty());
}

TEST_F(ColasTest, RemovedQueueFileEndsBlockedReceive) {
  ASSERT_EQ(CreateMsgQueue(86), 0);
  std::atomic<int> r{1};
  std::thread receptor([&] {
    uint16_t tipo;
    char buf[64];
    ClaveCola c{86, 0};
    r = ReceiveMsgQueue(&tipo, buf, sizeof buf, &c, 0);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(::unlink((Dir() + "/q86.0").c_str()), 0);
  receptor.join();
  EXPECT_EQ(r.load(), -1);
}

// The file removed from outside (qvnq remove) as its owner makes it, between
// the bind and the owner's first look at it (the owner holds the
// directory's lock, shared, across both): the owner's receive still ends
// as for any removal, never waits on a file that is gone. Rounds until the
// removal lands in that window twenty times; a run where it never did fails.
TEST_F(ColasTest, QueueFileRemovedAsItIsMadeEndsTheOwnersReceive) {
  const std::string ruta = Dir() + "/q86.0";
  int en_ventana = 0;
  for (int vuelta = 0; vuelta < 20000 && en_ventana < 20; ++vuelta) {
    std::atomic<bool> ventana{false};
    std::thread quita([&] {
      const int lk = ::open((Dir() + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      struct stat st;
      while (::lstat(ruta.c_str(), &st) != 0) {
      }
      ventana = lk >= 0 && ::flock(lk, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
      ::unlink(ruta.c_str());
      if (lk >= 0) ::close(lk);
    });
    const int creada = CreateMsgQueue(86);
    quita.join();
    if (creada == 0 && ventana) {
      ++en_ventana;
      uint16_t tipo;
      char buf[16];
      ClaveCola c{86, 0};
      ASSERT_EQ(ReceiveMsgQueue(&tipo, buf, sizeof buf, &c, 5000), -1) << "round " << vuelta;
    }
    RemoveMsgQueue(86);
  }
  EXPECT_GT(en_ventana, 0) << "no removal landed between the bind and the owner's look";
}

TEST_F(ColasTest, CloseFromAnotherThreadWakesReceiver) {
  ASSERT_EQ(CreateMsgQueue(79), 0);
  ClaveCola yo{75, -1};
  int q = -1;
  ASSERT_EQ(GetMsgQueueID(&yo, 79, &q), 0);
  std::atomic<int> r{1};
  std::thread receptor([&] {
    uint16_t tipo;
    char buf[153];
    r = ReceiveMsgQueueID(q, &tipo, buf, sizeof buf, yo, 0);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(CloseMsgQueueID(q, &yo, 0), 0);
  receptor.join();
  EXPECT_EQ(r.load(), -1);
  EXPECT_EQ(MsgQueueIDReady(q, 0, 0), -1);
  EXPECT_EQ(SendMsgQueueID(q, yo, 1, nullptr, 0), -1);
}

TEST_F(ColasTest, AttachedReceiveFailsWhenPeerDies) {
  Tubo listo;
  const pid_t servidor = Hijo([&] {
    if (CreateMsgQueue(79) != 0) return 1;
    listo.Escribir(1);
    for (;;) ::pause();
  });
  int v;
  ASSERT_TRUE(listo.Leer(&v));
  ClaveCola yo{77, -1};
  int q = -1;
  ASSERT_EQ(GetMsgQueueID(&yo, 79, &q), 0);
  std::atomic<int> r{1};
  std::thread receptor([&] {
    uint16_t tipo;
    char buf[120];
    ClaveCola de;
    r = ReceiveMsgQueueID(q, &tipo, buf, sizeof buf, &de, 0);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::kill(servidor, SIGKILL);
  Esperar(servidor);
  receptor.join();
  EXPECT_EQ(r.load(), -1);
  CloseMsgQueueID(q, yo, 79);
}

// A reply identifier outlives the requester it was made for: when a new
// requester holds the same identity, a send on the old identifier reaches
// the new one (even where its socket file got the old inode back); with
// nobody holding the identity the send fails.
TEST_F(ColasTest, ReplyIdentifierFollowsTheIdentityToItsNewHolder) {
  auto requester = [&](int marca) {
    Tubo listo, fin;
    const pid_t pid = Hijo([&, marca] {
      int q = -1;
      ClaveCola propia{77, 5};
      if (GetMsgQueueID(&propia, 79, &q) != 0) return 10;
      listo.Escribir(1);
      uint16_t tipo = 0;
      char buf[16];
      ClaveCola de;
      if (ReceiveMsgQueueID(q, &tipo, buf, sizeof buf, &de, 60000) != 1) return 11;
      return tipo == marca ? 0 : 12;
    });
    int v;
    EXPECT_TRUE(listo.Leer(&v));
    return pid;
  };
  ASSERT_EQ(CreateMsgQueue(79), 0);
  const pid_t primero = requester(1);
  const int q = GetQueueIDFromClient(ClaveCola{77, 5});
  ASSERT_GE(q, 0);
  ASSERT_EQ(SendMsgQueueID(q, ClaveCola{79, 0}, 1, "x", 1), 0);
  EXPECT_EQ(Esperar(primero), 0);
  const pid_t segundo = requester(2);
  EXPECT_EQ(SendMsgQueueID(q, ClaveCola{79, 0}, 2, "x", 1), 0);
  EXPECT_EQ(Esperar(segundo), 0);
  EXPECT_EQ(SendMsgQueueID(q, ClaveCola{79, 0}, 3, "x", 1), -1);
  CloseMsgQueueID(q, ClaveCola{79, 0}, 77);
}

TEST_F(ColasTest, ReceiveTimeoutAndMessageWaitingBeforePeerEnds) {
  ASSERT_EQ(CreateMsgQueue(79), 0);
  ClaveCola yo{77, -1};
  int q = -1;
  ASSERT_EQ(GetMsgQueueID(&yo, 79, &q), 0);
  uint16_t tipo;
  char buf[16];
  ClaveCola de;
  EXPECT_EQ(ReceiveMsgQueueID(q, &tipo, buf, sizeof buf, &de, 50), -2);
  EXPECT_EQ(MsgQueueIDReady(q, 50, 0), 0);
  // The owner answers and removes its queue at once: the answer still arrives.
  const int qc = GetQueueIDFromClient(yo);
  ASSERT_GE(qc, 0);
  ASSERT_EQ(SendMsgQueueID(qc, ClaveCola{79, 0}, 112, "fin", 3), 0);
  ASSERT_EQ(RemoveMsgQueue(), 0);
  EXPECT_EQ(MsgQueueIDReady(q, 0, 0), 1);
  EXPECT_EQ(ReceiveMsgQueueID(q, &tipo, buf, sizeof buf, &de, 0), 3);
  EXPECT_EQ(ReceiveMsgQueueID(q, &tipo, buf, sizeof buf, &de, 0), -1);
  CloseMsgQueueID(q, yo, 79);
  CloseMsgQueueID(qc, yo, 77);
}

TEST_F(ColasTest, ForeignDatagramIsDroppedAndNextMessageArrives) {
  ASSERT_EQ(CreateMsgQueue(86), 0);
  const int s = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  const std::string ruta = Dir() + "/q86.0";
  std::strncpy(sa.sun_path, ruta.c_str(), sizeof sa.sun_path - 1);
  for (const std::string& basura : {std::string("xx"), std::string(40, '\x7f')}) {
    ASSERT_EQ(::sendto(s, basura.data(), basura.size(), 0, reinterpret_cast<sockaddr*>(&sa),
                       sizeof sa),
              (ssize_t)basura.size());
  }
  ::close(s);
  ASSERT_EQ(SendMsgQueue(160, "ab", 2, ClaveCola{86, 0}), 0);
  uint16_t tipo = 0;
  char buf[8];
  ClaveCola c{86, 0};
  EXPECT_EQ(ReceiveMsgQueue(&tipo, buf, sizeof buf, &c, 60000), 2);
  EXPECT_EQ(tipo, 160);
  EXPECT_EQ(c.modulo, 86);  // the sender: this process's own queue
  // A server loop that passes back the last sender still reads its queue.
  ASSERT_EQ(SendMsgQueue(161, nullptr, 0, ClaveCola{86, 0}), 0);
  c = ClaveCola{77, 3};
  EXPECT_EQ(ReceiveMsgQueue(&tipo, buf, sizeof buf, &c, 60000), 0);
  EXPECT_EQ(tipo, 161);
}

// A batch takes what waits, in order and at most the count asked, with each
// message's type, sender, length and body; datagrams of no queue message in
// between are dropped; nothing waiting gives 0 and a closed inbox -1. Both
// forms: an own queue and an identifier's inbox.
TEST_F(ColasTest, BatchReceiveTakesWhatWaitsInOrder) {
  ASSERT_EQ(CreateMsgQueue(86), 0);
  const std::string lleno(COLAS_MAX_MENSAJE, 'q');
  const int s = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  const std::string ruta = Dir() + "/q86.0";
  std::strncpy(sa.sun_path, ruta.c_str(), sizeof sa.sun_path - 1);
  ASSERT_EQ(SendMsgQueue(160, "ab", 2, ClaveCola{86, 0}), 0);
  ASSERT_EQ(::sendto(s, "xx", 2, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 2);
  ASSERT_EQ(SendMsgQueue(161, nullptr, 0, ClaveCola{86, 0}), 0);
  ASSERT_EQ(SendMsgQueue(162, lleno.data(), COLAS_MAX_MENSAJE, ClaveCola{86, 0}), 0);
  ASSERT_EQ(SendMsgQueue(163, "c", 1, ClaveCola{86, 0}), 0);
  ::close(s);
  std::vector<MensajeRecibido> lote(COLAS_MAX_LOTE);
  ASSERT_EQ(ReceiveMsgQueueLote(ClaveCola{86, 0}, lote.data(), 4), 3);  // 4 datagrams, one foreign
  EXPECT_EQ(lote[0].tipo, 160);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(lote[0].cuerpo), static_cast<size_t>(lote[0].longitud)), "ab");
  EXPECT_EQ(lote[0].remitente.modulo, 86);
  EXPECT_EQ(lote[1].tipo, 161);
  EXPECT_EQ(lote[1].longitud, 0);
  EXPECT_EQ(lote[2].tipo, 162);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(lote[2].cuerpo), static_cast<size_t>(lote[2].longitud)), lleno);
  ASSERT_EQ(ReceiveMsgQueueLote(ClaveCola{86, 0}, lote.data(), COLAS_MAX_LOTE), 1);
  EXPECT_EQ(lote[0].tipo, 163);
  EXPECT_EQ(ReceiveMsgQueueLote(ClaveCola{86, 0}, lote.data(), COLAS_MAX_LOTE), 0);

  ClaveCola yo{77, -1};
  int q = -1;
  ASSERT_EQ(GetMsgQueueID(&yo, 86, &q), 0);
  // An inbox holds a few messages only: nine, taken four at a time.
  for (uint16_t t = 1; t <= 9; ++t) ASSERT_EQ(SendMsgQueue(t, &t, sizeof t, yo), 0);
  std::vector<int> tomas;
  int tomados = 0;
  for (int n; (n = ReceiveMsgQueueIDLote(q, lote.data(), 4)) > 0; tomados += n) {
    tomas.push_back(n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(lote[static_cast<size_t>(i)].tipo, tomados + i + 1);
  }
  EXPECT_EQ(tomas, (std::vector<int>{4, 4, 1}));
  EXPECT_EQ(CloseMsgQueueID(q, yo, 86), 0);
  EXPECT_EQ(ReceiveMsgQueueIDLote(q, lote.data(), 1), -1);
  ASSERT_EQ(RemoveMsgQueue(86), 0);
  EXPECT_EQ(ReceiveMsgQueueLote(ClaveCola{86, 0}, lote.data(), 1), -1);
}

TEST_F(ColasTest, ALookOnlyNeverWaits) {
  ASSERT_EQ(CreateMsgQueue(86), 0);
  uint16_t tipo = 0;
  char buf[8];
  ClaveCola c{86, 0};
  EXPECT_EQ(ReceiveMsgQueue(&tipo, buf, sizeof buf, &c, -1), -2);  // empty: at once
  ASSERT_EQ(SendMsgQueue(162, "abc", 3, ClaveCola{86, 0}), 0);
  ASSERT_EQ(SendMsgQueue(163, nullptr, 0, ClaveCola{86, 0}), 0);
  c = ClaveCola{86, 0};
  EXPECT_EQ(ReceiveMsgQueue(&tipo, buf, sizeof buf, &c, -1), 3);
  EXPECT_EQ(tipo, 162);
  EXPECT_EQ(std::string(buf, 3), "abc");
  c = ClaveCola{86, 0};
  EXPECT_EQ(ReceiveMsgQueue(&tipo, buf, sizeof buf, &c, -1), 0);
  EXPECT_EQ(tipo, 163);
  c = ClaveCola{86, 0};
  EXPECT_EQ(ReceiveMsgQueue(&tipo, buf, sizeof buf, &c, -1), -2);
  ASSERT_EQ(RemoveMsgQueue(86), 0);
  c = ClaveCola{86, 0};
  EXPECT_EQ(ReceiveMsgQueue(&tipo, buf, sizeof buf, &c, -1), -1);  // a closed queue is a failure
}

TEST_F(ColasTest, FanOutReachesEveryListenerAndReturnsAtOnceWithNone) {
  EXPECT_EQ(SendMsgQueue(108, "x", 1, 75), 0);

  ASSERT_EQ(CreateMsgQueue(79), 0);
  Tubo listo;
  std::vector<pid_t> menus;
  for (int i = 0; i < 2; ++i) {
    menus.push_back(Hijo([&] {
      ClaveCola yo{75, GetInstance()};
      int q;
      if (GetMsgQueueID(&yo, 79, &q) != 0) return 1;
      listo.Escribir(1);
      uint16_t tipo;
      char buf[153];
      ClaveCola de;
      const int n = ReceiveMsgQueueID(q, &tipo, buf, sizeof buf, &de, 60000);
      return n == 153 && tipo == 108 && de.modulo == 79 && buf[1] == 'P' ? 0 : 2;
    }));
  }
  int v;
  ASSERT_TRUE(listo.Leer(&v));
  ASSERT_TRUE(listo.Leer(&v));
  char rec[153] = {};
  rec[1] = 'P';
  EXPECT_EQ(SendMsgQueue(108, rec, sizeof rec, 75), 2);
  for (pid_t m : menus) EXPECT_EQ(Esperar(m), 0);
  EXPECT_EQ(SendMsgQueue(108, rec, sizeof rec, 75), 0);  // both gone
}

TEST_F(ColasTest, FullPeerTurnsReadinessOffAndBoundsSend) {
  ASSERT_EQ(CreateMsgQueue(78), 0);  // ours, but nobody reads it
  ClaveCola yo{122, 0};
  ASSERT_EQ(GetMsgQueue(122, ClaveCola{78, 0}), 0);
  const int q = GetQueueIDFromClient(ClaveCola{78, 0});
  ASSERT_GE(q, 0);
  EXPECT_EQ(MsgQueueIDReady(q, 0, 1), 1);
  std::string pieza(2048, 'd');
  int enviados = 0;
  while (MsgQueueIDReady(q, 0, 1) == 1 && enviados < 1000) {
    ASSERT_EQ(SendMsgQueueID(q, yo, 42, pieza.data(), (int)pieza.size()), 0);
    ++enviados;
  }
  EXPECT_EQ(MsgQueueIDReady(q, 100, 1), 0);
  EXPECT_LT(enviados, 1000);
  // The send descriptor polls writable exactly when the peer has room.
  pollfd pf{MsgQueueIDFdEnvio(q), POLLOUT, 0};
  ASSERT_GE(pf.fd, 0);
  EXPECT_EQ(::poll(&pf, 1, 0), 0);
  ColasSetSendTimeout(200);
  const auto t0 = Clock::now();
  EXPECT_EQ(SendMsgQueueID(q, yo, 42, pieza.data(), (int)pieza.size()), -1);
  EXPECT_GE(MsDesde(t0), 150);
  // Reading one makes room again.
  uint16_t tipo;
  ClaveCola c{78, 0};
  char buf[COLAS_MAX_MENSAJE];
  EXPECT_EQ(ReceiveMsgQueue(&tipo, buf, sizeof buf, &c, 0), 2048);
  EXPECT_EQ(c.modulo, 122);
  EXPECT_EQ(MsgQueueIDReady(q, 100, 1), 1);
  EXPECT_GE(MsgQueueIDFd(q), 0);
  pf.revents = 0;
  EXPECT_EQ(::poll(&pf, 1, 0), 1);
  EXPECT_NE(pf.revents & POLLOUT, 0);
  EXPECT_EQ(MsgQueueIDFdEnvio(q + 1000), -1);
  CloseMsgQueueID(q, yo, 78);
}

// The non-blocking send reports a full inbox at once even with a send
// time-out that would otherwise hold the test for ten minutes, loses nothing
// (every message sent arrives, in order, with what the waiting send added),
// and fails for good on a peer that is gone.
TEST_F(ColasTest, NonBlockingSendReportsFullInboxAtOnceAndKeepsOrder) {
  ClaveCola yo{79, 0};
  const int q = Cola78DesdeBuzon79();
  ASSERT_GE(q, 0);
  ColasSetSendTimeout(600000);
  std::string pieza(1024, 'n');
  int enviados = 0;
  int r = 0;
  while (enviados < 100000) {
    std::memcpy(pieza.data(), &enviados, sizeof enviados);
    r = SendMsgQueueIDNB(q, yo, 42, pieza.data(), (int)pieza.size());
    if (r != 0) break;
    ++enviados;
  }
  EXPECT_EQ(r, COLAS_LLENA);
  EXPECT_GT(enviados, 0);
  EXPECT_EQ(MsgQueueIDReady(q, 0, 1), 0);
  EXPECT_EQ(SendMsgQueueIDNB(q, &yo, 42, pieza.data(), (int)pieza.size()), COLAS_LLENA);
  // Drain all; then the next non-blocking and waiting sends go through.
  uint16_t tipo;
  char buf[COLAS_MAX_MENSAJE];
  for (int i = 0; i < enviados; ++i) {
    ClaveCola c{78, 0};
    ASSERT_EQ(ReceiveMsgQueue(&tipo, buf, sizeof buf, &c, 5000), 1024);
    int n;
    std::memcpy(&n, buf, sizeof n);
    ASSERT_EQ(n, i);
  }
  EXPECT_EQ(SendMsgQueueIDNB(q, yo, 43, "a", 1), 0);
  EXPECT_EQ(SendMsgQueueID(q, yo, 44, "b", 1), 0);
  for (uint16_t esperado : {43, 44}) {
    ClaveCola c{78, 0};
    EXPECT_EQ(ReceiveMsgQueue(&tipo, buf, sizeof buf, &c, 5000), 1);
    EXPECT_EQ(tipo, esperado);
  }
  EXPECT_EQ(SendMsgQueueIDNB(q, yo, 1, nullptr, COLAS_MAX_MENSAJE + 1), -1);
  EXPECT_EQ(SendMsgQueueIDNB(12345, yo, 1, nullptr, 0), -1);
  CloseMsgQueueID(q, yo, 78);
  ColasSetSendTimeout(10000);

  // A peer that is gone: -1, not "full".
  Tubo listo;
  const pid_t motor = Hijo([&] {
    if (CreateMsgQueue(86) != 0) return 1;
    listo.Escribir(1);
    for (;;) ::pause();
  });
  int v;
  ASSERT_TRUE(listo.Leer(&v));
  const int q2 = GetQueueIDFromClient(ClaveCola{86, 0});
  ASSERT_GE(q2, 0);
  ::kill(motor, SIGKILL);
  Esperar(motor);
  EXPECT_EQ(SendMsgQueueIDNB(q2, yo, 1, "x", 1), -1);
  EXPECT_EQ(SendMsgQueueID(q2, yo, 1, "x", 1), -1);
  CloseMsgQueueID(q2, yo, 86);
}

// A batch send puts messages in from the front until the peer's inbox is
// full and says how many went; the rest, sent again after a drain, follows
// them: every message arrives once, in order. A batch with a bad message or
// to an unknown identifier sends nothing.
TEST_F(ColasTest, BatchSendStopsAtAFullInboxAndLosesNothing) {
  ClaveCola yo{79, 0};
  const int q = Cola78DesdeBuzon79();
  ASSERT_GE(q, 0);
  constexpr int kTotal = 200;
  std::vector<std::string> cuerpos;
  for (int i = 0; i < kTotal; ++i) cuerpos.push_back(std::to_string(i) + std::string(static_cast<size_t>(i * 7 % 3000), 'x'));
  auto lote = [&](int desde, int n) {
    std::vector<MensajeEnvio> m;
    for (int i = desde; i < desde + n && i < kTotal; ++i) m.push_back({cuerpos[i].data(), (int)cuerpos[i].size()});
    return m;
  };
  uint16_t tipo;
  char buf[COLAS_MAX_MENSAJE];
  int enviados = 0, recibidos = 0, cortos = 0;
  while (recibidos < kTotal) {
    // Send until a batch comes back short (the inbox is full) ...
    while (enviados < kTotal) {
      const auto m = lote(enviados, COLAS_MAX_LOTE);
      const int r = SendMsgQueueIDNBLote(q, yo, 42, m.data(), (int)m.size());
      ASSERT_GE(r, 0);
      ASSERT_LE(r, (int)m.size());
      enviados += r;
      if (r < (int)m.size()) {
        ++cortos;
        break;
      }
    }
    // ... then take what is there, checking the order.
    ClaveCola c{78, 0};
    int n;
    while (recibidos < enviados && (n = ReceiveMsgQueue(&tipo, buf, sizeof buf, &c, 5000)) >= 0) {
      ASSERT_EQ(tipo, 42);
      ASSERT_EQ(std::string(buf, (size_t)n), cuerpos[recibidos]) << recibidos;
      ++recibidos;
      c = ClaveCola{78, 0};
    }
    ASSERT_EQ(recibidos, enviados);
  }
  EXPECT_GT(cortos, 0);  // the inbox did fill up on the way
  // Nothing of a batch goes when one of its messages is bad, nor to an
  // unknown identifier; an empty batch sends nothing.
  const std::string bien = "b";
  const MensajeEnvio malos[] = {{bien.data(), 1}, {nullptr, COLAS_MAX_MENSAJE + 1}};
  EXPECT_EQ(SendMsgQueueIDNBLote(q, yo, 42, malos, 2), -1);
  EXPECT_EQ(SendMsgQueueIDNBLote(12345, yo, 42, malos, 1), -1);
  EXPECT_EQ(SendMsgQueueIDNBLote(q, yo, 42, malos, 0), 0);
  EXPECT_EQ(MsgQueueIDReady(q, 0, 0), 0);
  CloseMsgQueueID(q, yo, 78);
}

// An owner that attached its own queue to the engine reaches an engine that
// was killed and started again, by the waiting and the non-blocking send;
// its replies come back on the owner's queue.
TEST_F(ColasTest, IdentifierWithInboxReachesRestartedPeer) {
  ASSERT_EQ(CreateMsgQueue(79), 0);
  auto motor = [&](Tubo& listo, Tubo& recibido) {
    return Hijo([&] {
      if (CreateMsgQueue(78) != 0) return 1;
      listo.Escribir(1);
      for (;;) {
        uint16_t tipo = 0;
        char buf[16];
        ClaveCola de{78, 0};
        if (ReceiveMsgQueue(&tipo, buf, sizeof buf, &de, 0) < 0) return 2;
        int t = tipo;
        recibido.Escribir(t);
        if (SendMsgQueue(static_cast<uint16_t>(tipo + 1), nullptr, 0, de) != 0) return 3;
      }
    });
  };
  Tubo listo, recibido;
  const pid_t primero = motor(listo, recibido);
  int v;
  ASSERT_TRUE(listo.Leer(&v));
  ASSERT_EQ(GetMsgQueue(79, ClaveCola{78, 0}), 0);
  const int q = GetQueueIDFromClient(ClaveCola{78, 0});
  ASSERT_GE(q, 0);
  const ClaveCola yo{79, 0};
  // modo 0: waiting send; 1: non-blocking; 2: a batch of one.
  auto ida_y_vuelta = [&](uint16_t tipo, int modo) {
    const MensajeEnvio uno{nullptr, 0};
    const int r = modo == 2   ? SendMsgQueueIDNBLote(q, yo, tipo, &uno, 1) - 1
                  : modo == 1 ? SendMsgQueueIDNB(q, yo, tipo, nullptr, 0)
                              : SendMsgQueueID(q, yo, tipo, nullptr, 0);
    if (r != 0) return false;
    int t = 0;
    if (!recibido.Leer(&t) || t != tipo) return false;
    uint16_t resp = 0;
    ClaveCola de{79, 0};
    return ReceiveMsgQueue(&resp, nullptr, 0, &de, 10000) == 0 && resp == tipo + 1 && de.modulo == 78;
  };
  EXPECT_TRUE(ida_y_vuelta(10, 0));
  ::kill(primero, SIGKILL);
  Esperar(primero);
  EXPECT_EQ(SendMsgQueueID(q, yo, 1, nullptr, 0), -1);  // nobody holds 78
  const pid_t segundo = motor(listo, recibido);
  ASSERT_TRUE(listo.Leer(&v));
  EXPECT_TRUE(ida_y_vuelta(20, 0));
  ::kill(segundo, SIGKILL);
  Esperar(segundo);
  const pid_t tercero = motor(listo, recibido);
  ASSERT_TRUE(listo.Leer(&v));
  EXPECT_TRUE(ida_y_vuelta(30, 1));
  EXPECT_EQ(MsgQueueIDReady(q, 0, 1), 1);
  ::kill(tercero, SIGKILL);
  Esperar(tercero);
  const pid_t cuarto = motor(listo, recibido);
  ASSERT_TRUE(listo.Leer(&v));
  EXPECT_TRUE(ida_y_vuelta(40, 2));
  ::kill(cuarto, SIGKILL);
  Esperar(cuarto);
  CloseMsgQueueID(q, yo, 78);
}

TEST_F(ColasTest, ArgumentsThatCannotWork) {
  ClaveCola yo{77, -1};
  int q = 5;
  EXPECT_EQ(GetMsgQueueID(&yo, 79, &q), -1);  // no server
  EXPECT_EQ(q, -1);
  EXPECT_TRUE(Ficheros(Dir()).empty());
  EXPECT_EQ(GetMsgQueue(122, ClaveCola{78, 0}), -1);
  EXPECT_TRUE(Ficheros(Dir()).empty());
  EXPECT_EQ(GetMsgQueueID(nullptr, 79, &q), -1);
  EXPECT_EQ(SendMsgQueueID(12345, yo, 1, nullptr, 0), -1);
  EXPECT_EQ(ReceiveMsgQueueID(12345, nullptr, nullptr, 0, &yo, 0), -1);
  EXPECT_EQ(MsgQueueIDReady(12345, 0, 0), -1);
  EXPECT_EQ(MsgQueueIDFd(12345), -1);
  EXPECT_EQ(CloseMsgQueueID(12345, yo, 0), -1);
  ClaveCola nadie{79, 0};
  EXPECT_EQ(ReceiveMsgQueue(nullptr, nullptr, 0, &nadie, 0), -1);
  EXPECT_EQ(RemoveMsgQueue(79), -1);
  EXPECT_EQ(SendMsgQueue(1, nullptr, 0, ClaveCola{79, 0}), -1);
  ASSERT_EQ(CreateMsgQueue(79), 0);
  EXPECT_EQ(SendMsgQueue(1, nullptr, COLAS_MAX_MENSAJE + 1, ClaveCola{79, 0}), -1);
  EXPECT_EQ(SendMsgQueue(1, nullptr, 5, ClaveCola{79, 0}), -1);  // no body for a length
}

TEST_F(ColasTest, NamesOfMessageTypesAndDomainRecord) {
  EXPECT_STREQ(SignalGetName(42), "N_Data_Req");
  EXPECT_STREQ(SignalGetName(29), "A1R");
  EXPECT_STREQ(SignalGetName(177), "ReadSesionListG");
  EXPECT_STREQ(SignalGetName(999), "SGN-999");
  const int modulos[] = {300};
  EXPECT_EQ(SetDomainServer("10.1.2.3:4000", 1, modulos), 0);
  EXPECT_EQ(qvn::test::ReadFile(Dir() + "/dominio"), "300 10.1.2.3:4000\n");
  EXPECT_EQ(SetDomainServer("10.100.200.300:40000", 1, modulos), -1);  // 20 characters
  EXPECT_GT(GetInstance(), 0);
}

}  // namespace

// The descriptor of an own queue polls readable exactly while a message
// waits, and there is none for a queue not created (or removed).
TEST_F(ColasTest, OwnQueueDescriptorPollsReadableWhileAMessageWaits) {
  EXPECT_EQ(MsgQueueFd(78), -1);
  ASSERT_EQ(CreateMsgQueue(78), 0);
  const int fd = MsgQueueFd(78);
  ASSERT_GE(fd, 0);
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  ASSERT_EQ(SendMsgQueue(7, "x", 1, ClaveCola{78, 0}), 0);
  p.revents = 0;
  EXPECT_EQ(::poll(&p, 1, 10000), 1);
  uint16_t tipo = 0;
  ClaveCola c{78, 0};
  char buf[8];
  EXPECT_EQ(ReceiveMsgQueue(&tipo, buf, sizeof buf, &c, 0), 1);
  p.revents = 0;
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  RemoveMsgQueue(78);
  EXPECT_EQ(MsgQueueFd(78), -1);
}
