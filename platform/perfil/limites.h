// The length limit of each text field of the management-edition records,
// and the one check every door (menus, commands, the profile language, the
// importers, the file server) makes with it: a value longer than its field
// holds is refused with a reason naming the field and the limit, never cut.
//
// A field of width N holds at most N - 1 characters and its closing NUL.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/perfil/log_operador.h"
#include "platform/perfil/registro_departamento.h"
#include "platform/perfil/registro_fichero_g.h"
#include "platform/perfil/registro_perfil_g.h"

// Longest value of a field `ancho` bytes wide.
constexpr size_t LimiteDeAncho(size_t ancho) { return ancho - 1; }

#define QVN_LIMITE(registro, campo) LimiteDeAncho(sizeof(registro::campo))
inline constexpr size_t kLimitePresentacion = QVN_LIMITE(RegistroPerfilG, presentacion);
inline constexpr size_t kLimiteNombreLocalG = QVN_LIMITE(RegistroPerfilG, nombre_local);
inline constexpr size_t kLimiteDescripcionRemoto = QVN_LIMITE(RegistroPerfilG, descripcion_remoto);
inline constexpr size_t kLimiteDescripcionAplic = QVN_LIMITE(RegistroPerfilG, descripcion_aplic);
inline constexpr size_t kLimiteLabelG = QVN_LIMITE(RegistroPerfilG, label_local);
inline constexpr size_t kLimitePrograma = QVN_LIMITE(RegistroPerfilG, prv_emision);
inline constexpr size_t kLimiteDestinoRecepcion = QVN_LIMITE(RegistroPerfilG, destino_recepcion);
inline constexpr size_t kLimiteTablaConversion = QVN_LIMITE(RegistroPerfilG, tabla_conversion_emision);
inline constexpr size_t kLimiteSalvarComo = QVN_LIMITE(RegistroPerfilG, salvar_como);
inline constexpr size_t kLimiteNombreFichero = QVN_LIMITE(RegistroFicheroG, nombre_fichero);
// An entity code (local or remote) in its stored 9-character form.
inline constexpr size_t kLimiteCodigoEntidad = QVN_LIMITE(RegistroPerfilG, codigo_remoto);
// An application code: six digits.
inline constexpr size_t kLimiteAplic = QVN_LIMITE(RegistroPerfilG, aplic);
// A session name as the engine and the operator's log hold it.
inline constexpr size_t kLimiteSesion = QVN_LIMITE(FiltroLog, nombre);
// A department's password.
inline constexpr size_t kLimiteClaveDepartamento = QVN_LIMITE(RegistroDepartamento, password);
#undef QVN_LIMITE
// A key label: the key store's entries hold 14 bytes, and the engine looks
// a profile's label up by its first 14.
inline constexpr size_t kLimiteLabelClave = 14;

// Empty when `valor` fits `limite` bytes; otherwise what is counted and
// how much was given: "hasta 255 bytes (256 dados)". The one text of a
// limit (MotivoLimite, and the identifier check of texto_tecleado.h).
inline std::string MotivoLargo(std::string_view valor, size_t limite) {
  if (valor.size() <= limite) return std::string();
  return "hasta " + std::to_string(limite) + " bytes (" + std::to_string(valor.size()) + " dados)";
}

// Empty when `valor` fits a field of `limite` bytes; otherwise the reason,
// naming what is counted: "NOMBRE FICHERO: hasta 255 bytes (256 dados)".
// `campo` names the field, or the option that fills it ("-r (remoto)").
inline std::string MotivoLimite(std::string_view campo, std::string_view valor, size_t limite) {
  const std::string m = MotivoLargo(valor, limite);
  return m.empty() ? m : std::string(campo) + ": " + m;
}

// The same check over every text field of a whole record (one a client
// sends to the file server): the reason for the first field that fills its
// width without its closing NUL, empty when none does.
std::string MotivoLimites(const RegistroPerfilG& r);
std::string MotivoLimites(const RegistroFicheroG& f);
