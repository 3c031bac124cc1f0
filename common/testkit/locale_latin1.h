// Test support: an 8-bit locale for the tests that check that what a
// program checks and stores does not follow its locale. Spanish in
// ISO-8859-1, where the byte 0xE9 ('e' with acute accent) is a letter whose
// upper case is 0xC9; in "C" and in UTF-8 locales no byte from 0x80 up is a
// letter. Made by the test with localedef from the system's locale sources
// (Debian package "locales") in a directory of its own, and used through
// LOCPATH.
#pragma once

#include <string>
#include <vector>

namespace qvn::test {

class LocaleLatin1 {
 public:
  static constexpr const char* kNombre = "es_ES.ISO-8859-1";

  // Makes the locale below `dir` (created when missing) and checks that it
  // upper-cases 0xE9 to 0xC9.
  explicit LocaleLatin1(const std::string& dir);
  // Puts back what FijaCtype changed.
  ~LocaleLatin1();
  LocaleLatin1(const LocaleLatin1&) = delete;
  LocaleLatin1& operator=(const LocaleLatin1&) = delete;

  // Why the locale could not be made, for GTEST_SKIP; empty when it was.
  const std::string& motivo() const { return motivo_; }
  // Environment entries that run a program under it: LOCPATH and LC_ALL
  // (and the leak check's note on glibc's own block, see the source).
  std::vector<std::string> Entorno() const;
  // Sets this process's LC_CTYPE to it (and LOCPATH, which it needs) until
  // the object goes; true when done. FijaCtype before the locale was made
  // (motivo() not empty) fails.
  bool FijaCtype();

 private:
  // Puts back the LC_CTYPE and LOCPATH that FijaCtype found.
  void Restaura();

  std::string dir_;
  std::string motivo_;
  // What FijaCtype found, put back by the destructor.
  bool fijado_ = false;
  std::string ctype_antes_;
  bool hay_locpath_ = false;
  std::string locpath_antes_;
};

}  // namespace qvn::test
