// The program's entry: picks the Linux backends (here and in app_main) and wires the runtime's
// handlers into the shell.

#include <memory>

#include "app/app_config.h"
#include "app/app_main.h"
#include "app/http_factory.h"
#include "app/tray_icon.h"
#include "models/download.h"
#include "platform/linux/audio_host_pulse.h"
#include "platform/linux/automation_atspi.h"
#include "platform/linux/clipboard_x11.h"
#include "platform/linux/file_system_posix.h"
#include "platform/linux/key_input_xtest.h"
#include "platform/linux/secret_store_libsecret.h"
#include "platform/linux/settings_launcher_desktop.h"
#include "runtime/mic_test_service.h"
#include "runtime/page_commands.h"
#include "runtime/service_adapters.h"
#include "runtime/settings_and_shortcuts.h"
#include "runtime/setup.h"
#include "runtime/transcription_engine.h"
#include "runtime/tray_and_quit.h"

namespace {

using sayloom::app::AppHandlers;
using sayloom::app::AppServices;
namespace platform = sayloom::platform;
namespace runtime = sayloom::runtime;

// The runtime worker's services on the real audio, speech, model, accessibility, key and
// clipboard code.
runtime::Services real_services(const std::shared_ptr<platform::AudioHost>& audio,
                                const std::shared_ptr<platform::FileSystem>& files) {
  // Called from the setup hook, so these services are built on the UI thread once the main window
  // exists.
  runtime::Services services;
  services.clock = runtime::system_clock();
  services.microphones = std::make_shared<runtime::MicrophonesAudioHost>(audio);
  services.micTest = std::make_shared<runtime::MicTestAudioHost>(audio, services.clock);
  // The same secret store is handed both to the services and to the transcriber's parts below.
  services.secrets = std::make_shared<platform::SecretStoreLibsecret>();
  // One transport factory serves both the cloud transcriber and the model downloader.
  std::shared_ptr<platform::HttpClientFactory> http = sayloom::app::program_http_factory();
  services.transcriber = std::make_shared<runtime::TranscriberSpeech>(
      runtime::TranscriberSpeech::program_parts(http, services.secrets, files));
  services.downloader = std::make_shared<sayloom::models::ModelDownloader>(http, files);
  std::shared_ptr<platform::KeyInput> keys = platform::KeyInputXTest::create();
  std::shared_ptr<platform::Clipboard> clipboard = platform::ClipboardX11::create();
  // Without synthetic keys or a clipboard no field can be typed into; the slots then say so.
  if (keys && clipboard) {
    services.targets =
        std::make_shared<runtime::TargetTablesEngine>(sayloom::target::TargetServices{
            .automation = std::make_shared<platform::AutomationAtspi>(),
            .keys = std::move(keys),
            .clipboard = std::move(clipboard),
            .clock = nullptr,
        });
  }
  // When keys or clipboard could not be created, targets is left unset in the returned services.
  return services;
}

}  // namespace

int main() {
  // One audio host and one file system serve both the context built here and the worker services
  // built later in the setup hook, which captures them.
  auto audio = std::make_shared<platform::AudioHostPulse>();
  auto files = std::make_shared<platform::FileSystemPosix>();
  runtime::AppContext::Options options;
  options.audio = audio;
  options.settings = std::make_shared<platform::SettingsLauncherDesktop>();
  // Each handler captures this shared pointer, so the context lives as long as any copy of a
  // handler does.
  auto context = std::make_shared<runtime::AppContext>(std::move(options));

  AppHandlers handlers;
  handlers.on_second_instance = [context](platform::SecondStart start) {
    runtime::on_second_instance(*context, start);
  };
  handlers.on_global_shortcut = [context](uint32_t id, platform::KeyState state) {
    // The bridge may be empty; the shortcut handler then receives a null pointer instead of a
    // reference.
    const auto bridge = context->bridge();
    runtime::on_global_shortcut(bridge ? &*bridge : nullptr, id, state);
  };
  handlers.commands = runtime::page_commands(context);
  // Runs once, after the main window exists; an error it returns ends start-up.
  handlers.setup = [context, audio, files](AppServices& services) {
    // The tray icon goes in as kTrayIconSize × kTrayIconSize RGBA, 32 × 32 × 4 = 4,096 bytes,
    // matching what tray_icon_rgba produces.
    return runtime::setup_app(context, services.shell,
                              runtime::SetupInputs{
                                  .files = files.get(),
                                  .shortcuts = &services.shortcuts,
                                  .services = real_services(audio, files),
                                  .widgetWindow = sayloom::app::widget_window_config(),
                                  .trayIconWidth = sayloom::app::kTrayIconSize,
                                  .trayIconHeight = sayloom::app::kTrayIconSize,
                                  .trayIconRgba = sayloom::app::tray_icon_rgba(),
                              });
  };
  // Events of every window arrive here with their label, which the runtime handler receives.
  handlers.on_window_event = [context](std::string_view label, platform::WindowEvent& event) {
    runtime::on_main_window_event(*context, label, event);
  };
  // app_main returns only after a hand-over (0) or a start-up failure (1); a normal run ends the
  // process inside it through _exit with the event loop's code.
  return sayloom::app::app_main(std::move(handlers));
}
