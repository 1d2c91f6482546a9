// A Windows host of Veltrane.dll, as a charting program built with another
// compiler would be: it loads the DLL at run time, finds the four filters
// by plain name and calls them through its own code, with its own stack
// alignment, its own floating-point state and its own threads.
//
// On 32-bit x86 every call goes through call_on_stack below, a few
// instructions of assembly that place the arguments on a stack misaligned
// by a chosen number of bytes and record the stack pointer at the call and
// after the return, so that the misalignment and the calling convention
// (cdecl: the caller removes the arguments) are checked, not assumed.  On
// x86-64 the one Windows convention fixes the stack alignment (16 bytes at
// every call) and the argument registers, so a host differs only in its FP
// state and its threads: the call is a plain call through a pointer.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "reference_data.h"
#include "sample_bits.h"

namespace {

using veltrane_test::Reference;
using veltrane_test::ReferenceCase;

#if defined(__i386__)

// --- Calls at a chosen stack alignment -----------------------------------

struct StackRecord {
    std::uint32_t at_call;       // esp at the call instruction
    std::uint32_t after_return;  // esp right after the callee returned
};

#endif

}  // namespace

#if defined(__i386__)

// call_on_stack(fn, args, nargs, misalign, record): calls fn(args[0], ...,
// args[nargs-1]), all 32-bit words, with esp = 16k + misalign at the call
// instruction; returns what fn left in eax.
extern "C" std::uint32_t call_on_stack(const void *fn, const std::uint32_t *args, int nargs,
                                       std::uint32_t misalign, StackRecord *record)
    __asm__("veltrane_call_on_stack");
// entry_stack(): returns esp as it was at the call instruction that reached it.
extern "C" std::uint32_t entry_stack() __asm__("veltrane_entry_stack");

__asm__(
    ".text\n"
    "veltrane_call_on_stack:\n"
    "    pushl %ebp\n"
    "    movl  %esp, %ebp\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    pushl %ebx\n"
    "    movl  8(%ebp), %eax\n"          // fn
    "    movl  12(%ebp), %esi\n"         // args
    "    movl  16(%ebp), %ecx\n"         // nargs
    "    movl  24(%ebp), %edi\n"         // record (edi survives the call)
    "    leal  0(,%ecx,4), %ebx\n"
    "    negl  %ebx\n"
    "    leal  -64(%esp,%ebx), %ebx\n"   // room for the arguments, below
    "    andl  $-16, %ebx\n"             // 16-byte aligned,
    "    addl  20(%ebp), %ebx\n"         // then misaligned
    "    movl  %ebx, (%edi)\n"
    "1:  testl %ecx, %ecx\n"
    "    jz    2f\n"
    "    decl  %ecx\n"
    "    movl  (%esi,%ecx,4), %edx\n"
    "    movl  %edx, (%ebx,%ecx,4)\n"
    "    jmp   1b\n"
    "2:  movl  %ebx, %esp\n"
    "    call  *%eax\n"
    "    movl  %esp, 4(%edi)\n"
    "    leal  -12(%ebp), %esp\n"
    "    popl  %ebx\n"
    "    popl  %edi\n"
    "    popl  %esi\n"
    "    popl  %ebp\n"
    "    ret\n"
    "veltrane_entry_stack:\n"
    "    leal  4(%esp), %eax\n"
    "    ret\n");

#endif

