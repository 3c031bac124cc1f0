// gcinsert: inserts a key file or a confirmation file received from a
// remote entity and, with -c, answers a key file with a confirmation sent
// through the management edition. Only a file addressed to this
// installation's entity (the local profile's code, or the -l code) is
// inserted: one for another entity would make subsystems of that entity here.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/estado/fichero_propio.h"
#include "common/misc/ascii.h"
#include "common/misc/ayuda.h"
#include "common/misc/salida_local.h"
#include "common/qvn_g/codigos.h"
#include "common/qvn_g/peticion.h"
#include "keytools/comun/herramientas.h"
#include "platform/claves/claves.h"
#include "platform/perfil/perfil.h"
#include "platform/utiles/version.h"
#include "platform/perfil/limites.h"
#include "profiles/lib/consultas.h"

namespace {

const char* g_prog = "gcinsert";

// The usage text: the refusals print it on the error stream, "--help" on
// the standard output.
void Ayuda(FILE* f) {
  std::fprintf(f, "\n%s. Utilidad de insercion de un fichero de claves o de confirmacion\n de QUIrven/GC.\n",
               g_prog);
  Banner(0);
  std::fprintf(f, "\nUso   :\t%s -f <fichero> [-l <local>] [-r <remoto>] [-c] [-g <fichero>]\n\t\t[-a <aplServ>]",
               g_prog);
  std::fprintf(f, "\nOpciones:\n");
  std::fprintf(f, "\t-f <fichero> : Obligatorio. Fichero de claves o confirmacion del Remoto.\n");
  std::fprintf(f,
               "\t-l <local>   : Opcional. Solo se podran insertar Subsistemas con\n\t\t\t ese Local (por defecto, "
               "el codigo del perfil local).\n");
  std::fprintf(f, "\t-r <remoto>  : Opcional. Solo se podran insertar Subsistemas con\n\t\t\t ese Remoto.\n");
  std::fprintf(f, "\t-g <fichero> : Opcional. Fichero de confirmacion a Generar.\n");
  std::fprintf(f,
               "\t-a <aplServ> : Opcional. Aplicacion de Servicio que se utilizara cuando\n\t\t\tse genere "
               "automaticamente un nuevo subsistema remoto.\n");
  std::fprintf(f,
               "\t-c           : Opcional. Enviar confirmacion si se ha insertado\n\t\t\t corrrectamente un Subsistema "
               "Remoto.\n\n");
}

[[noreturn]] void Uso(const std::string& mensaje) {
  std::fprintf(stderr, "%s: %s", g_prog, mensaje.c_str());
  Ayuda(stderr);
  std::exit(-1);
}

std::string Texto(int code) {
  char t[256];
  GCDameTextoError(code, t, sizeof t);
  return t;
}

std::string Campo(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

// The confirmation file becomes the first emission file of the subsystem's
// management presentation, `*previa` what stood there. 1 configured, 0 not.
int ConfigFicheroConfirmacion(const SubsistemaGC& r, char* presentacion, const char* ruta, EntradaPrevia* previa) {
  const std::string aplic = Campo(r.aplicacion, sizeof r.aplicacion);
  if (aplic.empty() || aplic.find_first_not_of(' ') == std::string::npos) {
    std::printf("No existe Aplicacion de Servicio en el perfil del subsistema.\n");
    return 0;
  }
  const std::string local = Campo(r.local, sizeof r.local), remoto = Campo(r.remoto, sizeof r.remoto);
  char nombre[33] = {};
  if (CodesToPres(nombre, local.c_str(), remoto.c_str(), aplic.c_str()) != 0) {
    std::printf("No existe Presentacion (%s-%s-%s).\n", local.c_str(), remoto.c_str(), aplic.c_str());
    // A presentation's APLIC is six digits: an application of another form
    // (the default DIREZE) names none, and the operator is told how to name one.
    if (aplic.size() != 6 || aplic.find_first_not_of("0123456789") != std::string::npos)
      std::printf("La Aplicacion de Servicio %s del subsistema no es de seis cifras y ninguna presentacion la "
                  "lleva: se da con -a al incorporar su primera clave, o en gcmenu.\n",
                  aplic.c_str());
    return 0;
  }
  std::snprintf(presentacion, 100, "%s", nombre);
  std::printf("[Fichero Cfg][%s]\n", presentacion);
  std::string error;
  bool anadido = false;
  if (ConfigFicheroEmision(presentacion, ruta, nullptr, &anadido, &error, previa) != 1) {
    std::printf("Configurando fichero Quirven/G: %s", error.c_str());
    return 0;
  }
  if (anadido) {
    std::printf("A\xF1" "adido fichero %s a presentacion %s\n", ruta, presentacion);
  } else {
    std::printf("Modificar fichero %s de presentacion %s\n", ruta, presentacion);
  }
  return 1;
}

// A confirmation that was not sent leaves the presentation's emission file
// as it stood; what cannot be put back is said.
void DejaFicheroComoEstaba(const char* presentacion, const EntradaPrevia& previa) {
  std::string error;
  if (RestauraFicheroEmision(presentacion, previa, &error) != 1)
    std::printf("Error. El fichero de emision de la presentacion %s no se ha podido dejar como estaba: %s",
                presentacion, error.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // Both streams carry only messages for people.
  MensajesEnLocale();
  g_prog = NombrePrograma(argv[0]);
  AyudaSiSePide(argc, argv, [] { Ayuda(stdout); });
  std::string fichero, confirmacion, aplic, local, remoto;
  bool confirma = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] != '-' || a[1] == '\0') Uso(std::string("Opcion ilegal -- ") + a);
    const char letra = AsciiMinuscula(a[1]);
    // A value missing is named as missing; one longer than its field is
    // refused naming the option and the limit (cut, a code names another).
    // The value follows the letter ("-l000000002") or is the next argument.
    auto valor = [&](std::string* destino, size_t limite, const char* opcion, const char* falta) {
      const bool unido = a[2] != '\0';
      if (!unido && i + 1 >= argc) Uso(falta);
      const char* v = unido ? a + 2 : argv[++i];
      if (const std::string m = MotivoLimite(opcion, v, limite); !m.empty()) Uso(m + ": " + v);
      *destino = v;
    };
    switch (letra) {
      case 'f': valor(&fichero, 255, "-f (fichero)", "Error - falta el fichero."); break;
      case 'g': valor(&confirmacion, 255, "-g (fichero)", "Error - falta el fichero de confirmacion."); break;
      case 'a': valor(&aplic, kLimiteAplic, "-a (aplServ)", "Error - falta la Aplicacion de Servicio."); break;
      case 'l': valor(&local, kLimiteCodigoEntidad, "-l (local)", "Error - falta el local"); break;
      case 'r': valor(&remoto, kLimiteCodigoEntidad, "-r (remoto)", "Error - falta el remoto"); break;
      case 'c': confirma = true; break;
      default: Uso(std::string("Opcion ilegal -- ") + a[1]);
    }
  }
  if (fichero.empty()) Uso("Falta el parametro '[Fichero]'");
  // A confirmation the operator names is never written over a file the
  // installation keeps: refused before anything is incorporated.
  if (const std::string m = confirmacion.empty() ? std::string() : MotivoRutaPropia(confirmacion); !m.empty()) {
    std::printf("Error: %s\n", m.c_str());
    return GC_ERR_FICHERO_ES;
  }

