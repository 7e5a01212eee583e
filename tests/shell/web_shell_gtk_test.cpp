// The GTK shell against the real WebKit web view, with the test page of tests/shell/page.
// Runs inside the desktop test session (Xvfb, session bus, openbox).

#include "platform/linux/web_shell_gtk.h"

// gtest before Xlib, whose macros (None, Bool) break gtest's headers.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <map>
#include <thread>

#include "shell_test_page.h"
#include "shell_test_support.h"

namespace sayloom::shell_test {
namespace {

using platform::CommandCall;
using platform::CommandReply;
using platform::PhysicalPosition;
using platform::PhysicalSize;
using platform::WebShellGtk;
using platform::WindowConfig;
using platform::WindowEvent;
using platform::WindowSize;

// The header the shell must send with HTML pages; script-src 'self' with no inline allowance is
// what the inlineScriptRan check in the served-files test relies on.
constexpr const char* kPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' asset: data:; "
    "connect-src 'self'; script-src 'self'";

// Every test gets a fresh shell with the two commands the test page uses: ready records which
// window announced which address, and report stores a page's answer under its id so that run can
// wait for it.
class WebShellGtkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ShellConfig config;
    config.identifier = "dev.mardenlo.sayloom.shelltest";
    config.product_name = "Sayloom";
    config.version = "0.1.0";
    config.content_security_policy = kPolicy;
    config.page_files = page_files();
    auto shell = WebShellGtk::create(config, {});
    // create yields either the shell or an error text, which is printed when the assertion fails.
    ASSERT_TRUE(shell) << shell.error();
    shell_ = std::move(*shell);
    shell_->register_command("ready", [this](CommandCall call, CommandReply reply) {
      auto args = Json::parse(call.args_json);
      // Each announcement is appended rather than replacing an earlier one, so a reload of the
      // same window adds a second entry; ready_count and the foreign-origin test rely on that.
      ready_.push_back({call.window_label, args["href"].str().value_or("")});
      reply.resolve("null");
    });
    shell_->register_command("report", [this](CommandCall call, CommandReply reply) {
      auto args = Json::parse(call.args_json);
      // A report without an id is stored under -1, which run never waits for because next_id_
      // starts at 1.
      reports_[int(args["id"].number().value_or(-1))] = call.args_json;
      reply.resolve("null");
    });
  }

  // shell_ is declared first and so would be destroyed last, after ready_ and reports_, which its
  // command handlers write to; resetting it here destroys it before them.
  void TearDown() override { shell_.reset(); }

  WindowConfig window(std::string label, std::string page) {
    WindowConfig config;
    config.label = std::move(label);
    config.page = std::move(page);
    // find_client and active_title later look windows up by this title, so each label gives a
    // distinct title.
    config.title = "셸 시험 " + config.label;
    config.size = {640, 480};
    return config;
  }

  // Creates a window and waits until its page has announced itself.
  void open(const WindowConfig& config) {
    // Counting before creation lets open wait for a new announcement even when the label has
    // already announced once.
    const std::size_t before = ready_count(config.label);
    auto created = shell_->create_window(config);
    ASSERT_TRUE(created) << created.error();
    ASSERT_TRUE(pump_until([&] { return ready_count(config.label) > before; }))
        << "the page of " << config.label << " never became ready";
  }

  std::size_t ready_count(const std::string& label) const {
    std::size_t n = 0;
    for (const auto& [window, href] : ready_) {
      n += window == label ? 1 : 0;
    }
    return n;
  }

  // Asks the page in `label` to carry out an action (a JSON object's members, without
  // braces) and returns its result.
  Json run(const std::string& label, const std::string& action, const std::string& fields = "") {
    // Ids rise per fixture so every report is told apart; e.g. the first call run("main", "page")
    // sends {"id":1,"action":"page"} and waits for reports_[1].
    const int id = next_id_++;
    std::string payload = "{\"id\":" + std::to_string(id) + ",\"action\":" + json_string(action);
    if (!fields.empty()) {
      payload += "," + fields;
    }
    payload += "}";
    // The run event goes only to this window's page, which answers through the report command.
    auto emitted = shell_->emit_to(label, "run", payload);
    EXPECT_TRUE(emitted) << emitted.error();
    if (!pump_until([&] { return reports_.contains(id); })) {
      ADD_FAILURE() << "no report for " << action << " in " << label;
      // On timeout a JSON null is returned, so the caller's checks fail instead of indexing into
      // nothing.
      return Json::parse("null");
    }
    return Json::parse(reports_[id])["result"];
  }

