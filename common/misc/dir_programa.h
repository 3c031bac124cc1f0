// Start-up helpers of the command-line tools: the program's short name for
// messages, and the move to the program file's directory that several tools
// make first (their relative paths, such as the default home "..", are read
// from there).
#pragma once

#include <string>

// The last component of `argv0` ("sesmsg" for "/opt/q/bin/sesmsg"); "" for
// a null argument.
const char* NombrePrograma(const char* argv0);

// When `argv0` names the program through a path (it holds a '/'), makes the
// directory of that path the working directory. True when there was nothing
// to do or the change succeeded; false, with the directory in `*directorio`,
// when it failed.
bool CambiaADirectorioPrograma(const char* argv0, std::string* directorio);
