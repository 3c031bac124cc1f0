#include "common/misc/hex.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Hex, DigitsBothWays) {
  // Every byte value survives a trip through its two digits, in both cases.
  for (unsigned b = 0; b < 256; ++b) {
    const unsigned char byte = static_cast<unsigned char>(b);
    for (bool upper : {false, true}) {
      const std::string t = HexDeBytes(&byte, 1, upper);
      ASSERT_EQ(t.size(), 2u);
      EXPECT_EQ(HexValor(t[0]) * 16 + HexValor(t[1]), static_cast<int>(b));
    }
  }
  const unsigned char bytes[] = {0x01, 0xAB, 0xF0};
  EXPECT_EQ(HexDeBytes(bytes, 3, true), "01ABF0");
  EXPECT_EQ(HexDeBytes(bytes, 3, false), "01abf0");
  for (char bad : {'g', 'G', ' ', '/', ':', '@', '`', '\0'}) EXPECT_EQ(HexValor(bad), -1) << bad;
}

}  // namespace
