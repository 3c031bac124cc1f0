// Driver of the unload converters descargador41 and descargador52 (scope
// "descargador").
//
// The management server starts "descargador" followed by the CSB version
// of a received presentation, with the presentation identifier as the only
// argument. The converter finds the received buffer files of the
// presentation's sessions ("<data>/tmp/<local>/<remote>/<session>R"),
// reads the CSB header from the first one it can, takes the sessions that
// the header lists, reads their buffers in that order, rebuilds the CSB
// record stream from the buffer records (deciphering them with cipher
// version 1) and hands each record to the CSB reader (csb_uload.h), which
// writes the application files and the "R.rel" records. Its exit status is
// the result code.
//
// Carriage of the CSB records in the buffer records: record 1 of every
// buffer holds the header record alone; start and sync records begin a new
// buffer record and the rest of their last one is zero padding; data
// records are packed back to back and may be split at a buffer-record
// boundary, their 18-byte prefix included; a prefix whose record number and
// Id are both 0 is padding. Every length is checked before it is used: no
// CSB record body may be longer than the smallest buffer record length of
// the sessions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert/descarga/csb_uload.h"

struct RegistroPerfilG;

// The driver of one unload; its result is the exit status (0 on success).
int TMPUnload(const RegistroPerfilG* perfil, LayoutCsb layout);

// One unload of the presentation `id` (profile lookup, then TMPUnload).
int unload_presentation(const char* id, LayoutCsb layout);

// The whole program: command line, console lines, exit status.
int ProgramaDescargador(int argc, char** argv, LayoutCsb layout);


// Smallest and largest buffer record lengths a session may have: the
// 240-byte header record must fit the data part of record 1, and the data
// part holds at most 9999 bytes.
constexpr int kMinLnTampon = 252;
constexpr int kMaxLnTampon = 9999 + 12;
