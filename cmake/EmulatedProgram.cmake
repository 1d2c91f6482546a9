# veltrane_program_command(<var> <target>): sets <var> to a file that runs
# the executable <target> on the build machine, for tests that start the
# program from a shell rather than as CTest's COMMAND (which CTest runs
# through the emulator itself): the program's own file, or in a cross build
# with an emulator a script that runs it through CMAKE_CROSSCOMPILING_EMULATOR.
function(veltrane_program_command var target)
    if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
        set(${var} $<TARGET_FILE:${target}> PARENT_SCOPE)
        return()
    endif()
    set(words "")
    foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
        string(APPEND words " '${word}'")
    endforeach()
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}-emulated)
    file(GENERATE OUTPUT ${script}
        CONTENT "#!/bin/sh\nexec${words} '$<TARGET_FILE:${target}>' \"$@\"\n"
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(${var} ${script} PARENT_SCOPE)
endfunction()
