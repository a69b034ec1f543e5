# cmake -DZD_LAYER_MANIFEST=<build>/layers/system-headers.cmake -P cmake/CheckLayerHeaders.cmake
#
# Fails when a file of a layer's folders includes a system header (`#include <...>`) that neither
# the C++ standard library nor the layer's HEADERS nor an exception for that file (zd_layer_allow)
# allows, when an exception is no longer needed, and when a .cpp file in a layer's folder is not
# in the layer's list of sources (it would not be built). The manifest is written by zd_layer_header_check (cmake/Layers.cmake).
cmake_minimum_required(VERSION 3.25)
include(${ZD_LAYER_MANIFEST})

# The C++ standard library's headers: lower-case names without an extension (<vector>, <cstdio>).
set(standard [[[a-z_]+]])

set(failures)
set(used)
foreach(layer IN LISTS ZD_LAYERS)
  set(allowed "${ZD_LAYER_${layer}_HEADERS}")
  list(GET ZD_LAYER_${layer}_DIRS 0 base)
  set(listed)
  foreach(source IN LISTS ZD_LAYER_${layer}_SOURCES)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${base} NORMALIZE)
    list(APPEND listed ${source})
  endforeach()
  foreach(dir IN LISTS ZD_LAYER_${layer}_DIRS)
    file(GLOB files ${dir}/*.h ${dir}/*.cpp)
    list(SORT files)
    foreach(file IN LISTS files)
      file(RELATIVE_PATH name ${ZD_SOURCE_DIR} ${file})
      if(file MATCHES "\\.cpp$" AND NOT file IN_LIST listed)
        list(APPEND failures "${name}: not in the list of sources of ${layer} (add it there, sorted)")
      endif()
      file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*<[^>]+>")
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>.*$" "\\1" header "${line}")
        if(header MATCHES "^${standard}$")
          continue()
        endif()
        set(ok FALSE)
        foreach(pattern IN LISTS allowed)
          if(header MATCHES "^(${pattern})$")
            set(ok TRUE)
            break()
          endif()
        endforeach()
        if(NOT ok AND "${name}|${header}" IN_LIST ZD_LAYER_EXCEPTIONS)
          list(APPEND used "${name}|${header}")
          set(ok TRUE)
        endif()
        if(NOT ok)
          list(APPEND failures "${name}: <${header}> is not among the system headers ${layer} may include")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

# An exception that nothing needs any more goes, so that the list stays the list of what is left.
foreach(exception IN LISTS ZD_LAYER_EXCEPTIONS)
  if(NOT exception IN_LIST used)
    string(REPLACE "|" ": <" text "${exception}")
    list(APPEND failures "${text}> is allowed by zd_layer_allow but no longer included there: remove it from the list")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Layer check failed:\n  ${text}\n"
    "A layer's system headers and sources are listed where the layer is defined "
    "(zd_layer_library in ZantiqDictationCore/CMakeLists.txt and ZantiqDictation/CMakeLists.txt); "
    "headers of the desktop's libraries belong in the backends of platform/linux/.")
endif()