  std::unique_ptr<WebShellGtk> shell_;
  std::vector<std::pair<std::string, std::string>> ready_;
  std::map<int, std::string> reports_;
  int next_id_ = 1;
};

TEST_F(WebShellGtkTest, ServesThePageFilesWithTheirTypesAndThePolicyOnHtml) {
  open(window("main", "index.html"));
  EXPECT_EQ(ready_.back().second, "app://localhost/index.html");

  auto index = run("main", "headers", "\"path\":\"/index.html\"");
  EXPECT_EQ(index["status"].number(), 200);
  EXPECT_EQ(index["contentType"].str(), "text/html");
  EXPECT_EQ(index["csp"].str(), kPolicy);
  // A query string does not change which file is served: the overlay address must return the same
  // body and length as index.html.
  auto overlay = run("main", "headers", "\"path\":\"/index.html?overlay=1\"");
  EXPECT_EQ(overlay["status"].number(), 200);
  EXPECT_EQ(overlay["body"].str(), index["body"].str());
  EXPECT_EQ(overlay["length"].number(), index["length"].number());

  auto script = run("main", "headers", "\"path\":\"/assets/shell-test.js\"");
  EXPECT_EQ(script["status"].number(), 200);
  EXPECT_EQ(script["contentType"].str(), "text/javascript");
  // Only HTML answers carry the policy, so the script response has no csp value.
  EXPECT_TRUE(script["csp"].is_null());
  auto style = run("main", "headers", "\"path\":\"/assets/shell-test.css\"");
  EXPECT_EQ(style["contentType"].str(), "text/css");
  // A directory path and a differently cased file name must both be 404, so the lookup has to
  // match the path exactly, case included.
  for (const char* missing : {"/missing.js", "/assets/", "/INDEX.HTML"}) {
    auto answer = run("main", "headers", "\"path\":" + json_string(missing));
    EXPECT_EQ(answer["status"].number(), 404) << missing;
  }

  // These values come from inside the loaded page: the inline script must have been blocked, the
  // stylesheet applied, and the page's secure and uuid checks must both be true.
  auto page = run("main", "page");
  EXPECT_EQ(page["inlineScriptRan"].boolean(), false) << "the policy let an inline script run";
  EXPECT_EQ(page["styled"].str(), "rgb(1, 2, 3)") << "the stylesheet did not load";
  EXPECT_EQ(page["secure"].boolean(), true);
  EXPECT_EQ(page["uuid"].boolean(), true);
}

