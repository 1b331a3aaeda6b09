/*
 * Text operations of the model-support kit: trimming, shortening and
 * pruning to a display width, counting, comparing with options, number
 * conversion, and reverse hexadecimal writing. All work on zero-terminated
 * texts; several change the caller's text in place.
 */
#ifndef KSM_STRING_SUPPORT_H
#define KSM_STRING_SUPPORT_H

#include <stdint.h>

#include "kestrom.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum KsmT_String_Prune_Side {
  KsmC_String_Prune_Left = 0,
  KsmC_String_Prune_Right = 1,
  KsmC_String_Prune_Center = 2
} KsmT_String_Prune_Side;

/* Option flags of ksm_string_compare. */
#define KsmC_String_Compare_Ignore_Case 1u
#define KsmC_String_Compare_Trim_Spaces 2u

KS_API void ksm_string_leading_and_trailing_spaces_remove(char* string);
KS_API char* ksm_string_white_space_trim(char* str);
KS_API char* ksm_string_shorten(char* long_string, int32_t max_length);
KS_API int32_t ksm_string_char_count(const char* string, char character);
KS_API int ksm_string_compare(const char* s1, const char* s2, uint32_t options);
KS_API int ksm_string_compare_proc(const void* str1, const void* str2);
KS_API int32_t ksm_string_to_int(const char* string, int32_t min_value, int32_t max_value,
                                 Boolean* error_ptr);
KS_API double ksm_string_to_double_unlocalize(const char* string);
KS_API char* ksm_string_prune(char* string, int32_t max_length, KsmT_String_Prune_Side side);

/* The writers need room for 8 (32-bit) or 16 (64-bit) digits, a sign and
 * the end mark. */
KS_API int ksm_string_reverse_hex_from_uint32(char* str, uint32_t num);
KS_API int ksm_string_reverse_hex_from_int32(char* str, int32_t num);
KS_API int ksm_string_reverse_hex_from_uint64(char* str, uint64_t num);
KS_API int ksm_string_reverse_hex_from_int64(char* str, int64_t num);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KSM_STRING_SUPPORT_H */
