# Dependencies that are not in Debian come as npm tarballs: fetched once with `npm pack` into a
# cache kept between builds, and used only when they match their pinned sha512 integrity (a
# mismatch stops the configure).
set(ZD_NPM_CACHE "$ENV{HOME}/.cache/zantiq-dictation" CACHE PATH "Where npm tarballs are kept between builds")

# Sets `tarball_out` to the checked tarball `file` (npm's name for it) of `package`.
function(zd_npm_pack package file sha512 tarball_out)
  set(tarball ${ZD_NPM_CACHE}/${file})
  if(EXISTS ${tarball})
    file(SHA512 ${tarball} have)
    if(NOT have STREQUAL sha512)
      file(REMOVE ${tarball})
    endif()
  endif()
  if(NOT EXISTS ${tarball})
    find_program(NPM npm REQUIRED)
    file(MAKE_DIRECTORY ${ZD_NPM_CACHE})
    message(STATUS "Fetching ${package} with npm")
    execute_process(
      COMMAND ${NPM} pack ${package} --ignore-scripts --silent --pack-destination ${ZD_NPM_CACHE}
      RESULT_VARIABLE rc OUTPUT_QUIET)
    if(NOT rc EQUAL 0 OR NOT EXISTS ${tarball})
      message(FATAL_ERROR "npm pack ${package} failed (${rc})")
    endif()
  endif()
  file(SHA512 ${tarball} have)
  if(NOT have STREQUAL sha512)
    file(REMOVE ${tarball})
    message(FATAL_ERROR "${package}: integrity mismatch (got sha512 ${have}); refusing to use it")
  endif()
  set(${tarball_out} ${tarball} PARENT_SCOPE)
endfunction()
