// Fuzz target of the unload's reader of received buffer files: the input
// is the received buffer file of the one session of a presentation (seeds:
// buffers made by the load converter), unloaded as descargador52 unloads it
// (header from record 1, CSB records rebuilt from the buffer records and
// read, application files written). Everything lives in a temporary
// installation of its own, made once: the session's profile in its store,
// the files written in its reception directory.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/estado/alarma.h"
#include "common/tampon/tampon.h"
#include "convert/lib/perfil_conv.h"
#include "convert/descarga/descargador.h"
#include "platform/perfil/perfil.h"

namespace {

constexpr const char* kLocal = "B00000002";
constexpr const char* kRemoto = "A00000001";
constexpr const char* kAplicacion = "SES001";

template <size_t N>
void Poner(char (&campo)[N], const char* valor) {
  std::snprintf(campo, N, "%s", valor);
}

struct Instalacion {
  std::string home;
  std::string tampon;
  RegistroPerfilG perfil{};

  Instalacion() {
    static char plantilla[] = "/tmp/qvn_fuzz_descarga.XXXXXX";
    if (mkdtemp(plantilla) == nullptr) std::abort();
    std::atexit([] { std::filesystem::remove_all(plantilla); });
    home = plantilla;
    for (const char* d : {"/cfg", "/log", "/tmp", "/recv"}) mkdir((home + d).c_str(), 0700);
    setenv("QVN_HOME", home.c_str(), 1);
    setenv("QVN_DATA", home.c_str(), 1);
    Perfil_sesion s;
    std::memset(&s, 0, sizeof s);
    Poner(s.sesion, "R_SES001");
    Poner(s.codigo_local, kLocal);
    Poner(s.codigo_remoto, kRemoto);
    Poner(s.aplic, kAplicacion);
    s.longitud_tampon = 1024;
    s.num_version = 52;
    if (AnadirPerfilSesion(s.sesion, &s) != 0) std::abort();
    perfil.tipo = 'P';
    Poner(perfil.presentacion, "PF");
    Poner(perfil.codigo_local, kLocal);
    Poner(perfil.codigo_remoto, kRemoto);
    Poner(perfil.ver_zop_remota, "52");
    perfil.ascii_ebcdic[0] = 'A';
    perfil.criptografia[0] = 'N';
    perfil.gestion_claves[0] = 'N';
    perfil.criterio_division[0] = 'F';
    Poner(perfil.num_sesiones_qvn, "1");
    Poner(perfil.aplic_qvn[0], kAplicacion);
    Poner(perfil.destino_recepcion, (home + "/recv/").c_str());
    perfil.delimitador_recepcion[0] = 'N';
    perfil.traducir_recepcion[0] = 'N';
    perfil.comprobar_firmas[0] = 'N';
    char ruta[fichero_tampon::RUTA_MAX];
    if (TMP_Ruta(kLocal, kRemoto, kAplicacion, 'R', ruta, sizeof ruta) != 1) std::abort();
    tampon = ruta;
    const std::string dir = tampon.substr(0, tampon.rfind('/'));
    mkdir(dir.substr(0, dir.rfind('/')).c_str(), 0700);
    mkdir(dir.c_str(), 0700);
    ELogOpen(0, nullptr);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  static Instalacion inst;
  if (n > 400000) return 0;
  FILE* f = std::fopen(inst.tampon.c_str(), "wb");
  if (f == nullptr) return 0;
  if (n > 0) std::fwrite(datos, 1, n, f);
  std::fclose(f);
  TMPUnload(&inst.perfil, LayoutCsb::V52);
  CSBR_Cerrar();
  // The files written go, so that the directory does not grow.
  const std::string recv = inst.home + "/recv";
  if (DIR* d = opendir(recv.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') unlink((recv + "/" + e->d_name).c_str());
    }
    closedir(d);
  }
  return 0;
}
