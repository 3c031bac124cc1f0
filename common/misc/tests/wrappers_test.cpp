#include "common/misc/wrappers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

// A failed allocation must come back as null here rather than stop the test.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

struct CopyCase {
  size_t size;
  const char* source;
  std::string expected;  // the 10 bytes of the destination afterwards ('#' = untouched)
};

TEST(Wrappers, BoundedCopyFillsAndTerminates) {
  const CopyCase cases[] = {
      {10, "abc", std::string("abc\0\0\0\0\0\0#", 10)},         // shorter: NULs, last byte untouched
      {10, "abcdefghijkl", std::string("abcdefghi\0", 10)},     // longer: cut, NUL at size - 1
      {10, "abcdefghi", std::string("abcdefghi\0", 10)},        // exactly size - 1
      {10, "abcdefgh", std::string("abcdefgh\0#", 10)},         // size - 2: NUL at size - 2 only
      {1, "abc", std::string("\0#########", 10)},               // size 1: only a NUL
      {4, "", std::string("\0\0\0#######", 10)},                // empty source
  };
  for (const auto& c : cases) {
    char dest[10];
    memset(dest, '#', sizeof dest);
    EXPECT_EQ(w_strncpy(dest, c.size, c.source), dest);
    EXPECT_EQ(std::string(dest, 10), c.expected) << "size " << c.size << " source " << c.source;
  }
}

TEST(Wrappers, GetenvReturnsValueWhole) {
  setenv("QVN_W_EMPTY", "", 1);
  setenv("QVN_W_LONG", std::string(300, 'x').c_str(), 1);
  unsetenv("QVN_W_UNSET");
  ASSERT_NE(w_getenv("QVN_W_EMPTY", W_GETENV_TEXTO, 10), nullptr);
  EXPECT_STREQ(w_getenv("QVN_W_EMPTY", W_GETENV_TEXTO, 10), "");
  EXPECT_EQ(w_getenv("QVN_W_UNSET", W_GETENV_NUMERO, 10), nullptr);
  // The maximum length does not cut the value, the kind does not convert it.
  EXPECT_EQ(std::string(w_getenv("QVN_W_LONG", W_GETENV_NUMERO, 128)), std::string(300, 'x'));
}

TEST(Wrappers, ReallocKeepsOrReleasesTheBlock) {
  char* p = static_cast<char*>(w_realloc(nullptr, 8));
  ASSERT_NE(p, nullptr);
  memcpy(p, "1234567", 8);
  p = static_cast<char*>(w_realloc(p, 4096));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "1234567");
  // A size of 0 releases the block (the leak checker sees it gone).
  EXPECT_EQ(w_realloc(p, 0), nullptr);
  // A resize that cannot succeed releases the old block and gives null.
  void* q = w_realloc(nullptr, 16);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(w_realloc(q, SIZE_MAX / 2), nullptr);
}

}  // namespace
