/*
 * Wraps a fresh session key for each file, proves it with an identity check, and passes the file's
 * data through the resulting cipher context. PKEY_read or DES_read first selects a key and its
 * operation table in the shared state `g`. Encrypt_NewFile then fills the exchange key and key
 * check that the Get functions hand out, while on the receiving side the Set functions store them
 * for Decrypt_NewFile. Either one leaves a context in `g` when the file names a cipher;
 * Cipher_Start consumes it, so each file needs its own preparation before its task. Cipher_FreeKey
 * ends the sequence.
 */
#include "convert/cipher/thrcipher.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "common/estado/alarma.h"
#include "convert/crdes/crdes.h"
#include "convert/lib/motivo.h"
#include "convert/lib/registro_rel.h"
#include "convert/lib/tareas.h"
#include "crypto/crypto.h"
#include "crypto/pkey.h"
#include "keystore/env_passwd.h"

namespace {

constexpr const char* kAmbito = "thrcipher";
constexpr int kTrozo = 8192;
// One piece plus 32 bytes, room for two blocks of 16, because an update may also give out bytes
// held back from the piece before.
constexpr int kSalida = 8224;
constexpr int kIdSinNombre = 1;
constexpr int kIdInvalido = 255;
// Largest cipher block of the providers (AES).
constexpr int kMaxBloque = 16;

// Tells what g.clave.pkey points to, and so how LiberarHandle must free it.
enum class Proveedor { kNinguno, kRsa, kDes };

// Process-wide state of the key exchange (one file at a time).
struct Estado {
  // The handle `pkey` is owned here: an EVP_PKEY for RSA, a heap copy of the label for DES. A
  // `length` of 0 means that no exchange key is stored.
  QVNCR_KEY clave{};                  // key handle and exchange key
  Proveedor proveedor = Proveedor::kNinguno;
  // Set together with the provider and null while no key is selected. The context below can only
  // be released through the table that made it.
  const QVNCR_OPS* ops = nullptr;
  void* ctx = nullptr;                // cipher context of the current file
  unsigned char kcheck[CIF_MAX_KCHECK] = {};
  size_t ln_kcheck = 0;
};

Estado g;

// The reason of a failed cipher step on a file's data.
void MotivoCifrado(const char* ruta, const char* err) {
  qvn::conv::MotivoFallo("datos cifrados del fichero %s no tratados %s: clave de sesion distinta o datos alterados",
                         ruta, err);
}

// Leaves `pkey` alone: the selected key serves all files of a conversion, while the exchange key
// belongs to one file.
void LimpiarClaveIntercambio() {
  std::memset(g.clave.bytes, 0, sizeof g.clave.bytes);
  g.clave.length = 0;
}

void LimpiarKcheck() {
  std::memset(g.kcheck, 0, sizeof g.kcheck);
  g.ln_kcheck = 0;
}

// Must run before g.ops is replaced or set to null; otherwise the context would reach the wrong
// cleanup or none.
void LiberarContexto() {
  if (g.ctx != nullptr && g.ops != nullptr) g.ops->cleanup(g.ctx);
  g.ctx = nullptr;
}

// Must run before g.proveedor changes, because the provider decides between QVNCR_PKEY_free and
// free.
void LiberarHandle() {
  if (g.clave.pkey != nullptr) {
    if (g.proveedor == Proveedor::kRsa) {
      QVNCR_PKEY_free(static_cast<EVP_PKEY*>(g.clave.pkey));
    } else {
      std::free(g.clave.pkey);
    }
  }
  g.clave.pkey = nullptr;
}

// PADDING_IPS keeps the length of the data in version 3. PADDING_PKCS fills up to a full block and
// adds a whole block when the length already fits.
int Padding(int vcifrado) { return vcifrado == 3 ? PADDING_IPS : PADDING_PKCS; }

// Closing the output is what shows the next reader the end of the data. The descriptors become -1
// so that a later close cannot hit a number the system has given out again.
void CerrarPipes(Tarea* t) {
  if (t->entrada >= 0) close(t->entrada);
  if (t->salida >= 0) close(t->salida);
  t->entrada = -1;
  t->salida = -1;
}

}  // namespace

