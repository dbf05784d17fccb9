# SPDX-License-Identifier: GPL-3.0-or-later
# Client code for a Wayland protocol, made by wayland-scanner at build time:
#   zelbrik_wayland_protocol(TARGET XML)
# adds the protocol's code (compiled as C) to TARGET and puts its header,
# "NAME-client-protocol.h", on TARGET's include path.
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)

function(zelbrik_wayland_protocol target xml)
  get_filename_component(name ${xml} NAME_WE)
  set(header ${CMAKE_CURRENT_BINARY_DIR}/${name}-client-protocol.h)
  set(code ${CMAKE_CURRENT_BINARY_DIR}/${name}-protocol.c)
  add_custom_command(OUTPUT ${header}
    COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${header}
    DEPENDS ${xml} VERBATIM)
  add_custom_command(OUTPUT ${code}
    COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${code}
    DEPENDS ${xml} VERBATIM)
  # The rules belong to this folder, the target may belong to another: a
  # target of this folder runs them first.
  add_custom_target(${target}_${name} DEPENDS ${header} ${code})
  add_dependencies(${target} ${target}_${name})
  # Source properties belong to a folder: set them where the target is made.
  # Its precompiled headers are C++ headers, of no use to C.
  set_source_files_properties(${code} TARGET_DIRECTORY ${target} PROPERTIES
    GENERATED ON SKIP_PRECOMPILE_HEADERS ON)
  target_sources(${target} PRIVATE ${code})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
