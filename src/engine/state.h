// What the state functions share: the layout of veltrane_state as the
// kernels see it, and the making of a state from its fields.
//
// The struct of the header holds the kernels' objects as plain words:
// coefficients[] the bytes of the filter's step (its weights, doubles),
// memory[] the bytes of a veltrane::Memory.  Between two calls the memory
// holds the previous outputs as stored: seeds as copied, a computed NaN as
// 0x7FC00000 (see settle), so that a state's bytes, and its snapshot, do
// not depend on how the series was split nor on the platform.
#ifndef VELTRANE_ENGINE_STATE_H
#define VELTRANE_ENGINE_STATE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "kernels.h"
#include "veltrane_engine.h"

namespace veltrane {
namespace engine {

static_assert(sizeof(veltrane_state) == VELTRANE_STATE_SIZE, "the header's size");
static_assert(offsetof(veltrane_state, count) == 48 && offsetof(veltrane_state, filter) == 56 &&
                  offsetof(veltrane_state, memory) == 68,
              "the same layout on every platform");
static_assert(sizeof(Memory) == sizeof(veltrane_state::memory) &&
                  std::is_trivially_copyable<Memory>::value,
              "memory[] holds a Memory");

inline bool known_filter(std::int32_t filter)
{
    return filter >= VELTRANE_FILTER_VELTRANE && filter <= VELTRANE_FILTER_BAND_PASS;
}

inline Memory memory_of(const veltrane_state &s)
{
    Memory m;
    std::memcpy(&m, s.memory, sizeof m);
    return m;
}

inline void set_memory(veltrane_state &s, const Memory &m)
{
    std::memcpy(s.memory, &m, sizeof m);
}

template <class Step>
inline Step step_of(const veltrane_state &s)
{
    static_assert(sizeof(Step) <= sizeof s.coefficients && std::is_trivially_copyable<Step>::value,
                  "coefficients[] holds the step");
    Step step;
    std::memcpy(&step, s.coefficients, sizeof step);
    return step;
}

// The memory as stored after `count` samples: the entries of output index
// 4 or more (y1 and h1 are those of index count-1, y2 and h2 of count-2)
// are computed values, and a computed NaN becomes 0x7FC00000; seeds stay
// as copied.
inline void settle(Memory &m, std::uint64_t count)
{
    if (count > kWarmUp) {
        m.y1 = stored(m.y1);
        m.h1 = stored(m.h1);
    }
    if (count > kWarmUp + 1) {
        m.y2 = stored(m.y2);
        m.h2 = stored(m.h2);
    }
}

// A whole state: the filter's coefficients computed from its periods
// (under the library's FP state), then count and memory as given.  The
// filter must be known.
veltrane_state make_state(std::int32_t filter, std::int32_t period, std::int32_t ss_period,
                          std::uint64_t count, const Memory &memory);

}  // namespace engine
}  // namespace veltrane

#endif
