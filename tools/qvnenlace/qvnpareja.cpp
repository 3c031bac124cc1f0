// qvnpareja: makes an installation of a pair and its profiles through the
// profile store's own interface, for the runs and tests of a pair.
// Every command acts on the installation of the environment (QVN_HOME,
// QVN_DATA, which defaults to the home directory).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/estado/envvars.h"
#include "common/estado/fichero_propio.h"
#include "common/misc/ascii.h"
#include "common/misc/ayuda.h"
#include "common/misc/guarda_anterior.h"
#include "common/misc/lugar.h"
#include "common/misc/ruta_tecleada.h"
#include "common/misc/salida_local.h"
#include "common/misc/texto_tecleado.h"
#include "platform/utiles/ficheros.h"
#include "crypto/pkey.h"
#include "keystore/ckds.h"
#include "keystore/ckds_rutas.h"
#include "keystore/env_passwd.h"
#include "keytools/comun/herramientas.h"
#include "platform/claves/claves.h"
#include "platform/claves/fichero_clave.h"
#include "platform/perfil/fechas_nombre.h"
#include "profiles/lib/campo.h"
#include "profiles/lib/chequeos.h"
#include "platform/perfil/limites.h"
#include "platform/perfil/log_operador.h"
#include "platform/perfil/perfil.h"
#include "profiles/lib/imagenes.h"
#include "profiles/lib/valida_presentacion.h"
#include "profiles/lib/valida_sesion.h"