namespace {

// --- The DLL, as the host finds it ---------------------------------------

struct Filters {
    HMODULE module = nullptr;
    FARPROC veltrane = nullptr, super_smoother = nullptr, high_pass = nullptr,
            band_pass = nullptr;
};

const Filters &filters()
{
    static const Filters f = [] {
        Filters r;
        r.module = LoadLibraryA("Veltrane.dll");
        if (r.module) {
            r.veltrane = GetProcAddress(r.module, "Veltrane");
            r.super_smoother = GetProcAddress(r.module, "SuperSmoother");
            r.high_pass = GetProcAddress(r.module, "HighPass");
            r.band_pass = GetProcAddress(r.module, "BandPass");
        }
        return r;
    }();
    return f;
}

const Reference &reference()
{
    static const Reference r =
        veltrane_test::load_reference(VELTRANE_TEST_DATA "/reference.txt");
    return r;
}

using veltrane_test::floats;

// Index of the first output that does not match the expected bits, or -1.
long first_difference(const std::vector<std::uint32_t> &expected, const float *actual)
{
    return veltrane_test::first_difference(expected.data(), actual, expected.size());
}

FARPROC single_filter(const ReferenceCase &c)
{
    const Filters &f = filters();
    return c.filter == "Veltrane"        ? f.veltrane
           : c.filter == "SuperSmoother" ? f.super_smoother
                                         : f.high_pass;
}

#if defined(__i386__)

std::uint32_t word(const void *p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }
std::uint32_t word(int v) { return static_cast<std::uint32_t>(v); }

// One call of a reference case, arguments in the order of the header.
struct Call {
    const void *fn;
    std::uint32_t args[5];
    int nargs;
};

Call make_call(const ReferenceCase &c, const float *in, float *out)
{
    const int n = static_cast<int>(c.bits.size());
    if (c.filter == "BandPass")
        return {reinterpret_cast<const void *>(filters().band_pass),
                {word(in), word(c.periods[0]), word(c.periods[1]), word(n), word(out)}, 5};
    return {reinterpret_cast<const void *>(single_filter(c)),
            {word(in), word(c.periods[0]), word(n), word(out)}, 4};
}

// Calls the filter of a reference case with the stack misaligned by
// `misalign` bytes; returns the fault of the call itself (the stack not as
// asked, the arguments not left to the caller), or "".
std::string call_case(const ReferenceCase &c, const float *in, float *out, std::uint32_t misalign)
{
    const Call call = make_call(c, in, out);
    StackRecord stack{};
    call_on_stack(call.fn, call.args, call.nargs, misalign, &stack);
    if (stack.at_call % 16 != misalign)
        return "stack not misaligned as asked";
    if (stack.after_return != stack.at_call)
        return "the callee removed its arguments (not cdecl)";
    return "";
}

#else

using SingleFilter = void (*)(const float *, int, int, float *);
using BandFilter = void (*)(const float *, int, int, int, float *);

// Calls the filter of a reference case through a pointer of the header's
// type (`misalign` is a 32-bit matter); returns "".
std::string call_case(const ReferenceCase &c, const float *in, float *out, std::uint32_t misalign)
{
    (void)misalign;
    const int n = static_cast<int>(c.bits.size());
    if (c.filter == "BandPass")
        reinterpret_cast<BandFilter>(reinterpret_cast<void *>(filters().band_pass))(
            in, c.periods[0], c.periods[1], n, out);
    else
        reinterpret_cast<SingleFilter>(reinterpret_cast<void *>(single_filter(c)))(
            in, c.periods[0], n, out);
    return "";
}

#endif

// Runs every reference case at `misalign`; returns a description of the
// first fault (wrong bits, wrong stack), or "" when all cases pass.
std::string run_reference(std::uint32_t misalign, bool in_place)
{
    for (const ReferenceCase &c : reference().cases) {
        std::vector<float> in = floats(reference().series.at(c.series));
        std::vector<float> out(c.bits.size(), -1.0f);
        float *dst = in_place ? in.data() : out.data();
        const std::string fault = call_case(c, in.data(), dst, misalign);
        std::string name = c.filter + " " + std::to_string(c.periods[0]) + " " + c.series;
        if (!fault.empty())
            return name + ": " + fault;
        const long i = first_difference(c.bits, dst);
        if (i >= 0)
            return name + ": wrong bits at index " + std::to_string(i);
    }
    return "";
}

// --- Host floating-point state -------------------------------------------

struct FpState {
    std::uint16_t x87_control;
    std::uint16_t x87_status;
    std::uint32_t mxcsr;
};

FpState read_fp()
{
    FpState s;
    __asm__ volatile("fnstcw %0" : "=m"(s.x87_control));
    __asm__ volatile("fnstsw %0" : "=m"(s.x87_status));
    __asm__ volatile("stmxcsr %0" : "=m"(s.mxcsr));
    return s;
}

// Loads a state; pending x87 exceptions are cleared first, so that loading
// an unmasked control word cannot raise one.
void load_fp(std::uint16_t x87_control, std::uint32_t mxcsr)
{
    __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(x87_control));
    __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
}

