// Text operations of the model-support kit.
#include "ksm_string_support.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ks_frame.hpp"

namespace {

// Indexed with the low four bits of a number, so the index stays within 0 to 15.
const char hex_digit_lookup_array[] = "0123456789ABCDEF";

// The standard classification's white space, independent of the locale.
bool ksm_is_white(char c) {
  // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Copies at most 1,023 characters of `text` into `buf`.
void ksm_copy_1023(char (&buf)[1024], const char* text) {
  std::strncpy(buf, text, sizeof buf - 1);
  // strncpy writes no end mark when the text fills the space it was given, so the last byte is set
  // here.
  buf[sizeof buf - 1] = '\0';
}

}  // namespace

namespace {

// The hexadecimal digits of num, least significant first, then the end mark.
template <class Unsigned>
int reverse_hex(char* str, Unsigned num) {
  int count = 0;
  // The test comes last so that zero still yields one digit.
  do {
    str[count++] = hex_digit_lookup_array[num & 0xFu];
    num >>= 4;
  } while (num != 0);
  str[count] = '\0';
  return count;
}

// A signed number: a minus sign before the unsigned form of its magnitude,
// negated on the unsigned pattern so that the most negative value stays
// itself.
template <class Unsigned, class Signed>
int signed_reverse_hex(char* str, Signed num, int (*unsigned_form)(char*, Unsigned)) {
  if (num >= 0) return unsigned_form(str, static_cast<Unsigned>(num));
  str[0] = '-';
  return unsigned_form(str + 1, Unsigned{0} - static_cast<Unsigned>(num)) + 1;
}

}  // namespace

extern "C" {

void ksm_string_leading_and_trailing_spaces_remove(char* string) {
  KS_FUNCTION("ksm_string_leading_and_trailing_spaces_remove (string)");
  if (string == nullptr) return;
  size_t lead = 0;
  while (ksm_is_white(string[lead])) ++lead;
  if (string[lead] == '\0') {
    string[0] = '\0';
    return;
  }
  size_t end = std::strlen(string);
  while (end > lead && ksm_is_white(string[end - 1])) string[--end] = '\0';
  // The extra byte carries the end mark along. For "  ab ", lead is 2 and end is 4, so three bytes
  // move to the front.
  if (lead > 0) std::memmove(string, string + lead, end - lead + 1);
}

// Removes white space inside the text as well as at its ends, in place: " a b " becomes "ab". The
// write position never passes the read position.
char* ksm_string_white_space_trim(char* str) {
  KS_FUNCTION("ksm_string_white_space_trim (str)");
  if (str == nullptr) return str;
  char* out = str;
  for (const char* in = str; *in != '\0'; ++in) {
    if (!ksm_is_white(*in)) *out++ = *in;
  }
  *out = '\0';
  return str;
}

// Keeps the end of the text and returns a pointer into the caller's buffer, so a heap block must
// still be freed through the original pointer. "abcdefgh" cut to 5 gives "...gh".
char* ksm_string_shorten(char* long_string, int32_t max_length) {
  KS_FUNCTION("ksm_string_shorten (long_string, max_length)");
  if (long_string == nullptr) return long_string;
  size_t length = std::strlen(long_string);
  // A negative limit turns into a huge unsigned value and leaves the text as it is.
  if (static_cast<uint32_t>(max_length) >= length) return long_string;
  char* start = long_string + (length - static_cast<size_t>(max_length));
  // Below three characters only the kept tail turns into dots, so the
  // ellipsis never runs past the end of the text.
  size_t dots = max_length < 3 ? static_cast<size_t>(max_length) : 3;
  std::memset(start, '.', dots);
  return start;
}

int32_t ksm_string_char_count(const char* string, char character) {
  KS_FUNCTION("ksm_string_char_count (string, character)");
  if (string == nullptr) return 0;
  int32_t count = 0;
  for (const char* p = string; *p != '\0'; ++p) {
    if (*p == character) ++count;
  }
  return count;
}

int ksm_string_compare(const char* s1, const char* s2, uint32_t options) {
  KS_FUNCTION("ksm_string_compare (s1, s2, options)");
  if (s1 == nullptr) s1 = "";
  if (s2 == nullptr) s2 = "";
  char copy1[1024];
  char copy2[1024];
  // Trimming edits its argument, so it works on copies. With this option, text past the first
  // 1,023 characters, leading spaces included, does not affect the result.
  if (options & KsmC_String_Compare_Trim_Spaces) {
    ksm_copy_1023(copy1, s1);
    ksm_copy_1023(copy2, s2);
    ksm_string_leading_and_trailing_spaces_remove(copy1);
    ksm_string_leading_and_trailing_spaces_remove(copy2);
    s1 = copy1;
    s2 = copy2;
  }
  if (options & KsmC_String_Compare_Ignore_Case) return strcasecmp(s1, s2);
  return std::strcmp(s1, s2);
}

// Each argument is the string itself, not the address of a string pointer as qsort would pass for
// an array of char pointers.
int ksm_string_compare_proc(const void* str1, const void* str2) {
  KS_FUNCTION("ksm_string_compare_proc (str1, str2)");
  return ksm_string_compare(static_cast<const char*>(str1), static_cast<const char*>(str2), 0);
}

int32_t ksm_string_to_int(const char* string, int32_t min_value, int32_t max_value,
                          Boolean* error_ptr) {
  KS_FUNCTION("ksm_string_to_int (string, min_value, max_value, error_ptr)");
  Boolean error = KSC_FALSE;
  int32_t result = 0;
  char* rest = nullptr;
  // strtoll sets errno on overflow but never clears it, so an older ERANGE would be taken for a
  // failure.
  errno = 0;
  // Base 0 lets the prefix choose: "0x1F" gives 31 and "010" gives 8.
  long long value = std::strtoll(string ? string : "", &rest, 0);
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX || *rest != '\0') {
    error = KSC_TRUE;
  } else {
    result = static_cast<int32_t>(value);
    // A number outside the limits is still returned, with the error flag set; overflow or trailing
    // characters give 0 instead.
    error = result < min_value || result > max_value;
  }
  if (error_ptr != nullptr) *error_ptr = error;
  return result;
}

double ksm_string_to_double_unlocalize(const char* string) {
  KS_FUNCTION("ksm_string_to_double_unlocalize (string)");
  if (string == nullptr) return 0.0;
  prg_string_posix_locale_begin();
  // strtod takes its decimal sign from the current locale, hence the surrounding pair of calls. An
  // early return added between them would skip the closing one.
  double value = std::strtod(string, nullptr);
  prg_string_posix_locale_end();
  return value;
}

// Shortens in place to exactly max_length characters, dots included. With a limit of 6,
// "abcdefghij" becomes "...hij", "abc..." or "ab...j" for left, right and center.
char* ksm_string_prune(char* string, int32_t max_length, KsmT_String_Prune_Side side) {
  KS_FUNCTION("ksm_string_prune (string, max_length, side)");
  if (string == nullptr) return string;
  size_t length = std::strlen(string);
  if (static_cast<uint32_t>(max_length) >= length) return string;
  size_t max = static_cast<size_t>(max_length);
  // No room for text beside the dots, so the side is not consulted.
  if (max <= 3) {
    std::memset(string, '.', max);
    string[max] = '\0';
    return string;
  }
  switch (side) {
    case KsmC_String_Prune_Left:
      // Source and target can overlap when little is cut, so memcpy would not do.
      std::memmove(string + 3, string + length - (max - 3), max - 3);
      std::memset(string, '.', 3);
      break;
    case KsmC_String_Prune_Right:
      std::memset(string + max - 3, '.', 3);
      break;
    case KsmC_String_Prune_Center: {
      size_t c = max / 2;
      // The c - 1 leading characters, three dots and this tail add up to max; at a limit of 4 the
      // tail is empty.
      size_t tail = max - c - 2;
      std::memmove(string + c + 2, string + length - tail, tail);
      std::memset(string + c - 1, '.', 3);
      break;
    }
    default:
      return string;
  }
  string[max] = '\0';
  return string;
}

int ksm_string_reverse_hex_from_uint32(char* str, uint32_t num) {
  KS_FUNCTION("ksm_string_reverse_hex_from_uint32 (str, num)");
  return reverse_hex(str, num);
}

int ksm_string_reverse_hex_from_int32(char* str, int32_t num) {
  KS_FUNCTION("ksm_string_reverse_hex_from_int32 (str, num)");
  return signed_reverse_hex<uint32_t>(str, num, ksm_string_reverse_hex_from_uint32);
}

int ksm_string_reverse_hex_from_uint64(char* str, uint64_t num) {
  KS_FUNCTION("ksm_string_reverse_hex_from_uint64 (str, num)");
  return reverse_hex(str, num);
}

int ksm_string_reverse_hex_from_int64(char* str, int64_t num) {
  KS_FUNCTION("ksm_string_reverse_hex_from_int64 (str, num)");
  return signed_reverse_hex<uint64_t>(str, num, ksm_string_reverse_hex_from_uint64);
}

}  // extern "C"
