// asciiebcdic: translates a file between ASCII and EBCDIC with the installed
// tables, prints the tables, checks that they are inverse to each other, and
// migrates a local conversion table written for the version 4.1 tables.
//
//   asciiebcdic -a|e origen destino
//   asciiebcdic -t a -t e -c -d -o -x
//   asciiebcdic -v
//   asciiebcdic -m [e|r] tablaIn [tablaOut]
//
// Exit status: 0; 1 after a syntax error, when a file cannot be opened,
// read or written, or when a migration fails.
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/estado/fichero_propio.h"
#include "common/misc/ascii.h"
#include "common/misc/ayuda.h"
#include "common/misc/dir_programa.h"
#include "common/misc/salida_local.h"
#include "platform/utiles/ebcdic.h"
#include "platform/utiles/version.h"
#include "tools/asciiebcdic/actualiza_tabla.h"

namespace {

const char* g_programa = "asciiebcdic";

struct Opciones {
  bool a = false;  // translate to ASCII
  bool e = false;  // translate to EBCDIC
  bool tabla_a = false;
  bool tabla_e = false;
  bool caracter = false;
  bool decimal = false;
  bool octal = false;
  bool hexadecimal = false;
  bool verificar = false;
  bool migrar = false;
  bool migrar_emision = false;
  const char* fichero1 = nullptr;
  const char* fichero2 = nullptr;
};

// The usage text: the refusals print it on the error stream, "--help" on
// the standard output.
void Ayuda(FILE* f) {
  const char* p = g_programa;
  std::fprintf(f, "\n\n%s. Utilidad de traduccion ASCII-EBCDIC.\n", p);
  Banner(0);
  std::fprintf(f, "\nUso : %s -a|e origen destino\nUso : %s -t a -t e -c -d -o -x\nUso : %s -v\nUso : %s -m [e|r] tablaIn [tablaOut]\n",
               p, p, p, p);
  std::fputs(
      "Siendo :\n"
      "    -a     : Traduccion a ASCII.\n"
      "    -e     : Traduccion a EBCDIC.\n"
      "    origen : Fichero a traducir (stdin por defecto)\n"
      "    destino: Fichero traducido (stdout por defecto)\n"
      "\n"
      "    -t a   : Impresion de la tabla ASCII.\n"
      "    -t e   : Impresion de la tabla EBCDIC (defecto).\n"
      "    -c     : Caracter.\n"
      "    -d     : Decimal.\n"
      "    -o     : Octal.\n"
      "    -x     : Hexadecimal (defecto).\n"
      "\n"
      "    -v     : Verificacion\n"
      "\n"
      "    -m [e|r]: Migracion tabla de conversion local emison/recepcion\n"
      "    tablaIn : Fichero con la tabla a migrar\n"
      "    tablaOut: Fichero con la tabla migrada\n"
      "\n",
      f);
}

[[noreturn]] void ErrorSintaxis(const std::string& mensaje) {
  std::fprintf(stderr, "%s: %s", g_programa, mensaje.c_str());
  Ayuda(stderr);
  std::exit(1);
}

void Incompatible(bool conflicto) {
  if (conflicto) ErrorSintaxis("Opciones incompatibles");
}

// Reads the command line; every option is checked against those before it.
Opciones LeeOpciones(int argc, char** argv) {
  Opciones o;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-' || arg[1] == '\0') {
      if (o.fichero1 == nullptr) {
        o.fichero1 = arg;
      } else if (o.fichero2 == nullptr) {
        o.fichero2 = arg;
      } else {
        ErrorSintaxis(std::string("Opcion ilegal -- ") + arg);
      }
      continue;
    }
    for (const char* l = arg + 1; *l != '\0'; ++l) {
      switch (AsciiMinuscula(*l)) {
        case 'a':
          Incompatible(o.e || o.migrar || o.tabla_a || o.tabla_e);
          o.a = true;
          break;
        case 'e':
          Incompatible(o.a || o.migrar || o.tabla_a || o.tabla_e);
          o.e = true;
          break;
        case 'm': {
          Incompatible(o.a || o.e || o.verificar);
          if (i + 1 >= argc) ErrorSintaxis("Error - falta e o r");
          const std::string v = argv[++i];
          if (v == "e" || v == "E") {
            o.migrar_emision = true;
          } else if (v != "r" && v != "R") {
            ErrorSintaxis("Error - e o r validos");
          }
          o.migrar = true;
          break;
        }
        case 't': {
          Incompatible(o.a || o.e || o.migrar);
          if (i + 1 >= argc) ErrorSintaxis("Error - falta a o e");
          const std::string v = argv[++i];
          if (v == "a" || v == "A") {
            o.tabla_a = true;
          } else if (v == "e" || v == "E") {
            o.tabla_e = true;
          } else {
            ErrorSintaxis("Error - a o e validos");
          }
          break;
        }
        case 'v':
          Incompatible(o.a || o.e || o.migrar);
          o.verificar = true;
          break;
        case 'c':
          o.caracter = true;
          break;
        case 'd':
          o.decimal = true;
          break;
        case 'o':
          o.octal = true;
          break;
        case 'x':
          o.hexadecimal = true;
          break;
        default:
          ErrorSintaxis(std::string("Opcion ilegal -- ") + *l);
      }
    }
  }
  if (o.migrar && o.fichero1 == nullptr) ErrorSintaxis("Error - falta tablaIn");
  if (!o.a && !o.e && !o.migrar && !o.tabla_a && !o.tabla_e && !o.verificar) o.tabla_e = true;
  if (!o.decimal && !o.octal) o.hexadecimal = true;
  return o;
}

