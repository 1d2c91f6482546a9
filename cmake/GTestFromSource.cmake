# GoogleTest built from the distribution's sources with the project's own
# compiler, for cross builds where no prebuilt GoogleTest of the target
# exists.  Provides GTest::gtest and GTest::gtest_main, as find_package(GTest)
# does natively, so the same test suite builds for both; a later
# find_package(GTest) anywhere in the tree finds these (a package file in
# the build tree, GTest_DIR), not the build machine's.
set(VELTRANE_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest sources (Debian package googletest)")
if(NOT EXISTS ${VELTRANE_GTEST_SOURCE_DIR}/googletest/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${VELTRANE_GTEST_SOURCE_DIR}")
endif()

set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# GoogleTest's own Windows threading, not pthreads on top of Windows.
if(WIN32)
    set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
endif()
add_subdirectory(${VELTRANE_GTEST_SOURCE_DIR}/googletest
    ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

foreach(lib gtest gtest_main)
    if(NOT TARGET GTest::${lib})
        add_library(GTest::${lib} ALIAS ${lib})
    endif()
endforeach()

set(veltrane_gtest_package ${CMAKE_BINARY_DIR}/googletest-package)
file(WRITE ${veltrane_gtest_package}/GTestConfig.cmake
    "# GoogleTest built in this tree by cmake/GTestFromSource.cmake: the\n"
    "# targets GTest::gtest and GTest::gtest_main exist already.\n")
set(GTest_DIR ${veltrane_gtest_package} CACHE PATH "GoogleTest built from source" FORCE)
