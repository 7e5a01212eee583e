#pragma once

// The whole domain core: records and their JSON form, defaults, validation, correction rules,
// guards and the UTF-8 and white-space primitives.
#include "corvane/correction.h"
#include "corvane/defaults.h"
#include "corvane/delivery.h"
#include "corvane/document.h"
#include "corvane/guards.h"
#include "corvane/history.h"
#include "corvane/json_reader.h"
#include "corvane/json_writer.h"
#include "corvane/messages.h"
#include "corvane/note.h"
#include "corvane/result.h"
#include "corvane/settings.h"
#include "corvane/slot.h"
#include "corvane/task.h"
#include "corvane/text.h"
#include "corvane/transcript.h"
#include "corvane/validation.h"
