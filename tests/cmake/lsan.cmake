# Under the sanitizers, LeakSanitizer reads tests/lsan.supp (leaks of the dlopen'ed ONNX Runtime only). The
# suppressions go into the environment that ctest hands to every test and to the processes the tests start.
if(QUORVEL_SANITIZE)
  set(_lsan_env "${CMAKE_CURRENT_BINARY_DIR}/lsan_environment.cmake")
  file(WRITE "${_lsan_env}" "
set(_supp \"suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp\")
if(NOT \"\$ENV{LSAN_OPTIONS}\" MATCHES \"suppressions=\")
  if(\"\$ENV{LSAN_OPTIONS}\" STREQUAL \"\")
    set(ENV{LSAN_OPTIONS} \"\${_supp}\")
  else()
    set(ENV{LSAN_OPTIONS} \"\$ENV{LSAN_OPTIONS}:\${_supp}\")
  endif()
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_lsan_env}")
endif()
