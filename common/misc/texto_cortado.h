// A text cut to a length limit ends saying how much was left out, so that a
// reader never takes a cut reason (a path stopped mid-way) for the whole.
// Every place that bounds a reason for a file, a notice or a log cuts it
// here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// `texto` as it is when it holds at most `maximo` bytes. Otherwise as much
// of its start as fits followed by the mark
// " ... (N caracteres mas no mostrados)", the whole at most `maximo` bytes;
// N counts the characters left out (a well-formed UTF-8 sequence is one
// character, any other byte one, as in Latin-1) and the cut never splits a
// UTF-8 sequence. A limit too small for the mark gives the start alone.
std::string TextoCortado(std::string_view texto, std::size_t maximo);

// Where the mark TextoCortado puts starts at the end of `texto` (a reader
// that lays the text out keeps it whole); npos when `texto` ends with none.
std::size_t InicioMarcaDeCorte(std::string_view texto);
