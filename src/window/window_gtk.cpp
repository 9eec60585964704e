// The window layer on GTK 3 and WebKitGTK: one top-level window per window setting, its page
// served from the embedded table through the layer's own URI scheme, and a command bridge from
// the page to the handlers, all on the main thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "context/context.h"
#include "context/page_request.h"
#include "json/writer.h"
#include "platform/env.h"
#include "platform/spawn.h"
#include "window/answer_delta.h"
#include "window/script_dialog_gtk.h"
#include "window/window.h"

namespace tarnwick::window {
namespace {

constexpr const char* kScheme = "tarnwick";
constexpr const char* kOrigin = "tarnwick://localhost/";
constexpr const char* kBridgeHandler = "tarnwickBridge";

// Defines window.__webview.invoke before the page's own scripts run. The C++ side always answers
// [ok, text]: a result is JSON text to parse, an error is the text the call is rejected with.
constexpr const char* kBridgeScript = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.tarnwickBridge;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  // The last answer of each command, {id, value}. A command asked again with that id may be
  // answered with the members that changed alone; the others are taken over from that answer
  // as they are (the same objects: answers are read, never changed).
  const last = new Map();
  const invoke = (command, args) => {
    let argsJson;
    try {
      argsJson = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(String(e));
    }
    if (argsJson === undefined) argsJson = '{}';
    const name = String(command);
    const held = last.get(name);
    return post([name, argsJson, held ? held.id : 0]).then((answer) => {
      // [ok, text, id, keys]: keys is '' when text holds the whole answer, else the JSON array
      // of the answer's keys in order, and text the members changed since answer `held`.
      if (!answer[0]) throw answer[1];
      let value = JSON.parse(answer[1]);
      if (answer[3] !== '') {
        const changed = value;
        value = Object.fromEntries(JSON.parse(answer[3]).map(
            (key) => [key, Object.hasOwn(changed, key) ? changed[key] : held.value[key]]));
      }
      const newest = last.get(name);
      if (answer[2] === 0) {
        last.delete(name);
      } else if (!newest || newest.id < answer[2]) {
        last.set(name, {id: answer[2], value});
      }
      return value;
    });
  };
  Object.defineProperty(window, '__webview', {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();)JS";

// A handler that throws (a poisoned state lock) stops the window thread and the program.
[[noreturn]] void stop_window_thread(const char* what) {
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::_Exit(101);
}

template <class F>
auto guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    stop_window_thread(e.what());
  } catch (...) {
    stop_window_thread("window thread stopped");
  }
}

std::string json_quote(std::string_view text) {
  std::string out;
  write_json_string(out, text);
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 &&
        hex_value(in[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

struct Application;

// The last answer of each page command that can be sent as changes, with the id the page knows
// it by (0: none).
struct AnswerMemory {
  struct Last {
    std::string text;
    guint id = 0;
  };
  std::map<std::string, Last, std::less<>> by_command;
  guint next_id = 1;
};

struct Window {
  Application* app = nullptr;
  std::string label;
  GtkWidget* widget = nullptr;
  WebKitWebView* view = nullptr;
  std::string page_uri;
  gint x = 0, y = 0, width = 0, height = 0;
  std::shared_ptr<AnswerMemory> answers = std::make_shared<AnswerMemory>();
};

struct Application {
  Context context;
  const ManagedState* state = nullptr;
  const WindowEventHandler* events = nullptr;
  const CommandHandler* commands = nullptr;
  std::vector<std::unique_ptr<Window>> windows;
  int open_windows = 0;
};

EventVerdict raise_event(Window& w, WindowEvent kind) {
  if (!*w.app->events) return EventVerdict::Proceed;
  return guarded([&] { return (*w.app->events)(*w.app->state, w.label, kind); });
}

// --- page serving -------------------------------------------------------------------------

void finish_request(WebKitURISchemeRequest* request, int status, const char* reason,
                    std::string_view type, std::vector<std::uint8_t> body) {
  auto* bytes_copy = new std::vector<std::uint8_t>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      bytes_copy->data(), bytes_copy->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, bytes_copy);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  std::string content_type(type);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // The same type as a header too, so that the page's own requests see it; no other header (no
  // content-security policy).
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The application being run; the scheme stays registered with the web context for the life of
// the process, while a run's table lives as long as that run.
Application* current_app = nullptr;

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  guarded([&] {
    Application* app = current_app;
    if (app == nullptr) {
      finish_request(request, 404, "Not Found", "text/plain", {});
      return;
    }
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string path = percent_decode(raw_path ? raw_path : "");
    auto file = resolve_page_request(*app->context.assets, path);
    if (!file) {
      finish_request(request, 404, "Not Found", "text/plain", {});
      return;
    }
    std::string_view type = content_type_of(file->key);
    finish_request(request, 200, "OK", type, std::move(file->bytes));
  });
}

// --- navigation ---------------------------------------------------------------------------

// Only the layer's own pages may load, so no other page can reach the command bridge.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    if (uri == nullptr || !g_str_has_prefix(uri, kOrigin)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// --- module commands of the layer ----------------------------------------------------------

CallAnswer run_module_command(Window& w, std::string_view call) {
  const AppConfiguration& config = w.app->context.config;
  GtkWindow* win = GTK_WINDOW(w.widget);
  if (call == "app:name") return {true, json_quote(config.product_name)};
  if (call == "app:version") return {true, json_quote(config.version)};
  if (call == "app:identifier") return {true, json_quote(config.identifier)};
  if (call == "window:title") {
    const char* title = gtk_window_get_title(win);
    return {true, json_quote(title ? title : "")};
  }
  if (call == "window:minimize") {
    gtk_window_iconify(win);
    return {true, "null"};
  }
  if (call == "window:maximize") {
    gtk_window_maximize(win);
    return {true, "null"};
  }
  if (call == "window:unmaximize") {
    gtk_window_unmaximize(win);
    return {true, "null"};
  }
  if (call == "window:close") {
    // A real close request, after the answer has gone out; the close guard may refuse it.
    g_idle_add(
        [](gpointer p) -> gboolean {
          gtk_window_close(GTK_WINDOW(p));
          g_object_unref(p);
          return G_SOURCE_REMOVE;
        },
        g_object_ref(w.widget));
    return {true, "null"};
  }
  return {false, "command " + std::string(call) + " not found"};
}

// --- command bridge -----------------------------------------------------------------------

using ReplyRef = std::shared_ptr<WebKitScriptMessageReply>;

// What goes back to the page for one call: [ok, text, id, keys] (see the bridge script).
struct Reply {
  bool ok = true;
  std::string text;
  guint id = 0;
  std::string keys;
};

void send_reply(const ReplyRef& reply, JSCContext* js, const Reply& r) {
  JSCValue* value =
      jsc_value_new_array(js, G_TYPE_BOOLEAN, r.ok ? TRUE : FALSE, G_TYPE_STRING, r.text.c_str(),
                          G_TYPE_UINT, r.id, G_TYPE_STRING, r.keys.c_str(), G_TYPE_NONE);
  webkit_script_message_reply_return_value(reply.get(), value);
  g_object_unref(value);
}

void send_answer(const ReplyRef& reply, JSCContext* js, const CallAnswer& answer) {
  send_reply(reply, js, {answer.ok, answer.text, 0, {}});
}

// A successful answer as changes against the one the page holds (`held`), when the page holds
// the last one sent and both are objects with the same keys; otherwise whole. An object answer
// is remembered for the next call.
Reply reply_for(AnswerMemory& memory, const std::string& command, guint held, std::string text) {
  auto& last = memory.by_command[command];
  Reply r{true, {}, 0, {}};
  std::optional<AnswerDelta> delta;
  if (held != 0 && held == last.id) delta = answer_delta(last.text, text);
  if (delta) {
    r.text = std::move(delta->changed);
    r.keys = std::move(delta->keys);
  } else if (!split_object(text)) {
    memory.by_command.erase(command);
    r.text = std::move(text);
    return r;
  } else {
    r.text = text;
  }
  r.id = memory.next_id++;
  last.id = r.id;
  last.text = std::move(text);
  return r;
}

std::string string_at(JSCValue* array, guint index) {
  JSCValue* item = jsc_value_object_get_property_at_index(array, index);
  std::string out;
  if (item != nullptr && jsc_value_is_string(item)) {
    gchar* text = jsc_value_to_string(item);
    out = text ? text : "";
    g_free(text);
  }
  if (item != nullptr) g_object_unref(item);
  return out;
}

guint id_at(JSCValue* array, guint index) {
  JSCValue* item = jsc_value_object_get_property_at_index(array, index);
  guint id = 0;
  if (item != nullptr && jsc_value_is_number(item)) {
    double number = jsc_value_to_double(item);
    if (number >= 1 && number <= G_MAXUINT) id = static_cast<guint>(number);
  }
  if (item != nullptr) g_object_unref(item);
  return id;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* raw_reply, gpointer data) {
  return guarded([&]() -> gboolean {
    auto* w = static_cast<Window*>(data);
    ReplyRef reply(webkit_script_message_reply_ref(raw_reply), &webkit_script_message_reply_unref);
    JSCContext* js = jsc_value_get_context(message);

    // Calls come only from the layer's own page.
    const char* uri = webkit_web_view_get_uri(w->view);
    if (uri == nullptr || !g_str_has_prefix(uri, kOrigin) || !jsc_value_is_array(message)) {
      send_answer(reply, js, {false, "call refused: not from the application's page"});
      return TRUE;
    }
    PageCall call{string_at(message, 0), string_at(message, 1), w->label};
    if (call.args_json.empty()) call.args_json = "{}";

    auto route = w->app->context.authority.check(call.command, w->label);
    if (!route) {
      send_answer(reply, js, {false, route.error()});
      return TRUE;
    }
    if (route.value() == CommandRoute::Module) {
      send_answer(reply, js, run_module_command(*w, call.command));
      return TRUE;
    }

    // The context of the message stays alive with the reply's value; keep a reference for
    // handlers that answer later.
    g_object_ref(js);
    std::shared_ptr<JSCContext> js_ref(js, [](JSCContext* c) { g_object_unref(c); });
    auto answered = std::make_shared<bool>(false);
    guint held = id_at(message, 2);
    CallResponder respond = [reply, js_ref, answered, memory = w->answers, command = call.command,
                             held](CallAnswer answer) {
      if (*answered) return;
      *answered = true;
      if (!answer.ok) {
        send_answer(reply, js_ref.get(), answer);
        return;
      }
      send_reply(reply, js_ref.get(), reply_for(*memory, command, held, std::move(answer.text)));
    };
    bool handled = *w->app->commands && (*w->app->commands)(*w->app->state, call, respond);
    if (!handled) respond({false, "command " + call.command + " not found"});
    return TRUE;
  });
}

// The page comes back when its web process ends (a crash, the memory limit); the agent and the
// window stay as they are. A dialog the old page had open goes with it, declined: its answer
// would reach no one.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* w = static_cast<Window*>(data);
  close_script_dialog(w->view);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  webkit_web_view_load_uri(w->view, w->page_uri.c_str());
}

// --- window events ------------------------------------------------------------------------

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  return raise_event(*w, WindowEvent::CloseRequested) == EventVerdict::PreventClose;
}

// The page's window.close() asks for the same close as the title bar, through the guard.
void on_view_close(WebKitWebView*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  gtk_window_close(GTK_WINDOW(w->widget));
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  raise_event(*w, WindowEvent::Destroyed);
  if (--w->app->open_windows == 0) gtk_main_quit();
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  raise_event(*static_cast<Window*>(data), WindowEvent::Focused);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  raise_event(*static_cast<Window*>(data), WindowEvent::Unfocused);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) &&
      (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED))
    raise_event(*static_cast<Window*>(data), WindowEvent::Minimised);
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  bool resized = event->width != w->width || event->height != w->height;
  bool moved = event->x != w->x || event->y != w->y;
  w->x = event->x;
  w->y = event->y;
  w->width = event->width;
  w->height = event->height;
  if (resized) raise_event(*w, WindowEvent::Resized);
  if (moved) raise_event(*w, WindowEvent::Moved);
  return FALSE;
}

