// The lock of a presentation's load: "<data>/tmp/<id>E.cnv", empty, on
// which the load converter holds an exclusive record lock (fcntl) for its
// whole life. A process that ends lets it go, and one that is stopped keeps
// it, so the lock shows whether a load converter may still write the
// presentation's buffers. The management server looks at it before it
// loads into or sends those buffers: a holder that is not its own child is
// a converter a former server left running, and is ended first
// (server/core/procesos.h, TerminaCargaAnterior).
#pragma once

#include <sys/types.h>

#include <string>

namespace qvn::srv {

// The converter's end: takes the lock of presentation `id` and keeps it
// (its descriptor stays open, close on exec) until the process ends. 0 when
// taken; the pid of the process holding it (> 0) when another holds it; -1
// when the lock file cannot be opened or locked (errno set, or EPERM for a
// file of another account).
pid_t TomaCerrojoCarga(const std::string& id);

// The pid of the process holding the lock of presentation `id` (never this
// process), 0 when none holds it or there is no lock file, -1 when it cannot
// be looked at (errno set).
pid_t TitularCerrojoCarga(const std::string& id);

}  // namespace qvn::srv
