// Digests: published values, streaming in pieces, and the error texts.
#include "crypto/mdigest.h"

#include <gtest/gtest.h>

#include <string>

#include "common/testkit/testkit.h"

using qvn::test::Hex;

namespace {

struct DigestCase {
  int hash;
  std::string message;
  const char* expected;
};

const DigestCase kKnown[] = {
    {ALG_HASH_SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {ALG_HASH_SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {ALG_HASH_SHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {ALG_HASH_SHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {ALG_HASH_SHA1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {ALG_HASH_SHA256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
};

TEST(Digest, PublishedValuesOneShotAndInPieces) {
  for (const auto& c : kKnown) {
    SCOPED_TRACE(c.message + " hash " + std::to_string(c.hash));
    char err[256] = "untouched";
    unsigned char out[64];
    size_t len = sizeof out;
    ASSERT_EQ(QVNCR_MD_hash(c.hash, c.message.data(), c.message.size(), out, &len, err), 1);
    EXPECT_EQ(static_cast<int>(len), QVNCR_MD_size(c.hash));
    EXPECT_EQ(Hex(out, len), c.expected);
    EXPECT_STREQ(err, "untouched");

    // The same digest fed one byte at a time, with the room exactly the size.
    EVP_MD_CTX* ctx = QVNCR_MD_new(c.hash, err);
    ASSERT_NE(ctx, nullptr);
    for (char ch : c.message) ASSERT_EQ(QVNCR_MD_update(ctx, &ch, 1, err), 1);
    len = static_cast<size_t>(QVNCR_MD_size(c.hash));
    ASSERT_EQ(QVNCR_MD_final(ctx, out, &len, err), 1);
    EXPECT_EQ(Hex(out, len), c.expected);
  }
}

TEST(Digest, SizesAndRefusals) {
  EXPECT_EQ(QVNCR_MD_size(1), 20);
  EXPECT_EQ(QVNCR_MD_size(2), 32);
  EXPECT_EQ(QVNCR_MD_size(0), 0);
  EXPECT_EQ(QVNCR_MD_size(3), 0);

  char err[256] = "";
  EXPECT_EQ(QVNCR_MD_new(3, err), nullptr);
  EXPECT_STREQ(err, "[MD_new]:argumento invalido (hash=3)");

  unsigned char out[64];
  size_t len = sizeof out;
  EXPECT_EQ(QVNCR_MD_hash(0, "abc", 3, out, &len, err), 0);
  EXPECT_STREQ(err, "[MD_new]:argumento invalido (hash=0)");

  // Too little room for a SHA-256 value: refused with the digest size; the
  // context is freed all the same (the sanitizer build would see a leak).
  EVP_MD_CTX* ctx = QVNCR_MD_new(2, err);
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(QVNCR_MD_update(ctx, "abc", 3, err), 1);
  len = 20;
  EXPECT_EQ(QVNCR_MD_final(ctx, out, &len, err), 0);
  EXPECT_STREQ(err, "[MD_final]:argumento invalido (szHash=32)");
  EXPECT_EQ(len, 20u);
}

TEST(DigestDeathTest, NullContextStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  char err[256];
  EXPECT_DEATH(QVNCR_MD_update(nullptr, "a", 1, err), "mdigest");
}

}  // namespace
