// Helpers shared by the key tools.
#include "keytools/comun/herramientas.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/misc/ascii.h"
#include "common/misc/hex.h"
#include "keystore/ckds.h"
#include "keystore/ckds_escritura.h"
#include "keystore/env_passwd.h"
#include "platform/perfil/fechas_nombre.h"
#include "platform/perfil/perfil.h"
#include "platform/utiles/ficheros.h"

// The line is read to its end even when the buffer is full, so the next call starts on a fresh
// line. The result tells whether anything was read: an empty line gives true with an empty text,
// and only an end of input before the first character gives false.
bool LeeLinea(const char* pregunta, char* buf, size_t size, bool eco) {
  const bool terminal = isatty(0) != 0;
  if (terminal && pregunta != nullptr) {
    std::fputs(pregunta, stderr);
    std::fflush(stderr);
  }
  termios antes{};
  bool sin_eco = false;
  // sin_eco records that echo was really switched off, so the terminal is restored only from
  // settings that were read. TCSAFLUSH also discards what was typed before the change and not yet
  // read.
  if (terminal && !eco && tcgetattr(0, &antes) == 0) {
    termios t = antes;
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    sin_eco = tcsetattr(0, TCSAFLUSH, &t) == 0;
  }
  size_t n = 0;
  int c;
  bool leido = false;
  while ((c = std::getchar()) != EOF) {
    leido = true;
    if (c == '\n') break;
    // One byte stays free for the terminator: with size 17, sixteen characters are stored and the
    // seventeenth is read and dropped.
    if (n + 1 < size) buf[n++] = static_cast<char>(c);
  }
  if (size > 0) buf[n] = '\0';
  if (sin_eco) {
    // The user's own newline was not echoed, so one is written to keep later messages off the
    // prompt's line.
    tcsetattr(0, TCSAFLUSH, &antes);
    std::fputc('\n', stderr);
  }
  return leido;
}

bool LeeLineaMayusculas(char* buf) {
  if (!LeeLinea(nullptr, buf, 17, false)) return false;
  for (char* p = buf; *p != '\0'; ++p) *p = AsciiMayuscula(*p);
  return true;
}

int ParidadHex(const char* dos) {
  // Both characters must already be known to be hexadecimal, because HexValor answers a negative
  // number for others. For "A7" the value is 10 * 16 + 7 = 167, which has five set bits.
  const int v = HexValor(dos[0]) * 16 + HexValor(dos[1]);
  return __builtin_popcount(static_cast<unsigned>(v) & 0xFFu);
}

int ValidaClaveHex(char* clave) {
  if (std::strlen(clave) != 32) return 1;
  for (char* p = clave; *p != '\0'; ++p) {
    // A refusal here leaves the characters before the bad one already in upper case.
    if (HexValor(*p) < 0) return 2;
    *p = AsciiMayuscula(*p);
  }
  return 0;
}

int ByteParidadPar(const char* clave) {
  for (int i = 0; i < 16; ++i) {
    // Needs a text of 32 digits, as ValidaClaveHex accepts. The position counts from 1 so that 0
    // can mean none: a bad byte at digits 6 and 7 is found with i = 3 and gives 4.
    if (ParidadHex(clave + 2 * i) % 2 == 0) return i + 1;
  }
  return 0;
}

int AltaClaveDes(const char* label, const char* clave_hex, bool nueva, std::string* guardado) {
  const size_t n = std::strlen(clave_hex);
  if (n != 16 && n != 32) return CKDS_TDES_UNA_CLAVE;
  DesBlock k[2]{};
  bool ok = HexToBlock(clave_hex, &k[0]);
  int cuantas = 1;
  // Thirty-two digits count as two keys only when the second half differs from the literal
  // compared here. Otherwise just the first half is converted and cuantas stays 1, as for a
  // 16-digit text.
  if (n == 32 && std::strcmp(clave_hex + 16, "0000000000000000") != 0) {
    ok = ok && HexToBlock(clave_hex + 16, &k[1]);
    cuantas = 2;
  }
  // A text that does not convert gives CKDS_CORRUPTO without calling the key store. The blocks are
  // wiped below on both outcomes.
  int rc = ok ? CkdsAltaClave(label, k, cuantas, nueva, guardado) : CKDS_CORRUPTO;
  DesBorra(k, sizeof k);
  return rc;
}

namespace {
// Runs `op` on the master key given as 32 hexadecimal characters; the text
// and the key blocks are wiped.
int ConClaveMaestraHex(char* clave, int (*op)(const DesBlock hmk[2])) {
  DesBlock hmk[2];
  HexToBlock(clave, &hmk[0]);
  HexToBlock(clave + 16, &hmk[1]);
  // The text is wiped before op runs and whatever op returns, so a caller that compares and then
  // installs needs a separate copy for each call.
  DesBorra(clave, 32);
  const int rc = op(hmk);
  DesBorra(hmk, sizeof hmk);
  return rc;
}
}  // namespace

