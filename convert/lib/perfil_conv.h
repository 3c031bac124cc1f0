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
// date and time, then "RESULTADO: <text> [<code>]". Returns the exit
// status: the code's absolute value.
int ConversionEnMarco(const char* titulo, const char* id, const std::function<int()>& conversion);
