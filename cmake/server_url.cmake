# The bearer token and the sign-in password travel to this address: plain
# http:// only to this machine (127.0.0.0/8 in four decimal parts, [::1] or
# localhost), read as the application reads an address it is given.
function(corvane_check_server_url url)
    if(url MATCHES "^https://")
        return()
    endif()
    if(NOT url MATCHES "^http://([^/\\?#]*)")
        message(FATAL_ERROR "CORVANE_ACCOUNT_SERVER_URL must start with http:// or https://")
    endif()
    string(REGEX REPLACE "^.*@" "" authority "${CMAKE_MATCH_1}")
    string(TOLOWER "${authority}" authority)
    set(loopback FALSE)
    if(authority MATCHES "^(localhost|\\[::1\\])(:[0-9]*)?$")
        set(loopback TRUE)
    elseif(authority MATCHES "^127\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)(:[0-9]*)?$")
        set(loopback TRUE)
        foreach(part "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" "${CMAKE_MATCH_3}")
            string(LENGTH "${part}" digits)
            if(digits GREATER 3 OR part GREATER 255)
                set(loopback FALSE)
            endif()
        endforeach()
    endif()
    if(NOT loopback)
        message(FATAL_ERROR "CORVANE_ACCOUNT_SERVER_URL: http:// only for a loopback address "
                            "(use https://): ${url}")
    endif()
endfunction()

# `cmake -DURL=... -P server_url.cmake` checks one address (for the tests).
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND DEFINED URL)
    corvane_check_server_url("${URL}")
endif()
