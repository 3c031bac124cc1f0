// Crypto variables of the presentation connect PDUs (SAP and SAR): the
// challenge ("Incertidumbre"), the session key ("Clave sesion") and the
// digital signature ("Firma digital") carried in T_SAX_CIFRADO
// (protocol/soporte/sap.h).
//
// PRES_SetSAXCrypt builds them for an outgoing SAP or SAR and fills the
// sending key context; PRES_GetSAXCrypt checks them in a received one and
// fills the receiving key context. The context's kind chooses the scheme:
//   DES22 (1): challenge of 34 bytes: 8 random bytes, the 18 session-code
//     bytes and, with a key change, 8 bytes of the new key under CLAVE
//     EMISION; the whole enciphered (CBC, zero start) under CLAVE EMISION.
//     No session key, no signature.
//   DES30 (2): 1 to 3 new DES keys (CONFIDENCIALIDAD DES or none: 1, TD2: 2,
//     TD3: 3); challenge of 26 bytes (8 random bytes and the session code)
//     enciphered with them; session key: the keys under the key store's
//     LABEL CLAVE LOCAL (the receiver holds the same key under its LABEL
//     CLAVE REMOTA).
//   public key (3): cipher from CONFIDENCIALIDAD (DES, TD2, TD3, AES, AE2,
//     AE3; none counts as DES); challenge: one cipher block of random bytes
//     and the session code enciphered with a new session key; the session
//     key wrapped under the partner's RSA public key; a signature with the
//     own RSA private key. Crypto version 3.0: IPS padding, the signature
//     ISO/IEC 9796-1 over the enciphered challenge (1024-bit keys only);
//     version 4.0: PKCS padding, PKCS#1 signature over its SHA-256 digest.
//     Key files are read from the cryptographic library's key directory
//     (the data directory's "cfg/.rsa") under the own and partner labels:
//     with GESTION CLAVES 'S' and AUTENTICACION RSA those of the active key
//     versions (ValidarLabelGC), otherwise LABEL CLAVE LOCAL and LABEL CLAVE
//     REMOTA. The own private key opens with the
//     password env_passwd gives for CODIGO LOCAL. A label that is empty, ".",
//     ".." or holds '/' is refused; so is a profile label (DES30 too)
//     longer than 14 bytes, which only an earlier build could store: cut,
//     it would name another key (the reason names the session, the field
//     and the label).
//
// Results (0 done or nothing to do):
//   91 a kind other than 0 to 3; sending: master key not loaded, DES22 key
//      not loadable (a malformed default-key setting included), DES30
//      CONFIDENCIALIDAD not DES, TD2, TD3 or none
//   92 sending: challenge not enciphered (DES22, DES30); any failure of the
//      public-key scheme (labels, key files, key sizes, cipher, signature)
//   93 sending: DES30 key generation failed (label missing from the store)
//   94 receiving: master key not loaded, DES22 key not loadable, DES30
//      arguments, labels, key files, digest
//   95 receiving: challenge not deciphered, or signature not valid
//   96 receiving: DES30 keys not obtained under LABEL CLAVE REMOTA, or the
//      public-key session key not unwrapped
//   99 receiving: the challenge is too short or does not hold the PDU's
//      session code (wrong key, wrong partner, PDU moved to another session)
// A failed call leaves the context without a handle made by it, and gives
// in `motivo` (when not null) the reason for the operator's logs: a short
// phrase naming what failed and the key label concerned ("firma no valida
// con <partner label>", "clave no leida", "incertidumbre no descifrada",
// ...), then the alarm's detail; empty after a success.
// Alarms "[SAX %s]..." with the profile's SESION, scope "pres_crypto";
// dumps at level 2 show random, enciphered or public values only.
#pragma once

#include <string>

#include "platform/perfil/perfil_sesion.h"
#include "protocol/pres_crypto/contexto_clave.h"
#include "protocol/soporte/sap.h"

enum : int {
  SAX_OK = 0,
  SAX_ERR_ARGUMENTO = 91,
  SAX_ERR_EMISION = 92,
  SAX_ERR_GENERA_CLAVE = 93,
  SAX_ERR_RECEPCION = 94,
  SAX_ERR_DESCIFRADO = 95,
  SAX_ERR_CLAVE_REMOTA = 96,
  SAX_ERR_INCERTIDUMBRE = 99,
};

// Builds the crypto variables of an outgoing SAP or SAR. `sax` carries the
// session code (SetSapCodes / SetSarCodes) and, for DES22, the key-change
// field; the session-key and signature fields are cleared first. With a
// handle already in the context nothing is built ("[SAX %s][TKE
// Duplicado]:%p", result 0) unless `reconstruir` is 1 and the kind is DES22
// (the answering side's SAR, or the SAP that follows a proposed key change).
int PRES_SetSAXCrypt(T_SAX_CIFRADO* sax, const Perfil_sesion* perfil, KeyCtx* ctx, int reconstruir,
                     std::string* motivo = nullptr);

// Checks the crypto variables of a received SAP or SAR (its session code as
// received) and fills the receiving context. A kind-2 or kind-3 context that
// already holds keys is kept ("[SAX %s][TKR Duplicado]:%p", result 0).
// DES22: when CLAVE RECEPCION fails and CLAVE BACKUP succeeds, backup_usado
// is set and the caller's profile gets CLAVE RECEPCION = CLAVE BACKUP (the
// caller writes it back); with a key change, clave_nueva receives the new
// key as received (under the current key).
int PRES_GetSAXCrypt(T_SAX_CIFRADO* sax, Perfil_sesion* perfil, KeyCtx* ctx, std::string* motivo = nullptr);

// The source of the 8 random bytes of the DES22 and DES30 challenges and of
// DES22 new keys: GenRandomKey, or a test's own (null restores it).
using FuenteAleatoriaSax = int (*)(unsigned char out[8]);
void PRES_FuenteAleatoriaSax(FuenteAleatoriaSax fuente);
