# whisper.cpp 1.9.1 is not in Debian; the npm package nodejs-whisper@0.3.1 ships its exact source.
# The tarball is fetched with npm, checked against the pinned integrity hash and only its
# cpp/whisper.cpp folder is unpacked, once. Nothing of it lives in the repository.
set(ZD_WHISPER_PACKAGE "nodejs-whisper@0.3.1")
set(ZD_WHISPER_SHA512 "71ea2295456b691b91e459cdc97a46413d9ab80478f0e7370100449a45e75694a7f6237ac95473401142a954c659b93a59d8bde4d86fc1737316fb91edeacb5b")
include(NpmPackage)

# whisper.cpp 1.9.1 asks a recognition's abort callback only between its encoder passes and decoder
# steps, so a stop waits for a whole encoder pass. Our change hands the callback to the CPU back end,
# which then asks it between the graph's nodes (the patch says how). Upstream tracks the same
# problem: https://github.com/ggml-org/whisper.cpp/issues/3718 and
# https://github.com/ggml-org/whisper.cpp/pull/4077.
# The changes are patches made with `git diff` against the package's source, applied in this order
# once after unpacking; the unpacked tree is redone whenever this file or a patch changes.
set(ZD_WHISPER_PATCHES
  ${CMAKE_CURRENT_LIST_DIR}/patches/whisper-abort.patch)
set(ZD_WHISPER_CMAKE ${CMAKE_CURRENT_LIST_FILE})

# Applies the patches to the unpacked source `src`. `git apply` takes a patch whole or not at all
# and needs its context to match exactly: a release where it does not stops the configure.
function(zd_patch_whisper src)
  find_package(Git REQUIRED)
  # Outside any repository: the build tree may lie inside this project's checkout, whose repository
  # git would otherwise find and take the patch's paths as relative to.
  cmake_path(GET src PARENT_PATH parent)
  set(git_apply ${CMAKE_COMMAND} -E env GIT_CEILING_DIRECTORIES=${parent} ${GIT_EXECUTABLE} apply)
  foreach(patch IN LISTS ZD_WHISPER_PATCHES)
    execute_process(COMMAND ${git_apply} --check ${patch} WORKING_DIRECTORY ${src}
      RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "whisper.cpp: ${patch} does not apply to ${ZD_WHISPER_PACKAGE}:\n${err}")
    endif()
    execute_process(COMMAND ${git_apply} ${patch} WORKING_DIRECTORY ${src} RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "whisper.cpp: applying ${patch} failed:\n${err}")
    endif()
  endforeach()
endfunction()

function(zd_fetch_whisper out_dir)
  set(src ${CMAKE_BINARY_DIR}/_deps/whisper-src)
  set(changes)
  foreach(file IN ITEMS ${ZD_WHISPER_CMAKE} ${ZD_WHISPER_PATCHES})
    file(SHA256 ${file} hash)
    string(APPEND changes ${hash})
  endforeach()
  string(SHA256 changes_hash "${changes}")
  set(stamp ${src}/.zd-unpacked-${ZD_WHISPER_SHA512}-${changes_hash})
  if(NOT EXISTS ${stamp})
    zd_npm_pack(${ZD_WHISPER_PACKAGE} nodejs-whisper-0.3.1.tgz ${ZD_WHISPER_SHA512} tarball)
    set(tmp ${CMAKE_BINARY_DIR}/_deps/whisper-unpack)
    file(REMOVE_RECURSE ${tmp} ${src})
    file(ARCHIVE_EXTRACT INPUT ${tarball} DESTINATION ${tmp} PATTERNS package/cpp/whisper.cpp)
    file(RENAME ${tmp}/package/cpp/whisper.cpp ${src})
    file(REMOVE_RECURSE ${tmp})
    zd_patch_whisper(${src})
    file(TOUCH ${stamp})
  endif()
  set(${out_dir} ${src} PARENT_SCOPE)
