# Per-instruction-set twins of the processor kernels: files named *_avx2.cpp and *_avx512.cpp under an x86/
# folder of src/core get their set's flags and are called only on processors that have it (chosen at run
# time), so the released library runs on any x86-64 machine. Fused multiply-add is never enabled: the
# twins must give the same bits as the plain routines.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  file(GLOB_RECURSE _quorvel_avx2_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/core/*/x86/*_avx2.cpp)
  file(GLOB_RECURSE _quorvel_avx512_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/core/*/x86/*_avx512.cpp)
  set_source_files_properties(${_quorvel_avx2_srcs} PROPERTIES
    COMPILE_OPTIONS "-mavx2;-mno-fma"
    COMPILE_DEFINITIONS QUORVEL_HAVE_AVX2)
  set_source_files_properties(${_quorvel_avx512_srcs} PROPERTIES
    COMPILE_OPTIONS "-mavx512f;-mno-fma"
    COMPILE_DEFINITIONS QUORVEL_HAVE_AVX512)
endif()