// --- building -----------------------------------------------------------------------------

void create_window(Application& app, WebKitWebContext* web, const WindowSettings& s) {
  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->app = &app;
  w->label = s.label;
  app.windows.push_back(std::move(owned));

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* bridge =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler,
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::tarnwickBridge",
                   G_CALLBACK(on_script_message), w);

  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web,
                                         "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_enable_javascript(settings, s.javascript);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (s.user_agent) webkit_settings_set_user_agent(settings, s.user_agent->c_str());
  // One small local page: software drawing repaints only what changed, where GPU composition
  // without a GPU redraws the whole view at every change; no inspector.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), w);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);

  w->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w->widget);
  gtk_window_set_title(win, s.title.c_str());
  gtk_window_set_default_size(win, static_cast<gint>(s.width), static_cast<gint>(s.height));
  gtk_window_set_resizable(win, s.resizable);
  gtk_window_set_decorated(win, s.decorations);
  gtk_window_set_deletable(win, s.closable);
  gtk_window_set_accept_focus(win, s.focusable);
  gtk_window_set_focus_on_map(win, s.focus);
  gtk_window_set_keep_above(win, s.always_on_top);
  gtk_window_set_keep_below(win, s.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(win, s.skip_taskbar);
  if (s.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (s.x && s.y) gtk_window_move(win, static_cast<gint>(*s.x), static_cast<gint>(*s.y));
  if (s.min_width || s.min_height) {
    // The minimum is the inner size, so it sits on the web view rather than the frame.
    gtk_widget_set_size_request(GTK_WIDGET(w->view),
                                s.min_width ? static_cast<gint>(*s.min_width) : -1,
                                s.min_height ? static_cast<gint>(*s.min_height) : -1);
  }
  gtk_container_add(GTK_CONTAINER(w->widget), GTK_WIDGET(w->view));
  g_signal_connect(w->view, "script-dialog", G_CALLBACK(on_script_dialog), w->widget);

  g_signal_connect(w->widget, "delete-event", G_CALLBACK(on_delete_event), w);
  g_signal_connect(w->widget, "destroy", G_CALLBACK(on_destroy), w);
  g_signal_connect(w->widget, "focus-in-event", G_CALLBACK(on_focus_in), w);
  g_signal_connect(w->widget, "focus-out-event", G_CALLBACK(on_focus_out), w);
  g_signal_connect(w->widget, "window-state-event", G_CALLBACK(on_window_state), w);
  g_signal_connect(w->widget, "configure-event", G_CALLBACK(on_configure), w);
  ++app.open_windows;

  if (s.maximized) gtk_window_maximize(win);
  if (s.fullscreen) gtk_window_fullscreen(win);
  w->page_uri = std::string(kOrigin) + s.page;
  webkit_web_view_load_uri(w->view, w->page_uri.c_str());
  if (s.visible) gtk_widget_show_all(w->widget);
}

}  // namespace

