/*
 * Zeros a string's entire capacity, not only its length, then empties it.
 */
#include "speech/cloud_text.h"

#include <cstring>

namespace sayloom::speech {

void wipe(std::string& secret) {
  secret.resize(secret.capacity());
  explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace sayloom::speech
