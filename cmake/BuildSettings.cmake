# Settings of the build. The defaults are test values that match the project's own test peers;
# a real build sets each one (cmake -DQUORVANE_...=...). Keys never appear in logs.
set(QUORVANE_API_BASE_URL "https://127.0.0.1:8443/aaa/" CACHE STRING "Account-service base address")
set(QUORVANE_REQUEST_SIGNING_KEY "TestRequestSigningKey0123456789abcdefghijklmnopqrstuvwxyzABCDEFG" CACHE STRING
    "Account-service request-signing key (64 ASCII letters and digits)")
set(QUORVANE_USAGE_TRACK_HOST "127.0.0.1:8444" CACHE STRING "Usage-report host (host[:port])")
set(QUORVANE_STORED_CREDENTIAL_IV "0102030405060708" CACHE STRING "Stored-credential IV (16 characters)")
set(QUORVANE_STORED_USERNAME_KEY "quorvaneusr" CACHE STRING "Stored user-name key (11 ASCII characters)")
set(QUORVANE_ROUTE_LIST_KEY "7c1e5a9b3d2f4e6a8b0c1d2e3f405162738495a6b7c8d9e0f1a2b3c4d5e6f708" CACHE STRING
    "Route-list tag key (64 characters)")
set(QUORVANE_RELAY_PROOF "5172766e52656c79" CACHE STRING "Relay proof constant (8 bytes as 16 hexadecimal digits)")
set(QUORVANE_AUTHORIZED_CLIENT "/usr/local/bin/Quorvane" CACHE STRING "Installed application path the helper accepts")
set(QUORVANE_VERSION_SHORT "1.0" CACHE STRING "Version text shared by both programs")
set(QUORVANE_VERSION_BUILD "66" CACHE STRING "Build number shared by both programs")

# Fixed names of the helper's installation, shared by the generated header and the systemd units.
set(QUORVANE_HELPER_LABEL "com.yelto.Quorvane.Helper")
set(QUORVANE_HELPER_SOCKET_PATH "/run/com.yelto.Quorvane.Helper.sock")
set(QUORVANE_HELPER_INSTALL_DIR "/usr/local/libexec/quorvane")

# Build trees configured before these forms were checked hold former test defaults that do not fit
# them; those take the current test defaults.
if(QUORVANE_REQUEST_SIGNING_KEY STREQUAL "test-request-signing-key-0123456789abcdef")
  set_property(CACHE QUORVANE_REQUEST_SIGNING_KEY PROPERTY VALUE
               "TestRequestSigningKey0123456789abcdefghijklmnopqrstuvwxyzABCDEFG")
endif()
if(QUORVANE_STORED_USERNAME_KEY STREQUAL "quorvane-user-ky")
  set_property(CACHE QUORVANE_STORED_USERNAME_KEY PROPERTY VALUE "quorvaneusr")
endif()

# Each setting must have its form: COUNT characters of the class PATTERN (a regular-expression
# bracket expression).
function(quorvane_check_setting name count pattern form)
  string(LENGTH "${${name}}" _len)
  string(REGEX MATCH "^${pattern}*$" _match "${${name}}")
  if(NOT _len EQUAL ${count} OR "${_match}" STREQUAL "")
    message(FATAL_ERROR "${name} must be ${count} ${form} (it has ${_len} characters)")
  endif()
endfunction()
quorvane_check_setting(QUORVANE_REQUEST_SIGNING_KEY 64 "[A-Za-z0-9]" "ASCII letters and digits")
quorvane_check_setting(QUORVANE_STORED_USERNAME_KEY 11 "[ -~]" "printable ASCII characters")
quorvane_check_setting(QUORVANE_STORED_CREDENTIAL_IV 16 "[ -~]" "printable ASCII characters")
quorvane_check_setting(QUORVANE_ROUTE_LIST_KEY 64 "[ -~]" "printable ASCII characters")
quorvane_check_setting(QUORVANE_RELAY_PROOF 16 "[0-9a-fA-F]" "hexadecimal digits")
string(REGEX REPLACE "([0-9a-fA-F][0-9a-fA-F])" "0x\\1," QUORVANE_RELAY_PROOF_BYTES "${QUORVANE_RELAY_PROOF}")
string(REGEX REPLACE ",$" "" QUORVANE_RELAY_PROOF_BYTES "${QUORVANE_RELAY_PROOF_BYTES}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_config.h.in ${CMAKE_BINARY_DIR}/generated/quorvane/build_config.h @ONLY)
add_library(quorvane_config INTERFACE)
target_include_directories(quorvane_config INTERFACE ${CMAKE_BINARY_DIR}/generated)
