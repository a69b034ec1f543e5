# The layers: the framework and the program are built as a stack of layers, lowest first, each an
# object library of one folder (the Linux backends one per family folder), so a test target
# compiles only the layers it uses. Objects of an object library reach only the targets that link
# it directly, hence zd_layers_up_to(). A layer compiles with its own include root and those of the
# layers below it only (zd_layer_root), so an include from a layer above does not compile.

# A layer's include root: ${CMAKE_BINARY_DIR}/layers/<layer>/ holds one link, <layer> -> the
# layer's folder, so `#include "<layer>/..."` reaches that layer and nothing beside it. The target
# zd_root_<layer> carries the root; each layer's library links its own root and, through the
# layers below it, theirs.
function(zd_layer_root layer folder)
  set(root ${CMAKE_BINARY_DIR}/layers/${layer})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${folder} ${root}/${layer} SYMBOLIC)
  add_library(zd_root_${layer} INTERFACE)
  target_include_directories(zd_root_${layer} INTERFACE ${root})
endfunction()

# zd_layer_library(<name> DIRS <folder>... SOURCES <file>... [LIBS <library>...])
# One layer: the sources, relative to the first folder (sorted, one a line, so that lists are easy
# to merge), linked PUBLIC with LIBS. A layer of no sources gets an empty one.
function(zd_layer_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;SOURCES;LIBS" ${ARGN})
  list(GET ARG_DIRS 0 base)
  set(sources)
  foreach(source IN LISTS ARG_SOURCES)
    list(APPEND sources ${base}/${source})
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

# The framework's layers from the lowest up to `top`, into `out`: for programs that link a layer
# and the ones below it.
function(zd_layers_up_to out top)
  set(result)
  foreach(layer IN LISTS ZD_CORE_LAYERS)
    list(APPEND result ${layer})
    if(layer STREQUAL top)
      break()
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
