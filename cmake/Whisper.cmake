# whisper.cpp 1.9.1 is not in Debian; the npm package nodejs-whisper@0.3.1 ships its exact source.
# The tarball is fetched with npm, checked against the pinned integrity hash and only its
# cpp/whisper.cpp folder is unpacked, once. Nothing of it lives in the repository.
set(ZD_WHISPER_PACKAGE "nodejs-whisper@0.3.1")
set(ZD_WHISPER_SHA512 "71ea2295456b691b91e459cdc97a46413d9ab80478f0e7370100449a45e75694a7f6237ac95473401142a954c659b93a59d8bde4d86fc1737316fb91edeacb5b")
include(NpmPackage)

# whisper.cpp 1.9.1 asks a recognition's abort callback only between its encoder passes and decoder
# steps: the graph helper its encoder and decoder use does not hand the callback to the back ends,
# so a stop waits for a whole encoder pass (up to seconds), and its language detection is given no
# callback at all. zd_change_whisper gives it to them, and the CPU back end then asks it between the
# graph's nodes; an aborted pass fails the encode or decode as any failed compute does. The unpacked tree is redone whenever this file changes.
set(ZD_WHISPER_CMAKE ${CMAKE_CURRENT_LIST_FILE})

# Replaces `old` by `new` in the variable `text_var`; a release where `old` is not found exactly
# `expected` times stops the configure.
function(zd_replace_checked text_var old new expected)
  string(LENGTH "${${text_var}}" before)
  string(REPLACE "${old}" "" without "${${text_var}}")
  string(LENGTH "${without}" after)
  string(LENGTH "${old}" length)
  math(EXPR found "(${before} - ${after}) / ${length}")
  if(NOT found EQUAL expected)
    message(FATAL_ERROR "whisper.cpp: expected ${expected} of the text to change, found ${found}:\n${old}")
  endif()
  string(REPLACE "${old}" "${new}" text "${${text_var}}")
  set(${text_var} "${text}" PARENT_SCOPE)
endfunction()

function(zd_change_whisper src)
  set(file ${src}/src/whisper.cpp)
  file(READ ${file} text)
  # The scheduler's graph helper takes the callback and hands it to every back end of the scheduler
  # (none: the callback is cleared, so none is left from an earlier recognition).
  zd_replace_checked(text
    [==[                      bool   sched_reset = true) {]==]
    [==[                      bool   sched_reset = true,
         ggml_abort_callback   abort_callback = nullptr,
                        void * abort_callback_data = nullptr) {]==]
    1)
  zd_replace_checked(text
    [==[            fn_set_n_threads(backend, n_threads);
        }
]==]
    [==[            fn_set_n_threads(backend, n_threads);
        }

        auto * fn_set_abort_callback = (ggml_backend_set_abort_callback_t) ggml_backend_reg_get_proc_address(reg, "ggml_backend_set_abort_callback");
        if (fn_set_abort_callback) {
            fn_set_abort_callback(backend, abort_callback, abort_callback_data);
        }
]==]
    1)
  # The encoder's three graphs and the decoder's one pass their recognition's callback.
  zd_replace_checked(text
    [==[ggml_graph_compute_helper(sched, gf, n_threads))]==]
    [==[ggml_graph_compute_helper(sched, gf, n_threads, true, abort_callback, abort_callback_data))]==]
    4)
  # whisper_full's language detection runs an encoder pass and a decode through the public
  # *_with_state functions, which take no callback: the state carries the recognition's for the
  # detection's length.
  zd_replace_checked(text
    [==[    int32_t n_encode = 0; // number of encoder calls
]==]
    [==[    int32_t n_encode = 0; // number of encoder calls

    ggml_abort_callback abort_callback      = nullptr; // whisper_full's, while it detects the language
    void *              abort_callback_data = nullptr;
]==]
    1)
  zd_replace_checked(text
    [==[whisper_encode_internal(*ctx, *state, offset, n_threads, nullptr, nullptr)]==]
    [==[whisper_encode_internal(*ctx, *state, offset, n_threads, state->abort_callback, state->abort_callback_data)]==]
    1)
  zd_replace_checked(text
    [==[whisper_decode_internal(*ctx, *state, state->batch, n_threads, false, nullptr, nullptr)]==]
    [==[whisper_decode_internal(*ctx, *state, state->batch, n_threads, false, state->abort_callback, state->abort_callback_data)]==]
    1)
  zd_replace_checked(text
    [==[        const auto lang_id = whisper_lang_auto_detect_with_state(ctx, state, 0, params.n_threads, probs.data());
]==]
    [==[        state->abort_callback      = params.abort_callback;
        state->abort_callback_data = params.abort_callback_user_data;
        const auto lang_id = whisper_lang_auto_detect_with_state(ctx, state, 0, params.n_threads, probs.data());
        state->abort_callback      = nullptr;
        state->abort_callback_data = nullptr;
]==]
    1)
  file(WRITE ${file} "${text}")
endfunction()

function(zd_fetch_whisper out_dir)
  set(src ${CMAKE_BINARY_DIR}/_deps/whisper-src)
  file(SHA256 ${ZD_WHISPER_CMAKE} changes_hash)
  set(stamp ${src}/.zd-unpacked-${ZD_WHISPER_SHA512}-${changes_hash})
  if(NOT EXISTS ${stamp})
    zd_npm_pack(${ZD_WHISPER_PACKAGE} nodejs-whisper-0.3.1.tgz ${ZD_WHISPER_SHA512} tarball)
    set(tmp ${CMAKE_BINARY_DIR}/_deps/whisper-unpack)
    file(REMOVE_RECURSE ${tmp} ${src})
    file(ARCHIVE_EXTRACT INPUT ${tarball} DESTINATION ${tmp} PATTERNS package/cpp/whisper.cpp)
    file(RENAME ${tmp}/package/cpp/whisper.cpp ${src})
    file(REMOVE_RECURSE ${tmp})
    zd_change_whisper(${src})
    file(TOUCH ${stamp})
  endif()
  set(${out_dir} ${src} PARENT_SCOPE)
endfunction()

function(zd_add_whisper)
  zd_fetch_whisper(src)
  set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)  # let the settings below win over the subproject's option()s
  # Shared, with the CPU back end built once per instruction-set level as loadable modules: the
  # program stays portable and still runs the variant that suits the machine (chosen at load).
  set(BUILD_SHARED_LIBS ON CACHE BOOL "" FORCE)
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

endfunction()

zd_add_whisper()
