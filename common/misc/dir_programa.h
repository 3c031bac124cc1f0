// Start-up helpers of the command-line tools: the program's short name for
// messages, and the move to the program file's directory that several tools
// make first (their relative paths, such as the default home "..", are read
// from there). Paths the caller gives (command-line file names, names typed
// in the menus) stay the caller's: the directory the program was started in
// is read before the move (DirectorioActual) and relative names are joined
// to it (RutaAbsoluta).
#pragma once

#include <string>

// The last component of `argv0` ("sesmsg" for "/opt/q/bin/sesmsg"); "" for
// a null argument.
const char* NombrePrograma(const char* argv0);

// When `argv0` names the program through a path (it holds a '/'), makes the
// directory of that path the working directory, first making the
// installation's directory variables absolute (EntornoAbsoluto) so that
// relative ones keep naming what they named where the program started. True
// when there was nothing to do or the change succeeded; false, with the
// directory in `*directorio`, when it failed.
bool CambiaADirectorioPrograma(const char* argv0, std::string* directorio);

// The directory of the running program's file (/proc/self/exe), however it
// was started (by path or by name from PATH); argv0's directory when the
// link cannot be read and argv0 holds a '/'; "" otherwise.
std::string DirectorioDelPrograma(const char* argv0);

// Makes the installation's directory variables (QVN_HOME, QVN_DATA,
// QVN_COLAS_DIR) absolute against the current directory when they are set
// to a relative path, so that a later change of directory does not move
// them. False, with the variable's name in `*variable`, when the current
// directory cannot be read.
bool EntornoAbsoluto(std::string* variable);

// The current working directory; "" when it cannot be read (removed, or a
// parent without access).
std::string DirectorioActual();

// `ruta` made absolute against the directory `dir`: unchanged when already
// absolute or empty, or when `dir` is empty.
std::string RutaAbsoluta(const std::string& dir, const std::string& ruta);
