// Demonstration of the foundation: builds an installation tree in a
// temporary directory, then shows the environment record, a buffer file
// written and read back (with the text image of its control record) and a
// presentation state record. The tree is removed at the end unless "-k" is
// given.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/estado/alarma.h"
#include "common/estado/envvars.h"
#include "common/estado/estado.h"
#include "common/misc/wrappers.h"
#include "common/tampon/tampon.h"
#include "platform/utiles/utiles.h"

namespace {

constexpr const char* kLocal = "000000001";
constexpr const char* kRemote = "000000002";
constexpr const char* kAplicacion = "NOMINA";
constexpr const char* kPresentacion = "NOMINAS_DIARIAS";
// A record takes 12 bytes besides its text and 48 for the text, 60 in all. The demo lines are 42
// characters long, so they fit with room for the NUL.
constexpr int32_t kLongitud = 12 + 48;

const char* Text(const char* s) { return s ? s : "(sin definir)"; }

bool MakeTree(std::string* home) {
  const char* tmp = getenv("TMPDIR");
  // An empty TMPDIR counts as unset and gives /tmp. mkdtemp replaces the X's inside `base` itself,
  // so the string names the real directory only after that call.
  std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvndemo-XXXXXX";
  if (mkdtemp(base.data()) == nullptr) return false;
  *home = base;
  // Parents come before children (tmp, then tmp/BD), so no call relies on CreateDir to make a
  // missing level.
  for (const char* d : {"cfg", "log", "bin", "tmp", "tmp/BD"}) {
    if (!CreateDir((base + "/" + d).c_str())) return false;
  }
  // The last argument 1 replaces values inherited from the caller, so the demo uses its own tree
  // even where another installation is configured. This has to happen before ShowEnvironment looks
  // the variables up.
  setenv("QVN_HOME", base.c_str(), 1);
  setenv("QVN_DATA", base.c_str(), 1);
  return true;
}

void ShowEnvironment() {
  Environment env;
  EnvLookup(&env);
  printf("== Registro de entorno\n");
  printf("  QVN_HOME          %s\n", Text(env.home));
  printf("  QVN_DATA          %s\n", Text(env.data));
  printf("  QVN_DBGL          %d\n", env.debug_level);
  printf("  QVN_MLOG          %d\n", env.log_mode);
  printf("  QVN_SZ_LOG        %d\n", env.log_size);
  printf("  QVN_SRVI          %s\n", Text(env.server_id));
  printf("  QVN_REPORT_PATH   %s\n", Text(env.report_path));
  printf("  QVN_REPORT_LEVEL  %d\n", env.report_level);
}

// Shows a 261-byte control line with its NUL bytes as blanks.
void ShowLine(const char* line) {
  // The explicit length keeps the whole line: built from the pointer alone, the string would stop
  // at the first NUL.
  std::string shown(line, linea_control::TAMANO);
  for (char& c : shown) {
    if (c == '\0') c = ' ';
  }
  while (!shown.empty() && shown.back() == ' ') shown.pop_back();
  printf("  [%s]\n", shown.c_str());
}

bool ShowBuffer(const std::string& home) {
  printf("\n== Fichero tampon\n");
  const std::string dir = home + "/tmp/" + kLocal + "/" + kRemote;
  CreateDir((home + "/tmp/" + kLocal).c_str());
  CreateDir(dir.c_str());
  char path[fichero_tampon::RUTA_MAX];
  if (!TMP_Ruta(kLocal, kRemote, kAplicacion, 'E', path, sizeof path)) return false;
  FILE* f = TMP_Crea(path, nullptr);
  if (f == nullptr) return false;
  Control_tampon ctl;
  TMP_NuevoRegistroControl(&ctl);
  // The control record is written twice. This first pass gives the version and record length; the
  // total and the load mark 'C' go in only after every data record has been written.
  ctl.formato = 520;
  ctl.longitud = kLongitud;
  if (EscribirRegistroControl(f, &ctl) != TMP_OK) return false;
  const char* lines[] = {"ES76 2100 0418 4502 0005 1332  1500,00 EUR",
                         "ES91 2100 0418 4502 0005 1333   230,45 EUR",
                         "ES12 0049 1500 0512 3456 7890  9999,99 EUR"};
  int n = 0;
  for (const char* text : lines) {
    Resto_tampon rec;
    memset(&rec, 0, sizeof rec);
    rec.longitud = kLongitud;
    w_strncpy(reinterpret_cast<char*>(rec.datos), kLongitud - 12, text);
    // Records are numbered from 1, since `n` grows before it is used. After the loop it is also
    // the count, 3, that becomes the total.
    if (EscribirRegistroTampon(f, ++n, &rec) != TMP_OK) return false;
  }
  ctl.total = n;
  ctl.cargado = 'C';
  w_strncpy(ctl.IDTransmision, sizeof ctl.IDTransmision, "E0000000120240305170409");
  if (EscribirRegistroControl(f, &ctl) != TMP_OK) return false;
  FileClose(f);
  printf("  %s: %d registros de %d bytes\n", path, n, kLongitud);

  // The file is closed and opened again so that the lines below come from what it holds: the
  // record length and the loop limit are taken from `back`, not from the values used to write.
  f = AbrirFicheroTampon(path);
  if (f == nullptr) return false;
  Control_tampon back;
  if (LeerRegistroControl(f, &back) != TMP_OK) return false;
  printf("  registro de control: version %d, longitud %d, total %d, cargado '%c', id %s\n", back.formato,
         back.longitud, back.total, back.cargado, back.IDTransmision);
  for (unsigned i = 1; i <= static_cast<unsigned>(back.total); ++i) {
    Resto_tampon rec;
    rec.longitud = back.longitud;
    if (LeerRegistroTampon(f, i, &rec) != TMP_OK) return false;
    printf("  registro %u: %s\n", i, reinterpret_cast<char*>(rec.datos));
  }
  FileClose(f);

  // The entry carries the session name in its first 27 bytes and the three codes at fixed offsets.
  // `path` is not passed on: the call below gets only these codes and the direction 'E'.
  char entry[64] = {};
  w_strncpy(entry, 27, "SESION_DEMO");
  w_strncpy(entry + entrada_sesion::OFF_LOCAL, entrada_sesion::LEN_LOCAL, kLocal);
  w_strncpy(entry + entrada_sesion::OFF_REMOTO, entrada_sesion::LEN_REMOTO, kRemote);
  w_strncpy(entry + entrada_sesion::OFF_APLICACION, entrada_sesion::LEN_APLICACION, kAplicacion);
  char line[linea_control::TAMANO];
  if (LeerRegistroControlStr(entry, 'E', line) != 0) return false;
  printf("  imagen de texto del registro de control (261 bytes):\n");
  ShowLine(line);
  return true;
}

bool ShowState(const std::string& home) {
  printf("\n== Registro de estado\n");
  std::string dir = home + "/tmp";
  RegistroEstado reg(kPresentacion, 'E', "CARGADA");
  reg.EscribirRegistro(&dir);
  // Presentation, direction letter and suffix make the name, here NOMINAS_DIARIASE.sts. The result
  // of the write is not known at this point, so stat decides whether the record exists.
  const std::string file = dir + "/" + kPresentacion + "E.sts";
  struct stat st;
  if (stat(file.c_str(), &st) != 0) return false;
  printf("  %s: %lld bytes\n", file.c_str(), static_cast<long long>(st.st_size));
  DatosEstado e, r;
  // The query has to be pointed at the directory the record was just written to. Only an emission
  // state was written, so the reception half may come back empty and is then shown as "sin
  // estado".
  BD_SetServidor(dir.c_str());
  if (BD_ConsultaEstado(kPresentacion, &e, &r) != 1) return false;
  printf("  emision:   estado \"%s\" desde %s\n", e.estado, e.timestamp);
  printf("  recepcion: %s\n", r.estado[0] ? r.estado : "sin estado");
  BD_EndServidor();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool keep = argc > 1 && strcmp(argv[1], "-k") == 0;
  Banner(0);
  std::string home;
  if (!MakeTree(&home)) {
    fprintf(stderr, "qvndemo: no se puede crear la instalacion de demostracion\n");
    return 1;
  }
  printf("Instalacion de demostracion en %s\n\n", home.c_str());
  ELogOpen(1, (home + "/log/qvndemo.log").c_str());
  ShowEnvironment();
  // The state part runs only if the buffer part succeeded; either failure gives exit status 1.
  bool ok = ShowBuffer(home) && ShowState(home);
  ELogClose();
  if (!ok) fprintf(stderr, "qvndemo: la demostracion ha fallado (ver %s/log)\n", home.c_str());
  if (keep) {
    printf("\nInstalacion conservada en %s\n", home.c_str());
  } else {
    std::error_code ec;
    // The log lies inside this tree, so it is closed before the removal. With an error_code the
    // call does not throw on a file system error, and the exit status depends on `ok` alone.
    std::filesystem::remove_all(home, ec);
  }
  return ok ? 0 : 1;
}
