// Banner and version text of the system.
#pragma once

// Version text of the system, for example "QUIRVEN 4.1.0".
const char* Version();

// Writes the system banner (product name and version, one line) to the
// standard error stream; programs print it at start and in usage texts.
// `modo` is accepted for the callers' form and not used.
void Banner(int modo);
