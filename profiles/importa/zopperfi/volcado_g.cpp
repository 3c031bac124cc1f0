// The dump of zopperfi (-r): presentations and remotes with their emission
// files as commands of the profile language.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/perfil/fechas_nombre.h"
#include "platform/perfil/perfil.h"
#include "profiles/importa/antiguos.h"
#include "profiles/importa/lenguaje.h"
#include "profiles/importa/tablas.h"
#include "profiles/importa/volcado.h"
#include "profiles/importa/zopperfi/zopperfi.h"
#include "profiles/lib/campo.h"

namespace {

constexpr int kAncho = 30;

// Returns a trimmed copy, so the text does not depend on the record once it has been taken.
std::string T(const char* p, size_t ancho) { return std::string(perfiles::CampoRecortado(p, ancho)); }
// Takes the width from sizeof, so `f` must be an array member of a record; given a pointer it
// would measure the pointer and cut the text there.
#define TXT(f) T(f, sizeof(f))

const char kFin[] = "\n%%=  -- fin del perfil  \n \n";

// Entries dumped whose NOMBRE FICHERO the import would read as another
// name (a date pair, a blank at its end): each is named, and the dump ends non-zero, so that a
// backup that would not come back whole is known when it is made.
bool g_cambiaria = false;

// Judges the name with its leading blanks dropped and its trailing ones kept, because a blank at
// the end is one of the things that would not survive the import. It only warns and sets
// g_cambiaria: the caller writes the entry all the same, and G_DumpPresentaciones turns the flag
// into the exit status.
void AvisaSiCambia(const RegistroFicheroG& f, unsigned long orden) {
  // The name as stored, blanks at its end included: the dump's line loses them.
  const std::string_view nombre = perfiles::Campo(f.nombre_fichero, sizeof f.nombre_fichero);
  // For a name with no character but blanks find_first_not_of gives npos; the min brings that down
  // to the size, so substr yields an empty view instead of throwing.
  const std::string m =
      MotivoFechasNombre("NOMBRE FICHERO", nombre.substr(std::min(nombre.size(), nombre.find_first_not_of(' '))));
  if (m.empty()) return;
  g_cambiaria = true;
  AvisoBloqueado("PRESENTACION " + TXT(f.presentacion) + ", fichero " + std::to_string(orden) + ": " + m +
                 "; la importacion del volcado no lo devolveria igual\n");
}

// Walks the keyword table and picks the record field by the row's id, so the dump follows the
// table's order and takes its keywords from it. A row whose id has no case here is left out of the
// dump: a new keyword needs a case as well as its row.
void G_DumpCampos(BloqueVolcado* b, const RegistroPerfilG& r) {
  const char k = r.tipo;
  const bool p = k == 'P', pr = k == 'P' || k == 'R', pa = k == 'P' || k == 'A';
  const TablaClaves& t = TablaPerfilG();
  for (size_t i = 0; i < t.size(); ++i) {
    const char* kw = t.filas()[i].keyword;
    switch (t.filas()[i].id) {
      case 30: b->Campo(kw, TXT(r.presentacion)); break;
      case 0: b->Campo(kw, TXT(r.codigo_remoto)); break;
      case 1: b->Campo(kw, TXT(r.aplic)); break;
// Relies on the local names kw, b and r, which is why it is defined inside the switch and removed
// right after its last use.
#define SI(id, cond, f) \
  case id:              \
    if (cond) b->Campo(kw, TXT(r.f)); \
    break;
      // The condition states which profile types carry the field. The labels also need a non-blank
      // autenticacion, and gestion_claves a version above 29: "30" writes it, "29" does not, and a
      // blank version reads as 0 and does not either.
      SI(31, p, codigo_local) SI(32, p, nombre_local) SI(12, p, confirmar_descargas) SI(15, p, criterio_division)
      SI(42, p, tipo_carga) SI(25, p, inc_sesion_pres) SI(26, p, num_sesiones_qvn) SI(28, p, destino_recepcion)
      SI(40, p, delimitador_recepcion) SI(46, p, traducir_recepcion) SI(49, p, comprobar_firmas)
      SI(51, p, salvar_como) SI(2, pr, descripcion_remoto) SI(3, pr, ver_zop_remota) SI(4, pr, ascii_ebcdic)
      SI(6, pr, criptografia) SI(7, pr, version_criptografia) SI(8, pr, confidencialidad) SI(9, pr, autenticacion)
      SI(10, pr && !T(r.autenticacion, sizeof r.autenticacion).empty(), label_local)
      SI(11, pr && !T(r.autenticacion, sizeof r.autenticacion).empty(), label_remota)
      SI(48, pr && std::atoi(T(r.version_criptografia, sizeof r.version_criptografia).c_str()) > 29, gestion_claves)
      SI(13, pa, descripcion_aplic) SI(20, pa, prv_emision) SI(21, pa, prv_recepcion) SI(22, pa, pst_emision)
      SI(23, pa, pst_recepcion) SI(24, pa, excepcion) SI(44, pa, tabla_conversion_emision)
      SI(45, pa, tabla_conversion_recepcion)
#undef SI
      case 27:
        // Goes through the whole array under one repeated keyword, without looking at
        // num_sesiones_qvn.
        if (p)
          for (const auto& a : r.aplic_qvn) b->Campo(kw, TXT(a));
        break;
      default:
        break;
    }
  }
}

std::string G_DumpPerfil(const RegistroPerfilG& r, bool todo) {
  const std::string nombre = TXT(r.presentacion);
  BloqueVolcado b(kAncho, nombre);
  b.Texto("--\n-- Comienzo de la presentacion " + nombre + " \n--\n");
  b.Campo("OPERACION", todo ? "A" : "M");
  b.Campo("PERFIL", "ZOP");
  b.CampoSiempre("TIPO PERFIL", std::string(1, r.tipo));
  G_DumpCampos(&b, r);
  b.Texto(kFin);
  return b.texto();
}

// One emission-file entry; `orden` 0 writes no ORDEN FICHERO.
std::string G_DumpFichero(const RegistroFicheroG& f, bool todo, unsigned orden) {
  const std::string pres = TXT(f.presentacion);
  BloqueVolcado b(kAncho, pres);
  b.Texto("--\n-- Comienzo de fichero de emision\n--\n");
  b.Campo("OPERACION", todo ? "A" : "M");
  b.Campo("PERFIL", "FILE");
  b.Campo("PRESENTACION", pres);
  if (orden != 0) {
    char o[16];
    // At least two digits: 3 gives "03", 12 gives "12" and 100 stays "100".
    std::snprintf(o, sizeof o, "%02u", orden);
    b.Campo("ORDEN FICHERO", o);
  }
  b.Campo("NOMBRE FICHERO", TXT(f.nombre_fichero));
  b.Campo("LONGITUD REGISTRO", TXT(f.longitud_registro));
  b.Campo("FORMATO", TXT(f.formato));
  b.Campo("ALFABETO", TXT(f.alfabeto));
  b.Campo("TRADUCIR", TXT(f.traducir));
  b.Campo("COMPRESION", TXT(f.compresion));
  b.Campo("DELIMITADOR", TXT(f.delimitador));
  b.Texto(kFin);
  return b.texto();
}

// Works in two passes over one reader: first the profiles, then, if the files are stored apart
// from them, the file entries. PERFIL_NO_EXISTE marks the normal end of each pass; another
// non-zero code is reported and returns 3, with the blocks already written left in `out`.
int VolcadoTotal(FILE* out, const OpcionesVolcado& op) {
  bool alguna = false;
  LectorPerfilesG lector(op.num_version, op.num_release);
  for (;;) {
    RegistroPerfilG r{};
    RegistroFicheroG propio{};
    const int rc = lector.Siguiente(&r, &propio);
    if (rc == PERFIL_NO_EXISTE) break;
    if (rc != 0) {
      ErrorVolcado("Presentaciones", rc);
      return 3;
    }
    // Only presentations and remotes are dumped; a profile of another type is passed over without
    // counting as an error.
    if (r.tipo != kPerfilGPresentacion && r.tipo != kPerfilGRemoto) continue;
    Cfg_EscribeBloque(out, G_DumpPerfil(r, true).c_str());
    if (r.tipo != kPerfilGPresentacion) continue;
    alguna = true;
    if (lector.FicheroEnPerfil() && !perfiles::CampoEnBlanco(propio.nombre_fichero, sizeof propio.nombre_fichero)) {
      // The file an older profile carried: its alphabet and delimiter follow
      // its format.
      const char formato = propio.formato[0];
      // Format 'B' gives alphabet N and delimiter N, 'F' gives alphabet A and keeps the delimiter
      // read, and another format gives A and N.
      if (formato == 'B') {
        std::strcpy(propio.alfabeto, "N");
        std::strcpy(propio.delimitador, "N");
      } else {
        std::strcpy(propio.alfabeto, "A");
        if (formato != 'F') std::strcpy(propio.delimitador, "N");
      }
      AvisaSiCambia(propio, 1);
      Cfg_EscribeBloque(out, G_DumpFichero(propio, true, 1).c_str());
    }
  }
  // Without a presentation there is nothing for file entries to belong to, and when the profiles
  // carry their own file it was already written in the loop above.
  if (!alguna || lector.FicheroEnPerfil()) return 0;
  for (;;) {
    RegistroFicheroG f{};
    const int rc = lector.SiguienteFichero(&f);
    if (rc == PERFIL_NO_EXISTE) return 0;
    if (rc != 0) {
      ErrorVolcado("Ficheros", rc);
      return 3;
    }
    if (!perfiles::CampoEnBlanco(f.nombre_fichero, sizeof f.nombre_fichero)) {
      // Base 10 is explicit because stored orders may have leading zeros: "08" must read as 8, not
      // as an octal number.
      AvisaSiCambia(f, std::strtoul(f.orden_fichero, nullptr, 10));
      Cfg_EscribeBloque(out, G_DumpFichero(f, true, 0).c_str());
    }
  }
}

}  // namespace