TEST_F(WebShellGtkTest, InvokeAnswersAndKnowsTheCallingWindowFromItsView) {
  std::vector<std::string> callers;
  // The handler records the caller at once but resolves from a pool thread 20 ms later, so the
  // moved reply has to outlive the handler and still reach the right page.
  shell_->register_command("echo", [&](CommandCall call, CommandReply reply) {
    callers.push_back(call.window_label);
    // Answered later from a pool thread, as the real commands do.
    shell_->spawn_blocking([call = std::move(call), reply = std::move(reply)]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      reply.resolve("{\"label\":" + json_string(call.window_label) + ",\"args\":" + call.args_json +
                    "}");
    });
  });
  open(window("main", "index.html"));
  auto widget = window("recording", "index.html?overlay=1");
  widget.visible = false;
  open(widget);

  for (const std::string label : {"main", "recording"}) {
    // The page names another window in its arguments: the label still comes from the view.
    auto answer = run(label, "invoke",
                      "\"name\":\"echo\",\"args\":{\"text\":\"한글 \\\"따옴표\\\"\",\"label\":"
                      "\"main\",\"n\":[1,2]}");
    EXPECT_EQ(answer["ok"].boolean(), true) << answer.dump();
    // The echoed label is the window that ran the action, not the "main" carried in the arguments.
    EXPECT_EQ(answer["value"]["label"].str(), label);
    EXPECT_EQ(answer["value"]["args"]["text"].str(), "한글 \"따옴표\"");
    EXPECT_EQ(answer["value"]["args"]["n"][1].number(), 2);
  }
  EXPECT_EQ(callers, (std::vector<std::string>{"main", "recording"}));

  // No arguments at all arrive as an empty object.
  auto bare = run("main", "invoke", "\"name\":\"echo\"");
  // The dump of an empty object is {}, not null.
  EXPECT_EQ(bare["value"]["args"].dump(), "{}");

  // Arguments that are not a JSON object never reach a handler.
  const std::size_t calls = callers.size();
  // The raw messages carry unparsable text, an array, null, a number inside a string, and a bare
  // number; none may reach a handler, which the unchanged callers.size() confirms.
  for (const char* args : {R"("{\"a\":")", R"("[1,2]")", R"("null")", R"("7")", R"(5)"}) {
    auto raw = run("main", "raw", std::string("\"args\":") + args);
    EXPECT_EQ(raw["ok"].boolean(), false) << args;
  }
  EXPECT_EQ(callers.size(), calls);
  // The same raw path with an object string does reach the handler, so the refusals above come
  // from the argument check.
  auto good = run("main", "raw", R"("args":"{\"k\":1}")");
  EXPECT_EQ(good["ok"].boolean(), true) << good.dump();
  EXPECT_EQ(good["value"]["args"]["k"].number(), 1);
}

TEST_F(WebShellGtkTest, RejectsWithTheErrorTextAndRefusesWhatIsNotOffered) {
  shell_->register_command("fail", [](CommandCall, CommandReply reply) {
    reply.reject("허용하지 않은 창의 요청입니다.");
  });
  // This handler neither resolves nor rejects, so dropping the reply must settle the call as a
  // failure; otherwise the page never reports and run times out.
  shell_->register_command("forget", [](CommandCall, CommandReply) {});
  open(window("main", "index.html"));
  auto widget = window("recording", "index.html?overlay=1");
  // Only this window may start dragging, and the same command from main is refused below.
  widget.may_start_dragging = true;
  widget.decorations = false;
  open(widget);

  auto failed = run("main", "invoke", "\"name\":\"fail\"");
  EXPECT_EQ(failed["ok"].boolean(), false);
  EXPECT_EQ(failed["errorType"].str(), "string");
  EXPECT_EQ(failed["error"].str(), "허용하지 않은 창의 요청입니다.");

  auto forgotten = run("main", "invoke", "\"name\":\"forget\"");
  EXPECT_EQ(forgotten["ok"].boolean(), false) << "a dropped reply must not leave the call open";

  // Unregistered names fail with an error mentioning not found. The cases are a plugin-shaped
  // name, an object prototype key and the empty name.
  for (const char* name : {"nope", "plugin:window|set_size", "__proto__", ""}) {
    auto unknown = run("main", "invoke", "\"name\":" + json_string(name));
    EXPECT_EQ(unknown["ok"].boolean(), false) << name;
    EXPECT_NE(unknown["error"].str().value_or("").find("not found"), std::string::npos) << name;
  }

  auto drag_main = run("main", "invoke", "\"name\":\"start_dragging\"");
  EXPECT_EQ(drag_main["ok"].boolean(), false);
  auto drag_widget = run("recording", "invoke", "\"name\":\"start_dragging\"");
  EXPECT_EQ(drag_widget["ok"].boolean(), true) << drag_widget.dump();
  // start_dragging is never registered here, so its answer, a null value, comes from the shell
  // itself.
  EXPECT_TRUE(drag_widget["value"].is_null());
}

TEST_F(WebShellGtkTest, RefusesCallsFromAPageOfAnotherOrigin) {
  int echoes = 0;
  shell_->register_command("echo", [&](CommandCall, CommandReply reply) {
    ++echoes;
    reply.resolve("null");
  });
  open(window("main", "index.html"));
  // The foreign page calls the message channel directly (it gets no bridge script) and then
  // comes back to our page with the outcome in the address.
  const std::string html = R"html(<!doctype html><script>
    const back = (answer) => {
      location.href = 'app://localhost/index.html?answer=' + encodeURIComponent(answer) +
          '&bridge=' + typeof window.__sayloom;
    };
    const channel = window.webkit.messageHandlers.sayloom;
    channel.postMessage({ cmd: 'echo', args: '{}' }).then(
        () => back('resolved'),
        (error) => back('rejected:' + (error && error.message ? error.message : error)));
  </script>)html";
  // The foreign page replaces main's page under a foreign base address, then navigates back to
  // index.html; that page's ready call is main's second, which the wait below counts.
  shell_->load_foreign_html_for_testing("main", html, "http://foreign.example/");
  ASSERT_TRUE(pump_until([&] { return ready_count("main") > 1; }));
  const std::string href = ready_.back().second;
  // The call was rejected with text containing refused, the bridge object was undefined, and the
  // echo handler never ran.
  EXPECT_NE(href.find("answer=rejected"), std::string::npos) << href;
  EXPECT_NE(href.find("refused"), std::string::npos) << href;
  EXPECT_NE(href.find("bridge=undefined"), std::string::npos) << href;
  EXPECT_EQ(echoes, 0);
}

