// desimport: copies labelled DES keys from another installation's key
// store into this one. The source master key is opened with the source
// installation's key-encrypting key; the operator proves knowledge of it
// by typing its first four digits (without echo).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/misc/ascii.h"
#include "common/misc/ayuda.h"
#include "common/misc/salida_local.h"
#include "common/misc/texto_tecleado.h"
#include "keystore/ckds.h"
#include "keystore/ckds_escritura.h"
#include "keystore/ckds_registro.h"
#include "keystore/des.h"
#include "keytools/comun/herramientas.h"
#include "platform/perfil/limites.h"

static_assert(sizeof(RegistroCkds::label) == kLimiteLabelClave);

namespace {

const char* g_prog = "desimport";
inline constexpr const char KEK_ORIGEN_ENV[] = "QVN_CKDS_KEK_ORIGEN";

// The usage text: the refusals print it on the error stream, "--help" on
// the standard output.
void Ayuda(FILE* f) {
  std::fprintf(f, "%s. Importacion de claves DES de otra instalacion.\n", g_prog);
  std::fprintf(f, "\nUso: %s [ -s ] -f<f> [--] [etiquetas]\n", g_prog);
  std::fprintf(f, "    -s : el fichero origen tiene claves simples (registros de 31 bytes)\n");
  std::fprintf(f, "    -f<f>: fichero de claves DES origen\n");
  std::fprintf(f, "    -- : fin de opciones\n");
  std::fprintf(f, "etiquetas: labels de las claves a importar (todas si no se indica ninguna)\n");
  std::fprintf(f, "Los 4 primeros caracteres de la Clave Maestra origen se piden sin eco.\n");
  std::fprintf(f, "La clave de cifrado origen es cfg/ckds.kek junto al fichero origen, o %s.\n", KEK_ORIGEN_ENV);
}

[[noreturn]] void Uso(const char* opcion, const char* mensaje) {
  std::fprintf(stderr, "\n%s: %s %s\n\n", g_prog, opcion, mensaje);
  Ayuda(stderr);
  std::exit(1);
}

struct Origen {
  std::string ruta;
  bool simple = false;
  DesBlock hmk[2];
};

// Deciphers the 16 digits `hex` (one key half) under the source master key:
// single DES under K1 for a single-key store, else K1 K2 K1.
bool Descifra(const Origen& o, const char* hex, char out[17]) {
  DesBlock b;
  if (!HexToBlock(hex, &b)) return false;
  DesSchedule s1, s2;
  des_schedule(&o.hmk[0], &s1);
  if (o.simple) {
    b = DesDescifraBloque(s1, b);
  } else {
    des_schedule(&o.hmk[1], &s2);
    b = DesDescifraBloque(s1, DesCifraBloque(s2, DesDescifraBloque(s1, b)));
  }
  BlockToHex(&b, out);
  DesBorra(&b, sizeof b);
  DesBorra(&s1, sizeof s1);
  DesBorra(&s2, sizeof s2);
  return true;
}

// Imports one label (or every key entry when `label` is null). 1 when every
// key was imported.
int ImportaClavesDes(const Origen& o, const char* label) {
  FILE* f = std::fopen(o.ruta.c_str(), "rb");
  if (f == nullptr) return 0;
  int ok = 1;
  char linea[128];
  // A label longer than an entry's 14 bytes names none (never cut to one).
  char buscada[15] = {};
  if (label != nullptr) std::snprintf(buscada, sizeof buscada, "%-14.14s", label);
  const bool cabe = label == nullptr || std::strlen(label) <= kLimiteLabelClave;
  bool encontrada = false;
  while (std::fgets(linea, sizeof linea, f) != nullptr) {
    size_t n = std::strlen(linea);
    if (n > 0 && linea[n - 1] == '\n') linea[--n] = '\0';
    if (n < 14) continue;
    std::string lab(linea, 14);
    if (label != nullptr) {
      if (!cabe || lab != buscada) continue;
    } else if (lab.compare(0, 3, "SI0") == 0 || lab == CKDS_LABEL_TRANSPORTE) {
      continue;
    }
    encontrada = true;
    std::string hex(linea + 14);
    while (!hex.empty() && hex.back() == ' ') hex.pop_back();
    while (lab.size() > 0 && lab.back() == ' ') lab.pop_back();
    bool valida = true;
    if (o.simple) {
      if (hex.size() > 16) {
        std::printf("WARN[%s-%s]: longitud de clave simple truncada(%d)\n", o.ruta.c_str(), lab.c_str(),
                    static_cast<int>(hex.size()));
        hex.resize(16);
      }
      valida = hex.size() == 16;
    } else {
      valida = hex.size() == 32;
    }
    if (!valida) {
      std::printf("%s-%s: longitud de clave incorrecta(%d)\n", o.ruta.c_str(), lab.c_str(), static_cast<int>(hex.size()));
      ok = 0;
    } else {
      char claro[33] = {};
      bool bien = Descifra(o, hex.c_str(), claro);
      if (bien && !o.simple) {
        if (hex.compare(16, 16, "0000000000000000") == 0) {
          std::memcpy(claro + 16, "0000000000000000", 16);
        } else {
          bien = Descifra(o, hex.c_str() + 16, claro + 16);
        }
      }
      if (!bien) {
        std::printf("%s-%s: longitud de clave incorrecta(%d)\n", o.ruta.c_str(), lab.c_str(),
                    static_cast<int>(hex.size()));
        ok = 0;
      } else {
        std::string guardado;
        const int rc = AltaClaveDes(std::string(linea, 14).c_str(), claro, false, &guardado);
        DesBorra(claro, sizeof claro);
        if (rc != CKDS_OK) {
          std::printf("%s-%s: error en alta (rc=%d)\n", o.ruta.c_str(), lab.c_str(), rc);
          ok = 0;
          if (rc == CKDS_HMK) break;
        } else if (!guardado.empty()) {
          std::printf("%s-%s: la clave anterior queda en %s\n", o.ruta.c_str(), lab.c_str(), guardado.c_str());
        }
      }
    }
    if (label != nullptr) break;
  }
  std::fclose(f);
  if (label != nullptr && !encontrada) {
    std::printf("%s-%s: no encontrada\n", o.ruta.c_str(), label);
    ok = 0;
  }
  return ok;
}

// True when the origin's key file holds an entry labelled `label`.
bool TieneLabel(const Origen& o, const std::string& label) {
  if (label.size() > kLimiteLabelClave) return false;
  FILE* f = std::fopen(o.ruta.c_str(), "rb");
  if (f == nullptr) return false;
  char buscada[15] = {};
  std::snprintf(buscada, sizeof buscada, "%-14.14s", label.c_str());
  char linea[128];
  bool hay = false;
  while (!hay && std::fgets(linea, sizeof linea, f) != nullptr) hay = std::strncmp(linea, buscada, 14) == 0;
  std::fclose(f);
  return hay;
}

// A typed label as the key file holds it: decoded as the doors that store
// labels decode it, or as given (a label an earlier build stored in UTF-8).
// Neither there: the label as typed, which ImportaClavesDes reports.
std::string LabelGuardada(const Origen& o, const char* tecleada) {
  std::string label;
  if (!BuscaTecleado(tecleada, [&o](const std::string& n) { return TieneLabel(o, n); }, &label)) return tecleada;
  return label;
}

std::string KekOrigen(const std::string& ruta) {
  const char* v = std::getenv(KEK_ORIGEN_ENV);
  if (v != nullptr && v[0] != '\0') return v;
  const size_t barra = ruta.rfind('/');
  const std::string dir = barra == std::string::npos ? "." : ruta.substr(0, barra);
  return dir + "/cfg/ckds.kek";
}

}  // namespace

