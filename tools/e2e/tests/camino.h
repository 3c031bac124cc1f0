// Test support of the runs over the installation pair with both servers,
// the real converters and the engine stand-in: the pair started, requests
// through zopcmd, the diagnostics of a failed run.
#pragma once

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "tools/qvnenlace/tests/pareja.h"

namespace qvn::e2e {

using qvn::pareja::Proceso;
using qvn::test::FileExists;
using qvn::test::ReadFile;
using qvn::test::RunResult;
using qvn::test::WriteFile;

// Printable text lines of varying length, ending with a line end.
inline std::string Texto(int lineas) {
  std::string t;
  for (int i = 0; i < lineas; ++i) {
    t += "Linea " + std::to_string(i) + " pago ";
    for (int k = 0; k < i % 37; ++k) t += static_cast<char>('A' + (i + k) % 26);
    t += " importe=" + std::to_string(i * 131 % 100000) + ",00 EUR\n";
  }
  return t;
}

// Bytes that are partly random and partly repeated, so compression has
// something to do and something it cannot shrink.
inline std::string Binario(size_t n) {
  std::mt19937 g(12345);
  std::string b(n, '\0');
  for (size_t i = 0; i < n; ++i) b[i] = (i / 4096) % 2 ? static_cast<char>(g()) : static_cast<char>(i % 251);
  return b;
}

// The pid of a child of `padre` whose command name is `nombre`; 0 if none.
inline pid_t HijoDe(pid_t padre, const std::string& nombre) {
  DIR* d = opendir("/proc");
  if (d == nullptr) return 0;
  pid_t r = 0;
  while (dirent* e = readdir(d)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
    std::string linea;
    if (!std::getline(f, linea)) continue;
    const size_t a = linea.find('('), b = linea.rfind(')');
    if (a == std::string::npos || b == std::string::npos || b + 4 > linea.size()) continue;
    const std::string comm = linea.substr(a + 1, b - a - 1);
    const pid_t ppid = static_cast<pid_t>(std::atoi(linea.c_str() + b + 4));
    if (ppid == padre && comm == nombre) {
      r = pid;
      break;
    }
  }
  closedir(d);
  return r;
}

// The state letter of process `pid` in /proc ('T' stopped, 'Z' ended and
// not yet reaped); 0 when there is no such process.
inline char EstadoProceso(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string linea;
  if (!std::getline(f, linea)) return 0;
  const size_t b = linea.rfind(')');
  return b == std::string::npos || b + 2 >= linea.size() ? 0 : linea[b + 2];
}

inline const std::string kClaveA = "CLAVEA30CAMINO", kClaveB = "CLAVEB30CAMINO";

class Camino : public qvn::pareja::Pareja {
 public:
  void SetUp() override {
    Instalaciones();
    // Keys for the presentations' "30" ciphering: 1024 bits, labels of 14
    // characters.
    Alta('A', {"clave", kClaveA, inst_.path("CLAVEA.pub"), "-b", "1024"});
    Alta('B', {"clave", kClaveB, inst_.path("CLAVEB.pub"), "-b", "1024"});
    Alta('A', {"importa", kClaveB, inst_.path("CLAVEB.pub")});
    Alta('B', {"importa", kClaveA, inst_.path("CLAVEA.pub")});
    ::mkdir(inst_.path("entrada").c_str(), 0775);
    ::mkdir(Recibidos().c_str(), 0775);
  }

  std::string Recibidos() const { return inst_.path("recibidos"); }

  // A presentation `id` carrying application `aplic` with one emission
  // file `fichero` (its options in `opc_fichero`).
  void Presenta(const std::string& id, const std::string& aplic, const std::string& fichero,
                const std::vector<std::string>& opc_fichero, std::vector<std::string> opc_a,
                std::vector<std::string> opc_b) {
    opc_b.push_back("-d");
    opc_b.push_back(Recibidos() + "/");
    Presentacion(id, aplic, opc_a, opc_b);
    std::vector<std::string> f = {"fichero", id, inst_.path("entrada/" + fichero)};
    f.insert(f.end(), opc_fichero.begin(), opc_fichero.end());
    Alta('A', f);
  }

