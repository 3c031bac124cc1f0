// Destination file-name templates of the unload converters (module
// "template"). One template per process, parsed on the first file of an
// unload and kept until Tmp_Reset.
#include "convert/lib/plantilla.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <vector>

#include "convert/lib/traza.h"
#include "platform/utiles/cadenas.h"

using qvn::conv::Traza;

namespace {

const char* kAmbito = "template";
constexpr int kMaxAncho = TMP_MAX_NOMBRE;
constexpr int kMaxServidor = 64;

// One piece of a parsed template. The width means different things by letter: a minimum number of
// digits for times and the counter, a maximum length for 'i' and 'o', and for a year of 1 to 3
// digits the low digits kept.
struct Item {
  bool variable = false;
  std::string texto;  // constant item
  char letra = 0;     // variable item
  int ancho = 0;      // 0 = none
};

// The process's template with the state that advances from name to name. Read and changed under
// g_mutex.
struct Plantilla {
  bool cargada = false;
  std::vector<Item> items;
  unsigned contador = 0;
  int atributo = TMP_CREAR;
};

Plantilla g_plantilla;
std::mutex g_mutex;

// strchr also finds the terminating NUL, so c == 0 has to be refused apart.
bool LetraValida(char c) { return strchr("DMYhmsicio", c) != nullptr && c != 0; }

// Splits the text into constant and variable items: "ab%3c.txt" gives "ab", the counter with width
// 3, and ".txt". A '%' cannot be written literally, since "%%" fails on its second character. On
// false, `items` may already hold the first pieces.
bool Parsear(const char* texto, std::vector<Item>* items) {
  std::string constante;
  for (const char* p = texto; *p;) {
    if (*p != '%') {
      constante += *p++;
      continue;
    }
    p++;
    int ancho = 0;
    while (*p >= '0' && *p <= '9') {
      ancho = ancho * 10 + (*p - '0');
      // Clamped at each digit, so a long run of digits cannot overflow the int, and Numero's
      // buffer has room for whatever width gets through.
      if (ancho > kMaxAncho) ancho = kMaxAncho;
      p++;
    }
    if (*p == 0 || !LetraValida(*p)) return false;
    if (!constante.empty()) {
      Item c;
      c.texto = constante;
      items->push_back(c);
      constante.clear();
    }
    Item v;
    v.variable = true;
    v.letra = *p++;
    v.ancho = ancho;
    items->push_back(v);
  }
  if (!constante.empty()) {
    Item c;
    c.texto = constante;
    items->push_back(c);
  }
  return true;
}

// Pads with zeros but never cuts: 7 with width 3 gives "007", 1000 with width 3 stays "1000".
std::string Numero(unsigned valor, int ancho) {
  char b[kMaxAncho + 32];
  snprintf(b, sizeof b, "%0*u", ancho, valor);
  return b;
}

std::string Cortar(const std::string& s, int ancho) {
  return ancho > 0 && static_cast<size_t>(ancho) < s.size() ? s.substr(0, static_cast<size_t>(ancho)) : s;
}

// Builds one file name. The clock is read once, so the date and time items of a name agree with
// each other. Each 'c' item advances the counter, so two of them in one template take consecutive
// numbers. The caller holds g_mutex.
std::string Expandir(Plantilla& pl, const char* origen) {
  time_t ahora = time(nullptr);
  struct tm t;
  localtime_r(&ahora, &t);
  std::string nombre;
  for (const Item& it : pl.items) {
    if (!it.variable) {
      nombre += it.texto;
      continue;
    }
    switch (it.letra) {
      case 'D':
        nombre += Numero(static_cast<unsigned>(t.tm_mday), it.ancho ? it.ancho : 2);
        break;
      case 'M':
        nombre += Numero(static_cast<unsigned>(t.tm_mon + 1), it.ancho ? it.ancho : 2);
        break;
      case 'Y': {
        unsigned anio = static_cast<unsigned>(t.tm_year + 1900);
        // Numero does not shorten, so a short year is reduced first: 2024 gives "24" with width 2
        // and "024" with width 3. Larger widths pad the full year.
        if (it.ancho >= 1 && it.ancho <= 3) {
          unsigned mod = it.ancho == 1 ? 10 : it.ancho == 2 ? 100 : 1000;
          nombre += Numero(anio % mod, it.ancho);
        } else {
          nombre += Numero(anio, it.ancho ? it.ancho : 4);
        }
        break;
      }
      case 'h':
        nombre += Numero(static_cast<unsigned>(t.tm_hour), it.ancho ? it.ancho : 2);
        break;
      case 'm':
        nombre += Numero(static_cast<unsigned>(t.tm_min), it.ancho ? it.ancho : 2);
        break;
      case 's':
        nombre += Numero(static_cast<unsigned>(t.tm_sec), it.ancho ? it.ancho : 2);
        break;
      case 'c':
        nombre += it.ancho ? Numero(pl.contador, it.ancho) : std::to_string(pl.contador);
        pl.contador++;
        break;
      case 'i': {
        const char* srv = getenv("QVN_SRV_NAME");
        // An unset variable expands to nothing, which is why Casa lets an 'i' item match an empty
        // text.
        std::string s = srv ? std::string(srv).substr(0, kMaxServidor) : std::string();
        nombre += Cortar(s, it.ancho);
        break;
      }
      case 'o':
        nombre += Cortar(origen, it.ancho);
        break;
      default:
        break;
    }
  }
  return nombre;
}

// For callers that already hold g_mutex, which is not recursive. Parses into a local list, so a
// bad template leaves the current state untouched. A loaded template is not replaced: Tmp_Reset
// has to come first. The attribute is left to the caller.
bool InicializarBloqueado(const char* texto) {
  if (g_plantilla.cargada || texto == nullptr || *texto == 0) return false;
  std::vector<Item> items;
  if (!Parsear(texto, &items)) return false;
  g_plantilla.items = std::move(items);
  g_plantilla.cargada = true;
  g_plantilla.contador = 0;
  return true;
}

// Derives the template text and attribute from the destination field.
// False when the field cannot be examined. `traza`: the unload's log line
// about a missing directory.
bool Derivar(const char* destino, std::string* texto, int* atributo, bool traza = true) {
  std::string campo(destino ? destino : "");
  if (campo.size() > TMP_MAX_NOMBRE) campo.resize(TMP_MAX_NOMBRE);
  if (campo.empty()) {
    *texto = "./%o";
    *atributo = TMP_DIRECTORIO;
    return true;
  }
  struct stat st;
  // stat follows links, so a link to a directory counts as a directory. The result depends on the
  // disk at the time of the call: the same field is a directory or a file name according to what
  // exists.
  if (stat(campo.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      *texto = campo + "/%o";
      *atributo = TMP_DIRECTORIO;
      return true;
    }
  } else if (errno == ENOENT || errno == ENOTDIR) {
    // Nothing exists there to tell a directory from a file, so the final slash decides.
    if (campo.back() == '/') {
      if (traza) Traza(nullptr, 1, "[names.c][IsDir] path[%s] no existe y es un directorio\n", campo.c_str());
      *texto = campo + "/%o";
      *atributo = TMP_DIRECTORIO;
      return true;
    }
  } else {
    // Other errors, such as a denied search permission, leave the kind of path unknown, so no
    // template is guessed.
    return false;
  }
  // A file path: a '+' or '-' in front of the last component is removed;
  // '+' asks for appending.
  *atributo = TMP_CREAR;
  // "/a/+b.txt" becomes "/a/b.txt" with TMP_ANADIR, and "/a/-b.txt" the same path with TMP_CREAR.
  // One sign is removed, so "-+b" creates a file named "+b".
  size_t barra = campo.rfind('/');
  size_t ini = barra == std::string::npos ? 0 : barra + 1;
  if (ini < campo.size() && (campo[ini] == '+' || campo[ini] == '-')) {
    if (campo[ini] == '+') *atributo = TMP_ANADIR;
    campo.erase(ini, 1);
  }
  *texto = campo;
  return true;
}

constexpr const char* kPrefijoTemporal = ".qvn";
constexpr const char* kSufijoTemporal = ".tmp";

bool Digitos(std::string_view t) {
  return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
}

// ".qvn<pid>_<n>.tmp".
bool EsNombreTemporal(std::string_view n) {
  const std::string_view pre = kPrefijoTemporal, suf = kSufijoTemporal;
  // The length test comes first because the subtraction below is unsigned and would wrap on a name
  // shorter than prefix and suffix together.
  if (n.size() <= pre.size() + suf.size() || n.substr(0, pre.size()) != pre || !n.ends_with(suf)) return false;
  const std::string_view medio = n.substr(pre.size(), n.size() - pre.size() - suf.size());
  // Splitting at the first '_' is enough: a second one would fall in the right half and fail
  // Digitos.
  const size_t raya = medio.find('_');
  return raya != std::string_view::npos && Digitos(medio.substr(0, raya)) && Digitos(medio.substr(raya + 1));
}

// Whether `texto` is what `items` expand to: a constant as written, a
// time item or the counter one digit or more, the server name any text
// and the source name one character or more (at most its width), neither
// holding '/'. With `cortado` (the whole name was cut at TMP_MAX_NOMBRE) a
// text that ends inside the expansion counts too.
bool Casa(const std::vector<Item>& items, std::string_view texto, bool cortado) {
  // Follows all possible splits at once instead of backtracking. With items 'o' of width 3, "."
  // and 'c' on "ab.12", the first reaches positions 1, 2 and 3, the "." matches just from 2 and
  // reaches 3, and the counter reaches 4 and 5. Position 5 is the end, so the text matches.
  const size_t n = texto.size();
  // alcanza[p]: the items so far expand to texto[0, p).
  std::vector<char> alcanza(n + 1, 0);
  alcanza[0] = 1;
  for (const Item& it : items) {
    std::vector<char> sig(n + 1, 0);
    for (size_t p = 0; p <= n; ++p) {
      if (!alcanza[p]) continue;
      // The text ran out before this item, so whatever it and the later ones gave was cut off.
      if (cortado && p == n) return true;
      if (!it.variable) {
        const std::string_view resto = texto.substr(p);
        if (resto.substr(0, it.texto.size()) == it.texto) {
          sig[p + it.texto.size()] = 1;
        } else if (cortado && resto.size() < it.texto.size() && it.texto.compare(0, resto.size(), resto) == 0) {
          // The cut fell inside this constant: the text ends with its beginning.
          return true;
        }
        continue;
      }
      const bool cifras = std::strchr("DMYhmsc", it.letra) != nullptr;
      const size_t minimo = it.letra == 'i' ? 0 : 1;
      // Only 'o' is bounded by its width. Numbers may exceed theirs, as a counter of width 3 does
      // after 999.
      const size_t maximo = it.letra == 'o' && it.ancho > 0 ? static_cast<size_t>(it.ancho) : n - p;
      if (minimo == 0) sig[p] = 1;
      for (size_t q = p; q < n && q - p < maximo; ++q) {
        const char c = texto[q];
        if (c == '/' || (cifras && (c < '0' || c > '9'))) break;
        sig[q + 1] = 1;
      }
    }
    alcanza.swap(sig);
  }
  return alcanza[n] != 0;
}

// The template's items split at its last '/': those of the directory part
// (the '/' included) and those of the name.
void Partir(const std::vector<Item>& items, std::vector<Item>* dir, std::vector<Item>* nombre) {
  dir->clear();
  *nombre = items;
  // Searches from the end. "/a/x%D/b%o" gives the directory items "/a/x", 'D', "/" and the name
  // items "b", 'o'. With no slash in a constant, the directory list stays empty and all items
  // belong to the name.
  for (size_t i = items.size(); i-- > 0;) {
    const size_t barra = items[i].variable ? std::string::npos : items[i].texto.rfind('/');
    if (barra == std::string::npos) continue;
    dir->assign(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(i));
    Item d;
    d.texto = items[i].texto.substr(0, barra + 1);
    dir->push_back(d);
    nombre->assign(items.begin() + static_cast<std::ptrdiff_t>(i) + 1, items.end());
    if (barra + 1 < items[i].texto.size()) {
      Item c;
      c.texto = items[i].texto.substr(barra + 1);
      nombre->insert(nombre->begin(), c);
    }
    return;
  }
}

// A directory as the file system resolves it (what exists of it; the rest
// as written, "." and ".." taken lexically); "" when it cannot be.
std::string Resuelto(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // A path without a directory part refers to the current directory.
  if (dir.empty()) dir = ".";
  std::error_code ec;
  const std::filesystem::path r = std::filesystem::weakly_canonical(dir, ec);
  if (ec) return std::string();
  std::string t = r.string();
  while (t.size() > 1 && t.back() == '/') t.pop_back();
  return t;
}

// Returns false in every case, so that a check can record its reason and fail in one statement.
// `motivo` may be null.
bool Rechaza(std::string* motivo, const std::string& texto) {
  if (motivo != nullptr) *motivo = texto;
  return false;
}

}  // namespace

