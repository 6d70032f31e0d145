# The engine's camera logic (camera and mode choice, sizes, capture thread), shared by QuorvelEngine and
# the tests. The platform camera layer decodes Motion-JPEG through libjpeg-turbo.
find_package(JPEG REQUIRED)
target_link_libraries(quorvel_platform PUBLIC JPEG::JPEG)

file(GLOB _quorvel_engine_capture_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/engine/capture/*.cpp)
add_library(quorvel_engine_capture STATIC ${_quorvel_engine_capture_srcs})
target_include_directories(quorvel_engine_capture PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(quorvel_engine_capture PUBLIC quorvel_platform Threads::Threads)
