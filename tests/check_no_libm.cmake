# Fails if the shared library imports an exponential or a cosine: the
# coefficient set must come from the library's own exp_rn and cos_rn.
#   cmake -DNM=nm -DLIBRARY=libVeltrane.so -P check_no_libm.cmake
execute_process(COMMAND ${NM} -D --undefined-only ${LIBRARY}
    OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${table}")
foreach(line IN LISTS lines)
    if(line MATCHES " (__)?(exp|cos|sincos)(f|l)?(_finite)?(@.*)?$")
        message(FATAL_ERROR "the library imports a math function: ${line}")
    endif()
endforeach()
message(STATUS "no exp/cos imports in ${LIBRARY}")