namespace {

const char* const kUso =
    "qvnpareja. Alta de una instalacion de una pareja y de sus perfiles.\n"
    "Actua sobre la instalacion de QVN_HOME (datos en QVN_DATA, o en QVN_HOME).\n"
    "\n"
    "  qvnpareja local <codigo> [<nombre>] [-p [<ip>:]<puerto>] [-t <s>] [--cambia]\n"
    "      Arbol de la instalacion (cfg log bin tmp tmp/BD tmp/BD/log) y perfil local;\n"
    "      -p: escucha del canal TCP en <ip>:<puerto> (127.0.0.1 sin <ip>);\n"
    "      -t TOUT CONEXION TCP (30). Una instalacion que ya tiene perfil local\n"
    "      solo lo cambia con --cambia, y dice cada campo que cambia.\n"
    "  qvnpareja clave <nombre> <fichero publico> [-b <bits>]\n"
    "      Par de claves RSA: la privada como <nombre> en cfg/.rsa (con la clave de\n"
    "      la entidad local), la publica en <fichero publico>; -b 2048 por defecto,\n"
    "      1024 para las presentaciones y sesiones de cifrado 30 (firmas de 128 bytes).\n"
    "      Una clave que ya estaba con ese nombre se guarda como <nombre>.anterior\n"
    "      (o .anterior.2, ...) y se dice donde.\n"
    "  qvnpareja importa <nombre> <fichero publico>\n"
    "      Guarda la clave publica del socio como <nombre> en cfg/.rsa; si ya habia\n"
    "      una publica con ese nombre la sustituye, la guarda como <nombre>.anterior\n"
    "      y lo dice (y en el log quirvenp.log); sobre una privada no escribe.\n"
    "  qvnpareja sesion <nombre> <local> <remoto> <aplic> [-l <longitud tampon>]\n"
    "      [-r <host>[:<puerto>][,...]] [-i] [-k] [-z S|V] [-d] [-b <registros>] [-v <version>]\n"
    "      [-c 22|30|40 [-a <cifra>] [-n DES|RSA] -p <clave propia> -s <clave socio>]\n"
    "      [-e E|R|X] [-x L|R|X] [-m] [-o C|S] [-t <s>] [-y <s>] [-w <reintentos>]\n"
    "      -r: DIRECCION IP REMOTA, hasta 6 separadas por comas (<host>:<puerto> o\n"
    "      <host> sin puerto, solo admitida como llamante; la primera, la que se\n"
    "      llama, con puerto si la sesion llama; sin -r la sesion solo responde,\n"
    "      -x R);\n"
    "      -i VALIDAR IP REMOTA; -k CRC;\n"
    "      -l LONGITUD TAMPON (4050); -z COMPRESION; -d DESCONEXION AUTOMATICA;\n"
    "      -b BLOQUE EMISION (50);\n"
    "      -v NUM VERSION (52); -c VERSION CRIPTOGRAFIA; -a CONFIDENCIALIDAD\n"
    "      (DES TD2 TD3 AES AE2 AE3); -n AUTENTICACION (RSA, o DES con 22); -p y -s\n"
    "      LABEL CLAVE LOCAL y REMOTA; -e SENTIDO TRAFICO; -x EXTREMO LLAMANTE;\n"
    "      -m LLAMADA AUTOMATICA N; -o SERVIDOR/CLIENTE; -t TIME OUT (60);\n"
    "      -y TIMEOUT SINCRONIZACION (60); -w REINTENTOS (2).\n"
    "  qvnpareja presentacion <id> <local> <remoto> <aplic>[,<aplic>...]\n"
    "      [-v 41|52] [-e] [-k] [-c 22|30|40 [-a <cifra>] [-n RSA|DES|N] -p <clave propia>\n"
    "      -s <clave socio>]"
    " [-d <destino recepcion>] [-r A|E|N] [-u D|U] [-x V|F]\n"
    "      -v VER ZOP REMOTA (52); -e juego EBCDIC; -k CONFIRMAR DESCARGAS;\n"
    "      -c VERSION CRIPTOGRAFIA; -a CONFIDENCIALIDAD (AES...); -n AUTENTICACION:\n"
    "      RSA ficheros firmados (30 y 40, por defecto), DES autenticacion con claves\n"
    "      DES del almacen (30), N sin firma (22: la unica admitida); con 30 las\n"
    "      claves -p y -s tienen 14 bytes (nombres de clave RSA o labels DES);\n"
    "      con 40 las reglas ponen GESTION CLAVES S: -p y -s son las letras de los\n"
    "      subsistemas de la gestion de claves (propio y del socio; ver gestion).\n"
    "      -r juego de los ficheros recibidos (N: el del CSB); -u delimitador de los\n"
    "      ficheros recibidos; -x CRITERIO DIVISION.\n"
    "  qvnpareja fichero <presentacion> <patron> [-f B|F|V|H] [-l <longitud>]\n"
    "      [-a A|E] [-t] [-z] [-u D|U]\n"
    "      -f FORMATO (B); -l LONGITUD REGISTRO (4020); -a ALFABETO (A, N con -f B);\n"
    "      -t TRADUCIR (el receptor necesita TRADUCIR EN RECEPCION, -r); -z COMPRESION;\n"
    "      -u DELIMITADOR.\n"
    "      Un <patron> relativo se guarda tal cual y la carga lo busca desde el\n"
    "      directorio donde se arranco el servidor (quirveng), no desde este.\n"
    "  qvnpareja secreto\n"
    "      Lee de la entrada estandar el secreto de las claves de fichero y lo guarda\n"
    "      en cfg/passwd.secret (0600); las claves privadas ya hechas con la clave de\n"
    "      fichero anterior pasan a la nueva, asi que el orden con 'clave' da igual.\n"
    "      Todas o ninguna: si una clave no se puede reescribir, ni las claves ni el\n"
    "      secreto cambian y se dice cual; cada clave y el secreto anteriores se\n"
    "      guardan como <nombre>.anterior (o .anterior.2, ...) y se dice donde.\n"
    "  qvnpareja almacen\n"
    "      Almacen de claves DES (ckds.des): lee de la entrada estandar la Clave\n"
    "      Maestra (32 caracteres hexadecimales, paridad impar) y su repeticion, como\n"
    "      desmaster - -. Con el almacen ya hecho con esa clave no cambia nada.\n"
    "  qvnpareja clavedes <label> | -t\n"
    "      Clave de aplicacion DES: lee de la entrada estandar la clave (16 o 32\n"
    "      caracteres hexadecimales) y la guarda con <label>, de 14 bytes\n"
    "      exactos (en mayusculas); la sustituye si existe (el almacen anterior\n"
    "      queda como ckds.des.anterior, y se dice). -t: la clave de\n"
    "      transporte de las sesiones 22, label PP912522162237. Para la\n"
    "      autenticacion DES (30), los dos lados guardan la misma clave con los\n"
    "      labels que nombran sus perfiles (-p del emisor = -s del receptor).\n"
    "  qvnpareja gestion <letra> <remoto> <fichero de claves> [-b <bits>]\n"
    "      Gestion de claves, lado propio: el subsistema RSA propio <letra> (con su\n"
    "      label por defecto y una version de clave nueva de <bits>, 2048 por\n"
    "      defecto, si no existe), su asociacion con <remoto> y el fichero de claves\n"
    "      de la version a exportar, para insertarlo en el socio con gcinsert -f.\n"
    "  qvnpareja confirmacion <letra> <remoto> <fichero>\n"
    "      Fichero de confirmacion de la version activa del subsistema remoto\n"
    "      <letra> de <remoto> (el que gcinsert -f ha incorporado), para\n"
    "      insertarlo en el socio con gcinsert -f: activa alli su clave.\n"
    "      Un fichero que ya estaba con ese nombre se guarda como\n"
    "      <fichero>.anterior (y se dice); los de la instalacion no se escriben.\n"
    "\n"
    "Las aplicaciones (<aplic>) son codigos de seis cifras. Cada perfil pasa antes\n"
    "las reglas de los menus; si no las cumple no se escribe y se dice por que.\n"
    "\n"
    "Salida: 0 hecho, 1 uso incorrecto, 2 fallo.\n";

[[noreturn]] void Uso(const std::string& error) {
  std::fprintf(stderr, "qvnpareja: %s\n\n%s", error.c_str(), kUso);
  std::exit(1);
}

[[noreturn]] void Fallo(const std::string& error) {
  std::fprintf(stderr, "qvnpareja: %s\n", error.c_str());
  std::exit(2);
}

// The texts the profile rules give for a refusal, in order.
std::string g_reglas;

int AnotaRegla(const char* formato, ...) {
  char texto[512];
  va_list ap;
  va_start(ap, formato);
  std::vsnprintf(texto, sizeof texto, formato, ap);
  va_end(ap);
  if (!g_reglas.empty()) g_reglas += "; ";
  g_reglas += texto;
  return 0;
}

// A profile the rules refuse: nothing is written, the rules' texts say why.
[[noreturn]] void Rechazo(const std::string& que) {
  std::fprintf(stderr, "qvnpareja: %s no admitido por las reglas de los perfiles: %s\n", que.c_str(),
               g_reglas.empty() ? "valor no valido" : g_reglas.c_str());
  std::exit(1);
}

// Positional arguments and options of one command; `conValor` lists the
// option letters that take a value.
struct Argumentos {
  std::vector<std::string> pos;
  std::vector<std::string> tecleados;  // the positional arguments as typed
  std::map<char, std::string> opc;
  bool Tiene(char c) const { return opc.count(c) != 0; }
  std::string Valor(char c, const std::string& def) const {
    auto it = opc.find(c);
    return it == opc.end() ? def : it->second;
  }
};

Argumentos Lee(int argc, char** argv, int desde, const std::string& conValor, const std::string& sinValor,
               size_t minimo, size_t maximo) {
  Argumentos a;
  for (int i = desde; i < argc; ++i) {
    const std::string s = argv[i];
    if (s.size() == 2 && s[0] == '-') {
      if (conValor.find(s[1]) != std::string::npos) {
        if (i + 1 >= argc) Uso("falta el valor de " + s);
        a.opc[s[1]] = argv[++i];
      } else if (sinValor.find(s[1]) != std::string::npos) {
        a.opc[s[1]] = "";
      } else {
        Uso("opcion desconocida " + s);
      }
    } else {
      a.pos.push_back(s);
    }
  }
  if (a.pos.size() < minimo || a.pos.size() > maximo) Uso("numero de argumentos incorrecto");
  return a;
}

// The typed text of a command (its positional arguments, named by
// `campos`, and its option values) decoded by the locale into the Latin-1
// the profiles hold; a character that cannot be stored ends the command
// (status 1) with the field and the character named. A path keeps the
// bytes typed (RutaTecleada): the positional NOMBRE FICHERO and the options
// of `rutas`, each with its field's name.
Argumentos Tecleados(Argumentos a, std::initializer_list<const char*> campos,
                     std::initializer_list<std::pair<char, const char*>> rutas = {}) {
  a.tecleados = a.pos;
  std::string motivo;
  auto decodifica = [&motivo](std::string* v, const std::string& campo, bool ruta) {
    std::string guardado;
    if (!(ruta ? RutaTecleada(*v, campo, &guardado, &motivo) : TextoTecleado(*v, campo, &guardado, &motivo))) {
      std::fprintf(stderr, "qvnpareja: %s\n", motivo.c_str());
      std::exit(1);
    }
    *v = guardado;
  };
  size_t i = 0;
  for (const char* campo : campos) {
    if (i < a.pos.size()) decodifica(&a.pos[i], campo, std::string_view(campo) == "NOMBRE FICHERO");
    ++i;
  }
  for (auto& [letra, valor] : a.opc) {
    const char* ruta = nullptr;
    for (const auto& [l, campo] : rutas)
      if (l == letra) ruta = campo;
    decodifica(&valor, ruta != nullptr ? ruta : std::string("-") + letra, ruta != nullptr);
  }
  return a;
}

// Copies a text into a fixed field, refusing one that does not fit
// (MotivoLimite: the field and its limit named).
void Campo(char* campo, size_t ancho, const std::string& texto, const char* nombre) {
  const std::string motivo = MotivoLimite(nombre, texto, LimiteDeAncho(ancho));
  if (!motivo.empty()) Fallo(motivo);
  std::memset(campo, 0, ancho);
  std::memcpy(campo, texto.data(), texto.size());
}

// An entity code in its 9-character normal form (1234 is 000012340), as
// the other doors store it and the rules and the peers' calls look
// sessions and presentations up by it; one that has none is left as typed,
// for the rules to refuse with their reason.
void Codigo(char* campo, size_t ancho, const std::string& texto, const char* nombre) {
  Campo(campo, ancho, texto, nombre);
  char normal[16] = {};
  std::snprintf(normal, sizeof normal, "%s", campo);
  const std::string reglas = g_reglas;
  if (ValidaCodigoEntidad(normal, 1)) Campo(campo, ancho, normal, nombre);
  g_reglas = reglas;
}

std::string Letra(const Argumentos& a, char opcion, const std::string& def, const std::string& validas) {
  const std::string v = a.Valor(opcion, def);
  if (v.size() != 1 || validas.find(v[0]) == std::string::npos) {
    Uso(std::string("valor de -") + opcion + " invalido: " + v);
  }
  return v;
}

int Numero(const std::string& s, const char* nombre, int min, int max) {
  char* fin = nullptr;
  errno = 0;
  const long v = std::strtol(s.c_str(), &fin, 10);
  if (s.empty() || *fin != '\0' || errno != 0 || v < min || v > max)
    Uso(std::string(nombre) + " invalido: " + s + " (de " + std::to_string(min) + " a " + std::to_string(max) + ")");
  return static_cast<int>(v);
}

std::string Datos() {
  Environment env;
  EnvLookup(&env);
  return env.data;
}

std::string Home() {
  Environment env;
  EnvLookup(&env);
  return env.home;
}

// A directory of the installation: 0750 whatever the umask (modos.h).
void Directorio(const std::string& d) {
  if (CreateDirDatos(d.c_str()) == 0) Fallo("no se crea " + d + ": " + std::strerror(errno));
}

std::string CodigoLocal() {
  Perfil_local pl{};
  if (LeerPerfilLocal(&pl) != 0) Fallo("no hay perfil local (qvnpareja local)");
  return std::string(pl.codigo_local, strnlen(pl.codigo_local, sizeof pl.codigo_local));
}

void Almacen() {
  if (PKEY_SetStore(Datos().c_str()) != 0) Fallo("no se prepara el directorio de claves de " + Datos());
}

// Whether a name may become a profile key, a file name or a path part: not
// empty, no '/', not "." nor "..", no blanks nor control bytes.
bool NombreAdmisible(const std::string& n) {
  if (n.empty() || n == "." || n == ".." || n.find('/') != std::string::npos) return false;
  for (const char c : n) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return false;
  }
  return true;
}

