// The miscellaneous library (libutiles): every routine in one include,
// with the log and environment record it shares with libestado.
#pragma once

#include "common/estado/alarma.h"
#include "common/estado/envvars.h"
#include "common/misc/wrappers.h"
#include "platform/utiles/bcd.h"
#include "platform/utiles/cadenas.h"
#include "platform/utiles/ebcdic.h"
#include "platform/utiles/fechas.h"
#include "platform/utiles/ficheros.h"
#include "platform/utiles/hilos.h"
#include "platform/utiles/version.h"
