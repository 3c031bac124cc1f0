// The names of accounts and groups that the refusals of the unload and of
// the queues give ("<name> (uid N)", "<name> (gid N)"): the name in the
// system's database whatever the size of its record (a group of many
// members, an account with a long comment), and "sin nombre" for an id the
// database does not hold. Looked up in a child whose /etc/passwd and
// /etc/group are the test's (a mount namespace of its own).
#include "common/misc/lugar.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "common/testkit/testkit.h"

namespace {

using qvn::test::InstallationTest;

class NombresDeCuentas : public InstallationTest {
 protected:
  // What `f` gives in a child that sees `passwd` and `group` at /etc;
  // "(no child)" when it could not be set up.
  std::string EnOtraBase(const std::string& passwd, const std::string& group,
                         const std::function<std::string()>& f) {
    const std::string p = inst_.path("passwd"), g = inst_.path("group");
    qvn::test::WriteFile(p, passwd);
    qvn::test::WriteFile(g, group);
    int tubo[2];
    if (pipe(tubo) != 0) return "(no child)";
    const pid_t pid = fork();
    if (pid == 0) {
      close(tubo[0]);
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount(p.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
          mount(g.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0) {
        _exit(1);
      }
      const std::string r = f();
      _exit(write(tubo[1], r.data(), r.size()) == static_cast<ssize_t>(r.size()) ? 0 : 1);
    }
    close(tubo[1]);
    std::string r;
    char b[4096];
    for (ssize_t n; (n = read(tubo[0], b, sizeof b)) > 0;) r.append(b, static_cast<size_t>(n));
    close(tubo[0]);
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return "(no child)";
    return r;
  }
};

TEST_F(NombresDeCuentas, AccountsAndGroupsAreNamedWhateverTheSizeOfTheirRecord) {
  if (geteuid() != 0) GTEST_SKIP() << "only root gives a child a passwd and group of its own";
  std::string miembros;
  for (int i = 0; i < 3000; ++i) miembros += (i ? "," : "") + std::string("miembro") + std::to_string(i);
  const std::string comentario(20000, 'c');
  const std::string passwd = "root:x:0:0:root:/root:/bin/sh\n"
                             "corta:x:4101:4101::/:/bin/sh\n"
                             "larga:x:4102:4102:" + comentario + ":/:/bin/sh\n";
  const std::string group = "root:x:0:\n"
                            "pocos:x:4201:corta\n"
                            "muchos:x:4202:" + miembros + "\n";
  struct Caso {
    const char* nombre;
    std::function<std::string()> busca;
    const char* esperado;
  };
  const Caso casos[] = {
      {"short account", [] { return CuentaDe(4101); }, "corta (uid 4101)"},
      {"account with a long comment", [] { return CuentaDe(4102); }, "larga (uid 4102)"},
      {"unknown account", [] { return CuentaDe(4199); }, "sin nombre (uid 4199)"},
      {"group of few members", [] { return GrupoDe(4201); }, "pocos (gid 4201)"},
      {"group of many members", [] { return GrupoDe(4202); }, "muchos (gid 4202)"},
      {"unknown group", [] { return GrupoDe(4299); }, "sin nombre (gid 4299)"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(EnOtraBase(passwd, group, c.busca), c.esperado);
  }
}

}  // namespace
