/*
 * Checks for emptiness and equal lengths first, because CRYPTO_memcmp reads the same number of
 * bytes from both views.
 */
#include "platform/secret_compare.h"

#include <openssl/crypto.h>

namespace corvanta::platform {

bool token_matches(std::string_view expected, std::string_view given) {
  return !expected.empty() && expected.size() == given.size() &&
         CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

}  // namespace corvanta::platform