int Cipher_Id(const char* nombre) {
  if (!Cipher_HayNombre(nombre)) return kIdSinNombre;
  static const struct {
    const char* nombre;
    int id;
  } kTabla[] = {{"DES", 1}, {"TD2", 2}, {"TD3", 3}, {"AES", 4}, {"AE2", 5}, {"AE3", 6}};
  for (const auto& e : kTabla) {
    // The match is exact, including case and trailing blanks: "DES" gives 1, but "des" gives 255.
    if (std::strcmp(nombre, e.nombre) == 0) return e.id;
  }
  return kIdInvalido;
}

bool Cipher_HayNombre(const char* nombre) {
  if (nombre == nullptr) return false;
  for (const char* p = nombre; *p != '\0'; ++p) {
    if (*p != ' ') return true;
  }
  return false;
}

// The key in use is replaced only after the new one was read and accepted, so a failed call leaves
// the earlier selection as it was.
bool PKEY_read(int vcifrado, const char* nombre, bool publica, const char* entidad) {
  ambito = kAmbito;
  LogInfo(2, "[RSA-NEW][%s][cifrado %2X]\n", nombre != nullptr ? nombre : "", vcifrado);
  if (vcifrado == 0) return false;
  char err[QVNCR_ERR_SIZE] = {};
  // Without a slash the name cannot leave the key directory, so "../B.pub" stops here.
  if (nombre == nullptr || nombre[0] == '\0' || std::strchr(nombre, '/') != nullptr) {
    ambito = kAmbito;
    _Alarma(1, "[PKEY_read][%s]:nombre de clave invalido", nombre != nullptr ? nombre : "");
    return false;
  }
  const char* pass = nullptr;
  if (!publica) {
    pass = env_passwd(entidad);
    if (pass == nullptr) {
      ambito = kAmbito;
      _Alarma(1, "[PKEY_read][%s]:no hay clave de acceso para la entidad", nombre);
      return false;
    }
  }
  EVP_PKEY* k = QVNCR_PKEY_read(nullptr, nombre, publica ? 1 : 0, pass, err);
  // The size is in bytes: 1024 / 8 = 128. A 2048-bit key gives 256 and is refused for version 3
  // only. Setting `k` to null sends this case through the common alarm below, with the text just
  // written to `err`.
  if (k != nullptr && vcifrado == 3 && QVNCR_PKEY_size(k) != 128) {
    std::snprintf(err, sizeof err, "[PKEY_read][%s]:longitud %d invalida con cifrado 3.0", nombre,
                  QVNCR_PKEY_size(k));
    QVNCR_PKEY_free(k);
    k = nullptr;
  }
  if (k == nullptr) {
    ambito = kAmbito;
    _Alarma(1, "%s", err);
    return false;
  }
  // The old context and handle go first, while g.ops and g.proveedor still describe them.
  LiberarContexto();
  LiberarHandle();
  g.clave.pkey = k;
  g.proveedor = Proveedor::kRsa;
  g.ops = &QVNCR_RSA_OPS;
  return true;
}

// Only the label is kept; the key store is not asked here. Success therefore does not show that
// the key exists, and the provider works with the label later, in setkey or getkey.
bool DES_read(int vcifrado, const char* label) {
  ambito = kAmbito;
  LogInfo(2, "[DES-NEW][%s][cifrado %2X]\n", label != nullptr ? label : "", vcifrado);
  if (vcifrado <= 0 || vcifrado > 4 || label == nullptr) return false;
  // A private copy, so the caller's string may go away; LiberarHandle frees it.
  char* copia = strdup(label);
  if (copia == nullptr) return false;
  LiberarContexto();
  LiberarHandle();
  g.clave.pkey = copia;
  g.proveedor = Proveedor::kDes;
  g.ops = &QVNCR_DES_OPS;
  return true;
}

// The provider and its table are reset last because the two releases above depend on them. A
// second call finds nothing left to release.
void Cipher_FreeKey() {
  LiberarContexto();
  LiberarHandle();
  LimpiarClaveIntercambio();
  LimpiarKcheck();
  g.proveedor = Proveedor::kNinguno;
  g.ops = nullptr;
}

