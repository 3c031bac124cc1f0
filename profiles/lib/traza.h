// Debug trace of any program, driven by the environment variable
// "QVN_DEBUG". All calls do nothing while no trace file is open, and may be
// made from any thread (each call writes whole under one lock).
#pragma once

#include <cstddef>

// When no trace is open: opens the file named by QVN_DEBUG (at most 1024
// characters) for writing, unbuffered. Without the variable, or when the file
// cannot be opened, tracing stays off.
void DebugOpen();
// One line: "%d/%m/%Y %H:%M:%S" local time, ".%.3u " milliseconds,
// "PId (%d) " process id, then the formatted text (the caller supplies any
// line end); flushed.
void DebugPrintf(const char* formato, ...) __attribute__((format(printf, 1, 2)));
// The formatted text without a header; flushed.
void DebugPrintfRaw(const char* formato, ...) __attribute__((format(printf, 1, 2)));
// At most 512 bytes of `datos`: rows of 32 bytes, each row starting with four
// blanks; letters and digits as " %c", other bytes as "%2.2X"; four blanks
// after every 8 bytes inside a row; a final line end; flushed.
void DebugDump(const void* datos, size_t longitud);
// Closes the trace file (tracing off until the next DebugOpen).
void DebugClose();
