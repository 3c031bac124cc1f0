// Two installations in one test process: side A and side B, each with its
// own DES key store under its own master key, its own RSA key directory and
// its own key-management store, and a session profile pointing at the
// other side. The paired DES labels hold the same clear keys on both sides
// (A's local label = B's remote label and the other way round). Usar()
// switches the process's environment, loaded master key and key directory
// to a side.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/testkit/testkit.h"
#include "keystore/des.h"
#include "platform/perfil/perfil_sesion.h"
#include "protocol/pres_crypto/contexto_clave.h"
#include "protocol/pres_crypto/sax_cifrado.h"
#include "protocol/soporte/sap.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace pres_prueba {

// Codes of the two entities and the application.
inline constexpr const char kCodigoA[] = "000000001";
inline constexpr const char kCodigoB[] = "000000002";
inline constexpr const char kAplic[] = "000001";

// DES labels (clear keys known to the tests): A's own label is B's remote one.
inline constexpr const char kLabelAB[] = "DESAB000000001";  // double key
inline constexpr const char kLabelBA[] = "DESBA000000002";  // single key
inline constexpr const char kClaveAB1[] = "0E329232EA6D0D73";
inline constexpr const char kClaveAB2[] = "C1E3A7B5D9F0132F";
inline constexpr const char kClaveBA[] = "5B5A57676A56676E";
// Clear DES22 keys of the tests.
inline constexpr const char kDes22[] = "7CA110454A1A6E57";
inline constexpr const char kDes22Otra[] = "0131D9619DC1376E";

struct Lado {
  qvn::test::Installation* inst = nullptr;
  std::string dir;
  Perfil_sesion perfil{};
  char nombre = 'A';
};

// RSA key pairs shared by every test of the process (made once).
EVP_PKEY* Rsa(int indice);  // 0, 1: 1024 bits; 2, 3: 2048 bits

class DosLados : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Environment, master key and key directory of the side.
  void Usar(Lado& l);

  // Clear key (16 hex digits) under the side's EMK, as a profile slot holds
  // it; the EMK slot is made first when empty.
  void Ranura(Lado& l, const char* hex, unsigned char slot[8]);
  // The clear key of a slot in hexadecimal (upper case).
  std::string Claro(Lado& l, const unsigned char slot[8]);

  // RSA key files: the own private key of each side under its local label
  // and the partner's public key under its remote label.
  void ClavesRsa(int ia, int ib);

  // A builds the crypto variables of a SAP; the SAP travels through the
  // codecs; B checks them. Results of both sides.
  struct Resultado {
    int a = -1;
    int b = -1;
    T_SAP enviado{};
    T_SAP recibido{};
  };
  Resultado Viaje(KeyCtx* ka, KeyCtx* kb, int tipo, bool cambio_clave = false,
                  void (*tocar)(T_SAP*) = nullptr);

  // Units of many lengths enciphered with A's context decipher with B's.
  void Unidades(KeyCtx* ka, KeyCtx* kb);

  qvn::test::Installation inst_a_, inst_b_;
  Lado a_, b_;
};

}  // namespace pres_prueba