int InstalaClaveMaestraHex(char* clave) { return ConClaveMaestraHex(clave, CkdsInstalaHMK); }
int ComparaClaveMaestraHex(char* clave) { return ConClaveMaestraHex(clave, CkdsComparaHMK); }

int AltaClaveDesNueva(const char* label, const char* clave_hex) { return AltaClaveDes(label, clave_hex, true); }

std::string PasswordsAnteriores(const char* codigo, int candidato) {
  // A code that is not exactly nine characters long gives no password, whichever candidate is
  // asked for.
  if (codigo == nullptr || std::strlen(codigo) != 9) return "";
  const char* p = nullptr;
  if (candidato == 9) {
    p = env_passwd_incorporada(codigo);
  } else if (candidato == 10) {
    const char* ruta = std::getenv(PASSWD_SECRETO_ANTERIOR_ENV);
    // A variable that is unset or empty counts as no former secret, and p stays null.
    if (ruta != nullptr && ruta[0] != '\0') p = env_passwd_secreto(ruta, codigo);
  }
  return p != nullptr ? std::string(p) : std::string();
}

std::string CodigoLocal() {
  Perfil_local pl{};
  if (LeerPerfilLocal(&pl) != 0) return "";
  // The field may fill its whole array without a terminator, so its length is bounded by the array
  // size.
  std::string c(pl.codigo_local, strnlen(pl.codigo_local, sizeof pl.codigo_local));
  while (!c.empty() && c.back() == ' ') c.pop_back();
  while (!c.empty() && c.front() == ' ') c.erase(c.begin());
  return c;
}

std::string BinarioAHex(const unsigned char* datos, size_t n) { return HexDeBytes(datos, n, true); }

namespace {

// Clearing the whole field first leaves no bytes of a longer former value behind the terminator.
// valor must not point into campo, as it would be cleared before the copy. A value that does not
// fit is cut to ancho - 1 characters without notice.
void Pon(char* campo, size_t ancho, const char* valor) {
  std::memset(campo, 0, ancho);
  std::snprintf(campo, ancho, "%s", valor);
}

}  // namespace

// The optional outputs are reset first, so an early failure leaves them saying that nothing
// changed. The first entry is then read: if there is none, one is added; if it stands, only its
// file name is replaced. error must not be null, unlike the other outputs.
int ConfigFicheroEmision(const char* presentacion, const char* ruta, std::string* anterior, bool* anadido,
                         std::string* error, EntradaPrevia* previa) {
  if (anterior != nullptr) anterior->clear();
  if (anadido != nullptr) *anadido = false;
  if (previa != nullptr) *previa = EntradaPrevia{};
  // NOMBRE FICHERO is a pattern of the load: the file's path is stored
  // with its wildcard characters escaped, so that it names that file only.
  const std::string patron = PatronLiteral(ruta);
  // Equal size is refused too, since the terminator needs a byte. The escaped pattern is measured
  // because it can be longer than the path, and Pon would cut it silently.
  if (patron.size() >= sizeof(RegistroFicheroG::nombre_fichero)) {
    *error = "[Fichero][" + std::string(presentacion) + "]:ruta demasiado larga\n";
    return 0;
  }
  // Stored as it is: a name the profile language would read as a date
  // would come back from a dump as another file.
  if (const std::string m = MotivoFechasNombre("NOMBRE FICHERO", patron); !m.empty()) {
    *error = "[Fichero][" + std::string(presentacion) + "]:" + m + "\n";
    return 0;
  }
  RegistroFicheroG reg{};
  // Starting from zero, the read returns the first entry of the presentation.
  unsigned long numero = 0;
  int rc = LeerFicheroZOP(presentacion, &numero, &reg);
  char texto[128];
  if (rc == PERFIL_NO_EXISTE) {
    reg = RegistroFicheroG{};
    reg.tipo = 'F';
    Pon(reg.presentacion, sizeof reg.presentacion, presentacion);
    Pon(reg.nombre_fichero, sizeof reg.nombre_fichero, patron.c_str());
    Pon(reg.formato, sizeof reg.formato, "F");
    Pon(reg.longitud_registro, sizeof reg.longitud_registro, "00823");  // 823 in five digits
    Pon(reg.alfabeto, sizeof reg.alfabeto, "A");
    Pon(reg.traducir, sizeof reg.traducir, "N");
    Pon(reg.compresion, sizeof reg.compresion, "N");
    Pon(reg.delimitador, sizeof reg.delimitador, "N");
    rc = AnadirFicheroZOP(presentacion, &reg);
    if (rc == PERFIL_REPETIDO) {
      *error = "[AnadirFichero]:" + MotivoFicheroRepetido(presentacion, reg, 0) + "\n";
      return 0;
    }
    if (rc != 0) {
      std::snprintf(texto, sizeof texto, "[AnadirFichero][%.32s]:rc=%d\n", presentacion, rc);
      *error = texto;
      return 0;
    }
    if (anadido != nullptr) *anadido = true;
    // habia keeps its false value here, which makes RestauraFicheroEmision delete the entry
    // instead of writing a former record back.
    if (previa != nullptr) {
      previa->cambiada = true;
      previa->registro = reg;  // its number as stored
    }
    return 1;
  }
  if (rc != 0) {
    std::snprintf(texto, sizeof texto, "[LeerFichero][%.32s]:rc=%d\n", presentacion, rc);
    *error = texto;
    return 0;
  }
  // Another spelling of the file the entry names leaves it as it is: the
  // store's own rule says which entry lists the file.
  const std::string viejo(reg.nombre_fichero, strnlen(reg.nombre_fichero, sizeof reg.nombre_fichero));
  // The copy must be taken before Pon overwrites the name, because the restore puts this record
  // back byte for byte.
  const RegistroFicheroG guardado = reg;
  Pon(reg.nombre_fichero, sizeof reg.nombre_fichero, patron.c_str());
  const unsigned long entrada = std::strtoul(reg.orden_fichero, nullptr, 10);
  // Success with nothing written: anterior stays empty and previa->cambiada false, so a later
  // restore does nothing. The test for zero keeps an order text without a number from matching a
  // zero answer.
  if (entrada != 0 && EntradaConFichero(presentacion, reg, 0) == entrada) return 1;
  rc = ModificarFicheroZOP(presentacion, entrada, &reg);
  if (rc == PERFIL_REPETIDO) {
    *error = "[ModificarFichero]:" + MotivoFicheroRepetido(presentacion, reg, entrada) + "\n";
    return 0;
  }
  if (rc != 0) {
    std::snprintf(texto, sizeof texto, "[ModificarFichero][%.32s]:rc=%d\n", presentacion, rc);
    *error = texto;
    return 0;
  }
  // The former name and record are handed over only once the change is stored, so a failed change
  // is never reported as one to undo.
  if (anterior != nullptr) *anterior = viejo;
  if (previa != nullptr) {
    previa->cambiada = true;
    previa->habia = true;
    previa->registro = guardado;
  }
  return 1;
}

