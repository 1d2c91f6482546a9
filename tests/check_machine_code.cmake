# Scans the machine code of a library for floating-point instructions that
# round otherwise than the library's formulas: fused multiply-add on every
# target (one rounding where the formulas have two), and on x86 any x87
# arithmetic (its 64-bit mantissa rounds twice, and it follows the host's
# x87 control word, which the library does not set).  The whole .text is
# scanned, not only the library's own functions: whatever a call may
# execute counts.  The target comes from the file's format as objdump
# reports it.
#
#   cmake -DOBJDUMP=<objdump of the target> -DBINARY=<file> -P check_machine_code.cmake
#
# Fused multiply-add, by target:
#   x86      FMA3/FMA4: vfmadd*, vfmsub*, vfnmadd*, vfnmsub*, vfmaddsub*,
#            vfmsubadd*
#   aarch64  fmadd, fmsub, fnmadd, fnmsub; fmla, fmls, fmlal(2), fmlsl(2)
#            (Advanced SIMD); fmad, fmsb, fnmad, fnmsb, fnmla, fnmls (SVE);
#            bfmlalb, bfmlalt
#   s390x    madbr, madb, maebr, maeb, msdbr, msdb, msebr, mseb (BFP);
#            mad, madr, mae, maer, msd, msdr, mse, mser, may* (HFP);
#            vfma, vfms, vfnma, vfnms and their w*/[sdx]b forms (vector)
#
# On x86, x87 instructions that only move a value are allowed: the 32-bit
# calling convention returns a double in st(0), so a function returning a
# double ends in fldl and its caller takes the result with fstpl, both
# exact for a double and independent of the x87 control word.  Everything
# else of x87 is a fault: arithmetic, comparisons, conversions to and from
# integers, stores that round to float (fsts, fstps), the rounded constants
# (fldpi, fldl2e, ...), and finit/fninit, which put the host's x87 control
# word back to 64-bit precision and can save nothing to restore it from.
cmake_minimum_required(VERSION 3.16)
foreach(var OBJDUMP BINARY)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "usage: cmake -DOBJDUMP=... -DBINARY=... -P check_machine_code.cmake")
    endif()
endforeach()

# x87 data moves and state instructions, AT&T mnemonics as objdump prints them.
set(x87_moves
    fld flds fldl fldt fst fstl fstp fstpl fstpt fxch fldz fld1 ffree ffreep
    fclex fnclex fstcw fnstcw fldcw fstsw fnstsw fstenv fnstenv
    fldenv fsave fnsave frstor fwait fnop fxsave fxrstor fxsave64 fxrstor64)

execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${BINARY}
    OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -d ${BINARY} failed: ${err}")
endif()

if(dump MATCHES "file format ([^\n]+)\n")
    set(format "${CMAKE_MATCH_1}")
else()
    message(FATAL_ERROR "${BINARY}: no file format in the output of ${OBJDUMP}")
endif()
if(format MATCHES "x86-64|i386")
    set(target x86)
    set(fma_pattern "^vfn?m(add|sub)")
elseif(format MATCHES "aarch64")
    set(target aarch64)
    set(fma_pattern "^(fn?m(add|sub|ad|sb|la|ls)|fml[as]l2?|bfmlal[bt])$")
elseif(format MATCHES "s390")
    set(target s390x)
    set(fma_pattern "^(m[as][de]b?r?|may[hl]?r?|[vw]fn?m[as]([sdx]b)?)$")
else()
    message(FATAL_ERROR "${BINARY}: no rules for the file format ${format}")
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
    elseif(line MATCHES "^ *([0-9a-f]+):[ \t]+([a-z][a-z0-9.]*)")
        math(EXPR instructions "${instructions} + 1")
        set(address "${CMAKE_MATCH_1}")
        set(mnemonic "${CMAKE_MATCH_2}")
        if(mnemonic MATCHES "${fma_pattern}")
            list(APPEND faults "FMA ${mnemonic} in ${function} at ${address}")
        elseif(target STREQUAL "x86" AND mnemonic MATCHES "^f")
            if(mnemonic IN_LIST x87_moves)
                math(EXPR moves "${moves} + 1")
                list(APPEND move_functions "${function}")
            else()
                list(APPEND faults "x87 ${mnemonic} in ${function} at ${address}")
            endif()
        endif()
    endif()
endforeach()

list(REMOVE_DUPLICATES move_functions)
list(JOIN move_functions " " move_text)
if(moves GREATER 0)
    message(STATUS "${format}: ${instructions} instructions, ${moves} x87 moves (in ${move_text})")
else()
    message(STATUS "${format}: ${instructions} instructions")
endif()
if(instructions EQUAL 0)
    message(FATAL_ERROR "no instruction found in ${BINARY}")
endif()
if(faults)
    list(LENGTH faults count)
    list(JOIN faults "\n  " fault_text)
    message(FATAL_ERROR "${BINARY}: ${count} faults\n  ${fault_text}")
endif()