// EsNombreTemporal recognises this form, so the two must change together. Directory "/a", pid 12
// and n 3 give "/a/.qvn12_3.tmp".
std::string Tmp_NombreTemporal(const std::string& directorio, long pid, unsigned n) {
  return directorio + "/" + kPrefijoTemporal + std::to_string(pid) + "_" + std::to_string(n) + kSufijoTemporal;
}

// Checks that `ruta` is a path the destination can produce. It derives the template again from
// `destino`, without touching the loaded one or its lock, then compares in turn the kind of
// operation, the name, and the directory, both as written and as resolved. The first mismatch ends
// the check with its reason.
bool Tmp_RutaDeDestino(const std::string& destino, char tipo, const std::string& ruta, std::string* motivo,
                       size_t* fijo_ruta) {
  char campo[TMP_MAX_NOMBRE + 2];
  std::snprintf(campo, sizeof campo, "%s", destino.c_str());
  StrTrimBlanks(campo, sizeof campo);
  const std::string d = campo;
  std::string texto;
  int atributo = TMP_CREAR;
  std::vector<Item> items;
  if (!Derivar(campo, &texto, &atributo, false) || !Parsear(texto.c_str(), &items)) {
    return Rechaza(motivo, "destino de recepcion (" + d + ") no valido");
  }
  // A temporary file is only ever removed: one beside the destination is
  // the unload's whatever the destination asks for.
  if ((tipo == 'A' && atributo != TMP_ANADIR) || (tipo == 'R' && atributo == TMP_ANADIR) ||
      (tipo != 'A' && tipo != 'T' && tipo != 'R')) {
    return Rechaza(motivo, ruta + ": " +
                               (tipo == 'A' ? "el destino de recepcion (" + d + ") no anade a un fichero"
                                            : "el destino de recepcion (" + d + ") anade a su fichero"));
  }
  const size_t barra = ruta.rfind('/');
  const std::string dir = barra == std::string::npos ? std::string() : ruta.substr(0, barra + 1);
  const std::string nombre = barra == std::string::npos ? ruta : ruta.substr(barra + 1);
  std::vector<Item> items_dir, items_nombre;
  Partir(items, &items_dir, &items_nombre);
  // Tmp_DoName cuts names at this length, so a path that reaches it may lack its end. The
  // allowance is for the name; the directory must match whole.
  const bool cortado = ruta.size() >= static_cast<size_t>(TMP_MAX_NOMBRE);
  // "." and ".." would match an 'o' item, so they are refused before the template is consulted.
  if (nombre.empty() || nombre == "." || nombre == ".." ||
      (tipo == 'T' ? !EsNombreTemporal(nombre) : !Casa(items_nombre, nombre, cortado))) {
    return Rechaza(motivo, ruta + ": nombre que el destino de recepcion (" + d + ") no da" +
                               (tipo == 'T' ? " a un temporal" : ""));
  }
  // The directory: the constant part of the template's up to its first
  // variable item, resolved, then what the items below it gave, as written.
  std::string fijo;
  size_t variable = items_dir.size();
  for (size_t i = 0; i < items_dir.size(); ++i) {
    if (items_dir[i].variable) {
      variable = i;
      break;
    }
    fijo += items_dir[i].texto;
  }
  std::string esperado;
  if (variable < items_dir.size()) {
    // Back to the last whole component: for "/a/x%D/" the constant "/a/x" is reduced to "/a/",
    // because "x" begins a component that the item completes.
    fijo = fijo.substr(0, fijo.rfind('/') == std::string::npos ? 0 : fijo.rfind('/') + 1);
    if (dir.compare(0, fijo.size(), fijo) != 0 || !Casa(items_dir, dir, false)) {
      return Rechaza(motivo, ruta + ": directorio que el destino de recepcion (" + d + ") no da");
    }
    // Only the constant part is resolved; the rest is appended as written. If "/a" links to "/v",
    // the directory "/a/x07/" is expected at "/v/x07". Should "x07" itself be a link elsewhere,
    // the full resolution below gives another path and the comparison fails.
    esperado = Resuelto(fijo);
    std::string_view resto = std::string_view(dir).substr(fijo.size());
    while (!resto.empty()) {
      const size_t fin = resto.find('/');
      const std::string_view componente = resto.substr(0, fin);
      if (componente == "." || componente == "..") {
        return Rechaza(motivo, ruta + ": directorio que el destino de recepcion (" + d + ") no da");
      }
      // Doubled slashes give empty components, which are skipped. The root already ends in a slash
      // and gets no second one.
      if (!componente.empty()) esperado += (esperado == "/" ? "" : "/") + std::string(componente);
      resto = fin == std::string_view::npos ? std::string_view() : resto.substr(fin + 1);
    }
  } else {
    // With a wholly constant directory the spelling is not compared, just where both sides resolve
    // to.
    esperado = Resuelto(fijo);
  }
  // Where the operator's directory ends in `ruta`: what a template item
  // made below it is walked without following links (common/misc/lugar.h).
  // Given also when the path is refused below, so that the walk can name
  // what led it elsewhere.
  if (fijo_ruta != nullptr) *fijo_ruta = variable < items_dir.size() ? fijo.size() : dir.size();
  const std::string real = Resuelto(dir);
  // A directory that cannot be resolved comes back empty and counts as a mismatch.
  if (real.empty() || esperado.empty() || real != esperado) {
    return Rechaza(motivo, ruta + ": fuera del directorio del destino de recepcion (" + d + "): " +
                               (real.empty() ? dir : real) + " no es " + (esperado.empty() ? fijo : esperado));
  }
  return true;
}

