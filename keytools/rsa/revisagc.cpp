// revisagc: checks that the private keys of the own key-management
// subsystems open with the current key-file password of their local entity
// and, with -u, rewrites those that open only with a former password.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/misc/ascii.h"
#include "common/misc/ayuda.h"
#include "common/estado/alarma.h"
#include "common/estado/envvars.h"
#include "common/misc/salida_local.h"
#include "crypto/pkey.h"
#include "crypto/qvncr.h"
#include "keystore/env_passwd.h"
#include "keytools/comun/herramientas.h"
#include "platform/perfil/limites.h"
#include "platform/claves/claves.h"
#include "platform/claves/fichero_clave.h"
#include "platform/utiles/version.h"

namespace {

const char* g_prog = "revisagc";

// The usage text: the refusals print it on the error stream, "--help" on
// the standard output.
void Ayuda(FILE* f) {
  std::fprintf(f, "\n\n%s. Verifica y corrige el acceso a las claves de Subsistemas propios.\n", g_prog);
  Banner(0);
  std::fprintf(f, "\nUso : %s [-l<local>] [-s<subsistema>] [-u]\n", g_prog);
  std::fprintf(f, "\nSiendo :\n");
  std::fprintf(f, "  -l<local> :\tCodigo Quirven de entidad local\n");
  std::fprintf(f, "  -s<subsistema> :\tSubsistema Quirven/GC\n");
  std::fprintf(f, "  -u :\tCorrige la password de acceso a las claves\n");
}

[[noreturn]] void Uso(const std::string& mensaje) {
  std::fprintf(stderr, "%s: %s", g_prog, mensaje.c_str());
  Ayuda(stderr);
  std::exit(1);
}
[[noreturn]] void Uso(char opcion) { Uso(std::string("Opcion ilegal -- ") + opcion); }

}  // namespace

