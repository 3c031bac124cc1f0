// The option record of each menu program: the static record its menu
// screens write into. Its first bytes double as the operator-log filter
// (FiltroLog) of the log screens.
#pragma once

#include <cstddef>

#include "platform/perfil/log_operador.h"
#include "platform/perfil/registro_perfil_g.h"
#include "profiles/lib/imagenes.h"

// gmenu.
struct RegistroOpcionG {
  char opcion[2];              // 0    OPCION
  char presentacion_log[27];   // 2    presentation copied for the log filter
  char presentacion[27];       // 29   PRESENTACION
  char remoto[10];             // 56   REMOTO
  char aplicacion[7];          // 66   APLICACION
  char fecha[9];               // 73   date filter DDMMYYYY
  char hora[7];                // 82   time filter HHMMSS
  char edicion;                // 89   'G'
  char reserva90[39];          // 90
  char blanco;                 // 129  blank in the log filter
  char reserva130[3];          // 130
  char sentido[2];             // 133  PRESENTACION E/R
  char reserva135[61];         // 135
  RegistroPerfilG perfil;      // 196  the profile being edited
};
static_assert(offsetof(RegistroOpcionG, presentacion_log) == offsetof(FiltroLog, nombre));
static_assert(offsetof(RegistroOpcionG, presentacion) == 29);
static_assert(offsetof(RegistroOpcionG, remoto) == 56);
static_assert(offsetof(RegistroOpcionG, aplicacion) == 66);
static_assert(offsetof(RegistroOpcionG, fecha) == offsetof(FiltroLog, fecha));
static_assert(offsetof(RegistroOpcionG, hora) == offsetof(FiltroLog, hora));
static_assert(offsetof(RegistroOpcionG, edicion) == offsetof(FiltroLog, edicion));
static_assert(offsetof(RegistroOpcionG, blanco) == offsetof(FiltroLog, sentido));
static_assert(offsetof(RegistroOpcionG, sentido) == 133);
static_assert(offsetof(RegistroOpcionG, perfil) == 196);

// pmenu.
struct RegistroOpcionP {
  char opcion[2];              // 0    OPCION
  char sesion[27];             // 2    SESION
  char reserva29[27];          // 29
  char remoto[10];             // 56   REMOTO of the time-window menu
  char aplicacion[7];          // 66   APLICACION of the time-window menu
  char fecha[9];               // 73   date filter
  char hora[7];                // 82   time filter
  char edicion;                // 89   'P'
  char reserva90[39];          // 90
  char sentido[2];             // 129  FICHERO E/R
  char reserva131[4];          // 131
  char mensaje[61];            // 135  text to the remote operator
  ImagenPerfilLocal local;     // 196  the local image being edited
  ImagenPerfilSesion imagen;   // 726  the session image being edited
};
static_assert(offsetof(RegistroOpcionP, sesion) == offsetof(FiltroLog, nombre));
static_assert(offsetof(RegistroOpcionP, remoto) == 56);
static_assert(offsetof(RegistroOpcionP, aplicacion) == 66);
static_assert(offsetof(RegistroOpcionP, fecha) == offsetof(FiltroLog, fecha));
static_assert(offsetof(RegistroOpcionP, hora) == offsetof(FiltroLog, hora));
static_assert(offsetof(RegistroOpcionP, edicion) == offsetof(FiltroLog, edicion));
static_assert(offsetof(RegistroOpcionP, sentido) == offsetof(FiltroLog, sentido));
static_assert(offsetof(RegistroOpcionP, mensaje) == 135);
static_assert(offsetof(RegistroOpcionP, local) == 196);
static_assert(offsetof(RegistroOpcionP, imagen) == 726);
