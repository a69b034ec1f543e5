# Client code for the Wayland protocols the Linux backends speak, generated with wayland-scanner:
# wlroots' data-control (its protocol file ships with Debian's package of the Rust protocol
# bindings) and the virtual keyboard (its file is in the repository).
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon)
pkg_get_variable(WAYLAND_SCANNER wayland-scanner wayland_scanner)
if(NOT WAYLAND_SCANNER)
  find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
endif()
file(GLOB ZD_WLR_PROTOCOL_DIRS /usr/share/cargo/registry/wayland-protocols-*/wlr-protocols/unstable)
find_path(ZD_WLR_PROTOCOL_DIR wlr-data-control-unstable-v1.xml PATHS ${ZD_WLR_PROTOCOL_DIRS} NO_DEFAULT_PATH REQUIRED)

set(ZD_WAYLAND_PROTOCOL_FILES
  ${ZD_WLR_PROTOCOL_DIR}/wlr-data-control-unstable-v1.xml
  ${CMAKE_SOURCE_DIR}/ZantiqDictationCore/platform/linux/wayland/protocols/virtual-keyboard-unstable-v1.xml)
set(out ${CMAKE_BINARY_DIR}/wayland-protocols)
file(MAKE_DIRECTORY ${out})
set(sources)
foreach(xml IN LISTS ZD_WAYLAND_PROTOCOL_FILES)
  get_filename_component(name ${xml} NAME_WE)
  add_custom_command(OUTPUT ${out}/${name}-client.h ${out}/${name}.c
    COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${out}/${name}-client.h
    COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${out}/${name}.c
    DEPENDS ${xml} VERBATIM)
  list(APPEND sources ${out}/${name}.c ${out}/${name}-client.h)
endforeach()
add_library(zd_wayland_protocols STATIC ${sources})
set_target_properties(zd_wayland_protocols PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(zd_wayland_protocols PUBLIC ${out})
target_link_libraries(zd_wayland_protocols PUBLIC PkgConfig::WAYLAND_CLIENT)
