# qlmrdl_guitest_port(VAR [TAKEN...]): the loopback port compiled into the window programs of
# one window test, in the cache variable VAR: one the system called free when the build folder
# was configured and none of the ports TAKEN, so that window tests that may run at the same
# time (or one that a time-out left behind) never meet on a port. Cached, so that it stays the
# same for the folder; -DVAR=N picks one by hand.
function(qlmrdl_guitest_port var)
  if(DEFINED CACHE{${var}})
    return()
  endif()
  string(REPLACE ";" "," taken "${ARGN}")
  execute_process(
    COMMAND python3 -c "
import socket
taken = {${taken}}
held = []
while True:
    s = socket.socket()
    s.bind(('127.0.0.1', 0))
    held.append(s)
    if s.getsockname()[1] not in taken:
        print(s.getsockname()[1])
        break
"
    OUTPUT_VARIABLE freePort OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE portResult)
  if(NOT portResult EQUAL 0)
    message(FATAL_ERROR "Cannot find a free loopback port for a window test")
  endif()
  set(${var} ${freePort} CACHE STRING "Loopback port of a window test's web server")
endfunction()