int main(int argc, char** argv) {
  SalidaEnLocale();
  g_prog = NombrePrograma(argv[0]);
  AyudaSiSePide(argc, argv, [] { Ayuda(stdout); });
  Origen o;
  int i = 1;
  for (; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] != '-') break;
    if (std::strcmp(a, "--") == 0) {
      ++i;
      break;
    }
    switch (AsciiMinuscula(a[1])) {
      case 's': o.simple = true; break;
      case 'f': o.ruta = a + 2; break;
      case 'k': Uso("-k", ": la clave no se admite en la linea de comandos");
      default: Uso(a, ": argumento invalido");
    }
  }
  if (o.ruta.empty()) Uso("", "debe indicar -f");
  // A label longer than the store's entries would be cut to another key's
  // (the installation's own one, perhaps): refused before anything is read.
  // The label checked is the one the store would hold: found, or decoded.
  for (int j = i; j < argc; ++j) {
    std::string label;
    BuscaTecleado(argv[j], [&o](const std::string& n) { return TieneLabel(o, n); }, &label);
    if (const std::string m = MotivoLimite("etiqueta", label, kLimiteLabelClave); !m.empty())
      Uso(argv[j], (": " + m).c_str());
  }

  FILE* f = std::fopen(o.ruta.c_str(), "rb");
  if (f == nullptr) {
    std::printf("%s: %s\n", o.ruta.c_str(), std::strerror(errno));
    return -2;
  }
  std::fclose(f);
  const std::string kek = KekOrigen(o.ruta);
  const int rc = o.simple ? CkdsLeeHMKFicheroSimple(o.ruta.c_str(), kek.c_str(), o.hmk)
                          : CkdsLeeHMKFichero(o.ruta.c_str(), kek.c_str(), o.hmk);
  if (rc != CKDS_OK) {
    std::printf("%s: formato incorrecto\n%s\n", o.ruta.c_str(), CkdsDetalleError());
    return -2;
  }
  char cuatro[8] = {};
  LeeLinea("Introduzca los 2 primeros valores de HMK (4 caract. en hex): ", cuatro, sizeof cuatro, false);
  char primeros[17];
  BlockToHex(&o.hmk[0], primeros);
  bool igual = std::strlen(cuatro) == 4;
  for (int k = 0; k < 4 && igual; ++k)
    igual = AsciiMayuscula(cuatro[k]) == primeros[k];
  DesBorra(primeros, sizeof primeros);
  DesBorra(cuatro, sizeof cuatro);
  if (!igual) {
    std::printf("%s: HMK incorrecta\n", g_prog);
    DesBorra(o.hmk, sizeof o.hmk);
    return -2;
  }
  int todo = 1;
  if (i >= argc) {
    todo = ImportaClavesDes(o, nullptr);
  } else {
    for (; i < argc; ++i) todo &= ImportaClavesDes(o, LabelGuardada(o, argv[i]).c_str());
  }
  DesBorra(o.hmk, sizeof o.hmk);
  return todo ? 0 : -2;
}