TEST_F(WebShellGtkTest, KeepsThePageWhenItTriesToLeaveOrOpenWindows) {
  open(window("main", "index.html"));
  // Other schemes, other hosts and the app scheme with another host; after each attempt the page
  // must still be at its own address.
  for (const char* url : {"https://example.com/", "http://127.0.0.1:9/", "file:///etc/hostname",
                          "data:text/html,<p>x</p>", "app://elsewhere/index.html"}) {
    auto answer = run("main", "navigate", "\"url\":" + json_string(url));
    EXPECT_EQ(answer["href"].str(), "app://localhost/index.html") << url;
  }
  auto opened = run("main", "open", "\"url\":\"app://localhost/index.html\"");
  EXPECT_EQ(opened["opened"].boolean(), false);
  // A single ready call in total shows that neither navigation nor window.open reloaded or
  // replaced the page.
  EXPECT_EQ(ready_count("main"), 1u) << "the page was reloaded or replaced";
}

TEST_F(WebShellGtkTest, PolicyStopsRequestsToAnyOtherAddress) {
  // A local server that would see any request the page managed to send.
  int server = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(server, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0 from the zeroed struct, so bind picks a free port, which getsockname then
  // reads back.
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(server, 8), 0);
  socklen_t size = sizeof(address);
  ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  open(window("main", "index.html"));
  for (const std::string& url :
       {"http://127.0.0.1:" + port + "/", "http://localhost:" + port + "/x",
        "http://ipc.localhost:" + port + "/"}) {
    auto answer = run("main", "probe", "\"url\":" + json_string(url));
    EXPECT_EQ(answer["ok"].boolean(), false) << url;
  }
  // Gives any request the page managed to send time to reach the listening socket before checking.
  pump_for(std::chrono::milliseconds(200));
  // The socket is non-blocking, so accept fails at once when no connection is queued instead of
  // hanging the test.
  EXPECT_LT(::accept(server, nullptr, nullptr), 0) << "a request left the page";
  ::close(server);
}

TEST_F(WebShellGtkTest, EventsReachThePagesInOrderWithTheirPayloadIntact) {
  open(window("main", "index.html"));
  auto widget = window("recording", "index.html?overlay=1");
  widget.visible = false;
  open(widget);

  // Quotes, backslashes, a closing script tag, U+2028 and a template placeholder must all arrive
  // unchanged in the page.
  const std::string tricky =
      R"({"text":"따옴표 \" 역슬래시 \\ </script> \u2028 ${x} 끝","n":1.5,"list":[null,true]})";
  // From another thread, several in a row.
  std::thread sender([&] {
    ASSERT_TRUE(shell_->emit("tick", tricky));
    ASSERT_TRUE(shell_->emit("tick", R"({"n":2})"));
    ASSERT_TRUE(shell_->emit_to("recording", "tick", R"({"n":3})"));
    ASSERT_TRUE(shell_->emit("other", R"({"n":99})"));
  });
  sender.join();
  // Emits from the sender thread are delivered through this thread's loop, so the test pumps it
  // before asking the pages.
  pump_for(std::chrono::milliseconds(300));

  auto main_events = run("main", "events");
  // main gets the two broadcast ticks; the other event is not among what the page counts.
  ASSERT_EQ(main_events.size(), 2u) << main_events.dump();
  EXPECT_EQ(main_events[0]["text"].str(), "따옴표 \" 역슬래시 \\ </script> \u2028 ${x} 끝");
  EXPECT_EQ(main_events[0]["n"].number(), 1.5);
  EXPECT_TRUE(main_events[0]["list"][0].is_null());
  EXPECT_EQ(main_events[1]["n"].number(), 2);
  auto widget_events = run("recording", "events");
  // recording gets both broadcasts and then its own emit_to, in emit order.
  ASSERT_EQ(widget_events.size(), 3u) << widget_events.dump();
  EXPECT_EQ(widget_events[2]["n"].number(), 3);

  // After unlisten nothing more arrives.
  run("main", "unlisten");
  ASSERT_TRUE(shell_->emit("tick", R"({"n":4})"));
  pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(run("main", "events").size(), 0u);
  // recording, still listening, reports one new tick, so each events action returns only what
  // arrived since the previous one.
  EXPECT_EQ(run("recording", "events").size(), 1u);

  // An unknown label fails, and so does a payload with a byte that is not valid UTF-8.
  EXPECT_FALSE(shell_->emit_to("nowhere", "tick", "{}"));
  EXPECT_FALSE(shell_->emit("tick", std::string("{\"t\":\"\xff\"}")));
}

