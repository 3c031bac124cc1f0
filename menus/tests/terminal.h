// A menu program on a real terminal for the tests: its own tmux server
// (80 x 24, escape-time 0, ESCDELAY=25) over a private installation; keys
// typed with send-keys, the screen polled with capture-pane until a text
// shows (generous time-out), the exit status shown by the shell that stays.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/testkit/testkit.h"
#include "platform/perfil/perfil.h"

// The installation's local profile: code L00000001, name CENTRAL, listening
// on port 7777 of every address (what the local screen would accept).
inline int AnadeLocalDePrueba() {
  Perfil_local l;
  std::memset(&l, 0, sizeof l);
  std::strcpy(l.codigo_local, "L00000001");
  std::strcpy(l.nombre_local, "CENTRAL");
  l.num_max_sesiones = 500;
  std::strcpy(l.escucha[0].puerto, "7777");
  return AnadirPerfilLocal(&l);
}

// The queue directory of the test's installation (the one the testkit
// sets, so the menus meet the servers the test starts).
inline std::string ColasDir(const qvn::test::Installation& inst) {
  const char* d = std::getenv("QVN_COLAS_DIR");
  return d && *d ? std::string(d) : inst.home() + "/tmp";
}

// True once the process has ended (gone, or a zombie nobody reaps).
inline bool ProcesoTerminado(int pid) {
  std::string stat = qvn::test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t p = stat.rfind(')');
  return p == std::string::npos || p + 2 >= stat.size() || stat[p + 2] == 'Z' || stat[p + 2] == 'X';
}

class Terminal {
 public:
  // `entorno`: further "NAME=value" words for the program's environment.
  Terminal(const qvn::test::Installation& inst, const std::string& programa, const std::string& args = "",
           const std::string& entorno = "")
      : Terminal(inst.home(), ColasDir(inst), programa, args, entorno) {}
  // The program over the installation at `home` with its queues in `colas`.
  // With `por_nombre` the program is started by its bare name from PATH
  // (the build's bin directory first); with `directorio` the shell enters
  // that directory first (a relative `home` is then read from there; its
  // name is quoted, so it holds no single quote).
  Terminal(const std::string& home, const std::string& colas, const std::string& programa,
           const std::string& args = "", const std::string& entorno = "", bool por_nombre = false,
           const std::string& directorio = "")
      : socket_("qvn-menu-" + std::to_string(::getpid()) + "-" + std::to_string(++contador_)) {
    // The shell stays after the program to show its status, with the
    // terminal as the program left it.
    const std::string bin = qvn::test::BinPath(programa);
    const std::string camino = por_nombre ? "PATH=" + bin.substr(0, bin.rfind('/')) + ":/usr/bin:/bin " : "";
    const std::string orden = (directorio.empty() ? "" : "cd '" + directorio + "' && ") + "env " + entorno +
                              " QVN_HOME=" + home + " QVN_DATA=" + home + " QVN_COLAS_DIR=" + colas +
                              " ESCDELAY=25 TERM=screen " + camino + (por_nombre ? programa : bin) + " " + args +
                              " 2>>" + home + "/log/menu.err; echo FIN:$?; exec sleep 600";
    Tmux({"-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "24", "sh", "-c", orden});
    Tmux({"set-option", "-g", "escape-time", "0"});
  }
  ~Terminal() { Tmux({"kill-server"}); }

  qvn::test::RunResult Tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-L", socket_});
    return qvn::test::RunProgram(args);
  }
  std::string Pantalla() { return Tmux({"capture-pane", "-p"}).out; }
  std::string Formato(const std::string& f) {
    std::string s = Tmux({"display-message", "-p", f}).out;
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  // Waits scale with the run's load factor (EsperaHasta).
  bool Espera(const std::string& texto, int ms = qvn::test::kEsperaMs) {
    return qvn::test::EsperaHasta([&] { return Pantalla().find(texto) != std::string::npos; }, ms);
  }
  bool EsperaSin(const std::string& texto) {
    return qvn::test::EsperaHasta([&] { return Pantalla().find(texto) == std::string::npos; });
  }
  // Keys as tmux names them ("Escape", "Enter", "F2").
  void Teclas(std::vector<std::string> teclas) {
    teclas.insert(teclas.begin(), "send-keys");
    Tmux(teclas);
  }
  // Literal text.
  void Texto(const std::string& t) { Tmux({"send-keys", "-l", t}); }
  // The bytes a terminal sends, in one write (a character's bytes split by
  // a pause would be read as a character cut short).
  void Bytes(const std::string& s) {
    std::vector<std::string> orden = {"send-keys", "-H"};
    for (const unsigned char c : s) {
      char h[4];
      std::snprintf(h, sizeof h, "%02x", c);
      orden.push_back(h);
    }
    Tmux(orden);
  }
  // Text then Enter.
  void Linea(const std::string& t) {
    if (!t.empty()) Texto(t);
    Teclas({"Enter"});
  }
  // Enter, field by field, until the cursor stands on screen row `fila`
  // (at most `veces` Enters). False when it never gets there. Two fields
  // may share a row: a move is a change of row or column.
  bool EnterHastaFila(int fila, int veces = 10) {
    for (int i = 0;; ++i) {
      const std::string antes = Formato("#{cursor_y},#{cursor_x}");
      if (antes.substr(0, antes.find(',')) == std::to_string(fila)) return true;
      if (i == veces) return false;
      Teclas({"Enter"});
      if (!qvn::test::EsperaHasta([&] { return Formato("#{cursor_y},#{cursor_x}") != antes; }))
        return false;
    }
  }
  // The exit status once the program has ended, -1 when it did not.
  int Fin() {
    if (!Espera("FIN:")) return -1;
    std::string p = Pantalla();
    return std::atoi(p.c_str() + p.find("FIN:") + 4);
  }
  // The program's process: the pane shell's child.
  int Pid() {
    std::string shell = Formato("#{pane_pid}");
    std::string hijos = qvn::test::ReadFile("/proc/" + shell + "/task/" + shell + "/children");
    return std::atoi(hijos.c_str());
  }
  // Sends `senal` to the program; -1 (ESRCH) when it is not running: a
  // pid of 0 would signal the test's own process group.
  int Senal(int senal) {
    const int pid = Pid();
    if (pid <= 0) {
      errno = ESRCH;
      return -1;
    }
    return ::kill(pid, senal);
  }
  // The tmux server's process.
  int Servidor() { return std::atoi(Formato("#{pid}").c_str()); }

 private:
  static inline int contador_ = 0;
  std::string socket_;
};

// gmenu from its main menu to the presentation state query's first prompt
// (item 2, then item 1 of "3.- CONSULTA DE LOG"'s menu).
inline void AbreEstadoDePresentacion(Terminal& t) {
  ASSERT_TRUE(t.Espera("- GESTOR DE Quirven/G -")) << t.Pantalla();
  t.Linea("2");
  ASSERT_TRUE(t.Espera("3.- CONSULTA DE LOG")) << t.Pantalla();
  t.Linea("1");
  ASSERT_TRUE(t.Espera("PRESENTACION (E/R)")) << t.Pantalla();
}
