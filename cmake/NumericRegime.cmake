# The numeric regime of the library, pinned by the build.
#
# Results are defined one rounded IEEE operation at a time, so the compiler
# may neither fuse a*b+c into an FMA (GCC does by default in C++ on FMA
# targets) nor reassociate (fast-math), and on 32-bit x86 all arithmetic
# must be SSE2, not x87 with its extended precision and double rounding.
# GCC for i686 also assumes a 16-byte aligned stack, which hosts built with
# other compilers only align to 4: realign on entry, or SSE spills fault.
#
# The sources do not rely on the flags alone: src/core/strict_fp.h keeps
# every product of the exact code out of reach of contraction, and refuses
# to compile under fast-math or x87 arithmetic.  VELTRANE_NO_CONTRACT_FLAG_TEST
# builds without these flags, as a build that forgets them would, so with
# the compiler's default contraction, to prove that no bit depends on them.
include(CheckCXXSourceCompiles)

option(VELTRANE_NO_CONTRACT_FLAG_TEST
    "Test build: leave out -ffp-contract=off, so the compiler may contract" OFF)

add_library(veltrane_numeric INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    if(VELTRANE_NO_CONTRACT_FLAG_TEST)
        # None of the three flags: the compiler's own contraction (GCC fuses
        # wherever it can, clang within an expression), or whatever
        # CMAKE_CXX_FLAGS asks for (clang's -fno-fast-math would turn an
        # -ffp-contract=fast given there back into "on").
        message(STATUS "Numeric regime: no -ffp-contract=off (VELTRANE_NO_CONTRACT_FLAG_TEST)")
    else()
        target_compile_options(veltrane_numeric INTERFACE
            -fno-fast-math -fno-unsafe-math-optimizations -ffp-contract=off)
    endif()

    # 32-bit x86, asked of the compiler itself: CMAKE_SYSTEM_PROCESSOR names
    # the build machine in a native build, so a -m32 build on x86-64 reports
    # x86_64 there while generating i386 code.
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        set(CMAKE_REQUIRED_QUIET ON)
        check_cxx_source_compiles([[
#if !defined(__i386__)
#  error "not 32-bit x86"
#endif
int main() { return 0; }
]] VELTRANE_COMPILER_TARGETS_I386)
        unset(CMAKE_REQUIRED_QUIET)
        if(VELTRANE_COMPILER_TARGETS_I386)
            message(STATUS "Numeric regime: 32-bit x86, SSE2 arithmetic")
            target_compile_options(veltrane_numeric INTERFACE
                -msse2 -mfpmath=sse -mstackrealign)
        endif()
    endif()
elseif(MSVC)
    target_compile_options(veltrane_numeric INTERFACE /fp:precise)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        target_compile_options(veltrane_numeric INTERFACE /arch:SSE2)
    endif()
endif()
