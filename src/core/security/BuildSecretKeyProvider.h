#pragma once
#include "core/security/SecretBytes.h"

namespace Quorvel::Core::Security {

// The model key: the SHA-256 digest of the UTF-8 bytes of the installation's model key text. The text is a
// setting of the library, never built in:
//   QUORVEL_MODEL_KEY       the text itself, or
//   QUORVEL_MODEL_KEY_FILE  the path of a file that holds it (a leading byte-order mark and one trailing
//                           line end are ignored).
// The first one set and not empty wins. With neither the key is empty, so plain models still load and a
// container fails with the key-length error. The key is built afresh on every call and never kept; neither
// the text nor the key appears in any message.
class BuildSecretKeyProvider {
 public:
  static constexpr const char* kKeyVariable = "QUORVEL_MODEL_KEY";
  static constexpr const char* kKeyFileVariable = "QUORVEL_MODEL_KEY_FILE";

  static SecretBytes GetKey();
};

}  // namespace Quorvel::Core::Security
