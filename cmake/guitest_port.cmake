# qlmrdl_guitest_port(): the loopback port compiled into the window programs of the window
# tests, one the system called free when the build folder was configured. Cached, so that it
# stays the same for the folder; -DQLMRDL_GUITEST_PORT=N picks one by hand.
function(qlmrdl_guitest_port)
  if(DEFINED CACHE{QLMRDL_GUITEST_PORT})
    return()
  endif()
  execute_process(
    COMMAND python3 -c "import socket; s = socket.socket(); s.bind(('127.0.0.1', 0)); print(s.getsockname()[1])"
    OUTPUT_VARIABLE freePort OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE portResult)
  if(NOT portResult EQUAL 0)
    message(FATAL_ERROR "Cannot find a free loopback port for the window test")
  endif()
  set(QLMRDL_GUITEST_PORT ${freePort} CACHE STRING "Loopback port of the window test's web server")
endfunction()
