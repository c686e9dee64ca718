# The helper's two systemd units, each filled from its one template in helper/systemd/. The files
# land in <build>/generated/systemd/, which is what cmake --install installs, and the same bytes
# are compiled into the helper's installer through <quorvane/systemd_units.h>, so that an
# installation writes exactly the units the build ships.
set(QUORVANE_HELPER_PATH "${QUORVANE_HELPER_INSTALL_DIR}/${QUORVANE_HELPER_LABEL}")

# A value goes into a unit line (and into a C string): an absolute path, one line, with no quote,
# backslash or systemd specifier (%) that the unit's reader would take apart.
foreach(_name QUORVANE_HELPER_PATH QUORVANE_HELPER_SOCKET_PATH QUORVANE_AUTHORIZED_CLIENT)
  if(NOT "${${_name}}" MATCHES "^/[^\"\\\\%\r\n\t]+$")
    message(FATAL_ERROR "${_name} must be an absolute path without quotes, backslashes, % or line "
                        "breaks (it is \"${${_name}}\")")
  endif()
endforeach()

set(QUORVANE_UNIT_DIR ${CMAKE_BINARY_DIR}/generated/systemd)
set(QUORVANE_SOCKET_UNIT ${QUORVANE_UNIT_DIR}/${QUORVANE_HELPER_LABEL}.socket)
set(QUORVANE_SERVICE_UNIT ${QUORVANE_UNIT_DIR}/${QUORVANE_HELPER_LABEL}.service)
configure_file(${PROJECT_SOURCE_DIR}/helper/systemd/${QUORVANE_HELPER_LABEL}.socket.in
               ${QUORVANE_SOCKET_UNIT} @ONLY NEWLINE_STYLE UNIX)
configure_file(${PROJECT_SOURCE_DIR}/helper/systemd/${QUORVANE_HELPER_LABEL}.service.in
               ${QUORVANE_SERVICE_UNIT} @ONLY NEWLINE_STYLE UNIX)

# The texts go into the header as raw string literals, whose end mark must not occur in them.
file(READ ${QUORVANE_SOCKET_UNIT} QUORVANE_SOCKET_UNIT_TEXT)
file(READ ${QUORVANE_SERVICE_UNIT} QUORVANE_SERVICE_UNIT_TEXT)
foreach(_text QUORVANE_SOCKET_UNIT_TEXT QUORVANE_SERVICE_UNIT_TEXT)
  string(FIND "${${_text}}" ")unit\"" _at)
  if(NOT _at EQUAL -1)
    message(FATAL_ERROR "a unit template holds the text )unit\", which ends its C++ string")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/systemd_units.h.in
               ${CMAKE_BINARY_DIR}/generated/quorvane/systemd_units.h @ONLY)
