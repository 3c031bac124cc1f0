#include "common/testkit/locale_latin1.h"

#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "common/testkit/testkit.h"

namespace qvn::test {

namespace {

// The program's path on PATH; empty when it is not there.
std::string EnPath(const std::string& programa) {
  const char* path = std::getenv("PATH");
  std::stringstream ss(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    const std::string p = (dir.empty() ? "." : dir) + "/" + programa;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

}  // namespace

LocaleLatin1::LocaleLatin1(const std::string& dir) : dir_(dir) {
  const std::string base = "cannot make the " + std::string(kNombre) + " locale: ";
  const std::string localedef = EnPath("localedef");
  if (localedef.empty()) {
    motivo_ = base + "localedef not found (Debian package locales)";
    return;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  const RunResult r = RunProgram({localedef, "-i", "es_ES", "-f", "ISO-8859-1", dir_ + "/" + kNombre});
  if (r.exit_code != 0 || !FileExists(dir_ + "/" + kNombre + "/LC_CTYPE")) {
    motivo_ = base + "localedef exit " + std::to_string(r.exit_code) + ": " + r.err;
    return;
  }
  // glibc's newlocale keeps the list it makes of LOCPATH (a few bytes, never
  // freed): a program of a sanitizer build run under LOCPATH would end with
  // a leak report, so its leak check is told about that one block.
  WriteFile(dir_ + "/lsan.supp", "leak:__argz_add_sep\n");
  // Loaded as a program loads it, through LOCPATH.
  const bool cargado = FijaCtype();
  const bool latin1 = cargado && std::toupper(0xE9) == 0xC9 && std::isalpha(0xE9) != 0;
  Restaura();
  if (!cargado) {
    motivo_ = base + "setlocale does not load it from " + dir_;
  } else if (!latin1) {
    motivo_ = base + "0xE9 is no letter of it";
  }
}

LocaleLatin1::~LocaleLatin1() { Restaura(); }

std::vector<std::string> LocaleLatin1::Entorno() const {
  const char* lsan = std::getenv("LSAN_OPTIONS");
  const std::string previas = lsan != nullptr && *lsan != '\0' ? std::string(lsan) + ":" : "";
  return {"LSAN_OPTIONS=" + previas + "suppressions=" + dir_ + "/lsan.supp:print_suppressions=0",
          "LOCPATH=" + dir_, std::string("LC_ALL=") + kNombre};
}

bool LocaleLatin1::FijaCtype() {
  if (!motivo_.empty()) return false;
  if (!fijado_) {
    const char* actual = std::setlocale(LC_CTYPE, nullptr);
    ctype_antes_ = actual != nullptr ? actual : "C";
    const char* locpath = std::getenv("LOCPATH");
    hay_locpath_ = locpath != nullptr;
    locpath_antes_ = hay_locpath_ ? locpath : "";
    fijado_ = true;
  }
  ::setenv("LOCPATH", dir_.c_str(), 1);
  return std::setlocale(LC_CTYPE, kNombre) != nullptr;
}

void LocaleLatin1::Restaura() {
  if (!fijado_) return;
  std::setlocale(LC_CTYPE, ctype_antes_.c_str());
  if (hay_locpath_) {
    ::setenv("LOCPATH", locpath_antes_.c_str(), 1);
  } else {
    ::unsetenv("LOCPATH");
  }
  fijado_ = false;
}

}  // namespace qvn::test