// Returns 0 when done, 3 when a full dump stops on a read error, 7 when a named presentation could
// not be read, and 6 when everything was written but a file name would change on import. The flag
// is cleared first so that an earlier run in the same process does not count.
int G_DumpPresentaciones(FILE* out, const OpcionesVolcado& op) {
  int resultado = 0;
  g_cambiaria = false;
  if (op.todo) {
    resultado = VolcadoTotal(out, op);
  } else {
    bool fallo = false;
    for (size_t k = 0; k < op.nombres.size(); ++k) {
      const std::string& s = op.nombres[k];
      RegistroPerfilG r{};
      const int rc = LeerPerfilSesionZOP(kPerfilGPresentacion, s.c_str(), &r);
      if (rc != PERFIL_OK) {
        // `tecleados` runs parallel to `nombres`, so the same index gives the text to show for
        // this name. The remaining names are still dumped, and the failure is settled after the
        // loop.
        ErrorVolcado(op.tecleados[k], rc);
        fallo = true;
        continue;
      }
      Cfg_EscribeBloque(out, G_DumpPerfil(r, false).c_str());
      RegistroFicheroG f{};
      unsigned orden = 0;
      for (unsigned long n = 0; LeerFicheroZOP(s.c_str(), &n, &f) == PERFIL_OK;) {
        // Counts blank entries too, so that ORDEN FICHERO keeps the entry's position: with the
        // second of three names blank, the blocks carry 01 and 03.
        ++orden;
        if (!perfiles::CampoEnBlanco(f.nombre_fichero, sizeof f.nombre_fichero)) {
          AvisaSiCambia(f, orden);
          Cfg_EscribeBloque(out, G_DumpFichero(f, false, orden).c_str());
        }
      }
    }
    if (fallo) {
      AvisoBloqueado("No puedo volcar la/las presentaciones\n");
      resultado = 7;
    }
  }
  // An earlier failure keeps its own code: 6 is given only to a dump that otherwise succeeded.
  if (resultado == 0 && g_cambiaria) {
    AvisoBloqueado("Volcado con nombres que la importacion cambiaria: corrijalos y vuelva a volcar\n");
    resultado = 6;
  }
  return resultado;
}
