/*
 * Gives each test a directory tree of its own, runs programs as child processes with their three
 * standard streams on pipes, and holds small helpers for files, stderr, hex and LC_ALL.
 * Installation and ConLocale work through this process's environment, which RunProgram copies at
 * each call, so a program started while they live sees their settings. RunProgram feeds the input
 * and collects both outputs in one poll loop, then reaps the child and turns its wait status into
 * a RunResult.
 */
#include "common/testkit/testkit.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "common/misc/hex.h"

extern char** environ;

namespace qvn::test {

namespace fs = std::filesystem;

namespace {

// Trees made by this process and not yet removed. A test body re-run in a
// child process (death tests, runs in a fresh process) builds its fixture
// there and ends with exit(), which skips the fixture's destructor: the
// registry's own destructor, run at exit, removes what that process made.
// Trees inherited through fork() belong to the parent and are left alone.
class Arboles {
 public:
  // Built on first use, so a process that makes no Installation has no registry to clean up at
  // exit.
  static Arboles& Uno() {
    static Arboles a;
    return a;
  }
  void Anade(const std::string& home) {
    std::lock_guard<std::mutex> l(m_);
    // The pid is stored with the path because a forked child inherits a copy of this list; the
    // destructor compares it with its own pid.
    vivos_.emplace_back(getpid(), home);
  }
  void Quita(const std::string& home) {
    std::lock_guard<std::mutex> l(m_);
    std::erase_if(vivos_, [&](const auto& v) { return v.second == home; });
  }
  ~Arboles() {
    if (std::getenv("QVN_KEEP_TEST_DIRS") != nullptr) return;
    for (const auto& [pid, home] : vivos_) {
      std::error_code ec;
      if (pid == getpid()) fs::remove_all(home, ec);
    }
  }

