# Tests of the C interface: in-process tests link its object library; *_ptest programs that load the
# built library get its path and depend on it.
target_link_libraries(quorvel_tests PRIVATE quorvel_capi_objects)

# Exactly the seven C functions are exported.
add_test(NAME capi_exports
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:Quorvel.CApi> -P ${CMAKE_CURRENT_SOURCE_DIR}/Quorvel.CApi/CheckExports.cmake)

foreach(_t CApiCounters_ptest CApiTiming_ptest AsyncDeageEngine_ptest)
  if(TARGET ${_t})
    target_link_libraries(${_t} PRIVATE quorvel_capi_objects)
  endif()
endforeach()

foreach(_t CApiLibrary_ptest CApiModels_ptest CApiUnload_ptest CApiGpu_ptest CApiNoGpu_ptest)
  if(TARGET ${_t})
    target_compile_definitions(${_t} PRIVATE QUORVEL_CAPI_LIBRARY="$<TARGET_FILE:Quorvel.CApi>")
    target_include_directories(${_t} PRIVATE ${CMAKE_SOURCE_DIR}/src/Quorvel.CApi/include)
    add_dependencies(${_t} Quorvel.CApi)
  endif()
endforeach()

# A minimal host program for the tests that run the library in a process with an environment of their own.
add_executable(quorvel_test_host ${CMAKE_CURRENT_SOURCE_DIR}/Quorvel.CApi/host/TestHost.cpp)
target_include_directories(quorvel_test_host PRIVATE ${CMAKE_SOURCE_DIR}/src/Quorvel.CApi/include
                           ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(quorvel_test_host PRIVATE QUORVEL_CAPI_LIBRARY="$<TARGET_FILE:Quorvel.CApi>"
                           QUORVEL_TEST_MODELS_DIR="${CMAKE_BINARY_DIR}/test_models")
target_link_libraries(quorvel_test_host PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(quorvel_test_host Quorvel.CApi)
if(TARGET CApiHostProcess_ptest)
  target_compile_definitions(CApiHostProcess_ptest PRIVATE QUORVEL_TEST_HOST="$<TARGET_FILE:quorvel_test_host>")
  target_include_directories(CApiHostProcess_ptest PRIVATE ${CMAKE_SOURCE_DIR}/src/Quorvel.CApi/include)
  add_dependencies(CApiHostProcess_ptest quorvel_test_host)
endif()

# The public header must stay plain C.
add_library(quorvel_header_check OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/Quorvel.CApi/quorvel_header_check.c)
target_include_directories(quorvel_header_check PRIVATE ${CMAKE_SOURCE_DIR}/src/Quorvel.CApi/include)
set_target_properties(quorvel_header_check PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(quorvel_header_check PRIVATE -Wpedantic -Werror)

# The pipeline's test models: the stand-ins of scripts/models/make_pipeline_models.py beside a copy of the
# real detector that the inference tests' model script makes. Set up once every test file is read, since
# the detector's target is declared by another part.
function(_quorvel_capi_models_setup)
  set(_dir "${CMAKE_BINARY_DIR}/test_models/pipeline")
  set(_script "${CMAKE_SOURCE_DIR}/scripts/models/make_pipeline_models.py")
  set(_python "/usr/bin/python3")
  if(DEFINED QUORVEL_TEST_PYTHON)
    set(_python "${QUORVEL_TEST_PYTHON}")
  endif()
  set(_outputs)
  foreach(_m facemesh_fp16 facedeage_fp16 facedeage_fp16_half faceparsing_fp16 hairmatte)
    list(APPEND _outputs "${_dir}/${_m}.onnx")
  endforeach()
  set(_detector_args)
  set(_depends "${_script}" "${CMAKE_SOURCE_DIR}/scripts/models/onnx_helpers.py")
  if(TARGET quorvel_test_models)
    set(_detector "${CMAKE_BINARY_DIR}/test_models/blazeface.onnx")
    set(_detector_args --detector "${_detector}")
    list(APPEND _outputs "${_dir}/blazeface.onnx")
    list(APPEND _depends "${_detector}")
  endif()
  add_custom_command(
    OUTPUT ${_outputs}
    COMMAND "${_python}" "${_script}" "${_dir}" ${_detector_args}
    DEPENDS ${_depends}
    COMMENT "Making the pipeline's test models"
    VERBATIM)
  add_custom_target(quorvel_pipeline_test_models DEPENDS ${_outputs})
  if(TARGET quorvel_test_models)
    add_dependencies(quorvel_pipeline_test_models quorvel_test_models)
  endif()
  foreach(_t quorvel_tests CApiModels_ptest CApiGpu_ptest CApiNoGpu_ptest CApiHostProcess_ptest)
    if(TARGET ${_t})
      add_dependencies(${_t} quorvel_pipeline_test_models)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL _quorvel_capi_models_setup)

# A locale whose decimal separator is a comma, for the timing line's tests: made from Debian's locale
# sources (package "locales") into the build tree and found there through LOCPATH.
set(_quorvel_test_locales "${CMAKE_BINARY_DIR}/test_locales")
add_custom_command(
  OUTPUT "${_quorvel_test_locales}/de_DE.UTF-8/LC_NUMERIC"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${_quorvel_test_locales}"
  COMMAND localedef -c -i de_DE -f UTF-8 "${_quorvel_test_locales}/de_DE.UTF-8"
  COMMENT "Making the test locale de_DE.UTF-8"
  VERBATIM)
add_custom_target(quorvel_test_locales DEPENDS "${_quorvel_test_locales}/de_DE.UTF-8/LC_NUMERIC")
foreach(_t quorvel_tests CApiTiming_ptest)
  if(TARGET ${_t})
    add_dependencies(${_t} quorvel_test_locales)
    target_compile_definitions(${_t} PRIVATE QUORVEL_TEST_LOCALES_DIR="${_quorvel_test_locales}")
  endif()
endforeach()

# A host that returns from main while the asynchronous worker is inside an inference, on fakes.
add_executable(quorvel_exit_host_fake ${CMAKE_CURRENT_SOURCE_DIR}/Quorvel.CApi/exit_hosts/FakeExitHost.cpp)
target_link_libraries(quorvel_exit_host_fake PRIVATE quorvel_capi_objects quorvel_test_support)
if(TARGET AsyncDeageExit_ptest)
  target_compile_definitions(AsyncDeageExit_ptest PRIVATE
    QUORVEL_EXIT_HOST_FAKE="$<TARGET_FILE:quorvel_exit_host_fake>")
  add_dependencies(AsyncDeageExit_ptest quorvel_exit_host_fake)
endif()
