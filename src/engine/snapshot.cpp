// Snapshots of a state: a fixed little-endian layout (see the header),
// written and read byte by byte, so that the bytes are the same whatever
// the host's byte order, and checked field by field before anything is
// written: a snapshot is taken whole or refused.
//
// Layout 2 is layout 1 with the version 2 and the CRC-32C of its first 48
// bytes appended (crc32c.h): a snapshot is written in layout 2 only; both
// are read.
#include "crc32c.h"
#include "state.h"

namespace veltrane {
namespace engine {

namespace {

// 'V' 'L' 'T' 'S' read as a little-endian word.
constexpr std::uint32_t kMagic = 0x53544C56u;
constexpr std::uint16_t kVersion = 2;  // written
constexpr std::uint16_t kVersionWithoutCrc = 1;  // read too

// Offsets of the fields, the same in both layouts; layout 2 adds the CRC
// of bytes [0, kCrcAt) at kCrcAt.
constexpr std::size_t kMagicAt = 0, kVersionAt = 4, kFilterAt = 6, kPeriodAt = 8,
                      kSsPeriodAt = 12, kCountAt = 16, kMemoryAt = 24, kCrcAt = 48;
static_assert(kMemoryAt + 6 * 4 == VELTRANE_SNAPSHOT_SIZE_V1, "the header's size of layout 1");
static_assert(kCrcAt == VELTRANE_SNAPSHOT_SIZE_V1 && kCrcAt + 4 == VELTRANE_SNAPSHOT_SIZE,
              "the header's size of layout 2");

// A state's fields as they are written: memory[] as bit patterns, in the
// order x1, x2, h1, h2, y1, y2.
struct Fields {
    std::int32_t filter, period, ss_period;
    std::uint64_t count;
    std::uint32_t memory[6];
};

Fields fields_of(const veltrane_state &s)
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

void put_le(unsigned char *at, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint64_t get_le(const unsigned char *at, int bytes)
{
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= static_cast<std::uint64_t>(at[i]) << (8 * i);
    return v;
}

std::int32_t signed32(std::uint64_t v)
{
    const std::uint32_t u = static_cast<std::uint32_t>(v);
    std::int32_t s;
    std::memcpy(&s, &u, sizeof s);  // two's complement, as written
    return s;
}

std::uint32_t unsigned32(std::int32_t s)
{
    std::uint32_t u;
    std::memcpy(&u, &s, sizeof u);
    return u;
}

bool is_nan(std::uint32_t bits) { return (bits & 0x7FFFFFFFu) > 0x7F800000u; }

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
bool produced_by_a_series(const Fields &f)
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

}  // namespace

}  // namespace engine
}  // namespace veltrane

using namespace veltrane;
using namespace veltrane::engine;

extern "C" VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL veltrane_state_snapshot(
    const veltrane_state *state, void *snapshot, size_t size)
{
    if (!state || !snapshot)
        return VELTRANE_ERROR_ARGUMENT;
    const Fields f = fields_of(*state);
    if (!known_filter(f.filter) || !produced_by_a_series(f))
        return VELTRANE_ERROR_STATE;  // a snapshot is always one restore takes
    if (size < VELTRANE_SNAPSHOT_SIZE)
        return VELTRANE_ERROR_SIZE;
    // Made whole here, then copied: the caller's buffer gets the bytes
    // once, and the CRC is of exactly the bytes written.
    unsigned char b[VELTRANE_SNAPSHOT_SIZE];
    put_le(b + kMagicAt, kMagic, 4);
    put_le(b + kVersionAt, kVersion, 2);
    put_le(b + kFilterAt, static_cast<std::uint64_t>(f.filter), 2);
    put_le(b + kPeriodAt, unsigned32(f.period), 4);
    put_le(b + kSsPeriodAt, unsigned32(f.ss_period), 4);
    put_le(b + kCountAt, f.count, 8);
    for (int i = 0; i < 6; ++i)
        put_le(b + kMemoryAt + 4 * i, f.memory[i], 4);
    put_le(b + kCrcAt, crc32c(b, kCrcAt), 4);
    std::memcpy(snapshot, b, sizeof b);
    return VELTRANE_OK;
}

namespace {

// The state of a snapshot, or the code that refuses it, checked in the
// header's order.
int read_snapshot(const void *snapshot, size_t size, veltrane_state &out)
{
    if (size != VELTRANE_SNAPSHOT_SIZE && size != VELTRANE_SNAPSHOT_SIZE_V1)
        return VELTRANE_ERROR_SIZE;
    const unsigned char *at = static_cast<const unsigned char *>(snapshot);
    if (get_le(at + kMagicAt, 4) != kMagic)
        return VELTRANE_ERROR_MAGIC;
    // A layout is its version and its size: a layout-2 snapshot whose
    // version reads 1 is not taken as one without a CRC, nor a layout-1
    // snapshot grown by four bytes as one with.
    const std::uint64_t version = get_le(at + kVersionAt, 2);
    const std::size_t size_of_layout = version == kVersion             ? VELTRANE_SNAPSHOT_SIZE
                                       : version == kVersionWithoutCrc ? VELTRANE_SNAPSHOT_SIZE_V1
                                                                       : 0;
    if (size != size_of_layout)
        return VELTRANE_ERROR_VERSION;
    if (version == kVersion && get_le(at + kCrcAt, 4) != crc32c(at, kCrcAt))
        return VELTRANE_ERROR_CHECKSUM;
    Fields f;
    f.filter = static_cast<std::int32_t>(get_le(at + kFilterAt, 2));
    if (!known_filter(f.filter))
        return VELTRANE_ERROR_FILTER;
    f.period = signed32(get_le(at + kPeriodAt, 4));
    f.ss_period = signed32(get_le(at + kSsPeriodAt, 4));
    f.count = get_le(at + kCountAt, 8);
    for (int i = 0; i < 6; ++i)
        f.memory[i] = static_cast<std::uint32_t>(get_le(at + kMemoryAt + 4 * i, 4));
    if (!produced_by_a_series(f))
        return VELTRANE_ERROR_SNAPSHOT;
    Memory m;
    std::memcpy(&m, f.memory, sizeof m);
    out = make_state(f.filter, f.period, f.ss_period, f.count, m);
    return VELTRANE_OK;
}

}  // namespace

extern "C" VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL veltrane_state_restore(
    veltrane_state *state, const void *snapshot, size_t size)
{
    if (!state || !snapshot)
        return VELTRANE_ERROR_ARGUMENT;
    veltrane_state s;
    const int rc = read_snapshot(snapshot, size, s);
    if (rc == VELTRANE_OK)
        *state = s;
    return rc;
}

extern "C" VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL veltrane_state_restore_expect(
    veltrane_state *state, const void *snapshot, size_t size, int filter, int period,
    int ss_period)
{
    if (!state || !snapshot)
        return VELTRANE_ERROR_ARGUMENT;
    // The expectation under init's rules: a state init would make.
    if (!known_filter(filter))
        return VELTRANE_ERROR_FILTER;
    if (filter != VELTRANE_FILTER_BAND_PASS && ss_period != 0)
        return VELTRANE_ERROR_ARGUMENT;
    veltrane_state s;
    const int rc = read_snapshot(snapshot, size, s);
    if (rc != VELTRANE_OK)
        return rc;
    if (s.filter != filter || s.period != period || s.ss_period != ss_period)
        return VELTRANE_ERROR_MISMATCH;
    *state = s;
    return VELTRANE_OK;
}

extern "C" VELTRANE_ENGINE_API size_t VELTRANE_ENGINE_CALL veltrane_snapshot_size(void)
{
    return VELTRANE_SNAPSHOT_SIZE;
}
