/*
 * Registers the page's three commands with the web shell and carries each call off the UI thread:
 * dispatch and microphone_inputs move to the shell's async pool, while microphone_windows_settings
 * runs in place. dispatch parses its command argument, deserializes it and checks the sending
 * window's rights. It then answers a snapshot from the last publication, starts a guided capture
 * as a blocking task, or queues the command on the bridge and waits for the worker's reply in a
 * blocking task. Guided capture claims the context's registration flag, which RegistrationFlag's
 * destructor clears, and raises the bridge's generation counter.
 */
#include "runtime/page_commands.h"

#include <exception>
#include <thread>
#include <variant>

#include "audio/devices.h"
#include "corvane/validation.h"
#include "protocol/command.h"
#include "protocol/microphone_list.h"
#include "runtime/window_labels.h"

namespace sayloom::runtime {
namespace {

// The names the page calls; they also appear in every refusal text built for these commands.
constexpr std::string_view kDispatch = "dispatch";
constexpr std::string_view kMicrophoneInputs = "microphone_inputs";
constexpr std::string_view kMicrophoneSettings = "microphone_windows_settings";

// The shell's text for a call that arrives before the setup hook has made the Bridge.
std::string missing_bridge_text(std::string_view command) {
  // Example: invalid_args_text("bridge", "dispatch", "state not managed") gives "invalid args
  // `bridge` for command `dispatch`: state not managed".
  return invalid_args_text("bridge", command, "state not managed");
}

// The member `name` of the call's argument object, or the refusal text of the argument.
std::expected<simdjson::dom::element, std::string> argument(simdjson::dom::parser& parser,
                                                            const std::string& args_json,
                                                            std::string_view command,
                                                            std::string_view name) {
  // The returned element points into the parser's memory, so the caller owns the parser and must
  // keep it alive while it reads the value.
  simdjson::dom::element root;
  if (auto error = parser.parse(args_json).get(root); error) {
    return std::unexpected(invalid_args_text(name, command, simdjson::error_message(error)));
  }
  simdjson::dom::object object;
  if (auto error = root.get_object().get(object); error) {
    return std::unexpected(invalid_args_text(name, command, simdjson::error_message(error)));
  }
  simdjson::dom::element value;
  // A missing member is reported as two nested texts, e.g. for dispatch: "invalid args `command`
  // for command `dispatch`: command dispatch missing required key command".
  if (object.at_key(name).get(value)) {
    return std::unexpected(invalid_args_text(name, command, missing_key_text(command, name)));
  }
  return value;
}

// Answers the page with a publication's own JSON text or the error text.
void answer(platform::CommandReply& reply, JobReply outcome) {
  // A success sends the publication's JSON text as it is; a failure sends the error string.
  if (outcome) {
    reply.resolve(outcome->json());
  } else {
    reply.reject(std::move(outcome.error()));
  }
}

// Clears the guided registration's flag on every way out, also when its task is dropped unrun.
class RegistrationFlag {
 public:
  // Movable so it can be captured into the blocking task; a moved-from instance holds a null
  // pointer, so only the last owner clears the flag.
  explicit RegistrationFlag(std::shared_ptr<AppContext> context) : context_(std::move(context)) {}
  RegistrationFlag(RegistrationFlag&&) noexcept = default;
  RegistrationFlag& operator=(RegistrationFlag&&) = delete;
  ~RegistrationFlag() {
    if (context_) {
      context_->registration_in_progress().store(false);
    }
  }

