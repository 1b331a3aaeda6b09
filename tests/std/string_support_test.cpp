// The kit's text operations: trimming, shortening, pruning, comparing,
// number conversion and reverse hexadecimal writing.
#include <clocale>
#include <cstring>
#include <string>

#include "kit.hpp"

using kstest::kit;

namespace {

// Exercises the kit's text operations mostly through tables of input and expected result. Many of
// them work in place on the caller's buffer, so tests copy each literal into a local array first
// and check the returned pointer as well as the text. Bounds get special attention: widths smaller
// than the ellipsis, texts longer than the comparison limit, numbers at the ends of their range
// and the end mark of written text.
struct TrimCase {
  const char* in;
  const char* ends_trimmed;  // leading and trailing white space removed
  const char* all_trimmed;   // every white-space character removed
};

TEST(StringSupport, TrimsEndsOrAllWhiteSpaceInPlace) {
  const TrimCase cases[] = {
      {"  abc  ", "abc", "abc"},
      {"   ", "", ""},
      {"", "", ""},
      {"abc", "abc", "abc"},
      {" smoothed pareto ", "smoothed pareto", "smoothedpareto"},
      {"\t\n\v\f\ra b\tc\r\n", "a b\tc", "abc"},
  };
  for (const TrimCase& c : cases) {
    // Two copies, since each operation overwrites its argument.
    char ends[64];
    char all[64];
    std::strcpy(ends, c.in);
    std::strcpy(all, c.in);
    kit().ksm_string_leading_and_trailing_spaces_remove(ends);
    EXPECT_STREQ(ends, c.ends_trimmed) << '"' << c.in << '"';
    // This operation returns the pointer it was given, so calls can be nested.
    EXPECT_EQ(kit().ksm_string_white_space_trim(all), all);
    EXPECT_STREQ(all, c.all_trimmed) << '"' << c.in << '"';
  }
}

TEST(StringSupport, ShortenPointsIntoTheCallersText) {
  char text[] = "abcdefghij";
  const char* shortened = kit().ksm_string_shorten(text, 7);
  EXPECT_STREQ(shortened, "...ghij");
  // For 10 characters cut to 7, the result starts at 10 - 7 = 3. The dots overwrite "def", and
  // "abc" stays in front of the returned pointer, so the caller's text is changed but not moved.
  EXPECT_EQ(shortened, text + 3);
  EXPECT_STREQ(text, "abc...ghij");

  char fits[] = "abcdefghij";
  // A text that already fits, or a negative width, comes back untouched.
  EXPECT_EQ(kit().ksm_string_shorten(fits, 10), fits);
  EXPECT_EQ(kit().ksm_string_shorten(fits, -1), fits);
  EXPECT_STREQ(fits, "abcdefghij");
}

TEST(StringSupport, ShortenBelowThreeStaysInsideTheText) {
  // A fixed buffer with a guard after the end mark: the ellipsis must not
  // reach past the text.
  char buf[16] = "abcdefghij";
  // The text fills 0 to 9 and its end mark is at 10, so the guard sits just behind it.
  buf[11] = 'G';
  // Width 2 starts at index 8, where a full three-dot ellipsis would overwrite the end mark at 10.
  // Only two dots are written.
  EXPECT_STREQ(kit().ksm_string_shorten(buf, 2), "..");
  EXPECT_STREQ(kit().ksm_string_shorten(buf, 0), "");
  EXPECT_EQ(buf[10], '\0');
  EXPECT_EQ(buf[11], 'G');
}

struct PruneCase {
  const char* in;
  int32_t max_length;
  KsmT_String_Prune_Side side;
  const char* out;
};

TEST(StringSupport, PruneCutsToExactlyTheWidth) {
  // The center cut shares the width less three dots between both ends, the odd character going to
  // the front: 8 leaves 5, split into "abc" and "ij", and 4 leaves 1, so no tail remains. A side
  // outside the three known values changes nothing.
  const PruneCase cases[] = {
      {"abcdefghij", 7, KsmC_String_Prune_Left, "...ghij"},
      {"abcdefghij", 7, KsmC_String_Prune_Right, "abcd..."},
      {"abcdefghij", 7, KsmC_String_Prune_Center, "ab...ij"},
      {"abcdefghij", 4, KsmC_String_Prune_Center, "a..."},
      {"abcdefghij", 5, KsmC_String_Prune_Center, "a...j"},
      {"abcdefghij", 8, KsmC_String_Prune_Center, "abc...ij"},
      {"abcdefghij", 2, KsmC_String_Prune_Right, ".."},
      {"abcdefghij", 3, KsmC_String_Prune_Left, "..."},
      {"abcdefghij", 0, KsmC_String_Prune_Left, ""},
      {"abcdefghij", 10, KsmC_String_Prune_Left, "abcdefghij"},
      {"abcdefghij", 11, KsmC_String_Prune_Right, "abcdefghij"},
      {"abcdefghij", -1, KsmC_String_Prune_Center, "abcdefghij"},
      {"abcdefghij", 7, static_cast<KsmT_String_Prune_Side>(3), "abcdefghij"},
  };
  for (const PruneCase& c : cases) {
    char buf[32];
    std::strcpy(buf, c.in);
    // Unlike shortening, pruning moves the result to the start of the buffer, even when the left
    // side is cut.
    EXPECT_EQ(kit().ksm_string_prune(buf, c.max_length, c.side), buf);
    EXPECT_STREQ(buf, c.out) << c.max_length << " side " << c.side;
  }
}

TEST(StringSupport, CountsOneCharacter) {
  EXPECT_EQ(kit().ksm_string_char_count("a,b,,c", ','), 3);
  EXPECT_EQ(kit().ksm_string_char_count("", ','), 0);
  EXPECT_EQ(kit().ksm_string_char_count("abc", 'x'), 0);
}

TEST(StringSupport, CompareOptionsTrimAndIgnoreCase) {
  struct Case {
    const char* s1;
    const char* s2;
    uint32_t options;
    int sign;
  };
  // Option 1 ignores case, 2 trims both ends and 3 does both. With 2 alone, " Abc" still sorts
  // before "abc " because 'A' is less than 'a'.
  const Case cases[] = {
      {" Abc", "abc ", 3, 0}, {" Abc", "abc ", 2, -1}, {"abc", "ABC", 1, 0}, {"abc", "abd", 1, -1},
      {"abc", "abc", 0, 0},   {"b", "a", 0, 1},        {"  x\t", "x", 2, 0}, {"", "   ", 2, 0},
  };
  for (const Case& c : cases) {
    int r = kit().ksm_string_compare(c.s1, c.s2, c.options);
    // Only the sign of the result is compared, not its size.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << '"' << c.s1 << "\" \"" << c.s2 << "\" " << c.options;
  }
  EXPECT_NE(kit().ksm_string_compare(" Abc", "abc ", 0), 0);
  EXPECT_EQ(kit().ksm_string_compare_proc("abc", "abc"), 0);
  EXPECT_LT(kit().ksm_string_compare_proc("ABC", "abc"), 0);
}

TEST(StringSupport, CompareWithTrimCutsLongTextsAt1023) {
  std::string a(1023, 'x');
  std::string b = a + "yyy";  // differs only after the cut
  // With trimming, only the first 1023 characters count, so these texts are equal; without it, the
  // longer one sorts after.
  EXPECT_EQ(kit().ksm_string_compare(a.c_str(), b.c_str(), KsmC_String_Compare_Trim_Spaces), 0);
  EXPECT_LT(kit().ksm_string_compare(a.c_str(), b.c_str(), 0), 0);
}

TEST(StringSupport, ToIntParsesStrictlyAndFlagsRange) {
  struct Case {
    const char* text;
    int32_t min, max;
    int32_t value;
    Boolean error;
  };
  // The prefix chooses the base: 0x1F is 31 and 017 is octal 15. Leading blanks are accepted,
  // trailing ones are not. A number outside min and max is returned with the error flag set, as
  // 500 is, but one too large for 32 bits gives 0. Empty text gives 0 without an error.
  const Case cases[] = {
      {"0x1F", 0, 100, 31, KSC_FALSE},
      {"017", 0, 100, 15, KSC_FALSE},
      {"  -42", -100, 100, -42, KSC_FALSE},
      {"+7", 0, 100, 7, KSC_FALSE},
      {"", 0, 100, 0, KSC_FALSE},
      {"12abc", 0, 100, 0, KSC_TRUE},
      {"12 ", 0, 100, 0, KSC_TRUE},
      {"abc", 0, 100, 0, KSC_TRUE},
      {"500", 0, 100, 500, KSC_TRUE},
      {"-1", 0, 100, -1, KSC_TRUE},
      {"2147483647", INT32_MIN, INT32_MAX, INT32_MAX, KSC_FALSE},
      {"-2147483648", INT32_MIN, INT32_MAX, INT32_MIN, KSC_FALSE},
      {"2147483648", INT32_MIN, INT32_MAX, 0, KSC_TRUE},
      {"99999999999999999999999", INT32_MIN, INT32_MAX, 0, KSC_TRUE},
  };
  for (const Case& c : cases) {
    // Starts as neither true nor false, so a call that does not set the flag fails.
    Boolean error = 2;
    EXPECT_EQ(kit().ksm_string_to_int(c.text, c.min, c.max, &error), c.value) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(StringSupport, ToDoubleUsesThePointWhateverTheLocale) {
  // A locale with a decimal comma, where one is installed.
  const char* comma_locales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
  // Copied at once, because later setlocale calls may overwrite the text it returns.
  std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  for (const char* l : comma_locales) {
    // A locale that is not installed returns null and the next is tried. If none is found, the
    // checks run under the current locale.
    if (std::setlocale(LC_NUMERIC, l) != nullptr) break;
  }
  // A conversion that followed a comma locale would stop at the point and return 2.
  EXPECT_DOUBLE_EQ(kit().ksm_string_to_double_unlocalize("2.5e3"), 2500.0);
  EXPECT_DOUBLE_EQ(kit().ksm_string_to_double_unlocalize("0.25xyz"), 0.25);
  EXPECT_EQ(kit().ksm_string_to_double_unlocalize("abc"), 0.0);
  EXPECT_EQ(kit().ksm_string_to_double_unlocalize(""), 0.0);
  // The locale belongs to the whole process, so later tests would otherwise inherit the change.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(StringSupport, ReverseHexWritesLeastSignificantDigitFirst) {
  struct Case {
    int bits;  // 32 or 64
    bool is_signed;
    int64_t num;
    const char* text;
  };
  // 0x1A3 is written as 3, A, 1. Negative numbers get a minus sign and then the digits of their
  // magnitude; for INT32_MIN that is 0x80000000, which does not fit a signed 32-bit integer, so a
  // plain negation would not do.
  const Case cases[] = {
      {32, false, 0x1A3, "3A1"},
      {32, false, 0, "0"},
      {32, false, 0xFFFFFFFF, "FFFFFFFF"},
      {32, true, -26, "-A1"},
      {32, true, 26, "A1"},
      {32, true, INT32_MIN, "-00000008"},
      {64, false, int64_t{1} << 32, "000000001"},
      {64, true, -255, "-FF"},
      {64, true, INT64_MIN, "-0000000000000008"},
  };
  for (const Case& c : cases) {
    // The longest result is a sign and 16 digits, 18 characters with the end mark.
    char buf[24];
    // The filler exposes a missing end mark: the comparison would read on into the Z characters.
    std::memset(buf, 'Z', sizeof buf);
    int n = 0;
    if (c.bits == 32 && !c.is_signed) {
      n = kit().ksm_string_reverse_hex_from_uint32(buf, static_cast<uint32_t>(c.num));
    } else if (c.bits == 32) {
      n = kit().ksm_string_reverse_hex_from_int32(buf, static_cast<int32_t>(c.num));
    } else if (!c.is_signed) {
      n = kit().ksm_string_reverse_hex_from_uint64(buf, static_cast<uint64_t>(c.num));
    } else {
      n = kit().ksm_string_reverse_hex_from_int64(buf, c.num);
    }
    EXPECT_STREQ(buf, c.text) << c.num;
    // The returned length counts the sign but not the end mark.
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.text))) << c.num;
  }
}

}  // namespace
