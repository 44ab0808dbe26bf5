// windows.h must come before bcrypt.h.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <cstdlib>

#include "platform/sha256.h"

namespace tarv::platform {

namespace {

// The provider, opened once for the run; any thread may hash with it.
BCRYPT_ALG_HANDLE sha256Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(
            ::BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      std::abort();
    }
    return handle;
  }();
  return provider;
}

}  // namespace

Digest256 Sha256(std::string_view data) {
  Digest256 digest{};
  // Failures come only of a broken system: there is nothing sound to go on
  // with.
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptCreateHash(sha256Provider(), &hash, nullptr, 0, nullptr, 0, 0))) {
    std::abort();
  }
  const bool hashed =
      BCRYPT_SUCCESS(::BCryptHashData(hash,
                                      reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                                      static_cast<ULONG>(data.size()), 0)) &&
      BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
  ::BCryptDestroyHash(hash);
  if (!hashed) std::abort();
  return digest;
}

}  // namespace tarv::platform
