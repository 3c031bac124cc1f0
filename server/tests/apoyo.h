// Helpers of the server's tests: running a case in a fresh process (for the
// process-wide modules), writing profiles, ".rel" entries and PATH links to
// the test doubles.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/testkit/testkit.h"
#include "convert/lib/registro_rel.h"
#include "platform/perfil/perfil.h"

// Runs the body in a new process (a re-run of the test binary), so that the
// process-wide registries and settings start empty.
#define EN_PROCESO_NUEVO(...)                             \
  do {                                                    \
    auto cuerpo_ = [&]() { __VA_ARGS__; };                \
    GTEST_FLAG_SET(death_test_style, "threadsafe");       \
    EXPECT_EXIT(                                          \
        {                                                 \
          cuerpo_();                                      \
          std::exit(testing::Test::HasFailure() ? 1 : 0); \
        },                                                \
        testing::ExitedWithCode(0), "");                  \
  } while (0)

namespace qvn::test {

template <std::size_t N>
void Pon(char (&campo)[N], const std::string& texto) {
  std::memset(campo, 0, N);
  std::memcpy(campo, texto.data(), std::min(texto.size(), N - 1));
}

// A presentation profile with the usual fields; `ajusta` may change it
// before it is stored.
struct PerfilPresentacion {
  RegistroPerfilG r{};
  PerfilPresentacion(const std::string& id, const std::string& local, const std::string& remoto,
                     const std::vector<std::string>& aplicaciones) {
    r.tipo = kPerfilGPresentacion;
    Pon(r.presentacion, id);
    Pon(r.codigo_local, local);
    Pon(r.codigo_remoto, remoto);
    Pon(r.aplic, "APLIC1");
    Pon(r.ver_zop_remota, "52");
    Pon(r.num_sesiones_qvn, std::to_string(aplicaciones.size()));
    for (std::size_t k = 0; k < aplicaciones.size() && k < 20; ++k) Pon(r.aplic_qvn[k], aplicaciones[k]);
  }
  void Guarda() const {
    ASSERT_EQ(AnadirPerfilSesionZOP(kPerfilGPresentacion, r.presentacion, &r), 0);
  }
};

// A protocol-edition session serving the codes and application.
inline void GuardaSesion(const std::string& nombre, const std::string& local, const std::string& remoto,
                         const std::string& aplicacion) {
  Perfil_sesion s{};
  Pon(s.sesion, nombre);
  Pon(s.codigo_local, local);
  Pon(s.codigo_remoto, remoto);
  Pon(s.aplic, aplicacion);
  ASSERT_EQ(AnadirPerfilSesion(nombre.c_str(), &s), 0);
}

// A ".rel" entry of a transferred file.
inline RegistroRel Entrada(const std::string& path, int16_t resultado = 0, int32_t atributo = 0) {
  RegistroRel r;
  std::memset(&r, 0, sizeof r);
  std::snprintf(r.path, sizeof r.path, "%s", path.c_str());
  const std::size_t barra = path.rfind('/');
  std::snprintf(r.nombre, sizeof r.nombre, "%s", path.substr(barra == std::string::npos ? 0 : barra + 1).c_str());
  r.formato = 'F';
  r.alfabeto_local = 'E';
  r.alfabeto_csb = 'A';
  r.delimitador = 'D';
  r.comprimido = 1;
  std::snprintf(r.cifrado, sizeof r.cifrado, "%s", "AES");
  r.firmado = 0;
  r.ln_registro = 80;
  r.registros = 12;
  r.tamano = 960;
  r.resultado = resultado;
  r.atributo = atributo;
  return r;
}

inline std::string Rel(const std::vector<RegistroRel>& entradas) {
  std::string b;
  for (const RegistroRel& r : entradas) b.append(reinterpret_cast<const char*>(&r), sizeof r);
  return b;
}

// Links the test double `doble` into the installation's bin directory under
// each of `nombres`, and puts that directory first on PATH (restored by the
// destructor).
class RutaDePrueba {
 public:
  RutaDePrueba(const Installation& inst, const std::string& doble, const std::vector<std::string>& nombres)
      : antes_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    for (const std::string& n : nombres) {
      const std::string enlace = inst.path("bin/" + n);
      unlink(enlace.c_str());
      EXPECT_EQ(symlink(BinPath(doble).c_str(), enlace.c_str()), 0) << enlace;
    }
    setenv("PATH", (inst.path("bin") + ":" + antes_).c_str(), 1);
  }
  ~RutaDePrueba() { setenv("PATH", antes_.c_str(), 1); }

 private:
  std::string antes_;
};

}  // namespace qvn::test

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace qvn::test {

// A test double running in the background, its standard output going to a
// file; ended (SIGTERM) and waited for by the destructor.
class ProcesoFondo {
 public:
  ProcesoFondo(const std::vector<std::string>& argv, const std::string& salida) : salida_(salida) {
    posix_spawn_file_actions_t a;
    posix_spawn_file_actions_init(&a);
    posix_spawn_file_actions_addopen(&a, 1, salida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> v;
    for (const std::string& s : argv) v.push_back(const_cast<char*>(s.c_str()));
    v.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, v[0], &a, nullptr, v.data(), environ), 0);
    posix_spawn_file_actions_destroy(&a);
  }
  ~ProcesoFondo() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Waits until the output holds `texto` (at most `ms`, a safety net for a
  // loaded machine).
  bool Espera(const std::string& texto, int ms = kEsperaMs) {
    return EsperaHasta([&] { return Salida().find(texto) != std::string::npos; }, ms);
  }
  std::string Salida() const { return FileExists(salida_) ? ReadFile(salida_) : ""; }

 private:
  pid_t pid_ = 0;
  std::string salida_;
};

}  // namespace qvn::test
