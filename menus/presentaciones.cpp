#include "menus/presentaciones.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/misc/ascii.h"
#include "menus/pantallas_g.h"
#include "menus/registro_opcion.h"
#include "platform/perfil/fechas_nombre.h"
#include "platform/perfil/item_lista_perfil_g.h"
#include "platform/perfil/limites.h"
#include "platform/perfil/perfil.h"
#include "profiles/lib/bloqueo.h"
#include "profiles/lib/campo.h"
#include "profiles/lib/chequeos.h"
#include "profiles/lib/consultas.h"
#include "profiles/lib/valida_presentacion.h"
#include "server/lib/ff_cliente.h"

namespace {

const char* const k1 = "_";
const char* const k2 = "__";
const char* const k6 = "______";
const char* const k9 = "_________";
const char* const k15 = "_______________";
const char* const k26 = "__________________________";
const std::string k57(57, '_');
const std::string k72(72, '_');

void Error(const char* formato, int rc) {
  char m[256];
  std::snprintf(m, sizeof m, formato, GetFileErrorText(rc));
  MensajeError(nullptr, m);
}

// ---- FF applications, asked once per run (an empty answer is asked again).
char g_ff[99][64];
int g_ff_n = 0;
bool g_ff_leido = false;

void Blanquea(char* texto) { std::memset(texto, 0, 256); }

}  // namespace

int ValidaAplicacionFF(char* texto, int) {
  if (!g_ff_leido || g_ff_n == 0) {
    g_ff_n = FF_ConsultaAplicaciones(g_ff, 99);
    g_ff_leido = true;
  }
  if (g_ff_n < 0) {
    char m[128];
    FF_TextoError(g_ff_n, m, sizeof m);
    error_cb("ServidorFF:%s", m);
    Blanquea(texto);
    return 0;
  }
  if (texto[0] == ' ' || texto[0] == '\0') {
    Blanquea(texto);
    return 0;
  }
  for (int i = 0; i < g_ff_n; ++i)
    if (std::strncmp(g_ff[i], texto, 64) == 0) return 1;
  error_cb("La aplicacion de FF %s no existe", texto);
  Blanquea(texto);
  return 0;
}

