# Checks the shared library's dynamic symbol table: it must define exactly
# the four filters, as functions, and import no exponential or cosine (the
# coefficient set comes from the library's own exp_rn and cos_rn).
#   cmake -DNM=nm -DLIBRARY=libVeltrane.so -P check_dynamic_symbols.cmake
function(symbols option out)
    execute_process(COMMAND ${NM} -D ${option} ${LIBRARY}
        OUTPUT_VARIABLE table RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${NM} ${option} failed on ${LIBRARY}")
    endif()
    string(REGEX MATCHALL "[^\n]+" lines "${table}")
    set(${out} ${lines} PARENT_SCOPE)
endfunction()

symbols(--defined-only defined)
set(found)
foreach(line IN LISTS defined)
    if(NOT line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) (.+)$")
        message(FATAL_ERROR "unexpected nm line: ${line}")
    endif()
    if(NOT CMAKE_MATCH_1 STREQUAL "T")
        message(FATAL_ERROR "exported non-function symbol: ${line}")
    endif()
    list(APPEND found ${CMAKE_MATCH_2})
endforeach()
list(SORT found)
set(expected BandPass HighPass SuperSmoother Veltrane)
if(NOT found STREQUAL expected)
    message(FATAL_ERROR "exports are '${found}', expected '${expected}'")
endif()

symbols(--undefined-only undefined)
foreach(line IN LISTS undefined)
    if(line MATCHES " (__)?(exp|cos|sincos)(f|l)?(_finite)?(@.*)?$")
        message(FATAL_ERROR "the library imports a math function: ${line}")
    endif()
endforeach()
message(STATUS "exports: ${found}; no exp/cos imports")
