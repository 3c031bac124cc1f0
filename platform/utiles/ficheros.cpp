/*
 * Opens, moves, links, lists and writes files for callers that mostly check a null or -1 and then
 * errno. Where a destination must change in one step, the new file or link is made under a
 * temporary name beside it and renamed over it. Cleanup calls on the failure paths can overwrite
 * errno, so it is saved before them and put back. The file listing keeps its place per thread
 * between calls.
 */
#include "platform/utiles/ficheros.h"

#include <fcntl.h>
#include <glob.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/estado/envvars.h"
#include "common/misc/es_fd.h"

namespace {

// An unknown mode gives null, which FileOpen turns into EINVAL. The 'e' in each mode closes the
// descriptor on exec, so child programs do not inherit it.
const char* ModeText(int mode) {
  switch (mode) {
    case FILE_CREA:
      return "w+be";
    case FILE_LEE:
      return "rbe";
    case FILE_LEE_ESCRIBE:
      return "r+be";
    case FILE_ANADE:
      return "abe";
    default:
      return nullptr;
  }
}

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Follows a chain of symbolic links to the file it ends at (which need not
// exist). False when the chain is too long or a link cannot be read.
bool ResolveLink(const char* path, std::string* out) {
  std::string cur = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    // A path that lstat cannot find also ends the chain, so a link to a file not yet created
    // resolves to that file's name.
    if (lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *out = cur;
      return true;
    }
    char buf[PATH_MAX];
    ssize_t n = readlink(cur.c_str(), buf, sizeof buf - 1);
    if (n < 0) return false;
    buf[n] = '\0';
    // A relative target counts from the directory of the link, not from the working directory:
    // /a/b pointing to "c" gives /a/c.
    cur = buf[0] == '/' ? std::string(buf) : DirOf(cur) + "/" + buf;
  }
  errno = ELOOP;
  return false;
}

std::atomic<unsigned> g_seq{0};

std::string TempName(const std::string& near) {
  // Keeping the directory of `near` keeps the later rename within one file system. The process id
  // and the counter keep apart names made at the same time by other processes and threads.
  return near + ".tmp." + std::to_string(getpid()) + "." + std::to_string(g_seq.fetch_add(1));
}

bool CopyFile(const char* from, const char* to) {
  int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  if (fstat(in, &st) != 0) {
    close(in);
    return false;
  }
  int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    int e = errno;
    close(in);
    errno = e;
    return false;
  }
  char buf[65536];
  bool ok = true;
  while (ok) {
    ssize_t r = read(in, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      ok = r == 0;
      break;
    }
    if (FdEscribirTodo(out, buf, static_cast<size_t>(r)) != 0) {
      ok = false;
      break;
    }
  }
  int e = errno;
  ok = ok && fsync(out) == 0;
  // close stands first so that it runs even after a failed copy; its own result counts too, since
  // a write error may show only there.
  ok = (close(out) == 0) && ok;
  close(in);
  errno = e;
  return ok;
}

// The iteration of GetNextFile, one per thread.
struct Iteracion {
  bool activa = false;
  std::string patron;
  std::vector<std::string> nombres;
  size_t siguiente = 0;
};
thread_local Iteracion g_iter;

}  // namespace

FILE* FileOpen(const char* path, int mode) {
  const char* m = ModeText(mode);
  if (path == nullptr || m == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  return fopen(path, m);
}

FILE* FileOpenDatos(const char* path, int mode) {
  if (mode != FILE_CREA && mode != FILE_ANADE) return FileOpen(path, mode);
  const int flags = mode == FILE_CREA ? O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC
                                      : O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
  const int fd = AbrirFicheroDatos(path, flags);
  if (fd < 0) return nullptr;
  // The open above has already created or truncated the file; fdopen only wraps the descriptor,
  // and its mode has to agree with the flags.
  FILE* f = fdopen(fd, mode == FILE_CREA ? "w+b" : "ab");
  if (f == nullptr) {
    const int e = errno;
    close(fd);
    errno = e;
  }
  return f;
}

int FileClose(FILE* f) { return f == nullptr ? 0 : fclose(f); }

int FileDelete(const char* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return unlink(path) == 0 ? 0 : -1;
}

int FileMove(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (rename(from, to) == 0) return 0;
  if (errno != EXDEV) return -1;
  // Another file system: copy beside the destination, then rename it into
  // place, so the destination is never seen half written.
  const std::string temp = TempName(to);
  if (!CopyFile(from, temp.c_str()) || rename(temp.c_str(), to) != 0) {
    int e = errno;
    unlink(temp.c_str());
    errno = e;
    return -1;
  }
  // The source goes only once the destination is in place. A -1 from here means the destination is
  // complete but the source is still there.
  return unlink(from) == 0 ? 0 : -1;
}

int CreateDir(const char* path) {
  if (path == nullptr) return 0;
  if (mkdir(path, 0775) == 0) return 1;
  struct stat st;
  return (errno == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode)) ? 1 : 0;
}

