// CRC-32C (Castagnoli), the checksum of snapshot layout 2.
//
// Parameters: polynomial 0x1EDC6F41, here in its reflected form
// 0x82F63B78 (bits are taken least significant first), initial value
// 0xFFFFFFFF, result XORed with 0xFFFFFFFF.  Check value: the CRC of the
// nine ASCII bytes "123456789" is 0xE3069283.
//
// A CRC of 32 bits whose polynomial has a nonzero constant term detects
// every error confined to 32 consecutive bits of the message with its CRC
// appended: bits counted as the CRC takes them, from the least significant
// of each byte, byte after byte, so every error within four consecutive
// bytes.  This polynomial has 18 terms, an even number, so x + 1 divides
// it and every error of an odd number of bits is detected as well.
//
// One table of 256 words, made at compile time by the bitwise definition
// below: entry i is the CRC register after shifting the byte i through it
// eight times.  Reading byte b with register r:  r = table[(r ^ b) & 0xFF] ^ (r >> 8).
#ifndef VELTRANE_ENGINE_CRC32C_H
#define VELTRANE_ENGINE_CRC32C_H

#include <cstddef>
#include <cstdint>

namespace veltrane {
namespace engine {

// 0x82F63B78: the Castagnoli polynomial 0x1EDC6F41 with its 32 bits
// reversed (the x^32 term implied), for a register that shifts right.
constexpr std::uint32_t kCrc32cPolynomial = 0x82F63B78u;

struct Crc32cTable {
    std::uint32_t entry[256];
};

constexpr Crc32cTable make_crc32c_table()
{
    Crc32cTable t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 1u) ? (r >> 1) ^ kCrc32cPolynomial : r >> 1;
        t.entry[i] = r;
    }
    return t;
}

constexpr Crc32cTable kCrc32cTable = make_crc32c_table();

// Entry 128 is the polynomial itself: seven shifts bring its one bit to
// bit 0, and the eighth shifts it out and adds the polynomial.
static_assert(kCrc32cTable.entry[128] == kCrc32cPolynomial, "entry 128");

// The CRC-32C of data[0 .. size).
constexpr std::uint32_t crc32c(const unsigned char *data, std::size_t size)
{
    std::uint32_t r = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        r = kCrc32cTable.entry[(r ^ data[i]) & 0xFFu] ^ (r >> 8);
    return r ^ 0xFFFFFFFFu;
}

namespace detail {
constexpr unsigned char kCheckInput[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
}
static_assert(crc32c(detail::kCheckInput, 9) == 0xE3069283u, "the CRC-32C check value");

}  // namespace engine
}  // namespace veltrane

#endif
