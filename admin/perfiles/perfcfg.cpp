// perfcfg: unattended front-end of the profile importers. -E/-I options
// become lines of the profile language piped to qvnperfi/zopperfi; -f has
// both importers read one command file; -r has them dump profiles as text.
// Results come back only as exit statuses: 0 done, 1 argument error (and
// after -h/-H), 2 an importer could not be started, 3 no environment, 4 the
// protocol-edition importer failed, 5 the management-edition one failed.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "admin/perfiles/hijos.h"
#include "common/estado/envvars.h"
#include "common/estado/fichero_propio.h"
#include "common/misc/ascii.h"
#include "common/misc/ayuda.h"
#include "common/misc/dir_programa.h"
#include "common/misc/ruta_tecleada.h"
#include "common/misc/salida_local.h"
#include "common/misc/texto_tecleado.h"
#include "platform/perfil/fechas_nombre.h"
#include "platform/perfil/nombre_tecleado.h"
#include "platform/perfil/perfil.h"
#include "platform/utiles/version.h"
#include "profiles/importa/lenguaje.h"
#include "profiles/importa/volcado.h"

using perfiles_admin::Busqueda;

namespace {

struct Clave {
  const char* clave;
  const char* etiqueta;
  const char* valores;  // what the importer and the profile rules accept
};

// Shared value texts.
constexpr char kSiNo[] = "S, N";
constexpr char kCodigo[] = "codigo de entidad: 9 caracteres, del 2 al 8 cifras";
constexpr char kCifras[] = "DES, TD2, TD3 (22: solo DES); con 40 tambien AES, AE2, AE3";
constexpr char kPrograma[] = "programa y argumentos, hasta 31 bytes";
constexpr char kSinUso[] = "sin uso (se ignora)";

// -E: protocol-edition fields.
Clave g_tabla_e[] = {
    {"alfabeto", "ASCII/EBCDIC", "A, E"},
    {"aplic", "APLIC", "6 cifras"},
    {"autentic", "AUTENTICACION", "DES (22, 30), RSA (30, 40)"},
    {"auto", "LLAMADA AUTOMATICA", kSiNo},
    {"autodisc", "DESCONEXION AUTOMATICA", kSiNo},
    {"cclave", "CAMBIO CLAVE", kSiNo},
    {"cifrado", "CRIPTOGRAFIA", kSiNo},
    {"codloc", "CODIGO LOCAL", kCodigo},
    {"codrem", "CODIGO REMOTO", kCodigo},
    {"compr", "COMPRESION", "N, S, V, L"},
    {"conex", "TIPO CONEXION", "T (TCP)"},
    {"confidencial", "CONFIDENCIALIDAD", kCifras},
    {"crc", "CRC", kSiNo},
    {"gclaves", "GESTION CLAVES", "S (VERSION CRIPTOGRAFIA 30 o 40), N"},
    {"idacceso", "ID ACCESO", kSinUso},
    {"iploc", "DIRECCION IP LOCAL", "[<ip>]:<puerto>, hasta 6 (perfil=LOC); sin ip escucha en todas"},
    {"ipproxy", "DIRECCION IP PROXY", "<host>[:<puerto>], hasta 2"},
    {"iprem", "DIRECCION IP REMOTA",
     "<host>[:<puerto>], hasta 6 en orden (la primera con puerto si la sesion llama); vacio: borra una"},
    {"labelloc", "LABEL CLAVE LOCAL", "nombre de la clave propia"},
    {"labelrem", "LABEL CLAVE REMOTA", "nombre de la clave del remoto"},
    {"llamante", "EXTREMO LLAMANTE", "L, R, X"},
    {"nomaplic", "NOMBRE APLIC", "texto"},
    {"nomloc", "NOMBRE LOCAL", "texto"},
    {"nomrem", "NOMBRE REMOTO", "texto"},
    {"op", "OPERACION", "A (alta), B (baja), M (modificacion)"},
    {"perfil", "PERFIL", "QVN (sesion), LOC (perfil local)"},
    {"prcemi", "PROCESOS EMISION", kSinUso},
    {"prcrec", "PROCESOS RECEPCION", kSinUso},
    {"proxy", "PROXY QUIRVEN", kSiNo},
    {"rafaga", "BLOQUE EMISION", "1..999 registros"},
    {"reint", "REINTENTOS", "0..2"},
    {"rotac", "GUARDAR ROTACIONES", "S, N, X, L, R"},
    {"senttraf", "SENTIDO TRAFICO", "E, R, X"},
    {"servcli", "SERVIDOR/CLIENTE", "C, S"},
    {"sesion", "SESION", "nombre, hasta 26 bytes (con op=M, antes que los demas)"},
    {"swiftp", "USAR PASARELA SWIFT", kSiNo},
    {"tampon", "LONGITUD TAMPON", "252..9999 (con NUM VERSION 52 desde 4050)"},
    {"tfin", "HORA FIN", "hh:mm:ss"},
    {"timeout", "TIME OUT", "1..300 segundos"},
    {"tinicio", "HORA INICIO", "hh:mm:ss"},
    {"toutsinc", "TIMEOUT SINCRONIZACION", "1..300 segundos"},
    {"valip", "VALIDAR IP REMOTA", kSiNo},
    {"verscifrado", "VERSION CRIPTOGRAFIA", "22, 30, 40 (40 con NUM VERSION 52)"},
    {"versrem", "NUM VERSION", "41, 50, 51, 52"},
};
static_assert(sizeof g_tabla_e / sizeof g_tabla_e[0] == 44);

// -I: management-edition fields (presentations, perfil=ZOP, and their
// emission files, perfil=FILE).
Clave g_tabla_i[] = {
    {"ackcarga", "CONFIRMAR DESCARGAS", "S (con VER ZOP REMOTA 51 o 52), N"},
    {"alfabeto", "ASCII/EBCDIC", "A, E"},
    {"alffich", "ALFABETO", "A, E, N (FILE; N con FORMATO B)"},
    {"aplcqvn", "APLIC QVN", "aplicacion de una sesion de los dos codigos, hasta 20"},
    {"aplic", "APLIC", "6 cifras"},
    {"autentica", "AUTENTICACION", "DES (30), RSA (30, 40)"},
    {"carga", "TIPO DE CARGA", "N, A (una sola sesion), B"},
    {"cifrado", "CRIPTOGRAFIA", kSiNo},
    {"clavelocal", "LABEL LOCAL", "clave propia: 14 bytes (30), la letra con GESTION CLAVES"},
    {"claveremota", "LABEL REMOTA", "clave del remoto: 14 bytes (30), la letra con GESTION CLAVES"},
    {"codloc", "CODIGO LOCAL", kCodigo},
    {"codrem", "CODIGO REMOTO", kCodigo},
    {"compres", "COMPRESION", "F, N (FILE)"},
    {"confidenc", "CONFIDENCIALIDAD", kCifras},
    {"delimemi", "DELIMITADOR", "D, U (FORMATO F), N (FILE)"},
    {"delimrec", "DELIMITADOR EN RECEPCION", "D (CR LF), U (LF), N (ninguno)"},
    {"div", "CRITERIO DIVISION", "V, F, N"},
    {"dstrec", "DESTINO RECEPCION", "<directorio>/ o plantilla de nombre"},
    {"formato", "FORMATO", "B, F, V (o T), H (FILE)"},
    {"gclaves", "GESTION CLAVES", "S (VERSION CRIPTOGRAFIA 30 o 40), N (no con 40)"},
    {"incses", "INC SESION PRES", kSiNo},
    {"longreg", "LONGITUD REGISTRO", "1..99999 (FILE)"},
    {"nomaplic", "DESCRIPCION APLIC", "texto, hasta 15 bytes"},
    {"nomfich", "NOMBRE FICHERO", "ruta, sin %D, %M, %Y ni %y (FILE; las fechas, con -f)"},
    {"nomloc", "NOMBRE LOCAL", "texto, hasta 15 bytes"},
    {"nomrem", "DESCRIPCION REMOTO", "texto, hasta 15 bytes"},
    {"numses", "NUM SESIONES QVN", "1..20"},
    {"op", "OPERACION", "A (alta), B (baja), M (modificacion)"},
    {"orden", "ORDEN FICHERO", "1..100 (FILE, op=M y B)"},
    {"perfil", "PERFIL", "ZOP (presentacion), FILE (fichero de emision)"},
    {"present", "PRESENTACION", "identificador, hasta 26 bytes"},
    {"prvemi", "PRV EMISION", kPrograma},
    {"prvrec", "PRV RECEPCION", kPrograma},
    {"pstemi", "PST EMISION", kPrograma},
    {"pstrec", "PST RECEPCION", kPrograma},
    {"qvnff", "COMPROBAR FIRMAS", kSiNo},
    {"tablaemi", "TABLA CONVERSION EMISION", "nombre de tabla local, hasta 15 bytes"},
    {"tablarec", "TABLA CONVERSION RECEPCION", "nombre de tabla local, hasta 15 bytes"},
    {"tdstrec", "SALVAR COMO", "vacio: ficheros; <n> (hasta 3): modulo libio<n>.so"},
    {"tipo", "TIPO PERFIL", "P (presentacion), R (remoto), A (aplicacion)"},
    {"traduc", "TRADUCIR", "S (ASCII->EBCDIC, con ALFABETO A o E), N (FILE)"},
    {"traducrec", "TRADUCIR EN RECEPCION", "A (a ASCII), E (a EBCDIC), N (como llega)"},
    {"usrexc", "EXCEPCION", kPrograma},
    {"verscifrado", "VERSION CRIPTOGRAFIA", "22, 30, 40 (40 con VER ZOP REMOTA 52)"},
    {"verszoprem", "VER ZOP REMOTA", "41, 50, 51, 52"},
};
static_assert(sizeof g_tabla_i / sizeof g_tabla_i[0] == 45);

constexpr size_t kFilasE = sizeof g_tabla_e / sizeof g_tabla_e[0];
constexpr size_t kFilasI = sizeof g_tabla_i / sizeof g_tabla_i[0];

bool MenorClave(const Clave& a, const Clave& b) { return std::strcmp(a.clave, b.clave) < 0; }

void OrdenaTablas() {
  std::sort(g_tabla_e, g_tabla_e + kFilasE, MenorClave);
  std::sort(g_tabla_i, g_tabla_i + kFilasI, MenorClave);
}

// Label of a keyword by bisection over the sorted table; null when absent.
const char* Etiqueta(const Clave* tabla, size_t filas, const std::string& clave) {
  const Clave buscada{clave.c_str(), nullptr, nullptr};
  const Clave* p = std::lower_bound(tabla, tabla + filas, buscada, MenorClave);
  if (p == tabla + filas || clave != p->clave) return nullptr;
  return p->etiqueta;
}

// At most 255 argument-vector entries: the command, -r, the names, -o and
// -a or -l.
constexpr size_t kMaxNombres = 251;

std::string g_prog = "perfcfg";

const char kUso[] =
    "uso: %s [ -h | -H]\n\t[-r {[-a[ei]] | [-l] | \n\t[-e<sesion> ...] [-i<presentacion> ...]} [-o<fout>]] |\n"
    "\t[-i<cmd>] [-e<cmd>] [-E<xx>=<yy> ...] [-I<xx>=<yy> ...] |\n\t[-f<fin> [-w]]\n";

const char* const kLineasAyuda[] = {
    "\t-h: ayuda (esta)\n",
    "\t-H: ayuda (lista completa de comandos -E y -I)\n",
    "\t-r: volcado de sesiones a fichero de texto\n",
    "\t-ae: volcado de todas las sesiones y del perfil local QUIrven/P\n",
    "\t-ai: volcado de todas las presentaciones QUIrven/G\n",
    "\t-l: volcado del perfil local QUIrven/P\n",
    "\t-e<sesion>: volcado de sesiones QUIrven/P\n",
    "\t-i<presentacion>: volcado de presentaciones QUIrven/G\n",
    "\t-o<fout>: volcar sesiones al fichero <fout>.\n",
    "\t-e<cmd>: usar 'cmd' como interprete de opciones -E\n",
    "\t-i<cmd>: usar 'cmd' como interprete de opciones -I\n",
    "\t-E<xx>=<yy>: poner parametro perfil QUIrven/P 'xx' a 'yy'\n",
    "\t-I<xx>=<yy>: poner parametro perfil QUIrven/G 'xx' a 'yy'\n",
    "\t-f<fin>: leer comandos desde fichero <fin>\n",
    "\t-f<fin> -w: ejecuta de forma sincrona los comando leidos desde fichero <fin>\n",
    "\n\t para ver como utilizar -E y -I y codigos de retorno\n",
    "\t use la opcion -H\n",
};

const char* const kLineasAyudaCompleta[] = {
    "\n\n",
    "\t Las opciones -E<campo>=<valor> ponen 'campo' a \n",
    "\t 'valor' en el perfil de QUIrven/P (-E) o de QUIrven/G(-I)\n",
    "\t Pueden mezclarse. Ha de indicarse op=A o B o M\n",
    "\t segun sea una alta,baja o modificacion.\n",
    "\t Tambien ha de indicarse perfil=QVN, perfil=LOC, perfil=ZOP o\n",
    "\t perfil=FILE segun se vaya a modificar una sesion o el perfil local\n",
    "\t de QUIrven/P, una presentacion de QUIrven/G o sus ficheros de emision\n",
    "\t Pueden indicarse diversas operaciones. Una operacion\n",
    "\t debera ser de la forma:\n",
    "\t\t -Eop=X -Eperfil=X -E<xx>=<yy> ... \n",
    "\t El comienzo de otra operacion o el fin de argumentos \n",
    "\t indica el fin de la operacion en curso. \n",
    "\t No pueden mezclarse -E y -I con -f!\n",
    "\t Los valores que puede tomar xx en -E<xx>=<yy> son:\n\n ",
};

void Uso() { std::fprintf(stderr, kUso, g_prog.c_str()); }

// The usage and its option lines (the -h help, and the start of -H).
void Ayuda(FILE* f) {
  std::fprintf(f, kUso, g_prog.c_str());
  for (const char* l : kLineasAyuda) std::fputs(l, f);
  std::fprintf(f, "\t hmmmm. '%s -H | more' es recomendable :-)\n", g_prog.c_str());
}

[[noreturn]] void AyudaCorta() {
  Banner(0);
  Ayuda(stderr);
  std::exit(1);
}

// One row of the full help: keyword, field name and its values.
void Fila(const Clave& c) { std::printf("\t\t%-12s --> %-26s %s\n", c.clave, c.etiqueta, c.valores); }

[[noreturn]] void AyudaCompleta() {
  std::printf("\n%s: comando de administracion desatendida QUIrvenP/G.\n", g_prog.c_str());
  std::printf("%s - Intercambio seguro de ficheros entre entidades\n", Version());
  Ayuda(stdout);
  for (const char* l : kLineasAyudaCompleta) std::fputs(l, stdout);
  for (const Clave& c : g_tabla_e) Fila(c);
  std::fputs("\n\t Los valores que puede tomar xx en -I<xx>=<yy> son:\n\n", stdout);
  for (const Clave& c : g_tabla_i) Fila(c);
  std::fputs("\n\t Los valores de retorno (al sistema) son:\n", stdout);
  std::printf("\t\t Todo Bien          : %d\n", 0);
  std::printf("\t\t Error en argumentos: %d\n", 1);
  std::printf("\t\t Error de funcionamiento: %d\n", 2);
  std::printf("\t\t Error en %s: %d\n", "qvnperfi", 4);
  std::printf("\t\t Error en %s: %d\n", "zopperfi", 5);
  std::fflush(stdout);
  std::exit(1);
}

// "%s: %s %s\n" with the program name, an option text and a message.
void Mensaje(const std::string& opcion, const char* texto) {
  std::fprintf(stderr, "%s: %s %s\n", g_prog.c_str(), opcion.c_str(), texto);
}

[[noreturn]] void Falla(const std::string& opcion, const char* texto, bool uso = false) {
  Mensaje(opcion, texto);
  if (uso) Uso();
  std::exit(1);
}

enum class Modo { kNada, kTubo, kProceso };

// One edition: 0 the protocol edition (qvnperfi), 1 the management edition
// (zopperfi).
// A name field (SESION, PRESENTACION) waits for its whole operation: which
// record it names depends on the operation, the profile and TIPO PERFIL,
// which may come after it.
struct Nombre {
  size_t linea = 0;       // index into Canal::lineas
  std::string tecleado;   // as typed
  std::string opcion;     // "-Esesion", "-Ipresent"
  std::string motivo;     // why the decoded text cannot be stored, or empty
  bool legible = false;   // decoded
};

struct Canal {
  Modo modo = Modo::kNada;
  std::string comando;
  std::vector<std::pair<const char*, std::string>> lineas;  // {label, value}
  std::vector<std::string> opciones;                        // the option of each line
  std::vector<Nombre> nombres_pendientes;
  std::vector<bool> inicios;  // the lines that start an operation
  int op = 0;          // OPERACION of the operation being given (Cfg_LetraOperacion)
  int perfil = 0;      // PERFIL of the operation being given (Cfg_LetraPerfil)
  size_t enviadas = 0;
  std::vector<std::string> nombres;  // dump: names
  bool todo = false;                  // dump: -a
  bool local = false;                 // dump: -l
  bool esperado = false;              // already waited for (-w)
  int tubo = -1;                      // write end of the pipe
  pid_t pid = -1;
  int resultado = 0;                  // 4 or 5 on failure
};

struct Estado {
  Canal canal[2];
  bool inverso = false;  // -r
  bool directo = false;  // -E or -I
  bool fichero = false;  // -f
  bool espera = false;   // -w
  std::string entrada;   // -f file, absolute
  std::string salida;    // -o file, absolute
};

int ResultadoDe(int edicion) { return edicion == 0 ? 4 : 5; }

// A field value that would change the shape of the generated text: a line
// end (it would start another command, an EXEC for one) or a comment marker
// ("--" after a blank or a tab; the value itself follows a blank).
bool ValorSeguro(const std::string& v) {
  if (v.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return false;
  for (size_t i = 0; i + 1 < v.size(); ++i)
    if (v[i] == '-' && v[i + 1] == '-' && (i == 0 || v[i - 1] == ' ' || v[i - 1] == '\t')) return false;
  return true;
}

// The fields that name a file or a directory: their values keep the bytes
// typed (common/misc/ruta_tecleada.h).
bool EsRuta(int edicion, const std::string& clave) {
  static const char* const kRutas[] = {"dstrec", "nomfich", "prvemi", "prvrec", "pstemi", "pstrec", "usrexc"};
  if (edicion != 1) return false;
  for (const char* r : kRutas)
    if (clave == r) return true;
  return false;
}

// True for the field that names the operation's profile.
bool EsNombre(int edicion, const char* etiqueta) {
  return std::strcmp(etiqueta, edicion == 0 ? "SESION" : "PRESENTACION") == 0;
}

// OPERACION and PERFIL are read as the importers read them
// (profiles/importa/lenguaje.h); a value they would refuse, or a profile of
// the other edition (which its importer would skip without a word), is
// refused here, before any importer runs.
void OperacionYPerfil(int edicion, const std::string& opcion, const std::string& campo, const std::string& valor,
                      Canal* c) {
  if (campo == "OPERACION") {
    c->op = Cfg_LetraOperacion(valor);
    if (c->op == 0) Falla(opcion, (": " + Cfg_MotivoOperacion(valor)).c_str());
    // An EXEC that names no command would do nothing and drop the fields
    // given with it.
    if (c->op == 'e' || (c->op == 'x' && valor.find_first_not_of(" \t", valor.find(':') + 1) == std::string::npos))
      Falla(opcion, (": OPERACION: valor '" + valor + "': EXEC sin orden (se escribe EXEC:<orden>)").c_str());
  } else if (campo == "PERFIL") {
    c->perfil = Cfg_LetraPerfil(valor);
    if (c->perfil == 0) Falla(opcion, (": " + Cfg_MotivoPerfil(valor)).c_str());
    const bool propio = edicion == 0 ? c->perfil == CFG_PERFIL_SESION || c->perfil == CFG_PERFIL_LOCAL
                                     : c->perfil == CFG_PERFIL_ZOP || c->perfil == CFG_PERFIL_FICHERO;
    if (!propio)
      Falla(opcion, edicion == 0 ? ": PERFIL de QUIrven/G (ZOP, FILE): se indica con -Iperfil="
                                 : ": PERFIL de QUIrven/P (QVN, LOC): se indica con -Eperfil=");
  }
}

// The stored name a key names (`*nombre`), looked up among the records of
// kind `tipo` (0 the sessions): the typed text decoded or, when no profile
// has that name, the bytes as typed (a name an earlier build stored in
// UTF-8). False when neither is stored: the name goes on decoded and the
// importer refuses the operation.
bool NombreGuardado(int tipo, const std::string& tecleado, std::string* nombre) {
  return PerfilGTecleado(tipo, tecleado, nombre);
}

const char* Clase(int tipo) {
  switch (tipo) {
    case 0: return "la sesion ";
    case kPerfilGRemoto: return "el perfil remoto ";
    case kPerfilGAplicacion: return "el perfil de aplicacion ";
    default: return "la presentacion ";
  }
}

// Why a session or presentation name no profile holds cannot be stored
// (MotivoNombre, MotivoIdentificador), with the advice for typed text: the
// importer judges it too, but reads its input as a command file. Empty for
// another field or a name that can be stored.
std::string MotivoNombreNuevo(int edicion, const char* etiqueta, const std::string& valor) {
  const std::string campo = etiqueta;
  std::string m;
  if (edicion == 0 && campo == "SESION") m = MotivoNombre(valor);
  if (edicion == 1 && campo == "PRESENTACION") m = MotivoIdentificador(valor);
  return m.empty() ? m : campo + ": " + m;
}

// -E / -I: one field line of the edition.
void OpcionCampo(Estado* st, int edicion, const char* arg) {
  const std::string letra = edicion == 0 ? "-E" : "-I";
  if (st->inverso) Falla(arg + 1, ":Funcionamiento directo e inverso incompatibles");
  if (st->fichero) Falla(letra, "opcion incompatible con -f");
  const char* cmd_invalido = edicion == 0 ? ": cmd invalido [perfil qvn.]" : ": cmd invalido [perfil zop]";
  const std::string resto = arg + 2;
  const size_t igual = resto.find('=');
  if (igual == std::string::npos) {
    Mensaje(arg + 1, ": no es de la forma campo=valor");
    Falla(arg + 1, cmd_invalido);
  }
  const char* etiqueta = edicion == 0 ? Etiqueta(g_tabla_e, kFilasE, resto.substr(0, igual))
                                      : Etiqueta(g_tabla_i, kFilasI, resto.substr(0, igual));
  if (etiqueta == nullptr) {
    Mensaje(arg + 1, ": no es identificador de un campo");
    Falla(arg + 1, cmd_invalido);
  }
  // The value is typed text: decoded by the locale into the Latin-1 the
  // importer stores as it reads it; a path keeps the bytes typed, since it
  // names a file. A control character is refused here. A key names a stored
  // profile: looked up decoded, then as typed.
  const std::string tecleado = resto.substr(igual + 1);
  const std::string opcion = letra + resto.substr(0, igual);
  Canal& c = st->canal[edicion];
  std::string valor, motivo;
  const bool ruta = EsRuta(edicion, resto.substr(0, igual));
  bool legible = ruta ? RutaTecleada(tecleado, etiqueta, &valor, &motivo)
                      : TextoTecleado(tecleado, etiqueta, &valor, &motivo);
  // The name of the operation's profile is judged once its operation is
  // whole (ResuelveNombres).
  if (EsNombre(edicion, etiqueta)) {
    c.nombres_pendientes.push_back({c.lineas.size(), tecleado, opcion, motivo, legible});
    c.lineas.emplace_back(etiqueta, valor);
    c.opciones.push_back(opcion);
    c.modo = Modo::kTubo;
    st->directo = true;
    return;
  }
  if (!legible) Falla(opcion, (": " + motivo).c_str());
  // The language would drop blanks around a path, storing another one.
  if (ruta) {
    if (const std::string m = MotivoBlancosExtremos(etiqueta, valor); !m.empty()) Falla(opcion, (": " + m).c_str());
  }
  // The importer judges it too; here the refusal comes before any child.
  if (edicion == 1 && resto.substr(0, igual) == "dstrec") {
    motivo = MotivoDestinoConPorcentaje(valor);
    if (!motivo.empty()) Falla(opcion, (": DESTINO RECEPCION: " + motivo).c_str());
  }
  if (!ValorSeguro(valor)) {
    Mensaje(arg + 1, ": no es de la forma campo=valor");
    Falla(arg + 1, cmd_invalido);
  }
  // A name is stored as typed: one the importer would read as a date would
  // be stored as another, and its dump would not come back whole.
  if (edicion == 1 && std::strcmp(etiqueta, "NOMBRE FICHERO") == 0) {
    if (const std::string m = MotivoFechasNombre(etiqueta, valor); !m.empty()) Falla(opcion, (": " + m).c_str());
  }
  OperacionYPerfil(edicion, opcion, etiqueta, valor, &c);
  c.lineas.emplace_back(etiqueta, valor);
  c.opciones.push_back(opcion);
  c.modo = Modo::kTubo;
  st->directo = true;
}

// One operation of an edition's lines: [desde, hasta).
struct Bloque {
  size_t desde, hasta;
};

// The operations of an edition's lines: an OPERACION starts another one
// once the current one has its own (fields given before it belong to it).
// An operation with no OPERACION or no PERFIL, and an EXEC with fields, are
// refused here: the importer would drop them, or report only the first,
// after applying the others.
std::vector<Bloque> Operaciones(int edicion, const Canal& c) {
  const std::string op = edicion == 0 ? "-Eop=" : "-Iop=";
  const std::string perfil = edicion == 0 ? "-Eperfil=" : "-Iperfil=";
  std::vector<Bloque> v;
  std::vector<size_t> linea_op;  // the OPERACION line of each
  for (size_t i = 0; i < c.lineas.size(); ++i) {
    const bool es_op = std::strcmp(c.lineas[i].first, "OPERACION") == 0;
    if (v.empty() || (es_op && linea_op.back() != c.lineas.size())) {
      if (!v.empty()) v.back().hasta = i;
      v.push_back({i, c.lineas.size()});
      linea_op.push_back(c.lineas.size());
    }
    if (es_op) linea_op.back() = i;
  }
  for (size_t n = 0; n < v.size(); ++n) {
    const Bloque& t = v[n];
    if (linea_op[n] == c.lineas.size())
      Falla(c.opciones[t.desde], (": operacion " + std::to_string(n + 1) + " sin " + op + ": nada se aplica").c_str());
    const std::string cual = c.opciones[linea_op[n]] + "=" + c.lineas[linea_op[n]].second;
    const bool exec = Cfg_LetraOperacion(c.lineas[linea_op[n]].second) == 'x';
    if (exec && t.hasta > t.desde + 1) {
      const size_t otro = linea_op[n] == t.desde ? t.desde + 1 : t.desde;
      Falla(c.opciones[otro], (": una operacion EXEC no lleva campos (" + cual + ")").c_str());
    }
    if (exec) continue;
    bool con_perfil = false;
    for (size_t i = t.desde; i < t.hasta; ++i) con_perfil |= std::strcmp(c.lineas[i].first, "PERFIL") == 0;
    if (!con_perfil)
      Falla(cual, (": operacion " + std::to_string(n + 1) + " sin " + perfil + " (incompleta): nada se aplica").c_str());
  }
  return v;
}

// Each operation's name field, now that the operation is known: the name
// of a change or a removal (and a file entry's presentation) is looked up
// among the records of the kind the operation names, and given as the store
// spells it; a new name is judged as the importer will judge it, here with
// the advice for typed text.
void ResuelveNombres(int edicion, Canal* c) {
  const std::vector<Bloque> ops = Operaciones(edicion, *c);
  c->inicios.assign(c->lineas.size(), false);
  for (const Bloque& t : ops) c->inicios[t.desde] = true;
  for (const Nombre& n : c->nombres_pendientes) {
    int op = 0, perfil = 0, tipo = kPerfilGPresentacion;
    for (const Bloque& t : ops) {
      if (n.linea < t.desde || n.linea >= t.hasta) continue;
      for (size_t i = t.desde; i < t.hasta; ++i) {
        const auto& [etiqueta, valor] = c->lineas[i];
        if (std::strcmp(etiqueta, "OPERACION") == 0) op = Cfg_LetraOperacion(valor);
        if (std::strcmp(etiqueta, "PERFIL") == 0) perfil = Cfg_LetraPerfil(valor);
        if (std::strcmp(etiqueta, "TIPO PERFIL") == 0 && valor.size() == 1)
          tipo = AsciiMayuscula(valor[0]) == 'R' ? kPerfilGRemoto
                 : AsciiMayuscula(valor[0]) == 'A' ? kPerfilGAplicacion
                                                   : kPerfilGPresentacion;
      }
    }
    if (edicion == 0 || perfil == CFG_PERFIL_FICHERO) tipo = edicion == 0 ? 0 : kPerfilGPresentacion;
    const bool clave = perfil != 0 && (op != 'a' || perfil == CFG_PERFIL_FICHERO);
    const char* etiqueta = c->lineas[n.linea].first;
    std::string& valor = c->lineas[n.linea].second;
    std::string guardado, motivo = n.motivo;
    bool legible = n.legible;
    const bool hallado = clave && NombreGuardado(tipo, n.tecleado, &guardado);
    if (!hallado && legible && !(motivo = MotivoNombreNuevo(edicion, etiqueta, valor)).empty()) legible = false;
    if (hallado) {
      valor = guardado;
      legible = true;
    } else if (clave && legible) {
      Mensaje(n.opcion, (std::string(": no existe ") + Clase(tipo) + n.tecleado).c_str());
    }
    if (!legible) Falla(n.opcion, (": " + motivo).c_str());
    if (!ValorSeguro(valor)) {
      Mensaje(n.opcion, ": no es de la forma campo=valor");
      Falla(n.opcion, edicion == 0 ? ": cmd invalido [perfil qvn.]" : ": cmd invalido [perfil zop]");
    }
  }
  // The importer reads an operation's lines in order and looks its name up
  // when it reads it: the lines that say which record the name names go
  // first, as OPERACION, PERFIL, TIPO PERFIL, whatever order they were
  // typed in; the others keep theirs.
  static const char* const kCabeceras[] = {"OPERACION", "PERFIL", "TIPO PERFIL"};
  const auto rango = [](const char* etiqueta) {
    size_t r = 0;
    while (r < std::size(kCabeceras) && std::strcmp(etiqueta, kCabeceras[r]) != 0) ++r;
    return r;  // std::size(kCabeceras) for any other line
  };
  for (const Bloque& t : ops) {
    std::vector<size_t> orden;
    for (size_t i = t.desde; i < t.hasta; ++i) orden.push_back(i);
    std::stable_sort(orden.begin(), orden.end(),
                     [&](size_t a, size_t b) { return rango(c->lineas[a].first) < rango(c->lineas[b].first); });
    std::vector<std::pair<const char*, std::string>> lineas;
    std::vector<std::string> opciones;
    for (size_t i : orden) {
      lineas.push_back(std::move(c->lineas[i]));
      opciones.push_back(std::move(c->opciones[i]));
    }
    std::move(lineas.begin(), lineas.end(), c->lineas.begin() + static_cast<std::ptrdiff_t>(t.desde));
    std::move(opciones.begin(), opciones.end(), c->opciones.begin() + static_cast<std::ptrdiff_t>(t.desde));
  }
}

void LeeOpciones(int argc, char** argv, Estado* st, const std::string& cwd) {
  if (argc < 2) {
    Mensaje("Es necesario especificar opciones.\n", "");
    Uso();
    std::exit(1);
  }
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] != '-') {
      Uso();
      std::exit(1);
    }
    const char* valor = a[1] != '\0' ? a + 2 : a + 1;
    switch (a[1]) {
      case 'E': OpcionCampo(st, 0, a); break;
      case 'I': OpcionCampo(st, 1, a); break;
      case 'e':
      case 'i': {
        Canal& c = st->canal[a[1] == 'e' ? 0 : 1];
        if (st->inverso) {
          c.nombres.emplace_back(valor);
          c.modo = Modo::kProceso;
        } else {
          c.comando = valor;
        }
        break;
      }
      case 'f':
        if (st->inverso) Falla(a + 1, ":Funcionamiento directo e inverso incompatibles");
        if (st->directo) Falla("-f", "opcion incompatible con -I y con -E");
        st->fichero = true;
        st->entrada = RutaAbsoluta(cwd, valor);
        for (Canal& c : st->canal) c.modo = Modo::kProceso;
        break;
      case 'w':
        if (!st->fichero) Falla(a + 1, ":Opcion valida solo con modificador -f");
        st->espera = true;
        break;
      case 'r':
        if (st->directo || st->fichero) Falla(a + 1, ":Funcionamiento directo e inverso incompatibles");
        st->inverso = true;
        break;
      case 'o':
        if (!st->inverso || st->directo || st->fichero)
          Falla(a + 1, ":Funcionamiento directo e inverso incompatibles");
        st->salida = RutaAbsoluta(cwd, valor);
        break;
      case 'a':
        if (!st->inverso) Falla("-a", ": opcion valida solo en funcionamiento inverso");
        for (const char* p = valor; *p != '\0'; ++p) {
          if (*p != 'e' && *p != 'i') Falla(a + 1, ": modificador de '-a' desconocido");
          Canal& c = st->canal[*p == 'e' ? 0 : 1];
          c.todo = true;
          c.modo = Modo::kProceso;
        }
        break;
      case 'l':
        if (!st->inverso) Falla("-l", ": opcion valida solo en funcionamiento inverso");
        st->canal[0].local = true;
        st->canal[0].modo = Modo::kProceso;
        break;
      case 'h': AyudaCorta();
      case 'H': AyudaCompleta();
      default: Falla(a + 1, "argumento invalido", true);
    }
  }
  if (st->canal[0].modo == Modo::kNada && st->canal[1].modo == Modo::kNada) {
    Mensaje("Es necesario especificar opciones.\n", "");
    Uso();
    std::exit(1);
  }
  for (int e = 0; e < 2; ++e)
    if (st->canal[e].modo == Modo::kTubo) ResuelveNombres(e, &st->canal[e]);
  // The importers refuse it too; here before either starts.
  const std::string motivo = st->salida.empty() ? std::string() : MotivoRutaPropia(st->salida);
  if (!motivo.empty()) Falla("-o", (": " + motivo).c_str());
  for (const Canal& c : st->canal) {
    if (c.nombres.size() > kMaxNombres) {
      Mensaje("Numero maximo de argumentos excedido", "");
      std::exit(1);
    }
  }
}