// Refuses (usage error, nothing written) a name that NombreAdmisible refuses.
void Nombre(const std::string& n, const char* que) {
  if (!NombreAdmisible(n)) Uso(std::string(que) + " invalido: " + n);
}

// A key name becomes a file name of the key directory, by the rule of the
// names profiles can give a key.
void NombreClave(const std::string& n) {
  if (const std::string m = MotivoNombreClave(n); !m.empty()) Uso(m);
}

std::string TextoCampo(const char* p, size_t ancho) { return std::string(p, strnlen(p, ancho)); }
template <size_t N>
std::string TextoCampo(const char (&p)[N]) {
  return TextoCampo(p, N);
}

// Each field of the local profile `nuevo` changes from `previo`, as
// "CAMPO antes -> despues", joined by "; "; empty when none does.
std::string CambiosLocal(const Perfil_local& previo, const Perfil_local& nuevo) {
  std::string s;
  const auto anota = [&s](const std::string& campo, const std::string& antes, const std::string& despues) {
    if (antes == despues) return;
    if (!s.empty()) s += "; ";
    s += campo + " '" + antes + "' -> '" + despues + "'";
  };
  for (int i = 0; i < 4; ++i)
    anota("ID. PRODUCTO " + std::to_string(i + 1), TextoCampo(previo.id_producto[i]), TextoCampo(nuevo.id_producto[i]));
  anota("CODIGO LOCAL", TextoCampo(previo.codigo_local), TextoCampo(nuevo.codigo_local));
  anota("NOMBRE LOCAL", TextoCampo(previo.nombre_local), TextoCampo(nuevo.nombre_local));
  anota("NUM MAX SESIONES", std::to_string(previo.num_max_sesiones), std::to_string(nuevo.num_max_sesiones));
  for (int i = 0; i < 6; ++i) {
    const auto dir = [](const EscuchaLocal& e) {
      const std::string ip = TextoCampo(e.ip), puerto = TextoCampo(e.puerto);
      return ip.empty() && puerto.empty() ? std::string() : ip + ":" + puerto;
    };
    anota("DIRECCION IP LOCAL " + std::to_string(i + 1), dir(previo.escucha[i]), dir(nuevo.escucha[i]));
  }
  anota("TOUT CONEXION TCP", std::to_string(previo.tout_conexion_tcp), std::to_string(nuevo.tout_conexion_tcp));
  return s;
}

int Local(const Argumentos& a, bool cambia) {
  const std::string home = Home(), datos = Datos();
  for (const char* d : {"", "/log", "/bin", "/cfg"}) Directorio(home + d);
  for (const char* d : {"", "/tmp", "/tmp/BD", "/tmp/BD/log", "/cfg"}) Directorio(datos + d);
  const std::string codigo = a.pos[0];
  Nombre(codigo, "codigo de entidad");
  if (codigo.size() != 9) Uso("el codigo de entidad tiene 9 caracteres: " + codigo);
  Perfil_local pl{};
  Campo(pl.id_producto[0], sizeof pl.id_producto[0], "5", "version");
  Campo(pl.id_producto[1], sizeof pl.id_producto[1], "2", "release");
  Campo(pl.codigo_local, sizeof pl.codigo_local, codigo, "codigo");
  Campo(pl.nombre_local, sizeof pl.nombre_local, a.pos.size() > 1 ? a.pos[1] : codigo, "NOMBRE LOCAL");
  pl.num_max_sesiones = 500;  // the system's default: as many as the slot table
  pl.tout_conexion_tcp = Numero(a.Valor('t', "30"), "TOUT CONEXION TCP", 0, 999);
  if (a.Tiene('p')) {
    const std::string v = a.Valor('p', "");
    const size_t dp = v.rfind(':');
    const std::string ip = dp == std::string::npos ? "127.0.0.1" : v.substr(0, dp);
    if (ip.empty()) Uso("direccion local sin host: " + v);
    const std::string puerto =
        std::to_string(Numero(dp == std::string::npos ? v : v.substr(dp + 1), "puerto", 1, 65535));
    Campo(pl.escucha[0].ip, sizeof pl.escucha[0].ip, ip, "direccion local");
    Campo(pl.escucha[0].puerto, sizeof pl.escucha[0].puerto, puerto, "puerto");
  }
  Perfil_local previo{};
  if (LeerPerfilLocal(&previo) != 0) {
    if (const int rc = AnadirPerfilLocal(&pl); rc != 0) Fallo("perfil local: " + std::string(GetFileErrorText(rc)));
    return 0;
  }
  // An installation's local profile names it to its partners and its
  // sessions: it changes only when asked in so many words.
  const std::string cambios = CambiosLocal(previo, pl);
  if (cambios.empty()) return 0;
  if (!cambia) {
    std::fprintf(stderr, "qvnpareja: la instalacion ya tiene perfil local (CODIGO LOCAL %s); para cambiarlo, "
                 "--cambia (cambiaria %s)\n", TextoCampo(previo.codigo_local).c_str(), cambios.c_str());
    std::exit(1);
  }
  if (const int rc = ModificarPerfilLocal(&pl, &previo); rc != 0)
    Fallo("perfil local: " + std::string(GetFileErrorText(rc)));
  std::string aviso = "qvnpareja: perfil local cambiado: " + cambios;
  if (TextoCampo(previo.codigo_local) != TextoCampo(pl.codigo_local))
    aviso += "; las sesiones y presentaciones guardan cada una su CODIGO LOCAL (" + TextoCampo(previo.codigo_local) + ")";
  std::fprintf(stderr, "%s\n", aviso.c_str());
  return 0;
}

// The directory and the name of a key file the operator named by its path.
std::pair<std::string, std::string> DirYNombre(const std::string& ruta) {
  const size_t barra = ruta.rfind('/');
  if (barra == std::string::npos) return {".", ruta};
  return {barra == 0 ? "/" : ruta.substr(0, barra), ruta.substr(barra + 1)};
}

// Tells where a replaced key was kept (the error stream: the output of the
// kit's commands is for tables).
void DiGuardada(const std::string& nombre, const char* dir, const std::string& guardada) {
  if (!guardada.empty())
    std::fprintf(stderr, "qvnpareja: %s: %s\n", nombre.c_str(), AvisoClaveGuardada(dir, guardada).c_str());
}

