// The window layer on a display of the test's own: the page's command bridge, the permission
// check of the layer's module commands, the close request and navigation.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "context/context.h"
#include "window/window.h"

// Passed to posix_spawnp so Xvfb gets this process's current environment.
extern char** environ;

namespace tarnwick::window {
namespace {

using ::testing::HasSubstr;

// An Xvfb of the test's own on a free display number.
class PrivateDisplay : public ::testing::Environment {
 public:
  // Tries up to 40 random display numbers from 300 to 999, skipping any whose lock file or socket
  // already exists. Each try spawns Xvfb with output sent to /dev/null and waits up to 100 times
  // 100 ms for its socket. A try that fails kills and reaps its server before the next.
  void SetUp() override {
    // A death test's child runs this program again: it uses its parent's display.
    if (const char* inherited = getenv("TARNWICK_TEST_XVFB_DISPLAY")) {
      // available() is then true while pid_ stays -1, so TearDown leaves the parent's server
      // running.
      setenv("DISPLAY", inherited, 1);
      inherited_ = true;
      return;
    }
    std::mt19937 rng(std::random_device{}());
    for (int attempt = 0; attempt < 40 && pid_ <= 0; ++attempt) {
      int number = std::uniform_int_distribution<int>(300, 999)(rng);
      std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
      std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
      if (std::filesystem::exists(lock) || std::filesystem::exists(socket)) continue;
      std::string name = ":" + std::to_string(number);
      const char* argv[] = {"Xvfb",        name.c_str(), "-screen", "0",
                            "1024x768x24", "-nolisten",  "tcp",     nullptr};
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      pid_t pid = -1;
      int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
      posix_spawn_file_actions_destroy(&actions);
      // posix_spawnp fails when Xvfb cannot be found; setup gives up, available() stays false and
      // the window tests skip.
      if (rc != 0) return;  // no Xvfb on this machine
      for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i) {
        // The server exited early, for example because the number was taken after the check above:
        // stop waiting for its socket.
        if (waitpid(pid, nullptr, WNOHANG) == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      // A server counts only when its socket exists and it is still running.
      if (std::filesystem::exists(socket) && waitpid(pid, nullptr, WNOHANG) == 0) {
        pid_ = pid;
        setenv("DISPLAY", name.c_str(), 1);
        // The marker variable lets a death test's rerun of this program find this display in
        // SetUp.
        setenv("TARNWICK_TEST_XVFB_DISPLAY", name.c_str(), 1);
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
      } else {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  }
  void TearDown() override {
    if (pid_ > 0) {
      // SIGTERM lets Xvfb end by itself; waitpid then reaps it.
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  static bool available() { return pid_ > 0 || inherited_; }

 private:
  static inline pid_t pid_ = -1;
  static inline bool inherited_ = false;
};

// Registered during static initialisation; googletest takes ownership of the environment and runs
// its SetUp before any test.
const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new PrivateDisplay);

// A brotli stream of uncompressed meta-blocks: a valid stream that needs no encoder.
std::vector<std::uint8_t> stored_brotli(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int bits = 0;
  // Bit writer, least significant bit first: value is ORed in above the pending bits and whole
  // bytes are flushed low byte first. At most 7 pending bits plus a 16-bit field fit in the 32-bit
  // accumulator.
  auto put = [&](std::uint32_t value, int count) {
    acc |= value << bits;
    bits += count;
    while (bits >= 8) {
      out.push_back(static_cast<std::uint8_t>(acc));
      acc >>= 8;
      bits -= 8;
    }
  };
  auto align = [&] {
    if (bits > 0) put(0, 8 - bits);
  };
  put(0, 1);  // window of 16 bits
  // Each meta-block carries at most 65536 bytes, since its length is stored in 16 bits as size
  // minus one. Empty text skips the loop and gives just the header and the last, empty block.
  for (std::size_t at = 0; at < text.size(); at += 65536) {
    std::string_view chunk = text.substr(at, 65536);
    put(0, 1);  // not the last meta-block
    put(0, 2);  // four nibbles of length
    // A chunk of 5 bytes stores 4 here.
    put(static_cast<std::uint32_t>(chunk.size() - 1), 16);
    put(1, 1);  // uncompressed
    // Uncompressed data starts on a byte boundary, so the pending bits are padded with zeros.
    align();
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  put(1, 1);  // last
  put(1, 1);  // and empty
  align();
  return out;
}

// The page calls each kind of command, fetches a known and a missing asset, and reports the
// results; it then tries a close, through the command or, with "?self" in its address, through
// window.close, tries to navigate away, and reports again after 700 ms.
constexpr const char* kTestPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>layer test</title></head><body><script>
(async () => {
  const call = async (name, args) => {
    try { return { ok: await window.__webview.invoke(name, args) }; } catch (e) { return { err: e }; }
  };
  const r = {};
  r.bridge = typeof window.__webview.invoke;
  r.own = await call('echo', { a: [1, 'x'] });
  r.failing = await call('fails', {});
  r.unhandled = await call('nope', {});
  r.title = await call('window:title', {});
  r.scriptType = (await fetch('/assets/app.js')).headers.get('content-type');
  r.fallback = (await fetch('/no/such/file')).status;
  await window.__webview.invoke('report', r);
  // The page's own close asks for the window's close request, like the title bar.
  const close = location.search === '?self' ? (window.close(), { self: true })
                                            : await call('window:close', {});
  // A foreign page must not replace this one.
  try { location.href = 'data:text/html,<p>elsewhere</p>'; } catch (e) {}
  await new Promise((done) => setTimeout(done, 700));
  await window.__webview.invoke('report', { close, still: location.protocol });
})();
</script></body></html>)HTML";

// Filled by the layer's callbacks while builder.run runs and read once it returns.
struct LayerRun {
  std::vector<std::string> reports;
  std::vector<WindowEvent> events;
  int close_requests = 0;
  bool timed_out = false;
};

gboolean close_all(gpointer) {
  GList* windows = gtk_window_list_toplevels();
  // gtk_window_close delivers a close request as the title bar would, so it passes through the
  // window-event veto and counts in close_requests.
  for (GList* w = windows; w; w = w->next) gtk_window_close(GTK_WINDOW(w->data));
  g_list_free(windows);
  return G_SOURCE_REMOVE;
}

// Called on the window thread after each report has been answered.
using ReportHook = std::function<void(std::size_t reports)>;

// Runs the layer with a test page; `veto_first` refuses the first close request. The window
// closes after the page's second report.
LayerRun run_layer(ResolvedGrants grants, bool veto_first, const char* page_path = "index.html",
                   std::string_view page_text = kTestPage, const ReportHook& on_report = {}) {
  std::vector<std::uint8_t> page = stored_brotli(page_text);
  std::vector<std::uint8_t> script = stored_brotli("export {};\n");
  // The page and a script are served from this table as brotli streams.
  PageAssetTable table({{"/index.html", page}, {"/assets/app.js", script}}, {});
  Context context = generate_context(std::move(table));
  // Only the given grants are allowed; with empty grants, window:title and window:close are
  // refused for window "main".
  context.authority = CommandAuthority(build_permission_catalog(), std::move(grants));
  // The page path may carry a query, such as "index.html?self".
  context.config.windows.at(0).page = page_path;

  LayerRun run;
  AppBuilder builder;
  builder.manage(std::string("managed"));
  // Records every event; a close request is counted, and the first one is refused when veto_first
  // is set.
  builder.on_window_event([&](const ManagedState&, std::string_view window, WindowEvent kind) {
    EXPECT_EQ(window, "main");
    run.events.push_back(kind);
    if (kind != WindowEvent::CloseRequested) return EventVerdict::Proceed;
    ++run.close_requests;
    return veto_first && run.close_requests == 1 ? EventVerdict::PreventClose
                                                 : EventVerdict::Proceed;
  });
  builder.invoke_handler(
      [&](const ManagedState& state, const PageCall& call, const CallResponder& respond) {
        // Checks that the managed string from builder.manage reaches each call.
        EXPECT_NE(state.get<std::string>(), nullptr);
        if (call.command == "echo") {
          respond({true, call.args_json});
        } else if (call.command == "fails") {
          // Quote and backslash check that the failure text reaches the page's error intact.
          respond({false, "it failed: \"quoted\" \\ text"});
        } else if (call.command == "report") {
          run.reports.push_back(call.args_json);
          respond({true, "null"});
          // After the last report the test closes the window through an ordinary close request.
          if (on_report) on_report(run.reports.size());
          // Closes 100 ms later from the main loop; this is the test's own close request in the
          // counts below.
          if (run.reports.size() == 2) g_timeout_add(100, close_all, nullptr);
        } else {
          // Returning false makes the layer answer "command nope not found", as the first test
          // expects.
          return false;
        }
        return true;
      });
  // After 60 s the windows are destroyed rather than asked to close, so no veto can keep them
  // open, and timed_out is set.
  guint guard = g_timeout_add_seconds(
      60,
      [](gpointer p) -> gboolean {
        static_cast<LayerRun*>(p)->timed_out = true;
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w; w = w->next) gtk_widget_destroy(GTK_WIDGET(w->data));
        g_list_free(windows);
        return G_SOURCE_REMOVE;
      },
      &run);
  auto result = builder.run(std::move(context));
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
  // A guard that fired returned G_SOURCE_REMOVE and is already gone, so only one that never fired
  // is removed.
  if (!run.timed_out) g_source_remove(guard);
  return run;
}

class WindowLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PrivateDisplay::available()) GTEST_SKIP() << "no Xvfb";
  }
};

TEST_F(WindowLayer, BridgeAnswersAndRefusesTheUngrantedClose) {
  LayerRun run = run_layer(ResolvedGrants{}, false);
  ASSERT_FALSE(run.timed_out);
  ASSERT_EQ(run.reports.size(), 2u);
  const std::string& first = run.reports[0];
  EXPECT_THAT(first, HasSubstr(R"("bridge":"function")"));
  EXPECT_THAT(first, HasSubstr(R"("own":{"ok":{"a":[1,"x"]}})"));
  EXPECT_THAT(first, HasSubstr(R"("failing":{"err":"it failed: \"quoted\" \\ text"})"));
  EXPECT_THAT(first, HasSubstr(R"("unhandled":{"err":"command nope not found"})"));
  EXPECT_THAT(first,
              HasSubstr(R"("title":{"err":"command window:title not allowed for window main"})"));
  EXPECT_THAT(first, HasSubstr(R"("scriptType":"text/javascript")"));
  // A missing file is still answered with status 200.
  EXPECT_THAT(first, HasSubstr(R"("fallback":200)"));
  // Refused before it reached the window: the page stays, and so does the window.
  EXPECT_EQ(
      run.reports[1],
      R"({"close":{"err":"command window:close not allowed for window main"},"still":"tarnwick:"})");
  // The only close request is the test's own after the last report.
  EXPECT_EQ(run.close_requests, 1);
}

TEST_F(WindowLayer, GrantedCloseIsARealCloseRequest) {
  ResolvedGrants grants;
  // Grants window:close for the window named "main".
  grants.allowed_commands["window:close"] = {{"main"}};
  LayerRun run = run_layer(grants, false);
  ASSERT_FALSE(run.timed_out);
  // At least one report: with the granted close, the window may be gone before the second.
  ASSERT_GE(run.reports.size(), 1u);
  EXPECT_EQ(run.close_requests, 1);
  ASSERT_FALSE(run.events.empty());
  EXPECT_EQ(run.events.back(), WindowEvent::Destroyed);
}

TEST_F(WindowLayer, GrantedCloseStillMeetsTheVeto) {
  ResolvedGrants grants;
  grants.allowed_commands["window:close"] = {{"main"}};
  LayerRun run = run_layer(grants, true);
  ASSERT_FALSE(run.timed_out);
  ASSERT_EQ(run.reports.size(), 2u);
  // The close command succeeded but its request was vetoed, so the page stayed and sent its second
  // report.
  EXPECT_EQ(run.reports[1], R"({"close":{"ok":null},"still":"tarnwick:"})");
  EXPECT_EQ(run.close_requests, 2);  // the vetoed one, then the test's own
}

TEST_F(WindowLayer, PagesOwnCloseGoesThroughTheVeto) {
  LayerRun run = run_layer(ResolvedGrants{}, true, "index.html?self");
  ASSERT_FALSE(run.timed_out);
  ASSERT_EQ(run.reports.size(), 2u);
  EXPECT_EQ(run.reports[1], R"({"close":{"self":true},"still":"tarnwick:"})");
  EXPECT_EQ(run.close_requests, 2);  // the page's, refused, then the test's own
}

// A dialog the page opened, as the user saw it.
struct SeenDialog {
  std::string title;
  std::string text;
  bool modal = false;
  bool over_the_window = false;
};

struct DialogAnswers {
  std::vector<gint> responses;  // given in this order, one per dialog
  std::vector<SeenDialog> seen;
};

// Answers the page's dialogs as they appear, like a user would.
gboolean answer_dialogs(gpointer data) {
  auto* answers = static_cast<DialogAnswers*>(data);
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* main_window = nullptr;
  GtkWidget* dialog = nullptr;
  for (GList* w = windows; w; w = w->next) {
    if (GTK_IS_MESSAGE_DIALOG(w->data)) {
      // Only the last visible dialog in the list is taken on each pass.
      if (gtk_widget_get_visible(GTK_WIDGET(w->data))) dialog = GTK_WIDGET(w->data);
    } else if (gtk_widget_get_visible(GTK_WIDGET(w->data))) {
      main_window = GTK_WINDOW(w->data);
    }
  }
  g_list_free(windows);
  if (dialog == nullptr) return G_SOURCE_CONTINUE;
  gchar* text = nullptr;
  g_object_get(dialog, "text", &text, nullptr);
  const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
  answers->seen.push_back(
      {title ? title : "", text ? text : "", gtk_window_get_modal(GTK_WINDOW(dialog)) == TRUE,
       main_window != nullptr && gtk_window_get_transient_for(GTK_WINDOW(dialog)) == main_window});
  g_free(text);
  // The dialog's index in seen picks its response: the fourth, GTK_RESPONSE_DELETE_EVENT, stands
  // for closing the dialog without choosing.
  std::size_t at = answers->seen.size() - 1;
  gtk_dialog_response(GTK_DIALOG(dialog),
                      at < answers->responses.size() ? answers->responses[at] : GTK_RESPONSE_OK);
  return G_SOURCE_CONTINUE;
}

constexpr const char* kDialogPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
(async () => {
  const yes = window.confirm('End the current focus session?');
  const no = window.confirm('Second question?');
  window.alert('Could not abandon focus session. it failed');
  const escaped = window.confirm('Third question?');
  await window.__webview.invoke('report', { yes, no, escaped });
  await window.__webview.invoke('report', {});
})();
</script></body></html>)HTML";

TEST_F(WindowLayer, PageDialogsAreTheProgramsOwn) {
  DialogAnswers answers;
  answers.responses = {GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK,
                       GTK_RESPONSE_DELETE_EVENT};
  guint poll = g_timeout_add(50, answer_dialogs, &answers);
  LayerRun run = run_layer(ResolvedGrants{}, false, "index.html", kDialogPage);
  g_source_remove(poll);
  ASSERT_FALSE(run.timed_out);
  ASSERT_GE(run.reports.size(), 1u);
  // OK gives true, CANCEL false, the alert takes the third OK, and a dialog closed without a
  // choice gives false.
  EXPECT_EQ(run.reports[0], R"({"yes":true,"no":false,"escaped":false})");
  const std::vector<std::string> texts{"End the current focus session?", "Second question?",
                                       "Could not abandon focus session. it failed",
                                       "Third question?"};
  ASSERT_EQ(answers.seen.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(answers.seen[i].text, texts[i]);
    EXPECT_EQ(answers.seen[i].title, "Tarnwick") << texts[i];
    EXPECT_TRUE(answers.seen[i].modal) << texts[i];
    EXPECT_TRUE(answers.seen[i].over_the_window) << texts[i];
  }
}

// The same command asked again and again: each answer arrives whole and equal to what the
// command gave, however little or much changed, with overlapping calls, after an answer that is
// not an object and after a failed call. Members that did not change are the previous answer's.
constexpr const char* kRepeatPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
(async () => {
  const seq = [
    {a: [1, 2], b: 'x', c: {d: 1}},
    {a: [1, 2], b: 'y', c: {d: 1}},
    {a: [1, 2], b: 'y', c: {d: 2}},
    {b: 'y', a: [1, 2], c: {d: 2}},
    {b: 'y', a: [1, 2]},
    [1, 2],
    {a: [1, 2], b: 'z'},
    {a: [1, 2], b: 'z'},
    {a: [1, 2], b: 'z', 'ü': 'w'},
    {a: [1, 2], 'q"\\': 'esc', b: '"}'},
    {a: [1, 2], 'q"\\': 'esc', b: '{'},
    {},
    {},
  ];
  const equal = [];
  const kept = [];
  let previous = null;
  for (const value of seq) {
    const answer = await window.__webview.invoke('echo', value);
    equal.push(JSON.stringify(answer) === JSON.stringify(value));
    kept.push(previous !== null && answer.a !== undefined && answer.a === previous.a);
    previous = answer;
  }
  let failed = false;
  try { await window.__webview.invoke('fails', {}); } catch (e) { failed = true; }
  const [one, two] = await Promise.all([
    window.__webview.invoke('echo', {a: [1, 2], b: 1}),
    window.__webview.invoke('echo', {a: [1, 2], b: 2}),
  ]);
  const third = await window.__webview.invoke('echo', {a: [1, 2], b: 3});
  const overlapping = [one.b, two.b, third.b, third.a.length];
  await window.__webview.invoke('report', { equal, kept, failed, overlapping });
  await window.__webview.invoke('report', {});
})();
</script></body></html>)HTML";

