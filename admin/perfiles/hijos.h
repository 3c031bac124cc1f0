// Child processes of the profile commands (perfcfg, perfupd): started with
// fork and exec, never through a shell. A child keeps only the standard
// descriptors 0 to 2 (every other one is closed before the exec), and every
// child started is waited for.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace perfiles_admin {

// How the program file is found.
enum class Busqueda {
  kRuta,   // execvp: a name without '/' is searched on PATH
  kFichero // execv: a name without '/' is taken from the working directory
};

// Starts argv[0] with `argv`. When `entrada` is 0 or more the child's
// standard input becomes that descriptor (which the child then closes
// elsewhere); -2 gives it /dev/null; -1 leaves it as it is. When the exec
// fails the child writes `aviso_fallo` (a full line, may be empty) followed
// by the system error text to the error stream and exits with `estado_fallo`.
// Returns the child's pid, or -1 when the fork failed (errno set).
pid_t Lanza(const std::vector<std::string>& argv, Busqueda busqueda, int entrada,
            const std::string& aviso_fallo, int estado_fallo);

// Waits for the child (retrying on EINTR). Its exit status (0 to 255), or -1
// when it ended by a signal or could not be waited for.
int Espera(pid_t pid);

// Splits a command text into words at blanks (spaces and tabs); runs of
// blanks separate, leading and trailing ones are dropped.
std::vector<std::string> Palabras(const std::string& texto);

}  // namespace perfiles_admin
