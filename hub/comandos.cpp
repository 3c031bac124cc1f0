/*
 * Serves one command packet of a client: ProcesaComando reads it, PartirComando splits it into a
 * name and up to two arguments, and the kComandos table picks the handler. File commands work
 * through the client's own `entrada->raiz`, and replies go through Responde or RespondeTexto as a
 * result byte with optional data. GET and PUT exchange further packets on the same socket before
 * they return. A handler returns true to keep the connection and false to end it, which becomes
 * the 1 or 0 of ProcesaComando.
 */
#include "hub/comandos.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/estado/alarma.h"
#include "common/misc/es_fd.h"
#include "hub/ajustes.h"
#include "hub/ejecuta.h"
#include "hub/lista_clientes.h"
#include "hub/paquete.h"
#include "platform/perfil/perfil.h"
#include "platform/utiles/cadenas.h"

namespace {

constexpr size_t kMaxArgumento = 254;
constexpr int kMaxListado = 1000;

// Text of an argument for the log lines.
std::string L(const std::string& s) { return TextoLog(s.c_str()); }

// Sends a reply; a failure logs `error` (the usual text when null).
bool Responde(int fd, int resultado, const void* datos = nullptr, size_t len = 0, const char* error = nullptr) {
  int err = 0;
  if (EnviaPaquete(fd, static_cast<uint8_t>(resultado), datos, len, &err) >= 1) return true;
  LogInfo(1, "%s", error != nullptr ? error : "Error al enviar la respuesta al cliente\n");
  return false;
}

// A text reply carries its terminating zero.
bool RespondeTexto(int fd, int resultado, const std::string& texto) {
  return Responde(fd, resultado, texto.c_str(), texto.size() + 1);
}

const std::string& Arg(const ComandoPartido& c, size_t i) {
  static const std::string vacio;
  return i < c.args.size() ? c.args[i] : vacio;
}

// Sends the size, then the content in blocks, without waiting for the client between them; an
// empty file is just the size reply. The size is taken once: a file that grows meanwhile is sent
// up to it, and one that shrinks ends in a HUB_GET reply, which the client's Get returns as its
// result.
bool ComandoGET(ClienteHub* c, const ComandoPartido& cmd) {
  const std::string& fichero = Arg(cmd, 0);
  LogInfo(1, "Comando GET '%s' '%s'\n", L(fichero).c_str(), L(Arg(cmd, 1)).c_str());
  const char* error_envio = "Error al enviar al cliente la informacion del error\n";
  const int fd = c->entrada->raiz.Abre(fichero.c_str(), O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    LogInfo(1, "No se ha podido abrir el fichero %s\n", L(fichero).c_str());
    if (fd >= 0) close(fd);
    Responde(c->socket, HUB_GET, nullptr, 0, error_envio);
    return true;
  }
  const uint64_t tamano = static_cast<uint64_t>(st.st_size);
  if (tamano > 0xFFFFFFFFu) {
    // The size field has 4 bytes: a wrapped size is never sent.
    LogInfo(1, "El fichero %s tiene %llu bytes, mas de los que admite el protocolo\n", L(fichero).c_str(),
            static_cast<unsigned long long>(tamano));
    close(fd);
    Responde(c->socket, HUB_GET, nullptr, 0, error_envio);
    return true;
  }
  uint8_t tam[4];
  PonBE32(tam, static_cast<uint32_t>(tamano));
  if (!Responde(c->socket, HUB_OK, tam, sizeof tam, "Error al enviar el tamano del fichero al cliente\n")) {
    close(fd);
    return true;
  }
  std::vector<char> bloque(tamano < kBloqueHub ? tamano : kBloqueHub);
  for (uint64_t enviado = 0; enviado < tamano;) {
    const size_t pide = static_cast<size_t>(tamano - enviado < kBloqueHub ? tamano - enviado : kBloqueHub);
    const ssize_t n = FdLeerTodo(fd, bloque.data(), pide);
    if (n <= 0) {
      LogInfo(1, "Error al leer el fichero %s\n", L(fichero).c_str());
      Responde(c->socket, HUB_GET, nullptr, 0, error_envio);
      break;
    }
    if (!Responde(c->socket, HUB_OK, bloque.data(), static_cast<size_t>(n), "Error al enviar el paquete al cliente\n"))
      break;
    enviado += static_cast<uint64_t>(n);
  }
  close(fd);
  return true;
}

// The target is the second argument; the first is only logged. The client is told the block size,
// then sends data packets, answered with a running count, until a packet holding one zero byte
// ends the file.
bool ComandoPUT(ClienteHub* c, const ComandoPartido& cmd) {
  const std::string& fichero = Arg(cmd, 1);
  LogInfo(1, "Comando PUT '%s' '%s'\n", L(Arg(cmd, 0)).c_str(), L(fichero).c_str());
  const char* error_envio = "Error al enviar al cliente la informacion del error\n";
  LugarHub lugar;
  const int fd = c->entrada->raiz.Crea(fichero.c_str(), &lugar);
  if (fd < 0) {
    LogInfo(1, "No se ha podido crear el fichero %s\n", L(fichero).c_str());
    Responde(c->socket, HUB_PUT_CREAR, nullptr, 0, error_envio);
    return true;
  }
  // Removes the partial file through the directory and name that Crea filled in, without resolving
  // the client's path again. fd is closed here, so a return must follow.
  auto cierra_y_borra = [&] {
    close(fd);
    unlinkat(lugar.dirfd, lugar.nombre.c_str(), 0);
  };
  uint8_t bloque[4];
  // The client's Put accepts no other value than 160000 here.
  PonBE32(bloque, kBloqueHub);
  if (!Responde(c->socket, HUB_OK, bloque, sizeof bloque, "Error al enviar el tamano del paquete al cliente\n")) {
    cierra_y_borra();
    return true;
  }
  std::vector<char> datos;
  for (uint32_t paquetes = 0;;) {
    const int e = EsperaLectura(c->socket, Ajustes().tout_ms);
    if (e == 0) {
      cierra_y_borra();
      LogInfo(1, "Eliminado Cliente(sock:%d) por TimeOut\n", c->socket);
      return true;
    }
    const int r = e < 0 ? -1 : LeerDatosDesconocidosUsuario(c->socket, 0, Ajustes().paquete_max, &datos);
    if (r <= 0) {
      // The stream is broken: keep what was written and end the connection.
      close(fd);
      return false;
    }
    // datos carries one byte beyond the packet's content, which must not reach the file.
    const size_t n = datos.size() - 1;
    // The end mark is neither written nor answered.
    if (n == 1 && datos[0] == '\0') {
      close(fd);
      return true;
    }
    ++paquetes;
    if (FdEscribirTodo(fd, datos.data(), n) != 0) {
      LogInfo(1, "Error al grabar datos del fichero %s\n", L(fichero).c_str());
      if (!Responde(c->socket, HUB_PUT_GRABAR, nullptr, 0, error_envio)) {
        cierra_y_borra();
        return true;
      }
    }
    // Low byte first, while the sizes go high byte first: the 300th packet is answered 2C 01 00
    // 00.
    const uint8_t cuenta[4] = {static_cast<uint8_t>(paquetes), static_cast<uint8_t>(paquetes >> 8),
                               static_cast<uint8_t>(paquetes >> 16), static_cast<uint8_t>(paquetes >> 24)};
    if (!Responde(c->socket, HUB_OK, cuenta, sizeof cuenta, "Error al enviar el OK al cliente\n")) {
      cierra_y_borra();
      return true;
    }
  }
}

bool ComandoMKD(ClienteHub* c, const ComandoPartido& cmd) {
  LogInfo(1, "Comando MKD '%s'\n", L(Arg(cmd, 0)).c_str());
  // CreaDir gives true on success, while Borra and Mueve below give 0.
  Responde(c->socket, c->entrada->raiz.CreaDir(Arg(cmd, 0).c_str()) ? HUB_OK : HUB_MKD);
  return true;
}

bool ComandoDEL(ClienteHub* c, const ComandoPartido& cmd) {
  LogInfo(1, "Comando DEL '%s'\n", L(Arg(cmd, 0)).c_str());
  Responde(c->socket, c->entrada->raiz.Borra(Arg(cmd, 0).c_str()) == 0 ? HUB_OK : HUB_DEL);
  return true;
}

bool ComandoMOV(ClienteHub* c, const ComandoPartido& cmd) {
  LogInfo(1, "Comando MOV '%s' '%s'\n", L(Arg(cmd, 0)).c_str(), L(Arg(cmd, 1)).c_str());
  Responde(c->socket, c->entrada->raiz.Mueve(Arg(cmd, 0).c_str(), Arg(cmd, 1).c_str()) == 0 ? HUB_OK : HUB_MOV);
  return true;
}

bool ComandoGCD(ClienteHub* c, const ComandoPartido&) {
  LogInfo(1, "Comando GCD\n");
  char dir[300];
  if (getcwd(dir, sizeof dir) == nullptr) {
    Responde(c->socket, HUB_GCD);
  } else {
    RespondeTexto(c->socket, HUB_OK, dir);
  }
  return true;
}

bool ComandoDIR(ClienteHub* c, const ComandoPartido& cmd) {
  const std::string& dir = Arg(cmd, 0);
  LogInfo(1, "Comando DIR '%s'\n", L(dir).c_str());
  std::vector<std::string> ficheros, directorios;
  int nf = kMaxListado, nd = kMaxListado;
  const int r = ListaDirectorio(*c->entrada, dir.c_str(), &ficheros, &directorios, &nf, &nd);
  std::string lista;
  for (const std::string& d : directorios) lista += "[d] " + d + ",";
  for (const std::string& f : ficheros) lista += "[f] " + f + ",";
  // The result travels as one byte: -58 arrives as 198, -59 as 197 and -60 as 196.
  const int resultado = r & 0xFF;
  if (lista.empty()) {
    Responde(c->socket, resultado);
  } else {
    RespondeTexto(c->socket, resultado, lista);
  }
  return true;
}

// Entry `n` (counted from 0) of the presentation's emission files.
bool DameFicheroEmision(const char* presentacion, long n, RegistroFicheroG* reg) {
  // LeerFicheroZOP gets the same `numero` on each pass, and the entries before n are read and
  // dropped. A failed read gives false, which is also how a negative n ends, as contado never
  // equals it.
  unsigned long numero = 0;
  for (long contado = 0;; ++contado) {
    if (LeerFicheroZOP(presentacion, &numero, reg) != PERFIL_OK) return false;
    if (contado == n) return true;
  }
}

// A profile text field, trimmed of blanks, at most 255 characters.
template <size_t N>
std::string Campo(const char (&campo)[N]) {
  // The field may fill all N bytes without a zero, so it is copied into a buffer one byte longer.
  char t[N + 1];
  std::memcpy(t, campo, N);
  t[N] = '\0';
  StrTrimBlanks(t, 0);
  std::string r(t);
  if (r.size() > 255) r.resize(255);
  return r;
}

bool ComandoDEM(ClienteHub* c, const ComandoPartido& cmd) {
  const std::string& numero = Arg(cmd, 1);
  // An absent or non-numeric argument gives 0, the first entry; 2 gives the third.
  const long n = std::strtol(numero.c_str(), nullptr, 10);
  if (numero.empty()) {
    LogInfo(1, "Comando DEM\n");
  } else {
    LogInfo(1, "Comando DEM '%ld'\n", n);
  }
  char clave[33];
  RellenaPresentacion(Arg(cmd, 0).c_str(), clave);
  const std::string pres = L(Arg(cmd, 0));
  RegistroFicheroG reg;
  if (!DameFicheroEmision(clave, n, &reg)) {
    LogInfo(1, "Error al leer el fichero de emision de %s\n", pres.c_str());
    Responde(c->socket, HUB_PRESENTACION);
    return true;
  }
  const std::string nombre = Campo(reg.nombre_fichero);
  LogInfo(1, "Fichero de emision de %s:%s\n", pres.c_str(), L(nombre).c_str());
  RespondeTexto(c->socket, HUB_OK, nombre);
  return true;
}

bool ComandoDRC(ClienteHub* c, const ComandoPartido& cmd) {
  LogInfo(1, "Comando DRC\n");
  char clave[33];
  RellenaPresentacion(Arg(cmd, 0).c_str(), clave);
  const std::string pres = L(Arg(cmd, 0));
  RegistroPerfilG reg;
  if (LeerPerfilSesionZOP(kPerfilGPresentacion, clave, &reg) != PERFIL_OK) {
    LogInfo(1, "Error al leer el directorio de recepcion de %s\n", pres.c_str());
    Responde(c->socket, HUB_PRESENTACION);
    return true;
  }
  std::string dir = Campo(reg.destino_recepcion);
  // With a '%' in the path, only the part before the last separator is returned: /rx/%f gives /rx,
  // and %f alone gives ./. A backslash is looked for only when there is no slash.
  if (dir.find('%') != std::string::npos) {
    if (size_t b = dir.rfind('/'); b != std::string::npos) {
      dir.resize(b);
    } else if (b = dir.rfind('\\'); b != std::string::npos) {
      dir.resize(b);
    } else {
      dir = "./";
    }
  }
  LogInfo(1, "Directorio de Recepcion de %s:%s\n", pres.c_str(), L(dir).c_str());
  RespondeTexto(c->socket, HUB_OK, dir);
  return true;
}

bool ComandoHLP(ClienteHub*, const ComandoPartido&) {
  LogInfo(1, "Comando HLP\n");
  return true;
}

bool ComandoEXE(ClienteHub* c, const ComandoPartido& cmd) {
  const std::string& linea = Arg(cmd, 0);
  LogInfo(1, "Comando EXE '%s'\n", L(linea).c_str());
  // The permission belongs to the client's entry and is tested before anything runs; a refusal
  // gets the same result as an overlong command line.
  if (!c->entrada->exe) {
    LogInfo(1, "EXE no autorizado a HostID:%s Usuario:%s\n", TextoLog(c->host_id).c_str(),
            TextoLog(c->usuario).c_str());
    Responde(c->socket, HUB_EXE_NO_ARRANCA);
    return true;
  }
  std::string salida;
  const int estado = EjecutaComando(linea.c_str(), &salida, Ajustes().exe_max, Ajustes().exe_tout_ms);
  if (salida.empty()) {
    // Only the low byte of the state reaches the client, so -1 arrives as 255.
    Responde(c->socket, estado & 0xFF);
  } else {
    RespondeTexto(c->socket, estado & 0xFF, salida);
  }
  return true;
}

struct EntradaComando {
  const char* nombre;
  bool (*funcion)(ClienteHub*, const ComandoPartido&);
  int error;  // the command's failure reply; -1: it takes no argument
};

constexpr EntradaComando kComandos[] = {
    {"GET", ComandoGET, HUB_GET},       {"PUT", ComandoPUT, HUB_PUT_CREAR},
    {"MKD", ComandoMKD, HUB_MKD},       {"DEL", ComandoDEL, HUB_DEL},
    {"DIR", ComandoDIR, HUB_DIR_ABRIR}, {"GCD", ComandoGCD, -1},
    {"MOV", ComandoMOV, HUB_MOV},       {"DEM", ComandoDEM, HUB_PRESENTACION},
    {"DRC", ComandoDRC, HUB_PRESENTACION}, {"HLP", ComandoHLP, -1},
    {"EXE", ComandoEXE, HUB_EXE_NO_ARRANCA},
};

}  // namespace

