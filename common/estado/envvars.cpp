/*
 * Gives the process its directories and settings from environment variables, in two ways. EnvSetup
 * and EnvLookup share one record that is filled on the first call and then kept, so they do not
 * see later changes to the environment. The EnvDir functions and EnvHomeInstalacion skip that
 * record and look the variables up on each call, so the two ways can differ once a variable
 * changes.
 */
#include "common/estado/envvars.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "common/misc/dir_programa.h"
#include "common/misc/wrappers.h"

const char* const EnvVarsName[ENV_NUM_SLOTS] = {
    "",           "QVN_HOME",     "QVN_DBGL",        "QVN_DATA",         "QVN_MLOG", "QVN_SZ_LOG",
    "QVN_SRVI",   "QVN_UPRGCTL",  "QVN_SHARE_FF",    "QVN_REPORT_PATH",  "QVN_REPORT_LEVEL",
    "QVN_HID",
};

namespace {

// Each value indexes EnvVarsName, so both lists must keep the same order.
enum Slot {
  kHome = 1,
  kDbgl,
  kData,
  kMlog,
  kSzLog,
  kSrvi,
  kUprgctl,
  kShareFf,
  kReportPath,
  kReportLevel,
  kHid,
};

constexpr const char* kDefaultHome = "..";
constexpr int32_t kDefaultLogSize = 4096;

Environment g_env;
// Set once the record was read.
Environment* pEnv = nullptr;
std::once_flag g_once;

// Decimal value in the manner of strtol (blanks and sign accepted, stops at
// the first non-digit, no digits give 0), kept within 32 bits.
int32_t Number(int slot) {
  const char* v = w_getenv(EnvVarsName[slot], W_GETENV_NUMERO, 0);
  if (v == nullptr) return 0;
  errno = 0;
  long n = strtol(v, nullptr, 10);
  // Clamped before the cast, which would otherwise drop high bits: "3000000000" gives 2147483647.
  if (n > INT32_MAX) return INT32_MAX;
  if (n < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(n);
}

void ReadRecord() {
  g_env.home = my_getenv(kHome, 1024);
  g_env.debug_level = Number(kDbgl);
  g_env.data = my_getenv(kData, 1024);
  g_env.log_mode = Number(kMlog);
  g_env.log_size = Number(kSzLog);
  g_env.server_id = my_getenv(kSrvi, 128);
  g_env.user_program = my_getenv(kUprgctl, 256);
  g_env.share_ff = my_getenv(kShareFf, 256);
  g_env.report_path = my_getenv(kReportPath, 256);
  g_env.report_level = Number(kReportLevel);
  g_env.host_id = my_getenv(kHid, 256);
  if (g_env.home == nullptr) g_env.home = kDefaultHome;
  // Must follow the home default: with neither variable set, data becomes ".." too, not null.
  if (g_env.data == nullptr) g_env.data = g_env.home;
  if (g_env.log_size == 0) g_env.log_size = kDefaultLogSize;
  pEnv = &g_env;
}

// Threads arriving during the first read wait for it, so pEnv is set once this returns.
void EnsureRead() { std::call_once(g_once, ReadRecord); }

}  // namespace

const char* my_getenv(int index, size_t max) {
  if (index <= 0 || index >= ENV_NUM_SLOTS) return nullptr;
  return w_getenv(EnvVarsName[index], W_GETENV_TEXTO, max);
}

int EnvSetup(unsigned mode) {
  EnsureRead();
  if (mode == 0) return 1;
  if (mode >= 2) return 0;
  // A relative home counts from the current directory: with "..", a process in /opt/q/bin moves to
  // /opt/q and then back into bin.
  if (chdir(pEnv->home) != 0) return 0;
  if (chdir("bin") != 0) return 0;
  return 1;
}

void EnvLookup(Environment* out) {
  if (out == nullptr) {
    fprintf(stderr, "envvars: Assertion `the_env != NULL' failed.\n");
    fflush(stderr);
    abort();
  }
  EnsureRead();
  *out = *pEnv;
}

namespace {

// Value of the variable in `slot`, null when unset or empty.
const char* Valor(int slot) {
  const char* v = my_getenv(slot, 1024);
  return (v != nullptr && v[0] != '\0') ? v : nullptr;
}

}  // namespace

std::string EnvDirHome() {
  const char* h = Valor(kHome);
  return h != nullptr ? h : kDefaultHome;
}

std::string EnvDirDatos() {
  const char* d = Valor(kData);
  return d != nullptr ? std::string(d) : EnvDirHome();
}

std::string EnvDirHomeAbsoluto() {
  std::error_code ec;
  const std::filesystem::path abs = std::filesystem::absolute(EnvDirHome(), ec);
  if (ec) return EnvDirHome();
  std::string r = abs.lexically_normal().string();
  // Normalizing can leave a trailing slash: ".." seen from /opt/q/bin becomes "/opt/q/", cut here
  // to "/opt/q". The size test keeps a bare "/".
  if (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

bool EnvHomeInstalacion(std::string* motivo) {
  const std::string abs = EnvDirHomeAbsoluto();
  std::error_code ec;
  // With the error code passed, a failed check counts as no directory instead of throwing.
  if (std::filesystem::is_directory(abs + "/cfg", ec)) return true;
  if (motivo == nullptr) return false;
  const char* v = Valor(kHome);
  std::string como;
  if (v == nullptr) {
    como = std::string("QVN_HOME sin definir: se toma ") + kDefaultHome;
  } else {
    como = std::string("QVN_HOME=") + v;
  }
  // The null test comes first because v[0] is read next; an unset variable means the relative
  // default.
  if (v == nullptr || v[0] != '/') {
    if (const std::string actual = DirectorioActual(); !actual.empty()) como += ", relativo a " + actual;
  }
  *motivo = "No hay instalacion en " + abs + " (" + como + "): falta el directorio " + abs +
            "/cfg, donde se buscan los perfiles (" + abs + "/cfg/perfiles.db)";
  return false;
}
