// The dump of qvnperfi (-r): the local profile and the session profiles as
// commands of the profile language, from the current profiles or from an
// older installation's profile file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/perfil/perfil.h"
#include "profiles/importa/antiguos.h"
#include "profiles/importa/direccion.h"
#include "profiles/importa/lenguaje.h"
#include "profiles/importa/qvnperfi/qvnperfi.h"
#include "profiles/importa/tablas.h"
#include "profiles/importa/transporte.h"
#include "profiles/importa/volcado.h"
#include "profiles/lib/campo.h"
#include "profiles/lib/imagenes.h"

namespace {

constexpr int kAncho = 24;

std::string T(const char* p, size_t ancho) { return std::string(perfiles::CampoRecortado(p, ancho)); }
// The width comes from sizeof, so the argument must be the char array member itself; a pointer
// would give the size of a pointer.
#define TXT(f) T(f, sizeof(f))

std::string BloqueLocal(const ImagenPerfilLocal& l, bool todo) {
  BloqueVolcado b(kAncho, "local");
  b.Texto("--\n-- Perfil Local \n--\n\n");
  b.Campo("OPERACION", todo ? "A" : "M");
  b.Campo("PERFIL", "LOC");
  char producto[80];
  // The four parts are trimmed one by one and then joined: "5", "2", "X", "Y" give "V5 R2 X Y". A
  // result over 79 characters is cut.
  std::snprintf(producto, sizeof producto, "V%s R%s %s %s", TXT(l.id_producto[0]).c_str(), TXT(l.id_producto[1]).c_str(),
                TXT(l.id_producto[2]).c_str(), TXT(l.id_producto[3]).c_str());
  b.Campo("ID. PRODUCTO", producto);
  for (const EscuchaLocal& e : l.escucha) {
    const std::string ip = TXT(e.ip), puerto = TXT(e.puerto);
    // An entry is skipped only when both parts are empty, so a port with no address is still
    // written.
    if (ip.empty() && puerto.empty()) continue;
    b.Campo("DIRECCION IP LOCAL", EscribeDireccion(ip, puerto));
  }
  b.Campo("CODIGO LOCAL", TXT(l.codigo_local));
  b.Campo("NOMBRE LOCAL", TXT(l.nombre_local));
  b.Campo("NUM MAX SESIONES", TXT(l.num_max_sesiones));
  b.Campo("TOUT CONEXION TCP", TXT(l.tout_conexion_tcp));
  b.Texto("\n%%=  -- fin del perfil local  \n \n");
  return b.texto();
}

// The protocol table drives the output: its row order is the order of the fields, the row's
// keyword is the name written and its id selects the member. An id with no case here is left out
// of the dump.
void P_DumpCampos(BloqueVolcado* b, const ImagenPerfilSesion& i, bool todo, const std::string claves[3]) {
  const bool tcp = TXT(i.tipo_conexion[0]) == "T";
  const TablaClaves& t = TablaProtocolo();
  for (size_t r = 0; r < t.size(); ++r) {
    const char* k = t.filas()[r].keyword;
    switch (t.filas()[r].id) {
#define F(id, f) \
  case id: b->Campo(k, TXT(i.f)); break;
      F(0, sesion) F(55, codigo_local) F(56, nombre_local) F(1, codigo_remoto) F(2, aplic) F(3, nombre_remoto)
      F(5, nombre_aplic) F(4, num_version) F(6, tipo_conexion[0]) F(12, bloque_emision) F(13, longitud_tampon)
      F(15, extremo_llamante) F(17, sentido_trafico) F(18, llamada_automatica) F(19, desconexion_automatica)
      F(79, guardar_rotaciones) F(20, crc) F(21, criptografia) F(22, version_criptografia) F(35, cambio_clave)
      F(23, confidencialidad) F(24, autenticacion) F(67, gestion_claves) F(25, label_clave_local)
      F(26, label_clave_remota) F(27, servidor_cliente) F(28, ascii_ebcdic) F(29, compresion) F(30, hora_inicio)
      F(31, hora_fin) F(32, time_out) F(82, timeout_sincronizacion) F(33, reintentos) F(88, usar_pasarela_swift)
#undef F
      case 7:
        // The same keyword is written three times, for elements 1 to 3; element 0 goes out under
        // id 6.
        for (int s = 1; s <= 3; ++s) b->Campo(k, TXT(i.tipo_conexion[s]));
        break;
      case 68:
      case 69:
      case 70:
        // Ids 68, 69 and 70 map to claves[0], [1] and [2]. They are written only in a full dump.
        if (todo) b->Campo(k, claves[t.filas()[r].id - 68]);
        break;
      case 51:
      case 91:
        // This break leaves the switch, not the loop over the table, so the following rows are
        // still processed.
        if (!tcp) break;
        for (const DireccionRed& d : t.filas()[r].id == 51 ? i.red.remotas : i.red.proxies) {
          const std::string ip = TXT(d.ip), puerto = TXT(d.puerto);
          if (!ip.empty()) b->Campo(k, EscribeDireccion(ip, puerto));
        }
        break;
      case 52:
      case 90:
        if (tcp) {
          const char ch = t.filas()[r].id == 52 ? i.red.validar_ip_remota : i.red.proxy_quirven;
          // These members are a single char with no terminator, hence the one-character string;
          // '\0' means there is no value and the field is omitted.
          if (ch != '\0') b->Campo(k, std::string(1, ch));
        }
        break;
      default:
        break;
    }
  }
}

std::string BloqueSesion(const ImagenPerfilSesion& i, bool todo, const std::string claves[3]) {
  const std::string nombre = TXT(i.sesion);
  BloqueVolcado b(kAncho, nombre);
  char cab[80];
  // In a full dump the name in the heading is padded or cut to 26 characters; otherwise it goes in
  // as it is.
  if (todo) std::snprintf(cab, sizeof cab, "%-26.26s", nombre.c_str());
  else std::snprintf(cab, sizeof cab, "%s", nombre.c_str());
  b.Texto(std::string("--\n-- Comienzo de la sesion ") + cab + " \n--\n");
  b.Campo("OPERACION", todo ? "A" : "M");
  b.Campo("PERFIL", "QVN");
  P_DumpCampos(&b, i, todo, claves);
  b.Texto("\n%%=  -- fin de la sesion  \n \n");
  return b.texto();
}

// Full dump (-a): exit status.
int VolcadoTotal(FILE* out, const OpcionesVolcado& op, int version, int release) {
  // Returns 0 once the sessions run out, the absolute value of the read error if the local profile
  // fails, and 3 if a session fails. Blocks are written as they are read, so on failure the
  // earlier ones are already in out.
  ImagenPerfilLocal local{};
  int rc = P_LeerLocalAntiguo(&local, version, release);
  if (rc != 0) {
    ErrorVolcado("Perfil local", rc);
    return std::abs(rc);
  }
  Cfg_EscribeBloque(out, BloqueLocal(local, true).c_str());
  bool avisado = false;
  // The session reader takes no position argument, so it has to be rewound before the first read.
  P_ReiniciaLecturaSesiones();
  for (;;) {
    ImagenPerfilSesion img{};
    unsigned char claves[32] = {};
    rc = P_LeerSesionAntigua(&img, claves, version, release);
    // This is the normal end of the loop, also when there are no sessions at all.
    if (rc == PERFIL_NO_EXISTE) return 0;
    if (rc != 0) {
      ErrorVolcado("Sesiones", rc);
      return 3;
    }
    const std::string nombre = TXT(img.sesion);
    // The test comes before the key export, so a session skipped for lack of network data cannot
    // stop the dump through its keys.
    if (op.sin_red && img.tipo_conexion[0][0] == '\0') {
      AvisoBloqueado("Warning - Sesion " + nombre + ": no se migra sin datos red.\n");
      continue;
    }
    Perfil_sesion reg{};
    // The export works on a session record, so a zeroed one is made with only clave_kek filled in.
    std::memcpy(reg.clave_kek, claves, 32);
    std::string textos[3];
    if (!P_ExportDesKeys(reg, textos)) {
      ErrorVolcado(nombre, PERFIL_CLAVE);
      return 3;
    }
    // Warns at most once per dump, and only when a session has some key text to export while no
    // transport label is set.
    if (!avisado && LabelTransporte().empty() && !(textos[0].empty() && textos[1].empty() && textos[2].empty())) {
      avisado = true;
      AvisoBloqueado("Warning - CFG_LABEL_KEY no definida: las claves DES se exportan bajo la clave de transporte "
                     "por defecto de la instalacion.\n");
    }
    Cfg_EscribeBloque(out, BloqueSesion(img, true, textos).c_str());
  }
}

}  // namespace

