#include <openssl/evp.h>

#include <cstdlib>

#include "platform/sha256.h"

namespace tarv::platform {

Digest256 Sha256(std::string_view data) {
  Digest256 digest{};
  unsigned int length = 0;
  // EVP_Digest fails only when the library cannot allocate its context:
  // there is nothing sound to go on with.
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    std::abort();
  }
  return digest;
}

}  // namespace tarv::platform