// The x87 status bits a call must leave as it found them: exception flags
// (0-5), stack fault (6), error summary (7), stack top (11-13).
constexpr std::uint16_t kX87StatusKept = 0x38FF;

// A host state: x87 control word and MXCSR.  x87 control: masks in bits
// 0-5, precision in 8-9, rounding in 10-11; MXCSR: flags in 0-5, DAZ 6,
// masks 7-12, rounding 13-14, FTZ 15.
struct HostState {
    const char *id;  // test name
    const char *name;
    std::uint16_t x87_control;
    std::uint32_t mxcsr;
};

const HostState kHostStates[] = {
    // 0x0240: the Windows default 0x027F (53-bit precision, nearest) with
    // every exception unmasked; MXCSR 0x0000: every exception unmasked,
    // nearest, no FTZ/DAZ, no flag.
    {"Unmasked", "all exceptions unmasked", 0x0240, 0x0000},
    // x87 64-bit precision and rounding up (0x0B40); MXCSR rounding up,
    // FTZ and DAZ (0xC040): all unmasked, and a rounding that is not the
    // library's.
    {"UnmaskedUpwardFtzDaz", "unmasked, rounding up, FTZ and DAZ", 0x0B40, 0xC040},
    // x87 toward zero (0x0E40); MXCSR toward zero (0x6000) with the
    // inexact and overflow flags already raised (0x0028), which the call
    // must leave raised.
    {"UnmaskedTowardZeroFlagsRaised", "unmasked, toward zero, flags raised", 0x0E40, 0x6028},
};

std::string describe(const HostState &h, const FpState &after)
{
    char text[160];
    std::snprintf(text, sizeof text,
                  "%s: after the call x87 control 0x%04x status 0x%04x, MXCSR 0x%04x",
                  h.name, after.x87_control, after.x87_status, after.mxcsr);
    return text;
}

// An FP exception that traps reaches here before the process dies: say so.
LONG CALLBACK report_fp_trap(EXCEPTION_POINTERS *e)
{
    const DWORD code = e->ExceptionRecord->ExceptionCode;
    if ((code >= EXCEPTION_FLT_DENORMAL_OPERAND && code <= EXCEPTION_FLT_UNDERFLOW) ||
        code == STATUS_FLOAT_MULTIPLE_FAULTS || code == STATUS_FLOAT_MULTIPLE_TRAPS)
        std::fprintf(stderr, "floating-point trap 0x%08lx at %p\n", code,
                     e->ExceptionRecord->ExceptionAddress);
    return EXCEPTION_CONTINUE_SEARCH;
}

// --- The host's threads ---------------------------------------------------

// A new thread's floating-point state, read first thing in its start
// routine: what the system gave it, and whatever the thread-attach code of
// the loaded DLLs did to it.
DWORD WINAPI read_start_state(void *arg)
{
    *static_cast<FpState *>(arg) = read_fp();
    return 0;
}

FpState new_thread_state()
{
    FpState s{};
    HANDLE t = CreateThread(nullptr, 0, read_start_state, &s, 0, nullptr);
    if (t) {
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    }
    return s;
}

std::string describe_fp(const FpState &s)
{
    char text[64];
    std::snprintf(text, sizeof text, "x87 control 0x%04x, MXCSR 0x%04x", s.x87_control, s.mxcsr);
    return text;
}

struct Worker {
    HANDLE start;
    std::uint32_t misalign;
    std::string fault;
};

DWORD WINAPI work(void *arg)
{
    Worker *w = static_cast<Worker *>(arg);
    WaitForSingleObject(w->start, INFINITE);
    for (int round = 0; round < 4 && w->fault.empty(); ++round)
        w->fault = run_reference(w->misalign, round % 2 == 1);
    return 0;
}

// --- Tests -----------------------------------------------------------------

