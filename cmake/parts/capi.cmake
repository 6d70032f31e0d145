# The face-processing library libQuorvel.CApi.so: the C interface over the static core, platform and
# backend libraries. Its sources are compiled once into an object library that the shared library is
# made from and that in-process tests and benchmarks link directly.
file(GLOB _quorvel_capi_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/Quorvel.CApi/*.cpp)

add_library(quorvel_capi_objects OBJECT ${_quorvel_capi_srcs})
target_include_directories(quorvel_capi_objects PUBLIC ${CMAKE_SOURCE_DIR}/src
                                                       ${CMAKE_SOURCE_DIR}/src/Quorvel.CApi/include)
target_link_libraries(quorvel_capi_objects PUBLIC quorvel_windows quorvel_core quorvel_platform)
target_compile_definitions(quorvel_capi_objects PRIVATE QUORVEL_BUILDING_LIBRARY)
set_target_properties(quorvel_capi_objects PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

set(QUORVEL_CAPI_EXPORT_MAP ${CMAKE_SOURCE_DIR}/src/Quorvel.CApi/Quorvel.CApi.map)
add_library(Quorvel.CApi SHARED $<TARGET_OBJECTS:quorvel_capi_objects>)
target_link_libraries(Quorvel.CApi PRIVATE quorvel_windows quorvel_core quorvel_platform)
set_target_properties(Quorvel.CApi PROPERTIES
  OUTPUT_NAME Quorvel.CApi
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  LINK_DEPENDS ${QUORVEL_CAPI_EXPORT_MAP})
# nodelete: an asynchronous handle's worker may outlive quorvel_free by up to one inference, so a host
# that unloads the library must not unmap code that worker still runs.
target_link_options(Quorvel.CApi PRIVATE
  -Wl,--version-script=${QUORVEL_CAPI_EXPORT_MAP}
  -Wl,--exclude-libs,ALL
  -Wl,-z,nodelete)
if(NOT QUORVEL_SANITIZE AND NOT QUORVEL_TSAN)
  # Sanitizer runtimes resolve from the host program, so only plain builds can insist on no undefined symbols.
  target_link_options(Quorvel.CApi PRIVATE -Wl,-z,defs)
endif()

# Benchmarks of the library are made after this file is read; give them the library once they exist.
function(_quorvel_capi_bench_setup)
  if(TARGET capi_bench)
    target_link_libraries(capi_bench PRIVATE quorvel_capi_objects)
    if(TARGET quorvel_pipeline_test_models)
      add_dependencies(capi_bench quorvel_pipeline_test_models)
    endif()
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _quorvel_capi_bench_setup)
