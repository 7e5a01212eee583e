#pragma once

#include <string>

#include "corvane/text.h"

namespace sayloom::speech {

// `text` without the characters of Unicode's White_Space property (tabs, line breaks, spaces,
// no-break and ideographic spaces, ...) at either end. Bytes that are not such a character in
// well-formed UTF-8 end the trimming.
using corvane::trim_white_space;

// Overwrites the whole buffer of `secret` with zeros and empties it: keys do not linger in freed
// memory.
void wipe(std::string& secret);

}  // namespace sayloom::speech
