# Tests make their own QMDL containers with OpenSSL (tests/support/ModelFiles.h).
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
target_link_libraries(quorvel_test_support PUBLIC OpenSSL::Crypto)
