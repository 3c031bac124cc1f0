// Test double of the load and unload converters, linked under the names the
// server starts (cargador41, descargador52, ...). What it does depends on the
// name it was started with:
//   - a name ending in "85" exits with 85; in "Kill" it kills itself; in
//     "Slow" it waits until the file QVN_FIXTURE_PUERTA exists when that is
//     set, else QVN_FIXTURE_ESPERA ms (default 2000), and exits 0; any
//     other name exits 0 (QVN_FIXTURE_SALIDA overrides the code).
// Like the converters, it can be started ahead as a spare, and it ends
// (platform/utiles/vida.h) the moment the server that started it dies.
// It checks its command line (exactly one argument, the presentation), prints
// "CONVERSOR <name> <presentation>" and its open descriptors on its standard
// output (the presentation's log when the server redirects it), and appends
// "<name>|<presentation>" to <QVN_HOME>/log/conversores.txt.
// A load ("cargador...") writes the presentation's "E.rel" with one
// transferred entry per path in QVN_FIXTURE_FICHEROS (comma-separated); an
// unload writes "R.rel" the same way. Entries go through the conversion
// library's record writer. A load of a presentation whose profile exists also
// fills one emission buffer file per APLIC QVN slot (through the buffer-file
// library): a control record marked loaded, with "E" and a new transfer
// identifier, and record 1 holding a CSB header that lists those
// applications, with the version of the converter's name (41 or 52).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "common/tampon/tampon.h"
#include "common/testkit/espera.h"
#include "convert/lib/csb_clave.h"
#include "convert/lib/csb_registros.h"
#include "convert/lib/registro_rel.h"
#include "platform/perfil/perfil.h"
#include "platform/utiles/ficheros.h"
#include "platform/utiles/reserva.h"
#include "platform/utiles/vida.h"
#include "server/lib/codigos.h"
#include "server/testtools/descriptores.h"

