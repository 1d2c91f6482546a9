/*
 * Turns a follow-mode checkpoint into bytes and back, and keeps those bytes in a file that is
 * replaced whole. Saving encodes, writes the result to a temporary file, syncs it and renames it
 * over the target; loading reads the file under a size cap and hands it to decode. Both directions
 * share put and get, so the field order in encode and the offsets in decode must change together,
 * along with the layout version. Failures come back as messages, and an empty optional means
 * success.
 */
#include "checkpoint.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrane::tool {

namespace {

constexpr char kMagic[8] = {'V', 'L', 'T', 'F', 'O', 'L', 'L', 'W'};
constexpr std::uint32_t kVersion = 2;
// 8 for the magic, 4 + 4 for version and flags, six 8-byte counters, seven 4-byte fields and the
// 8-byte date line: 8 + 8 + 48 + 28 + 8 = 100. encode must write exactly this many bytes before
// the options.
constexpr std::size_t kFixed = 100;  // the bytes before the options text
// Bounds a decoder checks before it allocates: the options text of 100000
// filters on a few columns, the most states a run makes, a snapshot.
constexpr std::uint32_t kMaxText = 64u << 20;
constexpr std::uint32_t kMaxCount = 100000;
constexpr std::uint32_t kMaxSnapshot = 4096;
constexpr std::uint32_t kMaxEnd = 4096;
constexpr std::uint32_t kMaxDate = 64;  // longer than any date the tool reads

// Appends the low `bytes` bytes of v, lowest first, whatever the machine's byte order: 0x0102 in 4
// bytes becomes 02 01 00 00. Higher bits are dropped without notice, so the value must fit.
void put(std::string &s, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The reverse of put. It checks no bounds: the caller must know that at + bytes lies within s. The
// cast to unsigned char keeps a byte such as 0x80 from spreading its sign bit over the higher
// bytes.
std::uint64_t get(std::string_view s, std::size_t at, int bytes)
{
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= std::uint64_t{static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)])}
             << (8 * i);
    return v;
}

