// The one lock of the profile validators.
//
// The session and presentation validators (valida_sesion.h,
// valida_presentacion.h) work on process-wide state: a working session
// image, a working presentation record, the table of emission-file entries
// and the validation message. A program that validates from several threads
// holds this lock across the whole sequence "fill or validate, convert the
// working image or record, store it", so that what is stored is what was
// validated. The lock is recursive: the whole-profile validations take it
// themselves too, so a caller that already holds it may call them.
#pragma once

#include <mutex>

std::recursive_mutex& BloqueoValidaciones();
