// Profile lookups, session lists and prints shared by the profile tools
// (file server, importers, menus, key commands, print commands) and by the
// protocol system, which names the presentation of a session in its logs.
//
// All of them read the profile store (platform/perfil/perfil.h) and may be
// called from any thread. Codes are the store's PerfilCodigo values
// (PERFIL_NO_EXISTE -5 also ends a scan). Code comparisons are made on the
// field texts with leading and trailing blanks trimmed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

#include "platform/perfil/registro_perfil_g.h"

// The presentation (kind 'P') that carries a protocol session: the first
// one in scan order whose CODIGO LOCAL and CODIGO REMOTO equal the codes and
// whose APLIC QVN list (its first NUM SESIONES QVN entries) holds the
// application. Writes its name (NUL-terminated, at most 26 characters) into
// `nombre` (room for 33 bytes) and returns 0. When none carries it, `nombre`
// is left untouched and the result is PERFIL_NO_EXISTE (or the scan's error
// code). Logs at level 3 "[CodesToPresentacion][%s-%s-%s]\n" and, for each
// presentation with the two codes, "Presentacion[%s]\n".
int CodesToPresentacion(char* nombre, const char* codigo_local, const char* codigo_remoto, const char* aplic);

// As CodesToPresentacion, but the presentation named `excluida` (blank-
// insensitive) is skipped, so a presentation being validated never finds
// itself. A null `excluida` skips none.
int CodesToPresentacionExcepto(char* nombre, const char* codigo_local, const char* codigo_remoto,
                               const char* aplic, const char* excluida);

// As CodesToPresentacionExcepto, over the scan `buscar` of the management
// profiles (as BuscarSecPerfilSesionZOP: start with cursor 0, PERFIL_OK per
// record, PERFIL_NO_EXISTE at the end), so a protocol system can search the
// profiles of its own context.
using BuscarPerfilesZOP = std::function<int(RegistroPerfilG* reg, uint64_t* cursor)>;
int CodesToPresentacionEn(const BuscarPerfilesZOP& buscar, char* nombre, const char* codigo_local,
                          const char* codigo_remoto, const char* aplic, const char* excluida);

// The management presentation of three codes: the first presentation (kind
// 'P') in scan order whose CODIGO LOCAL, CODIGO REMOTO and APLIC equal the
// arguments. Copies its name into `nombre` (room for 33 bytes) and returns
// 0; PERFIL_NO_EXISTE when none matches (remotes and applications with the
// same codes do not count), or the scan's error code.
int CodesToPres(char* nombre, const char* codigo_local, const char* codigo_remoto, const char* aplic);

// Prints every management profile of kind `tipo`, one line each, flushed
// after every line:
//   'P': "%-26.26s %9.9s %9.9s %6.6s" (name, local code, remote code,
//        application), then " %6.6s" for each APLIC QVN entry (the count is
//        the decimal NUM SESIONES QVN, at most 20; anything else counts 0);
//   'R': "%9.9s" (remote code);  'A': "%6.6s" (application).
// Returns the scan's final code (PERFIL_NO_EXISTE after a whole scan).
int PrintBufferPresentaciones(FILE* salida, char tipo);

// Width of one line of LeerListaSesiones.
inline constexpr int kLineaListaSesiones = 78;

// One 78-byte line per session profile (no NUL, no line end), in scan order:
// "%-16.16s %-15.15s %-15.15s %-6.6s %-22.22s" with SESION, NOMBRE LOCAL,
// NOMBRE REMOTO, network and address. The array grows by 50 lines as needed;
// *lineas receives it (malloc'd; the caller frees it with free()) and the
// result is the count. 0 with *lineas null when there is no session; -3 when
// no memory could be had at first; the scan's error code when it failed
// before any line. When growing fails, the lines gathered so far are given.
int LeerListaSesiones(char** lineas);

// One line "%-26.26s %9.9s %9.9s %6.6s %6.6s %25.25s\n" per session profile
// (SESION, CODIGO LOCAL, CODIGO REMOTO, APLIC, network, address), flushed
// after each. Returns the scan's final code.
int ImprimeListaSesiones(FILE* salida);

// "%9.9s\n" with CODIGO LOCAL of the local profile and 0; the store's code
// (nothing printed) when there is no local profile.
int ImprimePerfilLocal(FILE* salida);

// Network type of the named session (4 TCP, 32 SWF), 0 when it cannot be read.
int TipoRedSesion(const char* sesion);

// Number of different CODIGO LOCAL values among the session profiles.
int ContarCodigosLocales();

// Number of session profiles.
int ContarSesiones();
