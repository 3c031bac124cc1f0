// perfupd: changes or removes in one run every profile that matches a set
// of filters (protocol-edition sessions, management-edition presentations,
// or the presentations' emission-file entries). It never writes a profile
// itself: for each match it runs perfcfg (from PATH, no shell) with the
// options that select that profile and the changes given, and reports each
// run as "[OK]" or "[KO]".
// Exit status: 0 every run succeeded; 1 some run failed (a refused change of
// an emission-file entry included); 255 a syntax error.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "admin/perfiles/hijos.h"
#include "common/misc/ascii.h"
#include "common/misc/ayuda.h"
#include "common/misc/dir_programa.h"
#include "common/misc/salida_local.h"
#include "common/misc/texto_tecleado.h"
#include "platform/perfil/limites.h"
#include "platform/perfil/perfil.h"
#include "platform/utiles/cadenas.h"
#include "platform/utiles/version.h"

namespace {

const char* g_prog = "perfupd";

const char* const kUso[] = {
    "\n\t [-s<sesion>|-p<presentacion>] -m<-Exx=yy ...|-Ixx=yy ...>}",
    "\n\t | {-b -o<P|G> -s<sesion|-p<presentacion>}",
    "\n<Opciones>\n",
    "\t-h: Informacion de ayuda.\n\n",
    "\t-o<P|G|F>: Identificador de la opcion de los perfiles que se desean \n",
    "\t\t   modificar.'P' para modificar los perfiles de QUIrven/P,\n",
    "\t\t   'G' para los de QUIrven/G y 'F' para las modificaciones\n",
    "\t\t   relativas a ficheros.\n\n",
    "\t-c: Solo compatible con la opcion \"-oF\". Si el fichero a modificar\n",
    "\t    no existe se crea.\n\n",
    "\t-r<remoto>: Identificador del remoto. Admite escribir unicamente las\n",
    "\t\t    cifras significativas.\n\n",
    "\t-a<aplicacion>: Identificador de la aplicacion. Admite los \n",
    "\t\t\tmetacaracteres '*' y '?' como comodines.\n\n",
    "\t-l<local>: Identificador del local. Admite escribir unicamente las\n",
    "\t\t   cifras significativas.\n\n",
    "\t-s<sesion>|-p<presentacion>: Identificadores de la sesion y de la\n",
    "\t\t\t\t     presentacion respectivamente. Admiten los\n",
    "\t\t\t\t     metacaracteres '*' y '?' como comodines.\n\n",
    "\t-m<-Exx=yy ...|-Ixx=yy ...>: Identificador de las modificaciones. Pone\n",
    "\t\t\t\t     el/los parametro/s del perfil QUIrven/P o\n",
    "\t\t\t\t     QUIrven/G 'xx' a 'yy' (vease el manual del\n",
    "\t\t\t\t     comando perfcfg o ejecutese \"perfcfg -H\").\n\n",
    "\t-b: Identifica que se va a dar de baja una sesion o una presentacion.\n\n",
};

void Uso(FILE* f) {
  std::fprintf(f, "\nUso: %s [-h] | {-o<P|G|F [-c]>  [-r<remoto>] [-a<aplicacion>] [-l<local>]", g_prog);
  for (const char* l : kUso) std::fputs(l, f);
}

[[noreturn]] void Para(const std::string& mensaje) {
  std::fflush(stdout);
  std::fprintf(stderr, "\n%s: %s", g_prog, mensaje.c_str());
  std::fprintf(stderr, "\n%s. Utilidad para modificacion y baja de perfiles.\n", g_prog);
  Banner(0);
  Uso(stderr);
  std::exit(255);
}

struct Opciones {
  char perfil = '\0';                   // -o: P, G or F
  bool anadir = false;                  // -c
  bool baja = false;                    // -b
  bool hay_r = false, hay_a = false, hay_l = false, hay_s = false, hay_p = false, hay_m = false;
  std::string remoto, aplicacion, local, sesion, presentacion, cambios;
};

Opciones LeeOpciones(int argc, char** argv) {
  Opciones o;
  bool hay_o = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] != '-' || a[1] == '\0') Para("Sintaxis incorrecta");
    const std::string valor = a + 2;
    auto una_vez = [&](bool* hay, std::string* destino) {
      if (*hay) Para(std::string("Sintaxis incorrecta. Opcion -") + a[1] + " ya establecida");
      *hay = true;
      if (destino != nullptr) *destino = valor;
    };
    switch (a[1]) {
      case 'o':
        // One letter in any case: a longer value ("GP") is refused, never
        // read by its first letter.
        una_vez(&hay_o, nullptr);
        o.perfil = valor.size() == 1 ? AsciiMayuscula(valor[0]) : '\0';
        if (o.perfil != 'P' && o.perfil != 'G' && o.perfil != 'F')
          Para("Sintaxis incorrecta. -o: P, G o F (valor '" + valor + "' no admitido)");
        break;
      case 'r': una_vez(&o.hay_r, &o.remoto); break;
      case 'a': una_vez(&o.hay_a, &o.aplicacion); break;
      case 'l': una_vez(&o.hay_l, &o.local); break;
      case 's': una_vez(&o.hay_s, &o.sesion); break;
      case 'p': una_vez(&o.hay_p, &o.presentacion); break;
      case 'm': una_vez(&o.hay_m, &o.cambios); break;
      case 'c': o.anadir = true; break;
      case 'b': o.baja = true; break;
      case 'h': Para("Informacion de ayuda");
      default: Para("Sintaxis incorrecta");
    }
  }
  if (!hay_o || (!o.hay_m && !o.baja)) Para("Sintaxis incorrecta, faltan argumentos obligatorios.");
  // A code longer than its field would be cut and select the profiles of
  // another entity: refused, naming the option and the limit.
  for (const auto& [hay, valor, nombre] : {std::tuple{o.hay_r, &o.remoto, "-r (remoto)"},
                                           std::tuple{o.hay_l, &o.local, "-l (local)"}}) {
    if (const std::string m = MotivoLimite(nombre, *valor, kLimiteCodigoEntidad); hay && !m.empty())
      Para("Sintaxis incorrecta. " + m + ": " + *valor);
  }
  if (o.hay_m && o.baja) Para("Sintaxis incorrecta, sobran argumentos.");
  return o;
}

