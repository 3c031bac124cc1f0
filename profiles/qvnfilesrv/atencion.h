// Handling of one file-server request (the worker's job): the handler
// groups of the profile, log, control-record, state, server-file and
// department requests, each replying to the requester's queue address.
#pragma once

#include <cstdint>

#include "platform/colas/colas.h"
#include "profiles/lib/peticiones_filesrv.h"

struct TrabajoFileSrv {
  uint16_t tipo;
  char cuerpo[filesrv::kMaxCuerpo];  // as received; zero past what arrived
  int longitud;                      // bytes that arrived
  ClaveCola cliente;
};

// A request that writes with a body shorter than its layout
// (filesrv::LongitudMinima) is answered -8 and goes no further. Otherwise
// the job is offered to the handler groups in order; a type none takes is
// logged as unknown and gets no reply.
void FileServerWorker(const TrabajoFileSrv& trabajo);

// The server's error_cb target (set_ferror): keeps the refusing profile
// rule's text for the worker's log line.
int AnotaRegla(const char* formato, ...) __attribute__((format(printf, 1, 2)));
