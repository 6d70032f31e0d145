# A checkout in a new folder takes its compilations from the compiler cache (CI builds every submission from
# a fresh clone). It builds a few libraries twice, so only the plain build runs it, and alone: its compiler
# runs would otherwise crowd the tests that watch threads meet.
if(NOT QUORVEL_SANITIZE AND NOT QUORVEL_TSAN)
  add_test(NAME fresh_checkout_cache_hits
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/build_cache/fresh_checkout_hits.sh ${CMAKE_SOURCE_DIR})
  set_tests_properties(fresh_checkout_cache_hits PROPERTIES RUN_SERIAL TRUE)
endif()