bool Encrypt_NewFile(RegistroRel* rec, const char identidad[CIF_LN_IDENTIDAD]) {
  // Everything from the previous file goes before the first check, so a failure below cannot leave
  // an old exchange key to be sent with this file.
  LimpiarClaveIntercambio();
  LimpiarKcheck();
  LiberarContexto();
  if (rec == nullptr) return false;
  const int version = rec->vcifrado;
  if (g.ops == nullptr || g.clave.pkey == nullptr) {
    ambito = kAmbito;
    _Alarma(1, "[ENCRYPT-INIT][%s][setkey]:No disponible en V%d", rec->path, version);
    return false;
  }
  if (version < 3) {
    ambito = kAmbito;
    _Alarma(1, "[ENCRYPT-INIT][%s]:version de cifrado %d sin intercambio de claves", rec->path, version);
    return false;
  }
  const int id = Cipher_Id(rec->cifrado);
  const int padding = Padding(version);
  ambito = kAmbito;
  LogInfo(2, "[ENCRYPT-INIT][%s][V%X][Cifrado %d][Padding %d]\n", rec->path, version, id, padding);

  char err[QVNCR_ERR_SIZE] = {};
  // Makes the session key and puts its wrapped form into g.clave. The context stays local until
  // every step has succeeded, so the failure paths release it directly.
  void* ctx = g.ops->setkey(id, padding, &g.clave, err);
  if (ctx == nullptr) {
    ambito = kAmbito;
    _Alarma(1, "[ENCRYPT-INIT][%s]%s", rec->path, err);
    LimpiarClaveIntercambio();
    return false;
  }

  // Key check: a random block, then the identity, enciphered with the new key.
  const int bloque = QVNCR_cipher_block(id);
  unsigned char claro[kMaxBloque + CIF_LN_IDENTIDAD] = {};
  // The block size is checked before the random bytes are written, since `claro` has room for 16
  // of them ahead of the identity.
  bool ok = bloque > 0 && bloque <= kMaxBloque && QVNCR_getrandom(claro, static_cast<unsigned>(bloque)) == 1;
  if (!ok) std::snprintf(err, sizeof err, "[getrandom]:sin datos aleatorios");
  int ln_claro = bloque + CIF_LN_IDENTIDAD;
  if (ok) {
    std::memcpy(claro + bloque, identidad, CIF_LN_IDENTIDAD);
    LogDump(2, "[INCERTIDUMBRE_IN]", claro, ln_claro);
    // With AES the 16 + 24 = 40 clear bytes become 48 after padding; the extra block of room
    // covers that growth.
    unsigned char cifrado[sizeof claro + kMaxBloque] = {};
    int n1 = 0, n2 = 0;
    // The final step writes behind the n1 bytes of the update, and only the sum n1 + n2 is the
    // length of the key check.
    ok = g.ops->cipher_update(ctx, claro, ln_claro, cifrado, &n1, err) == 1 &&
         g.ops->cipher_final(ctx, cifrado + n1, &n2, err) == 1;
    if (ok && (n1 + n2 <= 0 || n1 + n2 > CIF_MAX_KCHECK)) {
      std::snprintf(err, sizeof err, "[KCHECK]:longitud %d invalida", n1 + n2);
      ok = false;
    }
    if (ok) {
      std::memcpy(g.kcheck, cifrado, static_cast<size_t>(n1 + n2));
      g.ln_kcheck = static_cast<size_t>(n1 + n2);
      LogDump(2, "KCHECK", g.kcheck, static_cast<int>(g.ln_kcheck));
    }
  }
  // Scheme "40": the random block is the IV of the data.
  if (ok && Cipher_HayNombre(rec->cifrado) && version == 5 && g.ops->iv_new != nullptr) {
    ok = g.ops->iv_new(ctx, claro, bloque, err) == 1;
  }
  std::memset(claro, 0, sizeof claro);
  if (!ok) {
    ambito = kAmbito;
    _Alarma(1, "[ENCRYPT-INIT][%s]%s", rec->path, err);
    g.ops->cleanup(ctx);
    LimpiarClaveIntercambio();
    LimpiarKcheck();
    return false;
  }
  if (Cipher_HayNombre(rec->cifrado)) {
    // Ownership passes to the shared state: Cipher_Start releases the context after the data, or
    // the next preparation or Cipher_FreeKey does.
    g.ctx = ctx;
  } else {
    // The file is exchanged and checked, but its data are not enciphered.
    g.ops->cleanup(ctx);
  }
  return true;
}

