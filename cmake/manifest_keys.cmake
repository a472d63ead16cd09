# QLMRDL_MANIFEST_KEYS names PEM files of the publisher's public keys. Their base64 bodies go
# into the programs as QLMRDL_MANIFEST_KEYS_TEXT, separated by ';'; the build is configured
# again when a file changes.
set(QLMRDL_MANIFEST_KEYS_TEXT "")
foreach(keyFile IN LISTS QLMRDL_MANIFEST_KEYS)
  if(NOT EXISTS "${keyFile}")
    message(FATAL_ERROR "QLMRDL_MANIFEST_KEYS: no file ${keyFile}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${keyFile}")
  file(READ "${keyFile}" pem)
  if(NOT pem MATCHES "-----BEGIN PUBLIC KEY-----([A-Za-z0-9+/=\r\n]+)-----END PUBLIC KEY-----")
    message(FATAL_ERROR
            "QLMRDL_MANIFEST_KEYS: ${keyFile} is not a PEM public key (openssl pkey -pubout)")
  endif()
  string(REGEX REPLACE "[\r\n]" "" body "${CMAKE_MATCH_1}")
  if(QLMRDL_MANIFEST_KEYS_TEXT)
    string(APPEND QLMRDL_MANIFEST_KEYS_TEXT ";")
  endif()
  string(APPEND QLMRDL_MANIFEST_KEYS_TEXT "${body}")
endforeach()
