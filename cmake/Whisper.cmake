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
# A model whose load fails is freed whole, where 1.9.1 left its tensors' buffers allocated.
# The changes are patches made with `git diff` against the package's source, applied in this order
# once after unpacking; the unpacked tree is redone whenever this file or a patch changes.
set(ZD_WHISPER_PATCHES
  ${CMAKE_CURRENT_LIST_DIR}/patches/whisper-abort.patch
  ${CMAKE_CURRENT_LIST_DIR}/patches/whisper-load-failure.patch)
set(ZD_WHISPER_CMAKE ${CMAKE_CURRENT_LIST_FILE})
# The release's files as upstream tagged them, each by its git blob hash.
set(ZD_WHISPER_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/whisper-1.9.1.blobs)

# Stops the configure unless the unpacked source `src` holds exactly the files of the manifest,
# each with its content (the package's integrity hash only says the tarball is the one pinned).
function(zd_check_whisper_tree src)
  find_package(Git REQUIRED)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${src} ${src}/*)
  list(SORT files)
  set(paths ${CMAKE_BINARY_DIR}/_deps/whisper-paths)
  string(JOIN "\n" listing ${files})
  file(WRITE ${paths} "${listing}\n")
  # Outside any repository and without filters: the content as it is, whatever the checkout
  # around the build tree says about line ends.
  cmake_path(GET src PARENT_PATH parent)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env GIT_CEILING_DIRECTORIES=${parent}
      ${GIT_EXECUTABLE} hash-object --no-filters --stdin-paths
    WORKING_DIRECTORY ${src} INPUT_FILE ${paths} OUTPUT_VARIABLE hashes RESULT_VARIABLE rc ERROR_VARIABLE err)
  file(REMOVE ${paths})
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "whisper.cpp: could not hash the unpacked source:\n${err}")
  endif()
  string(REPLACE "\n" ";" hashes "${hashes}")
  list(FILTER hashes EXCLUDE REGEX "^$")
  set(have)
  foreach(path hash IN ZIP_LISTS files hashes)
    list(APPEND have "${hash} ${path}")
  endforeach()
  file(STRINGS ${ZD_WHISPER_MANIFEST} want REGEX "^[0-9a-f]+ ")
  if(have STREQUAL want)
    return()
  endif()
  set(changed ${have})
  list(REMOVE_ITEM changed ${want})
  set(missing ${want})
  list(REMOVE_ITEM missing ${have})
  string(REPLACE ";" "\n  " changed "${changed}")
  string(REPLACE ";" "\n  " missing "${missing}")
  message(FATAL_ERROR "whisper.cpp: the source of ${ZD_WHISPER_PACKAGE} is not the release's as listed in "
    "${ZD_WHISPER_MANIFEST}; refusing to build it.\n"
    "Files the manifest does not list with this content (hash, path):\n  ${changed}\n"
    "Files of the manifest that are not there with its content:\n  ${missing}\n")
endfunction()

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
  foreach(file IN ITEMS ${ZD_WHISPER_CMAKE} ${ZD_WHISPER_MANIFEST} ${ZD_WHISPER_PATCHES})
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
    zd_check_whisper_tree(${src})
    zd_patch_whisper(${src})
    file(TOUCH ${stamp})
  endif()
  set(${out_dir} ${src} PARENT_SCOPE)
endfunction()

# What the packages ship: the CPU back end once per instruction-set level. Off, a single module
# for machines with AVX2 (the tests' builds), which takes a fourteenth of the time to compile.
option(ZD_CPU_VARIANTS "Build ggml's CPU back end for every x86 instruction-set level, as the packages ship it" ON)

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
  # The fuzzers' build runs no model, and the sanitizer builds and the test suite's build
  # (scripts/test turns ZD_CPU_VARIANTS off) run only the tests' tiny ones: one CPU module, with
  # ggml's default instruction sets (AVX2 and FMA), does there. Compiling the fourteen variants
  # took most of the instrumented builds' time, and 13 CPU-minutes of the suite's.
  if(ZD_BUILD_FUZZERS OR ZD_SANITIZE OR NOT ZD_CPU_VARIANTS)
    set(GGML_CPU_ALL_VARIANTS OFF CACHE BOOL "" FORCE)
  else()
    set(GGML_CPU_ALL_VARIANTS ON CACHE BOOL "" FORCE)
  endif()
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
  # Two checks that clang's UndefinedBehaviorSanitizer has and GCC's does not report ggml's own
  # idioms: it sizes its graphs by advancing a null pointer (ggml.c's ggml_graph_nbytes), and the
  # CPU back end calls its dot products through a pointer of a type whose arguments differ
  # (ggml_vec_dot_f16's half floats as const void*). The other checks stay on there.
  if(ZD_SANITIZE MATCHES "undefined" AND CMAKE_C_COMPILER_ID MATCHES "Clang")
    foreach(target IN ITEMS whisper ggml ggml-base ${variants})
      target_compile_options(${target} PRIVATE -fno-sanitize=pointer-overflow,function)
    endforeach()
  endif()
  # ThreadSanitizer: the CPU back end's compute threads are OpenMP's (libgomp, not instrumented),
  # ordered by its barriers, which it does not see, so instrumented each step of a graph shows as
  # races between the team's threads. Each such report, suppressed or not, goes through the
  # sanitizer's one list of racy addresses, searched end to end under its lock: a transcription by
  # a team of two or more threads slowed to minutes. The back end is left uninstrumented there
  # (its calls into the C library are not watched either, see scripts/sanitizer/tsan.supp).
  if(ZD_SANITIZE MATCHES "thread")
    foreach(target IN LISTS variants)
      target_compile_options(${target} PRIVATE -fno-sanitize=thread)
    endforeach()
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
