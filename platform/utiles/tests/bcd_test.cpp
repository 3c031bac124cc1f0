/*
 * Checks packing decimal text into two digits per byte and unpacking it again. Tables cover odd
 * counts, bad digits and short input, with the return code and the output both compared, since a
 * failed call may still leave defined output. A last loop sends 00 to 99 through both directions.
 */
#include "platform/utiles/bcd.h"

#include <gtest/gtest.h>

#include <string>

#include "common/testkit/testkit.h"

namespace {

using qvn::test::Hex;
using qvn::test::Unhex;

TEST(Bcd, PackTable) {
  struct Case {
    const char* text;
    int digits;
    const char* hex;
    int rc;
  };
  // In "12a4" the 'a' is 0x61, whose low four bits are 1, hence 1214.
  const Case cases[] = {
      {"12345678", 8, "12345678", 0},
      {"0000000", 7, "00000000", 0},  // odd count: low half of the last byte 0
      {"9", 1, "90", 0},
      {"1234567", 7, "12345670", 0},
      {"987654321098", 12, "987654321098", 0},
      {"12a4", 4, "1214", -1},  // not a digit: its low four bits, and -1
      {"12", 4, "1200", -1},    // text ends early
  };
  for (const auto& c : cases) {
    unsigned char out[8] = {};
    EXPECT_EQ(PackBCD(c.text, out, c.digits), c.rc) << c.text;
    // Rounds up to whole bytes: 7 digits take (7 + 1) / 2 = 4.
    EXPECT_EQ(Hex(out, static_cast<size_t>((c.digits + 1) / 2)), c.hex) << c.text;
  }
}

TEST(Bcd, UnpackTable) {
  struct Case {
    const char* hex;
    int source_digits;
    int digits;
    const char* text;
    int rc;
  };
  const Case cases[] = {
      {"12345678", 8, 8, "12345678", 0},
      {"12345670", 7, 7, "1234567", 0},
      {"12345678", 8, 4, "1234", 0},
      {"0000", 4, 4, "0000", 0},
      {"1A34", 4, 4, "1?34", -1},  // a half byte above 9
      {"F9", 2, 2, "?9", -1},
      {"1234", 4, 5, "", -1},      // more digits than the source holds
  };
  for (const auto& c : cases) {
    const std::string src = Unhex(c.hex);
    // Left unset on purpose of the comparison below: the refused 5-digit case reads as "" only if
    // the call itself writes the terminator.
    char text[16];
    EXPECT_EQ(UnpackBCD(reinterpret_cast<const unsigned char*>(src.data()), c.source_digits, c.digits, text), c.rc)
        << c.hex;
    EXPECT_STREQ(text, c.text) << c.hex;
  }
}

TEST(Bcd, RoundTripOfEveryTwoDigitValue) {
  for (int v = 0; v < 100; ++v) {
    char in[3];
    snprintf(in, sizeof in, "%02d", v);
    unsigned char packed = 0;
    ASSERT_EQ(PackBCD(in, &packed, 2), 0);
    // The tens go in the high half: 42 gives 4 << 4 | 2 = 0x42.
    EXPECT_EQ(packed, (v / 10) << 4 | (v % 10));
    char out[3];
    ASSERT_EQ(UnpackBCD(&packed, 2, 2, out), 0);
    EXPECT_STREQ(out, in);
  }
}

}  // namespace
