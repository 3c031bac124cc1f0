// What a failed integration test shows of the logs its programs wrote.
#pragma once

#include <string>
#include <vector>

#include "common/testkit/testkit.h"

namespace qvn::test {

// For each of `ficheros` (relative to `dir`) that exists, a "--- <name>"
// line and its last `max` bytes ("..." before them when cut).
inline std::string ColasDeRegistros(const std::string& dir, const std::vector<std::string>& ficheros,
                                    size_t max = 20000) {
  std::string d;
  for (const std::string& f : ficheros) {
    const std::string ruta = dir + "/" + f;
    if (!FileExists(ruta)) continue;
    std::string t = ReadFile(ruta);
    if (t.size() > max) t = "..." + t.substr(t.size() - max);
    d += "\n--- " + f + "\n" + t;
  }
  return d;
}

}  // namespace qvn::test
