// Test support: a private installation tree for each test, and running the
// built programs of the project as child processes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testkit/espera.h"

namespace qvn::test {

// Creates a fresh directory tree under $TMPDIR (home with cfg, log, bin and
// tmp; data = home) and points QVN_HOME, QVN_DATA and QVN_COLAS_DIR at it for
// the life of the object. The tree is removed afterwards unless
// QVN_KEEP_TEST_DIRS is set. One per test: tests run in parallel processes.
class Installation {
 public:
  Installation();
  ~Installation();
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  const std::string& home() const { return home_; }
  const std::string& data() const { return home_; }
  std::string path(const std::string& relative) const { return home_ + "/" + relative; }

 private:
  std::string home_;
};

// A GoogleTest fixture that owns one Installation.
class InstallationTest : public ::testing::Test {
 protected:
  Installation inst_;
};

// Full path of a program built by this project (QVN_BIN_DIR/name).
std::string BinPath(const std::string& name);

// Result of a finished child process.
struct RunResult {
  int exit_code = -1;  // exit status, or -1 when killed by a signal
  int signal = 0;      // the signal that ended it, if any
  std::string out;     // what it wrote on its standard output
  std::string err;     // what it wrote on its standard error
};

// Runs argv[0] (a path, or a name searched on PATH) with the given arguments,
// standard input from `input`, and collects its output. Extra environment
// entries ("NAME=value") are added to the current environment. Fails the
// test (and kills the child) after `timeout_ms` times FactorCarga().
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& input = "",
              const std::vector<std::string>& extra_env = {}, int timeout_ms = 60000);

// Whole-file helpers.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);

// Sends the standard error stream (descriptor 2) to the file `path` while it
// lives; Stop() puts the stream back and returns what was written.
class StderrCapture {
 public:
  explicit StderrCapture(std::string path);
  ~StderrCapture() { Stop(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  std::string Stop();

 private:
  std::string path_;
  int saved_ = -1;
};

// Sets LC_ALL to `nombre` while it lives, then puts back what was there.
class ConLocale {
 public:
  explicit ConLocale(const char* nombre);
  ~ConLocale();
  ConLocale(const ConLocale&) = delete;
  ConLocale& operator=(const ConLocale&) = delete;

 private:
  bool habia_ = false;
  std::string antes_;
};

// Lower-case hexadecimal of a byte string, for golden-byte assertions.
std::string Hex(const std::string& bytes);
std::string Hex(const void* data, size_t len);
// Inverse of Hex; blanks are ignored.
std::string Unhex(const std::string& hex);

}  // namespace qvn::test
