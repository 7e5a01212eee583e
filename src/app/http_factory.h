#pragma once

#include <memory>

#include "platform/http_client.h"

namespace sayloom::app {

// The HTTPS transport of the cloud transcription and the model download. The program links the
// real one; the end-to-end tests link a variant that connects to their local stand-in server.
std::shared_ptr<platform::HttpClientFactory> program_http_factory();

}  // namespace sayloom::app
