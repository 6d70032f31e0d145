# Tests of the C interface: in-process tests link its object library; *_ptest programs that load the
# built library get its path and depend on it.
target_link_libraries(quorvel_tests PRIVATE quorvel_capi_objects)

# Exactly the seven C functions are exported.
add_test(NAME capi_exports
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:Quorvel.CApi> -P ${CMAKE_CURRENT_SOURCE_DIR}/Quorvel.CApi/CheckExports.cmake)

foreach(_t CApiCounters_ptest)
  if(TARGET ${_t})
    target_link_libraries(${_t} PRIVATE quorvel_capi_objects)
  endif()
endforeach()

foreach(_t CApiLibrary_ptest CApiModels_ptest)
  if(TARGET ${_t})
    target_compile_definitions(${_t} PRIVATE QUORVEL_CAPI_LIBRARY="$<TARGET_FILE:Quorvel.CApi>")
    target_include_directories(${_t} PRIVATE ${CMAKE_SOURCE_DIR}/src/Quorvel.CApi/include)
    add_dependencies(${_t} Quorvel.CApi)
  endif()
endforeach()

# The public header must stay plain C.
add_library(quorvel_header_check OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/Quorvel.CApi/quorvel_header_check.c)
target_include_directories(quorvel_header_check PRIVATE ${CMAKE_SOURCE_DIR}/src/Quorvel.CApi/include)
set_target_properties(quorvel_header_check PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(quorvel_header_check PRIVATE -Wpedantic -Werror)
