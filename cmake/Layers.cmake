# The layers: the framework and the program are built as a stack of layers, lowest first, each an
# object library of one folder (the Linux backends one per family folder), so a test target
# compiles only the layers it uses. Objects of an object library reach only the targets that link
# it directly, hence zd_layers_up_to().
#
# Two fences keep a layer in its place, both checked by the build:
# - the project's headers: a layer compiles with its own include root and those of the layers below
#   it only (zd_layer_root), so an include from a layer above does not compile;
# - system headers: each layer names the `#include <...>` it may use beside the C++ standard
#   library (zd_layer_library's HEADERS); the target zd_layer_headers (part of every build) and
#   the test Layers.SystemHeaders fail on any other, and on a source in a layer's folder that its
#   list does not name (cmake/CheckLayerHeaders.cmake).

# Groups of system headers that layers name in HEADERS; anything else there is a regular
# expression for the header's name as written between the brackets.
# The C library, POSIX and Linux's own headers: the platform layer and its backends only.
set(ZD_HEADERS_posix [[(arpa/inet|assert|dirent|dlfcn|errno|fcntl|fnmatch|glob|grp|inttypes|langinfo|libgen|limits|locale|malloc|math|net/if|netdb|netinet/in|netinet/tcp|poll|pthread|pwd|sched|semaphore|signal|spawn|stdio|stdlib|string|strings|syslog|termios|time|unistd|wordexp|linux/[a-z_]+|sys/[a-z_]+)\.h]])
set(ZD_HEADERS_qt [[Q[A-Za-z]+]])
set(ZD_HEADERS_x11 [[X11/.+]])
set(ZD_HEADERS_glib [[(gio/gio|glib)\.h]])
set(ZD_HEADERS_xkbcommon [[xkbcommon/.+]])
set(ZD_HEADERS_wayland [[wayland-client\.h]])
set(ZD_HEADERS_audio [[(pulse/.+|sndfile\.h|soxr\.h)]])  # PulseAudio, libsndfile, libsoxr
set(ZD_HEADERS_atspi [[atspi/.+]])
set(ZD_HEADERS_libsecret [[libsecret/.+]])
set(ZD_HEADERS_curl [[curl/.+]])
set(ZD_HEADERS_systemd [[systemd/.+]])
set(ZD_HEADERS_json [[nlohmann/.+]])
set(ZD_HEADERS_openssl [[openssl/.+]])
set(ZD_HEADERS_icu [[unicode/.+]])
set(ZD_HEADERS_plist [[plist/.+]])
set(ZD_HEADERS_cmark [[cmark-gfm.*\.h]])
set(ZD_HEADERS_fftw [[fftw3\.h]])
set(ZD_HEADERS_whisper [[(whisper|ggml|ggml-[a-z]+)\.h]])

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

# zd_layer_library(<name> DIRS <folder>... SOURCES <file>... [LIBS <library>...] [HEADERS <group>...])
# One layer: the sources, relative to the first folder (sorted, one a line, so that lists are easy
# to merge), linked PUBLIC with LIBS. HEADERS: the system headers the layer's folders may include
# beside the C++ standard library (groups above, or regular expressions). A layer of no sources
# gets an empty one. Not for the program's main.cpp: see zd_layer_check_files.
function(zd_layer_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;SOURCES;LIBS;HEADERS" ${ARGN})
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
  zd_layer_unity(${name})
  zd_layer_check_files(${name} DIRS ${ARG_DIRS} SOURCES ${ARG_SOURCES} HEADERS ${ARG_HEADERS})
endfunction()

# A layer compiles as a unity build, four of its files at a time: most of a file's compile time
# goes to the headers it shares with its neighbours (Qt, the standard library, the layers'), and a
# build from empty took about a third less CPU time this way. Their file-local helpers therefore
# need names of their own within a layer. The X11 backends' files, and any other that includes
# Xlib's headers, compile on their own: Xlib's macros (Status, Bool, None) break the Qt headers of
# the files after them. ZD_UNITY_BUILD=OFF compiles every file on its own (smaller rebuilds while
# working on one file).
option(ZD_UNITY_BUILD "Compile the layers in batches of four files" ON)
function(zd_layer_unity target)
  if(NOT ZD_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 4)
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} xlib REGEX "^#include <X11/" LIMIT_COUNT 1)
    if(xlib OR source MATCHES "/x11/")
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# zd_layer_check_files(<name> DIRS <folder>... SOURCES <file>... HEADERS <group>...)
# Has the header check look at the folders' files (non-recursively) as zd_layer_library does; for
# sources built by a target of their own (the program's main.cpp).
function(zd_layer_check_files name)
  cmake_parse_arguments(ARG "" "" "DIRS;SOURCES;HEADERS" ${ARGN})
  set(patterns)
  foreach(header IN LISTS ARG_HEADERS)
    if(DEFINED ZD_HEADERS_${header})
      list(APPEND patterns "${ZD_HEADERS_${header}}")
    else()
      list(APPEND patterns "${header}")
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY ZD_CHECKED_LAYERS ${name})
  set_property(GLOBAL PROPERTY ZD_LAYER_${name}_DIRS ${ARG_DIRS})
  set_property(GLOBAL PROPERTY ZD_LAYER_${name}_SOURCES ${ARG_SOURCES})
  set_property(GLOBAL PROPERTY ZD_LAYER_${name}_HEADERS ${patterns})