int Clave(const Argumentos& a) {
  NombreClave(a.pos[0]);
  const int bits = Numero(a.Valor('b', "2048"), "bits", 1024, 4096);
  const std::string codigo = CodigoLocal();
  const char* pw = env_passwd(codigo.c_str());
  if (pw == nullptr) Fallo("sin clave de fichero para la entidad " + codigo);
  const std::string password = pw;
  Almacen();
  char err[QVNCR_ERR_SIZE] = {};
  EVP_PKEY* k = QVNCR_PKEY_new_rsa(bits, err);
  if (k == nullptr) Fallo(err);
  const std::string& publico = a.pos[1];
  const auto [dir, base] = DirYNombre(publico);
  // The public file first: when the private key cannot be written after it,
  // the public file is put back as it stood, so a failure leaves no half of
  // a pair. Each file already there is kept beside the new one.
  std::string guardada_pub, guardada, error;
  bool ok = EscribeClave(k, dir.c_str(), base, true, nullptr, &guardada_pub, &error);
  if (ok && !EscribeClave(k, nullptr, a.pos[0], false, password.c_str(), &guardada, &error)) {
    ok = false;
    if (guardada_pub.empty()) ::unlink(publico.c_str());
    else RestauraClave(dir.c_str(), base, guardada_pub);
  }
  QVNCR_PKEY_free(k);
  if (!ok) Fallo(error);
  DiGuardada(publico, dir.c_str(), guardada_pub);
  DiGuardada(a.pos[0], nullptr, guardada);
  return 0;
}

int Importa(const Argumentos& a) {
  NombreClave(a.pos[0]);
  Almacen();
  char err[QVNCR_ERR_SIZE] = {};
  const auto [dir, base] = DirYNombre(a.pos[1]);
  EVP_PKEY* k = QVNCR_PKEY_read(dir.c_str(), base.c_str(), 1, nullptr, err);
  if (k == nullptr) Fallo(err);
  // A public key already held under the name is replaced, and kept beside
  // it; a private key is never replaced by a public one. The sessions and
  // presentations that name it verify with the new one from their next
  // association on (an open one keeps the old key), so the operator is told
  // here and in the engine's operator log.
  std::string guardada, error;
  const bool ok = EscribeClave(k, nullptr, a.pos[0], true, nullptr, &guardada, &error);
  QVNCR_PKEY_free(k);
  if (!ok) Fallo(error);
  if (!guardada.empty()) {
    // On the error stream: the output of the kit's commands is for tables.
    // The log names the kept file within the key directory.
    const std::string sustituye = "sustituye la clave publica de " + a.pos[0];
    const std::string aviso = sustituye + " (" + AvisoClaveGuardada(nullptr, guardada) + ")";
    const std::string anotado = sustituye + " (la anterior queda como " + guardada + ")";
    std::fprintf(stderr, "qvnpareja: %s\n", aviso.c_str());
    if (OpenLog(kEdicionLogProtocolo) != 0 || WriteLogEntry(a.pos[0].c_str(), 0, 0, anotado.c_str()) != 0) {
      std::fprintf(stderr, "qvnpareja: no se anota en el log %s: %s\n", kFicheroLogProtocolo, anotado.c_str());
    }
  }
  return 0;
}

// The session's crypto fields: none without -c; with it the version, the
// cipher (none when -a is absent), the authentication (RSA, or DES where the
// version allows it) and both key labels, as the engine's presentation
// layer reads them.
void CriptoSesion(const Argumentos& a, Perfil_sesion* ps) {
  ps->version_cripto = PS_CRIPTO_NO;
  ps->confidencialidad = PS_ALG_NINGUNO;
  ps->autenticacion = PS_AUT_NINGUNA;
  if (!a.Tiene('c')) {
    for (const char o : {'a', 'n', 'p', 's'}) {
      if (a.Tiene(o)) Uso(std::string("-") + o + " sin -c");
    }
    return;
  }
  const std::string vc = a.Valor('c', "");
  if (vc == "22") {
    ps->version_cripto = PS_CRIPTO_V22;
  } else if (vc == "30") {
    ps->version_cripto = PS_CRIPTO_V30;
  } else if (vc == "40") {
    ps->version_cripto = PS_CRIPTO_V40;
  } else {
    Uso("VERSION CRIPTOGRAFIA 22, 30 o 40: " + vc);
  }
  if (vc == "40" && ps->num_version < 52) Uso("VERSION CRIPTOGRAFIA 40 necesita NUM VERSION 52");
  static const std::map<std::string, int32_t> kCifras = {{"DES", PS_ALG_DES}, {"TD2", PS_ALG_TD2},
                                                         {"TD3", PS_ALG_TD3}, {"AES", PS_ALG_AES},
                                                         {"AE2", PS_ALG_AE2}, {"AE3", PS_ALG_AE3}};
  if (a.Tiene('a')) {
    const auto it = kCifras.find(a.Valor('a', ""));
    if (it == kCifras.end()) Uso("CONFIDENCIALIDAD invalida: " + a.Valor('a', ""));
    const bool admitida = vc == "40" || (vc == "30" && it->second <= PS_ALG_TD3) || it->second == PS_ALG_DES;
    if (!admitida) Uso("CONFIDENCIALIDAD " + it->first + " no admitida con la version " + vc);
    ps->confidencialidad = it->second;
  }
  const std::string aut = a.Valor('n', vc == "22" ? "DES" : "RSA");
  if (aut == "RSA" && vc != "22") {
    ps->autenticacion = PS_AUT_RSA;
  } else if (aut == "DES" && vc != "40") {
    ps->autenticacion = PS_AUT_DES;
  } else {
    Uso("AUTENTICACION " + aut + " no admitida con la version " + vc);
  }
  if (ps->autenticacion == PS_AUT_RSA) {
    if (!a.Tiene('p') || !a.Tiene('s')) Uso("la autenticacion RSA necesita -p y -s");
    NombreClave(a.Valor('p', ""));
    NombreClave(a.Valor('s', ""));
  }
  // The engine looks a label up by its first 14 bytes: a longer one would
  // name another key, so it is refused.
  static_assert(sizeof ps->label_clave_local > kLimiteLabelClave);
  Campo(ps->label_clave_local, kLimiteLabelClave + 1, a.Valor('p', ""), "-p (clave propia)");
  Campo(ps->label_clave_remota, kLimiteLabelClave + 1, a.Valor('s', ""), "-s (clave socio)");
}

