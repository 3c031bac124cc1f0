// Dump-signal hook: an operator asks a running process for a dump of its
// internal tables by sending it a signal.
//
// The process names the signal and a banner once (DBGInit); any module then
// registers a function that writes its part of the dump (DBGInstallHook).
// On each delivery of the signal the banner is written to the error stream
// as "%s:\n", then every registered hook runs in slot order with the signal
// number. One hook table of 30 slots per process.
//
// The hooks never run inside a signal handler: DBGInit blocks the signal in
// the calling thread (threads created afterwards inherit the block) and one
// hook thread of the library takes it with sigwait and runs the hooks. Call
// DBGInit before starting other threads, and do not wait for the same signal
// in another thread: hooks take whatever locks they need (they run beside the
// process's other threads). A program that takes the signal itself may call
// DBGHookLauncher directly from its own thread instead.
//
// Thread-safe: registration and the launcher share one lock; a hook must not
// call DBGInit or DBGInstallHook.
#pragma once

// A hook: writes its part of the dump; receives the signal number.
typedef void (*DBGHook)(int sig);

// Number of hook slots.
inline constexpr int DBG_MAX_HOOKS = 30;

// Keeps the banner (by reference: the caller keeps it alive), empties all 30
// slots and makes `sig` run the hooks. Precondition: sig > 0 and msg given
// (else the assertion "sig > 0 && msg != NULL" stops the program). A later
// call with another signal moves the hooks to that signal; the earlier one
// stays blocked and is then taken and ignored.
void DBGInit(int sig, const char* msg);

// 0 when `hook` took the first empty slot; 1 when all 30 are taken (nothing
// stored). Precondition: hook given (assertion "hook != NULL").
int DBGInstallHook(DBGHook hook);

// Writes the banner and runs the hooks of slots 0 to 29 with `sig`.
void DBGHookLauncher(int sig);
