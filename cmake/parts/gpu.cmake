# The GPU compute runner (src/platform/gpu) on Vulkan, and the compute shaders of src/windows/shaders: each
# <Name>.comp is compiled by glslang to SPIR-V at build time into the generated header <Name>.spv.h, which
# holds `const uint32_t k<Name>Spirv[]` and is included by the shader's own source, so the code is stored in
# the library; and with -DQUORVEL_TEXEL_READS into <Name>.texel.spv.h (`k<Name>TexelSpirv`), the form that
# reads its read-only buffers as texel buffers.
find_package(Vulkan REQUIRED)
target_link_libraries(quorvel_platform PUBLIC Vulkan::Vulkan)

find_program(QUORVEL_GLSLANG_VALIDATOR glslangValidator REQUIRED)

file(GLOB _quorvel_shader_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/windows/shaders/*.comp)
file(GLOB _quorvel_shader_includes CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/windows/shaders/*.glsl)
set(_quorvel_shader_dir ${CMAKE_BINARY_DIR}/generated/shaders)
file(MAKE_DIRECTORY ${_quorvel_shader_dir})
set(_quorvel_shader_headers)
# --quiet drops the bare file name glslang prints for every shader; its warnings and errors still show.
foreach(_src IN LISTS _quorvel_shader_sources)
  get_filename_component(_name ${_src} NAME_WE)
  set(_out ${_quorvel_shader_dir}/${_name}.spv.h)
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${QUORVEL_GLSLANG_VALIDATOR} --quiet --target-env vulkan1.1
            -I${CMAKE_SOURCE_DIR}/src/windows/shaders --vn k${_name}Spirv -o ${_out} ${_src}
    DEPENDS ${_src} ${_quorvel_shader_includes}
    COMMENT "Compiling compute shader ${_name}"
    VERBATIM)
  # The same shader reading its read-only buffers as texel buffers, for devices that prefer those.
  set(_texel_out ${_quorvel_shader_dir}/${_name}.texel.spv.h)
  add_custom_command(
    OUTPUT ${_texel_out}
    COMMAND ${QUORVEL_GLSLANG_VALIDATOR} --quiet --target-env vulkan1.1
            -I${CMAKE_SOURCE_DIR}/src/windows/shaders -DQUORVEL_TEXEL_READS --vn k${_name}TexelSpirv
            -o ${_texel_out} ${_src}
    DEPENDS ${_src} ${_quorvel_shader_includes}
    COMMENT "Compiling compute shader ${_name} with texel reads"
    VERBATIM)
  list(APPEND _quorvel_shader_headers ${_out} ${_texel_out})
endforeach()
add_custom_target(quorvel_shaders DEPENDS ${_quorvel_shader_headers})
add_dependencies(quorvel_windows quorvel_shaders)
target_include_directories(quorvel_windows PRIVATE ${_quorvel_shader_dir})
