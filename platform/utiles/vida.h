// The life of the process that started a converter, as the converter sees it.
//
// The starter (the management server) makes one pipe for its whole life and
// keeps its write end to itself (close on exec, never handed to a child).
// Each converter it starts gets the read end as descriptor kDescriptorVida,
// named by kVariableVida=<that number> in its environment. Nobody writes to
// the pipe: its read end shows a hangup exactly when every process holding
// the write end has ended, that is, when the starter has died.
//
// A load converter whose starter died writes nothing more: VigilaVida
// starts a thread that ends the process at once on the hangup, and
// ArrancadorVivo is the check a writer makes before each write (a process
// stopped and continued may run its writer before that thread). The unload
// converter does not watch: an unload that outlives its server is finished
// under its journal (server/lib/diario_descarga.h).
#ifndef QVN_PLATFORM_UTILES_VIDA_H_
#define QVN_PLATFORM_UTILES_VIDA_H_

#include <string>

namespace qvn::utiles {

inline constexpr const char* kVariableVida = "QVN_VIDA_FD";
inline constexpr int kDescriptorVida = 4;
// The exit status of a converter ended because its starter died.
inline constexpr int kSalidaSinArrancador = 124;

// The starter's end: the read end of this process's pipe (made on the first
// call, and anew in a process made by fork), never below 10 and close on
// exec; -1 when it cannot be made.
int DescriptorVida();
// kVariableVida=kDescriptorVida, for a child's environment.
std::string VariableVida();

// The child's end, early in main: with kVariableVida naming a pipe, watches
// it from a thread of its own, which writes `quien` and the cause on the
// standard error and ends the process (kSalidaSinArrancador) once the
// starter has died. Without the variable (the program run by hand) nothing
// is watched. The variable is removed from the environment either way.
void VigilaVida(const char* quien);
// False once the starter watched has died; true while it lives, and when
// nothing is watched.
bool ArrancadorVivo();
// Ends the process at once as the watching thread does (the cause on the
// standard error, kSalidaSinArrancador), for a caller that found
// ArrancadorVivo false.
[[noreturn]] void TerminaSinArrancador();

}  // namespace qvn::utiles

#endif  // QVN_PLATFORM_UTILES_VIDA_H_