// An entity code as stored: at most 8 characters right-aligned in 8
// positions followed by 0, blanks as 0 (1234 gives 000012340); one of 9 as
// given (LeeOpciones refuses a longer one).
std::string CodigoEntidad(const std::string& c) {
  if (c.size() > 8) return c;
  std::string s(8 - c.size(), ' ');
  s += c;
  s += '0';
  for (char& ch : s)
    if (ch == ' ') ch = '0';
  return s;
}

std::string Recorta(const char* texto, size_t tam) {
  std::string s(texto, strnlen(texto, tam));
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// The -m text cut into perfcfg arguments: a piece starts at a '-' that
// starts the text or follows a blank, and ends before the next such '-';
// blanks before it are dropped and text before the first piece is ignored.
// A hyphen inside a value ("-Enomrem=A-B") stays in its piece.
std::vector<std::string> Trozos(const std::string& texto) {
  std::vector<std::string> v;
  const std::string t = Recorta(texto.c_str(), texto.size());
  std::string actual;
  bool dentro = false;
  for (size_t i = 0; i < t.size(); ++i) {
    const bool inicio = t[i] == '-' && (i == 0 || t[i - 1] == ' ' || t[i - 1] == '\t');
    if (inicio) {
      if (dentro) v.push_back(Recorta(actual.c_str(), actual.size()));
      actual.clear();
      dentro = true;
    }
    if (dentro) actual += t[i];
  }
  if (dentro) v.push_back(Recorta(actual.c_str(), actual.size()));
  return v;
}

// A name against a -s or -p pattern as the store compares names: ASCII
// letters in either case ("ses01" selects SES01, as perfcfg finds it).
bool CoincideNombre(const std::string& nombre, const std::string& patron) {
  std::string n = nombre, p = patron;
  for (char& c : n) c = AsciiMayuscula(c);
  for (char& c : p) c = AsciiMayuscula(c);
  return StrMatchesPattern(n.c_str(), p.c_str()) != 0;
}

// Checks the -m text before any run: each piece is a change of the edition
// the profiles belong to (`letra` 'E' or 'I'), and none sets what perfupd
// sets for each profile it selects (the operation, the profile kind, the
// profile's name and kind): such a change would act on another record
// than the one the report names.
void CompruebaCambios(const std::string& texto, char letra) {
  const std::string t = Recorta(texto.c_str(), texto.size());
  if (t.empty() || t[0] != '-') Para("Sintaxis incorrecta. -m: cambio que no es -" + std::string(1, letra) +
                                     "<campo>=<valor>: " + t);
  struct Propio {
    const char* clave;
    const char* campo;
  };
  static const Propio kPropios[] = {{"op", "OPERACION"}, {"perfil", "PERFIL"}, {"sesion", "SESION"},
                                    {"present", "PRESENTACION"}, {"tipo", "TIPO PERFIL"}};
  for (const std::string& trozo : Trozos(t)) {
    const size_t igual = trozo.find('=');
    if (trozo.size() < 3 || trozo[1] != letra || igual == std::string::npos)
      Para("Sintaxis incorrecta. -m: cambio que no es -" + std::string(1, letra) + "<campo>=<valor>: " + trozo);
    const std::string clave = trozo.substr(2, igual - 2);
    for (const Propio& p : kPropios)
      if (clave == p.clave)
        Para(std::string("Sintaxis incorrecta. -m no puede cambiar ") + p.campo + " (" + trozo +
             "): perfupd lo pone para cada perfil que selecciona el filtro");
  }
}

// Highest position of the argument vector (255 entries with the null).
constexpr size_t kMaxPosicion = 254;

// "%s=%s" of an option and a profile name, formatted into 48 bytes.
std::string Unido(const char* opcion, const std::string& nombre) {
  char b[48];
  std::snprintf(b, sizeof b, "%s=%s", opcion, nombre.c_str());
  return b;
}

// One perfcfg run: true when it ended with status 0.
bool Corre(std::vector<std::string> args, const std::string& cambios, bool con_cambios) {
  if (con_cambios) {
    std::vector<std::string> trozos;
    try {
      trozos = Trozos(cambios);
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "Error opciones [%s]", cambios.c_str());
      std::exit(1);
    }
    for (const auto& t : trozos) {
      if (args.size() > kMaxPosicion) {
        std::fprintf(stderr, "Sintaxis incorrecta. Numero de argumentos (%u)\n", 255u);
        return false;
      }
      args.push_back(t);
    }
  }
  args.insert(args.begin(), "perfcfg");
  std::fflush(stdout);
  const pid_t pid = perfiles_admin::Lanza(args, perfiles_admin::Busqueda::kRuta, -1,
                                          "Error al ejecutar el comando perfcfg: ", 1);
  if (pid < 0) return false;
  return perfiles_admin::Espera(pid) == 0;
}

