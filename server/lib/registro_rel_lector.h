// Reading the ".rel" files of the converters (entries of the RegistroRel
// layout, one after another, no header) in the server's modules.
#pragma once

#include <cstdio>

#include "convert/lib/registro_rel.h"

namespace qvn::srv {

// Reads the next whole entry; false at the end or on a partial entry (a tail
// shorter than an entry is ignored). The text fields are NUL-terminated
// within their width whatever the file holds.
bool LeeEntradaRel(FILE* f, RegistroRel& r);

}  // namespace qvn::srv