// The argument vector of a started importer (-f or dump).
std::vector<std::string> ArgumentosProceso(const Estado& st, const Canal& c) {
  std::vector<std::string> v = {c.comando};
  if (st.fichero) {
    v.push_back("-f" + st.entrada);
    return v;
  }
  v.push_back("-r");
  for (const auto& n : c.nombres) v.push_back("-s" + n);
  if (!st.salida.empty()) v.push_back("-o" + st.salida);
  if (c.todo)
    v.push_back("-a");
  else if (c.local)
    v.push_back("-l");
  return v;
}

// Waits for the edition's child and notes its failure.
void EsperaCanal(Canal* c, int edicion) {
  if (c->pid <= 0 || c->esperado) return;
  if (perfiles_admin::Espera(c->pid) != 0) c->resultado = ResultadoDe(edicion);
  c->esperado = true;
}

// Closes every pipe and waits for every child: nothing is left behind when
// the program ends early.
void Recoge(Estado* st) {
  for (int e = 0; e < 2; ++e) {
    Canal& c = st->canal[e];
    if (c.tubo >= 0) ::close(c.tubo);
    c.tubo = -1;
    if (c.pid > 0 && !c.esperado) {
      perfiles_admin::Espera(c.pid);
      c.esperado = true;
    }
  }
}