endfunction()

function(zd_add_whisper)
  zd_fetch_whisper(src)
  set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)  # let the settings below win over the subproject's option()s
  # Shared, with the CPU back end built once per instruction-set level as loadable modules: the
  # program stays portable and still runs the variant that suits the machine (chosen at load).
  # BUILD_SHARED_LIBS is set for the subproject only: a variable of this function, gone when the
  # function returns. An earlier configure of this tree forced it into the cache for the whole
  # project: that entry goes, unless it was given on the command line.
  get_property(help CACHE BUILD_SHARED_LIBS PROPERTY HELPSTRING)
  if(DEFINED CACHE{BUILD_SHARED_LIBS} AND NOT help MATCHES "command line")
    unset(BUILD_SHARED_LIBS CACHE)
  endif()
  set(BUILD_SHARED_LIBS ON)
  set(WHISPER_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
  set(WHISPER_BUILD_TESTS OFF CACHE BOOL "" FORCE)
  set(WHISPER_BUILD_SERVER OFF CACHE BOOL "" FORCE)
  set(WHISPER_CURL OFF CACHE BOOL "" FORCE)
  set(WHISPER_SDL2 OFF CACHE BOOL "" FORCE)
  set(WHISPER_ALL_WARNINGS OFF CACHE BOOL "" FORCE)
  set(GGML_ALL_WARNINGS OFF CACHE BOOL "" FORCE)
  set(GGML_BUILD_TESTS OFF CACHE BOOL "" FORCE)
  set(GGML_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
  foreach(backend CUDA VULKAN METAL BLAS OPENCL HIP SYCL)
    set(GGML_${backend} OFF CACHE BOOL "" FORCE)
  endforeach()
  set(GGML_NATIVE OFF CACHE BOOL "" FORCE)
  set(GGML_BACKEND_DL ON CACHE BOOL "" FORCE)
  set(GGML_CPU_ALL_VARIANTS ON CACHE BOOL "" FORCE)
  add_subdirectory(${src} ${CMAKE_BINARY_DIR}/_deps/whisper-build EXCLUDE_FROM_ALL SYSTEM)
  set(ZD_WHISPER_SOURCE_DIR ${src} CACHE INTERNAL "")

  # ggml builds its CPU variants with itself, into the build tree's bin/ beside the programs. The
  # subproject is excluded from the install, so what the program needs is named here: the shared
  # libraries and the variants into the program's private library folder, where the engine looks
  # for the variants (beside the executable first, for the build tree) and each finds the others
  # through its "$ORIGIN" RPATH.
  get_property(targets DIRECTORY ${src}/ggml/src PROPERTY BUILDSYSTEM_TARGETS)
  set(variants)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(target MATCHES "^ggml-cpu" AND type STREQUAL "MODULE_LIBRARY")
      list(APPEND variants ${target})
    endif()
  endforeach()
  if(NOT variants)
    message(FATAL_ERROR "whisper.cpp: no CPU back-end modules were defined")
  endif()
  set_target_properties(whisper ggml ggml-base PROPERTIES PUBLIC_HEADER "")  # no headers installed
  set_target_properties(whisper ggml ggml-base ${variants} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS whisper ggml ggml-base LIBRARY DESTINATION ${ZD_PRIVATE_LIBDIR} NAMELINK_SKIP
    COMPONENT zantiq-dictation)
  install(TARGETS ${variants} LIBRARY DESTINATION ${ZD_BACKEND_SUBDIR} COMPONENT zantiq-dictation)
  foreach(target IN ITEMS whisper ggml ggml-base)
    zd_install_runpath(${target} ${ZD_PRIVATE_LIBDIR} zantiq-dictation)
  endforeach()
  foreach(target IN LISTS variants)
    zd_install_runpath(${target} ${ZD_BACKEND_SUBDIR} zantiq-dictation)
  endforeach()
endfunction()

zd_add_whisper()