int Sesion(const Argumentos& a) {
  Nombre(a.pos[0], "nombre de sesion");
  Nombre(a.pos[1], "codigo local");
  Nombre(a.pos[2], "codigo remoto");
  Nombre(a.pos[3], "aplicacion");
  Perfil_sesion ps{};
  Campo(ps.sesion, 27, a.pos[0], "sesion");
  Codigo(ps.codigo_local, 10, a.pos[1], "codigo local");
  Codigo(ps.codigo_remoto, 10, a.pos[2], "codigo remoto");
  Campo(ps.aplic, 7, a.pos[3], "aplicacion");
  Campo(ps.nombre_local, sizeof ps.nombre_local, a.pos[1], "nombre local");
  Campo(ps.nombre_remoto, sizeof ps.nombre_remoto, a.pos[2], "nombre remoto");
  Campo(ps.nombre_aplic, sizeof ps.nombre_aplic, a.pos[3], "nombre aplicacion");
  ps.prefijo = 'A';
  ps.extremo_llamante = Letra(a, 'x', "X", "LRX")[0];
  ps.llamada_automatica = a.Tiene('m') ? 'N' : 'S';
  ps.sentido_trafico = Letra(a, 'e', "X", "ERX")[0];
  ps.servidor_cliente = Letra(a, 'o', "C", "CS")[0];
  ps.bloque_emision = Numero(a.Valor('b', "50"), "bloque emision", 1, 999);
  ps.time_out[0] = Numero(a.Valor('t', "60"), "time out", 1, 300);
  ps.timeout_sincronizacion[0] = Numero(a.Valor('y', "60"), "timeout sincronizacion", 1, 300);
  ps.reintentos = Numero(a.Valor('w', "2"), "reintentos", 0, 9);
  ps.num_version = Numero(a.Valor('v', "52"), "version", 41, 52);
  if (ps.num_version != 41 && ps.num_version < 50) Uso("NUM VERSION 41, 50, 51 o 52");
  ps.longitud_tampon = Numero(a.Valor('l', "4050"), "longitud tampon", 252, 10011);
  ps.compresion = !a.Tiene('z') ? PS_COMPRESION_NO
                  : Letra(a, 'z', "", "SV") == "S" ? PS_COMPRESION_S : PS_COMPRESION_V;
  ps.crc = a.Tiene('k') ? 1 : 0;
  ps.desconexion_automatica = a.Tiene('d') ? 1 : 0;
  CriptoSesion(a, &ps);
  ps.tipo_red = PS_RED_TCP;
  ps.gestion_claves = 'N';
  ps.guardar_rotaciones = 'N';
  ps.red.tipo = 1;
  ps.red.validar_ip_remota = a.Tiene('i') ? 'S' : 'N';
  ps.red.proxy_quirven = 'N';
  if (a.Tiene('r')) {
    // One slot per address, host and port as given; the first is the one
    // the session calls, a host without a port only admits the partner's
    // calls. Whether the slots are whole is for the rules to say below.
    const std::string lista = a.Valor('r', "");
    size_t desde = 0;
    for (size_t n = 0;; ++n) {
      const size_t coma = lista.find(',', desde);
      const std::string r = lista.substr(desde, coma == std::string::npos ? std::string::npos : coma - desde);
      if (n >= std::size(ps.red.remotas)) Uso("mas de 6 direcciones remotas: " + lista);
      if (r.empty()) Uso("direccion remota vacia en la lista: " + lista);
      const size_t dp = r.rfind(':');
      Campo(ps.red.remotas[n].ip, sizeof ps.red.remotas[n].ip, r.substr(0, dp), "direccion remota");
      if (dp != std::string::npos)
        Campo(ps.red.remotas[n].puerto, sizeof ps.red.remotas[n].puerto, r.substr(dp + 1), "puerto remoto");
      if (coma == std::string::npos) break;
      desde = coma + 1;
    }
  }
  ImagenPerfilSesion imagen{};
  VSes_SesionToText(&ps, &imagen);
  if (!VSes_ValidaSesion(&imagen)) Rechazo("sesion " + a.pos[0]);
  // The name the rules leave: one they refuse is taken as the stored name
  // it spells, which the store then finds (a session is not stored beside).
  const std::string nombre(perfiles::CampoRecortado(VSes_ImagenTrabajo()->sesion, sizeof imagen.sesion));
  Campo(ps.sesion, 27, nombre, "sesion");
  const int rc = AnadirPerfilSesion(nombre.c_str(), &ps);
  if (rc != 0) Fallo("sesion " + nombre + ": " + GetFileErrorText(rc));
  return 0;
}

// AUTENTICACION of a presentation as the presentation rules take it: "22"
// has none (its files go unsigned); "30" RSA (signed files) or DES (DES
// authentication, key-store labels); "40" RSA. With "30" both key names are
// 14 characters.
std::string AutenticacionPresentacion(const Argumentos& a, const std::string& vc) {
  const std::string aut = a.Valor('n', vc == "22" ? "N" : "RSA");
  const bool admitida = vc == "22" ? aut == "N" : vc == "30" ? aut == "RSA" || aut == "DES" : aut == "RSA";
  if (!admitida) Uso("AUTENTICACION " + aut + " no admitida con la version " + vc);
  if (vc == "30" && (a.Valor('p', "").size() != 14 || a.Valor('s', "").size() != 14))
    Uso("con la version 30 los labels -p y -s tienen 14 bytes");
  return aut == "N" ? "" : aut;
}

int Presentacion(const Argumentos& a) {
  Nombre(a.pos[0], "identificador de presentacion");
  Nombre(a.pos[1], "codigo local");
  Nombre(a.pos[2], "codigo remoto");
  for (const char o : {'p', 's'}) {
    if (a.Tiene(o)) NombreClave(a.Valor(o, ""));
  }
  RegistroPerfilG p{};
  p.tipo = kPerfilGPresentacion;
  Campo(p.presentacion, sizeof p.presentacion, a.pos[0], "PRESENTACION");
  Codigo(p.codigo_local, sizeof p.codigo_local, a.pos[1], "codigo local");
  Codigo(p.codigo_remoto, sizeof p.codigo_remoto, a.pos[2], "codigo remoto");
  std::vector<std::string> aplics;
  for (size_t i = 0, j; i <= a.pos[3].size(); i = j + 1) {
    j = a.pos[3].find(',', i);
    if (j == std::string::npos) j = a.pos[3].size();
    if (j > i) aplics.push_back(a.pos[3].substr(i, j - i));
  }
  if (aplics.empty() || aplics.size() > static_cast<size_t>(kMaxAplicQvn)) Uso("entre 1 y 20 aplicaciones");
  for (const std::string& x : aplics) Nombre(x, "aplicacion");
  Campo(p.aplic, sizeof p.aplic, aplics[0], "aplicacion");
  for (size_t k = 0; k < aplics.size(); ++k) Campo(p.aplic_qvn[k], sizeof p.aplic_qvn[k], aplics[k], "aplicacion");
  std::snprintf(p.num_sesiones_qvn, sizeof p.num_sesiones_qvn, "%02zu", aplics.size());
  Campo(p.nombre_local, sizeof p.nombre_local, a.pos[1], "NOMBRE LOCAL");
  Campo(p.descripcion_remoto, sizeof p.descripcion_remoto, a.pos[2], "DESCRIPCION REMOTO");
  Campo(p.descripcion_aplic, sizeof p.descripcion_aplic, a.pos[0].substr(0, 15), "DESCRIPCION APLIC");
  const std::string version = a.Valor('v', "52");
  if (version != "41" && version != "52") Uso("VER ZOP REMOTA 41 o 52: " + version);
  Campo(p.ver_zop_remota, sizeof p.ver_zop_remota, version, "version");
  Campo(p.ascii_ebcdic, 2, a.Tiene('e') ? "E" : "A", "juego");
  Campo(p.gestion_claves, 2, "N", "gestion claves");
  Campo(p.confirmar_descargas, 2, a.Tiene('k') ? "S" : "N", "confirmar");
  if (a.Tiene('c')) {
    const std::string vc = a.Valor('c', "");
    if (vc != "22" && vc != "30" && vc != "40") Uso("VERSION CRIPTOGRAFIA 22, 30 o 40: " + vc);
    if (!a.Tiene('p') || !a.Tiene('s')) Uso("el cifrado necesita -p y -s");
    Campo(p.criptografia, 2, "S", "criptografia");
    Campo(p.version_criptografia, sizeof p.version_criptografia, vc, "version criptografia");
    Campo(p.confidencialidad, sizeof p.confidencialidad, a.Valor('a', ""), "confidencialidad");
    Campo(p.autenticacion, sizeof p.autenticacion, AutenticacionPresentacion(a, vc), "autenticacion");
    Campo(p.label_local, sizeof p.label_local, a.Valor('p', ""), "LABEL LOCAL");
    Campo(p.label_remota, sizeof p.label_remota, a.Valor('s', ""), "LABEL REMOTA");
  } else {
    if (a.Tiene('n')) Uso("-n sin -c");
    Campo(p.criptografia, 2, "N", "criptografia");
  }
  Campo(p.traducir_recepcion, 2, Letra(a, 'r', "N", "AEN"), "traducir");
  Campo(p.criterio_division, 2, Letra(a, 'x', "V", "VF"), "criterio");
  Campo(p.tipo_carga, 2, "N", "tipo carga");
  Campo(p.inc_sesion_pres, 2, "S", "inc sesion");
  if (const std::string m = MotivoBlancosExtremos("DESTINO RECEPCION", a.Valor('d', "")); !m.empty()) Fallo(m);
  Campo(p.destino_recepcion, sizeof p.destino_recepcion, a.Valor('d', ""), "DESTINO RECEPCION");
  if (!VPres_DestinoRecepcion(p.destino_recepcion, 1)) Rechazo("presentacion " + a.pos[0]);
  Campo(p.delimitador_recepcion, 2, Letra(a, 'u', "N", "DUN"), "delimitador");
  Campo(p.comprobar_firmas, 2, "N", "comprobar firmas");
  // The rules' own adjustments (a cleared CONFIDENCIALIDAD at 22, ...) are
  // kept: what is stored is the working record, as the menus store it.
  if (!VPres_ValidaPresentacion(&p) || !VPres_ConfirmarDescargas(p.confirmar_descargas, 1)) {
    Rechazo("presentacion " + a.pos[0]);
  }
  // As the rules leave it, its name too (PerfilAGuardar: one they refuse
  // is the stored name it spells, which the store then finds).
  p = *VPres_RegistroTrabajo();
  const std::string nombre(perfiles::CampoRecortado(p.presentacion, sizeof p.presentacion));
  const int rc = AnadirPerfilSesionZOP(kPerfilGPresentacion, nombre.c_str(), &p);
  if (rc != 0) Fallo("presentacion " + nombre + ": " + GetFileErrorText(rc));
  return 0;
}

