// Fuzz target for the follow mode's checkpoints (tools/checkpoint.h):
// decoding arbitrary bytes never crashes, reads astray or allocates
// without bound, and whatever decodes encodes back to the same bytes.
//
// Each input is decoded as it is, and again with its right checksum
// appended, so that the fuzzer reaches the fields behind the checksum.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "checkpoint.h"

namespace {

void check(const std::string &bytes)
{
    veltrane::tool::Checkpoint c;
    if (veltrane::tool::decode(bytes, c))
        return;
    if (veltrane::tool::encode(c) != bytes) {
        std::fprintf(stderr, "a checkpoint that does not encode back to its bytes\n");
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string bytes(reinterpret_cast<const char *>(data), size);
    check(bytes);
    const std::uint64_t sum = veltrane::tool::fnv1a(veltrane::tool::kFnvBasis, bytes);
    for (int i = 0; i < 8; ++i)
        bytes.push_back(static_cast<char>((sum >> (8 * i)) & 0xFF));
    check(bytes);
    return 0;
}
