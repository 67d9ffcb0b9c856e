// The shell's built-in commands that mean something in this program. Everything else the
// grant admits (menus, tray icons, images, window changes) answers with a clear error.

#include "builtins.hpp"

#include <map>

namespace shell::gtk {

namespace {

// Page listeners by event name: event id → the page's callback id.
struct listener_table {
  std::map<std::string, std::map<std::int64_t, std::int64_t>, std::less<>> by_event;
  std::int64_t next_id = 1;
};

listener_table& listeners() {
  static listener_table table;
  return table;
}

const json* args_of(const command_call& call) {
  const json* args = std::get_if<json>(&call.payload());
  return args && args->is_object() ? args : nullptr;
}

std::optional<std::string> text_arg(const command_call& call, const char* key) {
  const json* args = args_of(call);
  if (!args) return std::nullopt;
  const auto found = args->find(key);
  if (found == args->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

void emit_event(host_window& host, std::string_view event, const json& payload) {
  const auto found = listeners().by_event.find(event);
  if (found == listeners().by_event.end()) return;
  for (const auto& [event_id, handler] : found->second) {
    host.emit_to_page(json{{"id", handler},
                           {"payload", {{"event", event}, {"id", event_id}, {"payload", payload}}}}
                          .dump());
  }
}

namespace {

void run_app(host_window& host, std::string_view command, command_call& call) {
  const generated_context& ctx = host.context();
  if (command == "app_name") return call.resolve(ctx.package.name);
  if (command == "app_version") {
    const semver& v = ctx.package.version;
    return call.resolve(std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                        std::to_string(v.patch));
  }
  if (command == "app_identifier") return call.resolve(ctx.config.identifier);
  if (command == "packaging_type") return call.resolve(nullptr);  // not installed from a package
  if (command == "shell_version") {
    return call.resolve(std::to_string(webkit_get_major_version()) + "." +
                        std::to_string(webkit_get_minor_version()) + "." +
                        std::to_string(webkit_get_micro_version()));
  }
  if (command == "supports_multiple_windows") return call.resolve(false);
  if (command == "register_listener" || command == "remove_listener") return call.resolve(nullptr);
}

void run_window(host_window& host, std::string_view command, command_call& call) {
  if (const auto label = text_arg(call, "label"); label && *label != host.window_settings().label)
    return call.reject("window not found: " + *label);
  GtkWindow* win = host.window();
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win));
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(win));
  const auto physical = [scale](int w, int h) {
    return json{{"width", w * scale}, {"height", h * scale}};
  };
  if (command == "title")
    return call.resolve(gtk_window_get_title(win) ? gtk_window_get_title(win) : "");
  if (command == "scale_factor") return call.resolve(static_cast<double>(scale));
  if (command == "inner_size") {
    GtkAllocation allocation;
    gtk_widget_get_allocation(GTK_WIDGET(host.view()), &allocation);
    return call.resolve(physical(allocation.width, allocation.height));
  }
  if (command == "outer_size") {
    if (!gdk) return call.resolve(physical(0, 0));
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return call.resolve(physical(frame.width, frame.height));
  }
  if (command == "inner_position" || command == "outer_position") {
    int x = 0, y = 0;
    if (gdk && command == "inner_position") gdk_window_get_origin(gdk, &x, &y);
    if (gdk && command == "outer_position") gdk_window_get_root_origin(gdk, &x, &y);
    return call.resolve(json{{"x", x * scale}, {"y", y * scale}});
  }
  const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
  if (command == "is_visible")
    return call.resolve(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(win))));
  if (command == "is_focused") return call.resolve(static_cast<bool>(gtk_window_is_active(win)));
  if (command == "is_maximized") return call.resolve((state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
  if (command == "is_minimized") return call.resolve((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (command == "is_fullscreen") return call.resolve((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (command == "is_decorated")
    return call.resolve(static_cast<bool>(gtk_window_get_decorated(win)));
  if (command == "is_resizable")
    return call.resolve(static_cast<bool>(gtk_window_get_resizable(win)));
  if (command == "is_closable")
    return call.resolve(static_cast<bool>(gtk_window_get_deletable(win)));
  if (command == "is_maximizable" || command == "is_minimizable")
    return call.resolve(static_cast<bool>(gtk_window_get_resizable(win)) ||
                        command == "is_minimizable");
  if (command == "is_enabled")
    return call.resolve(static_cast<bool>(gtk_widget_get_sensitive(GTK_WIDGET(win))));
  if (command == "is_always_on_top") return call.resolve((state & GDK_WINDOW_STATE_ABOVE) != 0);
  if (command == "is_skip_taskbar")
    return call.resolve(static_cast<bool>(gtk_window_get_skip_taskbar_hint(win)));
  if (command == "is_content_protected") return call.resolve(false);
  if (command == "theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return call.resolve(dark ? "dark" : "light");
  }
  if (command == "get_all_windows")
    return call.resolve(json::array({host.window_settings().label}));
  if (command == "toggle_maximize") {
    if (state & GDK_WINDOW_STATE_MAXIMIZED)
      gtk_window_unmaximize(win);
    else
      gtk_window_maximize(win);
    return call.resolve(nullptr);
  }
}

void run_event(host_window& host, std::string_view command, command_call& call) {
  const auto event = text_arg(call, "event");
  if (!event)
    return call.reject("invalid args `event` for command `" + std::string(command) +
                       "`: expected a string");
  const json* args = args_of(call);
  if (command == "listen") {
    const auto handler = args->find("handler");
    if (handler == args->end() || !handler->is_number_integer())
      return call.reject("invalid args `handler` for command `listen`: expected an integer");
    const std::int64_t id = listeners().next_id++;
    listeners().by_event[*event][id] = handler->get<std::int64_t>();
    return call.resolve(id);
  }
  if (command == "unlisten") {
    const auto id = args->find("eventId");
    if (id == args->end() || !id->is_number_integer())
      return call.reject("invalid args `eventId` for command `unlisten`: expected an integer");
    if (auto found = listeners().by_event.find(*event); found != listeners().by_event.end())
      found->second.erase(id->get<std::int64_t>());
    return call.resolve(nullptr);
  }
  if (command == "emit" || command == "emit_to") {
    emit_event(host, *event, args->value("payload", json()));
    return call.resolve(nullptr);
  }
}

}  // namespace

void run_builtin(host_window& host, std::string_view module, std::string_view command,
                 command_call& call) {
  if (module == "app")
    run_app(host, command, call);
  else if (module == "window")
    run_window(host, command, call);
  else if (module == "event")
    run_event(host, command, call);
  else if (module == "webview" && command == "get_all_webviews")
    call.resolve(json::array({json{{"label", host.window_settings().label},
                                   {"windowLabel", host.window_settings().label}}}));
  if (!call.answered()) {
    call.reject("plugin:" + std::string(module) + "|" + std::string(command) +
                " is not available in this program");
  }
}

}  // namespace shell::gtk