  void Arranca() {
    motor_ = Fondo('A', {"qvnenlace", Dir('A'), Dir('B')}, "enlace.log");
    ASSERT_TRUE(motor_->Espera("LISTO")) << motor_->Salida();
    ArrancaServidor('A');
    ArrancaServidor('B');
  }
  // `extra`: settings of the server's environment (its converters inherit
  // them).
  void ArrancaServidor(char lado, const std::vector<std::string>& extra = {}) {
    auto& s = lado == 'A' ? srv_a_ : srv_b_;
    s = Fondo(lado, {"quirveng"}, std::string("quirveng") + lado + ".log", extra);
    const std::string cola = Dir(lado) + "/tmp/colas/q79.0";
    ASSERT_TRUE(qvn::test::EsperaHasta([&] { return FileExists(cola); }, 60000)) << s->Salida();
  }
  // Stops a server in order (its queue removed) and waits for its end.
  void ParaServidor(char lado) {
    auto& s = lado == 'A' ? srv_a_ : srv_b_;
    ASSERT_EQ(En(lado, {"qvnq", "remove", "79"}).exit_code, 0);
    ASSERT_GE(s->Fin(), 0) << s->Salida();
    s.reset();
  }
  RunResult Zop(char lado, const std::string& op, const std::string& id) const {
    return En(lado, {"zopcmd", "-o", op, "-p", id, "-v", "-w"}, 120000);
  }
  std::unique_ptr<Proceso> ZopFondo(char lado, const std::string& op, const std::string& id,
                                    const std::string& salida) const {
    return Fondo(lado, {"zopcmd", "-o", op, "-p", id, "-v", "-w"}, salida);
  }
  std::string Diagnostico() const {
    std::string d = motor_ ? motor_->Salida() : "";
    for (const char* f : {"A/log/log_g.txt", "B/log/log_g.txt"}) {
      if (FileExists(inst_.path(f))) d += "\n--- " + std::string(f) + "\n" + ReadFile(inst_.path(f));
    }
    return d;
  }
  // No buffer file left under the installation's tmp.
  bool SinTampones(char lado, const std::string& aplic) const {
    const std::string d = Dir(lado) + "/tmp/" + Codigo(lado) + "/" + Otro(lado) + "/" + aplic;
    return !FileExists(d + "E") && !FileExists(d + "R");
  }

  // The whole road of one presentation, the reception asked for first.
  void EnviaYRecibe(const std::string& id, const std::string& fichero, const std::string& contenido) {
    WriteFile(inst_.path("entrada/" + fichero), contenido);
    auto recv = ZopFondo('B', "Recv", id, "recv_" + id + ".log");
    ASSERT_TRUE(recv->Espera("TRANSMITIENDO")) << recv->Salida() << Diagnostico();
    const RunResult carga = Zop('A', "LoadE", id);
    ASSERT_EQ(carga.exit_code, 0) << carga.out << Diagnostico();
    EXPECT_NE(carga.out.find("CARGADA"), std::string::npos) << carga.out;
    const RunResult envio = Zop('A', "Send", id);
    ASSERT_EQ(envio.exit_code, 0) << envio.out << Diagnostico();
    EXPECT_NE(envio.out.find("FINALIZADA"), std::string::npos) << envio.out;
    ASSERT_EQ(recv->Fin(120000), 0) << recv->Salida() << Diagnostico();
    EXPECT_NE(recv->Salida().find("DESCARGANDO"), std::string::npos) << recv->Salida();
    const std::string recibido = Recibidos() + "/" + fichero;
    ASSERT_TRUE(FileExists(recibido)) << Diagnostico();
    EXPECT_TRUE(ReadFile(recibido) == contenido) << "el fichero recibido difiere del enviado";
  }

  std::unique_ptr<Proceso> motor_, srv_a_, srv_b_;
};

}  // namespace qvn::e2e
