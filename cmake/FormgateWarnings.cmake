# Warnings for one target, kept PRIVATE so that they never reach a consumer.
function(formgate_set_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
    if(FORMGATE_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