TEST_F(WindowLayer, RepeatedAnswersArriveWholeAndKeepWhatDidNotChange) {
  LayerRun run = run_layer(ResolvedGrants{}, false, "index.html", kRepeatPage);
  ASSERT_FALSE(run.timed_out);
  ASSERT_GE(run.reports.size(), 1u);
  // overlapping ends with 2, the length of the third answer's "a".
  EXPECT_EQ(
      run.reports[0],
      R"({"equal":[true,true,true,true,true,true,true,true,true,true,true,true,true],)"
      R"("kept":[false,true,true,false,false,false,false,true,false,false,false,false,false],)"
      R"("failed":true,"overlapping":[1,2,3,2]})");
}

// The web processes of this test program.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    // Only numeric names in /proc are processes.
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The command name sits in parentheses and may itself hold ')', so the last one ends it; state
    // and parent id follow it.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::string comm = line.substr(line.find('(') + 1, close - line.find('(') - 1);
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    // The kernel cuts command names to 15 characters, hence the shortened name; only direct
    // children of this process are taken.
    if (parent == ::getpid() && comm.starts_with("WebKitWebProces"))
      found.push_back(std::stoi(name));
  }
  return found;
}

constexpr const char* kLoadPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
window.__webview.invoke('report', { loaded: true });
</script></body></html>)HTML";

