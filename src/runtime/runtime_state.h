#pragma once

// Everything the runtime worker thread owns. No other thread reaches it, so nothing in it is
// locked; other threads see the runtime only through the Bridge.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/global_shortcuts.h"
#include "platform/web_shell.h"
#include "protocol/state_snapshot.h"
#include "runtime/bridge.h"
#include "runtime/channel.h"
#include "runtime/clock.h"
#include "runtime/delivery.h"
#include "runtime/recording.h"
#include "runtime/services.h"
#include "runtime/transcription.h"
#include "store/store.h"

namespace sayloom::runtime {

// Runtime worker thread only.
struct RuntimeState {
  // The published view, edited in place; its `document` is the live document.
  protocol::StateSnapshot view;
  // The shell: windows "main" and "recording", events. Not owned; outlives the runtime.
  platform::WebShell* app = nullptr;
  // The system-wide shortcut service; not owned, outlives the runtime. None: no key is ever
  // registered.
  platform::GlobalShortcuts* shortcutService = nullptr;
  // Ids of stored keys that another program held at start; restoring the keys after a shortcut
  // capture leaves them out, as they were not in force before it.
  std::vector<std::uint32_t> shortcutsNotRegistered;
  Bridge bridge;
  std::optional<RecordingSession> session;
  Sender<TranscriptionJob> jobSender;
  Receiver<WorkerEvent> eventReceiver;
  // Handed to each model download thread.
  Sender<WorkerEvent> eventSender;
  std::optional<LastDelivery> lastDelivery;
  std::shared_ptr<MicTest> micTestState;
  std::unique_ptr<OpenCapture> activeCapture;
  store::DocumentStore store;
  std::filesystem::path modelsDir;
  // The 16 kHz samples of a recording whose stop could not finish normally.
  std::optional<std::vector<float>> partialSamples;
  // The field focused when a slot-0 widget recording began.
  std::unique_ptr<TargetTable> currentFieldEngine;
  // Slots 1 to 5 (binding index = slot number - 1); none when the accessibility layer could
  // not be initialised.
  std::unique_ptr<TargetTable> targetEngine;
  MonotonicInstant lastWidgetCheck;
  // The flag of the model download in progress.
  std::shared_ptr<std::atomic<bool>> activeDownload;

  // The services the handlers call, and the clocks.
  Services services;
  // The last publication; a request's answer shares it with its "state" event.
  protocol::PublishedSnapshot lastPublished;
  // Model download threads; the worker stops and joins them when it ends, so none outlives it.
  std::vector<std::thread> downloadThreads;
};

}  // namespace sayloom::runtime
