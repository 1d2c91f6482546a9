// Snapshots of a bank: its lanes as the state snapshot's fields, one
// record after another, little-endian byte by byte, and one CRC-32C over
// everything before it (crc32c.h).  A snapshot is checked whole, lane by
// lane, before the bank is written: it is taken whole or refused.
#include <climits>

#include "bank.h"
#include "crc32c.h"
#include "snapshot_fields.h"

namespace veltrane {
namespace engine {

namespace {

// 'V' 'L' 'T' 'B' read as a little-endian word.
constexpr std::uint32_t kBankSnapshotMagic = 0x42544C56u;
constexpr std::uint16_t kBankSnapshotVersion = 1;

// The header's fields; the lanes' records start at kLanesAt, kRecord bytes
// each, as offsets 8 .. 47 of a state snapshot: period, ss_period, count,
// the six words of memory.
constexpr std::size_t kMagicAt = 0, kVersionAt = 4, kFilterAt = 6, kCountAt = 8, kLanesAt = 12;
constexpr std::size_t kRecord = 40;
constexpr std::size_t kPeriodAt = 0, kSsPeriodAt = 4, kSamplesAt = 8, kMemoryAt = 16;

// The CRC's bytes after the records.
constexpr std::size_t kCrcBytes = 4;
static_assert(kLanesAt + kCrcBytes == 16 && kRecord == 40,
              "the header's VELTRANE_BANK_SNAPSHOT_SIZE");

// The size of a snapshot of `lanes` lanes, or 0 when it would exceed
// PTRDIFF_MAX bytes (lanes up to 2^32 - 1: the sum fits 64 bits).
std::size_t snapshot_bytes(std::uint64_t lanes)
{
    const std::uint64_t bytes = kLanesAt + kCrcBytes + kRecord * lanes;
    if (bytes > static_cast<std::uint64_t>(PTRDIFF_MAX))
        return 0;
    return static_cast<std::size_t>(bytes);
}

// A CRC-32C fed in pieces: crc32c() of the whole equals finishing the
// register that the pieces went through.
struct Crc {
    std::uint32_t r = 0xFFFFFFFFu;
    void add(const unsigned char *data, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i)
            r = kCrc32cTable.entry[(r ^ data[i]) & 0xFFu] ^ (r >> 8);
    }
    std::uint32_t value() const { return r ^ 0xFFFFFFFFu; }
};

Fields record_fields(const unsigned char *at, std::int32_t filter)
{
    Fields f;
    f.filter = filter;
    f.period = signed32(get_le(at + kPeriodAt, 4));
    f.ss_period = signed32(get_le(at + kSsPeriodAt, 4));
    f.count = get_le(at + kSamplesAt, 8);
    for (int i = 0; i < 6; ++i)
        f.memory[i] = static_cast<std::uint32_t>(get_le(at + kMemoryAt + 4 * i, 4));
    return f;
}

int check_header(const void *bank, BankHeader &h)
{
    if (!bank || reinterpret_cast<std::uintptr_t>(bank) % 8 != 0)
        return VELTRANE_ERROR_ARGUMENT;
    std::memcpy(&h, bank, sizeof h);
    if (h.magic != kBankMagic || !known_filter(h.filter) || h.lanes < 0)
        return VELTRANE_ERROR_STATE;
    return VELTRANE_OK;
}

}  // namespace

}  // namespace engine
}  // namespace veltrane

using namespace veltrane;
using namespace veltrane::engine;

extern "C" VELTRANE_ENGINE_API size_t VELTRANE_ENGINE_CALL veltrane_bank_snapshot_size(int lanes)
{
    return lanes < 0 ? 0 : snapshot_bytes(static_cast<std::uint64_t>(lanes));
}

