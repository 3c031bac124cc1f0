// Requests of the profile file server (qvnfilesrv) on message queue 86:
// message types, the offsets of each request body and the reply sizes,
// defined once for the server and its clients.
//
// A request is a queue message of one of the types below with a body of up
// to 4096 bytes (the server treats bytes past what was received as zero).
// Every reply carries the request's own type and goes to the requester's
// queue address. An empty reply (length 0) says that nothing was found or
// that a list has ended. A result is a 4-byte native int: the profile
// store's code, or -8 when the server's own checks refused the request.
// Text fields in bodies are NUL-terminated within their width; the server
// copies each within its width before use.
//
// A body longer than 4096 bytes is refused whole (FormaDeRechazo below),
// never cut to its first 4096 bytes and served.
//
// A request that writes (LongitudMinima below) must carry every field of its
// layout: a shorter body is refused with -8 and nothing is stored, except
// that a body cut after the NUL of its layout's last text (UltimoTexto) is
// whole, the zero fill after it being what a full body carries. The server
// also refuses with -8 a local image that fails VSes_ValidaLocal, a session
// image that fails VSes_ValidaSesion, a presentation record that fails
// VPres_ValidaPresentacion and an emission-file entry (165, 167) without a
// file name, and a department (186 'A', and the new record of 'M') whose
// permissions byte is not one of the layout's (PermisosValidos,
// platform/perfil/registro_departamento.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace filesrv {

inline constexpr int kModulo = 86;
inline constexpr int kMaxCuerpo = 4096;
inline constexpr uint16_t kParar = 3;     // stops the server; no reply
inline constexpr int kRechazoValidacion = -8;
inline constexpr int kMaxHilos = 64;      // workers at once

enum Peticion : uint16_t {
  ReadLocalP = 150,           // -> 530-byte local image, or empty
  AddLocalP = 151,            // local image -> result
  ModifyLocalP = 152,         // local image -> result
  ReadSesionP = 153,          // -> 1237-byte session image, or empty
  AddSesionP = 154,           // -> result (-8: refused by validation)
  ModifySesionP = 155,        // -> result (-8)
  DeleteSesionP = 156,        // session name at 0 -> result
  ReadControlP = 157,         // -> 261-byte control-record line, or empty
  ReadLog = 158,              // 132-byte log filter -> one 78-byte reply per entry, then empty
  AddFileG = 165,             // 312-byte emission-file entry -> result
  DeleteFileG = 166,          // entry (number from ORDEN FICHERO) -> result
  ModifyFileG = 167,          // entry -> result
  ReadFileG = 168,            // entry -> the entry, then the next number "%lu" in 12 bytes; or empty
  GetNumOfFiles = 169,        // presentation (27) at 0 -> count
  ReadSesionG = 173,          // kind at 0, name at 1 -> 1150-byte record, or empty
  AddSesionG = 174,           // -> result (-8 for a refused 'P')
  ModifySesionG = 175,        // -> result (-8)
  DeleteSesionG = 176,        // kind at 0, name at 1 -> result
  ReadSesionListG = 177,      // -> one 61-byte ItemListaPerfilG per profile, then empty
  ValidatePresentation = 178, // record at 0 -> 1 valid, 0 not
  ReadControlG = 179,         // see below
  ReadServerFile = 182,       // -> the file's tail in replies of at most 4000 bytes, then empty
  DepReadSesionListG = 183,   // user (25) -> visible profiles as ItemListaPerfilG, then empty
  DepReadSesionListP = 184,   // user (25) -> visible session names (33 each), then empty
  DepartamentoLogin = 185,    // -> the 1078-byte body with the record completed, or empty
  DepMantenimiento = 186,     // department maintenance
  DepModificaP = 187,         // -> result of ModificaPassword, protocol edition
  DepModificaG = 188,         // -> the same, management edition
};

