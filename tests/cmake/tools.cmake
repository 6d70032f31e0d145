# refuse_calls runs a command with the system's tracing, namespaces, mounts, seccomp or other users
# refused, to check that the tests that need them skip there (scripts/test.sh runs the suite under it).
add_executable(refuse_calls ${CMAKE_CURRENT_SOURCE_DIR}/tools/RefuseCalls.cpp)
