// The reason of a failed conversion, in the operator's words: what failed,
// on which file, and what usually causes it. The alarms name the failing
// routine; this says why the file was refused ("firma no valida con la clave
// publica X", "resumen SHA-256 distinto del recibido", ...). The first
// failure of a run sets it (later ones follow from it); the converters'
// frame (ConversionEnMarco) writes it beside the result code, as
// "MOTIVO: <text>", where their listing goes. Safe from any thread.
#pragma once

#include <string>

namespace qvn::conv {

// Keeps the reason unless one is kept already or the reasons are closed
// (printf format).
void MotivoFallo(const char* formato, ...) __attribute__((format(printf, 1, 2)));
// Closes the reasons: called by a converter that stops what still runs (a
// task chain cut short) after a failure of its own, whose cause it already
// gave; the failures that follow from the stop keep no reason.
void MotivoCerrar();
// The reason kept, "" when none.
std::string MotivoDelFallo();

}  // namespace qvn::conv