// Sizes of the fixed replies.
inline constexpr int kTamImagenLocal = 530;
inline constexpr int kTamImagenSesion = 1237;
inline constexpr int kTamLineaControl = 261;
inline constexpr int kTamLineaLog = 78;
inline constexpr int kTamFichero = 312;
inline constexpr int kTamSiguienteFichero = 12;
inline constexpr int kTamPerfilG = 1150;
inline constexpr int kTamItemLista = 61;
inline constexpr int kTamLineaEstado = 75;    // 179 "all": presentation 27, emission 24, reception 24
inline constexpr int kTamEstados = 96;        // 179 one: emission and reception records of 48
inline constexpr int kTamTrozoFichero = 4000; // 182: largest piece
inline constexpr unsigned long kMaxLecturaFichero = 1024 * 1024;
inline constexpr int kTamNombreSesion = 33;
inline constexpr int kTamUsuario = 25;
inline constexpr int kTamDepartamento = 1076;  // RegistroDepartamento
inline constexpr int kTamPassword = 50;

// 153 ReadSesionP.
namespace read_sesion_p {
inline constexpr size_t kPorNombre = 0;       // non-zero: look up by the name
inline constexpr size_t kPorId = 1;           // non-zero: look up by the identifier block
inline constexpr size_t kNombre = 2;          // session name (33)
inline constexpr size_t kId = 36;             // T_Id_Transporte (60)
}  // namespace read_sesion_p

// 154/155 AddSesionP, ModifySesionP.
namespace add_sesion_p {
inline constexpr size_t kNombre = 2;          // session name (33)
inline constexpr size_t kImagen = 96;         // ImagenPerfilSesion (1237)
}  // namespace add_sesion_p

// 157 ReadControlP.
namespace read_control_p {
inline constexpr size_t kPresentacion = 0;    // 27
inline constexpr size_t kLocal = 27;          // 10
inline constexpr size_t kRemoto = 37;         // 10
inline constexpr size_t kAplic = 47;          // 7
inline constexpr size_t kSentido = 54;        // 'E' or 'R'
}  // namespace read_control_p

// 173-176 management profiles.
namespace sesion_g {
inline constexpr size_t kTipo = 0;            // 'P', 'R', 'A'
inline constexpr size_t kNombre = 1;          // 33
inline constexpr size_t kRegistro = 34;       // RegistroPerfilG (1150), 174 and 175
}  // namespace sesion_g

// 179 ReadControlG: byte 0 is 0 for all presentations, 'E', 'R' or another
// letter for one presentation named at 1.
namespace read_control_g {
inline constexpr size_t kModo = 0;
inline constexpr size_t kPresentacion = 1;    // 27
}  // namespace read_control_g

// 182 ReadServerFile: the length as decimal digits (at most 1 MiB) and a
// plain file name of the installation's log directory.
namespace read_server_file {
inline constexpr size_t kLongitud = 0;        // 13
inline constexpr size_t kNombre = 13;         // up to the end of the body
}  // namespace read_server_file

// 185 DepartamentoLogin and 186 maintenance.
namespace departamento {
inline constexpr size_t kOperacion = 0;       // 186: 'A', 'B', 'C', 'M'
inline constexpr size_t kEdicion = 1;         // 1 protocol, 0 management
inline constexpr size_t kRegistro = 2;        // RegistroDepartamento (1076)
inline constexpr size_t kNuevo = 1080;        // 186 'M': the new record
inline constexpr int kTamLogin = 1078;        // 185 reply: the whole body
}  // namespace departamento

// 187/188 password change.
namespace dep_modifica {
inline constexpr size_t kUsuario = 0;         // 25
inline constexpr size_t kAnterior = 25;       // 50
inline constexpr size_t kNueva = 75;          // 50
}  // namespace dep_modifica

