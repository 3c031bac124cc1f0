// Session profile screens of pmenu and its two bulk modes ("-m" time
// windows, "-t" communication parameters). The screens edit the session
// validators' working image (valida_sesion.h), so the rules that depend on
// other fields see what was typed.
#pragma once

#include "menus/marco.h"
#include "profiles/lib/imagenes.h"

// Items A, B, C, M, R of the sessions menu; the SESION field is at +2 of the
// option record.
int PerfilSesion(char* registro, DescriptorPantalla* d);
// Items C and M of the time-window menu ("-m"): REMOTO and APLICACION of the
// option record choose the sessions (all '0' = any).
int MargenHorario(char* registro, DescriptorPantalla* d);
// Item C of the communications menu ("-t"): the TCP/IP screen of every
// session with the TCP network flag; item M does nothing.
int ParametrosComunicaciones(char* registro, DescriptorPantalla* d);

// The field lines of the session screens over an image: identity and
// connection, options (with the SWIFT gateway rule), cryptography, TCP/IP.
void PantallaIdentidad(Ventana& v, ImagenPerfilSesion* w);
void PantallaOpciones(Ventana& v, ImagenPerfilSesion* w);
void PantallaCriptografia(Ventana& v, ImagenPerfilSesion* w);
void PantallaRed(Ventana& v, ImagenPerfilSesion* w);
