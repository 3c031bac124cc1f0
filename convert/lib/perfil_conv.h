// What the load and unload converter programs share: the presentation
// profile as they read it, and the frame of their standard output.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

struct RegistroPerfilG;

// The text of a fixed-width profile field, up to its NUL (or its width).
std::string CampoPerfil(const char* campo, size_t ancho);

// NUM SESIONES QVN of the presentation: 0 when it is not a number or is
// negative, at most the 20 session slots of the profile.
int NumSesionesQvn(const RegistroPerfilG* p);

// Reads the profile of presentation `id` after checking the identifier as
// the management server checks it. 0, or 87 (no such presentation, or an
// identifier that is not one) with an alarm under the caller's log scope.
int LeerPerfilConversion(const char* id, RegistroPerfilG* perfil, const char* ambito_log);

// Runs one conversion of presentation `id` between two rows of 70 '*':
// the `titulo` line ("CONVERSION EN EMISION" / "... EN RECEPCION"), the
// date and time, then "RESULTADO: <text> [<code>]" and, for a failure whose
// reason is known (convert/lib/motivo.h), "MOTIVO: <reason>". Returns the
// exit status: the code's absolute value.
// The listing (the frame and every Listado line) goes to the standard
// output, which the management server makes the presentation's own log when
// it keeps one (QVN_MLOG not 0). Otherwise the presentation's lines are in
// the installation's log "log/log_g.txt", and so is a copy of the listing,
// each line stamped as the converter's alarm copies are ("[<program> <id>]").
// The reason of a failure is also left for the server (GSTS_EscribeMotivo,
// the emission's 'E' or the reception's 'R' as `direccion`), which tells it
// where the operator looks: its log, the menus, the requester.
int ConversionEnMarco(const char* titulo, const char* id, char direccion, const std::function<int()>& conversion);

// One piece of the listing (printf format, under the log rule: the control
// bytes its arguments bring are blanked, common/estado/texto_log.h): to the
// standard output, flushed, and its whole lines to the copy
// ConversionEnMarco keeps, if any.
void Listado(const char* formato, ...) __attribute__((format(printf, 1, 2)));
