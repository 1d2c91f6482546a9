// The size rules that every strided call of the engine applies to the
// objects it reads and writes: each within PTRDIFF_MAX bytes, so that every
// byte offset a kernel forms is a ptrdiff_t, and outputs that never share an
// element.  Computed without overflow from sizes and strides of any value.
#ifndef VELTRANE_LAYOUT_H
#define VELTRANE_LAYOUT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace veltrane {
namespace layout {

// One dimension of an object: its size and the magnitude of its stride,
// in elements.
struct Dim {
    std::int64_t size, stride;
};

// |s|; PTRDIFF_MIN, whose magnitude no ptrdiff_t holds (and whose negation
// in 64 bits is undefined), as INT64_MAX: beyond every extent allowed.
inline std::int64_t magnitude(std::ptrdiff_t s)
{
    if (s == PTRDIFF_MIN)
        return INT64_MAX;
    return s < 0 ? -static_cast<std::int64_t>(s) : static_cast<std::int64_t>(s);
}

// Largest element offset from an object's first element to its last when
// its elements are `element` bytes: PTRDIFF_MAX / element - 1 (for floats
// 2^61 - 2, or 2^29 - 2 where ptrdiff_t is 32 bits), so that the object,
// extent + 1 elements, is at most PTRDIFF_MAX bytes.
constexpr std::int64_t max_extent(std::size_t element)
{
    return static_cast<std::int64_t>(PTRDIFF_MAX / static_cast<std::ptrdiff_t>(element)) - 1;
}

// Largest offset, |stride| * (size - 1) summed over the dimensions of size
// > 1, or -1 when it exceeds `limit`.  Sizes and strides are at most
// INT64_MAX, so no product or sum here overflows.
inline std::int64_t extent(const Dim *d, int n, std::int64_t limit)
{
    std::int64_t sum = 0;
    for (int i = 0; i < n; ++i) {
        if (d[i].size <= 1 || d[i].stride == 0)
            continue;
        if (d[i].size - 1 > limit / d[i].stride)
            return -1;
        const std::int64_t e = (d[i].size - 1) * d[i].stride;
        if (e > limit - sum)
            return -1;
        sum += e;
    }
    return sum;
}

// No two outputs on one element: with the dimensions of size > 1 sorted by
// |stride|, each |stride| >= 1 and >= the previous |stride| times its size.
// Sorts `d`.
inline bool distinct(Dim *d, int n)
{
    std::sort(d, d + n, [](const Dim &a, const Dim &b) { return a.stride < b.stride; });
    std::int64_t need = 1;
    for (int i = 0; i < n; ++i) {
        if (d[i].size <= 1)
            continue;
        if (d[i].stride < need)
            return false;
        need = d[i].stride > INT64_MAX / d[i].size ? INT64_MAX : d[i].stride * d[i].size;
    }
    return true;
}

}  // namespace layout
}  // namespace veltrane

#endif