// How the server answers a request it refuses before serving it: one whose
// reply is a result gets kRechazoValidacion; one that reads gets the empty
// reply (nothing found); a type it does not serve gets no reply.
enum class FormaRechazo { kResultado, kVacia, kNinguna };
constexpr FormaRechazo FormaDeRechazo(uint16_t tipo) {
  switch (tipo) {
    case AddLocalP:
    case ModifyLocalP:
    case AddSesionP:
    case ModifySesionP:
    case DeleteSesionP:
    case AddFileG:
    case DeleteFileG:
    case ModifyFileG:
    case GetNumOfFiles:
    case AddSesionG:
    case ModifySesionG:
    case DeleteSesionG:
    case ValidatePresentation:
    case DepMantenimiento:
    case DepModificaP:
    case DepModificaG: return FormaRechazo::kResultado;
    case ReadLocalP:
    case ReadSesionP:
    case ReadControlP:
    case ReadLog:
    case ReadFileG:
    case ReadSesionG:
    case ReadSesionListG:
    case ReadControlG:
    case ReadServerFile:
    case DepReadSesionListG:
    case DepReadSesionListP:
    case DepartamentoLogin: return FormaRechazo::kVacia;
    default: return FormaRechazo::kNinguna;
  }
}

// Shortest body of a request that writes: up to the end of the last field
// of its layout; 0 for the requests that only read. Request 186 writes with
// the operations 'A' and 'B' (one record) and 'M' (two); `operacion` is its
// byte 0 (ignored for the other types).
constexpr int LongitudMinima(uint16_t tipo, char operacion) {
  switch (tipo) {
    case AddLocalP:
    case ModifyLocalP: return kTamImagenLocal;
    case AddSesionP:
    case ModifySesionP: return static_cast<int>(add_sesion_p::kImagen) + kTamImagenSesion;
    case DeleteSesionP: return kTamNombreSesion;
    case AddFileG:
    case DeleteFileG:
    case ModifyFileG: return kTamFichero;
    case AddSesionG:
    case ModifySesionG: return static_cast<int>(sesion_g::kRegistro) + kTamPerfilG;
    case DeleteSesionG: return static_cast<int>(sesion_g::kNombre) + kTamNombreSesion;
    case DepMantenimiento:
      if (operacion == 'A' || operacion == 'B') return static_cast<int>(departamento::kRegistro) + kTamDepartamento;
      if (operacion == 'M') return static_cast<int>(departamento::kNuevo) + kTamDepartamento;
      return 0;
    case DepModificaP:
    case DepModificaG: return static_cast<int>(dep_modifica::kNueva) + kTamPassword;
    default: return 0;
  }
}

// The last field of a writing request's layout when it is a text: its
// offset and width; {0, 0} when the layout does not end with a text.
struct CampoFinal {
  size_t offset, ancho;
};
constexpr CampoFinal UltimoTexto(uint16_t tipo, char operacion) {
  constexpr size_t kSesionesDepartamento = 76;  // RegistroDepartamento::sesiones (1000)
  switch (tipo) {
    case DeleteSesionP: return {0, static_cast<size_t>(kTamNombreSesion)};
    case DeleteFileG: return {300, 12};  // RegistroFicheroG::orden_fichero
    case DepMantenimiento:
      if (operacion == 'A' || operacion == 'B') return {departamento::kRegistro + kSesionesDepartamento, 1000};
      if (operacion == 'M') return {departamento::kNuevo + kSesionesDepartamento, 1000};
      return {0, 0};
    case DepModificaP:
    case DepModificaG: return {dep_modifica::kNueva, static_cast<size_t>(kTamPassword)};
    default: return {0, 0};
  }
}

// The body (`longitud` bytes received) carries every field the request
// needs: at least LongitudMinima bytes, or, where the layout ends with a
// text, up to that text's NUL within its width.
inline bool CuerpoCompleto(uint16_t tipo, const char* cuerpo, int longitud) {
  const int minima = LongitudMinima(tipo, longitud > 0 ? cuerpo[0] : '\0');
  if (longitud >= minima) return true;
  const CampoFinal t = UltimoTexto(tipo, longitud > 0 ? cuerpo[0] : '\0');
  if (t.ancho == 0 || longitud <= static_cast<int>(t.offset)) return false;
  const size_t recibido = static_cast<size_t>(longitud) - t.offset;
  return std::memchr(cuerpo + t.offset, '\0', recibido < t.ancho ? recibido : t.ancho) != nullptr;
}

}  // namespace filesrv
