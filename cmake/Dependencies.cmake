# What the parts being built need beyond a compiler and CMake, looked for
# all at once.  The library itself needs nothing; the tests, the tool and
# the MPFR checks are parts a consumer can leave out.  Every missing
# dependency is reported in one message, with the Debian package that
# provides it, instead of one failed configure per package.
set(veltrane_missing "")
set(veltrane_missing_packages "")
function(veltrane_need found what package)
    if(NOT ${found})
        set(veltrane_missing "${veltrane_missing}\n  ${what}" PARENT_SCOPE)
        set(veltrane_missing_packages ${veltrane_missing_packages} ${package} PARENT_SCOPE)
    endif()
endfunction()

if(VELTRANE_BUILD_TESTS)
    if(CMAKE_CROSSCOMPILING)
        # Cross builds compile GoogleTest from the distribution's sources.
        set(VELTRANE_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
            "GoogleTest sources (Debian package googletest)")
        if(EXISTS ${VELTRANE_GTEST_SOURCE_DIR}/googletest/CMakeLists.txt)
            set(veltrane_gtest_found TRUE)
        else()
            set(veltrane_gtest_found FALSE)
        endif()
        veltrane_need(veltrane_gtest_found
            "GoogleTest sources in ${VELTRANE_GTEST_SOURCE_DIR} (the tests)" googletest)
    else()
        find_package(GTest QUIET)
        veltrane_need(GTest_FOUND "GoogleTest (the tests)" libgtest-dev)
        # exp_rn and cos_rn are checked against MPFR natively; a cross build
        # run under an emulator may go without.
        list(APPEND CMAKE_MODULE_PATH ${PROJECT_SOURCE_DIR}/cmake)
        find_package(MPFR QUIET)
        veltrane_need(MPFR_FOUND "MPFR (the exp/cos tests)" libmpfr-dev)
    endif()
endif()
if(VELTRANE_BUILD_TOOLS AND NOT WIN32)
    find_package(CLI11 CONFIG QUIET)
    veltrane_need(CLI11_FOUND "CLI11 (the veltrane tool)" libcli11-dev)
endif()

if(veltrane_missing)
    list(REMOVE_DUPLICATES veltrane_missing_packages)
    string(REPLACE ";" " " packages "${veltrane_missing_packages}")
    message(FATAL_ERROR "Missing for the parts being built:${veltrane_missing}\n"
        "Install them (Debian): sudo apt-get install ${packages}\n"
        "or leave the parts out: -DVELTRANE_BUILD_TESTS=OFF (tests), "
        "-DVELTRANE_BUILD_TOOLS=OFF (the tool).  The library needs neither.")
endif()