// Starts one edition (a piped one with the importer's `modo`, -t or -c);
// false when a pipe or fork could not be made.
bool Arranca(Estado* st, int edicion, const char* modo = nullptr) {
  Canal& c = st->canal[edicion];
  const std::string aviso = g_prog + ": " + c.comando + " : ";
  if (c.modo == Modo::kTubo) {
    std::vector<std::string> palabras = perfiles_admin::Palabras(c.comando);
    if (palabras.empty()) return false;
    if (modo != nullptr) palabras.push_back(modo);
    int t[2];
    if (::pipe2(t, O_CLOEXEC) != 0) return false;
    c.pid = perfiles_admin::Lanza(palabras, Busqueda::kRuta, t[0], aviso, 127);
    ::close(t[0]);
    if (c.pid < 0) {
      ::close(t[1]);
      return false;
    }
    c.tubo = t[1];
    return true;
  }
  c.pid = perfiles_admin::Lanza(ArgumentosProceso(*st, c), Busqueda::kFichero, -2, aviso, 127);
  if (c.pid < 0) return false;
  if (st->espera) EsperaCanal(&c, edicion);
  return true;
}

bool EscribeTodo(int fd, const std::string& s) {
  size_t hecho = 0;
  while (hecho < s.size()) {
    const ssize_t n = ::write(fd, s.data() + hecho, s.size() - hecho);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    hecho += static_cast<size_t>(n);
  }
  return true;
}