// Loading the DLL must not touch the floating-point state of the host: not
// of the thread that loads it, nor of the threads the host starts while it
// is loaded.  These tests load the DLL themselves, so they come first, in a
// process that has not loaded it yet, and unload it when done.
TEST(WindowsHostLoad, LeavesTheStateOfNewThreads)
{
    ASSERT_EQ(GetModuleHandleA("Veltrane.dll"), nullptr) << "Veltrane.dll already loaded";
    // A new thread's state, as its code starts and as the thread-attach
    // notifications left it (seen by thread_probe.dll, loaded last).
    struct NewThread {
        FpState start;
        FpState attached;
    };
    const auto new_thread = [](HMODULE probe) {
        using LastThreadAttach = void (*)(std::uint16_t *, std::uint32_t *);
        const auto last = reinterpret_cast<LastThreadAttach>(
            reinterpret_cast<void *>(GetProcAddress(probe, "LastThreadAttach")));
        NewThread t{new_thread_state(), {}};
        if (last)
            last(&t.attached.x87_control, &t.attached.mxcsr);
        return t;
    };

    HMODULE probe = LoadLibraryA("thread_probe.dll");
    ASSERT_NE(probe, nullptr) << "LoadLibrary(thread_probe.dll) failed: " << GetLastError();
    const NewThread before = new_thread(probe);
    FreeLibrary(probe);

    HMODULE module = LoadLibraryA("Veltrane.dll");
    ASSERT_NE(module, nullptr) << "LoadLibrary(Veltrane.dll) failed: " << GetLastError();
    probe = LoadLibraryA("thread_probe.dll");
    const NewThread loaded = new_thread(probe);
    FreeLibrary(probe);
    FreeLibrary(module);

    ASSERT_NE(before.attached.x87_control, 0) << "thread_probe.dll saw no thread attach";
    for (const auto &[name, b, l] :
         {std::tuple{"at its start", before.start, loaded.start},
          std::tuple{"at its thread attach", before.attached, loaded.attached}}) {
        EXPECT_EQ(l.x87_control, b.x87_control)
            << name << ": thread started before the load " << describe_fp(b)
            << ", while loaded " << describe_fp(l);
        EXPECT_EQ(l.mxcsr, b.mxcsr) << name << ": thread started before the load "
                                    << describe_fp(b) << ", while loaded " << describe_fp(l);
    }
}

TEST(WindowsHostLoad, LeavesTheStateOfTheLoadingThread)
{
    ASSERT_EQ(GetModuleHandleA("Veltrane.dll"), nullptr) << "Veltrane.dll already loaded";
    // A host state that is no default: x87 0x0B7F, every exception masked
    // (0x3F), 64-bit precision (0x300), rounding up (0x800); MXCSR 0xDFC0,
    // every exception masked (0x1F80), rounding up (0x4000), FTZ (0x8000)
    // and DAZ (0x0040).
    const FpState saved = read_fp();
    load_fp(0x0B7F, 0xDFC0);
    HMODULE module = LoadLibraryA("Veltrane.dll");
    const FpState loaded = read_fp();
    const BOOL freed = module ? FreeLibrary(module) : FALSE;
    const FpState unloaded = read_fp();
    load_fp(saved.x87_control, saved.mxcsr);

    ASSERT_NE(module, nullptr) << "LoadLibrary(Veltrane.dll) failed";
    ASSERT_TRUE(freed);
    ASSERT_EQ(GetModuleHandleA("Veltrane.dll"), nullptr) << "Veltrane.dll still loaded";
    for (const FpState *s : {&loaded, &unloaded}) {
        const char *when = s == &loaded ? "after LoadLibrary: " : "after FreeLibrary: ";
        EXPECT_EQ(s->x87_control, 0x0B7F) << when << describe_fp(*s);
        EXPECT_EQ(s->mxcsr, 0xDFC0u) << when << describe_fp(*s);
    }
}

TEST(WindowsHost, FindsTheFourFiltersByPlainName)
{
    const Filters &f = filters();
    ASSERT_NE(f.module, nullptr) << "LoadLibrary(Veltrane.dll) failed: " << GetLastError();
    EXPECT_NE(f.veltrane, nullptr);
    EXPECT_NE(f.super_smoother, nullptr);
    EXPECT_NE(f.high_pass, nullptr);
    EXPECT_NE(f.band_pass, nullptr);
}

#if defined(__i386__)

class MisalignedStack : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(MisalignedStack, MisalignsTheCall)
{
    StackRecord stack{};
    const std::uint32_t esp = call_on_stack(reinterpret_cast<const void *>(entry_stack),
                                            nullptr, 0, GetParam(), &stack);
    EXPECT_EQ(esp, stack.at_call);
    EXPECT_EQ(esp % 16, GetParam());
}

