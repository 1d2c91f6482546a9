// The module's heap: malloc, realloc and free over an array of its own
// data, for the engine's context and its tables (the poles of a call's
// period sets).
//
// The memory past the module's data and stack is the package's scratch
// region (wasm.js), which JavaScript grows as calls need; a heap that grew
// the memory itself (as wasi-libc's does) would put its blocks where the
// next call's samples go.  This one never grows the memory: a request the
// array cannot hold gets null, which the engine reports as
// VELTRANE_ERROR_MEMORY, and the package splits its calls so that none
// needs more (veltrane.js: MAX_SETS).
//
// A stack of blocks: each new block after the last; the last one grows,
// shrinks and is freed in place (a context's tables are the last block
// after the context itself); a block freed below the last is given back
// when every block above it is.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// 192 KiB: the context (a few hundred bytes) and the poles of 2 x 4096
// period sets (24 bytes each), with room to spare.
constexpr std::size_t kHeapBytes = 192 * 1024;
constexpr std::size_t kAlign = 16;  // as malloc aligns on wasm32

// Before each block: its size, and whether it is free.
struct alignas(kAlign) Header {
    std::size_t size;
    std::size_t free;
};

alignas(kAlign) unsigned char heap[kHeapBytes];
std::size_t top = 0;  // bytes in use, from heap[0]

std::size_t rounded(std::size_t n) { return (n + (kAlign - 1)) / kAlign * kAlign; }

Header *header_of(void *p) { return static_cast<Header *>(p) - 1; }

bool is_last(const Header *h)
{
    return reinterpret_cast<const unsigned char *>(h) + sizeof(Header) + h->size == heap + top;
}

// Gives back the free blocks at the top.  The blocks are walked from the
// bottom: a block's header is found from the one below it.
void trim()
{
    for (;;) {
        std::size_t at = 0, last = kHeapBytes;
        while (at < top) {
            last = at;
            at += sizeof(Header) + reinterpret_cast<Header *>(heap + at)->size;
        }
        if (last == kHeapBytes || !reinterpret_cast<Header *>(heap + last)->free)
            return;
        top = last;
    }
}

}  // namespace

extern "C" void *malloc(std::size_t n)
{
    const std::size_t size = rounded(n);
    if (size < n || kHeapBytes - top < sizeof(Header) || size > kHeapBytes - top - sizeof(Header))
        return nullptr;
    Header *h = reinterpret_cast<Header *>(heap + top);
    h->size = size;
    h->free = 0;
    top += sizeof(Header) + size;
    return h + 1;
}

extern "C" void free(void *p)
{
    if (!p)
        return;
    header_of(p)->free = 1;
    trim();
}

extern "C" void *realloc(void *p, std::size_t n)
{
    if (!p)
        return malloc(n);
    Header *h = header_of(p);
    const std::size_t size = rounded(n);
    if (size < n)
        return nullptr;
    if (size <= h->size && !is_last(h))
        return p;
    if (is_last(h)) {
        const std::size_t base = static_cast<std::size_t>(reinterpret_cast<unsigned char *>(p) - heap);
        if (size > kHeapBytes - base)
            return nullptr;
        h->size = size;
        top = base + size;
        return p;
    }
    void *q = malloc(n);
    if (!q)
        return nullptr;
    std::memcpy(q, p, h->size);
    free(p);
    return q;
}
