// Handling of one file-server request (the worker's job): the handler
// groups of the profile, log, control-record, state, server-file and
// department requests, each replying to the requester's queue address.
#pragma once

#include <cstdint>

#include "platform/colas/colas.h"
#include "profiles/lib/peticiones_filesrv.h"

struct TrabajoFileSrv {
  uint16_t tipo;
  // As received, zero past what arrived; one byte more than a body may
  // hold, so that a longer body is seen as such.
  char cuerpo[filesrv::kMaxCuerpo + 1];
  int longitud;  // bytes that arrived; above kMaxCuerpo: a longer body
  ClaveCola cliente;
};

// A body longer than filesrv::kMaxCuerpo, and a request that writes with a
// body shorter than its layout (filesrv::LongitudMinima), are refused as
// filesrv::FormaDeRechazo says, with the reason in the log, and go no
// further. Otherwise
// the job is offered to the handler groups in order; a type none takes is
// logged as unknown and gets no reply.
void FileServerWorker(const TrabajoFileSrv& trabajo);

// The server's error_cb target (set_ferror): keeps the refusing profile
// rule's text for the worker's log line.
int AnotaRegla(const char* formato, ...) __attribute__((format(printf, 1, 2)));