TEST_P(MisalignedStack, MatchesReferenceVectors)
{
    ASSERT_NE(filters().module, nullptr);
    EXPECT_EQ(run_reference(GetParam(), false), "");
}

TEST_P(MisalignedStack, InPlaceMatchesReferenceVectors)
{
    ASSERT_NE(filters().module, nullptr);
    EXPECT_EQ(run_reference(GetParam(), true), "");
}

INSTANTIATE_TEST_SUITE_P(Stack, MisalignedStack, ::testing::Values(0u, 4u, 8u, 12u),
                         [](const ::testing::TestParamInfo<std::uint32_t> &p) {
                             return "By" + std::to_string(p.param);
                         });

#else

TEST(WindowsHost, MatchesReferenceVectors)
{
    ASSERT_NE(filters().module, nullptr);
    EXPECT_EQ(run_reference(0, false), "");
}

TEST(WindowsHost, InPlaceMatchesReferenceVectors)
{
    ASSERT_NE(filters().module, nullptr);
    EXPECT_EQ(run_reference(0, true), "");
}

#endif

class HostFpState : public ::testing::TestWithParam<HostState> {};

// Every reference case, periods 0 (NaN) and negative (overflow) included,
// under a host state with every exception unmasked: no trap, the reference
// bits, and the host's state as it was.
TEST_P(HostFpState, NeitherTrapsNorChangesIt)
{
    ASSERT_NE(filters().module, nullptr);
    const HostState &h = GetParam();
    void *handler = AddVectoredExceptionHandler(1, report_fp_trap);
    for (const ReferenceCase &c : reference().cases) {
        const std::vector<float> in = floats(reference().series.at(c.series));
        std::vector<float> out(c.bits.size(), -1.0f);
        const FpState saved = read_fp();
        load_fp(h.x87_control, h.mxcsr);
        const FpState before = read_fp();
        const std::string fault = call_case(c, in.data(), out.data(), 4);
        const FpState after = read_fp();
        load_fp(saved.x87_control, saved.mxcsr);

        const std::string name = c.filter + " " + std::to_string(c.periods[0]) + " " + c.series;
        ASSERT_EQ(fault, "") << name;
        ASSERT_EQ(after.x87_control, h.x87_control) << name << "; " << describe(h, after);
        ASSERT_EQ(after.x87_status & kX87StatusKept, before.x87_status & kX87StatusKept)
            << name << "; " << describe(h, after);
        ASSERT_EQ(after.mxcsr, h.mxcsr) << name << "; " << describe(h, after);
        ASSERT_EQ(first_difference(c.bits, out.data()), -1) << name;
    }
    RemoveVectoredExceptionHandler(handler);
}

INSTANTIATE_TEST_SUITE_P(Host, HostFpState, ::testing::ValuesIn(kHostStates),
                         [](const ::testing::TestParamInfo<HostState> &p) { return std::string(p.param.id); });

// Eight host threads started together, each running every reference case
// at its own stack misalignment, separate arrays and in place in turn.
TEST(WindowsHost, ThreadsAtOnceMatchReferenceVectors)
{
    ASSERT_NE(filters().module, nullptr);
    reference();  // loaded once, before the threads read it
    HANDLE start = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(start, nullptr);
    std::vector<Worker> workers(8);
    std::vector<HANDLE> threads;
    for (std::size_t i = 0; i < workers.size(); ++i) {
        workers[i] = {start, static_cast<std::uint32_t>(4 * (i % 4)), ""};
        HANDLE t = CreateThread(nullptr, 0, work, &workers[i], 0, nullptr);
        ASSERT_NE(t, nullptr);
        threads.push_back(t);
    }
    SetEvent(start);
    ASSERT_EQ(WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE,
                                     INFINITE),
              WAIT_OBJECT_0);
    for (HANDLE t : threads)
        CloseHandle(t);
    CloseHandle(start);
    for (std::size_t i = 0; i < workers.size(); ++i)
        EXPECT_EQ(workers[i].fault, "") << "thread " << i;
}

}  // namespace
