# A series fed across platforms: snapshot_relay (see there) run as a
# chain of three legs, each restoring the snapshots of the one before, in
# both orders of the two platforms:
#   native -> Windows -> native   and   Windows -> native -> Windows.
# Every leg checks its outputs against its own one-shot export; the
# snapshots of a leg must then have the same bytes in both chains, as the
# layout is the same on every platform.
#
#   cmake -DNATIVE=<relay> -DWINDOWS=<relay.exe> -DWINE_RUN=<wine-run.sh>
#         -DWINE_PREFIX=<prefix> [-DWINE_ARCH=win64] -DDIR=<scratch> -P snapshot_chain.cmake
cmake_minimum_required(VERSION 3.16)
foreach(var NATIVE WINDOWS WINE_RUN WINE_PREFIX DIR)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "snapshot_chain.cmake: -D${var}=... missing")
    endif()
endforeach()
if(NOT DEFINED WINE_ARCH)
    set(WINE_ARCH win32)
endif()
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})

set(native_relay ${NATIVE})
set(windows_relay /bin/sh ${WINE_RUN} ${WINE_ARCH} ${WINE_PREFIX} ${WINDOWS})

foreach(chain native,windows,native windows,native,windows)
    string(REPLACE "," ";" platforms ${chain})
    string(REPLACE "," "-" name ${chain})
    set(previous -)
    set(leg 0)
    foreach(platform IN LISTS platforms)
        set(snapshots ${DIR}/${name}.${leg})
        execute_process(COMMAND ${${platform}_relay} ${leg} ${previous} ${snapshots}
            RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
        message(STATUS "${name}, leg ${leg} (${platform}): ${output}")
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "${name}, leg ${leg} (${platform}) failed (${status}):\n${errors}")
        endif()
        set(previous ${snapshots})
        math(EXPR leg "${leg} + 1")
    endforeach()
endforeach()

foreach(leg 0 1 2)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
        ${DIR}/native-windows-native.${leg} ${DIR}/windows-native-windows.${leg}
        RESULT_VARIABLE differ)
    if(differ)
        message(FATAL_ERROR "the snapshots after leg ${leg} differ between the platforms: "
            "${DIR}/native-windows-native.${leg}, ${DIR}/windows-native-windows.${leg}")
    endif()
endforeach()
message(STATUS "snapshots after each leg: the same bytes on both platforms")