// With -oF -c: true when the -m text selects an entry the presentation
// has (-Iorden=<n>, n up to its count): a change of it; otherwise the entry
// is added, with no change attempted first that could only be refused.
bool EntradaExiste(const std::string& presentacion, const std::string& cambios) {
  for (const std::string& t : Trozos(cambios)) {
    if (t.rfind("-Iorden=", 0) != 0) continue;
    const std::string n = t.substr(8);
    if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string::npos) return true;
    return std::stoi(n) <= GetNumOfFiles(presentacion.c_str());
  }
  return false;
}

enum class Trabajo { kModificaSesiones, kBajaSesiones, kModificaPresentaciones, kBajaPresentaciones, kFicheros };

struct Filtro {
  const Opciones& o;
  bool Cumple(const char* local, size_t tl, const char* remoto, size_t tr, const char* aplic, size_t ta,
              const std::string& nombre, bool hay_patron, const std::string& patron) const {
    if (o.hay_r && Recorta(remoto, tr) != CodigoEntidad(o.remoto)) return false;
    if (o.hay_a && !StrMatchesPattern(Recorta(aplic, ta).c_str(), o.aplicacion.c_str())) return false;
    if (o.hay_l && Recorta(local, tl) != CodigoEntidad(o.local)) return false;
    if (hay_patron && !CoincideNombre(nombre, patron)) return false;
    return true;
  }
};

const char* Cabecera(Trabajo t) {
  switch (t) {
    case Trabajo::kModificaSesiones: return "Modificando la/s sesion/es... \n";
    case Trabajo::kBajaSesiones: return "Se est\xE1/n dando de baja la/s sesion/es... \n";
    case Trabajo::kBajaPresentaciones: return "Se est\xE1/n dando de baja la/s presentacion/es... \n";
    default: return "Modificando la/s presentacion/es... \n";
  }
}