int P_Volcado(FILE* out, const OpcionesVolcado& op) {
  const int version = op.num_version, release = op.num_release;
  int resultado = 0;
  if (op.todo) {
    resultado = VolcadoTotal(out, op, version, release);
  } else {
    if (op.local) {
      ImagenPerfilLocal local{};
      const int rc = P_LeerLocalAntiguo(&local, version, release);
      if (rc != 0) {
        ErrorVolcado("Perfil local", rc);
        resultado = std::abs(rc);
      } else {
        Cfg_EscribeBloque(out, BloqueLocal(local, false).c_str());
      }
    }
    bool fallo = false;
    for (size_t k = 0; k < op.nombres.size(); ++k) {
      // nombres and tecleados run in parallel: the first is used for the lookup, the second for
      // the error message.
      const std::string& s = op.nombres[k];
      char nombre[33];
      // The lookup name is exactly 26 characters: "ABC" gets 23 trailing blanks and a longer name
      // is cut.
      std::snprintf(nombre, sizeof nombre, "%-26.26s", s.c_str());
      Perfil_sesion reg{};
      const int rc = LeerPerfilSesion(nombre, nullptr, &reg);
      if (rc != PERFIL_OK) {
        ErrorVolcado(op.tecleados[k], rc);
        fallo = true;
        continue;
      }
      ImagenPerfilSesion img{};
      VSes_SesionToText(&reg, &img);
      const std::string claves[3];
      Cfg_EscribeBloque(out, BloqueSesion(img, false, claves).c_str());
    }
    // The status of a failed local profile wins: if it gave -4 and a session also failed, the
    // result stays 4 and this message is not shown.
    if (fallo && resultado == 0) {
      AvisoBloqueado("No puedo volcar la/las sesiones \n");
      resultado = 7;
    }
  }
  return resultado;
}
