/*
 * Converts between decimal text and packed digits, two per byte with the first in the high nibble:
 * "123" becomes 0x12 0x30. Bad digits make the result -1 but do not stop either loop.
 */
#include "platform/utiles/bcd.h"

int PackBCD(const char* text, unsigned char* dest, int digits) {
  if (dest == nullptr || digits <= 0) return digits == 0 ? 0 : -1;
  int rc = 0;
  bool ended = text == nullptr;
  for (int i = 0; i < digits; ++i) {
    unsigned nibble = 0;
    // Once the terminator is seen, text is not read again and the remaining digits are stored as
    // 0.
    if (!ended && text[i] == '\0') ended = true;
    if (ended) {
      rc = -1;
    } else {
      char c = text[i];
      if (c < '0' || c > '9') rc = -1;
      nibble = static_cast<unsigned char>(c) & 0x0F;
    }
    unsigned char& byte = dest[i / 2];
    if (i % 2 == 0) {
      // Assigns the whole byte, so old contents of dest do not survive.
      byte = static_cast<unsigned char>(nibble << 4);
    } else {
      byte = static_cast<unsigned char>(byte | nibble);
    }
  }
  return rc;
}

int UnpackBCD(const unsigned char* source, int source_digits, int digits, char* text) {
  if (text == nullptr) return -1;
  // Emptied before the other checks, so a rejected call still leaves a valid string.
  text[0] = '\0';
  if (source == nullptr || digits < 0 || digits > source_digits) return -1;
  int rc = 0;
  for (int i = 0; i < digits; ++i) {
    unsigned char byte = source[i / 2];
    unsigned nibble = (i % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
    if (nibble > 9) {
      rc = -1;
      text[i] = '?';
    } else {
      text[i] = static_cast<char>('0' + nibble);
    }
  }
  text[digits] = '\0';
  return rc;
}
