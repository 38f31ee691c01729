#include "common/Base64Simd.h"

#include <atomic>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QSE_BASE64_AVX2 1
#endif

namespace qse::base64simd {

namespace {
std::atomic<bool> gAllowed{true};
}  // namespace

bool SetAllowed(bool allowed) {
    return gAllowed.exchange(allowed);
}

#ifdef QSE_BASE64_AVX2

namespace {

#define QSE_AVX2 __attribute__((target("avx2")))

// Six-bit values (one a byte) to their alphabet characters.
QSE_AVX2 inline __m256i ToAlphabet(__m256i index) {
    const __m256i offsets = _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                             '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,
                                             'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                             '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    // 0..25 select 13, 26..51 select 0, 52..63 select 1..12.
    __m256i select = _mm256_subs_epu8(index, _mm256_set1_epi8(51));
    __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), index);
    select = _mm256_or_si256(select, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
    return _mm256_add_epi8(_mm256_shuffle_epi8(offsets, select), index);
}

}  // namespace

bool Available() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available && gAllowed.load(std::memory_order_relaxed);
}

QSE_AVX2 std::size_t EncodeBlocks(const unsigned char* in, std::size_t length, char* out) {
    // Each lane takes twelve bytes, each 32-bit element the three bytes of one group as [1,0,2,1].
    const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0, 2, 1, 4, 3, 5, 4,
                                            7, 6, 8, 7, 10, 9, 11, 10);
    std::size_t i = 0;
    for (; i + 28 <= length; i += 24, out += 32) {
        __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 12));
        __m256i x = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), spread);
        // Move the four six-bit fields of each group into bytes of their own.
        __m256i ac =
            _mm256_mulhi_epu16(_mm256_and_si256(x, _mm256_set1_epi32(0x0FC0FC00)), _mm256_set1_epi32(0x04000040));
        __m256i bd =
            _mm256_mullo_epi16(_mm256_and_si256(x, _mm256_set1_epi32(0x003F03F0)), _mm256_set1_epi32(0x01000010));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), ToAlphabet(_mm256_or_si256(ac, bd)));
    }
    return i;
}

QSE_AVX2 std::size_t DecodeBlocks(const unsigned char* in, std::size_t length, char* out) {
    const __m256i gather = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                                            10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i compact = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    const __m256i offsets = _mm256_setr_epi8(0, 0, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 19, 4, -65,
                                             -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    std::size_t i = 0;
    for (; i + 32 <= length; i += 32, out += 24) {
        __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        // The offset from character to value follows from the high nibble,
        // except that "/" shares its nibble with "+".
        __m256i high = _mm256_and_si256(_mm256_srli_epi32(c, 4), _mm256_set1_epi8(0x0F));
        __m256i shift =
            _mm256_add_epi8(_mm256_shuffle_epi8(offsets, high),
                            _mm256_and_si256(_mm256_cmpeq_epi8(c, _mm256_set1_epi8('/')), _mm256_set1_epi8(-3)));
        __m256i values = _mm256_add_epi8(c, shift);
        // A character belongs to the alphabet exactly when its value is below
        // 64 and encodes back to it.
        __m256i ok = _mm256_and_si256(
            _mm256_cmpeq_epi8(ToAlphabet(values), c),
            _mm256_cmpeq_epi8(_mm256_and_si256(values, _mm256_set1_epi8(char(0xC0))), _mm256_setzero_si256()));
        if (_mm256_movemask_epi8(ok) != -1) break;
        // Four six-bit values to one 24-bit number per 32-bit element, then its bytes in order.
        __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
        __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
        __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, gather), compact);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
    }
    return i;
}

#else

bool Available() {
    return false;
}
std::size_t EncodeBlocks(const unsigned char*, std::size_t, char*) {
    return 0;
}
std::size_t DecodeBlocks(const unsigned char*, std::size_t, char*) {
    return 0;
}

#endif

}  // namespace qse::base64simd