bool Decrypt_NewFile(RegistroRel* rec, const char identidad[CIF_LN_IDENTIDAD]) {
  if (rec == nullptr) return false;
  LiberarContexto();
  const int version = rec->vcifrado;
  if (version == 0) return true;
  // Checking a signed file needs the RSA provider, so this combination stops before any key is
  // unwrapped.
  if (rec->firmado == 1 && g.proveedor == Proveedor::kDes) {
    ambito = kAmbito;
    _Alarma(1, "[DECRYPT-INIT][%s][AUTH RSA]:Perfil DES", rec->path);
    return false;
  }
  const int id = Cipher_Id(rec->cifrado);
  const int padding = Padding(version);
  ambito = kAmbito;
  LogInfo(2, "[DECRYPT-INIT][%s][V%X][Cifrado %d][Padding %d]\n", rec->path, version, id, padding);
  bool ok = true;
  // The tests form one chain so that a file raises a single alarm, for the first thing found
  // absent.
  if (g.clave.length == 0) {
    ambito = kAmbito;
    _Alarma(1, "[DECRYPT-INIT][%s][AUTH RSA]:No hay clave intercambio", rec->path);
    ok = false;
  } else if (g.ln_kcheck == 0) {
    ambito = kAmbito;
    _Alarma(1, "[DECRYPT-INIT][%s][AUTH RSA]:No hay datos verificacion", rec->path);
    ok = false;
  } else if (g.ops == nullptr || g.clave.pkey == nullptr) {
    ambito = kAmbito;
    _Alarma(1, "[DECRYPT-INIT][%s][getkey]:No disponible en V%d", rec->path, version);
    ok = false;
  }
  if (!ok) {
    LimpiarClaveIntercambio();
    LimpiarKcheck();
    return false;
  }

  char err[QVNCR_ERR_SIZE] = {};
  // Unwraps the received exchange key with the selected key. Null means that no session key came
  // out, which the reasons below keep apart from a failed check.
  void* ctx = g.ops->getkey(id, padding, &g.clave, err);
  // Room for the largest key check, 64 bytes, and two blocks of 16 more.
  unsigned char claro[CIF_MAX_KCHECK + 2 * kMaxBloque] = {};
  const int bloque = QVNCR_cipher_block(id);
  // Whether the key came out and only its check failed: the received check
  // data do not match (altered on the way), which two equal keys on both
  // sides do not explain away.
  const bool descifrada = ctx != nullptr;
  if (ctx == nullptr) {
    ok = false;
  } else {
    int n1 = 0, n2 = 0;
    ok = g.ops->cipher_update(ctx, g.kcheck, static_cast<int>(g.ln_kcheck), claro, &n1, err) == 1 &&
         g.ops->cipher_final(ctx, claro + n1, &n2, err) == 1;
    if (ok) {
      LogDump(2, "INCERTIDUMBRE", claro, n1 + n2);
      // The random block is skipped and the identity behind it compared. With AES, bytes 0 to 15
      // are random and bytes 16 to 39 must equal `identidad`, so fewer than 40 bytes cannot pass.
      if (bloque <= 0 || n1 + n2 < bloque + CIF_LN_IDENTIDAD ||
          std::memcmp(claro + bloque, identidad, CIF_LN_IDENTIDAD) != 0) {
        std::snprintf(err, sizeof err, "[Verificacion]:Datos incorrectos");
        ok = false;
      }
    }
  }
  // Both values are used up, whatever the result: the next file must bring its own and cannot pass
  // with these.
  LimpiarClaveIntercambio();
  LimpiarKcheck();
  // Sets the IV that the sender took from the same random block, so this too must precede the wipe
  // of `claro`.
  if (ok && Cipher_HayNombre(rec->cifrado) && version == 5 && g.ops->iv_new != nullptr) {
    LogDump(3, "IV", claro, bloque);
    ok = g.ops->iv_new(ctx, claro, bloque, err) == 1;
  }
  std::memset(claro, 0, sizeof claro);
  if (!ok) {
    ambito = kAmbito;
    _Alarma(1, "[DECRYPT-INIT][%s]%s", rec->path, err);
    // The handle is a text only with the DES provider; the pointer is used in the DES branches
    // alone.
    const char* etiqueta = static_cast<const char*>(g.clave.pkey);
    if (!descifrada && g.proveedor == Proveedor::kDes) {
      // Both sides hold the DES authentication key under one label.
      qvn::conv::MotivoFallo("clave de cifrado del fichero %s no descifrada %s: la clave de autenticacion DES del "
                             "label %s no es la del remoto, o la clave recibida llego alterada",
                             rec->path, err, etiqueta);
    } else if (!descifrada) {
      qvn::conv::MotivoFallo("clave de cifrado del fichero %s no descifrada %s: no cifrada para esta entidad con su "
                             "clave publica, o la clave recibida llego alterada",
                             rec->path, err);
    } else if (g.proveedor == Proveedor::kDes) {
      qvn::conv::MotivoFallo("verificacion de la clave de cifrado del fichero %s no coincide con la recibida %s: "
                             "clave o datos de verificacion alterados en el camino, o la clave de autenticacion "
                             "DES del label %s no es la del remoto",
                             rec->path, err, etiqueta);
    } else {
      qvn::conv::MotivoFallo("verificacion de la clave de cifrado del fichero %s no coincide con la recibida %s: "
                             "clave o datos de verificacion alterados en el camino, o clave cifrada para otra "
                             "entidad",
                             rec->path, err);
    }
    // The context is null here when getkey itself failed.
    if (ctx != nullptr) g.ops->cleanup(ctx);
    return false;
  }
  if (Cipher_HayNombre(rec->cifrado)) {
    g.ctx = ctx;
  } else {
    g.ops->cleanup(ctx);
  }
  return true;
}

