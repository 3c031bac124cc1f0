// convrsa: migrates one key (or key pair) of the older RSA key store
// "ckds.rsa" into key files of the key directory. Exit 0 migrated, 1 a
// command line refused, 2 not migrated (the reason printed).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/misc/ayuda.h"
#include "common/estado/envvars.h"
#include "common/misc/salida_local.h"
#include "crypto/pkey.h"
#include "crypto/qvncr.h"
#include "keystore/ckds.h"
#include "keystore/des.h"
#include "keystore/env_passwd.h"
#include "keytools/comun/herramientas.h"
#include "keytools/rsa/ckds_rsa.h"
#include "platform/claves/fichero_clave.h"
#include "platform/utiles/version.h"

namespace {

// Takes one public key, or a private and public pair, out of ckds.rsa and writes it as a key file.
// main settles labels and password first, then reads the header entry, from which ClaveTrabajo
// recovers the two working keys; this needs the HMK loaded beforehand. A single pass over the
// remaining entries finds the records, Descifra turns their numbers into hexadecimal, and the
// imported key goes to EscribeClave. With par false, the private steps are bypassed and just the
// public key is written.
const char* g_prog = "convrsa";

// The usage text: the refusals print it on the error stream, "--help" on
// the standard output.
void Ayuda(FILE* f) {
  std::fprintf(f, "\n\n%s. Utilidad de migracion de claves SELVALib/RSA.\n", g_prog);
  Banner(0);
  std::fprintf(f, "\nUso : %s [-p<label_privada> -l<local>] <label_publica>\n", g_prog);
  std::fprintf(f, "\nSiendo :\n");
  std::fprintf(f, "  -p<label_privada> :\n");
  std::fprintf(f, "\tClave RSA privada. En este caso se exporta el par de claves. Si ambas\n");
  std::fprintf(f, "\testan alamcenadas con la misma label, se puede omitir <label_privada>.\n");
  std::fprintf(f, "  -l<local> :\n");
  std::fprintf(f, "\tLa clave privada se guarda en formato PKCS8 y asociada a <local>\n");
  std::fprintf(f, "  <label_publica>   :\n");
  std::fprintf(f, "\tClave RSA publica.\n");
}

[[noreturn]] void Uso(const std::string& mensaje) {
  std::fprintf(stderr, "%s: %s", g_prog, mensaje.c_str());
  Ayuda(stderr);
  std::exit(1);
}

// Deciphers the working key at `p` (one block under the DES key `label`).
bool ClaveTrabajo(const char* label, const unsigned char* p, DesBlock* hmk_form) {
  DesKeySet set{};
  if (find_key_record(label, &set, nullptr) != CKDS_OK) return false;
  // Deciphering works in place, so a copy is used and the header entry keeps its enciphered bytes.
  unsigned char b[8];
  std::memcpy(b, p, 8);
  // The key store may hold the label as a single key or as a multiple-length one; the number of
  // parts picks DES or triple DES.
  const int rc = set.n == 1 ? DescifrarDES(&set.k[0], b, 8, nullptr, CKDS_MODO_ECB)
                            : DescifrarTDES(&set, b, 8, nullptr, CKDS_MODO_ECB);
  BytesToBlock(b, hmk_form);
  DesBorra(b, sizeof b);
  DesBorra(&set, sizeof set);
  // The recovered key is put back under the HMK in place, the form in which Descifra later hands
  // it to DescifrarDES. The clear bytes in b are wiped before the result is tested, so that
  // happens on failure too.
  return rc == CKDS_OK && EncipherHMK(hmk_form) == CKDS_OK;
}

// Deciphers one 128-byte number, sixteen DES blocks, into 256 hexadecimal digits. *hex is set only
// on success. The clave argument must match the field: w_pub for modulus and public exponent,
// w_priv for the private exponent.
bool Descifra(const DesBlock& clave, const unsigned char* in, std::string* hex) {
  unsigned char b[128];
  std::memcpy(b, in, sizeof b);
  const bool ok = DescifrarDES(&clave, b, sizeof b, nullptr, CKDS_MODO_CBC) == CKDS_OK;
  if (ok) *hex = BinarioAHex(b, sizeof b);
  DesBorra(b, sizeof b);
  return ok;
}

bool EnBlanco(const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != ' ') return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  SalidaEnLocale();
  g_prog = NombrePrograma(argv[0]);
  AyudaSiSePide(argc, argv, [] { Ayuda(stdout); });
  EnvSetup(0);
  Banner(0);
  bool par = false;
  std::string privada, local, publica;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] == '-') {
      if (a[1] == 'p') {
        par = true;
        privada = a + 2;
      } else if (a[1] == 'l') {
        local = a + 2;
      } else {
        Uso(std::string("Opcion ilegal -- ") + (a[1] != '\0' ? a[1] : '-'));
      }
    } else if (publica.empty()) {
      // The first plain argument is the public label; later ones are ignored.
      publica = a;
    }
  }
  if (publica.empty()) Uso("Error - falta <label_publica>");
  // A bare -p means that both halves are stored under the same label.
  if (par && privada.empty()) privada = publica;
  // The names profiles can give a key (the older store's labels are 14
  // bytes, blank-padded).
  for (const std::string* l : {&publica, &privada}) {
    // Without -p there is no private label, and the empty string must not be put through the name
    // check.
    if (!par && l == &privada) continue;
    if (const std::string m = MotivoNombreClave(*l); !m.empty()) Uso("label invalida: " + m + "\n");
  }
  // A private key is always written under an entity's key-file password:
  // the -l entity's, else the local profile's.
  if (par && local.empty()) local = CodigoLocal();
  // The password is looked up before the store is opened, so a pair that could not be protected is
  // refused before any key is deciphered.
  const char* pw = par ? env_passwd(local.c_str()) : nullptr;
  if (par && pw == nullptr) {
    std::printf("[RSA][PRIV%s]:sin entidad local para cifrar la clave privada\n", privada.c_str());
    return 2;
  }
  const std::string password = pw != nullptr ? pw : "";

  QVNCR_Init();
  PKEY_SetStore(EnvDirDatos().c_str());
  const std::string ruta = EnvDirDatos() + "/ckds.rsa";
  FILE* f = std::fopen(ruta.c_str(), "rb");
  if (f == nullptr) {
    std::printf("ckds.rsa: %s\n", std::strerror(errno));
    return 2;
  }
  RegistroCkdsRsa cab{};
  if (std::fread(&cab, 1, sizeof cab, f) != sizeof cab || cab.estado != 'A' ||
      std::memcmp(cab.label, "00000000000000", 14) != 0) {
    std::printf("ckds.rsa: No instalado\n");
    std::fclose(f);
    return 2;
  }
  // Must come before ClaveTrabajo, which enciphers the recovered working keys under the HMK.
  if (carga_hmk() != CKDS_OK) {
    std::printf("ckds.des: No se carga HMK\n");
    std::fclose(f);
    return 2;
  }
  const unsigned char* c = reinterpret_cast<const unsigned char*>(&cab);
  // Fourteen bytes plus a terminator: the stored label need not end in NUL.
  char label_des[15] = {};
  std::memcpy(label_des, c + CKDS_RSA_CAB_LABEL_DES, 14);
  DesBlock w_pub{}, w_priv{};
  if (!ClaveTrabajo(label_des, c + CKDS_RSA_CAB_CLAVE_PUBLICA, &w_pub)) {
    std::printf("%.14s: error al recuperar CO publica\n", label_des);
    std::fclose(f);
    return 2;
  }
  if (!ClaveTrabajo(label_des, c + CKDS_RSA_CAB_CLAVE_PRIVADA, &w_priv)) {
    std::printf("%.14s: error al recuperar CO privada\n", label_des);
    std::fclose(f);
    return 2;
  }
  char lpub[15], lpriv[15];
  // Pads short labels with blanks and cuts at 14, to match the stored form byte for byte: ABC07
  // becomes ABC07 followed by nine blanks.
  std::snprintf(lpub, sizeof lpub, "%-14.14s", publica.c_str());
  std::snprintf(lpriv, sizeof lpriv, "%-14.14s", privada.c_str());
  RegistroCkdsRsa pub{}, priv{}, r{};
  // For a public key alone hay_priv starts true, so the search ends as soon as the public record
  // turns up.
  bool hay_pub = false, hay_priv = !par;
  while ((!hay_pub || !hay_priv) && std::fread(&r, 1, sizeof r, f) == sizeof r) {
    if (r.estado != 'A') continue;
    // The two tests are independent, so one record serves as both when the labels are equal. The
    // first in-use entry with a label wins; later duplicates are not looked at.
    if (!hay_pub && std::memcmp(r.label, lpub, 14) == 0) {
      pub = r;
      hay_pub = true;
    }
    if (!hay_priv && std::memcmp(r.label, lpriv, 14) == 0) {
      priv = r;
      hay_priv = true;
    }
  }
  std::fclose(f);
  if (!hay_pub || !hay_priv) {
    std::printf("[ERROR][%s][%s]:no encontrada\n", publica.c_str(), par ? privada.c_str() : "");
    return 2;
  }
  // The moduli can be compared still enciphered: both are under the same working key and start
  // from the same chaining value, so equal numbers give equal bytes.
  if (par && std::memcmp(pub.modulo, priv.modulo, sizeof pub.modulo) != 0) {
    std::printf("[ERROR][PUB %.14s][PRIV %.14s]:modulos diferentes\n", publica.c_str(), privada.c_str());
    return 2;
  }
  // Checked before deciphering, since the blanks of a public-only record would decipher without
  // error into a meaningless exponent.
  if (par && EnBlanco(priv.privado, sizeof priv.privado)) {
    std::printf("[ERROR][PUB %.14s][PRIV %.14s]:no es clave privada\n", publica.c_str(), privada.c_str());
    return 2;
  }
  std::string n, e, d;
  if (!Descifra(w_pub, pub.modulo, &n)) {
    std::printf("[ERROR][PUB %.14s]:error descifrando modulo\n", publica.c_str());
    return 2;
  }
  if (!Descifra(w_pub, pub.exponente, &e)) {
    std::printf("[ERROR][PUB %.14s]:error descifrando exponente\n", publica.c_str());
    return 2;
  }
  if (par && !Descifra(w_priv, priv.privado, &d)) {
    std::printf("[ERROR][PUB %.14s]:error descifrando exponente\n", publica.c_str());
    return 2;
  }
  DesBorra(&priv, sizeof priv);
  char err[QVNCR_ERR_SIZE] = "";
  // A null private exponent asks for a public key. On failure err carries the reason, which is
  // copied into error below.
  EVP_PKEY* key = QVNCR_PKEY_import_rsa(n.c_str(), e.c_str(), par ? d.c_str() : nullptr, err);
  DesBorra(d.data(), d.size());
  // A key file already under the label is kept beside the new one; a
  // public key never takes a private key's place.
  std::string guardada, error = err;
  // A pair is stored under the private label with the password, a public key under its own label
  // without one. If the import failed, EscribeClave is not called and the message printed is still
  // the import's.
  const bool ok = key != nullptr && EscribeClave(key, nullptr, par ? privada : publica, !par,
                                                 par ? password.c_str() : nullptr, &guardada, &error);
  QVNCR_PKEY_free(key);
  std::printf("[RSA][PUB %s][PRIV %s]:%s%s\n", publica.c_str(), par ? privada.c_str() : "", ok ? "OK" : error.c_str(),
              guardada.empty() ? "" : (" (" + AvisoClaveGuardada(nullptr, guardada) + ")").c_str());
  QVNCR_End();
  return ok ? 0 : 2;
}
