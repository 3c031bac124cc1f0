/*
 * Turns profile keywords into field ids and back for the two profile editions. A TablaClaves
 * leaves the rows of a constant array where they are and sorts only a vector of row numbers, which
 * Buscar searches. Each table is built on first use. The ITbl_ calls share one selected table, the
 * profile one at first, and a choice made with ITbl_Set holds until the next.
 */
#include "profiles/importa/tablas.h"

#include <algorithm>
#include <cstring>
#include <iterator>

// Keeps the pointer and no copy, so filas must outlive the object. Row numbers are held in 16
// bits, which limits a table to 65536 rows.
TablaClaves::TablaClaves(const ParmEntry* filas, size_t n) : filas_(filas), n_(n), orden_(n) {
  for (size_t i = 0; i < n; ++i) orden_[i] = static_cast<uint16_t>(i);
  // A stable sort leaves rows with equal keywords in table order, so Buscar would answer with the
  // first of them.
  std::stable_sort(orden_.begin(), orden_.end(),
                   [this](uint16_t a, uint16_t b) { return std::strcmp(filas_[a].keyword, filas_[b].keyword) < 0; });
}

int TablaClaves::Buscar(const char* keyword) const {
  if (keyword == nullptr) return -1;
  auto it = std::lower_bound(orden_.begin(), orden_.end(), keyword,
                             [this](uint16_t a, const char* k) { return std::strcmp(filas_[a].keyword, k) < 0; });
  // lower_bound stops at the first keyword not below the one sought, which need not be equal: in
  // the protocol table SESIO stops at SESION and gives -1, while lower-case sesion sorts after
  // every row and reaches the end.
  if (it == orden_.end() || std::strcmp(filas_[*it].keyword, keyword) != 0) return -1;
  return filas_[*it].id;
}

const char* TablaClaves::Nombre(int32_t id) const {
  // Scans the rows themselves, as the index is sorted by keyword and not by id. For 1000, which
  // many rows share, the protocol table gives PROCESOS EMISION.
  for (size_t i = 0; i < n_; ++i)
    if (filas_[i].id == id) return filas_[i].keyword;
  return nullptr;
}

