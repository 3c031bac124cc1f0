// A stored session or presentation named by text a person typed, found as
// every door that looks a name up finds it (BuscaTecleado,
// common/misc/texto_tecleado.h): decoded by the locale, as typed (a name
// an earlier build stored in UTF-8), and under "C" read as UTF-8.
#pragma once

#include <string>
#include <string_view>

// True when a session (`sesiones`) or a presentation is stored under the
// name `tecleado` stands for: `*nombre` is then its stored name, as the
// store spells it (a name typed in another case finds it). When none
// is, false and `*nombre` is the typed text decoded (as typed when it
// cannot be), for the door's reason.
bool PerfilTecleado(bool sesiones, const std::string& tecleado, std::string* nombre);
// The same among the management records of kind `tipo` (kPerfilGPresentacion,
// kPerfilGRemoto, kPerfilGAplicacion), or the sessions with 0.
bool PerfilGTecleado(int tipo, const std::string& tecleado, std::string* nombre);

// The same for a name typed in a menu field (BuscaCampoTecleado), or a
// stored name as the field holds it.
bool PerfilEnCampo(bool sesiones, std::string_view campo, std::string* nombre);

// The name a door that stores a session or a presentation stores it under,
// for the name `nombre` (its field, or the text given), by the rule of
// every door that stores a name (NombreAGuardar,
// common/misc/texto_tecleado.h): `nombre` itself when the character rule
// takes it (`motivo`, MotivoNombre or MotivoIdentificador, empty), else the
// name of the stored profile it spells, as the store spells it. False when
// the rule refuses it and no profile is stored under it.
bool PerfilAGuardar(bool sesiones, std::string_view nombre, std::string_view motivo, std::string* guardado);
