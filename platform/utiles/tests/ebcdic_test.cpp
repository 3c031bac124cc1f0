#include "platform/utiles/ebcdic.h"

#include <gtest/gtest.h>

#include <string>

#include "common/testkit/testkit.h"

namespace {

using qvn::test::WriteFile;

TEST(Ebcdic, InstalledTablesArePermutationsAndInverses) {
  unsigned char a[256], e[256];
  for (int i = 0; i < 256; ++i) a[i] = e[i] = static_cast<unsigned char>(i);
  AsciiToEbcdic(a, sizeof a);
  EbcdicToAscii(e, sizeof e);
  bool seen_a[256] = {}, seen_e[256] = {};
  for (int i = 0; i < 256; ++i) {
    EXPECT_FALSE(seen_a[a[i]]) << i;
    EXPECT_FALSE(seen_e[e[i]]) << i;
    seen_a[a[i]] = seen_e[e[i]] = true;
  }
  // Round trips of all 256 bytes, both ways.
  EbcdicToAscii(a, sizeof a);
  AsciiToEbcdic(e, sizeof e);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(a[i], i);
    EXPECT_EQ(e[i], i);
  }
}

TEST(Ebcdic, KnownCodes) {
  // Letters, digits and the zoned bytes the entity codes rely on, and a few
  // entries of the system's table.
  std::string text = "AZaz09 .";
  AsciiToEbcdic(text.data(), text.size());
  EXPECT_EQ(qvn::test::Hex(text), "c1e981a9f0f9404b");
  const std::string ebcdic = qvn::test::Unhex("04 06 3e 5f 9f ba bb ff c0 d0");
  std::string back = ebcdic;
  EbcdicToAscii(back.data(), back.size());
  EXPECT_EQ(qvn::test::Hex(back), "9fb0f2aacf5e21ff7b7d");
}

class LocalTables : public qvn::test::InstallationTest {};

TEST_F(LocalTables, LoadApplyAndRefuse) {
  std::string buf = "ABab";
  EXPECT_EQ(ToLocalA(buf.data(), buf.size()), 0);  // no table loaded yet
  EXPECT_EQ(buf, "ABab");

  WriteFile(inst_.path("cfg/TABLAA"), "41 61\n62 42\n 5a  7a \n");
  ASSERT_NE(LocalTableLoadA("TABLAA"), 0);
  buf = "ABabZ";
  EXPECT_EQ(ToLocalA(buf.data(), buf.size()), 3);  // count of bytes changed
  EXPECT_EQ(buf, "aBaBz");

  // A bad line refuses the file and the loaded table stays.
  WriteFile(inst_.path("cfg/MALA"), "41 42\nzz 11\n");
  EXPECT_EQ(LocalTableLoadA("MALA"), 0);
  EXPECT_EQ(LocalTableLoadA("NOEXISTE"), 0);
  EXPECT_EQ(LocalTableLoadA("../cfg/TABLAA"), 0);
  EXPECT_EQ(LocalTableLoadA(""), 0);
  buf.assign(1, 'A');
  EXPECT_EQ(ToLocalA(buf.data(), buf.size()), 1);
  EXPECT_EQ(buf, "a");

  // The EBCDIC table is separate.
  EXPECT_EQ(ToLocalE(buf.data(), buf.size()), 0);
  WriteFile(inst_.path("cfg/TABLAE"), "c1 81\n");
  ASSERT_NE(LocalTableLoadE("TABLAE"), 0);
  std::string e = "\xc1\xc2";
  EXPECT_EQ(ToLocalE(e.data(), e.size()), 1);
  EXPECT_EQ(e, "\x81\xc2");
  WriteFile(inst_.path("cfg/VACIAE"), "");
  ASSERT_NE(LocalTableLoadE("VACIAE"), 0);  // an empty table changes nothing
  EXPECT_EQ(ToLocalE(e.data(), e.size()), 0);
}

}  // namespace