// The name is the first three characters, and the arguments start after the first comma. Each
// argument loses its last character: MOV,a_,b plus a zero byte (n = 9) has its commas at 3 and 6,
// giving a from `a_` and b from `b` and the zero. Without that zero the last argument would be
// cut: DEL,abc gives ab. Text after a third comma is dropped.
ComandoPartido PartirComando(const char* contenido, size_t n) {
  ComandoPartido c;
  const size_t texto = strnlen(contenido, n);
  c.nombre.assign(contenido, texto < 3 ? texto : 3);
  size_t coma = std::string::npos;
  for (size_t i = 0; i < texto; ++i) {
    if (contenido[i] == ',') {
      coma = i;
      break;
    }
  }
  while (coma != std::string::npos && c.args.size() < 2) {
    size_t siguiente = std::string::npos;
    for (size_t i = coma + 1; i < texto; ++i) {
      if (contenido[i] == ',') {
        siguiente = i;
        break;
      }
    }
    // The last argument runs to n, past the first zero, so that the character dropped next is the
    // terminator and not part of the name.
    const size_t fin = siguiente == std::string::npos ? n : siguiente;
    const size_t rango = fin - (coma + 1);
    std::string a(contenido + coma + 1, rango > 0 ? rango - 1 : 0);
    // Cuts at a zero inside the argument, when bytes follow the terminator: DEL,ab, a zero and zz
    // leave ab.
    a.resize(strnlen(a.c_str(), a.size()));
    // 254 characters pass, 255 set the flag; the text itself is kept whole.
    if (a.size() > kMaxArgumento) c.largo = true;
    c.args.push_back(a);
    coma = siguiente;
  }
  return c;
}

