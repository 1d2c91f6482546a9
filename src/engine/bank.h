// A bank's memory: a header of 64 bytes, then one array per field, each
// `padded` entries long (the lanes rounded up to a multiple of kBankTile), so
// that every array starts 64 bytes after a multiple of 64 from the bank:
//
//   offset           array
//   64               k[6][padded]   doubles: the coefficients, as LaneBlock::k
//   64 + 48 padded   count[padded]  uint64: samples fed since the start
//   64 + 56 padded   x1, x2, h1, h2, y1, y2 [padded] floats: the memory
//   64 + 80 padded   period, ss_period [padded] int32
//   64 + 88 padded   end
//
// Native byte order and no pointer: a bank copied anywhere on the same
// platform is the same bank.  Padding entries stay zero.
#ifndef VELTRANE_ENGINE_BANK_H
#define VELTRANE_ENGINE_BANK_H

#include <cstddef>
#include <cstdint>

#include "bank_lanes.h"
#include "state.h"

namespace veltrane {
namespace engine {

// 'V' 'L' 'T' 'K' read as a little-endian word: a bank made by init or
// restore.
constexpr std::uint32_t kBankMagic = 0x4B544C56u;

struct BankHeader {
    std::uint32_t magic;
    std::int32_t filter;  // VELTRANE_FILTER_*
    std::int32_t lanes;
    std::uint32_t reserved[13];  // 0
};
static_assert(sizeof(BankHeader) == 64, "the header's 64 bytes");

constexpr std::size_t kBankHeaderBytes = 64;
constexpr std::size_t kBankLaneBytes = 88;  // 6 doubles, a uint64, 6 floats, 2 int32
static_assert(kBankLaneBytes == 6 * 8 + 8 + 6 * 4 + 2 * 4, "a lane's bytes");

// Lanes rounded up to a multiple of kBankTile.
inline std::int64_t padded_lanes(std::int64_t lanes)
{
    return (lanes + batch::kBankTile - 1) / batch::kBankTile * batch::kBankTile;
}

// A view of a bank's arrays (its header checked by the caller).
struct BankView {
    BankHeader *header;
    batch::BankLanes lanes;
    std::int32_t *period, *ss_period;
};

inline BankView view_of(void *bank, std::int64_t lanes)
{
    unsigned char *const base = static_cast<unsigned char *>(bank);
    const std::size_t p = static_cast<std::size_t>(padded_lanes(lanes));
    BankView v;
    v.header = static_cast<BankHeader *>(bank);
    double *k = reinterpret_cast<double *>(base + kBankHeaderBytes);
    for (int c = 0; c < batch::kMaxCoefficients; ++c)
        v.lanes.k[c] = k + static_cast<std::size_t>(c) * p;
    v.lanes.count = reinterpret_cast<std::uint64_t *>(base + kBankHeaderBytes + 48 * p);
    float *m = reinterpret_cast<float *>(base + kBankHeaderBytes + 56 * p);
    v.lanes.x1 = m;
    v.lanes.x2 = m + p;
    v.lanes.h1 = m + 2 * p;
    v.lanes.h2 = m + 3 * p;
    v.lanes.y1 = m + 4 * p;
    v.lanes.y2 = m + 5 * p;
    v.period = reinterpret_cast<std::int32_t *>(base + kBankHeaderBytes + 80 * p);
    v.ss_period = v.period + p;
    return v;
}

// The size of a bank of `lanes` lanes, or 0 when it is negative or the
// bank would exceed PTRDIFF_MAX bytes.
std::size_t bank_bytes(std::int64_t lanes);

// Lane l of v made the state s (its filter the bank's): coefficients,
// count, memory and periods.
void put_lane(const BankView &v, std::int64_t l, const veltrane_state &s);
veltrane_state lane_state(const BankView &v, std::int64_t l, std::int32_t filter);

}  // namespace engine
}  // namespace veltrane

#endif
