// The files the installation keeps, and the one rule every door that writes
// a file the operator names follows: such a file is never written over.
//
// What the installation keeps: every entry below its own directories (cfg/,
// log/ and bin/ of the home; cfg/ and tmp/ of the data directory, the queue
// directory): the profile store and its journal files, the key directory
// and key files, the logs, the state records, the programs and their locks;
// in the home and data directories themselves the DES store and its
// companions ("ckds.*") and the lock files ("LCK.*"); and the files the
// settings place elsewhere (QVN_CKDS_KEK, QVN_PASSWD_SECRET). A file is
// judged by what it is (its device and inode), not by how it is named: any
// spelling of the path, a link to one of those directories, or a hard link
// elsewhere to one of those files is refused all the same.
#pragma once

#include <sys/types.h>

#include <string>

// Why the entry `nombre` of the directory open as `dir` may not be written
// by a door (`ruta` names it for the operator): the directory lies in one
// of the installation's own directories, or the entry is a file the
// installation keeps. Empty when it may. A symbolic link under `nombre` is
// not judged here (the doors do not follow one).
std::string MotivoFicheroPropio(int dir, const std::string& nombre, const std::string& ruta);

// The same for an open file (`fd`): its device and inode are those of a
// file the installation keeps. Empty when they are not.
std::string MotivoDescriptorPropio(int fd, const std::string& ruta);

// The same for a path as the operator typed it.
std::string MotivoRutaPropia(const std::string& ruta);

// Opens `ruta` for a door's output: the directory that holds it is opened
// once, judged (MotivoFicheroPropio), and the file opened in it with
// `flags` | O_NOFOLLOW | O_CLOEXEC and mode `modo`; what was opened is
// judged again (MotivoDescriptorPropio). A descriptor; or -1 with the
// refusal in `*motivo` (the installation's file, a symbolic link: "es un
// enlace simbolico"), or with `*motivo` empty and errno set when the system
// could not open it.
int AbreSalidaOperador(const std::string& ruta, int flags, mode_t modo, std::string* motivo);

// Before a door puts a new file under `ruta` (written aside and renamed over
// it): refused as MotivoFicheroPropio refuses, else a file already under
// the name is kept, linked under the first free "<nombre>.anterior[.N]"
// beside it (EnlazaAnterior), and `*guardada` gets that path (empty when
// there was none). False with the reason in `*error`.
bool GuardaAntesDeSustituir(const std::string& ruta, std::string* guardada, std::string* error);