TEST_F(WindowLayer, PageLoadsAgainWhenItsWebProcessDies) {
  std::vector<pid_t> killed;
  // Runs after the first report is answered and kills this program's web processes; the page must
  // load again in a new one to send the second report, which then closes the window.
  LayerRun run = run_layer(ResolvedGrants{}, false, "index.html", kLoadPage, [&](std::size_t n) {
    if (n != 1) return;
    killed = web_processes();
    for (pid_t pid : killed) ::kill(pid, SIGKILL);
  });
  ASSERT_FALSE(run.timed_out);
  ASSERT_EQ(killed.size(), 1u);
  // The second report comes from the page loaded again, in a new web process.
  ASSERT_EQ(run.reports.size(), 2u);
  EXPECT_EQ(run.reports[1], R"({"loaded":true})");
  EXPECT_EQ(run.close_requests, 1);
}

TEST(WindowLayerWithoutDisplay, RunReportsTheError) {
  // Once the toolkit has opened a display in this process, changing DISPLAY would not make run
  // fail.
  if (gdk_display_get_default() != nullptr) GTEST_SKIP() << "the toolkit already has a display";
  std::string saved = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  // A display that cannot exist.
  setenv("DISPLAY", ":65000", 1);
  AppBuilder builder;
  auto result = builder.run(generate_context(PageAssetTable({}, {})));
  // DISPLAY is restored before the assertions, so a failing check does not leave the bad value for
  // later tests.
  if (saved.empty()) {
    unsetenv("DISPLAY");
  } else {
    setenv("DISPLAY", saved.c_str(), 1);
  }
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error(), HasSubstr("cannot open display"));
}

}  // namespace
}  // namespace tarnwick::window

// Under LeakSanitizer: what the toolkit and the web engine keep for the life of the process is
// not a leak of the layer.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer reads this hook at start; each "leak:" line suppresses leaks whose stack passes
  // through a module matching that name.
  return "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libwebkit2gtk-4.1.so\n"
         "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libgdk_pixbuf-2.0.so\nleak:libpango\n"
         "leak:libcairo.so\nleak:libharfbuzz.so\nleak:libgio-2.0.so\nleak:libgobject-2.0.so\n"
         "leak:libglib-2.0.so\nleak:libatk\nleak:libsoup-3.0.so\nleak:libEGL\nleak:libGL\n"
         "leak:libepoxy.so\n";
}