namespace {

RegistroFicheroG* Tabla() { return VPres_TablaFicheros(); }

// What the store held when the screens were filled: each grid row's NOMBRE
// FICHERO and the DESTINO RECEPCION, blanks trimmed ("" for a new one).
std::vector<std::string> g_leidos(kSlotsFicheros);
std::string g_destino_leido;

// The key a grid row's NOMBRE FICHERO is remembered under (RutaEnPantalla).
std::string ClaveFila(size_t fila) { return "NOMBRE FICHERO " + std::to_string(fila + 1); }

void LimpiaTabla() {
  std::memset(Tabla(), 0, sizeof(RegistroFicheroG) * kSlotsFicheros);
  std::fill(g_leidos.begin(), g_leidos.end(), std::string());
  g_destino_leido.clear();
}

// A path field of `ancho` bytes (and a NUL), named `campo`, read as
// `lectura`: a relative name the operator typed is taken from the directory
// gmenu was started in and stored whole, as he sees the file there; a name
// as the store held it (`leido`, as shown) is left as it is. What is typed
// is stored as the bytes of its characters in the locale's set
// (RutaDeTeclas); the field shows the whole path. Refused when that
// directory could not be read, the whole path's bytes do not fit the field
// (never cut), or, for DESTINO RECEPCION, the destination's rule refuses it.
int RutaDelCampo(char* texto, size_t ancho, const std::string& leido, const char* campo, const std::string& clave,
                 LecturaRuta lectura) {
  if (texto[0] == ' ') return 1;  // a free slot
  const std::string t(perfiles::CampoRecortado(texto, ancho));
  if (t.empty() || t == leido) return 1;
  std::string tecleada, ruta, error;
  if (!RutaDeTeclas(t, clave, campo, &tecleada, &error)) {
    error_cb("%s", error.c_str());
    return 0;
  }
  if (!RutaDelOperador(tecleada, lectura, &ruta, &error)) {
    error_cb("%s: %s", campo, error.c_str());
    return 0;
  }
  if (const std::string motivo = MotivoLimite(campo, ruta, ancho); !motivo.empty()) {
    error_cb("%s: %s", motivo.c_str(), RutaEnMensaje(ruta).c_str());
    return 0;
  }
  if (lectura == LecturaRuta::PLANTILLA) {
    char destino[sizeof(RegistroPerfilG::destino_recepcion)] = {};
    std::memcpy(destino, ruta.data(), std::min(ruta.size(), sizeof destino - 1));
    if (!VPres_DestinoRecepcion(destino, 1)) return 0;
  }
  const std::string mostrada = RutaEnPantalla(ruta, clave);
  std::memset(texto, 0, ancho + 1);
  std::memcpy(texto, mostrada.data(), std::min(mostrada.size(), ancho));
  return 1;
}

bool EnBlanco(const char* campo, size_t ancho) { return perfiles::CampoRecortado(campo, ancho).empty(); }

// NOMBRE FICHERO of a grid row (a file name or pattern). A new row whose
// other columns were filled in needs one: the save would drop it (a row
// the store held is removed when its name is blanked).
int NombreFichero(char* texto, int) {
  const size_t off = offsetof(RegistroFicheroG, nombre_fichero);
  const std::ptrdiff_t fila = reinterpret_cast<RegistroFicheroG*>(texto - off) - Tabla();
  if (fila < 0 || fila >= kSlotsFicheros) return 1;
  const std::string& leido = g_leidos[static_cast<size_t>(fila)];
  const RegistroFicheroG& f = Tabla()[fila];
  const bool rellena = !EnBlanco(f.compresion, sizeof f.compresion) || !EnBlanco(f.formato, sizeof f.formato) ||
                       !EnBlanco(f.longitud_registro, sizeof f.longitud_registro) ||
                       !EnBlanco(f.delimitador, sizeof f.delimitador) || !EnBlanco(f.alfabeto, sizeof f.alfabeto) ||
                       !EnBlanco(f.traducir, sizeof f.traducir);
  if (leido.empty() && rellena && EnBlanco(texto, sizeof f.nombre_fichero)) {
    error_cb("Fichero %d: falta el NOMBRE", static_cast<int>(fila) + 1);
    return 0;
  }
  const std::string tecleado(texto, strnlen(texto, sizeof f.nombre_fichero));
  if (!RutaDelCampo(texto, kLimiteNombreFichero, leido, "NOMBRE FICHERO", ClaveFila(static_cast<size_t>(fila)),
                    LecturaRuta::PATRON))
    return 0;
  // The name as stored (the start directory joined): one the profile
  // language would read as a date would not come back from a dump whole.
  // Refused, the field keeps what was typed.
  const std::string nombre(perfiles::CampoRecortado(texto, sizeof f.nombre_fichero));
  if (texto[0] != ' ' && nombre != leido) {
    if (const std::string m = MotivoFechasNombre("NOMBRE FICHERO", nombre); !m.empty()) {
      std::memset(texto, 0, sizeof f.nombre_fichero);
      std::memcpy(texto, tecleado.data(), tecleado.size());
      error_cb("%s", m.c_str());
      return 0;
    }
  }
  return 1;
}

int DestinoRecepcion(char* texto, int) {
  return RutaDelCampo(texto, kLimiteDestinoRecepcion, g_destino_leido, "DESTINO RECEPCION", "DESTINO RECEPCION",
                      LecturaRuta::PLANTILLA);
}

bool FilaUsada(int i) {
  const char* n = Tabla()[i].nombre_fichero;
  return n[0] != '\0' && n[0] != ' ';
}

void NuevoFichero(char*) {
  int i = VPres_NuevoFichero();
  (void)i;
}

// The grid of the emission-file entries over the validators' table.
struct Grid {
  pantalla::Rejilla r;
  explicit Grid(bool firmas) {
    r.fila = 7;
    r.visibles = 5;
    r.total = kSlotsFicheros;
    r.columnas = {{4, k1, 'A', VPres_CompresionFichero, "compress", NuevoFichero},
                  {6, k1, 'A', VPres_FormatoFichero, "formato ", nullptr},
                  {8, "_____", 'Z', VPres_LongitudRegistro, "lonregap", nullptr},
                  {14, k1, 'A', VPres_DelimitadorFicheros, "delimemi", nullptr},
                  {16, k1, 'A', VPres_AlfabetoFicheros, "ascebcem", nullptr},
                  {18, k1, 'A', VPres_Traducir, "translat", nullptr},
                  {20, k57, firmas ? 'A' : ' ', firmas ? ValidaAplicacionFF : NombreFichero, "fichemis", nullptr,
                   255}};
    r.celda = [](int fila, int columna) -> char* {
      RegistroFicheroG& f = Tabla()[fila];
      switch (columna) {
        case 0: return f.compresion;
        case 1: return f.formato;
        case 2: return f.longitud_registro;
        case 3: return f.delimitador;
        case 4: return f.alfabeto;
        case 5: return f.traducir;
        default: return f.nombre_fichero;
      }
    };
    r.etiqueta = [](int fila) {
      char t[16];
      std::snprintf(t, sizeof t, "%2d ", fila + 1);
      return std::string(t);
    };
  }
};

enum class Modo { MUESTRA, ENTRADA };

// The check of each APLIC QVN field, which knows its position: the first
// NUMERO DE SESIONES of them must name an application.
template <int K>
int SesionQvn(char* texto, int) {
  return VPres_SesionQvnEn(texto, K);
}
template <int... K>
constexpr std::array<pantalla::Validador, sizeof...(K)> ChequeosSesionQvn(std::integer_sequence<int, K...>) {
  return {SesionQvn<K>...};
}
constexpr auto kSesionQvn = ChequeosSesionQvn(std::make_integer_sequence<int, kMaxAplicQvn>());

// One screen of the presentation: its fields over the working record.
int Pantalla(DescriptorPantalla* d, int numero, Modo modo, Grid* grid = nullptr) {
  RegistroPerfilG* w = VPres_RegistroTrabajo();
  HeaderDisplay(numero == 25 ? "- FICHEROS -" : d->titulo, d->subtitulo);
  Ventana v(3, 21);
  v.form.ayuda = d->ayuda ? d->ayuda : "";
  char cab[64];
  std::snprintf(cab, sizeof cab, "PRESENTACION : %.26s", w->presentacion);
  v.Prompt(1, 3, cab);
  switch (numero) {
    case 21:
      AnadeLinea(v, 3, 3, "REMOTO     : ", w->codigo_remoto, k9, 'A', VPres_CodigoRemoto, "codigo  ");
      AnadeLinea(v, 4, 3, "APLICACION : ", w->aplic, k6, 'Z', VPres_Aplicacion, "aplic   ");
      v.Prompt(6, 28, "- DATOS DEL LOCAL -");
      AnadeLinea(v, 7, 3, "CODIGO Quirven/G LOCAL  : ", w->codigo_local, k9, 'A', ValidaCodigoEntidad, "codigo  ");
      AnadeLinea(v, 8, 3, "NOMBRE Quirven/G LOCAL  : ", w->nombre_local, k15, ' ', nullptr, "nombre  ");
      break;
    case 22:
      v.Prompt(3, 28, "- DATOS DEL REMOTO -");
      LineasRemoto(v, 4, 3);
      OfreceLineasClave(v);
      break;
    case 23:
      v.Prompt(2, 25, "- DATOS DE LA APLICACION -");
      LineasAplicacion(v, 3, 3, "    - PROGRAMAS DE USUARIO -");
      v.Prompt(13, 20, "    - QUIRVEN FF -");
      AnadeLinea(v, 14, 3, "COMPROBAR LAS FIRMAS (S/N): ", w->comprobar_firmas, k1, 'A', VPres_ComprobarFirmas,
            "checkFF ");
      break;
    case 24: {
      v.Prompt(3, 25, "- DATOS DE LA PRESENTACION -");
      AnadeLinea(v, 4, 3, "INCREMENTAR No PRESENTACION (S/N) : ", w->inc_sesion_pres, k1, 'A', ValidaSiNo, "incrsess",
            [](char*) { VPres_DefectosAplicacion(nullptr); });
      AnadeLinea(v, 5, 3, "TIPO DE CARGA (N/A/B)             : ", w->tipo_carga, k1, 'A', VPres_TipoCarga, "loadtype");
      AnadeLinea(v, 6, 3, "PEDIR CONFIRMACION DESCARGA (S/N) : ", w->confirmar_descargas, k1, 'A',
            VPres_ConfirmarDescargas, "ack");
      AnadeLinea(v, 7, 3, "NUMERO DE SESIONES DE TRANSMISION : ", w->num_sesiones_qvn, k2, 'Z', VPres_NumSesiones,
            "numsesio");
      AnadeLinea(v, 8, 3, "CRITERIO DE DIVISION (V/F/N)      : ", w->criterio_division, k1, 'A',
            VPres_CriterioDivision, "division");
      v.Prompt(8, 42, "(Vol/Fich/Ninguno)");
      v.Prompt(10, 25, "- APLICACIONES Quirven/P - ");
      static const char* const n[20] = {" 1: ", " 2: ", " 3: ", " 4: ", " 5: ", " 6: ", " 7: ",
                                        " 8: ", " 9: ", "10: ", "11: ", "12: ", "13: ", "14: ",
                                        "15: ", "16: ", "17: ", "18: ", "19: ", "20: "};
      static const int columnas[5] = {4, 17, 30, 43, 56};
      for (int k = 0; k < kMaxAplicQvn; ++k)
        AnadeLinea(v, 11 + k / 5, columnas[k % 5], n[k], w->aplic_qvn[k], k6, 'Z', kSesionQvn[k], "aplicqvn");
      break;
    }
    case 25:
      v.Prompt(2, 28, "- FICHEROS DE EMISION -");
      v.Prompt(3, 3, " C F       D A T       ");
      v.Prompt(4, 3, " O M       E L R       ");
      v.Prompt(5, 3, " M T LONG  L F A NOMBRE");
      v.form.rejilla = &grid->r;
      v.form.tras_campo = -1;
      v.Prompt(13, 28, "- DESTINO DE RECEPCION -");
      AnadeLinea(v, 14, 3, "", w->destino_recepcion, k72.c_str(), ' ', DestinoRecepcion, "fichrece", nullptr,
                 sizeof w->destino_recepcion - 1);
      AnadeLinea(v, 15, 3, "DELIMITADOR (D/U/N): ", w->delimitador_recepcion, k1, 'A', VPres_Delimitador, "delimite");
      AnadeLinea(v, 15, 40, "TRADUCIR (A/E/N): ", w->traducir_recepcion, k1, 'A', VPres_Alfabeto, "transrec");
      break;
  }
  v.Pie(kPieMarco1, kPieMarco2);
  int fin;
  if (modo == Modo::MUESTRA) {
    for (auto& c : v.form.campos) c.entrada = false;
    v.Muestra();
    fin = LeeTecla() == pantalla::ESC ? pantalla::ESC : pantalla::ENTER;
  } else {
    v.Muestra();
    fin = data_entry(v);
  }
  return fin;
}

bool Filtro(const char* nombre) { return std::strchr(nombre, '*') != nullptr || std::strchr(nombre, '?') != nullptr; }

// Another presentation with the same three codes: its name, or empty.
std::string OtraConCodigos(const RegistroPerfilG& w) {
  RegistroPerfilG r;
  uint64_t cursor = 0;
  while (BuscarSecPerfilSesionZOP(&r, &cursor) == 0) {
    if (r.tipo != 'P' || std::strcmp(r.presentacion, w.presentacion) == 0) continue;
    if (std::strcmp(r.codigo_local, w.codigo_local) == 0 && std::strcmp(r.codigo_remoto, w.codigo_remoto) == 0 &&
        std::strcmp(r.aplic, w.aplic) == 0)
      return r.presentacion;
  }
  return "";
}

bool Identidad(DescriptorPantalla* d) {
  for (;;) {
    if (Pantalla(d, 21, Modo::ENTRADA) == pantalla::ESC) return false;
    std::string otra = OtraConCodigos(*VPres_RegistroTrabajo());
    if (otra.empty()) return true;
    char m[120];
    std::snprintf(m, sizeof m, "El perfil de la presentacion ya esta dado de alta en %.20s", otra.c_str());
    MensajeError(nullptr, m);
  }
}

// The remote's and the application's data into a new presentation.
void CopiaDatos() {
  RegistroPerfilG* w = VPres_RegistroTrabajo();
  RegistroPerfilG r;
  if (LeerPerfilSesionZOP('R', w->codigo_remoto, &r) >= 0) {
    std::memcpy(w->descripcion_remoto, r.descripcion_remoto, sizeof r.descripcion_remoto);
    std::memcpy(w->ver_zop_remota, r.ver_zop_remota, sizeof r.ver_zop_remota);
    std::memcpy(w->ascii_ebcdic, r.ascii_ebcdic, sizeof r.ascii_ebcdic);
    std::memcpy(w->criptografia, r.criptografia, sizeof r.criptografia);
    std::memcpy(w->version_criptografia, r.version_criptografia, sizeof r.version_criptografia);
    std::memcpy(w->confidencialidad, r.confidencialidad, sizeof r.confidencialidad);
    std::memcpy(w->autenticacion, r.autenticacion, sizeof r.autenticacion);
    std::memcpy(w->label_local, r.label_local, sizeof r.label_local);
    std::memcpy(w->label_remota, r.label_remota, sizeof r.label_remota);
  }
  if (LeerPerfilSesionZOP('A', w->aplic, &r) >= 0) {
    std::memcpy(w->descripcion_aplic, r.descripcion_aplic, sizeof r.descripcion_aplic);
    std::memcpy(w->criterio_division, r.criterio_division, sizeof r.criterio_division);
    std::memcpy(w->tabla_conversion_emision, r.tabla_conversion_emision, sizeof r.tabla_conversion_emision);
    std::memcpy(w->tabla_conversion_recepcion, r.tabla_conversion_recepcion, sizeof r.tabla_conversion_recepcion);
    std::memcpy(w->prv_emision, r.prv_emision, sizeof r.prv_emision);
    std::memcpy(w->prv_recepcion, r.prv_recepcion, sizeof r.prv_recepcion);
    std::memcpy(w->pst_emision, r.pst_emision, sizeof r.pst_emision);
    std::memcpy(w->pst_recepcion, r.pst_recepcion, sizeof r.pst_recepcion);
    std::memcpy(w->excepcion, r.excepcion, sizeof r.excepcion);
    RutasEnPantalla(w, false);  // the programs just copied, as stored
  }
}

// The picker over the presentations matching the filter; the name taken
// replaces it.
bool Selecciona(char* nombre) {
  ItemListaPerfilG* items = nullptr;
  int n = LeerListaPresentacionesFiltradas(&items, nombre, nullptr, nullptr);
  std::vector<std::string> nombres;
  for (int i = 0; i < std::max(n, 0); ++i)
    if (items[i].tipo == 'P') nombres.emplace_back(items[i].nombre, strnlen(items[i].nombre, sizeof items[i].nombre));
  std::free(items);
  if (nombres.empty()) {
    MensajeError(nullptr, "No hay presentaciones con ese filtro");
    return false;
  }
  int r = SeleccionaDeLista("PRESENTACION", nombres);
  if (r >= 0) CopiaCampo(nombre, nombres[r].c_str(), 26);
  return r >= 0;
}

bool Origen() {
  static char origen[27];
  if (!PideOrigen("PRESENTACION ORIGEN : ", 46, origen)) return false;
  if (Filtro(origen) && !Selecciona(origen)) return false;
  PresentacionGuardada(origen);
  RegistroPerfilG r;
  int rc = LeerPerfilSesionZOP('P', origen, &r);
  if (rc < 0) {
    char m[256];
    std::snprintf(m, sizeof m, "Error al leer la sesion %s: %s", origen, GetFileErrorText(rc));
    MensajeError(nullptr, m);
    return false;
  }
  RegistroPerfilG* w = VPres_RegistroTrabajo();
  char nombre[27];
  CopiaCampo(nombre, w->presentacion, 26);
  *w = r;
  std::memset(w->presentacion, 0, sizeof w->presentacion);
  CopiaCampo(w->presentacion, nombre, 26);
  // The copy keeps the number of sessions; their applications are asked
  // anew (each names this presentation's own sessions).
  std::memset(w->aplic, 0, sizeof w->aplic);
  std::memset(w->aplic_qvn, 0, sizeof w->aplic_qvn);
  return true;
}

// Reads the presentation's entries, as stored and in order, into
// `*leidos`; false, the reason on the message line, on a read error.
bool LeeFicheros(const char* nombre, std::vector<RegistroFicheroG>* leidos) {
  unsigned long numero = 0;
  RegistroFicheroG f;
  int rc;
  while ((rc = LeerFicheroZOP(nombre, &numero, &f)) == 0) leidos->push_back(f);
  if (rc != -5) {
    Error("Error al leer fichero presentacion: %s", rc);
    return false;
  }
  return true;
}

// The entries read into the grid (its kSlotsFicheros rows).
void FicherosARejilla(const std::vector<RegistroFicheroG>& leidos) {
  for (size_t i = 0; i < leidos.size() && i < static_cast<size_t>(kSlotsFicheros); ++i) {
    RegistroFicheroG f = leidos[i];
    // A file name is a path; an FF presentation's entries name FF
    // applications.
    if (VPres_RegistroTrabajo()->comprobar_firmas[0] != 'S')
      CampoRutaEnPantalla(f.nombre_fichero, kLimiteNombreFichero, ClaveFila(i));
    g_leidos[i] = perfiles::CampoRecortado(f.nombre_fichero, sizeof f.nombre_fichero);
    Tabla()[i] = f;
  }
}

}  // namespace