void Resumen(Trabajo t, int encontrados, int exitos) {
  const char* ninguno_mod =
      "\nNo se ha encontrado ningun perfil para el filtro introducido, ningun perfil modificado.\n\n";
  if (encontrados == 0) {
    switch (t) {
      case Trabajo::kBajaSesiones:
        std::fputs("\nNo se ha encontrado ningun perfil para el filtro introducido, ninguna sesion dada de baja.\n\n",
                   stderr);
        break;
      case Trabajo::kBajaPresentaciones:
        std::fputs("\nNo se ha encontrado ningun perfil para el filtro introducido, ninguna presentacion dada de "
                   "baja.\n\n",
                   stderr);
        break;
      default: std::fputs(ninguno_mod, stderr);
    }
    return;
  }
  if (exitos == 0) return;
  const bool uno = exitos == 1;
  switch (t) {
    case Trabajo::kModificaSesiones:
      if (uno) std::fputs("Se ha modificado el perfil de una sesion.\n", stderr);
      else std::fprintf(stderr, "Se han modificado los perfiles de %i sesiones.\n", exitos);
      break;
    case Trabajo::kBajaSesiones:
      if (uno) std::fputs("Se ha dado de baja una sesion.\n", stderr);
      else std::fprintf(stderr, "Se han dado de baja %i sesiones.\n", exitos);
      break;
    case Trabajo::kBajaPresentaciones:
      if (uno) std::fputs("Se ha dado de baja una presentacion.\n", stderr);
      else std::fprintf(stderr, "Se han dado de baja %i presentaciones.\n", exitos);
      break;
    default:
      if (uno) std::fputs("Se ha modificado el perfil de una presentacion.\n", stderr);
      else std::fprintf(stderr, "Se han modificado los perfiles de %i presentaciones.\n", exitos);
  }
}

}  // namespace

// A typed name pattern (-s, -p) as the profiles hold names: decoded by the
// locale as the doors that store names decode it or, when that matches no
// stored name, as typed (names an earlier build stored in UTF-8).
std::string PatronGuardado(bool sesiones, const std::string& tecleado) {
  std::string patron;
  BuscaTecleado(
      tecleado,
      [sesiones](const std::string& p) {
        uint64_t cursor = 0;
        for (;;) {
          std::string nombre;
          if (sesiones) {
            Perfil_sesion s{};
            if (BuscarSecPerfilSesion(&s, &cursor) != PERFIL_OK) return false;
            nombre = Recorta(s.sesion, sizeof s.sesion);
          } else {
            RegistroPerfilG g{};
            if (BuscarSecPerfilSesionZOP(&g, &cursor) != PERFIL_OK) return false;
            if (g.tipo != kPerfilGPresentacion) continue;
            nombre = Recorta(g.presentacion, sizeof g.presentacion);
          }
          if (CoincideNombre(nombre, p)) return true;
        }
      },
      &patron);
  return patron;
}

