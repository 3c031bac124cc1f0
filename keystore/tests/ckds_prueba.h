// Test fixture: a fresh installation with a DES key store under a known
// master key and a few labelled keys whose clear values the tests know.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/testkit/testkit.h"
#include "keystore/ckds.h"
#include "keystore/ckds_escritura.h"
#include "keystore/des.h"

namespace ckds_prueba {

inline DesBlock B(const char* hex16) {
  DesBlock b{};
  EXPECT_TRUE(HexToBlock(hex16, &b)) << hex16;
  return b;
}

inline bool Igual(DesBlock a, DesBlock b) { return a.h[0] == b.h[0] && a.h[1] == b.h[1]; }

// Master key and labelled keys of the fixture (clear).
inline const char* const kHmk1 = "0123456789ABCDEF";
inline const char* const kHmk2 = "FEDCBA9876543210";
inline const char* const kSimpleLabel = "APLSIMPLE00001";
inline const char* const kSimple = "133457799BBCDFF1";
inline const char* const kDobleLabel = "APLDOBLE000002";
inline const char* const kDoble1 = "0123456789ABCDEF";
inline const char* const kDoble2 = "23456789ABCDEF01";

class CkdsTest : public qvn::test::InstallationTest {
 protected:
  void SetUp() override { CkdsOlvidaHMK(); }
  void TearDown() override { CkdsOlvidaHMK(); }

  // Creates the store under the fixture's master key with both labels.
  void CreaAlmacen() {
    const DesBlock hmk[2] = {B(kHmk1), B(kHmk2)};
    ASSERT_EQ(CkdsInstalaHMK(hmk), CKDS_OK) << CkdsDetalleError();
    const DesBlock simple = B(kSimple);
    ASSERT_EQ(CkdsAltaClave(kSimpleLabel, &simple, 1, true), CKDS_OK) << CkdsDetalleError();
    const DesBlock doble[2] = {B(kDoble1), B(kDoble2)};
    ASSERT_EQ(CkdsAltaClave(kDobleLabel, doble, 2, true), CKDS_OK) << CkdsDetalleError();
  }

  // A clear key in master-key form.
  DesBlock BajoHmk(const char* hex) {
    DesBlock b = B(hex);
    EXPECT_EQ(EncipherHMK(&b), CKDS_OK);
    return b;
  }

  std::string Almacen() const { return inst_.path("ckds.des"); }
};

}  // namespace ckds_prueba
