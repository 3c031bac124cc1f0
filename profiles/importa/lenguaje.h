// The profile description language: the command interpreter shared by both
// profile importers (qvnperfi, zopperfi) and the report format.
//
// Input is read line by line (at most 511 characters a line). "--" at the
// start of a line, or after a blank or a tab, starts a comment. A field line
// is "NAME = value": the name is trimmed and upper-cased, the value trimmed.
// A line whose name begins with "%%" (with or without '=') ends a command;
// it is recognised before any table lookup. A carriage return right before
// the line feed belongs to the line end; a value that still holds one is an
// "error en campo".
//
// A command is OPERACION and PERFIL followed by the fields of the selected
// profile. When both letters are known the begin hook runs and installs the
// field and commit hooks (Cfg_SetHooks). Every report goes to the error
// stream as one block written under the "CFGCMD" lock file of the working
// directory (locks_u.h), so reports of importers running together never
// interleave.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "profiles/importa/tablas.h"

// Profile letters.
constexpr int CFG_PERFIL_SESION = 'q';
constexpr int CFG_PERFIL_LOCAL = 'l';
constexpr int CFG_PERFIL_ZOP = 'z';
constexpr int CFG_PERFIL_FICHERO = 'f';

// Edition modes of Cfg_ProcessFile.
constexpr int CFG_EDICION_PROTOCOLO = 0;
constexpr int CFG_EDICION_GESTION = 1;

// Hook results.
constexpr int CFG_HOOK_OK = 0;
constexpr int CFG_HOOK_ERROR = 1;
constexpr int CFG_HOOK_AVISO = 2;

// Room of the hooks' message buffer.
constexpr int CFG_TAM_MENSAJE = 256;

// Keyword lookup: the field id of an upper-cased keyword, -1 when absent.
typedef int (*CfgLookup)(const char* keyword);
// Field hook: id, value (writable, NUL-terminated), message out (room
// CFG_TAM_MENSAJE), profile letter. CFG_HOOK_*.
typedef int (*CfgFieldHook)(int id, char* valor, char* mensaje, int perfil);
// Commit hook: message out. CFG_HOOK_*.
typedef int (*CfgCommitHook)(char* mensaje);
// Begin hook: operation letter ('a', 'b', 'm') and profile letter.
typedef void (*CfgBeginHook)(int operacion, int perfil);

// The reading of an OPERACION value: a leading part, in any case, of ALTA
// ('a'), BAJA ('b') or MODIFICACION ('m'); 'x' for "EXEC:<command>" (the
// part before ':' trimmed and upper-cased is EXEC); 'e' for another leading
// part of EXEC, which names no command and is refused. 0 for anything else
// ("BM", "AX", a blank value): the value is refused, since a typo read by
// its first letter could delete. An EXEC runs its command at the end of its
// command block, which may hold no other field (one is refused).
int Cfg_LetraOperacion(std::string_view valor);

// The reading of a PERFIL value: a leading part, in any case, of QVN, LOC,
// ZOP or FILE gives CFG_PERFIL_SESION, _LOCAL, _ZOP or _FICHERO; anything
// else ("QVNX", "LOCQVN", a blank value) 0.
int Cfg_LetraPerfil(std::string_view valor);

// The reason an OPERACION or PERFIL value is refused, naming the field, the
// value and what is accepted.
std::string Cfg_MotivoOperacion(std::string_view valor);
std::string Cfg_MotivoPerfil(std::string_view valor);

// Installs the begin hook (before Cfg_ProcessFile).
void Cfg_SetBeginHook(CfgBeginHook begin);
// Called by the begin hook: the lookup, commit and field hooks of the
// selected profile.
void Cfg_SetHooks(CfgLookup lookup, CfgCommitHook commit, CfgFieldHook field);

// Runs the interpreter over `in`. `cabecera` heads every report. Returns 1
// when every command executed without error, minus the number of update and
// syntax errors when some failed, 0 when the run stopped before the end of
// the input (a syntax failure while skipping, or a failed local add).
int Cfg_ProcessFile(FILE* in, const char* cabecera, int edicion, CfgLookup lookup);

// Counters of the last run.
int Cfg_ComandosEjecutados();
// Each command the last run refused, named by its number, its first line,
// and its OPERACION, PERFIL and profile name as given.
const std::vector<std::string>& Cfg_Rechazadas();
// With a list, the EXEC orders of the next runs are added to it instead of
// run (a run whose writes may still be undone); null runs them again.
void Cfg_GuardaOrdenes(std::vector<std::string>* ordenes);
int Cfg_ErroresSintaxis();
int Cfg_ErroresActualizacion();
// True when the last run stopped on a failed add of the local profile, or
// on a command whose commit hook called Cfg_DetenerSiFalla.
bool Cfg_FalloAltaLocal();
// Called by a commit hook that refuses its command: the run stops there,
// as after a failed add of the local profile (an import into a store that
// already holds its first record).
void Cfg_DetenerSiFalla();

// Kinds of report.
inline constexpr const char CFG_CAMPO_NO_RECONOCIDO[] = "campo no reconocido";
inline constexpr const char CFG_ERROR_ACTUALIZACION[] = "error en actualizacion";
inline constexpr const char CFG_ERROR_CAMPO[] = "error en campo";
inline constexpr const char CFG_ERROR_SINTACTICO[] = "error sintactico";
inline constexpr const char CFG_CAMPO_OBSOLETO[] = "campo obsoleto";

// Writes one report: header line, "ERROR" or "AVISO:", the text near the
// error, the line number, the kind and the message (null or "" for none).
void Cfg_Report(bool error, const char* tipo, int linea, const char* mensaje);

// Writes `texto` to `f` and flushes it while holding the "CFGCMD" lock, so
// blocks of programs writing to one stream or file never mix.
void Cfg_EscribeBloque(FILE* f, const char* texto, size_t len);
void Cfg_EscribeBloque(FILE* f, const char* texto);

// printf-like: formats into the message buffer of the running command (the
// target of set_ferror in both importers).
int Cfg_FormatMessage(const char* formato, ...) __attribute__((format(printf, 1, 2)));
// The buffer Cfg_FormatMessage writes to, and its clearing.
char* Cfg_MensajeLibreria();
void Cfg_LimpiaMensajeLibreria();