std::string Formato(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Formato(const char* fmt, ...) {
  va_list ap, ap2;
  va_start(ap, fmt);
  va_copy(ap2, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  std::vsnprintf(s.data(), s.size() + 1, fmt, ap2);
  va_end(ap2);
  return s;
}

std::string FinOperacion(size_t enviadas) {
  return Formato("-- End of operation. (%d commands sent)\n%s\n", static_cast<int>(enviadas), "%%=");
}

// Sends the next line of a piped edition (with the text around it); false
// when the write failed (the edition's remaining lines are dropped).
bool EnviaLinea(Canal* c) {
  std::string s;
  if (c->enviadas == 0) s += Formato("-- *** begin of command file generated by %s ***\n\n", g_prog.c_str());
  const auto& [etiqueta, valor] = c->lineas[c->enviadas];
  if (c->inicios[c->enviadas] && c->enviadas > 0) s += FinOperacion(c->enviadas);
  s += Formato("%30s = %30s\t-- (%d)\n", etiqueta, valor.c_str(), static_cast<int>(c->enviadas));
  ++c->enviadas;
  if (c->enviadas == c->lineas.size()) {
    s += FinOperacion(c->enviadas);
    s += Formato("-- *** total: %d commands sent\n", static_cast<int>(c->enviadas));
    s += Formato("-- *** end of command file generated by %s ***\n\n", g_prog.c_str());
  }
  return EscribeTodo(c->tubo, s);
}

int Combina(const int r[2]) {
  if (r[0] != 0 && r[1] != 0) return 5;
  return r[0] != 0 ? r[0] : r[1];
}

int Termina(Estado* st) {
  for (int e = 0; e < 2; ++e) {
    Canal& c = st->canal[e];
    if (c.modo == Modo::kNada || c.esperado) continue;
    if (c.tubo >= 0) {
      const bool escrito = EscribeTodo(c.tubo, "-- You are Fired!\n");
      const bool cerrado = ::close(c.tubo) == 0;
      c.tubo = -1;
      if (!escrito || !cerrado) c.resultado = ResultadoDe(e);
    }
    EsperaCanal(&c, e);
  }
  const int r[2] = {st->canal[0].resultado, st->canal[1].resultado};
  return Combina(r);
}

// Runs one piped edition over its whole text with the importer's `modo`:
// 0, 2 when it could not be started, or the edition's result.
int CorreTubo(Estado* st, int e, const char* modo) {
  Canal& c = st->canal[e];
  c.enviadas = 0;
  c.esperado = false;
  c.resultado = 0;
  if (!Arranca(st, e, modo)) {
    Mensaje(c.comando, ": error al lanzarlo");
    Recoge(st);
    return 2;
  }
  bool escrito = true;
  while (escrito && c.enviadas < c.lineas.size()) escrito = EnviaLinea(&c);
  escrito = escrito && EscribeTodo(c.tubo, "-- You are Fired!\n");
  const bool cerrado = ::close(c.tubo) == 0;
  c.tubo = -1;
  EsperaCanal(&c, e);
  if (!escrito || !cerrado) c.resultado = ResultadoDe(e);
  return c.resultado;
}

// -E and -I: every operation judged before any is applied, and one refused
// leaves all undone. Each importer takes its edition's operations as one
// batch (-t); when both editions are given, both first judge theirs (-c).
int Directo(Estado* st) {
  const bool ambas = st->canal[0].modo == Modo::kTubo && st->canal[1].modo == Modo::kTubo;
  int r[2] = {0, 0};
  if (ambas) {
    for (int e = 0; e < 2; ++e)
      if ((r[e] = CorreTubo(st, e, "-c")) == 2) return 2;
    if (Combina(r) != 0) return Combina(r);
  }
  for (int e = 0; e < 2; ++e) {
    if (st->canal[e].modo != Modo::kTubo) continue;
    if ((r[e] = CorreTubo(st, e, "-t")) == 2) return 2;
    if (r[e] != 0) {
      // The store changed between the judgement and the batch.
      if (e == 1 && ambas)
        Mensaje(st->canal[1].comando, ": rechazado al aplicar; las operaciones -E ya se aplicaron");
      break;
    }
  }
  return Combina(r);
}

}  // namespace

int main(int argc, char** argv) {
  SalidaEnLocale();
  g_prog = NombrePrograma(argv[0]);
  AyudaSiSePide(argc, argv, [] { Ayuda(stdout); });
  // An importer that ends early makes a write fail (result 4 or 5) instead
  // of ending this program by a signal.
  ::signal(SIGPIPE, SIG_IGN);
  // Relative -f and -o names are the caller's: made absolute before the
  // move to the installation's bin.
  const std::string cwd = DirectorioActual();
  if (EnvSetup(1) != 1) {
    Mensaje("QVN_HOME", ": directorio invalido");
    return 3;
  }
  OrdenaTablas();
  Estado st;
  st.canal[0].comando = "qvnperfi";
  st.canal[1].comando = "zopperfi";
  LeeOpciones(argc, argv, &st, cwd);
  if (st.directo) return Directo(&st);

  for (int e = 0; e < 2; ++e) {
    if (st.canal[e].modo == Modo::kNada) continue;
    if (!Arranca(&st, e)) {
      Mensaje(st.canal[e].comando, ": error al lanzarlo");
      Recoge(&st);
      return 2;
    }
  }
  return Termina(&st);
}
