// Buffer-file work of the engine stand-in: checking an emission buffer,
// copying it to a reception buffer path, and marking it sent, each the way
// a sending and a receiving engine leave the control records.
#pragma once

#include <string>

#include "common/tampon/tampon.h"

namespace qvn::enlace {

// Reads the control record of the emission buffer at `ruta` and checks that
// it can be sent: loaded ('C'), a record length whose data part lies within
// 0..9999, at least one record, and a file that holds every record the
// control record counts. False with the reason in `error` otherwise.
bool ControlEmision(const std::string& ruta, Control_tampon* ctl, std::string* error);

// Receives the buffer at `origen` into a new buffer file at `destino`
// (created or truncated; its directory is made when missing): the control
// record takes the sender's format, cipher and length fields and the
// transfer identifier `tid` (the sender's when `tid` is empty); the data
// records are copied whole; then the record is completed as a receiving
// engine leaves it: every record received and confirmed, 'S', result 1,
// start and end dates, 'C'. A destination that could not be written
// whole is removed. False with the reason in `error`.
bool RecibeTampon(const std::string& origen, const std::string& destino, const std::string& tid,
                  std::string* error);

// Marks the emission buffer at `ruta` as sent whole: last record sent and
// records confirmed = total, 'S', result 1, start (when unset) and end
// dates. False with the reason in `error`.
bool MarcaEmitido(const std::string& ruta, std::string* error);

}  // namespace qvn::enlace
