cmake_minimum_required(VERSION 3.25)
# The configuration refuses a built-in account-server address that would
# send the bearer token over plain http to another machine.
set(rule ${CMAKE_CURRENT_LIST_DIR}/../../../../cmake/server_url.cmake)
set(accepted
    "https://api.example.org" "https://" "http://127.0.0.1:8080/" "http://127.200.3.4"
    "http://localhost" "http://LocalHost:3000/api" "http://[::1]:8443" "http://user@127.0.0.1/"
    "http://127.0.0.1///")
set(refused
    "http://api.example.org" "http://" "http://128.0.0.1" "http://127.0.0.256"
    "http://127.0.0.1.evil.example" "http://127.1" "http://localhost.evil.example"
    "http://localhost@evil.example" "http://evil.example\\@localhost"
    "http://evil.example#@localhost" "http://evil.example?@localhost" "http://localhost:80x"
    "http://local%68ost" "http://[::2]" "HTTP://localhost" "ftp://localhost" "api.example.org")
foreach(url IN LISTS accepted refused)
    execute_process(COMMAND ${CMAKE_COMMAND} -DURL=${url} -P ${rule}
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(url IN_LIST accepted AND NOT rc EQUAL 0)
        message(FATAL_ERROR "refused: ${url}")
    elseif(url IN_LIST refused AND rc EQUAL 0)
        message(FATAL_ERROR "accepted: ${url}")
    endif()
endforeach()