unsigned char ConvierteAE(unsigned char c) {
  AsciiToEbcdic(&c, 1);
  return c;
}

unsigned char ConvierteEA(unsigned char c) {
  EbcdicToAscii(&c, 1);
  return c;
}

void Verifica() {
  std::printf("A  -> E  -> A\n==    ==    ==\n");
  for (int c = 0; c < 256; ++c) {
    const unsigned char e = ConvierteAE(static_cast<unsigned char>(c));
    const unsigned char a = ConvierteEA(e);
    if (a != c) std::printf("%2.2x -> %2.2x -> %2.2x\n", c, e, a);
  }
}

// One value of a table line; `con_caracter` marks a column that may show
// the character itself.
void Valor(const Opciones& o, unsigned c, bool con_caracter) {
  if (o.caracter && con_caracter) {
    const bool imprimible = (c >= 32 && c <= 126) || c >= 160;
    if (imprimible) {
      std::printf("%1c ", static_cast<int>(c));
    } else {
      std::printf("  ");
    }
  }
  if (o.decimal) std::printf("%3.3d ", c);
  if (o.octal) std::printf("%3.3oo ", c);
  if (o.hexadecimal) std::printf("%2.2X ", c);
}

void ImprimeTablas(const Opciones& o) {
  const char* cabecera = o.tabla_a && o.tabla_e ? "Tabla Ascii - Ebcdic - Ascii"
                         : o.tabla_a             ? "Tabla Ebcdic - Ascii"
                                                 : "Tabla Ascii - Ebcdic";
  std::printf("%s\n%s\n", cabecera, std::string(std::strlen(cabecera), '=').c_str());
  for (unsigned c = 0; c < 256; ++c) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (o.tabla_a && o.tabla_e) {
      Valor(o, c, true);
      std::printf("-> ");
      Valor(o, ConvierteAE(u), false);
      std::printf("-> ");
      Valor(o, ConvierteEA(ConvierteAE(u)), true);
    } else if (o.tabla_a) {
      Valor(o, c, false);
      std::printf("-> ");
      Valor(o, ConvierteEA(u), true);
    } else {
      Valor(o, c, true);
      std::printf("-> ");
      Valor(o, ConvierteAE(u), false);
    }
    std::printf("\n");
  }
}

