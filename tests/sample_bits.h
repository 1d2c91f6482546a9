// Samples as bits, and the rule by which an output matches its expected
// value: the same bits, every one of them.  Seeds are copies and keep their
// bits, NaN payloads included; a NaN the recursion computed (index 4 on) is
// the canonical 0x7FC00000 on every target.
#ifndef VELTRANE_TESTS_SAMPLE_BITS_H
#define VELTRANE_TESTS_SAMPLE_BITS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace veltrane_test {

inline std::uint32_t bits(float v)
{
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

inline std::vector<float> floats(const std::vector<std::uint32_t> &words)
{
    std::vector<float> v(words.size());
    if (!v.empty())
        std::memcpy(v.data(), words.data(), v.size() * sizeof(float));
    return v;
}

inline bool is_nan_bits(std::uint32_t b) { return (b & 0x7FFFFFFFu) > 0x7F800000u; }

inline bool sample_matches(std::size_t /*index*/, std::uint32_t got, std::uint32_t want)
{
    return got == want;
}

// Index of the first of n outputs that does not match, or -1.
inline long first_difference(const std::uint32_t *want, const float *got, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (!sample_matches(i, bits(got[i]), want[i]))
            return static_cast<long>(i);
    return -1;
}

}  // namespace veltrane_test

#endif
