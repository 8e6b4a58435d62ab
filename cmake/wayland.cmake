# Wayland for the shared library: the packages it links (WLDEPS) and the client code of the
# protocols the driver speaks, made by wayland-scanner into PROTOCOL_DIR (PROTOCOL_SOURCES): the
# layer shell from the project's own description, xdg-shell (the layer shell's popups name it)
# xdg-output (output names where wl_output is older than version 4), and fractional-scale with
# viewporter (a buffer of the exact size at a fractional scale) from wayland-protocols.
pkg_check_modules(WLDEPS REQUIRED IMPORTED_TARGET wayland-client wayland-egl egl freetype2
  fontconfig)
pkg_get_variable(WAYLAND_SCANNER wayland-scanner wayland_scanner)
pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
if(NOT WAYLAND_SCANNER OR NOT WAYLAND_PROTOCOLS_DIR)
  message(FATAL_ERROR "wayland-scanner (libwayland-dev) and wayland-protocols are needed")
endif()

set(PROTOCOL_DIR ${CMAKE_BINARY_DIR}/protocols)
file(MAKE_DIRECTORY ${PROTOCOL_DIR})
set(PROTOCOL_SOURCES)
foreach(xml
    ${CMAKE_CURRENT_LIST_DIR}/../shell/protocols/wlr-layer-shell-unstable-v1.xml
    ${WAYLAND_PROTOCOLS_DIR}/stable/xdg-shell/xdg-shell.xml
    ${WAYLAND_PROTOCOLS_DIR}/unstable/xdg-output/xdg-output-unstable-v1.xml
    ${WAYLAND_PROTOCOLS_DIR}/staging/fractional-scale/fractional-scale-v1.xml
    ${WAYLAND_PROTOCOLS_DIR}/stable/viewporter/viewporter.xml)
  get_filename_component(name ${xml} NAME_WE)
  add_custom_command(
    OUTPUT ${PROTOCOL_DIR}/${name}-client.h ${PROTOCOL_DIR}/${name}.c
    COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${PROTOCOL_DIR}/${name}-client.h
    COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${PROTOCOL_DIR}/${name}.c
    DEPENDS ${xml}
    VERBATIM)
  list(APPEND PROTOCOL_SOURCES ${PROTOCOL_DIR}/${name}-client.h ${PROTOCOL_DIR}/${name}.c)
endforeach()
