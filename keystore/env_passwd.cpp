// Password of an entity's private RSA key files (see env_passwd.h).
#include "keystore/env_passwd.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/misc/es_fd.h"
#include "common/misc/hex.h"
#include "keystore/ckds_rutas.h"
#include "keystore/des.h"

namespace {

// Largest secret file read.
constexpr size_t kMaxSecreto = 4096;
// Hexadecimal digits of a password derived from the secret.
constexpr int kDigitosHmac = 32;

// The built-in substitution for the zeros of a code.
constexpr char kTabla[] = "KQXZWJVH";
constexpr int kTablaLen = sizeof(kTabla) - 1;
constexpr char kRelleno = '#';

// One buffer serves both derivations: 32 HMAC digits plus the NUL, or the 9-character built-in
// result.
thread_local char t_area[kDigitosHmac + 1];

// Path of the configured secret file, or empty when none is configured.
std::string RutaSecreto() {
  const char* v = std::getenv(ENV_PASSWD_SECRETO);
  // The variable wins even if its file does not exist, so a wrong path ends in a null password and
  // not in the built-in rule.
  if (v != nullptr && v[0] != '\0') return v;
  const std::string defecto = CkdsDirectorioDatos() + "/cfg/passwd.secret";
  struct stat st {};
  return stat(defecto.c_str(), &st) == 0 ? defecto : std::string();
}

// Reads the secret (trailing line ends dropped). False when unreadable or empty.
bool LeeSecreto(const std::string& path, unsigned char* buf, size_t* len) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t got = FdLeerTodo(fd, buf, kMaxSecreto);
  close(fd);
  if (got < 0) return false;
  size_t n = static_cast<size_t>(got);
  while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) --n;
  *len = n;
  // A file holding only line ends trims to length 0 and counts as empty.
  return n > 0;
}

// Keys the HMAC with the file's content. Callers must have checked that code has 9 characters,
// because that length is fixed in the HMAC call.
const char* DesdeSecreto(const std::string& path, const char* code) {
  unsigned char secreto[kMaxSecreto];
  size_t len = 0;
  if (!LeeSecreto(path, secreto, &len)) {
    DesBorra(secreto, sizeof secreto);
    return nullptr;
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  const unsigned char* ok = HMAC(EVP_sha256(), secreto, static_cast<int>(len),
                                 reinterpret_cast<const unsigned char*>(code), 9, mac, &mac_len);
  // Wiped before the result is tested, so the failure return below leaves no secret on the stack.
  DesBorra(secreto, sizeof secreto);
  if (ok == nullptr || mac_len < kDigitosHmac / 2) return nullptr;
  // Only the first 16 of the 32 MAC bytes are used, giving 32 digits.
  HexDeBytes(mac, kDigitosHmac / 2, t_area, true);
  t_area[kDigitosHmac] = '\0';
  DesBorra(mac, sizeof mac);
  return t_area;
}

}  // namespace

const char* env_passwd(const char* code) {
  if (code == nullptr || std::strlen(code) != 9) return nullptr;
  const std::string secreto = RutaSecreto();
  if (!secreto.empty()) return DesdeSecreto(secreto, code);
  return env_passwd_incorporada(code);
}

const char* env_passwd_incorporada(const char* code) {
  if (code == nullptr || std::strlen(code) != 9) return nullptr;
  const char octavo = code[7];
  if (octavo < '0' || octavo > '9') return code;
  // Digits pair up: '0' and '1' start at index 0, '8' and '9' at 4.
  int idx = (octavo - '0') / 2;
  for (int p = 0; p < 9; ++p) {
    if (code[p] != '0') {
      t_area[p] = code[p];
    } else if (idx < kTablaLen) {
      t_area[p] = kTabla[idx];
      // The index moves on by 2 after a zero at an odd position and by 1 at an even one. For
      // "A00000012" the zeros at 1 to 5 take indexes 0, 2, 3, 5 and 6; the one at 6 finds index 8,
      // past the table, and becomes '#', giving "AKXZJV#12".
      idx += 1 + (p & 1);
    } else {
      t_area[p] = kRelleno;
    }
  }
  t_area[9] = '\0';
  return t_area;
}

const char* env_passwd_secreto(const char* path, const char* code) {
  if (path == nullptr || path[0] == '\0' || code == nullptr || std::strlen(code) != 9) return nullptr;
  return DesdeSecreto(path, code);
}