int main(int argc, char** argv) {
  // Both streams carry only the report and messages for people.
  MensajesEnLocale();
  g_prog = NombrePrograma(argv[0]);
  AyudaSiSePide(argc, argv, [] { Uso(stdout); });
  Opciones o = LeeOpciones(argc, argv);
  const char segunda = o.cambios.size() > 1 ? o.cambios[1] : '\0';
  Trabajo t;
  switch (o.perfil) {
    case 'P':
      if (o.hay_m) {
        if (segunda == 'I' || o.hay_p) Para("Sintaxis incorrecta, argumentos incompatibles con el perfil.");
        t = Trabajo::kModificaSesiones;
      } else {
        if (o.hay_r || o.hay_a || o.hay_l || o.hay_p) Para("Sintaxis incorrecta, sobran argumentos.");
        t = Trabajo::kBajaSesiones;
      }
      break;
    case 'G':
      if (o.hay_m) {
        if (segunda == 'E' || o.hay_s) Para("Sintaxis incorrecta, argumentos incompatibles con el perfil.");
        t = Trabajo::kModificaPresentaciones;
      } else {
        if (o.hay_r || o.hay_a || o.hay_l || o.hay_s) Para("Sintaxis incorrecta, sobran argumentos.");
        t = Trabajo::kBajaPresentaciones;
      }
      break;
    case 'F':
      if (o.baja || o.hay_s || segunda == 'E') Para("Sintaxis incorrecta, argumentos incompatibles con el perfil.");
      t = Trabajo::kFicheros;
      break;
    default: Para("Sintaxis incorrecta. -o: P, G o F");
  }

  if (o.hay_m) CompruebaCambios(o.cambios, t == Trabajo::kModificaSesiones ? 'E' : 'I');
  if (o.hay_s) o.sesion = PatronGuardado(true, o.sesion);
  if (o.hay_p) o.presentacion = PatronGuardado(false, o.presentacion);
  const Filtro filtro{o};
  int encontrados = 0, exitos = 0;
  bool fallo = false;
  auto informa = [&](bool bien, const std::string& unido) {
    std::printf(bien ? "[OK][%s]\n" : "[KO][%s]\n", unido.c_str());
    std::fflush(stdout);
    if (bien) ++exitos;
    else fallo = true;
  };
  uint64_t cursor = 0;
  const bool sesiones = t == Trabajo::kModificaSesiones || t == Trabajo::kBajaSesiones;
  for (;;) {
    std::string nombre;
    if (sesiones) {
      Perfil_sesion s{};
      if (BuscarSecPerfilSesion(&s, &cursor) != PERFIL_OK) break;
      nombre = Recorta(s.sesion, sizeof s.sesion);
      if (!filtro.Cumple(s.codigo_local, sizeof s.codigo_local, s.codigo_remoto, sizeof s.codigo_remoto, s.aplic,
                         sizeof s.aplic, nombre, o.hay_s, o.sesion))
        continue;
    } else {
      RegistroPerfilG g{};
      if (BuscarSecPerfilSesionZOP(&g, &cursor) != PERFIL_OK) break;
      if (g.tipo != kPerfilGPresentacion) continue;
      nombre = Recorta(g.presentacion, sizeof g.presentacion);
      if (!filtro.Cumple(g.codigo_local, sizeof g.codigo_local, g.codigo_remoto, sizeof g.codigo_remoto, g.aplic,
                         sizeof g.aplic, nombre, o.hay_p, o.presentacion))
        continue;
    }
    if (encontrados++ == 0) {
      std::fputs(Cabecera(t), stdout);
      std::fflush(stdout);
    }
    switch (t) {
      case Trabajo::kModificaSesiones: {
        const std::string u = Unido("-Esesion", nombre);
        informa(Corre({"-Eop=M", "-Eperfil=QVN", u}, o.cambios, true), u);
        break;
      }
      case Trabajo::kBajaSesiones: {
        const std::string u = Unido("-Esesion", nombre);
        informa(Corre({"-Eop=B", "-Eperfil=QVN", u}, o.cambios, false), u);
        break;
      }
      case Trabajo::kModificaPresentaciones: {
        const std::string u = Unido("-Ipresent", nombre);
        informa(Corre({"-Iop=M", "-Iperfil=ZOP", "-Itipo=P", u}, o.cambios, true), u);
        break;
      }
      case Trabajo::kBajaPresentaciones: {
        const std::string u = Unido("-Ipresent", nombre);
        informa(Corre({"-Iop=B", "-Iperfil=ZOP", "-Itipo=P", u}, o.cambios, false), u);
        break;
      }
      case Trabajo::kFicheros: {
        const std::string u = Unido("-Ipresent", nombre);
        const bool modifica = !o.anadir || EntradaExiste(nombre, o.cambios);
        if (modifica) {
          std::printf("Modificando fichero presentacion [%s] ...\n", nombre.c_str());
          std::fflush(stdout);
        }
        if (modifica && Corre({"-Iop=M", "-Iperfil=FILE", u}, o.cambios, true)) {
          ++exitos;
        } else if (o.anadir) {
          std::printf("A\xF1" "adir fichero de presentacion [%s] ...\n", nombre.c_str());
          std::fflush(stdout);
          informa(Corre({"-Iop=A", "-Iperfil=FILE", u}, o.cambios, true), u);
        } else {
          // A refused change is a failure of the run, not a silent skip.
          informa(false, u);
        }
        break;
      }
    }
  }
  std::fflush(stdout);
  Resumen(t, encontrados, exitos);
  return fallo ? 1 : 0;
}