  std::printf("Fichero a insertar:%s\n", fichero.c_str());
  if (local.empty()) {
    Perfil_local pl{};
    if (LeerPerfilLocal(&pl) != PERFIL_OK) {
      std::printf("Error: no hay perfil local; sin el no se sabe a que entidad va el fichero (-l <local>).\n");
      return GC_ERR_CODIGOS;
    }
    local.assign(pl.codigo_local, strnlen(pl.codigo_local, sizeof pl.codigo_local));
  }
  GCInit();
  SubsistemaGC rec{};
  std::snprintf(rec.aplicacion, sizeof rec.aplicacion, "%s", aplic.c_str());
  std::snprintf(rec.local, sizeof rec.local, "%s", local.c_str());
  std::snprintf(rec.remoto, sizeof rec.remoto, "%s", remoto.c_str());
  InfoFicheroGC info{};
  int rc = GCIncorporaFicheroClaves(fichero.c_str(), &rec, &info);
  if (rc != 0) {
    std::printf("Error:%d al Incorporar el fichero %s.\n%s\n", rc, fichero.c_str(), Texto(rc).c_str());
    return rc;
  }
  const std::string l = Campo(rec.local, sizeof rec.local), r = Campo(rec.remoto, sizeof rec.remoto);
  char anterior[512];
  GCDameClaveAnterior(anterior, sizeof anterior);
  if (anterior[0] != '\0') std::printf("La clave sustituida no se pierde: %s.\n", anterior);
  if (info.tipo == GC_FICHERO_CONFIRMACION) {
    std::printf("Se ha incorporado una confirmacion del subsistema con (L-R-S): %s-%s-%c.\n", l.c_str(), r.c_str(),
                rec.letra);
    std::printf("Se ha activado la clave de version %s con fecha de creacion:%s.\n", info.version, info.fecha);
    return 0;
  }
  std::printf("Se ha incorporado una clave del subsistema (L-R-S): %s-%s-%c.\n", l.c_str(), r.c_str(), rec.letra);
  std::printf("Version de la clave: %s. Fecha de creacion:%s\n", info.version, info.fecha);
  if (info.firmante != 0) {
    std::printf("Viene Firmada con la version:%s del subsistema %c.\n", info.version_firmante, info.firmante);
  } else {
    std::printf("No ha venido Firmada.\n");
  }
  if (!confirma) {
    std::printf("No se ha generado ni enviado el fichero de confirmaci\xF3n.\n");
    return 0;
  }
  std::string ruta = confirmacion;
  if (ruta.empty()) {
    char defecto[257];
    rc = GCDameFicheroEnvioDefecto(GC_FICHERO_CONFIRMACION, &rec, defecto, sizeof defecto);
    if (rc != 0) {
      std::printf("Error:%d al calcular el path del fichero de confirmaci\xF3n.\n%s", rc, Texto(rc).c_str());
      return rc;
    }
    ruta = std::string(defecto) + ".v" + info.version;
  }
  // One the operator named is kept when already there, as a key is.
  std::string guardada, error;
  if (!confirmacion.empty() && !GuardaAntesDeSustituir(ruta, &guardada, &error)) {
    std::printf("Error: %s\n", error.c_str());
    return GC_ERR_FICHERO_ES;
  }
  rc = GCGenerarFicheroEnvio(ruta.c_str(), GC_FICHERO_CONFIRMACION, &rec);
  if (rc != 0 && !guardada.empty()) ::unlink(guardada.c_str());  // the name still holds it
  if (rc == 0 && !guardada.empty()) std::printf("El fichero anterior queda en %s\n", guardada.c_str());
  if (rc != 0) {
    std::printf("Error:%d al Generar el fichero de Confirmacion %s.\n%s", rc, ruta.c_str(), Texto(rc).c_str());
    return rc;
  }
  SubsistemaGC leido{};
  if (GCConsultarSubsistema(&rec, 1, &leido) != 1) return -2;
  char presentacion[100] = {};
  EntradaPrevia previa;
  if (ConfigFicheroConfirmacion(leido, presentacion, ruta.c_str(), &previa) == 0) {
    std::printf("Error. El subsistema no tiene asociado ninguna Presentacion.\nNo se enviara la confirmacion.\n");
    return -17;
  }
  std::printf("Enviando la confirmacion al remoto por la Presentacion:%s\n", presentacion);
  const int version = std::atoi(info.version);
  const int slot = GCRanuraVersion(leido, version);
  if (slot < 0) {
    std::printf("Error. No se ha encontrado en el subsistema la clave con version %d.\n", version);
    DejaFicheroComoEstaba(presentacion, previa);
    return -2;
  }
  rc = QUIrvenG_Req("Send", presentacion, 1, 0);
  if (rc == 0) {
    std::printf("Emision de la confirmacion solicitada correctamente.\n");
    return 0;
  }
  std::printf("Error %d al enviar el fichero por QUIrven.\n%s\n", rc, GetErrorText(rc));
  DejaFicheroComoEstaba(presentacion, previa);
  SubsistemaGC cambio = leido;
  if (GCModificarEstado(slot, GC_ESTADO_CONF_NO_ENVIADA, &cambio) == 0) GCModificarSubsistema(&leido, &cambio);
  return -17;
}
