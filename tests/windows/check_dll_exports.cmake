# Checks the interface of a Windows DLL from its headers, as a host's
# loader sees it:
#   - a PE image of the expected format (pei-i386, or pei-x86-64 for
#     64-bit Windows);
#   - exports exactly the four filters, by plain name: no other name, no
#     export by ordinal alone, no forwarder, no decoration (_Name of a
#     symbol exported raw, Name@N of __stdcall);
#   - imports from system DLLs only, so it loads on a bare Windows.
#
#   cmake -DOBJDUMP=<objdump> -DDLL=<file.dll> [-DPE_FORMAT=pei-x86-64] -P check_dll_exports.cmake
#
# For another DLL, -DEXPORTS=a,b,c names the exports it must have, and
# -DALSO=<regex> the other names it may have.
#
# Every fault is printed on a line of its own, then the script fails.
cmake_minimum_required(VERSION 3.16)
foreach(var OBJDUMP DLL)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "usage: cmake -DOBJDUMP=... -DDLL=... -P check_dll_exports.cmake")
    endif()
endforeach()

if(NOT DEFINED PE_FORMAT)
    set(PE_FORMAT pei-i386)
endif()
set(expected_exports BandPass HighPass SuperSmoother Veltrane)
if(DEFINED EXPORTS)
    string(REPLACE "," ";" expected_exports "${EXPORTS}")
endif()
# The DLLs that every Windows has, upper case.  The C runtime is either the
# old msvcrt or the universal one (ucrtbase, reached through the
# api-ms-win-crt-* contract DLLs).
set(system_dlls KERNEL32.DLL USER32.DLL ADVAPI32.DLL NTDLL.DLL MSVCRT.DLL UCRTBASE.DLL)
set(system_dll_pattern "^API-MS-WIN-CRT-[A-Z0-9-]+-L[0-9]+-[0-9]+-[0-9]+\\.DLL$")

execute_process(COMMAND ${OBJDUMP} -p ${DLL}
    OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed: ${err}")
endif()

set(faults "")
macro(fault text)
    list(APPEND faults "${text}")
endmacro()

if(NOT dump MATCHES "file format ${PE_FORMAT}\n")
    fault("not a ${PE_FORMAT} image")
endif()
if(NOT dump MATCHES "\tDLL\n")
    fault("not a DLL")
endif()

# Walk the dump line by line: the section a line belongs to is set by the
# heading before it.
string(REPLACE ";" "\\;" dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")
set(section "")
set(exports "")
set(imports "")
set(address_entries 0)
foreach(line IN LISTS lines)
    if(line MATCHES "^Export Address Table -- ")
        set(section addresses)
    elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
        set(section names)
    elseif(line MATCHES "^[A-Za-z]")
        set(section "")
    elseif(section STREQUAL "addresses" AND line MATCHES "^\t\\[ *[0-9]+\\] \\+base\\[ *[0-9]+\\] +[0-9a-f]+ (.*)$")
        math(EXPR address_entries "${address_entries} + 1")
        if(NOT CMAKE_MATCH_1 STREQUAL "Export RVA")
            fault("export entry ${address_entries} is a ${CMAKE_MATCH_1}: ${line}")
        endif()
    elseif(section STREQUAL "names" AND line MATCHES "^\t\\[ *[0-9]+\\] (.+)$")
        list(APPEND exports "${CMAKE_MATCH_1}")
    endif()
    if(line MATCHES "^\tDLL Name: (.+)$")
        list(APPEND imports "${CMAKE_MATCH_1}")
    endif()
endforeach()

foreach(name IN LISTS exports)
    if(name MATCHES "^_|@[0-9]+$")
        fault("decorated export: ${name}")
    elseif(NOT name IN_LIST expected_exports AND NOT (DEFINED ALSO AND name MATCHES "${ALSO}"))
        fault("unexpected export: ${name}")
    endif()
endforeach()
foreach(name IN LISTS expected_exports)
    if(NOT name IN_LIST exports)
        fault("missing export: ${name}")
    endif()
endforeach()
list(LENGTH exports named)
if(NOT address_entries EQUAL named)
    fault("${address_entries} exported addresses for ${named} names: some are exported by ordinal alone")
endif()

foreach(dll IN LISTS imports)
    string(TOUPPER "${dll}" upper)
    if(NOT upper IN_LIST system_dlls AND NOT upper MATCHES "${system_dll_pattern}")
        fault("import from a non-system DLL: ${dll}")
    endif()
endforeach()

list(JOIN exports " " export_text)
list(JOIN imports " " import_text)
message(STATUS "exports: ${export_text}")
message(STATUS "imports: ${import_text}")
if(faults)
    list(JOIN faults "\n  " fault_text)
    message(FATAL_ERROR "${DLL}:\n  ${fault_text}")
endif()