int main(int argc, char** argv) {
  SalidaEnLocale();
  g_prog = NombrePrograma(argv[0]);
  AyudaSiSePide(argc, argv, [] { Ayuda(stdout); });
  SubsistemaGC filtro{};
  filtro.tipo = 'L';
  std::snprintf(filtro.remoto, sizeof filtro.remoto, "%s", GC_REMOTO_PROPIO);
  bool corrige = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] != '-') Uso(a[0]);
    switch (a[1]) {
      case 'l':
        if (const std::string m = MotivoLimite("-l (local)", a + 2, kLimiteCodigoEntidad); !m.empty())
          Uso(m + ": " + (a + 2));
        std::snprintf(filtro.local, sizeof filtro.local, "%s", a + 2);
        break;
      case 's':
        // A subsystem's letter is a letter or a digit, as the store keeps it.
        if (std::strlen(a + 2) != 1 || !AsciiEsAlfanumerico(a[2]))
          Uso(std::string("-s (subsistema): una letra o una cifra: '") + (a + 2) + "'\n");
        filtro.letra = a[2];
        break;
      case 'u': corrige = true; break;
      default: Uso(a[1] != '\0' ? a[1] : '-');
    }
  }
  Environment env{};
  EnvLookup(&env);
  ELogOpen(env.debug_level > 1 ? static_cast<unsigned>(env.debug_level) : 1u, nullptr);
  QVNCR_Init();
  PKEY_SetStore(EnvDirDatos().c_str());
  GCInit();
  static SubsistemaGC subs[100];
  int n = GCConsultarSubsistema(&filtro, 100, subs);
  LogInfo(1, "[revisagc][GCConsultarSubsistemas=%d][ModoCorreccion=%d]\n", n, corrige ? 1 : 0);
  // No subsystem to check is not a failure; a store that cannot be read is.
  if (n < 0 && n != GC_ERR_NO_ENCONTRADO) {
    char t[256];
    GCDameTextoError(n, t, sizeof t);
    std::fprintf(stderr, "%s: subsistemas no consultados: %s (%d)\n", g_prog, t, n);
    QVNCR_End();
    return 1;
  }
  int retorno = 0, cambiadas = 0;
  // Asked to correct the keys of subsystems there are none of: nothing done.
  if (corrige && n <= 0) {
    LogInfo(1, "[revisagc][Sin subsistemas propios][local=%s][subsistema=%c]: no se corrige ninguna clave\n",
            filtro.local[0] != '\0' ? filtro.local : "*", filtro.letra != '\0' ? filtro.letra : '*');
    retorno = 1;
  }
  for (int s = 0; s < n; ++s) {
    const SubsistemaGC& r = subs[s];
    CodigosSubsistemaGC cod{};
    std::memcpy(&cod, reinterpret_cast<const char*>(&r) + 2, sizeof cod);
    const char* actual_p = env_passwd(cod.local);
    const std::string actual = actual_p != nullptr ? actual_p : "";
    for (int slot = 0; slot < GC_VERSIONES; ++slot) {
      const VersionClaveGC v = GCVersion(r, slot);
      if (v.version == 0) continue;
      char label[GC_LABEL_VERSION];
      int rc = GCDameLabelVersion('L', 0, &cod, v.version, label);
      if (rc != 0) {
        char t[256];
        GCDameTextoError(rc, t, sizeof t);
        LogInfo(1, "[revisagc][GCDameLabelVersion][%c][%s][v%d]:%s\n", r.letra, cod.local, v.version, t);
        continue;
      }
      char err[QVNCR_ERR_SIZE] = "";
      EVP_PKEY* key = actual.empty() ? nullptr : QVNCR_PKEY_read(nullptr, label, 0, actual.c_str(), err);
      if (key != nullptr) {
        QVNCR_PKEY_free(key);
        continue;
      }
      unsigned intentos = 1;
      for (int candidato = 9; candidato <= 10 && key == nullptr; ++candidato) {
        const std::string anterior = PasswordsAnteriores(cod.local, candidato);
        if (anterior.empty() || anterior == actual) continue;
        ++intentos;
        char err2[QVNCR_ERR_SIZE];
        key = QVNCR_PKEY_read(nullptr, label, 0, anterior.c_str(), err2);
        LogInfo(2, "[revisagc][Intento %d][%c][%s][v%d]:%s\n", candidato, r.letra, cod.local, v.version,
                key != nullptr ? "abre" : "no abre");
      }
      if (key == nullptr) {
        LogInfo(1, "[revisagc][PKEY_read][%u][%c][%s][v%d]:%s\n", intentos, r.letra, cod.local, v.version, err);
        retorno = 1;
        continue;
      }
      if (corrige && actual.empty()) {
        // Nothing to rewrite it under: asked for, not done.
        LogInfo(1, "[revisagc][Sin password actual][%c][%s][v%d]: no se reescribe la clave %s\n", r.letra,
                cod.local, v.version, label);
        retorno = 1;
      } else if (corrige) {
        // Rewritten through the key-file door: the file it replaces is kept
        // beside it, and the line says where.
        std::string guardada, error;
        if (EscribeClave(key, nullptr, label, false, actual.c_str(), &guardada, &error)) {
          const std::string aviso = guardada.empty() ? "" : " (" + AvisoClaveGuardada(nullptr, guardada) + ")";
          LogInfo(1, "[revisagc][New Password][%c][%s][v%d]: Clave %d%s\n", r.letra, cod.local, v.version,
                  QVNCR_PKEY_size(key) * 8, aviso.c_str());
          ++cambiadas;
        } else {
          LogInfo(1, "[revisagc][Clave no reescrita][%c][%s][v%d]:%s\n", r.letra, cod.local, v.version,
                  error.c_str());
          retorno = 1;
        }
      } else {
        LogInfo(1, "[revisagc][Password incorrecta][%c][%s][v%d]\n", r.letra, cod.local, v.version);
      }
      QVNCR_PKEY_free(key);
    }
  }
  LogInfo(1, "[revisagc][Claves modificadas=%d][retorno=%d]\n", cambiadas, retorno);
  QVNCR_End();
  return retorno;
}
