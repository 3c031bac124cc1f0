/*
 * Translates buffers byte by byte through 256-entry tables, either the two installed ones or two
 * local ones read from files. Load builds a table apart and publishes it only when the whole file
 * parsed; ApplyLocal checks that table's flag before touching the buffer. The local tables are
 * shared by the whole process, so loading comes before the threads that apply them.
 */
#include "platform/utiles/ebcdic.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/estado/envvars.h"
#include "platform/utiles/tablas41.h"

namespace {

using tablas41::Tabla;

// The installed tables are the version 4.1 tables.
constexpr const Tabla& kEbcdicAscii = tablas41::kEbcdicAscii;
constexpr const Tabla& kAsciiEbcdic = tablas41::kAsciiEbcdic;

void Apply(const Tabla& t, void* buffer, size_t length) {
  if (buffer == nullptr) return;
  unsigned char* p = static_cast<unsigned char*>(buffer);
  for (size_t i = 0; i < length; ++i) p[i] = t[p[i]];
}

// Local tables of the process: 0 the ASCII one, 1 the EBCDIC one. A table
// is written before its flag is raised and only read after.
Tabla g_local[2];
std::atomic<bool> g_loaded[2] = {false, false};

bool ValidName(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  if (strchr(name, '/') != nullptr) return false;
  return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// Reads "<home>/cfg/<name>": pairs "%2x %2x" until the end of the file.
int Load(int which, const char* name) {
  if (!ValidName(name)) return 0;
  Environment env;
  EnvLookup(&env);
  const std::string path = std::string(env.home) + "/cfg/" + name;
  FILE* f = fopen(path.c_str(), "re");
  if (f == nullptr) return 0;
  Tabla t;
  // Starting from the identity leaves every byte the file does not list unchanged; a byte listed
  // twice takes its last pair.
  for (int i = 0; i < 256; ++i) t[static_cast<size_t>(i)] = static_cast<unsigned char>(i);
  const bool whole = LeeParesTablaLocal(
      f, [&t](unsigned from, unsigned to) { t[from & 0xFF] = static_cast<unsigned char>(to & 0xFF); });
  fclose(f);
  if (!whole) return 0;
  // The flag is down during the copy, so a call that starts then changes nothing and returns 0. It
  // does not hold back a call already past its check.
  g_loaded[which].store(false, std::memory_order_release);
  g_local[which] = t;
  g_loaded[which].store(true, std::memory_order_release);
  return 1;
}

int ApplyLocal(int which, void* buffer, size_t length) {
  if (buffer == nullptr || !g_loaded[which].load(std::memory_order_acquire)) return 0;
  const Tabla& t = g_local[which];
  unsigned char* p = static_cast<unsigned char*>(buffer);
  int changed = 0;
  for (size_t i = 0; i < length; ++i) {
    unsigned char v = t[p[i]];
    // Only bytes that really differ are counted, so 0 can also mean a loaded table that left the
    // buffer as it was.
    if (v != p[i]) {
      p[i] = v;
      ++changed;
    }
  }
  return changed;
}

}  // namespace

bool LeeParesTablaLocal(FILE* f, const std::function<void(unsigned, unsigned)>& par) {
  unsigned primero = 0, segundo = 0;
  int r;
  while ((r = fscanf(f, " %2x %2x", &primero, &segundo)) == 2) par(primero, segundo);
  // A lone number at the end gives 1 and text that is not hexadecimal gives 0, so both fail. EOF
  // also comes from a read error, which ferror tells apart.
  return r == EOF && !ferror(f);
}

void AsciiToEbcdic(void* buffer, size_t length) { Apply(kAsciiEbcdic, buffer, length); }

void EbcdicToAscii(void* buffer, size_t length) { Apply(kEbcdicAscii, buffer, length); }

int LocalTableLoadA(const char* name) { return Load(0, name); }
int LocalTableLoadE(const char* name) { return Load(1, name); }

int ToLocalA(void* buffer, size_t length) { return ApplyLocal(0, buffer, length); }
int ToLocalE(void* buffer, size_t length) { return ApplyLocal(1, buffer, length); }
