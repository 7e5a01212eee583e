#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corvane/document.h"
#include "corvane/settings.h"

namespace corvane {

// The fourteen default bindings: record, prepare, cancel, show, then capture and deliver of
// each slot 1 to 5.
std::vector<Shortcut> default_shortcuts();
Settings default_settings();
// A fresh document: five unregistered slots, default settings, nothing pending; nextId 1.
Document default_document();

// The name of an unregistered slot, "입력 대상 " followed by the number; unbinding a slot
// gives it back this name.
std::string default_slot_name(std::uint8_t number);

// Rewrites the key combinations of an earlier release to their current form, at most one
// binding per rule. Returns whether any binding changed.
bool migrate_legacy_shortcuts(Settings& settings);

}  // namespace corvane