int PerfilPresentacion(char* registro, DescriptorPantalla* d) {
  RegistroOpcionG* reg = reinterpret_cast<RegistroOpcionG*>(registro);
  std::lock_guard<std::recursive_mutex> lock(BloqueoValidaciones());
  char letra = AsciiMayuscula(reg->opcion[0]);
  RegistroPerfilG* w = VPres_RegistroTrabajo();
  std::memset(w, 0, sizeof *w);
  LimpiaTabla();
  OlvidaRutasEnPantalla();
  w->tipo = 'P';
  char nombre[27];
  CopiaCampo(nombre, reg->presentacion, 26);
  if (std::strspn(nombre, "0") == 26) {
    MensajeError(nullptr, "Presentacion invalida");
    return 0;
  }
  if (Filtro(nombre)) {
    if (letra == 'A' || letra == 'R') {
      MensajeError(nullptr, "En ALTA no esta permitido filtro");
      return 0;
    }
    if (!Selecciona(nombre)) return 0;
    CopiaCampo(reg->presentacion, nombre, 26);
  }
  PresentacionGuardada(nombre);
  CopiaCampo(w->presentacion, nombre, 26);
  const char* viejo = d->subtitulo;
  struct Restaura {
    DescriptorPantalla* d;
    const char* s;
    ~Restaura() { d->subtitulo = s; }
  } restaura{d, viejo};

  if (letra == 'B') {
    char q[120];
    std::snprintf(q, sizeof q, "Esta seguro de querer borrar -%s- (S/N) ? ", nombre);
    if (!ConfirmaSN(q)) return 0;
    int rc = BorrarPerfilSesionZOP('P', nombre);
    if (rc < 0) {
      Error("Error al borrar el perfil de la presentacion : %s", rc);
      return 0;
    }
    return 0;
  }
  if (letra == 'C') {
    int rc = LeerPerfilSesionZOP('P', nombre, w);
    if (rc < 0) {
      Error("Error al leer el perfil de la presentacion : %s", rc);
      return 0;
    }
    RutasEnPantalla(w, true);
    d->subtitulo = "- CONSULTA PRESENTACION - ";
    for (int n : {21, 22, 23, 24})
      if (Pantalla(d, n, Modo::MUESTRA) == pantalla::ESC) return 0;
    std::vector<RegistroFicheroG> leidos;
    if (!LeeFicheros(nombre, &leidos)) return 0;
    FicherosARejilla(leidos);
    Grid g(w->comprobar_firmas[0] == 'S');
    Pantalla(d, 25, Modo::MUESTRA, &g);
    return 0;
  }
  // What a modification read (an alta reads none): the save refuses when
  // the stored record or entries are not those by then, every byte.
  RegistroPerfilG perfil_leido;
  std::vector<RegistroFicheroG> leidos;
  if (letra == 'A' || letra == 'R') {
    RegistroPerfilG r;
    if (LeerPerfilSesionZOP('P', nombre, &r) >= 0) {
      MensajeError(nullptr, "El perfil de la presentacion ya esta dado de alta");
      return 0;
    }
    if (letra == 'R') {
      if (!Origen()) return 0;
      RutasEnPantalla(w, true);
      g_destino_leido = perfiles::CampoRecortado(w->destino_recepcion, sizeof w->destino_recepcion);
    } else {
      Perfil_local l;
      if (LeerPerfilLocal(&l) < 0) {
        MensajeError(nullptr, "No hay perfil local definido en QuirvenP");
        return 0;
      }
      CopiaCampo(w->codigo_local, l.codigo_local, sizeof w->codigo_local - 1);
      CopiaCampo(w->nombre_local, l.nombre_local, sizeof w->nombre_local - 1);
    }
    d->subtitulo = "- ALTA PRESENTACION - ";
    if (!Identidad(d)) return 0;
    CopiaCampo(reg->remoto, w->codigo_remoto, 9);
    CopiaCampo(reg->aplicacion, w->aplic, 6);
    CopiaDatos();
  } else if (letra == 'M') {
    int rc = LeerPerfilSesionZOP('P', nombre, w);
    if (rc < 0) {
      Error("Error al leer el perfil de la presentacion : %s", rc);
      return 0;
    }
    std::memcpy(&perfil_leido, w, sizeof perfil_leido);
    if (!LeeFicheros(nombre, &leidos)) return 0;
    // The grid, saved whole, cannot show all of a presentation the store
    // lets hold more: its save would drop what it never showed. Said
    // before the first screen.
    if (leidos.size() > static_cast<size_t>(kSlotsFicheros)) {
      const std::string m = "PRESENTACION " + std::string(nombre) + ": tiene " + std::to_string(leidos.size()) +
                            " ficheros y la pantalla muestra " + std::to_string(kSlotsFicheros) +
                            "; sus ficheros se modifican con qvnpareja fichero";
      MensajeError(nullptr, m.c_str());
      return 0;
    }
    RutasEnPantalla(w, true);
    g_destino_leido = perfiles::CampoRecortado(w->destino_recepcion, sizeof w->destino_recepcion);
    d->subtitulo = "- MODIFICACION PRESENTACION - ";
    if (!Identidad(d)) return 0;
  } else {
    return 0;
  }
  const char firmas = w->comprobar_firmas[0];
  // Each screen checks its fields when it ends; the whole record is then
  // checked as the file server and the importer check it, and a refusal
  // (its reason on the message line) takes the operator through the
  // screens again.
  for (;;) {
    for (int n : {22, 23, 24})
      if (Pantalla(d, n, Modo::ENTRADA) == pantalla::ESC) return 0;
    pantalla::BorraMensaje();
    if (VPres_ValidaPresentacion(w)) break;
    if (pantalla::Mensaje().empty()) MensajeError(nullptr, "La presentacion no cumple las reglas de perfil");
  }
  // Entries of an FF presentation name FF applications, others file
  // names: when COMPROBAR LAS FIRMAS changed, the old ones are not offered,
  // and go with the save.
  if (letra == 'M' && w->comprobar_firmas[0] == firmas) FicherosARejilla(leidos);
  Grid g(w->comprobar_firmas[0] == 'S');
  if (Pantalla(d, 25, Modo::ENTRADA, &g) == pantalla::ESC) return 0;

  // The record and the grid as they end are saved together or not at all:
  // the paths shown go back to their bytes, each field its own, and the
  // store checks the one-entry rule on the whole list.
  RegistroPerfilG p = *w;
  std::string error;
  bool rutas = RutasDeTeclas(&p, true, &error);
  std::vector<RegistroFicheroG> filas;
  std::vector<int> de_fila;  // the grid row of each
  for (int i = 0; rutas && i < kSlotsFicheros; ++i) {
    if (!FilaUsada(i)) continue;
    RegistroFicheroG f = Tabla()[i];
    if (w->comprobar_firmas[0] != 'S')
      rutas = CampoRutaDeTeclas(f.nombre_fichero, kLimiteNombreFichero, "NOMBRE FICHERO",
                                ClaveFila(static_cast<size_t>(i)), &error);
    f.tipo = kFicheroGTipo;
    std::memset(f.presentacion, 0, sizeof f.presentacion);
    CopiaCampo(f.presentacion, nombre, 26);
    filas.push_back(f);
    de_fila.push_back(i + 1);
  }
  if (!rutas) {
    MensajeError(nullptr, error.c_str());
    return 0;
  }
  size_t fila = filas.size(), otra = filas.size();
  const int rc = GuardarFicherosZOP(nombre, &p, letra != 'M', letra == 'M' ? &perfil_leido : nullptr, leidos,
                                    filas.data(), filas.size(), &fila, &otra);
  if (rc < 0) {
    std::string m = letra == 'M' ? "Error al modificar el perfil de la presentacion : "
                                 : "Error al anadir perfil presentacion : ";
    if (rc == PERFIL_REPETIDO && fila < filas.size() && otra < filas.size()) {
      const RegistroFicheroG& f = filas[fila];
      m += "PRESENTACION " + std::string(nombre) + ": NOMBRE FICHERO " +
           RutaEnMensaje(std::string(f.nombre_fichero, strnlen(f.nombre_fichero, sizeof f.nombre_fichero))) +
           " de la fila " + std::to_string(de_fila[fila]) + " ya en su fila " + std::to_string(de_fila[otra]);
    } else if (rc == PERFIL_CAMBIADO) {
      m += "PRESENTACION " + std::string(nombre) + " " + GetFileErrorText(rc) + "; no se guarda nada";
    } else {
      if (fila < filas.size()) m += "fila " + std::to_string(de_fila[fila]) + ": ";
      m += GetFileErrorText(rc);
    }
    MensajeError(nullptr, m.c_str());
    return 0;
  }
  ConfirmaGuardado("Perfil de la presentacion", nombre, letra != 'M');
  return 0;
}
