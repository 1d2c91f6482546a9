// Snapshots of a state: a fixed little-endian layout (see the header),
// written and read byte by byte, so that the bytes are the same whatever
// the host's byte order, and checked field by field before anything is
// written: a snapshot is taken whole or refused.
//
// Layout 2 is layout 1 with the version 2 and the CRC-32C of its first 48
// bytes appended (crc32c.h): a snapshot is written in layout 2 only; both
// are read.
#include "crc32c.h"
#include "snapshot_fields.h"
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
