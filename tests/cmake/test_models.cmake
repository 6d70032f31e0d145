# Small ONNX models for the inference tests, made at build time with Debian's python3-onnx, plus the real
# face detector wrapped into the library's detector conventions and a portrait photograph as raw RGB
# (scripts/models/make_test_models.py lists them). Every test executable depends on them.
set(QUORVEL_TEST_PYTHON "/usr/bin/python3" CACHE FILEPATH "Python with the onnx and numpy modules")
set(QUORVEL_DETECTOR_SOURCE
    "/var/cache/quorvel/blazeface-1.2.0/face_detection_front_128x128_barracuda.onnx"
    CACHE FILEPATH "The 128x128 face detector that blazeface.onnx wraps (installed by scripts/setup.sh)")
set(QUORVEL_TEST_PHOTO "/var/cache/quorvel/test-images/astronaut.png"
    CACHE FILEPATH "A 512x512 portrait for the end-to-end detector tests (installed by scripts/setup.sh)")
foreach(_input QUORVEL_DETECTOR_SOURCE QUORVEL_TEST_PHOTO)
  if(NOT EXISTS "${${_input}}")
    message(FATAL_ERROR "${${_input}} not found; run scripts/setup.sh (as root) or set ${_input}")
  endif()
endforeach()

set(_models_dir "${CMAKE_BINARY_DIR}/test_models")
set(_models_script "${CMAKE_SOURCE_DIR}/scripts/models/make_test_models.py")
set(_models)
foreach(_m interleaved planar symbolic rank3 two_outputs int_output wrong_size no_input unused_initializer
           blazeface)
  list(APPEND _models "${_models_dir}/${_m}.onnx")
endforeach()
list(APPEND _models "${_models_dir}/astronaut_512.rgb" "${_models_dir}/face_128.rgb")

add_custom_command(
  OUTPUT ${_models}
  COMMAND "${QUORVEL_TEST_PYTHON}" "${_models_script}" "${_models_dir}"
          --detector "${QUORVEL_DETECTOR_SOURCE}" --photo "${QUORVEL_TEST_PHOTO}"
  DEPENDS "${_models_script}" "${CMAKE_SOURCE_DIR}/scripts/models/onnx_helpers.py" "${QUORVEL_DETECTOR_SOURCE}" "${QUORVEL_TEST_PHOTO}"
  COMMENT "Making the test models"
  VERBATIM)
add_custom_target(quorvel_test_models DEPENDS ${_models})

add_dependencies(quorvel_tests quorvel_test_models)
file(GLOB_RECURSE _model_ptests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_ptest.cpp)
foreach(_pt IN LISTS _model_ptests)
  get_filename_component(_n ${_pt} NAME_WE)
  add_dependencies(${_n} quorvel_test_models)
endforeach()
