#pragma once

#include <expected>
#include <string>

#include "audio/devices.h"

namespace sayloom::protocol {

// The answer of the page command "microphone_inputs"; the audio layer fills it.
using MicrophoneList = audio::MicrophoneList;

// {"default": name or null, "devices": [[id, name], ...]}, compact, "default" first.
void serialize_microphone_list(const MicrophoneList& list, std::string& out);
std::expected<std::string, std::string> microphone_list_to_json(MicrophoneList list);

}  // namespace sayloom::protocol
