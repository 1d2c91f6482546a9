// Snapshot restores on any bytes, of any size: veltrane_state_restore and
// veltrane_state_restore_expect either take a snapshot or refuse it with
// a code, never write astray, and never write the state when they refuse.
//
// Input:
//   byte  0      bit 0: seal, the CRC of layout 2 made over bytes [0, 48)
//                of the snapshot and put at 48 (when it has 52 bytes), so
//                that the field checks behind the CRC are reached;
//                bit 1: also restore_expect with the expectation below
//   bytes 1-12   expectation: filter, period, ss_period (int32, little-endian)
//   bytes 13-    the snapshot, all of the remaining bytes
//
// Checked:
//   - a refused restore leaves the state's bytes as they were;
//   - a taken one is a state that snapshot takes: its snapshot is the
//     input itself for layout 2 (52 bytes), and for layout 1 (48 bytes)
//     the same fields in layout 2 (version 2 and the CRC);
//   - restore_expect agrees with restore: a valid expectation gives
//     restore's code when restore refuses, VELTRANE_OK and the same state
//     when the fields are those expected, VELTRANE_ERROR_MISMATCH else; an
//     invalid one (filter unknown, ss_period of a single filter) its code.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "veltrane_engine.h"

namespace {

// CRC-32C a bit at a time (reflected polynomial 0x82F63B78, register from
// 0xFFFFFFFF, result inverted), apart from the engine's table.
std::uint32_t crc32c(const unsigned char *data, std::size_t size)
{
    std::uint32_t r = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        r ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            r = (r >> 1) ^ (0x82F63B78u & (0u - (r & 1u)));
    }
    return ~r;
}

std::int32_t int32_le(const std::uint8_t *at)
{
    const std::uint32_t u = static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
                            static_cast<std::uint32_t>(at[2]) << 16 |
                            static_cast<std::uint32_t>(at[3]) << 24;
    std::int32_t v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

[[noreturn]] void fail(const char *what, int rc)
{
    std::fprintf(stderr, "snapshot_fuzz: %s (code %d)\n", what, rc);
    std::abort();
}

// A state of garbage, and whether it is still the garbage.
void spoil(veltrane_state &s) { std::memset(&s, 0xA5, sizeof s); }
bool spoilt(const veltrane_state &s)
{
    const unsigned char *b = reinterpret_cast<const unsigned char *>(&s);
    for (std::size_t i = 0; i < sizeof s; ++i)
        if (b[i] != 0xA5)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 13)
        return 0;
    const bool seal = data[0] & 1u, expect = data[0] & 2u;
    const int filter = int32_le(data + 1), period = int32_le(data + 5),
              ss_period = int32_le(data + 9);
    // The snapshot in a buffer of its own size, so that ASan sees a read
    // past its end.
    std::vector<unsigned char> snap(data + 13, data + size);
    if (seal && snap.size() == VELTRANE_SNAPSHOT_SIZE) {
        const std::uint32_t crc = crc32c(snap.data(), VELTRANE_SNAPSHOT_SIZE_V1);
        for (int i = 0; i < 4; ++i)
            snap[VELTRANE_SNAPSHOT_SIZE_V1 + i] = static_cast<unsigned char>(crc >> (8 * i));
    }
    const unsigned char *bytes = snap.empty() ? data : snap.data();  // never null

    veltrane_state s;
    spoil(s);
    const int rc = veltrane_state_restore(&s, bytes, snap.size());
    if (rc > 0 || rc < VELTRANE_ERROR_MISMATCH)
        fail("restore: not a documented code", rc);
    if (rc != VELTRANE_OK && !spoilt(s))
        fail("restore refused and wrote the state", rc);
    if (rc == VELTRANE_OK) {
        unsigned char again[VELTRANE_SNAPSHOT_SIZE];
        const int src = veltrane_state_snapshot(&s, again, sizeof again);
        if (src != VELTRANE_OK)
            fail("a restored state that snapshot refuses", src);
        if (snap.size() == VELTRANE_SNAPSHOT_SIZE) {
            if (std::memcmp(again, snap.data(), sizeof again) != 0)
                fail("the snapshot of a restored state is not the snapshot restored", 0);
        } else {
            if (snap.size() != VELTRANE_SNAPSHOT_SIZE_V1 || snap[4] != 1 || snap[5] != 0 ||
                std::memcmp(again, snap.data(), 4) != 0 ||
                std::memcmp(again + 6, snap.data() + 6, VELTRANE_SNAPSHOT_SIZE_V1 - 6) != 0 ||
                again[4] != 2 || again[5] != 0)
                fail("a layout-1 snapshot does not come back with its fields", 0);
        }
    }

    if (expect) {
        veltrane_state e;
        spoil(e);
        const int erc = veltrane_state_restore_expect(&e, bytes, snap.size(), filter, period,
                                                      ss_period);
        int want;
        if (filter < VELTRANE_FILTER_VELTRANE || filter > VELTRANE_FILTER_BAND_PASS)
            want = VELTRANE_ERROR_FILTER;
        else if (filter != VELTRANE_FILTER_BAND_PASS && ss_period != 0)
            want = VELTRANE_ERROR_ARGUMENT;
        else if (rc != VELTRANE_OK)
            want = rc;
        else if (s.filter != filter || s.period != period || s.ss_period != ss_period)
            want = VELTRANE_ERROR_MISMATCH;
        else
            want = VELTRANE_OK;
        if (erc != want)
            fail("restore_expect does not agree with restore", erc);
        if (erc == VELTRANE_OK ? std::memcmp(&e, &s, sizeof s) != 0 : !spoilt(e))
            fail("restore_expect: another state than restore's, or one written on refusal", erc);
    }
    return 0;
}