TEST_F(WebShellGtkTest, AnEventEmittedBeforeAnAnswerReachesThePageFirst) {
  // As the runtime does: publish the new state, then answer the request.
  shell_->register_command("on_ui", [this](CommandCall, CommandReply reply) {
    ASSERT_TRUE(shell_->emit("tick", R"({"from":"ui"})"));
    reply.resolve("1");
  });
  shell_->register_command("on_pool", [this](CommandCall, CommandReply reply) {
    // The pool thread emits before resolving; a seen count of 1 shows the event was delivered
    // ahead of the answer on both the UI and pool paths.
    shell_->spawn_blocking([this, reply = std::move(reply)]() mutable {
      ASSERT_TRUE(shell_->emit("tick", R"({"from":"pool"})"));
      reply.resolve("2");
    });
  });
  open(window("main", "index.html"));
  for (const char* name : {"on_ui", "on_pool"}) {
    auto answer = run("main", "seenBeforeAnswer", "\"name\":" + json_string(name));
    EXPECT_EQ(answer["answer"]["ok"].boolean(), true) << name;
    EXPECT_EQ(answer["seen"].number(), 1) << name;
  }
}

TEST_F(WebShellGtkTest, PageCannotReplaceTheBridge) {
  open(window("main", "index.html"));
  // The page tries to overwrite and alter the bridge object; still and frozen report that it
  // stayed in place.
  auto answer = run("main", "tamper");
  EXPECT_EQ(answer["still"].boolean(), true);
  EXPECT_EQ(answer["frozen"].boolean(), true);
}

// --- windows ---

// The X window of a client by its title, through the window manager's client list.
::Window find_client(Display* display, const std::string& title) {
  Atom list_atom = XInternAtom(display, "_NET_CLIENT_LIST", False);
  Atom name_atom = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  ::Window found = 0;
  // Reads at most 1024 window ids from the root's client list; a failed read or a missing property
  // returns 0, the same value as not found.
  if (XGetWindowProperty(display, DefaultRootWindow(display), list_atom, 0, 1024, False, XA_WINDOW,
                         &type, &format, &count, &after, &data) != Success ||
      data == nullptr) {
    return 0;
  }
  auto* windows = reinterpret_cast<::Window*>(data);
  // Stops at the first client whose UTF-8 name equals title exactly.
  for (unsigned long i = 0; i < count && found == 0; ++i) {
    unsigned char* name = nullptr;
    unsigned long name_length = 0;
    if (XGetWindowProperty(display, windows[i], name_atom, 0, 1024, False, utf8, &type, &format,
                           &name_length, &after, &name) == Success &&
        name != nullptr) {
      if (std::string(reinterpret_cast<char*>(name), name_length) == title) {
        found = windows[i];
      }
      // Xlib allocates each property value, so both the names and the list are released with
      // XFree.
      XFree(name);
    }
  }
  XFree(data);
  return found;
}

// The title of the window the window manager says is active, or "".
std::string active_title(Display* display) {
  Atom active_atom = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  Atom name_atom = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string title;
  // Reads a single window id; a missing property, a count other than 1 or an id of 0 leaves title
  // empty.
  if (XGetWindowProperty(display, DefaultRootWindow(display), active_atom, 0, 1, False, XA_WINDOW,
                         &type, &format, &count, &after, &data) == Success &&
      data != nullptr && count == 1) {
    ::Window active = *reinterpret_cast<::Window*>(data);
    unsigned char* name = nullptr;
    unsigned long length = 0;
    if (active != 0 &&
        XGetWindowProperty(display, active, name_atom, 0, 1024, False, utf8, &type, &format,
                           &length, &after, &name) == Success &&
        name != nullptr) {
      title.assign(reinterpret_cast<char*>(name), length);
      XFree(name);
    }
  }
  // data may be set even when the count check failed, so it is freed outside the branch.
  if (data != nullptr) {
    XFree(data);
  }
  return title;
}