[[noreturn]] void NoSePuede(const char* accion, const char* fichero) {
  std::fprintf(stderr, "\nNo se puede %s \"%s\"\n\n", accion, fichero);
  std::exit(1);
}

// A command-line file name as a path from the caller's directory `inicio`
// ("" for none). A relative name when that directory could not be read is
// refused: it would name a file beside the program.
std::string DelLlamante(const std::string& inicio, const char* fichero) {
  if (fichero == nullptr) return "";
  if (fichero[0] != '/' && inicio.empty()) {
    std::fprintf(stderr, "\n\"%s\": ruta relativa y no se puede leer el directorio actual\n\n", fichero);
    std::exit(1);
  }
  return RutaAbsoluta(inicio, fichero);
}

int Traduce(const Opciones& o) {
  FILE* in = stdin;
  FILE* out = stdout;
  const char* nombre_in = o.fichero1 != nullptr ? o.fichero1 : "stdin";
  const char* nombre_out = o.fichero2 != nullptr ? o.fichero2 : "stdout";
  if (o.fichero1 != nullptr && (in = std::fopen(o.fichero1, "rb")) == nullptr) NoSePuede("abrir", nombre_in);
  if (o.fichero2 != nullptr) {
    // Never over a file the installation keeps, nor through a link.
    std::string motivo;
    const int fd = AbreSalidaOperador(o.fichero2, O_WRONLY | O_CREAT | O_TRUNC, 0666, &motivo);
    if (fd < 0 && motivo.empty()) NoSePuede("abrir", nombre_out);
    if (fd < 0) {
      std::fprintf(stderr, "\n%s\n\n", motivo.c_str());
      std::exit(1);
    }
    if ((out = ::fdopen(fd, "wb")) == nullptr) NoSePuede("abrir", nombre_out);
  }
  constexpr size_t kBloque = 8192;
  std::vector<char> bloque;
  try {
    bloque.resize(kBloque);
  } catch (const std::bad_alloc&) {
    std::fputs("\nError de memoria\n\n", stderr);
    return 1;
  }
  size_t n;
  while ((n = std::fread(bloque.data(), 1, kBloque, in)) > 0) {
    if (o.a) {
      EbcdicToAscii(bloque.data(), n);
    } else {
      AsciiToEbcdic(bloque.data(), n);
    }
    if (std::fwrite(bloque.data(), 1, n, out) != n) NoSePuede("escribir", nombre_out);
  }
  // A file read or written only in part must not pass for a translation.
  if (std::ferror(in)) NoSePuede("leer", nombre_in);
  if (in != stdin) std::fclose(in);
  if (std::fflush(out) != 0 || std::ferror(out) || (out != stdout && std::fclose(out) != 0)) {
    NoSePuede("escribir", nombre_out);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  SalidaEnLocale();
  g_programa = NombrePrograma(argv[0]);
  AyudaSiSePide(argc, argv, [] { Ayuda(stdout); });
  // File names on the command line are the caller's: relative ones are
  // taken from the directory it was started in, not from the program's.
  const std::string inicio = DirectorioActual();
  std::string directorio;
  if (!CambiaADirectorioPrograma(argv[0], &directorio)) ErrorSintaxis(directorio + ": directorio invalido");
  Opciones o = LeeOpciones(argc, argv);
  const std::string fichero1 = DelLlamante(inicio, o.fichero1), fichero2 = DelLlamante(inicio, o.fichero2);
  if (o.fichero1 != nullptr) o.fichero1 = fichero1.c_str();
  if (o.fichero2 != nullptr) o.fichero2 = fichero2.c_str();
  if (o.migrar) return UpdateLocalTable(o.fichero1, o.fichero2, o.migrar_emision ? 1 : 0, 0) < 0 ? 1 : 0;
  if (o.verificar) {
    Verifica();
    return 0;
  }
  if (o.a || o.e) return Traduce(o);
  ImprimeTablas(o);
  return 0;
}
