# The numeric regime of the library, pinned by the build.
#
# Results are defined one rounded IEEE operation at a time, so the compiler
# may neither fuse a*b+c into an FMA (GCC does by default in C++ on FMA
# targets) nor reassociate (fast-math), and on 32-bit x86 all arithmetic
# must be SSE2, not x87 with its extended precision and double rounding.
# GCC for i686 also assumes a 16-byte aligned stack, which hosts built with
# other compilers only align to 4: realign on entry, or SSE spills fault.
add_library(veltrane_numeric INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(veltrane_numeric INTERFACE
        -ffp-contract=off -fno-fast-math -fno-unsafe-math-optimizations)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^([iI][3-6]86|x86|X86)$")
        target_compile_options(veltrane_numeric INTERFACE
            -msse2 -mfpmath=sse -mstackrealign)
    endif()
elseif(MSVC)
    target_compile_options(veltrane_numeric INTERFACE /fp:precise)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        target_compile_options(veltrane_numeric INTERFACE /arch:SSE2)
    endif()
endif()
