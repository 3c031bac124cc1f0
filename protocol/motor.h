// The engine's entry: everything motorp does between main and exit, shared
// with the test-only engine, which passes a preparation that replaces
// processes by probes before the system starts.
//
// Start: reads the environment record, opens the log at QVN_DBGL, starts the
// crypto library and sets its key store under the data directory, creates
// queue 78 (held by a live engine: alarm, exit 1), runs yInit and the
// kernel. Ends: the kernel halted (no local profile): exit 1; SIGTERM or
// SIGINT: exit 0; queue 78 removed from outside: exit 0. Queue 78 is removed
// whenever the engine ends.
#pragma once

#include <functional>

#include "platform/nucleo/nucleo.h"

// Called after the kernel is made and before yInit.
using PreparacionMotor = std::function<void(Nucleo& nucleo)>;

// The engine's main: no arguments (else the usage text and exit 1).
int MotorMain(int argc, char** argv, const char* programa, const PreparacionMotor& preparar);
