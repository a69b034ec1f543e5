# Where the programs and libraries of a build look for shared libraries.
#
# In the build tree every program and library finds the build's own libraries by absolute folders
# (CMAKE_BUILD_RPATH); installed, they find them relative to themselves ("$ORIGIN", INSTALL_RPATH).
# CMake builds a target it installs with room for the installed RUNPATH, which it writes into the
# installed copy: it pads the build tree's RUNPATH with empty entries ("<build>/lib:::::"), and the
# loader reads an empty entry as the current folder, so a build's program started from a folder
# another user can write to would load a library planted there. So such a target is built with the
# build tree's folders as its RUNPATH, as it stands, and the install writes the installed one into
# the copy.

# The folders the build tree's shared libraries live in: the framework's lib/, and bin/, where ggml
# builds whisper.cpp, ggml and its CPU modules.
set(ZD_BUILD_LIBRARY_FOLDERS ${CMAKE_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR} ${CMAKE_BINARY_DIR}/${CMAKE_INSTALL_BINDIR})

# zd_install_runpath(<target> <destination> <component>): `target`, installed into `destination`
# by `component`, runs from the build tree with ZD_BUILD_LIBRARY_FOLDERS and installed with its
# INSTALL_RPATH. Call it after the install(TARGETS) rule of the target.
function(zd_install_runpath target destination component)
  get_target_property(installed ${target} INSTALL_RPATH)
  if(NOT installed)
    message(FATAL_ERROR "${target}: no INSTALL_RPATH to install it with")
  endif()
  string(JOIN ":" installed ${installed})
  # The installed RUNPATH is written over the build's, so the build's string must be at least as
  # long. A short build folder gets more names of its library folder ("lib/.", "lib/./." ...):
  # each is that folder, absolute.
  set(folders ${ZD_BUILD_LIBRARY_FOLDERS})
  list(GET folders 0 padding)
  string(JOIN ":" joined ${folders})
  string(LENGTH "${joined}" have)
  string(LENGTH "${installed}" need)
  while(have LESS need)
    string(APPEND padding "/.")
    list(APPEND folders ${padding})
    string(JOIN ":" joined ${folders})
    string(LENGTH "${joined}" have)
  endwhile()
  set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${folders}")
  string(REPLACE "$" "\\$" installed "${installed}")
  install(CODE "file(RPATH_SET FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>\"
                      NEW_RPATH \"${installed}\")"
    COMPONENT ${component})
endfunction()
