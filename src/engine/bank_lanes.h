// Banks as the kernels see them: the lanes' arrays and one bar.
//
// Plain data and declarations only, as batch_lanes.h: the SIMD files
// include it under other instruction sets.
#ifndef VELTRANE_BANK_LANES_H
#define VELTRANE_BANK_LANES_H

#include <cstddef>
#include <cstdint>

#include "batch_lanes.h"

namespace veltrane {
namespace batch {

// Samples of a lane's warm-up, its seeds: kWarmUp of kernels.h, which the
// SIMD files do not include.
constexpr int kBankSeeds = 4;

// Lanes of a bank's tile, and the multiple its arrays are padded to: 16,
// as VELTRANE_BANK_SIZE in the engine's header has it (a bar's lanes are
// independent, so a tile needs no more lanes for more chains in flight).
constexpr int kBankTile = 16;

// The arrays of a bank (see bank.h), each one entry a lane, padded to a
// multiple of kBankTile entries: the coefficients in the order of
// LaneBlock::k, the count of samples fed, and the memory of each lane as
// stored (inputs i-1, i-2 as given, outputs and BandPass's h as stored).
struct BankLanes {
    double *k[kMaxCoefficients];
    std::uint64_t *count;
    float *x1, *x2, *h1, *h2, *y1, *y2;
};

// One bar: lane l reads in[l * in_stride], writes out[l * out_stride] and
// has the bar when mask is null or mask[l * mask_stride] is nonzero.
struct BankBar {
    const float *in;
    std::ptrdiff_t in_stride;
    const unsigned char *mask;
    std::ptrdiff_t mask_stride;
    float *out;
    std::ptrdiff_t out_stride;
};

// The bar for lanes [from, to) of a bank of `lanes` lanes (from a multiple
// of 4, to at most lanes rounded up to a multiple of kBankTile): each lane of
// the bar moved on by one sample, its seeds while its count is below 4,
// exactly as veltrane_state_push.
using BankPushFn = void (*)(Filter, const BankLanes &, const BankBar &, std::int64_t from,
                            std::int64_t to, std::int64_t lanes);

void bank_push_sse2(Filter, const BankLanes &, const BankBar &, std::int64_t from,
                    std::int64_t to, std::int64_t lanes);
void bank_push_avx2(Filter, const BankLanes &, const BankBar &, std::int64_t from,
                    std::int64_t to, std::int64_t lanes);
void bank_push_avx512(Filter, const BankLanes &, const BankBar &, std::int64_t from,
                      std::int64_t to, std::int64_t lanes);
void bank_push_simd128(Filter, const BankLanes &, const BankBar &, std::int64_t from,
                       std::int64_t to, std::int64_t lanes);

}  // namespace batch
}  // namespace veltrane

#endif