FILE* DataFileOpen(const char* name, int mode) {
  if (name == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  Environment env;
  EnvLookup(&env);
  const std::string path = std::string(env.data) + "/" + name;
  return FileOpen(path.c_str(), mode);
}

int Crealink(const char* path, const char* link) {
  if (path == nullptr || link == nullptr || path[0] == '\0' || link[0] == '\0') {
    errno = EINVAL;
    return -1;
  }
  const std::string temp = TempName(link);
  // symlink refuses a name that exists, so an old link is replaced through the rename, and readers
  // of `link` find either the old target or the new one.
  if (symlink(path, temp.c_str()) != 0) return -1;
  if (rename(temp.c_str(), link) != 0) {
    int e = errno;
    unlink(temp.c_str());
    errno = e;
    return -1;
  }
  return 0;
}

int Islink(const char* path) {
  struct stat st;
  return (path != nullptr && lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) ? 1 : 0;
}

FILE* Abrelink(const char* path, int mode) {
  if (path == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  std::string target;
  if (!ResolveLink(path, &target)) return nullptr;
  return FileOpen(target.c_str(), mode);
}

int Borralink(const char* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  std::string target;
  // The target goes before the link: if it cannot be removed, the link stays and still leads to
  // it. A missing target is no error. A path that is no link resolves to itself and is removed
  // once, below; a chain that cannot be resolved loses only its first link.
  if (ResolveLink(path, &target) && target != path) {
    if (unlink(target.c_str()) != 0 && errno != ENOENT) return -1;
  }
  return unlink(path) == 0 ? 0 : -1;
}

int GetNextFile(const char* pattern, char* out, size_t size, int /*flags*/) {
  if (pattern == nullptr || out == nullptr || size == 0) return 0;
  Iteracion& it = g_iter;
  // The directory is read on the first call or when the pattern changes; later calls walk the
  // saved list, so files created meanwhile do not appear and deleted ones still may. A caller that
  // stops early and asks again with the same pattern goes on where it left off.
  if (!it.activa || it.patron != pattern) {
    it = Iteracion{};
    it.activa = true;
    it.patron = pattern;
    glob_t g;
    memset(&g, 0, sizeof g);
    if (glob(pattern, 0, nullptr, &g) == 0) {
      for (size_t i = 0; i < g.gl_pathc; ++i) {
        struct stat st;
        if (stat(g.gl_pathv[i], &st) == 0 && S_ISREG(st.st_mode)) it.nombres.emplace_back(g.gl_pathv[i]);
      }
    }
    globfree(&g);
    std::sort(it.nombres.begin(), it.nombres.end());
  }
  while (it.siguiente < it.nombres.size()) {
    const std::string& name = it.nombres[it.siguiente++];
    // The name needs one byte more for its NUL; one that does not fit is skipped without notice
    // and the next is tried.
    if (name.size() < size) {
      memcpy(out, name.c_str(), name.size() + 1);
      return 1;
    }
  }
  // Clearing the state at the end makes the next call with the same pattern read the directory
  // again.
  it = Iteracion{};
  return 0;
}

std::string PatronLiteral(const std::string& texto) {
  std::string patron;
  for (char c : texto) {
    // glob takes a character after a backslash literally, so "a*b" becomes "a\*b" and matches only
    // that name. A ']' needs none, as no unescaped '[' comes before it.
    if (c == '*' || c == '?' || c == '[' || c == '\\') patron += '\\';
    patron += c;
  }
  return patron;
}

int GetFullFileName(char* name, size_t size) {
  if (name == nullptr || size == 0) return 0;
  if (name[0] == '/') return 1;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return 0;
  std::string full = std::string(cwd) + "/" + name;
  // A result that does not fit gives 0 and leaves `name` as it was.
  if (full.size() >= size) return 0;
  memcpy(name, full.c_str(), full.size() + 1);
  return 1;
}

int FileWriteAll(int fd, const void* data, size_t n) { return FdEscribirTodo(fd, data, n); }

void VolcadoPeriodico::Escritos(int fd, int64_t n) {
  desde_ += n;
  if (desde_ < cada_) return;
  // The count restarts from zero, dropping any excess: with cada_ at 100, two writes of 60 start
  // one flush and the next needs 100 more.
  desde_ = 0;
  // Offset 0 with length 0 covers the file to its end. The call starts writing dirty pages without
  // waiting for them, so it spreads the disk work but does not replace an fsync.
  sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

int FileReplaceAtomic(const char* path, const char* temp_path, const void* data, size_t n, unsigned mode,
                      void (*before_rename)()) {
  return FdReemplazarFichero(path, temp_path, data, n, mode, true, before_rename);
}