int RestauraFicheroEmision(const char* presentacion, const EntradaPrevia& previa, std::string* error) {
  if (!previa.cambiada) return 1;
  const unsigned long numero = std::strtoul(
      std::string(previa.registro.orden_fichero, strnlen(previa.registro.orden_fichero, sizeof previa.registro.orden_fichero))
          .c_str(),
      nullptr, 10);
  char texto[128];
  int rc = 0;
  if (!previa.habia) {
    rc = BorrarFicheroZOP(numero, presentacion);
    // An entry that is already gone counts as removed, so the restore can be repeated.
    if (rc == 0 || rc == PERFIL_NO_EXISTE) return 1;
    std::snprintf(texto, sizeof texto, "[BorrarFichero][%.32s]:rc=%d\n", presentacion, rc);
    *error = texto;
    return 0;
  }
  // The whole list in one save, which stores rows as given: the former
  // record keeps its bytes (a rewrite of the entry alone would normalise
  // its name), the other entries stay as stored.
  std::vector<RegistroFicheroG> filas;
  bool puesta = false;
  unsigned long cursor = 0;
  RegistroFicheroG r{};
  // leidos keeps the rows exactly as read, while filas is the same list with the former record in
  // its place. The save needs both: one to check against, the other to store.
  std::vector<RegistroFicheroG> leidos;
  while ((rc = LeerFicheroZOP(presentacion, &cursor, &r)) == 0) {
    leidos.push_back(r);
    // After a read the cursor stands one past the row returned: for entry 3 it is 4, so cursor - 1
    // is the number to compare.
    if (cursor - 1 == numero) {
      filas.push_back(previa.registro);
      puesta = true;
    } else {
      filas.push_back(r);
    }
  }
  // Only PERFIL_NO_EXISTE marks the end of the list. After another error filas would be
  // incomplete, and saving it as the whole list would lose the rows not read.
  if (rc != PERFIL_NO_EXISTE) {
    std::snprintf(texto, sizeof texto, "[LeerFichero][%.32s]:rc=%d\n", presentacion, rc);
    *error = texto;
    return 0;
  }
  if (!puesta) return 1;  // removed since: that removal stands
  // Saved against the entries read: one added, removed or changed in
  // between makes the save refuse rather than drop it or write it over.
  size_t fila = 0, otra = 0;
  rc = GuardarFicherosZOP(presentacion, nullptr, false, nullptr, leidos, filas.data(), filas.size(), &fila, &otra);
  if (rc != 0) {
    std::snprintf(texto, sizeof texto, "[GuardarFicheros][%.32s]:rc=%d\n", presentacion, rc);
    *error = texto;
    return 0;
  }
  return 1;
}