// `ln` carries the capacity in and the stored length out. With 64 bytes stored, a capacity of 10
// returns null and sets 64. The returned area is module state and changes with the next file, Set
// call or Cipher_FreeKey, so callers copy what they need to keep.
const unsigned char* Cipher_GetKcheck(unsigned char* buf, size_t* ln) {
  if (ln == nullptr) return nullptr;
  if (buf != nullptr) {
    if (*ln < g.ln_kcheck) {
      *ln = g.ln_kcheck;
      return nullptr;
    }
    std::memcpy(buf, g.kcheck, g.ln_kcheck);
  }
  *ln = g.ln_kcheck;
  return g.kcheck;
}

const unsigned char* Cipher_GetClave(unsigned char* buf, size_t* ln) {
  if (ln == nullptr) return nullptr;
  const size_t n = static_cast<size_t>(g.clave.length);
  if (buf != nullptr) {
    if (*ln < n) {
      *ln = n;
      return nullptr;
    }
    std::memcpy(buf, g.clave.bytes, n);
  }
  *ln = n;
  return g.clave.bytes;
}

bool Cipher_SetKcheck(const unsigned char* datos, size_t ln) {
  // Clearing first makes a refused call leave the store empty. It also means that `datos` must not
  // point into the stored area itself. A length of 0 is accepted and simply empties the store.
  LimpiarKcheck();
  if (ln > CIF_MAX_KCHECK || (ln > 0 && datos == nullptr)) return false;
  if (ln > 0) std::memcpy(g.kcheck, datos, ln);
  g.ln_kcheck = ln;
  return true;
}

bool Cipher_SetClave(const unsigned char* datos, size_t ln) {
  LimpiarClaveIntercambio();
  if (ln > CIF_MAX_CLAVE || (ln > 0 && datos == nullptr)) return false;
  if (ln > 0) std::memcpy(g.clave.bytes, datos, ln);
  g.clave.length = ln;
  return true;
}

