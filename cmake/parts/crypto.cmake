# AES-256-GCM and SHA-256 for the model container come from OpenSSL's libcrypto, used only by
# src/platform/crypto/.
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
target_link_libraries(quorvel_platform PRIVATE OpenSSL::Crypto)