namespace {

bool TerminaEn(const std::string& t, const std::string& fin) {
  return t.size() >= fin.size() && t.compare(t.size() - fin.size(), fin.size(), fin) == 0;
}

std::string Variable(const char* nombre, const char* defecto) {
  const char* v = std::getenv(nombre);
  return v ? v : defecto;
}

void EscribeRel(const std::string& ruta, const std::string& ficheros) {
  FILE* f = std::fopen(ruta.c_str(), "wb");
  if (f == nullptr) return;
  std::stringstream ss(ficheros);
  std::string path;
  while (std::getline(ss, path, ',')) {
    if (path.empty()) continue;
    RegistroRel r;
    REL_Limpiar(&r);
    REL_CopiarTexto(r.path, sizeof r.path, path.c_str());
    const std::size_t barra = path.rfind('/');
    REL_CopiarTexto(r.nombre, sizeof r.nombre, path.substr(barra == std::string::npos ? 0 : barra + 1).c_str());
    r.formato = 'B';
    r.alfabeto_local = 'N';
    r.alfabeto_csb = 'N';
    r.ln_registro = 4020;
    r.tamano = 100;
    REL_Escribir(f, &r);
  }
  std::fclose(f);
}

template <std::size_t N>
std::string Campo(const char (&c)[N]) {
  return std::string(c, strnlen(c, N));
}

// Record length of the fixture's buffer files (number included).
constexpr int kLongitudTampon = 512;

void LlenaTampones(const std::string& presentacion, int version) {
  RegistroPerfilG perfil;
  if (LeerPerfilPresentacion(presentacion.c_str(), &perfil) != 0) return;
  const std::string local = Campo(perfil.codigo_local), remoto = Campo(perfil.codigo_remoto);
  const int n = std::min(std::atoi(Campo(perfil.num_sesiones_qvn).c_str()), 20);
  RegistroCabecera cab;
  std::memset(cab.sesiones, ' ', sizeof cab.sesiones);
  std::memcpy(cab.entidad, "000000000", 9);
  std::memcpy(cab.aplicacion, "APLIC1", 6);
  cab.version = static_cast<uint32_t>(version);
  cab.ultimo_registro = 1;
  for (int k = 0; k < n; ++k) {
    const std::string ap = Campo(perfil.aplic_qvn[k]);
    std::memcpy(cab.sesiones + k * CAB_LN_SESION, ap.data(), std::min<std::size_t>(ap.size(), CAB_LN_SESION));
  }
  unsigned char cuerpo[CAB_LN];
  if (CAB_Escribir(&cab, cuerpo) != 0) return;
  ClaveCSB clave;
  clave.nreg = 1;
  clave.id = CSB_CABECERA;
  clave.longitud = CAB_LN;
  Resto_tampon registro{};
  registro.longitud = kLongitudTampon;
  if (CSB_PackClave(&clave, registro.datos) != 0) return;
  std::memcpy(registro.datos + CSB_LN_CLAVE, cuerpo, CAB_LN);
  char tid[qvn::srv::kTidCapacidad];
  tid_gen(tid, static_cast<int>(getpid()));
  for (int k = 0; k < n; ++k) {
    char ruta[fichero_tampon::RUTA_MAX];
    if (TMP_Ruta(local.c_str(), remoto.c_str(), Campo(perfil.aplic_qvn[k]).c_str(), 'E', ruta, sizeof ruta) != 1) {
      continue;
    }
    const std::string r = ruta;
    const std::string dir = r.substr(0, r.rfind('/'));
    CreateDir(dir.substr(0, dir.rfind('/')).c_str());
    CreateDir(dir.c_str());
    FILE* f = TMP_Crea(ruta, nullptr);
    if (f == nullptr) continue;
    Control_tampon ctl;
    TMP_NuevoRegistroControl(&ctl);
    ctl.formato = version * 10;
    ctl.longitud = kLongitudTampon;
    ctl.cargado = 'C';
    ctl.total = 1;
    const std::string id = std::string("E") + tid;
    std::memset(ctl.IDTransmision, 0, sizeof ctl.IDTransmision);
    std::memcpy(ctl.IDTransmision, id.data(), std::min(id.size(), sizeof ctl.IDTransmision - 1));
    EscribirRegistroControl(f, &ctl);
    Resto_tampon copia = registro;
    EscribirRegistroTampon(f, 1, &copia);
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  qvn::utiles::EsperaEncargo(argc, argv);
  qvn::utiles::VigilaVida(argv[0]);
  std::string nombre = argv[0];
  const std::size_t barra = nombre.rfind('/');
  if (barra != std::string::npos) nombre = nombre.substr(barra + 1);
  if (argc != 2) {
    std::fprintf(stderr, "\n%s. Comando de conversion de QUIrven/G.\nSintaxis incorrecta\n", nombre.c_str());
    return 1;
  }
  const std::string presentacion = argv[1];
  std::printf("CONVERSOR %s %s\nFD:%s\n", nombre.c_str(), presentacion.c_str(),
              qvn::test::DescriptoresAbiertos().c_str());
  std::fflush(stdout);
  const std::string home = Variable("QVN_HOME", "..");
  if (FILE* f = std::fopen((home + "/log/conversores.txt").c_str(), "a")) {
    std::fprintf(f, "%s|%s\n", nombre.c_str(), presentacion.c_str());
    std::fclose(f);
  }
  const std::string datos = Variable("QVN_DATA", home.c_str());
  const char direccion = nombre.rfind("cargador", 0) == 0 ? 'E' : 'R';
  if (const char* ficheros = std::getenv("QVN_FIXTURE_FICHEROS")) {
    EscribeRel(datos + "/tmp/" + presentacion + direccion + ".rel", ficheros);
  }
  if (direccion == 'E') LlenaTampones(presentacion, TerminaEn(nombre, "41") ? 41 : 52);
  if (TerminaEn(nombre, "Kill")) raise(SIGKILL);
  if (TerminaEn(nombre, "Slow")) {
    if (const char* puerta = std::getenv("QVN_FIXTURE_PUERTA")) {
      qvn::test::EsperaFichero(puerta);
    } else {
      usleep(static_cast<useconds_t>(std::atoi(Variable("QVN_FIXTURE_ESPERA", "2000").c_str())) * 1000);
    }
  }
  if (const char* salida = std::getenv("QVN_FIXTURE_SALIDA")) return std::atoi(salida);
  return TerminaEn(nombre, "85") ? 85 : 0;
}