int Fichero(const Argumentos& a) {
  Nombre(a.pos[0], "identificador de presentacion");
  RegistroFicheroG f{};
  f.tipo = kFicheroGTipo;
  Campo(f.presentacion, sizeof f.presentacion, a.pos[0], "PRESENTACION");
  Campo(f.nombre_fichero, sizeof f.nombre_fichero, a.pos[1], "NOMBRE FICHERO");
  if (const std::string m = MotivoFechasNombre("NOMBRE FICHERO", a.pos[1]); !m.empty()) Fallo(m);
  const std::string formato = Letra(a, 'f', "B", "BFVH");
  Campo(f.formato, 2, formato, "formato");
  // Five digits, as the menus and the importer store it; up to the fixed
  // record's 99999 (the presentation rules keep a variable one to 65535).
  char longitud[8];
  std::snprintf(longitud, sizeof longitud, "%05d", Numero(a.Valor('l', "4020"), "longitud", 1, 99999));
  Campo(f.longitud_registro, sizeof f.longitud_registro, longitud, "longitud");
  Campo(f.alfabeto, 2, Letra(a, 'a', formato == "B" ? "N" : "A", "AEN"), "alfabeto");
  Campo(f.traducir, 2, a.Tiene('t') ? "S" : "N", "traducir");
  Campo(f.compresion, 2, a.Tiene('z') ? "F" : "N", "compresion");
  Campo(f.delimitador, 2, Letra(a, 'u', "N", "DUN"), "delimitador");
  // The presentation named: decoded, or as typed (one an earlier build
  // stored in UTF-8).
  RegistroPerfilG p{};
  std::string presentacion;
  if (!BuscaTecleado(
          a.tecleados[0], [&p](const std::string& n) { return LeerPerfilPresentacion(n.c_str(), &p) == 0; },
          &presentacion))
    Fallo("no existe la presentacion " + a.tecleados[0]);
  Campo(f.presentacion, sizeof f.presentacion, presentacion, "PRESENTACION");
  *VPres_RegistroTrabajo() = p;
  if (!VPres_ValidaFichero(&f) || !VPres_LongitudRegistro(f.longitud_registro, 1))
    Rechazo("fichero de " + presentacion);
  const int rc = AnadirFicheroZOP(presentacion.c_str(), &f);
  if (rc == PERFIL_REPETIDO)
    Fallo("fichero de " + presentacion + ": " + MotivoFicheroRepetido(presentacion.c_str(), f, 0));
  if (rc != 0) Fallo("fichero de " + presentacion + ": " + GetFileErrorText(rc));
  // A translated text travels in the other character set; the receiver
  // gets it back only with the right TRADUCIR EN RECEPCION, and nothing
  // else would tell the operator.
  if (f.traducir[0] == 'S' && f.formato[0] != 'B' && (f.alfabeto[0] == 'A' || f.alfabeto[0] == 'E')) {
    const bool ascii = f.alfabeto[0] == 'A';
    std::printf("TRADUCIR S: el fichero viaja en %s; el receptor lo tiene en %s solo con TRADUCIR EN RECEPCION %c en "
                "su presentacion (qvnpareja presentacion -r %c)\n",
                ascii ? "EBCDIC" : "ASCII", ascii ? "ASCII" : "EBCDIC", f.alfabeto[0], f.alfabeto[0]);
  }
  return 0;
}

// One secret line from the standard input (no echo on a terminal).
std::string LineaSecreta(const char* pregunta, size_t max) {
  std::vector<char> buf(max + 2, '\0');
  if (!LeeLinea(pregunta, buf.data(), buf.size(), false)) Fallo("falta el dato en la entrada estandar");
  std::string r(buf.data());
  DesBorra(buf.data(), buf.size());
  return r;
}

// The entries of the directory open as `dir` that may be key files (not
// hidden, NombreAdmisible), in name order; false with the reason.
bool NombresDe(int dir, std::vector<std::string>* nombres, std::string* error) {
  const int otro = ::dup(dir);
  DIR* d = otro >= 0 ? ::fdopendir(otro) : nullptr;
  if (d == nullptr) {
    *error = std::string("no se lista el directorio de claves: ") + std::strerror(errno);
    if (otro >= 0) ::close(otro);
    return false;
  }
  ::rewinddir(d);
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (NombreAdmisible(n) && n[0] != '.') nombres->push_back(n);
  }
  ::closedir(d);
  std::sort(nombres->begin(), nombres->end());
  return true;
}

// What `qvnpareja secreto` did: the keys moved under the new secret, where
// each former key and the former secret are kept.
struct SecretoCambiado {
  std::vector<std::string> movidas, guardadas;
  std::string secreto_guardado;
};