namespace {

// Ids need not follow row order, as 0, 55, 56, 1 at the start show. The rows with 1000 keep
// obsolete keywords known to Buscar, which would otherwise answer -1 for them.
constexpr ParmEntry kProtocolo[] = {
    {0, "SESION"}, {55, "CODIGO LOCAL"}, {56, "NOMBRE LOCAL"},
    {1, "CODIGO REMOTO"}, {2, "APLIC"}, {3, "NOMBRE REMOTO"},
    {5, "NOMBRE APLIC"}, {4, "NUM VERSION"}, {6, "TIPO CONEXION"},
    {7, "TIPO CONEXION BACKUP"}, {12, "BLOQUE EMISION"}, {13, "LONGITUD TAMPON"},
    {15, "EXTREMO LLAMANTE"}, {17, "SENTIDO TRAFICO"}, {18, "LLAMADA AUTOMATICA"},
    {19, "DESCONEXION AUTOMATICA"}, {79, "GUARDAR ROTACIONES"}, {20, "CRC"},
    {21, "CRIPTOGRAFIA"}, {22, "VERSION CRIPTOGRAFIA"}, {35, "CAMBIO CLAVE"},
    {23, "CONFIDENCIALIDAD"}, {24, "AUTENTICACION"}, {67, "GESTION CLAVES"},
    {25, "LABEL CLAVE LOCAL"}, {26, "LABEL CLAVE REMOTA"}, {27, "SERVIDOR/CLIENTE"},
    {28, "ASCII/EBCDIC"}, {29, "COMPRESION"}, {30, "HORA INICIO"},
    {31, "HORA FIN"}, {32, "TIME OUT"}, {82, "TIMEOUT SINCRONIZACION"},
    {33, "REINTENTOS"}, {36, "DIRECTORIO TEMPORAL"}, {68, "CLAVE EMISION"},
    {69, "CLAVE RECEPCION"}, {70, "CLAVE BACKUP"}, {50, "DIRECCION IP LOCAL"},
    {51, "DIRECCION IP REMOTA"}, {52, "VALIDAR IP REMOTA"}, {90, "PROXY QUIRVEN"},
    {91, "DIRECCION IP PROXY"}, {57, "NUM CIRCUITOS"}, {58, "NUM MAX SESIONES"},
    {78, "ID. PRODUCTO"}, {66, "TOUT CONEXION TCP"}, {88, "USAR PASARELA SWIFT"},
    {900, "OPERACION"}, {901, "PERFIL"},
    {1000, "PROCESOS EMISION"}, {1000, "PROCESOS RECEPCION"}, {1000, "NOMBRE CONEXION RAS"},
    {1000, "USUARIO RAS"}, {1000, "PASSWORD RAS"}, {1000, "TIMEOUT DESCONEXION"},
    {1000, "SWIFT DN LOCAL"}, {1000, "SWIFT DN REMOTO"}, {1000, "SERVICIO SWIFT"},
    {1000, "TIPO PETICION SWIFT"}, {1000, "STORE-AND-FORWARD"}, {1000, "ID ACCESO"},
    {1000, "VALIDAR DIRECCION REMOTA"}, {1000, "PRV EMISION"}, {1000, "PRV RECEPCION"},
    {1000, "PST EMISION"}, {1000, "PST RECEPCION"}, {1000, "INTERRUPCION"},
    {1000, "FICHERO EMISION"}, {1000, "FICHERO RECEPCION"}, {1000, "CODIGO LOCAL V2.2"},
    {1000, "CODIGO REMOTO V2.2"}, {1000, "ADAPTADOR"}, {1000, "TIPO CVC"},
    {1000, "SINCRONISMO APLIC"}, {1000, "HOST"}, {1000, "USUARIO"},
    {1000, "PASSWORD"}, {1000, "PERFIL CONEXION"}, {1000, "TP REMOTA"},
    {1000, "NRI LOCAL"}, {1000, "NRI REMOTO"}, {1000, "VALIDAR NRIS"},
    {1000, "COBRO REVERTIDO"}, {1000, "FORMA PAGO"}, {1000, "ID PROTOCOLO"},
    {1000, "ACEPTAR LLAMADA PAD"}, {1000, "TELEFONO"}, {1000, "PUERTO MODEM"},
    {1000, "VELOCIDAD"}, {1000, "TOUT CONEXION"}, {1000, "COMANDO INICIAL"},
    {1000, "MARCACION"}, {1000, "PARIDAD PAD"}, {1000, "NOMBRE PAD"},
    {1000, "I.U.R."}, {1000, "PETICION SERVICIO"}, {1000, "COMANDO CONEXION"},
    {1000, "DELIM PROTOCOLO"}, {1000, "DELIM DATOS USR"}, {1000, "PIN"},
};
// 50 live rows and 51 with id 1000; adding or dropping a row stops the build until this count is
// changed too.
static_assert(std::size(kProtocolo) == 101);

// An id has meaning only together with its table: CODIGO REMOTO is 0 here but 1 in kProtocolo, and
// COMPRESION is 1000 here, 29 there and 38 in kFileG.
constexpr ParmEntry kPerfilG[] = {
    {30, "PRESENTACION"}, {31, "CODIGO LOCAL"}, {32, "NOMBRE LOCAL"},
    {0, "CODIGO REMOTO"}, {1, "APLIC"}, {2, "DESCRIPCION REMOTO"},
    {3, "VER ZOP REMOTA"}, {4, "ASCII/EBCDIC"}, {6, "CRIPTOGRAFIA"},
    {7, "VERSION CRIPTOGRAFIA"}, {8, "CONFIDENCIALIDAD"}, {9, "AUTENTICACION"},
    {48, "GESTION CLAVES"}, {10, "LABEL LOCAL"}, {11, "LABEL REMOTA"},
    {13, "DESCRIPCION APLIC"}, {15, "CRITERIO DIVISION"}, {16, "LONGITUD REG TAMPON"},
    {17, "BLOQUEO"}, {18, "CONVERSOR EMISION"}, {19, "CONVERSOR RECEPCION"},
    {44, "TABLA CONVERSION EMISION"}, {45, "TABLA CONVERSION RECEPCION"}, {20, "PRV EMISION"},
    {21, "PRV RECEPCION"}, {22, "PST EMISION"}, {23, "PST RECEPCION"},
    {24, "EXCEPCION"}, {25, "INC SESION PRES"}, {26, "NUM SESIONES QVN"},
    {42, "TIPO DE CARGA"}, {27, "APLIC QVN"}, {49, "COMPROBAR FIRMAS"},
    {28, "DESTINO RECEPCION"}, {51, "SALVAR COMO"}, {40, "DELIMITADOR EN RECEPCION"},
    {46, "TRADUCIR EN RECEPCION"}, {12, "CONFIRMAR DESCARGAS"}, {29, "%%"},
    {900, "OPERACION"}, {901, "PERFIL"}, {902, "TIPO PERFIL"},
    {1000, "ENTIDAD REMOTA QUIRVEN"}, {1000, "COMPRESION"}, {1000, "TRADUCCION"},
    {1000, "ORIGEN EMISION"}, {1000, "FORMATO FICHERO APLIC"}, {1000, "LONGITUD REG APLIC"},
    {1000, "VER ZOP LOCAL"}, {1000, "VER QVN LOCAL"}, {1000, "VER QVN REMOTO"},
    {1000, "QUIRVEN/IC"}, {1000, "CRC"}, {1000, "PIN"}, {1000, "APLICACION DE GESTION"},
};
static_assert(std::size(kPerfilG) == 55);

// PRESENTACION, OPERACION and PERFIL have the same ids as in kPerfilG; no row here is obsolete.
constexpr ParmEntry kFileG[] = {
    {30, "PRESENTACION"}, {41, "ORDEN FICHERO"}, {33, "NOMBRE FICHERO"}, {38, "COMPRESION"},
    {35, "FORMATO"}, {36, "ALFABETO"}, {37, "TRADUCIR"}, {34, "LONGITUD REGISTRO"},
    {39, "DELIMITADOR"}, {900, "OPERACION"}, {901, "PERFIL"},
};
static_assert(std::size(kFileG) == 11);

TablaGestion g_tabla = ITBL_PERFIL_G;

const TablaClaves& TablaGestionActual() { return g_tabla == ITBL_FILE_G ? TablaFileG() : TablaPerfilG(); }

}  // namespace

const TablaClaves& TablaProtocolo() {
  // The local static can keep pointing at kProtocolo because that array lives as long as the
  // program.
  static const TablaClaves t(kProtocolo, std::size(kProtocolo));
  return t;
}
int P_LookupName(const char* keyword) { return TablaProtocolo().Buscar(keyword); }

const TablaClaves& TablaPerfilG() {
  static const TablaClaves t(kPerfilG, std::size(kPerfilG));
  return t;
}
const TablaClaves& TablaFileG() {
  static const TablaClaves t(kFileG, std::size(kFileG));
  return t;
}
void ITbl_Set(TablaGestion t) { g_tabla = t; }
int ITbl_LookupName(const char* keyword) { return TablaGestionActual().Buscar(keyword); }
int ITbl_NumEntries() { return static_cast<int>(TablaGestionActual().size()); }
const ParmEntry* ITbl_Entry(int i) {
  const TablaClaves& t = TablaGestionActual();
  // The pointer leads into the constant array and stays valid after a later ITbl_Set. With kFileG,
  // 0 to 10 give a row, -1 and 11 give null.
  return i >= 0 && static_cast<size_t>(i) < t.size() ? &t.filas()[i] : nullptr;
}