AppBuilder& AppBuilder::on_window_event(WindowEventHandler handler) {
  events_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  commands_ = std::move(handler);
  return *this;
}

Result<std::monostate, std::string> AppBuilder::run(Context context) {
  // The script engine reads its options from the environment when it first starts, here and in
  // the web process, which inherits ours; a user's own value stays. One small page needs one
  // collector thread (with one helper per core, every collection, and one follows most
  // repaints, woke them all) and no compiler: it runs a few milliseconds of script a second,
  // and the compilers' code and data cost some 8 MiB. The browser and the other programs the
  // agent starts get neither.
  platform::set_own_env("JSC_numberOfGCMarkers", "1", false);
  platform::set_own_env("JSC_useJIT", "0", false);
  if (!gtk_init_check(nullptr, nullptr)) {
    auto display = platform::get_env("DISPLAY");
    return std::string("cannot open display") + (display ? " " + json_quote(*display) : "");
  }

  Application app{std::move(context), nullptr, nullptr, nullptr, {}, 0};
  app.state = &state_;
  app.events = &events_;
  app.commands = &commands_;

  const WindowIcon& icon = app.context.default_window_icon;
  if (icon.pixels.size() == std::size_t{icon.width} * icon.height * 4 && icon.width > 0) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        icon.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }

  WebKitWebContext* web = webkit_web_context_get_default();
  static bool scheme_registered = false;
  if (!scheme_registered) {
    scheme_registered = true;
    webkit_web_context_register_uri_scheme(web, kScheme, &on_scheme_request, nullptr, nullptr);
    // Secure and CORS-enabled, not local: module scripts then load from the scheme.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    // The page is served from memory: no page or resource cache is worth its memory.
    webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  }
  current_app = &app;

  for (const WindowSettings& settings : app.context.config.windows) {
    if (settings.create_at_start) create_window(app, web, settings);
  }
  if (app.open_windows == 0) {
    current_app = nullptr;
    return std::string("no window to show");
  }
  gtk_main();
  current_app = nullptr;
  return std::monostate{};
}

}  // namespace tarnwick::window
