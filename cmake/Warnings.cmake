# Warnings apply to our own targets only: whisper.cpp and ggml do not build with them.
function(zd_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  if(ZD_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# One object library per source folder; folders build apart so a test target only compiles the
# layers it uses. Objects of an object library reach only the targets that link it directly.
function(zd_folder_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;LIBS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "// ${name} has no sources yet\n")
    set(sources ${stub})
  endif()
  add_library(${name} OBJECT ${sources})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  zd_warnings(${name})
endfunction()

# A floor's include root: ${CMAKE_BINARY_DIR}/floors/<floor>/ holds one link, <floor> -> the
# floor's folder, so `#include "<floor>/..."` reaches that floor and nothing beside it. The target
# zd_root_<floor> carries the root; each floor's library links its own root and, through the
# floors below it, theirs, so an include from a floor above does not compile.
function(zd_floor_root floor folder)
  set(root ${CMAKE_BINARY_DIR}/floors/${floor})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${folder} ${root}/${floor} SYMBOLIC)
  add_library(zd_root_${floor} INTERFACE)
  target_include_directories(zd_root_${floor} INTERFACE ${root})
endfunction()