// Puts `secreto` in place of the key-file secret of the configuration
// directory open as `cfg` (`ruta_cfg` as named, `real` as walked) and moves
// the private keys that open under `antes` (the password of entity `codigo`
// now) under the password it gives, all or nothing: the new secret and
// every key under it are written beside what they replace, the keys are put
// in place together (each former key kept, the key directory held
// throughout) and the secret last (the former one kept). "" when done;
// else what failed, every key and the secret left as they were.
std::string CambiaSecreto(int cfg, const std::string& ruta_cfg, const std::string& real, const std::string& secreto,
                          const std::string& codigo, const std::string& antes, SecretoCambiado* hecho) {
  const std::string kSecreto = "passwd.secret", kNuevo = ".passwd.secret.nuevo";
  const std::string ruta = ruta_cfg + "/" + kSecreto;
  // The new secret beside the one in use, under a name no door reads.
  ::unlinkat(cfg, kNuevo.c_str(), 0);
  const int fd = ::openat(cfg, kNuevo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = fd >= 0 && ::write(fd, secreto.data(), secreto.size()) == static_cast<ssize_t>(secreto.size());
  ok = fd >= 0 && ::fsync(fd) == 0 && ok;
  const int e = errno;
  if (fd >= 0) ::close(fd);
  struct Nuevo {  // removed unless it became the secret
    int cfg;
    const std::string& nombre;
    bool puesto = false;
    ~Nuevo() {
      if (!puesto) ::unlinkat(cfg, nombre.c_str(), 0);
    }
  } nuevo{cfg, kNuevo};
  const std::string intacto = "; ninguna clave ni el secreto cambian";
  if (!ok) return "no se escribe " + ruta_cfg + "/" + kNuevo + ": " + std::strerror(e) + intacto;
  const char* pw = env_passwd_secreto((real + "/" + kNuevo).c_str(), codigo.c_str());
  if (pw == nullptr) return "no se lee el secreto escrito en " + ruta_cfg + "/" + kNuevo + intacto;
  const std::string ahora = pw;
  if (ahora == antes) return "";  // the secret in use already: nothing changes
  // Every private key that opens under the present password, written again
  // under the new one beside it while the key directory is held.
  LoteClaves lote(nullptr);
  std::string error;
  if (!lote.Listo(&error)) return error + intacto;
  std::vector<std::string> nombres;  // none to move without a present password
  if (!antes.empty() && !NombresDe(lote.fd(), &nombres, &error)) return error + intacto;
  for (const std::string& n : nombres) {
    char err[QVNCR_ERR_SIZE] = {};
    EVP_PKEY* k = QVNCR_PKEY_read(lote.ruta().c_str(), n.c_str(), 0, antes.c_str(), err);
    if (k == nullptr) continue;  // a public key, or one sealed otherwise
    ok = lote.Prepara(k, n, false, ahora.c_str(), &error);
    QVNCR_PKEY_free(k);
    if (!ok) return "clave " + n + ": " + error + intacto;
    hecho->movidas.push_back(n);
  }
  // A key that cannot be put back is named, where it is kept too.
  if (!lote.Aplica(&hecho->guardadas, &error))
    return error + (lote.Intacto() ? intacto : "; el secreto no cambia");
  // The secret last: the one it replaces is kept beside it, as the keys
  // sealed under it are.
  struct stat st;
  const bool habia = ::fstatat(cfg, kSecreto.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (habia && !EnlazaAnterior(cfg, kSecreto, &hecho->secreto_guardado, &error)) {
    error = "no se guarda el secreto anterior: " + ruta_cfg + "/" + error;
  } else if (::renameat(cfg, kNuevo.c_str(), cfg, kSecreto.c_str()) != 0) {
    error = ruta + ": " + std::strerror(errno);
    if (!hecho->secreto_guardado.empty()) ::unlinkat(cfg, hecho->secreto_guardado.c_str(), 0);
  } else {
    nuevo.puesto = true;
    return "";
  }
  // The keys go back under the secret that stays.
  std::string deshecho;
  return lote.Deshace(&deshecho) ? error + intacto : error + "; " + deshecho + "; el secreto no cambia";
}

// Writes the key-file secret and moves the private keys made before it (with
// the built-in derivation or the former secret) under it (CambiaSecreto).
int Secreto(const Argumentos&) {
  const std::string codigo = CodigoLocal();
  const char* pw = env_passwd(codigo.c_str());
  const std::string antes = pw != nullptr ? pw : "";
  if (std::getenv(ENV_PASSWD_SECRETO) != nullptr) Fallo(std::string(ENV_PASSWD_SECRETO) + " nombra otro fichero de secreto");
  std::string secreto = LineaSecreta("Secreto: ", 1024);
  if (secreto.empty()) Fallo("secreto vacio");
  Almacen();
  Recorrido cfg;
  const std::string ruta_cfg = Datos() + "/cfg";
  if (!RecorrerDirectorio(ruta_cfg, &cfg)) {
    const std::string enlace = MotivoEnlace(cfg);
    Fallo(!enlace.empty() ? enlace : cfg.donde + ": " + std::strerror(errno));
  }
  SecretoCambiado hecho;
  const std::string error = CambiaSecreto(cfg.fd, ruta_cfg, cfg.real, secreto, codigo, antes, &hecho);
  DesBorra(secreto.data(), secreto.size());
  ::close(cfg.fd);
  if (!error.empty()) Fallo(error);
  std::printf("Secreto guardado; %zu clave(s) privada(s) pasan a la nueva clave de fichero.\n", hecho.movidas.size());
  for (size_t i = 0; i < hecho.movidas.size(); ++i) DiGuardada(hecho.movidas[i], nullptr, hecho.guardadas[i]);
  if (!hecho.secreto_guardado.empty())
    std::fprintf(stderr, "qvnpareja: el secreto anterior queda en %s/%s\n", ruta_cfg.c_str(),
                 hecho.secreto_guardado.c_str());
  return 0;
}

// The DES key store with the master key read from the standard input (the
// key and its repetition), as desmaster takes it.
int AlmacenDes(const Argumentos&) {
  std::string k[2];
  for (int i = 0; i < 2; ++i) {
    k[i] = LineaSecreta(i == 0 ? "Clave Maestra: " : "Repita la Clave Maestra: ", 64);
    const int v = ValidaClaveHex(k[i].data());
    if (v != 0) {
      DesBorra(k[0].data(), k[0].size());
      DesBorra(k[1].data(), k[1].size());
      Fallo(v == 1 ? "Clave Maestra: 32 caracteres hexadecimales" : "Clave Maestra: caracter no hexadecimal");
    }
  }
  const bool iguales = k[0] == k[1];
  DesBorra(k[1].data(), k[1].size());
  const int par = iguales ? ByteParidadPar(k[0].c_str()) : 0;
  if (!iguales || par != 0) {
    DesBorra(k[0].data(), k[0].size());
    Fallo(!iguales ? "la Clave Maestra y su repeticion no coinciden"
                   : "la Clave Maestra no tiene paridad impar (byte " + std::to_string(par) + ")");
  }
  struct stat st {};
  if (::stat(CkdsRutaAlmacen().c_str(), &st) == 0 && st.st_size > 0) {
    const int cmp = ComparaClaveMaestraHex(k[0].data());
    if (cmp != 0) Fallo(cmp == 2 ? "el almacen DES existente no se lee" : "el almacen DES existe con otra Clave Maestra");
    std::printf("El almacen DES ya tiene esa Clave Maestra.\n");
    return 0;
  }
  const int rc = InstalaClaveMaestraHex(k[0].data());
  if (rc != CKDS_OK) Fallo("almacen DES: " + std::string(CkdsDetalleError()) + " (" + std::to_string(rc) + ")");
  std::printf("Almacen DES creado con su Clave Maestra.\n");
  return 0;
}

// An application key of the DES key store, read from the standard input,
// under a 14-character label (or the transport label with -t).
int ClaveDes(const Argumentos& a) {
  if (a.Tiene('t') == !a.pos.empty()) Uso("clavedes: un label o -t");
  std::string label = a.Tiene('t') ? std::string(CKDS_LABEL_TRANSPORTE) : a.pos[0];
  for (char& c : label) c = AsciiMayuscula(c);
  if (label.size() != 14 || !NombreAdmisible(label)) Uso("el label de una clave DES tiene 14 bytes: " + label);
  std::string clave = LineaSecreta("Clave: ", 64);
  for (char& c : clave) c = AsciiMayuscula(c);
  bool hex = clave.size() == 16 || clave.size() == 32;
  for (const char c : clave) hex = hex && AsciiEsHex(c);
  if (!hex) {
    DesBorra(clave.data(), clave.size());
    Fallo("la clave DES tiene 16 o 32 caracteres hexadecimales");
  }
  std::string guardado;
  const int rc = AltaClaveDes(label.c_str(), clave.c_str(), false, &guardado);
  DesBorra(clave.data(), clave.size());
  if (rc != CKDS_OK) Fallo("clave " + label + ": " + CkdsDetalleError() + " (" + std::to_string(rc) + ")");
  if (!guardado.empty()) std::fprintf(stderr, "qvnpareja: %s: la clave anterior queda en %s\n", label.c_str(), guardado.c_str());
  return 0;
}

// The key-management store: the codes of a subsystem of the local entity.
SubsistemaGC SubsistemaLocal(char tipo, const std::string& letra, const std::string& remoto) {
  if (letra.size() != 1 || !AsciiEsAlfanumerico(letra[0])) Uso("letra de subsistema invalida: " + letra);
  if (remoto.size() != 9 || remoto.find_first_not_of("0123456789") != std::string::npos)
    Uso("codigo remoto de 9 cifras: " + remoto);
  SubsistemaGC r{};
  r.tipo = tipo;
  std::snprintf(r.local, sizeof r.local, "%s", CodigoLocal().c_str());
  std::snprintf(r.remoto, sizeof r.remoto, "%s", remoto.c_str());
  r.letra = letra[0];
  return r;
}

void FalloGC(const std::string& que, int rc) {
  char t[256] = {};
  GCDameTextoError(rc, t, sizeof t);
  Fallo(que + ": " + t + " (" + std::to_string(rc) + ")");
}

// Writes the exchange file the operator named: never over a file the
// installation keeps (its keys, its profile store, the DES store's key), and
// a file already under the name is kept beside it and named.
int FicheroEnvio(const std::string& ruta, int tipo, SubsistemaGC* rec, const std::string& que) {
  std::string guardada, error;
  if (!GuardaAntesDeSustituir(ruta, &guardada, &error)) Fallo(que + error);
  const int rc = GCGenerarFicheroEnvio(ruta.c_str(), tipo, rec);
  if (rc != 0) {
    if (!guardada.empty()) ::unlink(guardada.c_str());  // the name still holds it
    FalloGC(que + ruta, rc);
  }
  if (!guardada.empty()) std::fprintf(stderr, "qvnpareja: %s: el fichero anterior queda en %s\n", ruta.c_str(), guardada.c_str());
  return 0;
}

// The own side of a key exchange: own RSA subsystem, its association with
// the partner and the key file of the version to export.
int Gestion(const Argumentos& a) {
  const int bits = Numero(a.Valor('b', "2048"), "bits", 1024, 4096);
  if (bits != 1024 && bits != 2048 && bits != 4096) Uso("bits 1024, 2048 o 4096");
  SubsistemaGC propio = SubsistemaLocal('L', a.pos[0], GC_REMOTO_PROPIO);
  // Refused before any subsystem is made.
  if (const std::string m = MotivoRutaPropia(a.pos[2]); !m.empty()) Fallo("fichero de claves " + m);
  Almacen();
  SubsistemaGC leido{};
  if (GCConsultarSubsistema(&propio, 1, &leido) != 1) {
    std::snprintf(propio.descripcion, sizeof propio.descripcion, "RSA propio %c", propio.letra);
    int rc = GCCalculaLabelDefecto(&propio, 0);
    if (rc == 0) rc = GCGeneraNuevasClavesRSA(&propio, 0, bits, 0);
    if (rc == 0) rc = GCGenerarSubsistema(&propio);
    if (rc != 0) FalloGC("subsistema RSA propio", rc);
  }
  SubsistemaGC asociacion = SubsistemaLocal('L', a.pos[0], a.pos[1]);
  if (GCConsultarSubsistema(&asociacion, 1, &leido) == 1) {
    asociacion = leido;
  } else {
    asociacion.descripcion[0] = '\0';
    const int rc = GCAsignaSubsistema(a.pos[1].c_str(), &asociacion);
    if (rc != 0) FalloGC("asociacion con " + a.pos[1], rc);
  }
  return FicheroEnvio(a.pos[2], GC_FICHERO_CLAVES, &asociacion, "fichero de claves ");
}

// The confirmation of the partner's key that gcinsert incorporated.
int Confirmacion(const Argumentos& a) {
  SubsistemaGC remoto = SubsistemaLocal('R', a.pos[0], a.pos[1]);
  SubsistemaGC leido{};
  if (GCConsultarSubsistema(&remoto, 1, &leido) != 1) Fallo("no hay subsistema remoto " + a.pos[0] + " de " + a.pos[1]);
  return FicheroEnvio(a.pos[2], GC_FICHERO_CONFIRMACION, &leido, "fichero de confirmacion ");
}

}  // namespace

int main(int argc, char** argv) {
  SalidaEnLocale();
  AyudaSiSePide(argc, argv, kUso);
  if (argc < 2) Uso("falta la orden");
  set_ferror(AnotaRegla);
  const std::string orden = argv[1];
  if (orden == "local") {
    // --cambia: the words that ask to change an installation's local profile.
    std::vector<char*> v(argv, argv + argc);
    const auto it = std::find_if(v.begin() + 2, v.end(), [](const char* x) { return std::strcmp(x, "--cambia") == 0; });
    const bool cambia = it != v.end();
    if (cambia) v.erase(it);
    return Local(Tecleados(Lee(static_cast<int>(v.size()), v.data(), 2, "pt", "", 1, 2), {"CODIGO LOCAL", "NOMBRE LOCAL"}),
                 cambia);
  }
  if (orden == "clave") return Clave(Lee(argc, argv, 2, "b", "", 2, 2));
  if (orden == "importa") return Importa(Lee(argc, argv, 2, "", "", 2, 2));
  if (orden == "sesion")
    return Sesion(Tecleados(Lee(argc, argv, 2, "lrzbvcanpsexotyw", "ikdm", 4, 4),
                            {"SESION", "CODIGO LOCAL", "CODIGO REMOTO", "APLIC"}));
  if (orden == "presentacion")
    return Presentacion(Tecleados(Lee(argc, argv, 2, "vcapsdruxn", "ek", 4, 4),
                                  {"PRESENTACION", "CODIGO LOCAL", "CODIGO REMOTO", "APLIC"},
                                  {{'d', "DESTINO RECEPCION"}}));
  if (orden == "gestion") return Gestion(Lee(argc, argv, 2, "b", "", 3, 3));
  if (orden == "confirmacion") return Confirmacion(Lee(argc, argv, 2, "", "", 3, 3));
  if (orden == "secreto") return Secreto(Lee(argc, argv, 2, "", "", 0, 0));
  if (orden == "almacen") return AlmacenDes(Lee(argc, argv, 2, "", "", 0, 0));
  if (orden == "clavedes") return ClaveDes(Tecleados(Lee(argc, argv, 2, "", "t", 0, 1), {"LABEL"}));
  if (orden == "fichero")
    return Fichero(Tecleados(Lee(argc, argv, 2, "flau", "tz", 2, 2), {"PRESENTACION", "NOMBRE FICHERO"}));
  Uso("orden desconocida: " + orden);
}
