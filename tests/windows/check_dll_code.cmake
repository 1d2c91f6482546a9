# Scans the machine code of a 32-bit x86 DLL for floating-point arithmetic
# outside SSE2: no x87 arithmetic (its 64-bit mantissa rounds twice, and it
# follows the host's x87 control word, which the library does not set) and
# no fused multiply-add (one rounding where the library's formulas have
# two).  The whole .text is scanned, not only the library's own functions:
# whatever a call may execute counts, and the DLL links in nothing of the
# compiler's runtime libraries, not even their start-up code.
#
#   cmake -DOBJDUMP=<objdump> -DDLL=<file.dll> -P check_dll_code.cmake
#
# x87 instructions that only move a value are allowed: the 32-bit calling
# convention returns a double in st(0), so a function returning a double
# ends in fldl and its caller takes the result with fstpl, both exact for a
# double and independent of the x87 control word.  Everything else of x87
# is a fault: arithmetic, comparisons, conversions to and from integers,
# stores that round to float (fsts, fstps), the rounded constants (fldpi,
# fldl2e, ...), and finit/fninit, which put the host's x87 control word
# back to 64-bit precision and can save nothing to restore it from.
cmake_minimum_required(VERSION 3.16)
foreach(var OBJDUMP DLL)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "usage: cmake -DOBJDUMP=... -DDLL=... -P check_dll_code.cmake")
    endif()
endforeach()

# x87 data moves and state instructions, AT&T mnemonics as objdump prints them.
set(x87_moves
    fld flds fldl fldt fst fstl fstp fstpl fstpt fxch fldz fld1 ffree ffreep
    fclex fnclex fstcw fnstcw fldcw fstsw fnstsw fstenv fnstenv
    fldenv fsave fnsave frstor fwait fnop fxsave fxrstor)
# FMA3 and FMA4: vfmadd*, vfmsub*, vfnmadd*, vfnmsub*, vfmaddsub*, vfmsubadd*.
set(fma_pattern "^vfn?m(add|sub)")

execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${DLL}
    OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -d ${DLL} failed: ${err}")
endif()

string(REPLACE ";" "\\;" dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")
set(function "")
set(faults "")
set(moves 0)
set(move_functions "")
set(instructions 0)
foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f]+ <(.+)>:$")
        set(function "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^ *([0-9a-f]+):\t([a-z0-9]+)")
        math(EXPR instructions "${instructions} + 1")
        set(address "${CMAKE_MATCH_1}")
        set(mnemonic "${CMAKE_MATCH_2}")
        if(mnemonic MATCHES "^f")
            if(mnemonic IN_LIST x87_moves)
                math(EXPR moves "${moves} + 1")
                list(APPEND move_functions "${function}")
            else()
                list(APPEND faults "x87 ${mnemonic} in ${function} at ${address}")
            endif()
        elseif(mnemonic MATCHES "${fma_pattern}")
            list(APPEND faults "FMA ${mnemonic} in ${function} at ${address}")
        endif()
    endif()
endforeach()

list(REMOVE_DUPLICATES move_functions)
list(JOIN move_functions " " move_text)
message(STATUS "${instructions} instructions, ${moves} x87 moves (in ${move_text})")
if(instructions EQUAL 0)
    message(FATAL_ERROR "no instruction found in ${DLL}")
endif()
if(faults)
    list(LENGTH faults count)
    list(JOIN faults "\n  " fault_text)
    message(FATAL_ERROR "${DLL}: ${count} faults\n  ${fault_text}")
endif()
