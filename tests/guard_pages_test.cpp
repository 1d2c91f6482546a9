// No filter touches memory outside input[0..count-1] and
// output[0..count-1]: the arrays are placed against inaccessible pages, so a
// read or write one sample past the end, or one sample before the start,
// faults at once.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "veltrane.h"

namespace {

// An anonymous mapping of inaccessible | data pages | inaccessible, with
// `count` samples placed at the end of the data pages (the next sample is
// on the inaccessible page after them) or at their start (the sample
// before index 0 is on the inaccessible page before them).
class GuardedSeries {
public:
    enum Placement { kEndAtGuard, kStartAtGuard };

    GuardedSeries(std::int32_t count, Placement where) : count_(count)
    {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(float);
        data_pages_ = (bytes + page_ - 1) / page_ + 1;
        size_ = (data_pages_ + 2) * page_;
        void *map = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED)
            return;
        base_ = static_cast<unsigned char *>(map);
        unsigned char *data = base_ + page_;
        if (mprotect(data, data_pages_ * page_, PROT_READ | PROT_WRITE) != 0)
            return;
        unsigned char *start = where == kEndAtGuard ? data + data_pages_ * page_ - bytes : data;
        samples_ = reinterpret_cast<float *>(start);
    }
    ~GuardedSeries()
    {
        if (base_)
            munmap(base_, size_);
    }
    GuardedSeries(const GuardedSeries &) = delete;
    GuardedSeries &operator=(const GuardedSeries &) = delete;

    bool ok() const { return samples_ != nullptr; }
    float *data() { return samples_; }

    void fill(const std::vector<float> &v)
    {
        if (count_ > 0)
            std::memcpy(samples_, v.data(), static_cast<std::size_t>(count_) * sizeof(float));
    }
    // Only the input is read from now on.
    bool make_read_only() { return mprotect(base_ + page_, data_pages_ * page_, PROT_READ) == 0; }

    std::vector<float> values() const
    {
        return std::vector<float>(samples_, samples_ + count_);
    }

private:
    std::int32_t count_;
    std::size_t page_ = 0, data_pages_ = 0, size_ = 0;
    unsigned char *base_ = nullptr;
    float *samples_ = nullptr;
};

using Filter = void (*)(const float *, std::int32_t, float *);

struct FilterCase {
    const char *name;
    Filter run;
};

const FilterCase kFilters[] = {
    {"Veltrane", [](const float *in, std::int32_t n, float *out) { Veltrane(in, 20, n, out); }},
    {"SuperSmoother", [](const float *in, std::int32_t n, float *out) { SuperSmoother(in, 10, n, out); }},
    {"HighPass", [](const float *in, std::int32_t n, float *out) { HighPass(in, 48, n, out); }},
    {"BandPass", [](const float *in, std::int32_t n, float *out) { BandPass(in, 48, 10, n, out); }},
};

// Every count from 0 to 8 (warm-up only, the first recursive steps) and a
// long series that spans several pages.
const std::int32_t kCounts[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 5003};

std::vector<float> series(std::int32_t count)
{
    std::vector<float> v(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i)
        v[static_cast<std::size_t>(i)] = 100.0f + static_cast<float>((i * 7919) % 101) * 0.25f;
    return v;
}

// The result with ordinary heap arrays, for comparison.
std::vector<float> plain_result(const FilterCase &f, const std::vector<float> &in)
{
    std::vector<float> out(in.size() + 1);  // never empty: data() is a real pointer
    f.run(in.data(), static_cast<std::int32_t>(in.size()), out.data());
    out.pop_back();
    return out;
}

void expect_same_bits(const std::vector<float> &got, const std::vector<float> &want)
{
    ASSERT_EQ(got.size(), want.size());
    if (!got.empty())
        EXPECT_EQ(0, std::memcmp(got.data(), want.data(), got.size() * sizeof(float)));
}

class GuardPages : public ::testing::TestWithParam<GuardedSeries::Placement> {};

TEST_P(GuardPages, SeparateArraysStayWithinCount)
{
    for (const FilterCase &f : kFilters) {
        for (std::int32_t count : kCounts) {
            SCOPED_TRACE(::testing::Message() << f.name << ", count " << count);
            const std::vector<float> in = series(count);
            GuardedSeries input(count, GetParam()), output(count, GetParam());
            ASSERT_TRUE(input.ok() && output.ok());
            input.fill(in);
            ASSERT_TRUE(input.make_read_only());
            f.run(input.data(), count, output.data());
            expect_same_bits(output.values(), plain_result(f, in));
        }
    }
}

TEST_P(GuardPages, InPlaceStaysWithinCount)
{
    for (const FilterCase &f : kFilters) {
        for (std::int32_t count : kCounts) {
            SCOPED_TRACE(::testing::Message() << f.name << ", count " << count);
            const std::vector<float> in = series(count);
            GuardedSeries both(count, GetParam());
            ASSERT_TRUE(both.ok());
            both.fill(in);
            f.run(both.data(), count, both.data());
            expect_same_bits(both.values(), plain_result(f, in));
        }
    }
}

// A count of zero or less reads and writes nothing: both arrays point at
// the inaccessible page itself.
TEST(GuardPages, NonPositiveCountTouchesNothing)
{
    for (const FilterCase &f : kFilters) {
        for (std::int32_t count : {0, -1, -4, INT32_MIN}) {
            SCOPED_TRACE(::testing::Message() << f.name << ", count " << count);
            GuardedSeries none(0, GuardedSeries::kEndAtGuard);
            ASSERT_TRUE(none.ok());
            f.run(none.data(), count, none.data());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Placements, GuardPages,
                         ::testing::Values(GuardedSeries::kEndAtGuard,
                                           GuardedSeries::kStartAtGuard),
                         [](const auto &info) {
                             return std::string(info.param == GuardedSeries::kEndAtGuard
                                                    ? "EndAtGuardPage"
                                                    : "StartAtGuardPage");
                         });

}  // namespace
