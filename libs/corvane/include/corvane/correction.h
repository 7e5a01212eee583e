#pragma once

#include <span>
#include <string>
#include <string_view>

#include "corvane/settings.h"

namespace corvane {

// Applies the replacement rules in one left-to-right pass, leaving code spans between backticks
// and web addresses and paths (up to the next white space) untouched. The longest matching
// `from` wins; among equal ones the last rule in the list. Output is never rescanned.
std::string apply_correction_rules(std::string_view text, std::span<const Rule> rules);

}  // namespace corvane
