// Destination file-name templates of the unload converters (module
// "template"). One template per process, parsed on the first file of an
// unload and kept until Tmp_Reset.
#include "convert/lib/plantilla.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "convert/lib/traza.h"

using qvn::conv::Traza;

namespace {

const char* kAmbito = "template";
constexpr int kMaxAncho = TMP_MAX_NOMBRE;
constexpr int kMaxServidor = 64;

struct Item {
  bool variable = false;
  std::string texto;  // constant item
  char letra = 0;     // variable item
  int ancho = 0;      // 0 = none
};

struct Plantilla {
  bool cargada = false;
  std::vector<Item> items;
  unsigned contador = 0;
  int atributo = TMP_CREAR;
};

Plantilla g_plantilla;
std::mutex g_mutex;

bool LetraValida(char c) { return strchr("DMYhmsicio", c) != nullptr && c != 0; }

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

std::string Numero(unsigned valor, int ancho) {
  char b[kMaxAncho + 32];
  snprintf(b, sizeof b, "%0*u", ancho, valor);
  return b;
}

std::string Cortar(const std::string& s, int ancho) {
  return ancho > 0 && static_cast<size_t>(ancho) < s.size() ? s.substr(0, static_cast<size_t>(ancho)) : s;
}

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
// False when the field cannot be examined.
bool Derivar(const char* destino, std::string* texto, int* atributo) {
  std::string campo(destino ? destino : "");
  if (campo.size() > TMP_MAX_NOMBRE) campo.resize(TMP_MAX_NOMBRE);
  if (campo.empty()) {
    *texto = "./%o";
    *atributo = TMP_DIRECTORIO;
    return true;
  }
  struct stat st;
  if (stat(campo.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      *texto = campo + "/%o";
      *atributo = TMP_DIRECTORIO;
      return true;
    }
  } else if (errno == ENOENT || errno == ENOTDIR) {
    if (campo.back() == '/') {
      Traza(nullptr, 1, "[names.c][IsDir] path[%s] no existe y es un directorio\n", campo.c_str());
      *texto = campo + "/%o";
      *atributo = TMP_DIRECTORIO;
      return true;
    }
  } else {
    return false;
  }
  // A file path: a '+' or '-' in front of the last component is removed;
  // '+' asks for appending.
  *atributo = TMP_CREAR;
  size_t barra = campo.rfind('/');
  size_t ini = barra == std::string::npos ? 0 : barra + 1;
  if (ini < campo.size() && (campo[ini] == '+' || campo[ini] == '-')) {
    if (campo[ini] == '+') *atributo = TMP_ANADIR;
    campo.erase(ini, 1);
  }
  *texto = campo;
  return true;
}

}  // namespace

bool Tmp_NombreOrigenValido(const char* origen) {
  if (origen == nullptr || *origen == 0) return false;
  if (strcmp(origen, ".") == 0 || strcmp(origen, "..") == 0) return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(origen); *p; p++)
    if (*p == '/' || *p < 0x20 || *p == 0x7F) return false;
  return true;
}

bool Tmp_Initialize(const char* plantilla) {
  std::lock_guard<std::mutex> l(g_mutex);
  return InicializarBloqueado(plantilla);
}

void Tmp_Reset() {
  std::lock_guard<std::mutex> l(g_mutex);
  g_plantilla = Plantilla{};
}

char* Tmp_DoName(const char* destino, const char* origen, char nombre[TMP_MAX_NOMBRE + 1],
                 int* atributo) {
  std::lock_guard<std::mutex> l(g_mutex);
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
    g_plantilla.atributo = attr;
  }
  std::string s = Expandir(g_plantilla, origen);
  if (s.size() > TMP_MAX_NOMBRE) s.resize(TMP_MAX_NOMBRE);
  memcpy(nombre, s.c_str(), s.size() + 1);
  *atributo = g_plantilla.atributo;
  Traza(kAmbito, 2, "[Tmp_DoName][%s]\n", nombre);
  return nombre;
}
