# ONNX Runtime: only its C headers are used at build time. The runtime itself is never linked; it is opened
# with dlopen at first use (src/windows/OrtRuntime.cpp). scripts/setup.d/10-onnxruntime.sh installs both
# into QUORVEL_ONNXRUNTIME_ROOT, a folder every user can read, since the library loads the runtime from
# there in any user's process.
# Build trees configured while the runtime lay in the download cache (readable by root only) move on to
# the installed copy; a folder chosen by hand stays.
set(_quorvel_ort_old_root "/var/cache/quorvel/onnxruntime-1.30.0")
if(QUORVEL_ONNXRUNTIME_ROOT STREQUAL _quorvel_ort_old_root)
  unset(QUORVEL_ONNXRUNTIME_ROOT CACHE)
  if(QUORVEL_ONNXRUNTIME_DEFAULT_LIB STREQUAL "${_quorvel_ort_old_root}/lib/libonnxruntime.so.1")
    unset(QUORVEL_ONNXRUNTIME_DEFAULT_LIB CACHE)
  endif()
  if(QUORVEL_ONNXRUNTIME_INCLUDE_DIR STREQUAL "${_quorvel_ort_old_root}/include")
    unset(QUORVEL_ONNXRUNTIME_INCLUDE_DIR CACHE)
  endif()
endif()
set(QUORVEL_ONNXRUNTIME_ROOT "/opt/quorvel/onnxruntime-1.30.0"
    CACHE PATH "Folder with include/onnxruntime_c_api.h and lib/libonnxruntime.so.1")
set(QUORVEL_ONNXRUNTIME_DEFAULT_LIB "${QUORVEL_ONNXRUNTIME_ROOT}/lib/libonnxruntime.so.1"
    CACHE FILEPATH "Runtime library tried when QUORVEL_ONNXRUNTIME_LIB is not set")

find_path(QUORVEL_ONNXRUNTIME_INCLUDE_DIR onnxruntime_c_api.h
          HINTS "${QUORVEL_ONNXRUNTIME_ROOT}/include" NO_DEFAULT_PATH)
if(NOT QUORVEL_ONNXRUNTIME_INCLUDE_DIR)
  message(FATAL_ERROR "ONNX Runtime headers not found under ${QUORVEL_ONNXRUNTIME_ROOT}/include; "
                      "run scripts/setup.sh (as root) or set QUORVEL_ONNXRUNTIME_ROOT")
endif()

target_include_directories(quorvel_windows SYSTEM PUBLIC "${QUORVEL_ONNXRUNTIME_INCLUDE_DIR}")
set_property(SOURCE "${CMAKE_SOURCE_DIR}/src/windows/OrtRuntime.cpp" APPEND PROPERTY COMPILE_DEFINITIONS
             "QUORVEL_ONNXRUNTIME_DEFAULT_LIB=\"${QUORVEL_ONNXRUNTIME_DEFAULT_LIB}\"")