// The two counters carry the limits in and the counts out; names are appended to the vectors,
// which are not cleared. Gives 0, -58 when the directory cannot be opened, or -59 or -60 once the
// directories or files reach their limit: with a limit of 1000, the 1000th file is kept and gives
// -60.
int ListaDirectorio(const EntradaCliente& cliente, const char* dir, std::vector<std::string>* ficheros,
                    std::vector<std::string>* directorios, int* num_ficheros, int* num_directorios) {
  const int max_ficheros = *num_ficheros, max_directorios = *num_directorios;
  *num_ficheros = *num_directorios = 0;
  const int fd = cliente.raiz.Abre(dir, O_RDONLY | O_DIRECTORY);
  DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
  if (d == nullptr) {
    // fdopendir takes over fd only on success; closedir then closes it.
    if (fd >= 0) close(fd);
    LogInfo(1, "Error al abrir directorio [%s]\n", TextoLog(dir).c_str());
    return -58;
  }
  int r = 0;
  while (r == 0) {
    const dirent* e = readdir(d);
    if (e == nullptr) break;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    unsigned char tipo = e->d_type;
    // Links, and file systems that do not report a type, need a stat; it follows links, so a link
    // is listed as what it points to, and a dangling one is skipped.
    if (tipo == DT_UNKNOWN || tipo == DT_LNK) {
      struct stat st;
      if (fstatat(dirfd(d), e->d_name, &st, 0) != 0) continue;
      tipo = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    const std::string nombre(e->d_name, strnlen(e->d_name, 255));
    if (tipo == DT_DIR) {
      directorios->push_back(nombre);
      if (++*num_directorios >= max_directorios) r = -59;
    } else if (tipo == DT_REG) {
      ficheros->push_back(nombre);
      if (++*num_ficheros >= max_ficheros) r = -60;
    }
  }
  closedir(d);
  return r;
}

// Pads the key with blanks to 26 characters: ABC becomes ABC and 23 blanks. An id of 26 to 32
// characters gets no blanks, and a longer one is cut at 32, so the 33rd byte stays zero.
void RellenaPresentacion(const char* id, char clave[33]) {
  std::memset(clave, 0, 33);
  const size_t n = strnlen(id, 32);
  std::memcpy(clave, id, n);
  if (n <= 25) std::memset(clave + n, ' ', 26 - n);
}

// Gives 0 after a failed wait or read, an unknown command or a handler's false; 1 otherwise,
// including a command refused for a long argument.
int ProcesaComando(ClienteHub* c) {
  if (EsperaLectura(c->socket, -1) < 0) return 0;
  std::vector<char> datos;
  if (LeerDatosDesconocidosUsuario(c->socket, 0, kMaxPaqueteComando, &datos) <= 0) return 0;
  const size_t n = datos.size() - 1;
  LogInfo(1, "[%s]:Recibido comando: %s\n", TextoLog(c->host_id).c_str(), TextoLog(datos.data(), n).c_str());
  const ComandoPartido cmd = PartirComando(datos.data(), n);
  for (const EntradaComando& e : kComandos) {
    if (cmd.nombre != e.nombre) continue;
    // A name longer than its field is refused whole: acting on a shortened
    // one would store, create or remove another file.
    if (cmd.largo && e.error >= 0) {
      LogInfo(1, "Comando %s: argumento de mas de %zu caracteres\n", e.nombre, kMaxArgumento);
      Responde(c->socket, e.error);
      return 1;
    }
    return e.funcion(c, cmd) ? 1 : 0;
  }
  int err = 0;
  if (EnviaPaquete(c->socket, HUB_DESCONOCIDO, nullptr, 0, &err) < 1)
    LogInfo(1, "[%s]:Error al enviar al cliente la informaci\177n de que el comando no esta implementado",
            TextoLog(c->host_id).c_str());
  return 0;
}
