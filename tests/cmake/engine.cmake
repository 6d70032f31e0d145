# Engine tests: the in-process tests link the engine library; the process tests run the built
# QuorvelEngine with small libraries made here.
target_link_libraries(quorvel_tests PRIVATE quorvel_engine)
