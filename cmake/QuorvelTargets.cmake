# quorvel_library(<name> <dir>): a static library of every .cpp below <dir> (files named main.cpp excluded).
# A generated empty unit keeps a folder with no sources yet linkable. Includes resolve from src/.
function(quorvel_library name dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  list(FILTER _srcs EXCLUDE REGEX "/main\\.cpp$")
  set(_empty ${CMAKE_BINARY_DIR}/generated/${name}_unit.cpp)
  if(NOT EXISTS ${_empty})
    file(WRITE ${_empty} "// keeps the library linkable\n")
  endif()
  add_library(${name} STATIC ${_srcs} ${_empty})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
endfunction()