// Asks the window manager to close a window, as its close button would.
void request_close(Display* display, ::Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = 2;  // from a pager or similar tool
  // Sent to the root window with the substructure masks, so the window manager rather than the
  // client receives the request.
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

TEST_F(WebShellGtkTest, WidgetWindowIsPlacedSizedShownAndHidden) {
  std::vector<std::pair<std::string, WindowEvent::Kind>> events;
  shell_->set_window_event_handler([&](std::string_view label, WindowEvent& event) {
    events.emplace_back(std::string(label), event.kind);
  });
  open(window("main", "index.html"));
  auto widget = window("recording", "index.html?overlay=1");
  widget.size = {380, 180};
  widget.decorations = false;
  widget.resizable = false;
  widget.always_on_top = true;
  widget.skip_taskbar = true;
  widget.visible = false;
  widget.focused = false;
  // Not focused on creation and not focusable, so showing or clicking the widget must leave focus
  // on main.
  widget.focusable = false;
  open(widget);

  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  ASSERT_TRUE(shell_->set_focus("main"));
  // Waits until the window manager reports main as active, because the focus checks below compare
  // against that state.
  ASSERT_TRUE(
      pump_until([&] { return active_title(display) == "셸 시험 main"; }, std::chrono::seconds(5)));

  // Everything below is asked from another thread, as the runtime worker does.
  std::thread worker([&] {
    EXPECT_EQ(shell_->is_visible("recording"), false);
    EXPECT_TRUE(shell_->set_position("recording", {200, 150}));
    EXPECT_EQ(shell_->outer_position("recording"), PhysicalPosition(200, 150));
    EXPECT_TRUE(shell_->show("recording"));
    EXPECT_EQ(shell_->is_visible("recording"), true);
    EXPECT_EQ(shell_->scale_factor("recording"), 1.0);
    auto missing = shell_->show("nope");
    ASSERT_FALSE(missing);
    // The error text names the missing label.
    EXPECT_EQ(missing.error(), "window not found: nope");
  });
  // The worker's calls are answered by this thread's loop.
  std::atomic<bool> done{false};
  // The join happens on a helper thread so this thread stays free to pump the loop that answers
  // the worker; joining here would block that loop while the worker waits on it.
  std::thread joiner([&] {
    worker.join();
    done = true;
  });
  ASSERT_TRUE(pump_until([&] { return done.load(); }));
  joiner.join();

  pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(shell_->outer_position("recording"), PhysicalPosition(200, 150));
  EXPECT_EQ(shell_->inner_size("recording"), PhysicalSize(380, 180));
  // Shown, and even clicked, the widget leaves the keyboard focus where it was.
  EXPECT_EQ(active_title(display), "셸 시험 main");
  std::atomic<bool> clicked{false};
  std::thread clicker([&] {
    // The point 390,240 lies inside the widget placed at 200,150 with size 380×180 (x 200 to 580,
    // y 150 to 330). The click runs on another thread so this loop keeps serving events.
    EXPECT_EQ(std::system("xdotool mousemove 390 240 click 1"), 0);
    clicked = true;
  });
  ASSERT_TRUE(pump_until([&] { return clicked.load(); }));
  clicker.join();
  pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(active_title(display), "셸 시험 main");
  XCloseDisplay(display);

  // Logical 300×36 is physical 300×36 at the scale factor of 1.0 checked above.
  ASSERT_TRUE(shell_->set_size("recording", WindowSize::logical(300, 36)));
  ASSERT_TRUE(pump_until([&] { return shell_->inner_size("recording") == PhysicalSize(300, 36); },
                         std::chrono::seconds(5)))
      << shell_->inner_size("recording")->width << "x" << shell_->inner_size("recording")->height;
  EXPECT_TRUE(std::ranges::any_of(events, [](const auto& e) {
    return e.first == "recording" && e.second == WindowEvent::Kind::Resized;
  }));

  ASSERT_TRUE(shell_->hide("recording"));
  EXPECT_EQ(shell_->is_visible("recording"), false);
  // Hiding keeps the last position.
  EXPECT_EQ(shell_->outer_position("recording"), PhysicalPosition(200, 150));
  // Moved while hidden: the new place holds once it is shown again.
  ASSERT_TRUE(shell_->set_position("recording", {260, 210}));
  ASSERT_TRUE(shell_->show("recording"));
  pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(shell_->outer_position("recording"), PhysicalPosition(260, 210));

  auto monitors = shell_->available_monitors();
  ASSERT_TRUE(monitors);
  ASSERT_FALSE(monitors->empty());
  auto primary = shell_->primary_monitor();
  ASSERT_TRUE(primary && primary->has_value());
  const auto& m = **primary;
  EXPECT_GT(m.size.width, 0u);
  EXPECT_EQ(m.scale_factor, 1.0);
  EXPECT_GE(m.work_area.position.x, m.position.x);
  EXPECT_GE(m.work_area.position.y, m.position.y);
  // The work area must lie within the monitor's bounds on the left, the top and the right.
  EXPECT_LE(m.work_area.position.x + int64_t(m.work_area.size.width),
            m.position.x + int64_t(m.size.width));
  auto current = shell_->current_monitor("recording");
  ASSERT_TRUE(current && current->has_value());
  // The widget lies on the primary monitor, so its current monitor has the same position.
  EXPECT_EQ((*current)->position, m.position);
}

TEST_F(WebShellGtkTest, MainWindowMinimisesRestoresAndMayRefuseToClose) {
  int close_requests = 0;
  shell_->set_window_event_handler([&](std::string_view label, WindowEvent& event) {
    if (label == "main" && event.kind == WindowEvent::Kind::CloseRequested) {
      ++close_requests;
      // Setting prevent_close keeps the window open, which has_window confirms below.
      event.prevent_close = true;
    }
  });
  auto main = window("main", "index.html");
  main.min_size = platform::LogicalSize{760, 560};
  main.size = {1040, 760};
  open(main);
  pump_for(std::chrono::milliseconds(200));
  // The requested size is kept because it is above min_size.
  EXPECT_EQ(shell_->inner_size("main"), PhysicalSize(1040, 760));

  ASSERT_TRUE(shell_->minimize("main"));
  // value_or(false) counts an error as not yet minimised; the restore wait uses true for the same
  // reason.
  EXPECT_TRUE(pump_until([&] { return shell_->is_minimized("main").value_or(false); },
                         std::chrono::seconds(5)));
  ASSERT_TRUE(shell_->unminimize("main"));
  EXPECT_TRUE(pump_until([&] { return !shell_->is_minimized("main").value_or(true); },
                         std::chrono::seconds(5)));
  EXPECT_TRUE(shell_->set_focus("main"));
  EXPECT_EQ(shell_->is_maximized("main"), false);
  EXPECT_TRUE(shell_->set_always_on_top("main", true));

  // The minimum size holds.
  ASSERT_TRUE(shell_->set_size("main", WindowSize::logical(300, 200)));
  pump_for(std::chrono::milliseconds(300));
  auto size = shell_->inner_size("main");
  ASSERT_TRUE(size);
  EXPECT_GE(size->width, 760u);
  EXPECT_GE(size->height, 560u);

  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  ::Window client = find_client(display, main.title);
  ASSERT_NE(client, 0u);
  // The close goes through the window manager, so the shell sees it as a user closing the window.
  request_close(display, client);
  EXPECT_TRUE(pump_until([&] { return close_requests == 1; }, std::chrono::seconds(5)));
  // Extra pumping gives a close that was not stopped time to take effect before has_window is
  // checked.
  pump_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(shell_->has_window("main"));
  XCloseDisplay(display);
}

TEST_F(WebShellGtkTest, RunEndsWithTheExitCodeAskedForFromAnyThread) {
  open(window("main", "index.html"));
  std::thread asker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // exit is called from a thread other than the one in run, and run must return that code.
    shell_->exit(7);
  });
  EXPECT_EQ(shell_->run(), 7);
  asker.join();
  // Afterwards nothing waits for the loop that is gone.
  std::expected<bool, std::string> visible;
  std::thread late([&] { visible = shell_->is_visible("main"); });
  late.join();
  // Once run has returned, a call from another thread yields an error instead of blocking on the
  // loop for an answer.
  EXPECT_FALSE(visible);
}

}  // namespace
}  // namespace sayloom::shell_test
