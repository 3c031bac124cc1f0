// perfcopy: numbered copies of a protocol-edition session profile together
// with its management-edition presentation (and, with -a, an application
// profile for each copy).
// perfcopy -s ses_origen [-d ses_destino] [-n numero] [-r cod_remoto] [-p | -a]
// Exit status: 0 every copy made; 1 a syntax error, or some copy failed;
// 255 the origin or its presentation cannot be read.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/misc/ascii.h"
#include "common/misc/ayuda.h"
#include "common/misc/dir_programa.h"
#include "common/misc/ruta_tecleada.h"
#include "common/misc/salida_local.h"
#include "common/misc/texto_tecleado.h"
#include "common/misc/wrappers.h"
#include "platform/perfil/limites.h"
#include "platform/perfil/nombre_tecleado.h"
#include "platform/perfil/perfil.h"
#include "platform/utiles/version.h"
#include "profiles/lib/chequeos.h"
#include "profiles/lib/consultas.h"
#include "profiles/lib/imagenes.h"
#include "profiles/lib/valida_sesion.h"

namespace {

const char* g_prog = "perfcopy";

// The usage text: the refusals print it on the error stream, "--help" on
// the standard output.
void Ayuda(FILE* f) {
  std::fprintf(f, "\n\n%s. Utilidad de copia de perfiles QUIrven.\n", g_prog);
  Banner(0);
  std::fprintf(f, "\nUso   :    %s -s ses_origen [-d ses_destino] [-n] [-r cod_remoto] [-p | -a]\n", g_prog);
  std::fputs("Siendo :\n"
             "    -n     : numero de sesiones a crear.\n"
             "    -s     : sesion origen.\n"
             "    -d     : sesion destino.\n"
             "    -r     : codigo remoto destino.\n"
             "    -p     : solo copia sesiones QUIrven/P\n"
             "    -a     : crea aplicaciones QUIrven/G\n",
             f);
}

[[noreturn]] void ErrorSintaxis(const std::string& mensaje) {
  std::fprintf(stderr, "%s: %s", g_prog, mensaje.c_str());
  Ayuda(stderr);
  std::exit(1);
}

// A value longer than its field holds is refused naming the field and the
// limit, never cut (a cut name could fall on another copy's).
[[noreturn]] void Excede(const std::string& motivo) {
  std::fprintf(stderr, "%s: %s\n", g_prog, motivo.c_str());
  std::exit(1);
}

void Limite(const char* campo, const std::string& valor, size_t limite) {
  if (const std::string m = MotivoLimite(campo, valor, limite); !m.empty()) Excede(m + ": " + valor);
}

// Each copy is a session and a presentation of the same name.
constexpr size_t kLimiteNombreCopia = kLimitePresentacion;

struct Opciones {
  std::string origen;
  std::string destino;
  int numero = 1;
  int ancho = 1;
  std::string remoto;
  bool con_remoto = false;
  bool solo_p = false;
  bool aplicaciones = false;
};

Opciones LeeOpciones(int argc, char** argv) {
  Opciones o;
  bool hay_s = false, hay_d = false;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-') continue;
    const char letra = AsciiMinuscula(argv[i][1]);
    const char* valor = i + 1 < argc ? argv[i + 1] : nullptr;
    switch (letra) {
      case 's':
      case 'd':
        if (valor == nullptr) ErrorSintaxis("Error - falta nombre");
        Limite("SESION", valor, kLimiteNombreCopia);
        (letra == 's' ? o.origen : o.destino) = valor;
        (letra == 's' ? hay_s : hay_d) = true;
        ++i;
        break;
      case 'n': {
        if (valor == nullptr) ErrorSintaxis("Error - falta numero");
        const size_t w = std::strlen(valor);
        bool digitos = w > 0;
        for (const char* p = valor; *p != '\0'; ++p)
          if (!AsciiEsDigito(*p)) digitos = false;
        if (w < 1 || w > 5 || !digitos) ErrorSintaxis("Numero 1-99999");
        o.ancho = static_cast<int>(w);
        o.numero = std::atoi(valor);
        if (o.numero == 0) o.numero = 1;
        ++i;
        break;
      }
      case 'r':
        if (valor == nullptr) ErrorSintaxis("Error - falta remoto");
        Limite("CODIGO REMOTO", valor, kLimiteCodigoEntidad);
        {
          // Stored in its 9-character form, as every other door stores it
          // (00000002 gives 000000020).
          char codigo[kLimiteCodigoEntidad + 1];
          std::snprintf(codigo, sizeof codigo, "%s", valor);
          if (!ValidaCodigoEntidad(codigo, 1))
            Excede(std::string("CODIGO REMOTO no valido (9 caracteres, del 2 al 8 cifras): ") + valor);
          o.remoto = codigo;
        }
        o.con_remoto = true;
        ++i;
        break;
      case 'p':
        if (o.aplicaciones) ErrorSintaxis("Error - opcion incompatible con -a");
        o.solo_p = true;
        break;
      case 'a':
        if (o.solo_p) ErrorSintaxis("Error - opcion incompatible con -p");
        o.aplicaciones = true;
        break;
      default: {
        char t[32];
        std::snprintf(t, sizeof t, "Opcion ilegal -- %c", argv[i][1]);
        ErrorSintaxis(t);
      }
    }
  }
  if (!hay_s) ErrorSintaxis("Faltan parametros");
  if (!hay_d) o.destino = o.origen;
  // The longest name a copy gets: the destination, numbered when more than
  // one copy (or a copy under the origin's own name) is made.
  if (!(o.numero == 1 && o.destino != o.origen))
    Limite("SESION", o.destino + "-" + std::string(static_cast<size_t>(o.ancho), '0'), kLimiteNombreCopia);
  return o;
}