// Does not know whether it enciphers or deciphers: the context made for the file decides. The task
// owns both pipe ends and closes them on each way out once `t` is known to be non-null.
void Cipher_Start(Tarea* t) {
  if (t == nullptr) return;
  // Preset so that the exit for a file without cipher or context reports 98 without setting it
  // again.
  t->resultado = TAREA_ERR_CIFRADO;
  ambito = kAmbito;
  LogInfo(2, "[CIPHER-TASK][pIn=%d,pOut=%d]\n", t->entrada, t->salida);
  if (t->fichero == nullptr) {
    t->resultado = TAREA_ERR_DATOS;
    CerrarPipes(t);
    return;
  }
  const char* ruta = t->fichero->path;
  // The context is null when the preparation failed or an earlier task already used it up.
  if (!Cipher_HayNombre(t->fichero->cifrado) || g.ctx == nullptr || g.ops == nullptr) {
    ambito = kAmbito;
    _Alarma(1, "[CIPHER-TASK][%s]:No hay cifrado", ruta);
    LiberarContexto();
    CerrarPipes(t);
    return;
  }
  unsigned char* entrada = static_cast<unsigned char*>(std::malloc(kTrozo));
  unsigned char* salida = static_cast<unsigned char*>(std::malloc(kSalida));
  if (entrada == nullptr || salida == nullptr) {
    ambito = kAmbito;
    _Alarma(1, "[CIPHER-TASK][%s][malloc]", ruta);
    std::free(entrada);
    std::free(salida);
    LiberarContexto();
    t->resultado = TAREA_ERR_MEMORIA;
    CerrarPipes(t);
    return;
  }
  char err[QVNCR_ERR_SIZE] = {};
  int resultado = TAREA_OK;
  bool datos = false;
  for (;;) {
    const int n = Pipe_Read(t->entrada, entrada, kTrozo);
    if (n == -1) break;  // end of the input
    if (n < 0) {
      ambito = kAmbito;
      _Alarma(0, "[CIPHER-TASK][%s][pipe]", ruta);
      resultado = TAREA_ERR_DATOS;
      break;
    }
    datos = true;
    int nsal = 0;
    if (g.ops->cipher_update(g.ctx, entrada, n, salida, &nsal, err) != 1) {
      ambito = kAmbito;
      _Alarma(1, "[CIPHER-TASK][%s]%s", ruta, err);
      MotivoCifrado(ruta, err);
      resultado = TAREA_ERR_CIFRADO;
      break;
    }
    // The context may hold back an incomplete block and return 0 bytes, in which case there is
    // nothing to write.
    if (nsal > 0 && Pipe_Write(t->salida, salida, nsal) != nsal) {
      ambito = kAmbito;
      _Alarma(0, "[CIPHER-TASK][%s][write]", ruta);
      resultado = TAREA_ERR_DATOS;
      break;
    }
    // A full piece says nothing about the end, so the loop reads again. For 16404 bytes the pieces
    // are 8192, 8192 and 20, and the last one stops it; for 16384 a third read has to return -1.
    if (n < kTrozo) break;  // the input ended inside this piece
  }
  // Without input the final step is skipped, so an empty file stays empty and gets no padding
  // block even in version 5. The receiving task treats its empty input the same way.
  if (resultado == TAREA_OK && !datos) {
    ambito = kAmbito;
    LogInfo(1, "[CIPHER-TASK]:Fichero vacio\n");
  } else if (resultado == TAREA_OK) {
    int nsal = 0;
    // Ends the message with any bytes still held back or padding. `salida` is reused from its
    // start because the earlier output was already written.
    if (g.ops->cipher_final(g.ctx, salida, &nsal, err) != 1) {
      ambito = kAmbito;
      _Alarma(1, "[ENCRYPT-TASK][%s]%s", ruta, err);
      MotivoCifrado(ruta, err);
      resultado = TAREA_ERR_CIFRADO;
    } else if (nsal > 0 && Pipe_Write(t->salida, salida, nsal) != nsal) {
      ambito = kAmbito;
      _Alarma(0, "[CIPHER-TASK][%s][write]", ruta);
      resultado = TAREA_ERR_DATOS;
    }
  }
  // One of the two buffers holds clear data in either direction, so both are wiped before they go
  // back to the heap.
  std::memset(entrada, 0, kTrozo);
  std::memset(salida, 0, kSalida);
  std::free(entrada);
  std::free(salida);
  // The context is released and the result stored before the pipes close, so both are settled by
  // the time this task's closing of the output lets the reader see the end.
  LiberarContexto();
  t->resultado = resultado;
  CerrarPipes(t);
}

// One body serves both slots because the direction lies in the context, not in the task.
void Cipher_RegistrarTarea() {
  Task_SetBody(TAREA_CIFRAR, Cipher_Start);
  Task_SetBody(TAREA_DESCIFRAR, Cipher_Start);
}