// The name is used as a single path component, so separators, control bytes and the two dot names
// are refused, as are null and empty.
bool Tmp_NombreOrigenValido(const char* origen) {
  if (origen == nullptr || *origen == 0) return false;
  if (strcmp(origen, ".") == 0 || strcmp(origen, "..") == 0) return false;
  // Read as unsigned: with a signed char, bytes from 0x80 up would be negative and fail the
  // control-byte test.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(origen); *p; p++)
    if (*p == '/' || *p < 0x20 || *p == 0x7F) return false;
  return true;
}

// Takes template text as it is, with no handling of directories or of a leading '+' or '-', which
// belongs to Derivar.
bool Tmp_Initialize(const char* plantilla) {
  std::lock_guard<std::mutex> l(g_mutex);
  return InicializarBloqueado(plantilla);
}

// Also returns the counter to 0 and the attribute to TMP_CREAR. Needed before another destination
// can take effect.
void Tmp_Reset() {
  std::lock_guard<std::mutex> l(g_mutex);
  g_plantilla = Plantilla{};
}

// `destino` is examined only while no template is loaded; later calls reuse the first one's
// template and attribute whatever they pass. On failure the result is null and neither output is
// written.
char* Tmp_DoName(const char* destino, const char* origen, char nombre[TMP_MAX_NOMBRE + 1],
                 int* atributo) {
  std::lock_guard<std::mutex> l(g_mutex);
  // Checked before anything else, so a refused name neither loads a template nor uses up a counter
  // value.
  if (!Tmp_NombreOrigenValido(origen)) {
    Traza(kAmbito, 1, "[Tmp_DoName][nombre origen rechazado][%s]\n", origen ? origen : "");
    return nullptr;
  }
  if (!g_plantilla.cargada) {
    std::string texto;
    int attr = TMP_CREAR;
    if (!Derivar(destino, &texto, &attr)) {
      Traza(kAmbito, 1, "[Tmp_Initialize][%s]\n", destino ? destino : "");
      return nullptr;
    }
    Traza(kAmbito, 2, "[Tmp_Initialize][%s]\n", texto.c_str());
    if (!InicializarBloqueado(texto.c_str())) {
      Traza(kAmbito, 1, "[Tmp_Initialize][%s]\n", destino ? destino : "");
      return nullptr;
    }
    // Set after loading, since InicializarBloqueado does not know the attribute.
    g_plantilla.atributo = attr;
  }
  std::string s = Expandir(g_plantilla, origen);
  // The cut keeps the copy below, with its NUL, within the caller's TMP_MAX_NOMBRE + 1 bytes.
  if (s.size() > TMP_MAX_NOMBRE) s.resize(TMP_MAX_NOMBRE);
  memcpy(nombre, s.c_str(), s.size() + 1);
  *atributo = g_plantilla.atributo;
  Traza(kAmbito, 2, "[Tmp_DoName][%s]\n", nombre);
  return nombre;
}
