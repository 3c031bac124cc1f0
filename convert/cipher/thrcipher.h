// Cipher task and key exchange of the converters (module "thrcipher").
//
// With cipher version 3 (scheme "30") or 5 (scheme "40") every application
// file of a conversion carries a key exchange: a session key made for the
// file and wrapped for the partner (the exchange key), and a key check
// block that enciphers a random block followed by the 24-character identity
// of sender, receiver and application with that session key. The receiver
// unwraps the session key and checks the identity before it accepts the
// file. When the presentation also names a cipher, the file's data stream
// is enciphered with the same session key by the CIPHER task.
//
// Key providers: RSA keys through the cryptographic library (the partner's
// public key on load, the own private key on unload), or DES keys of the key
// store (a label both installations hold). One provider and key are chosen
// per conversion (PKEY_read or DES_read) and released at its end
// (Cipher_FreeKey).
//
// State is process-wide and serves one file at a time: Encrypt_NewFile or
// Decrypt_NewFile makes the file's cipher context in the main thread, the
// CIPHER task uses and releases it in its own thread, and the main thread
// does not touch it until that task was joined.
//
// Failures raise one alarm with the scope "thrcipher"; no key, password or
// session key is ever logged.
#pragma once

#include <cstddef>

struct RegistroRel;
struct Tarea;

// Length of the identity that the key check block carries:
// "%9.9s%9.9s%6.6s" of sender code, receiver code and application.
constexpr int CIF_LN_IDENTIDAD = 24;
// Largest key check block and exchange key kept.
constexpr int CIF_MAX_KCHECK = 64;
constexpr int CIF_MAX_CLAVE = 512;

// Cipher id of the providers from a file's cipher name: "DES" 1, "TD2" 2,
// "TD3" 3, "AES" 4, "AE2" 5, "AE3" 6, any other 255; a null, empty or blank
// name counts as 1 (the key exchange then runs with single DES and the data
// are not enciphered).
int Cipher_Id(const char* nombre);

// True when the name asks for file ciphering (not null, not empty, not blank).
bool Cipher_HayNombre(const char* nombre);

// Opens the RSA key `nombre` of the key directory for this conversion: the
// public key with `publica`, else the private key with the password derived
// from `entidad` (env_passwd). Cipher version 0: false. Cipher version 3
// needs a 1024-bit key (128 bytes). A name holding '/' is refused. On
// failure an alarm with the error text and false; on success the RSA
// provider is selected.
bool PKEY_read(int vcifrado, const char* nombre, bool publica, const char* entidad);

// Selects the DES key-store provider with the key `label` (cipher versions
// 1 to 4 only; otherwise false).
bool DES_read(int vcifrado, const char* label);

// Releases the key (RSA key or label copy), any cipher context left over,
// the stored key check block and exchange key, and unselects the provider.
void Cipher_FreeKey();

// Load side, once per file whose cipher version is 3 or 5: makes the
// session key and its exchange key, and the key check block over
// `identidad` (24 bytes). With a cipher name the context stays for the
// CIPHER task (version 5: the random block is the IV of the data); without
// one it is released. False (alarm raised) on any failure.
bool Encrypt_NewFile(RegistroRel* rec, const char identidad[CIF_LN_IDENTIDAD]);

// Unload side: unwraps the received exchange key and checks that the key
// check block carries `identidad`. True at once for cipher version 0.
// The received exchange key and key check block are cleared either way.
bool Decrypt_NewFile(RegistroRel* rec, const char identidad[CIF_LN_IDENTIDAD]);

// Stored key check block / exchange key: copied into `buf` when it is not
// null and *ln is large enough; *ln becomes the stored length. Returns the
// stored area, or null when `buf` was given and too small.
const unsigned char* Cipher_GetKcheck(unsigned char* buf, size_t* ln);
const unsigned char* Cipher_GetClave(unsigned char* buf, size_t* ln);

// Replace the store with received bytes. More than 64 (key check) or 512
// (exchange key) bytes: the store is left empty and false.
bool Cipher_SetKcheck(const unsigned char* datos, size_t ln);
bool Cipher_SetClave(const unsigned char* datos, size_t ln);

// Body of the CIPHER task (slots TAREA_CIFRAR and TAREA_DESCIFRAR): passes
// its input pipe through the file's context into its output pipe (pieces of
// 8192 bytes), ends the message and releases the context. Result 0; 98 for
// a cipher failure, in the stream and at its end alike; 95 for a pipe
// failure or a short write (the task stops at once).
void Cipher_Start(Tarea* tarea);

// Registers Cipher_Start in the task table slots of the cipher task.
void Cipher_RegistrarTarea();