endfunction()

# zd_layer_allow(<file> <header>...): a file that may include these headers beyond what its layer
# may, each use with a one-line comment above it saying why the file needs them. The check fails
# on an allowance that the file no longer uses.
function(zd_layer_allow file)
  foreach(header IN LISTS ARGN)
    set_property(GLOBAL APPEND PROPERTY ZD_LAYER_EXCEPTIONS "${file}|${header}")
  endforeach()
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

# Writes what every layer may include and adds the check: a target of the default build and the
# test Layers.SystemHeaders. Called once, after every layer is defined.
function(zd_layer_header_check)
  get_property(layers GLOBAL PROPERTY ZD_CHECKED_LAYERS)
  get_property(exceptions GLOBAL PROPERTY ZD_LAYER_EXCEPTIONS)
  set(manifest ${CMAKE_BINARY_DIR}/layers/system-headers.cmake)
  set(content "# Written by cmake/Layers.cmake: the layers and the system headers each may include.\n")
  string(APPEND content "set(ZD_SOURCE_DIR [==[${CMAKE_SOURCE_DIR}]==])\n")
  string(APPEND content "set(ZD_LAYERS ${layers})\n")
  string(APPEND content "set(ZD_LAYER_EXCEPTIONS [==[${exceptions}]==])\n")
  set(checked)
  foreach(layer IN LISTS layers)
    get_property(dirs GLOBAL PROPERTY ZD_LAYER_${layer}_DIRS)
    get_property(sources GLOBAL PROPERTY ZD_LAYER_${layer}_SOURCES)
    get_property(headers GLOBAL PROPERTY ZD_LAYER_${layer}_HEADERS)
    string(APPEND content "set(ZD_LAYER_${layer}_DIRS [==[${dirs}]==])\n")
    string(APPEND content "set(ZD_LAYER_${layer}_SOURCES [==[${sources}]==])\n")
    string(APPEND content "set(ZD_LAYER_${layer}_HEADERS [==[${headers}]==])\n")
    foreach(dir IN LISTS dirs)
      file(GLOB found CONFIGURE_DEPENDS ${dir}/*.h ${dir}/*.cpp)
      list(APPEND checked ${found})
    endforeach()
  endforeach()
  file(CONFIGURE OUTPUT ${manifest} CONTENT "${content}")
  set(script ${CMAKE_SOURCE_DIR}/cmake/CheckLayerHeaders.cmake)
  set(stamp ${CMAKE_BINARY_DIR}/layers/system-headers.checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DZD_LAYER_MANIFEST=${manifest} -P ${script}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${script} ${manifest} ${checked}
    COMMENT "Checking the system headers of each layer" VERBATIM)
  add_custom_target(zd_layer_headers ALL DEPENDS ${stamp})
  if(ZD_BUILD_TESTS)
    add_test(NAME Layers.SystemHeaders COMMAND ${CMAKE_COMMAND} -DZD_LAYER_MANIFEST=${manifest} -P ${script})
  endif()
endfunction()
