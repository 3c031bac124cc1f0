// Password of an entity's private RSA key files.
//
// The password is never stored: every program that writes or reads such a
// key file derives it from the entity's 9-character code.
//
// With a password secret configured for the installation, the password is
// HMAC-SHA-256(secret, code) as 32 upper-case hexadecimal digits. The secret
// is the content of the file named by the environment variable
// QVN_PASSWD_SECRET, or, when that is unset, of "<data>/cfg/passwd.secret"
// when that file exists (keep it mode 0600). Without a secret the built-in
// derivation applies: a code whose eighth character is not a decimal digit
// is its own password; otherwise each '0' of the code is replaced by a
// character chosen from the eighth digit and the zero's position.
//
// The password is never logged.
#pragma once

// Environment variable naming the password secret file.
inline constexpr const char ENV_PASSWD_SECRETO[] = "QVN_PASSWD_SECRET";

// The password for `code`, or null when the code is missing or not exactly
// 9 characters long, or when a configured secret file cannot be read or is
// empty. Without a secret and with a non-digit eighth character the code
// pointer itself is returned. Otherwise the text lives in a per-thread area
// that the next call of the same thread overwrites.
const char* env_passwd(const char* code);

// The built-in derivation alone (what env_passwd gives without a secret);
// the key tools use it to open keys written before a secret was configured.
const char* env_passwd_incorporada(const char* code);
// The derivation under the secret in the file `path` (null when the file
// cannot be read or is empty); the key tools use it with a former secret.
const char* env_passwd_secreto(const char* path, const char* code);
