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
set(VELTRANE_REGIME_DIR ${CMAKE_CURRENT_LIST_DIR})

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

# The probe of the regime (cmake/numeric_regime_probe.cpp), compiled with
# the flags the library's code gets: CMAKE_CXX_FLAGS, those of the build
# type, then the regime's own options above, and -O2, so that the optimiser
# runs whatever the build type.  GCC's licences to change results
# (reassociation, reciprocals, unsigned zeros, no NaN) stop its compile in
# src/core/strict_fp.h; clang's, which no macro reveals, show in its
# results, where the target's programs can run: natively, or under the
# toolchain's emulator (qemu-user, the target's loader).  For Windows it
# is only compiled here, as Wine needs the prefix the build makes (the test
# numeric_regime_probe runs it there), and so it is for wasm32, which runs
# no program here: the Windows builds are GCC's, whose macros strict_fp.h
# checks, and the module is built with the flags of web/CMakeLists.txt.
# Run on every configure, as the flags may have changed: it takes a
# fraction of a second.
function(veltrane_probe_numeric_regime)
    set(probe ${VELTRANE_REGIME_DIR}/numeric_regime_probe.cpp)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/numeric-regime-probe)
    get_target_property(regime veltrane_numeric INTERFACE_COMPILE_OPTIONS)
    if(NOT regime)
        set(regime "")
    endif()
    # try_compile adds CMAKE_CXX_FLAGS and those of this configuration;
    # COMPILE_DEFINITIONS come after them, as a target's options do.
    if(CMAKE_BUILD_TYPE)
        set(CMAKE_TRY_COMPILE_CONFIGURATION ${CMAKE_BUILD_TYPE})
    endif()
    set(options
        COMPILE_DEFINITIONS ${regime} -O2 -w
        CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${VELTRANE_REGIME_DIR}/../src/core"
        CXX_STANDARD 17)
    set(fix "leave these flags out of the build (CMAKE_CXX_FLAGS: \"${CMAKE_CXX_FLAGS}\")")
    set(runs OFF)
    if(NOT CMAKE_CROSSCOMPILING OR (CMAKE_CROSSCOMPILING_EMULATOR AND NOT WIN32))
        set(runs ON)
    endif()
    if(runs)
        try_run(probe_run probe_compiled ${dir} ${probe}
            ${options}
            COMPILE_OUTPUT_VARIABLE compile_output
            RUN_OUTPUT_VARIABLE run_output)
        set(run_status ${probe_run})
    else()
        set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
        try_compile(probe_compiled ${dir} ${probe}
            ${options}
            OUTPUT_VARIABLE compile_output)
    endif()
    # The results are cache entries: copied out, and dropped from the cache,
    # whose value would only be stale.
    set(compiled ${probe_compiled})
    unset(probe_run CACHE)
    unset(probe_compiled CACHE)
    if(NOT compiled)
        string(REGEX MATCHALL "error: [^\n]*" errors "${compile_output}")
        list(REMOVE_DUPLICATES errors)
        string(REPLACE ";" "\n  " errors "${errors}")
        message(FATAL_ERROR "Numeric regime: the probe does not compile with the "
            "flags of this build:\n  ${errors}\n${fix}.")
    endif()
    if(NOT runs)
        message(STATUS "Numeric regime: probe compiled (its results are not checked here)")
    elseif(NOT run_status EQUAL 0)
        message(FATAL_ERROR "Numeric regime: with the flags of this build the compiler "
            "changes results of IEEE arithmetic:\n${run_output}"
            "Veltrane computes in strict IEEE arithmetic: ${fix}.")
    else()
        message(STATUS "Numeric regime: probe passed (strict IEEE arithmetic)")
    endif()
endfunction()
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    veltrane_probe_numeric_regime()
endif()