std::uint32_t float_bits(float f)
{
    std::uint32_t u = 0;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

float bits_float(std::uint32_t u)
{
    float f = 0.0f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// Reads errno, so it must run before a call such as close can change it; save and load build the
// message first for that reason.
std::string failure(const std::string &what) { return what + ": " + std::strerror(errno); }

bool write_all(int fd, const char *p, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

std::uint64_t fnv1a(std::uint64_t hash, std::string_view bytes)
{
    constexpr std::uint64_t kPrime = 0x100000001b3u;  // the 64-bit FNV prime, 2^40 + 2^8 + 0xb3
    for (const char c : bytes) {
        // Taken as unsigned: a negative char would otherwise flip the upper 56 bits of the hash
        // too.
        hash ^= static_cast<unsigned char>(c);
        hash *= kPrime;
    }
    return hash;
}

std::string encode(const Checkpoint &c)
{
    std::string s(kMagic, sizeof kMagic);
    put(s, kVersion, 4);
    put(s, (c.bom ? 1u : 0u) | (c.have_previous ? 2u : 0u), 4);
    put(s, c.consumed, 8);
    put(s, c.input_hash, 8);
    put(s, static_cast<std::uint64_t>(c.line), 8);
    put(s, c.rows, 8);
    put(s, c.output_length, 8);
    put(s, c.skipped, 8);
    put(s, c.options.size(), 4);
    put(s, c.output_end.size(), 4);
    put(s, c.previous.size(), 4);
    // N is derived, not stored in the struct: 120 snapshot bytes at 40 each give 3 states. The
    // test avoids a division by zero when there is no snapshot.
    put(s, c.snapshot_size == 0 ? 0 : c.snapshots.size() / c.snapshot_size, 4);
    put(s, c.snapshot_size, 4);
    put(s, c.last_date.size(), 4);
    put(s, c.date_state | (c.date_stepped ? 4u : 0u), 4);
    put(s, static_cast<std::uint64_t>(c.date_line), 8);
    s += c.options;
    s += c.output_end;
    for (const float v : c.previous)
        put(s, float_bits(v), 4);
    s.append(reinterpret_cast<const char *>(c.snapshots.data()), c.snapshots.size());
    s += c.last_date;
    put(s, fnv1a(kFnvBasis, s), 8);
    return s;
}

// c is reset first and filled only after every check has passed, so a refused file leaves it at
// its defaults.
std::optional<std::string> decode(std::string_view s, Checkpoint &c)
{
    c = Checkpoint{};
    if (s.size() < sizeof kMagic || std::memcmp(s.data(), kMagic, sizeof kMagic) != 0)
        return std::string("not a checkpoint of the follow mode");
    if (s.size() < kFixed + 8)
        return std::string("cut short (" + std::to_string(s.size()) + " bytes)");
    // Judged before the checksum, so that a file of another layout is reported as such and not as
    // damaged.
    const std::uint64_t version = get(s, 8, 4);
    if (version != kVersion)
        return "layout version " + std::to_string(version) + ", this tool reads version " +
               std::to_string(kVersion);
    if (fnv1a(kFnvBasis, s.substr(0, s.size() - 8)) != get(s, s.size() - 8, 8))
        return std::string("its checksum does not match: the file is damaged");
    const std::uint64_t flags = get(s, 12, 4);
    // Kept in 64 bits, so the size sum below cannot wrap: within the limits states * size is at
    // most 100000 * 4096 = 409600000. The sum must equal the file's size exactly, which is why the
    // slices further down need no checks of their own.
    const std::uint64_t text = get(s, 64, 4), tail = get(s, 68, 4), kept = get(s, 72, 4),
                        states = get(s, 76, 4), size = get(s, 80, 4),
                        date = get(s, 84, 4), date_flags = get(s, 88, 4);
    // At least one column and a state per filter of each; a snapshot of
    // at least a byte.
    if (flags > 3 || text > kMaxText || tail > kMaxEnd || kept < 1 || kept > kMaxCount ||
        states < kept || states > kMaxCount || states % kept != 0 || size < 1 ||
        size > kMaxSnapshot || date > kMaxDate || date_flags > 6 || (date_flags & 3) == 3 ||
        kFixed + text + tail + 4 * kept + states * size + date + 8 != s.size())
        return std::string("its fields do not fit its size: the file is damaged");
    c.bom = (flags & 1) != 0;
    c.have_previous = (flags & 2) != 0;
    c.consumed = get(s, 16, 8);
    c.input_hash = get(s, 24, 8);
    c.line = static_cast<std::int64_t>(get(s, 32, 8));
    c.rows = get(s, 40, 8);
    c.output_length = get(s, 48, 8);
    c.skipped = get(s, 56, 8);
    c.date_state = static_cast<std::uint32_t>(date_flags & 3);
    c.date_stepped = (date_flags & 4) != 0;
    c.date_line = static_cast<std::int64_t>(get(s, 92, 8));
    // Each count is now known to fit within the bytes, so in a size_t too.
    const auto bytes = [](std::uint64_t n) { return static_cast<std::size_t>(n); };
    std::size_t at = kFixed;
    c.options = std::string(s.substr(at, bytes(text)));
    at += bytes(text);
    c.output_end = std::string(s.substr(at, bytes(tail)));
    at += bytes(tail);
    for (std::uint64_t k = 0; k < kept; ++k, at += 4)
        c.previous.push_back(bits_float(static_cast<std::uint32_t>(get(s, at, 4))));
    c.snapshot_size = bytes(size);
    c.snapshots.assign(s.data() + at, s.data() + at + bytes(states * size));
    at += bytes(states * size);
    c.last_date = std::string(s.substr(at, bytes(date)));
    return std::nullopt;
}

std::optional<std::string> save(const std::string &path, const Checkpoint &c)
{
    const std::string bytes = encode(c);
    const std::string temp = path + ".tmp";
    int fd;
    do {
        // O_TRUNC reuses a temporary file left by a save that failed; O_NOFOLLOW makes the open
        // fail if that name is a symbolic link.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return failure(temp + ": cannot create it");
    // The data must be on disk before the rename: otherwise a power loss could leave the new name
    // on a file whose contents never arrived.
    if (!write_all(fd, bytes.data(), bytes.size()) || ::fsync(fd) != 0) {
        const std::string e = failure(temp + ": cannot write");
        ::close(fd);
        return e;
    }
    if (::close(fd) != 0)
        return failure(temp + ": cannot write");
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return failure(temp + ": cannot rename it to " + path);
    // The rename itself made durable: the directory's entry.
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/"
                                                                          : path.substr(0, slash);
    // A failure from here on is reported although path already names the new checkpoint.
    const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0)
        return failure(dir + ": cannot open the directory of " + path);
    const bool synced = ::fsync(d) == 0;
    const std::string e = synced ? std::string() : failure(dir + ": cannot sync it");
    ::close(d);
    if (!synced)
        return e;
    return std::nullopt;
}

std::optional<std::string> load(const std::string &path, Checkpoint &c)
{
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return failure(path + ": cannot open the checkpoint");
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return path + ": not a regular file";
    }
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const std::string e = failure(path + ": cannot read the checkpoint");
            ::close(fd);
            return e;
        }
        if (n == 0)
            break;
        bytes.append(chunk, static_cast<std::size_t>(n));
        if (bytes.size() >
            kFixed + kMaxText + kMaxEnd + std::size_t{64} * kMaxCount * 4 + kMaxDate + 8) {
            ::close(fd);
            return path + ": too long for a checkpoint";
        }
    }
    ::close(fd);
    if (auto e = decode(bytes, c))
        return path + ": " + *e;
    return std::nullopt;
}

}  // namespace veltrane::tool
