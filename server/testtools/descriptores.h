// The open descriptors of the calling process, "0,1,2" (for the test doubles
// that check what a child inherits).
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace qvn::test {

inline std::string DescriptoresAbiertos() {
  std::vector<int> fds;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return "?";
  const int propio = dirfd(d);
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd != propio) fds.push_back(fd);
  }
  closedir(d);
  std::sort(fds.begin(), fds.end());
  std::string r;
  for (int fd : fds) r.append(r.empty() ? "" : ",").append(std::to_string(fd));
  return r;
}

}  // namespace qvn::test