 private:
  std::mutex m_;
  std::vector<std::pair<pid_t, std::string>> vivos_;
};

}  // namespace

Installation::Installation() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvn-test-XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable, NUL-terminated buffer.
  std::vector<char> buf(base.begin(), base.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  home_ = buf.data();
  for (const char* d : {"cfg", "log", "bin", "tmp", "tmp/BD", "tmp/BD/log"}) fs::create_directories(home_ + "/" + d);
  setenv("QVN_HOME", home_.c_str(), 1);
  setenv("QVN_DATA", home_.c_str(), 1);
  // Only named here: unlike the directories above, tmp/colas is not created.
  setenv("QVN_COLAS_DIR", (home_ + "/tmp/colas").c_str(), 1);
  Arboles::Uno().Anade(home_);
}

Installation::~Installation() {
  Arboles::Uno().Quita(home_);
  if (std::getenv("QVN_KEEP_TEST_DIRS") == nullptr) {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
}

// With QVN_BIN_DIR unset the path is relative to the current directory: "./name".
std::string BinPath(const std::string& name) {
  const char* dir = std::getenv("QVN_BIN_DIR");
  return std::string(dir ? dir : ".") + "/" + name;
}

namespace {

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

RunResult RunProgram(const std::vector<std::string>& argv, const std::string& input,
              const std::vector<std::string>& extra_env, int timeout_ms) {
  RunResult r;
  int in[2], out[2], err[2];
  // Close-on-exec keeps the parent's pipe ends out of the child; the dup2 copies on 0, 1 and 2
  // lose the flag and survive. If the child kept in[1], it would never see the end of its own
  // input.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const auto& x : extra_env) {
    auto eq = x.find('=');
    // The key keeps its '=', so "LC_ALL=C" replaces an inherited "LC_ALL=..." but leaves a longer
    // name such as "LC_ALLX=..." alone. Entries must therefore contain a '='.
    std::string key = x.substr(0, eq + 1);
    std::erase_if(env, [&](const std::string& s) { return s.rfind(key, 0) == 0; });
    env.push_back(x);
  }
  std::vector<char*> envp, args;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argcopy = argv;
  for (auto& s : argcopy) args.push_back(s.data());
  args.push_back(nullptr);

  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The child's ends must be closed here: while this process held out[1] or err[1], the reads
  // below would never reach end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    ADD_FAILURE() << "spawn " << argv[0] << ": " << strerror(rc);
    close(in[1]);
    close(out[0]);
    close(err[0]);
    return r;
  }
  // A child may end without reading its input; the write then fails with EPIPE instead of killing
  // the test process.
  signal(SIGPIPE, SIG_IGN);
  // A blocking write of a large input could stall against a child that is itself blocked on a full
  // output pipe.
  SetNonBlocking(in[1]);
  size_t written = 0;
  // Closing at once gives the child an immediate end of input.
  if (input.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  // The deadline only catches a hung program: it grows with the machine's
  // load as the test's own time-out does.
  timeout_ms *= FactorCarga();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool out_open = true, err_open = true;
  // Ends when both outputs reach end of file, that is, when every process holding them has closed
  // them; input still unwritten by then is dropped.
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    int iout = -1, ierr = -1, iin = -1;
    if (out_open) { fds[n] = {out[0], POLLIN, 0}; iout = n++; }
    if (err_open) { fds[n] = {err[0], POLLIN, 0}; ierr = n++; }
    if (in[1] >= 0) { fds[n] = {in[1], POLLOUT, 0}; iin = n++; }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      // Output read so far stays in the result, and the waitpid below collects the killed child.
      kill(pid, SIGKILL);
      ADD_FAILURE() << argv[0] << " timed out after " << timeout_ms << " ms";
      break;
    }
    if (poll(fds, n, static_cast<int>(left)) < 0 && errno != EINTR) break;
    char buf[65536];
    auto drain = [&](int idx, int fd, std::string& dst, bool& open) {
      // Any event counts, not just POLLIN: a hang-up without data must lead to the read that
      // returns 0 and closes this stream.
      if (idx >= 0 && fds[idx].revents) {
        ssize_t k = read(fd, buf, sizeof buf);
        if (k > 0) dst.append(buf, static_cast<size_t>(k));
        else if (k == 0 || errno != EAGAIN) open = false;
      }
    };
    drain(iout, out[0], r.out, out_open);
    drain(ierr, err[0], r.err, err_open);
    if (iin >= 0 && fds[iin].revents) {
      ssize_t k = write(in[1], input.data() + written, input.size() - written);
      if (k > 0) written += static_cast<size_t>(k);
      // On a lasting error such as EPIPE the rest of the input counts as written, so the next line
      // closes the pipe and polling it stops.
      if (k < 0 && errno != EAGAIN) written = input.size();
      if (written >= input.size()) { close(in[1]); in[1] = -1; }
    }
  }
  if (in[1] >= 0) close(in[1]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
}

bool FileExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

StderrCapture::StderrCapture(std::string path) : path_(std::move(path)) {
  // Flushed before the switch so that text already buffered goes to the old stream, not into the
  // capture.
  fflush(stderr);
  saved_ = dup(2);
  const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    dup2(fd, 2);
    close(fd);
  }
}

std::string StderrCapture::Stop() {
  // A second call, such as the destructor's after an explicit Stop, skips the restoring and only
  // reads the file again.
  if (saved_ >= 0) {
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  return ReadFile(path_);
}

std::string Hex(const void* data, size_t len) { return HexDeBytes(data, len, false); }

std::string Hex(const std::string& bytes) { return Hex(bytes.data(), bytes.size()); }

std::string Unhex(const std::string& hex) {
  std::string clean;
  for (char c : hex) if (!isspace(static_cast<unsigned char>(c))) clean += c;
  std::string out;
  // Takes two digits at a time: "4a 4b" becomes "4a4b" and then the bytes 0x4A 0x4B. A pair that
  // is not a number, such as "zz", makes stoi throw.
  for (size_t i = 0; i + 1 < clean.size(); i += 2) out += static_cast<char>(std::stoi(clean.substr(i, 2), nullptr, 16));
  return out;
}

ConLocale::ConLocale(const char* nombre) {
  const char* v = std::getenv("LC_ALL");
  // Kept apart from the value so that an unset LC_ALL is unset again rather than left as an empty
  // string.
  habia_ = v != nullptr;
  if (habia_) antes_ = v;
  ::setenv("LC_ALL", nombre, 1);
}

ConLocale::~ConLocale() {
  if (habia_) {
    ::setenv("LC_ALL", antes_.c_str(), 1);
  } else {
    ::unsetenv("LC_ALL");
  }
}

}  // namespace qvn::test