extern "C" VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL
veltrane_bank_snapshot(const veltrane_bank *bank, void *snapshot, size_t size)
{
    if (!snapshot)
        return VELTRANE_ERROR_ARGUMENT;
    BankHeader h;
    const int rc = check_header(bank, h);
    if (rc != VELTRANE_OK)
        return rc;
    const BankView v = view_of(const_cast<veltrane_bank *>(bank), h.lanes);
    // Every lane one that restore takes, before a byte is written.
    for (std::int64_t l = 0; l < h.lanes; ++l)
        if (!produced_by_a_series(fields_of(lane_state(v, l, h.filter))))
            return VELTRANE_ERROR_STATE;
    const std::size_t bytes = snapshot_bytes(static_cast<std::uint64_t>(h.lanes));
    if (bytes == 0 || size < bytes)
        return VELTRANE_ERROR_SIZE;
    unsigned char *const out = static_cast<unsigned char *>(snapshot);
    put_le(out + kMagicAt, kBankSnapshotMagic, 4);
    put_le(out + kVersionAt, kBankSnapshotVersion, 2);
    put_le(out + kFilterAt, static_cast<std::uint64_t>(h.filter), 2);
    put_le(out + kCountAt, static_cast<std::uint64_t>(h.lanes), 4);
    for (std::int64_t l = 0; l < h.lanes; ++l) {
        const Fields f = fields_of(lane_state(v, l, h.filter));
        unsigned char *at = out + kLanesAt + kRecord * static_cast<std::size_t>(l);
        put_le(at + kPeriodAt, unsigned32(f.period), 4);
        put_le(at + kSsPeriodAt, unsigned32(f.ss_period), 4);
        put_le(at + kSamplesAt, f.count, 8);
        for (int i = 0; i < 6; ++i)
            put_le(at + kMemoryAt + 4 * i, f.memory[i], 4);
    }
    // The CRC of exactly the bytes written (the buffer is the caller's, and
    // no other thread may write it during the call).
    const std::size_t crc_at = bytes - kCrcBytes;
    put_le(out + crc_at, crc32c(out, crc_at), 4);
    return VELTRANE_OK;
}

extern "C" VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL veltrane_bank_restore(
    veltrane_bank *bank, size_t bank_size, const void *snapshot, size_t size)
{
    if (!bank || reinterpret_cast<std::uintptr_t>(bank) % 8 != 0 || !snapshot)
        return VELTRANE_ERROR_ARGUMENT;
    const unsigned char *const at = static_cast<const unsigned char *>(snapshot);
    if (size < kLanesAt + kCrcBytes)
        return VELTRANE_ERROR_SIZE;
    if (get_le(at + kMagicAt, 4) != kBankSnapshotMagic)
        return VELTRANE_ERROR_MAGIC;
    if (get_le(at + kVersionAt, 2) != kBankSnapshotVersion)
        return VELTRANE_ERROR_VERSION;
    const std::uint64_t lanes = get_le(at + kCountAt, 4);
    const std::size_t bytes = snapshot_bytes(lanes);
    if (bytes == 0 || size != bytes)
        return VELTRANE_ERROR_SIZE;
    const std::size_t crc_at = bytes - kCrcBytes;
    Crc crc;
    crc.add(at, crc_at);
    if (get_le(at + crc_at, 4) != crc.value())
        return VELTRANE_ERROR_CHECKSUM;
    const std::int32_t filter = static_cast<std::int32_t>(get_le(at + kFilterAt, 2));
    if (!known_filter(filter))
        return VELTRANE_ERROR_FILTER;
    if (lanes > static_cast<std::uint64_t>(INT_MAX))
        return VELTRANE_ERROR_SNAPSHOT;
    for (std::uint64_t l = 0; l < lanes; ++l)
        if (!produced_by_a_series(record_fields(at + kLanesAt + kRecord * l, filter)))
            return VELTRANE_ERROR_SNAPSHOT;
    const std::size_t need = bank_bytes(static_cast<std::int64_t>(lanes));
    if (need == 0 || bank_size < need)
        return VELTRANE_ERROR_SIZE;

    // Taken: the bank made anew, each lane as restore makes a state.
    std::memset(bank, 0, need);
    BankHeader h;
    std::memset(&h, 0, sizeof h);
    h.magic = kBankMagic;
    h.filter = filter;
    h.lanes = static_cast<std::int32_t>(lanes);
    std::memcpy(bank, &h, sizeof h);
    const BankView v = view_of(bank, h.lanes);
    veltrane_state s;
    for (std::uint64_t l = 0; l < lanes; ++l) {
        const Fields f = record_fields(at + kLanesAt + kRecord * l, filter);
        Memory m;
        std::memcpy(&m, f.memory, sizeof m);
        // Neighbours of one period share the coefficients.
        if (l == 0 || f.period != s.period || f.ss_period != s.ss_period)
            s = make_state(filter, f.period, f.ss_period, 0, Memory{});
        s.count = f.count;
        set_memory(s, m);
        put_lane(v, static_cast<std::int64_t>(l), s);
    }
    return VELTRANE_OK;
}
