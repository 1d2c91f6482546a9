// What state and bank snapshots share: a state's fields as they are
// written, little-endian words, and the rule that a snapshot holds only
// what a series produces.
#ifndef VELTRANE_ENGINE_SNAPSHOT_FIELDS_H
#define VELTRANE_ENGINE_SNAPSHOT_FIELDS_H

#include <cstdint>
#include <cstring>

#include "state.h"

namespace veltrane {
namespace engine {

// A state's fields as they are written: memory[] as bit patterns, in the
// order x1, x2, h1, h2, y1, y2.
struct Fields {
    std::int32_t filter, period, ss_period;
    std::uint64_t count;
    std::uint32_t memory[6];
};

inline Fields fields_of(const veltrane_state &s)
{
    Fields f;
    f.filter = s.filter;
    f.period = s.period;
    f.ss_period = s.ss_period;
    f.count = s.count;
    static_assert(sizeof f.memory == sizeof s.memory, "six words");
    std::memcpy(f.memory, s.memory, sizeof f.memory);
    return f;
}

inline void put_le(unsigned char *at, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline std::uint64_t get_le(const unsigned char *at, int bytes)
{
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= static_cast<std::uint64_t>(at[i]) << (8 * i);
    return v;
}

inline std::int32_t signed32(std::uint64_t v)
{
    const std::uint32_t u = static_cast<std::uint32_t>(v);
    std::int32_t s;
    std::memcpy(&s, &u, sizeof s);  // two's complement, as written
    return s;
}

inline std::uint32_t unsigned32(std::int32_t s)
{
    std::uint32_t u;
    std::memcpy(&u, &s, sizeof u);
    return u;
}

inline bool is_nan(std::uint32_t bits) { return (bits & 0x7FFFFFFFu) > 0x7F800000u; }

// Whether some series fed to the filter from its start gives these fields
// (the periods aside, which may be anything): what init and push/run make
// and nothing else.  For k = 1, 2 the entries x_k, h_k, y_k belong to
// sample count-k:
//   - none yet (count < k): all +0.0, as init leaves them;
//   - a seed (index < 4): h_k = +0.0, y_k = x_k bit for bit (Veltrane,
//     SuperSmoother) or +0.0 (HighPass, BandPass);
//   - a computed sample: y_k and h_k may be any value, but a NaN is
//     0x7FC00000, as stored.
// Only BandPass has a high-pass stage and a second period; elsewhere h
// is +0.0 and ss_period 0.
inline bool produced_by_a_series(const Fields &f)
{
    const bool band = f.filter == VELTRANE_FILTER_BAND_PASS;
    const bool copies = f.filter == VELTRANE_FILTER_VELTRANE ||
                        f.filter == VELTRANE_FILTER_SUPER_SMOOTHER;
    if (!band && f.ss_period != 0)
        return false;
    for (std::uint64_t k = 1; k <= 2; ++k) {
        const std::uint32_t x = f.memory[k - 1], h = f.memory[k + 1], y = f.memory[k + 3];
        if (!band && h != 0)
            return false;
        if (f.count < k) {
            if (x != 0 || h != 0 || y != 0)
                return false;
        } else if (f.count - k < static_cast<std::uint64_t>(kWarmUp)) {
            if (h != 0 || y != (copies ? x : 0u))
                return false;
        } else if ((is_nan(y) && y != kCanonicalNaNBits) || (is_nan(h) && h != kCanonicalNaNBits)) {
            return false;
        }
    }
    return true;
}

}  // namespace engine
}  // namespace veltrane

#endif
