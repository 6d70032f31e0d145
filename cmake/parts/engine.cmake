# The camera engine host: a static library of src/engine (without main.cpp and without capture/, which
# belongs to quorvel_engine_capture) and the QuorvelEngine executable in the build folder's root.
# The engine reaches the face library only through its public C header and dlopen.
file(GLOB_RECURSE _engine_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/engine/*.cpp)
list(FILTER _engine_srcs EXCLUDE REGEX "/src/engine/main\\.cpp$")
list(FILTER _engine_srcs EXCLUDE REGEX "/src/engine/capture/")
add_library(quorvel_engine STATIC ${_engine_srcs})
target_include_directories(quorvel_engine PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/src/Quorvel.CApi/include)
# The capture library may be defined by a part included after this one.
target_link_libraries(quorvel_engine PUBLIC $<TARGET_NAME_IF_EXISTS:quorvel_engine_capture> quorvel_platform)

add_executable(QuorvelEngine ${CMAKE_SOURCE_DIR}/src/engine/main.cpp)
target_link_libraries(QuorvelEngine PRIVATE quorvel_engine)
set_target_properties(QuorvelEngine PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# Fallback folders used only when the face library does not lie beside the program. Off by default: a
# copied or installed engine must never load code from a build folder (one under /tmp, say) that other
# users may write. The build tree itself needs none: the library is built beside the engine.
option(QUORVEL_ENGINE_DEV_FOLDERS "Compile the build folder and the source models folder into QuorvelEngine as fallbacks (development only)" OFF)
if(QUORVEL_ENGINE_DEV_FOLDERS)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/src/engine/DeveloperFolders.cpp PROPERTIES COMPILE_DEFINITIONS
    "QUORVEL_DEV_LIBRARY_DIR=\"${CMAKE_BINARY_DIR}\";QUORVEL_DEV_MODELS_DIR=\"${CMAKE_SOURCE_DIR}/models\"")
endif()