// The text the validators report for the copy being made.
char g_mensaje[512];
int GuardaMensaje(const char* formato, ...) {
  va_list ap;
  va_start(ap, formato);
  const int n = std::vsnprintf(g_mensaje, sizeof g_mensaje, formato, ap);
  va_end(ap);
  return n;
}

// The last `ancho` characters of the 6-character APLIC become `n`
// zero-filled, so the copy keeps six digits.
void NumeraAplic(char* aplic, size_t tam, int ancho, int n) {
  char t[8];
  w_strncpy(t, sizeof t, aplic);
  const size_t largo = std::strlen(t);
  for (size_t k = largo; k < 6; ++k) t[k] = '0';
  t[6] = '\0';
  char num[8];
  std::snprintf(num, sizeof num, "%0*d", ancho, n);
  std::memcpy(t + 6 - ancho, num, static_cast<size_t>(ancho));
  w_strncpy(aplic, tam, t);
}

}  // namespace

int main(int argc, char** argv) {
  SalidaEnLocale();
  g_prog = NombrePrograma(argv[0]);
  AyudaSiSePide(argc, argv, [] { Ayuda(stdout); });
  Opciones o = LeeOpciones(argc, argv);
  set_ferror(GuardaMensaje);

  // The origin as stored: the typed name decoded by the locale or, when no
  // session has it, as typed (a session an earlier build stored in UTF-8).
  Perfil_sesion origen{};
  std::string guardado;
  if (!BuscaTecleado(
          o.origen, [&origen](const std::string& n) { return LeerPerfilSesion(n.c_str(), nullptr, &origen) == 0; },
          &guardado)) {
    std::fprintf(stderr, "No existe perfil de la sesion: %s\n", o.origen.c_str());
    return 255;
  }
  // A new name is typed text, stored as every door stores it.
  if (o.destino != o.origen) {
    std::string latin1, motivo;
    if (!TextoTecleado(o.destino, "SESION", &latin1, &motivo)) Excede(motivo);
    o.destino = latin1;
  }
  if (o.destino == o.origen) o.destino = guardado;
  o.origen = guardado;
  RegistroPerfilG presentacion{};
  if (!o.solo_p) {
    char nombre[33] = "";
    if (CodesToPresentacion(nombre, origen.codigo_local, origen.codigo_remoto, origen.aplic) != PERFIL_OK) {
      std::fprintf(stderr, "No existe perfil QUIrven/G asociado a %s\n", o.origen.c_str());
      return 255;
    }
    if (LeerPerfilSesionZOP(kPerfilGPresentacion, nombre, &presentacion) != PERFIL_OK) {
      std::fprintf(stderr, "Error al leer perfil QUIrven/G asociado a %s\n", o.origen.c_str());
      return 255;
    }
  }
  // Each copy gets the origin's DESTINO RECEPCION: one that the other
  // doors refuse (through an existing directory with '%' in its name) is
  // not copied.
  if (!o.solo_p) {
    const auto texto = [](const char* p, size_t ancho) { return std::string(p, strnlen(p, ancho)); };
    const std::string destino = texto(presentacion.destino_recepcion, sizeof presentacion.destino_recepcion);
    if (const std::string m = MotivoDestinoConPorcentaje(destino); !m.empty()) {
      const std::string nombre = texto(presentacion.presentacion, sizeof presentacion.presentacion);
      std::fprintf(stderr, "%s: DESTINO RECEPCION de la presentacion %s: %s\n", g_prog, nombre.c_str(), m.c_str());
      return 1;
    }
  }
  RegistroPerfilG aplicacion;
  std::memset(&aplicacion, 0, sizeof aplicacion);
  aplicacion.tipo = kPerfilGAplicacion;
  std::memcpy(aplicacion.ver_zop_remota, presentacion.ver_zop_remota, sizeof aplicacion.ver_zop_remota);
  std::memcpy(aplicacion.tabla_conversion_emision, presentacion.tabla_conversion_emision,
              sizeof aplicacion.tabla_conversion_emision);
  std::memcpy(aplicacion.tabla_conversion_recepcion, presentacion.tabla_conversion_recepcion,
              sizeof aplicacion.tabla_conversion_recepcion);
  std::memcpy(aplicacion.prv_emision, presentacion.prv_emision, sizeof aplicacion.prv_emision);
  std::memcpy(aplicacion.prv_recepcion, presentacion.prv_recepcion, sizeof aplicacion.prv_recepcion);
  std::memcpy(aplicacion.pst_emision, presentacion.pst_emision, sizeof aplicacion.pst_emision);
  std::memcpy(aplicacion.pst_recepcion, presentacion.pst_recepcion, sizeof aplicacion.pst_recepcion);
  std::memcpy(aplicacion.excepcion, presentacion.excepcion, sizeof aplicacion.excepcion);

  bool fallo = false;
  for (int i = 1; i <= o.numero; ++i) {
    char nombre[64];
    if (o.numero == 1 && o.destino != o.origen)
      std::snprintf(nombre, sizeof nombre, "%s", o.destino.c_str());
    else
      std::snprintf(nombre, sizeof nombre, "%s-%0*d", o.destino.c_str(), o.ancho, i);
    // The copy's name by the rule of every door that stores one: a name
    // the character rule refuses is the stored session it spells (the add
    // then finds it there), or refused.
    const std::string motivo_nombre = MotivoNombre(nombre);
    std::string guardado_nombre;
    const bool nombre_admitido = PerfilAGuardar(true, nombre, motivo_nombre, &guardado_nombre);
    if (nombre_admitido) std::snprintf(nombre, sizeof nombre, "%s", guardado_nombre.c_str());

    Perfil_sesion copia = origen;
    w_strncpy(copia.sesion, sizeof copia.sesion, nombre);
    if (o.con_remoto) w_strncpy(copia.codigo_remoto, sizeof copia.codigo_remoto, o.remoto.c_str());
    if (!o.con_remoto || o.numero > 1) NumeraAplic(copia.aplic, sizeof copia.aplic, o.ancho, i);

    RegistroPerfilG pres = presentacion;
    RegistroPerfilG apl = aplicacion;
    if (!o.solo_p) {
      w_strncpy(pres.presentacion, sizeof pres.presentacion, nombre);
      w_strncpy(pres.codigo_remoto, sizeof pres.codigo_remoto, copia.codigo_remoto);
      w_strncpy(pres.aplic, sizeof pres.aplic, copia.aplic);
      w_strncpy(pres.aplic_qvn[0], sizeof pres.aplic_qvn[0], copia.aplic);
      w_strncpy(apl.presentacion, sizeof apl.presentacion, copia.aplic);
      w_strncpy(apl.aplic, sizeof apl.aplic, copia.aplic);
    }

    // Another session with the same three codes would make the copy's
    // transfers ambiguous, and an origin stored with a half-entered network
    // block (by an earlier build) would pass it on: both refused like a
    // failed add, with the rule's reason.
    ImagenPerfilSesion imagen{};
    g_mensaje[0] = '\0';
    int r = VSes_SesionToText(&copia, &imagen) == 0 && VSes_IdSesionUnico(&imagen) == 1 ? PERFIL_OK : -1;
    // The copy's presentation is named as its session: a name the server
    // would not serve makes neither.
    if (const std::string m = MotivoIdentificador(nombre); r == PERFIL_OK && !o.solo_p && !m.empty()) {
      std::snprintf(g_mensaje, sizeof g_mensaje, "PRESENTACION: %s", m.c_str());
      r = -1;
    }
    if (r == PERFIL_OK && !nombre_admitido) {
      std::snprintf(g_mensaje, sizeof g_mensaje, "SESION: %s", motivo_nombre.c_str());
      r = -1;
    }
    if (r == PERFIL_OK) {
      const std::string motivo = VSes_MotivoRed(&imagen);
      if (!motivo.empty()) {
        std::snprintf(g_mensaje, sizeof g_mensaje, "%s", motivo.c_str());
        r = -1;
      }
    }
    const char* texto = g_mensaje;
    if (r == PERFIL_OK) {
      r = AnadirPerfilSesion(nombre, &copia);
      texto = GetFileErrorText(r);
    }
    if (r != PERFIL_OK) {
      std::fprintf(stderr, "Error al anadir perfil sesion: %s - %s\n", nombre, texto);
      fallo = true;
      continue;
    }
    if (!o.solo_p) {
      r = AnadirPerfilSesionZOP(kPerfilGPresentacion, nombre, &pres);
      if (r != PERFIL_OK) {
        std::fprintf(stderr, "Error al anadir perfil presentacion: %s - %s\n", nombre, GetFileErrorText(r));
        fallo = true;
        continue;
      }
    }
    std::printf("Sesion %s creada (%s-%s-%s)\n", nombre, copia.codigo_local, copia.codigo_remoto, copia.aplic);
    std::fflush(stdout);
    if (o.aplicaciones) {
      r = AnadirPerfilSesionZOP(kPerfilGAplicacion, copia.aplic, &apl);
      if (r != PERFIL_OK) std::fprintf(stderr, "Warning: No se crea aplicacion QUIrven/G - %s\n", GetFileErrorText(r));
    }
  }
  return fallo ? 1 : 0;
}