 private:
  std::shared_ptr<AppContext> context_;
};

void guided_capture(const std::shared_ptr<AppContext>& context, platform::WebShell& shell,
                    const Bridge& bridge, std::string label, std::uint8_t slot,
                    platform::CommandReply reply) {
  // The slot is checked before the flag is claimed, so a bad slot never blocks a later
  // registration.
  if (auto valid = corvane::validate_slot_number(slot); !valid) {
    reply.reject(std::move(valid.error()));
    return;
  }
  // exchange returns the previous value; true means another registration holds the flag, and this
  // call leaves it untouched.
  if (context->registration_in_progress().exchange(true)) {
    reply.reject(std::string(kRegistrationBusyMessage));
    return;
  }
  // The flag lives inside the task, so it is cleared when the task finishes, throws, or is
  // destroyed without running.
  shell.spawn_blocking([context, &shell, bridge, label = std::move(label), slot,
                        flag = RegistrationFlag(context), reply = std::move(reply)]() mutable {
    try {
      answer(reply, register_target_blocking(bridge, shell, label, slot,
                                             context->options().guidedCaptureDelay));
    } catch (const std::exception&) {
      // Any exception becomes a fixed refusal text instead of escaping the pool thread.
      reply.reject(std::string(kRegistrationTaskFailedMessage));
    }
  });
}

// The body of `dispatch`, on the asynchronous pool.
void dispatch_command(const std::shared_ptr<AppContext>& context, platform::WebShell& shell,
                      platform::CommandCall call, platform::CommandReply reply) {
  // The bridge is read once; every later step uses this copy.
  const std::optional<Bridge> bridge = context->bridge();
  if (!bridge) {
    reply.reject(missing_bridge_text(kDispatch));
    return;
  }
  simdjson::dom::parser parser;
  auto value = argument(parser, call.args_json, kDispatch, "command");
  // The parser refuses an integer beyond 64 bits without naming it or its field; read that way
  // the request is refused for the field, in the same words as any integer out of range.
  std::optional<std::string> marked;
  // The marked text is kept, and it also chooses the deserializer below that can name the
  // oversized field.
  if (!value && (marked = protocol::mark_oversized_integers(call.args_json))) {
    value = argument(parser, *marked, kDispatch, "command");
  }
  if (!value) {
    reply.reject(std::move(value.error()));
    return;
  }
  auto command = marked ? protocol::deserialize_oversized_command(*value)
                        : protocol::deserialize_command(*value);
  if (!command) {
    reply.reject(invalid_args_text("command", kDispatch, command.error()));
    return;
  }
  // The rights come after the arguments, so a malformed request is refused for its arguments
  // whichever window sent it.
  if (!window_may_send(call.window_label, protocol::command_op(*command))) {
    reply.reject(std::string(kWindowNotAllowedMessage));
    return;
  }
  if (std::holds_alternative<protocol::Snapshot>(*command)) {
    // The very bytes of the last publication, without waiting for the worker.
    reply.resolve(bridge->published->read().json());
    return;
  }
  if (auto* guided = std::get_if<protocol::GuidedCapture>(&*command)) {
    guided_capture(context, shell, *bridge, std::move(call.window_label), guided->slot,
                   std::move(reply));
    return;
  }
  // The reply channel's sender travels with the command, and the worker answers through it;
  // bridge_send can refuse, for example when the queue is full, and its error goes straight to the
  // page.
  auto [sender, receiver] = make_reply_channel();
  if (auto sent = bridge_send(*bridge, std::move(*command), std::move(sender)); !sent) {
    reply.reject(std::move(sent.error()));
    return;
  }
  // Waiting on the receiver blocks, so it runs as a blocking task instead of holding up the async
  // pool.
  shell.spawn_blocking([receiver = std::move(receiver), reply = std::move(reply)]() mutable {
    try {
      answer(reply, await_job_reply_blocking(receiver));
    } catch (const std::exception&) {
      reply.reject(std::string(kRequestTaskFailedMessage));
    }
  });
}

void microphone_inputs_command(const std::shared_ptr<AppContext>& context,
                               platform::WebShell& shell, platform::CommandCall call,
                               platform::CommandReply reply) {
  // Only the main window may list inputs; any other label is refused before any device is touched.
  if (call.window_label != kMainWindowLabel) {
    reply.reject(std::string(kMicrophoneWindowMessage));
    return;
  }
  shell.spawn_blocking([audio = context->options().audio, reply = std::move(reply)]() mutable {
    try {
      if (!audio) {
        reply.reject("A backend-specific error has occurred: no audio layer");
        return;
      }
      auto list = audio::list_input_devices(*audio);
      if (!list) {
        reply.reject(std::move(list.error()));
        return;
      }
      auto json = protocol::microphone_list_to_json(std::move(*list));
      if (!json) {
        reply.reject(std::move(json.error()));
        return;
      }
      reply.resolve(std::move(*json));
    } catch (const std::exception& error) {
      reply.reject(error.what());
    }
  });
}

void microphone_settings_command(const std::shared_ptr<AppContext>& context,
                                 const platform::CommandCall& call, platform::CommandReply reply) {
  // Arguments are checked before the window, as in dispatch, so malformed input is refused for its
  // arguments from any window.
  simdjson::dom::parser parser;
  auto value = argument(parser, call.args_json, kMicrophoneSettings, "privacy");
  if (!value) {
    reply.reject(std::move(value.error()));
    return;
  }
  bool privacy = false;
  // get_bool fails for anything but a JSON boolean, including strings such as "true".
  if (value->get_bool().get(privacy)) {
    reply.reject(
        invalid_args_text("privacy", kMicrophoneSettings, "invalid type: expected a boolean"));
    return;
  }
  if (call.window_label != kMainWindowLabel) {
    reply.reject(std::string(kSettingsWindowMessage));
    return;
  }
  platform::SettingsLauncher* launcher = context->options().settings.get();
  if (launcher == nullptr) {
    reply.reject("A backend-specific error has occurred: no settings launcher");
    return;
  }
  auto opened = launcher->open_sound_settings(privacy);
  if (!opened) {
    reply.reject(std::move(opened.error()));
    return;
  }
  // Success answers with the JSON literal null.
  reply.resolve("null");
}

}  // namespace

// The main window may send any op below kCommandOpCount, the widget window only the ops protocol
// allows it, and every other label none.
bool window_may_send(std::string_view label, std::size_t op) {
  if (label == kMainWindowLabel) {
    return op < protocol::kCommandOpCount;
  }
  if (label == kWidgetWindowLabel) {
    return protocol::widget_window_may_send(op);
  }
  return false;
}

// Example: ("privacy", "microphone_windows_settings", "invalid type: expected a boolean") gives
// "invalid args `privacy` for command `microphone_windows_settings`: invalid type: expected a
// boolean".
std::string invalid_args_text(std::string_view argument, std::string_view command,
                              std::string_view reason) {
  std::string text = "invalid args `";
  text += argument;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

std::string missing_key_text(std::string_view command, std::string_view argument) {
  std::string text = "command ";
  text += command;
  text += " missing required key ";
  text += argument;
  return text;
}

std::vector<std::pair<std::string, platform::CommandHandler>> page_commands(
    std::shared_ptr<AppContext> context) {
  std::vector<std::pair<std::string, platform::CommandHandler>> commands;
  commands.emplace_back(
      std::string(kDispatch), [context](platform::CommandCall call, platform::CommandReply reply) {
        // Without a shell there is no pool to hand the call to, so it is refused at once with the
        // bridge text.
        platform::WebShell* shell = context->shell();
        if (shell == nullptr) {
          reply.reject(missing_bridge_text(kDispatch));
          return;
        }
        // Decoding a request may take a while (a long text); the UI thread only hands it on.
        shell->spawn_async(
            [context, shell, call = std::move(call), reply = std::move(reply)]() mutable {
              dispatch_command(context, *shell, std::move(call), std::move(reply));
            });
      });
  commands.emplace_back(std::string(kMicrophoneInputs), [context](platform::CommandCall call,
                                                                  platform::CommandReply reply) {
    platform::WebShell* shell = context->shell();
    if (shell == nullptr) {
      reply.reject(missing_bridge_text(kMicrophoneInputs));
      return;
    }
    shell->spawn_async(
        [context, shell, call = std::move(call), reply = std::move(reply)]() mutable {
          microphone_inputs_command(context, *shell, std::move(call), std::move(reply));
        });
  });
  // Opening the settings runs on the calling thread; it has no pool hop like the other two
  // commands.
  commands.emplace_back(std::string(kMicrophoneSettings),
                        [context](platform::CommandCall call, platform::CommandReply reply) {
                          microphone_settings_command(context, call, std::move(reply));
                        });
  return commands;
}

JobReply register_target_blocking(const Bridge& bridge, platform::WebShell& shell,
                                  std::string_view window_label, std::uint8_t slot,
                                  std::chrono::nanoseconds delay) {
  // Raising the counter stops every long operation that compares it.
  const std::uint64_t generation = bridge.generation->fetch_add(1) + 1;
  // Every branch below overwrites this value before it is returned.
  JobReply outcome = std::unexpected(std::string());
  // A failed minimize skips the capture but still falls through to restoring the window.
  if (auto minimized = shell.minimize(window_label); !minimized) {
    outcome = std::unexpected(std::string(kMinimizeFailedPrefix) + minimized.error());
  } else {
    std::this_thread::sleep_for(delay);
    // If the counter moved during the delay, a newer operation has taken over; e.g. this call
    // raised it from 4 to 5, another raised it to 6, so 6 != 5 and the registration is cancelled.
    if (bridge.generation->load() != generation) {
      outcome = std::unexpected(std::string(kRegistrationCancelledMessage));
    } else {
      auto [sender, receiver] = make_reply_channel();
      // Queued directly with the raised value, so the worker compares against it and the
      // counter is not raised a second time.
      if (!bridge_send_stamped(bridge, protocol::Capture{.slot = slot}, generation,
                               std::move(sender))) {
        outcome = std::unexpected(std::string(kRegistrationQueueFullMessage));
      } else if (auto reply = receiver.receive()) {
        outcome = std::move(*reply);
      } else {
        outcome = std::unexpected(std::string(kRegistrationWorkerGoneMessage));
      }
    }
  }
  (void)shell.unminimize(window_label);
  (void)shell.show(window_label);
  (void)shell.set_focus(window_label);
  return outcome;
}

}  // namespace sayloom::runtime
