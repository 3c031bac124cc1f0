// Child process of the signal-switch test: logs to the error stream at
// level 1 with the switch installed on signal 12, says "listo" on its
// standard output, waits (up to 60 s) until a signal has turned the detail
// on, then logs one detail line and exits 0 (1 when no signal came).
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "common/estado/alarma.h"

int main() {
  LogDesc* log = ELogOpen(1, nullptr);
  ELogInstallHook(SIGUSR2);
  LogInfo(2, "antes\n");
  printf("listo\n");
  fflush(stdout);
  for (int i = 0; i < 6000 && log->level != 2; ++i) usleep(10000);
  LogInfo(2, "despues\n");
  return log->level == 2 ? 0 : 1;
}
