// Presentation key contexts: the keys with which one presentation
// connection ciphers what it sends (sending context) or deciphers what it
// receives (receiving context), the routines that cipher data units with
// them, the DES22 key slots of the session profile and the key labels of
// the key-management library.
//
// Schemes (the context's kind, chosen by the presentation controller):
//   1 DES22: one long-lived DES key per direction kept in the session
//     profile's key block (below); the handle is one DesBlock in master-key
//     form.
//   2 DES30: one to three DES keys made for each connection and exchanged
//     under a labelled key of the DES key store; the handle is a DesKeySet
//     (28 bytes) in master-key form.
//   3 public key: a session key (DES, triple DES or AES) made for each
//     connection and exchanged under the partner's RSA key; the handle is a
//     cipher context of the cryptographic library (enciphering for a
//     sending context, deciphering for a receiving one).
// DES units are ciphered in place in CBC mode from a zero chaining value,
// each unit on its own; a final partial block of r bytes is XORed with the
// first r bytes of the encipherment of the last chaining value (of a zero
// block for a unit shorter than 8 bytes), so the length never changes.
//
// Key block of the session profile (Perfil_sesion from offset 236), four
// 8-byte slots; eight zero bytes mean an empty slot:
//   clave_kek        EMK, the session's key-encrypting key, under the key
//                    store's transport key "PP912522162237"
//   clave_emision    CLAVE EMISION, under the EMK
//   clave_recepcion  CLAVE RECEPCION, under the EMK
//   clave_reserva    CLAVE BACKUP (the previous CLAVE RECEPCION), under the EMK
// An empty key slot stands for the default DES key (keystore/clave_defecto.h).
//
// Alarms and log lines carry the scope "pres_crypto". No clear key is ever
// logged, dumped or raised in an alarm. Single-threaded callers.
#pragma once

#include <cstdint>

#include "keystore/des.h"
#include "platform/perfil/perfil_sesion.h"

// Kinds of a key context.
enum : int32_t {
  KCTX_NINGUNO = 0,
  KCTX_DES22 = 1,
  KCTX_DES30 = 2,
  KCTX_PKEY = 3,
};

struct KeyCtx {
  int32_t tipo;
  void* handle;  // null when empty
};

// Room beyond a unit's length that PRES_KCTX_pkey_cipher may fill (PKCS
// padding grows an enciphered unit by up to one block).
inline constexpr int kKctxMargen = 16;

// A fresh context: kind 0, no handle. Logs "PRES_KCTX_new(%p->%p)\n".
void PRES_KCTX_new(KeyCtx* ctx);

// Releases the handle (wiped first; a library context through its own
// cleanup) and leaves kind 0 and no handle; a second call frees nothing.
void PRES_KCTX_delete(KeyCtx* ctx);

// Ciphers `*len` bytes of `buf` in place with a kind-3 context, in one
// message; *len becomes the output length (PKCS: enciphering grows it by 1
// to one block, deciphering shrinks it back; IPS: unchanged). The buffer
// needs room for *len + kKctxMargen bytes. 1 done; 0 with the alarm
// "[PKEY_Cifrado]%s" (the library's text). No handle: 0, no alarm; another
// kind: 0 with "[PKEY_Cifrado]:argumento invalido (alg=%d)".
int PRES_KCTX_pkey_cipher(KeyCtx* ctx, unsigned char* buf, int* len);

// Enciphers / deciphers `len` bytes in place with a kind-1 or kind-2
// context. 1 done. No handle: 0, buffer unchanged, no alarm. Another kind:
// alarm "[Des_Cifrado]:argumento invalido (alg=%d)" ("[Des_Descifrado]..."),
// 0. A key-store failure: "[Des22_Cifrado]:error %d", "[Des30_Cifrado]:error
// %d", "[Des22_Descifrado]: error %d", "[Des30_Descifrado]: error %d", 0.
int PRES_KCTX_des_encrypt(KeyCtx* ctx, unsigned char* buf, int len);
int PRES_KCTX_des_decrypt(KeyCtx* ctx, unsigned char* buf, int len);

// Installs a DES22 key change in a kind-1 context and the profile's slots:
// `nueva` is the new key enciphered under the context's current key. The
// key slot receives the new key under the EMK; an empty EMK slot first gets
// a new EMK, made and kept under "PP912522162237". 0 done; 1 failed, and
// then the EMK slot, the key slot and the context keep what they held. No
// clear key is ever stored outside wiped temporaries. The caller writes the
// profile back.
int PRES_CambioClaveDes22(const unsigned char nueva[8], unsigned char emk[8], unsigned char clave[8],
                          KeyCtx* ctx);

// The DES22 key of a slot in master-key form: the slot deciphered under the
// EMK, or the default key for an empty slot (logs "CLAVE_DES_NULA"). 90, or
// the failing key-store code (-1: the default-key setting is malformed).
int CargarClaveOperativa(const unsigned char emk[8], const unsigned char clave[8], DesBlock* out);

// Room of a key label with its version ("%s%02d").
inline constexpr int kLabelGC = 15;

// The key-store labels of the active key versions of the profile's
// association (own) and of the partner's remote subsystem, from the
// key-management library: subsystem codes CODIGO LOCAL, CODIGO REMOTO and
// the first letter of LABEL CLAVE LOCAL (own) or LABEL CLAVE REMOTA
// (partner). 0 done; 1 with the alarm "[GCLabel][L%s][%c]:%s" or
// "[GCLabel][R%s][%c]:%s" (SESION, letter, the library's text).
int ValidarLabelGC(const Perfil_sesion* perfil, char propia[kLabelGC], char socio[kLabelGC]);
