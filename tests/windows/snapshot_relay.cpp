// One leg of a series fed across processes and platforms through
// snapshots (see snapshot_chain.cmake, which runs it natively and under
// Wine in turn).
//
//   snapshot_relay LEG IN OUT
//
// Every case of the state tests (state_cases.h) is cut at two points into
// three legs; a run is a case and its cut.  Leg 0 starts each run from
// init, legs 1 and 2 restore it from the snapshot that the leg before wrote
// into IN, expecting the case's filter and periods.  Each leg feeds its part of the series (the first samples one by
// one, the rest as one block), checks its outputs as bits against the
// one-shot export of this process on the whole series, and writes each
// run's snapshot into OUT, one line a run: its name and the
// VELTRANE_SNAPSHOT_SIZE bytes in hex (binary mode: the file has the same
// bytes on every platform).  Exit status 0 when every output matched and
// every snapshot was taken and restored.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "state_cases.h"

namespace {

using namespace state_test;

struct Run {
    std::string name;
    std::size_t case_index;
    std::size_t cut[4];  // the legs are [cut[k], cut[k+1])
};

std::vector<Run> runs(const std::vector<Case> &cases)
{
    std::vector<Run> all;
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const std::size_t n = all_series().at(cases[c].series).size();
        // Cuts in and around the warm-up, and the ends.
        const std::size_t cuts[][2] = {{0, 0}, {1, 2}, {2, 3}, {3, 4}, {4, 5},
                                       {5, 6}, {2, 6}, {0, n}, {n / 3, 2 * n / 3}, {n, n}};
        for (std::size_t k = 0; k < sizeof cuts / sizeof cuts[0]; ++k) {
            const std::size_t a = std::min(cuts[k][0], n), b = std::min(cuts[k][1], n);
            all.push_back({std::to_string(c) + "." + std::to_string(k), c, {0, a, b, n}});
        }
    }
    return all;
}

std::string hex(const unsigned char *b, std::size_t n)
{
    std::string s;
    char two[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", b[i]);
        s += two;
    }
    return s;
}

bool unhex(const std::string &s, unsigned char *b, std::size_t n)
{
    if (s.size() != 2 * n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned v;
        if (std::sscanf(s.c_str() + 2 * i, "%2x", &v) != 1)
            return false;
        b[i] = static_cast<unsigned char>(v);
    }
    return true;
}

int fail(const std::string &text)
{
    std::fprintf(stderr, "snapshot_relay: %s\n", text.c_str());
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 4 || std::strlen(argv[1]) != 1 || argv[1][0] < '0' || argv[1][0] > '2')
        return fail("usage: snapshot_relay 0|1|2 IN|- OUT");
    const int leg = argv[1][0] - '0';
    const std::vector<Case> cases = all_cases();
    std::vector<std::vector<float>> expected;
    for (const Case &c : cases)
        expected.push_back(one_shot(c, all_series().at(c.series)));

    std::FILE *in = leg > 0 ? std::fopen(argv[2], "rb") : nullptr;
    if (leg > 0 && !in)
        return fail(std::string("cannot read ") + argv[2]);
    std::FILE *out = std::fopen(argv[3], "wb");
    if (!out)
        return fail(std::string("cannot write ") + argv[3]);

    int faults = 0;
    const auto fault = [&](const Run &r, const std::string &text) {
        if (++faults <= 20)
            std::fprintf(stderr, "snapshot_relay leg %d, run %s (%s): %s\n", leg, r.name.c_str(),
                         describe(cases[r.case_index]).c_str(), text.c_str());
    };
    for (const Run &r : runs(cases)) {
        const Case &c = cases[r.case_index];
        const std::vector<float> &x = all_series().at(c.series);
        unsigned char bytes[VELTRANE_SNAPSHOT_SIZE];
        veltrane_state s;
        if (leg == 0) {
            if (veltrane_state_init(&s, c.filter, c.period, c.ss_period) != VELTRANE_OK)
                fault(r, "init refused");
        } else {
            char name[64], text[2 * VELTRANE_SNAPSHOT_SIZE + 2], format[32];
            std::snprintf(format, sizeof format, "%%63s %%%ds", 2 * VELTRANE_SNAPSHOT_SIZE + 1);
            if (std::fscanf(in, format, name, text) != 2 || r.name != name ||
                !unhex(text, bytes, sizeof bytes))
                return fail(std::string("no snapshot for run ") + r.name + " in " + argv[2]);
            if (veltrane_state_restore_expect(&s, bytes, sizeof bytes, c.filter, c.period,
                                              c.ss_period) != VELTRANE_OK)
                fault(r, "restore refused");
        }

        const std::size_t from = r.cut[leg], to = r.cut[leg + 1];
        std::vector<float> y(to - from);
        std::size_t i = 0;
        for (; i < y.size() && i < 3; ++i)
            if (veltrane_state_push(&s, x[from + i], &y[i]) != VELTRANE_OK)
                fault(r, "push refused");
        if (veltrane_state_run(&s, x.data() + from + i, y.size() - i, y.data() + i) !=
            VELTRANE_OK)
            fault(r, "run refused");
        for (std::size_t k = 0; k < y.size(); ++k)
            if (bits(y[k]) != bits(expected[r.case_index][from + k])) {
                char text[96];
                std::snprintf(text, sizeof text, "index %lu: 0x%08X, the export 0x%08X",
                              static_cast<unsigned long>(from + k), static_cast<unsigned>(bits(y[k])),
                              static_cast<unsigned>(bits(expected[r.case_index][from + k])));
                fault(r, text);
                break;
            }

        if (veltrane_state_snapshot(&s, bytes, sizeof bytes) != VELTRANE_OK)
            fault(r, "snapshot refused");
        std::fprintf(out, "%s %s\n", r.name.c_str(), hex(bytes, sizeof bytes).c_str());
    }
    if (in)
        std::fclose(in);
    if (std::fclose(out) != 0)
        return fail(std::string("cannot write ") + argv[3]);
    if (faults)
        return fail(std::to_string(faults) + " faults in leg " + std::to_string(leg));
    std::printf("snapshot_relay leg %d: %lu runs of %lu cases, every output as the export\n", leg,
                static_cast<unsigned long>(runs(cases).size()),
                static_cast<unsigned long>(cases.size()));
    return 0;
}
