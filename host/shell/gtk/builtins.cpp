// The shell's built-in commands that mean something in this program. Everything else the
// grant admits (menus, tray icons, images, window changes) answers with a clear error.

#include "builtins.hpp"

#include <map>

#include "shell/path_ops.hpp"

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

json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return json{{"name", model ? json(model) : json(nullptr)},
              {"size", {{"width", area.width * scale}, {"height", area.height * scale}}},
              {"position", {{"x", area.x * scale}, {"y", area.y * scale}}},
              {"scaleFactor", static_cast<double>(scale)}};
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
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(win));
  if (command == "current_monitor")
    return call.resolve(gdk ? monitor_json(gdk_display_get_monitor_at_window(display, gdk))
                            : json(nullptr));
  if (command == "primary_monitor")
    return call.resolve(monitor_json(gdk_display_get_primary_monitor(display)));
  if (command == "available_monitors") {
    json all = json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return call.resolve(all);
  }
  if (command == "monitor_from_point") {
    const json* args = args_of(call);
    if (!args || !args->value("x", json()).is_number() || !args->value("y", json()).is_number())
      return call.reject(
          "invalid args `x`, `y` for command `monitor_from_point`: expected numbers");
    return call.resolve(monitor_json(gdk_display_get_monitor_at_point(
        display, static_cast<int>((*args)["x"].get<double>() / scale),
        static_cast<int>((*args)["y"].get<double>() / scale))));
  }
  if (command == "cursor_position") {
    int x = 0, y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(display)), nullptr,
                            &x, &y);
    return call.resolve(json{{"x", x * scale}, {"y", y * scale}});
  }
  if (command == "toggle_maximize") {
    if (state & GDK_WINDOW_STATE_MAXIMIZED)
      gtk_window_unmaximize(win);
    else
      gtk_window_maximize(win);
    return call.resolve(nullptr);
  }
}

std::optional<std::string> base_directory(const host_window& host, std::string_view name) {
  const std::string& id = host.context().config.identifier;
  const auto under = [&id](const char* root) { return std::string(root) + "/" + id; };
  const auto special = [](GUserDirectory dir) -> std::optional<std::string> {
    const char* path = g_get_user_special_dir(dir);
    if (!path) return std::nullopt;
    return std::string(path);
  };
  if (name == "home") return std::string(g_get_home_dir());
  if (name == "data" || name == "localData") return std::string(g_get_user_data_dir());
  if (name == "config") return std::string(g_get_user_config_dir());
  if (name == "cache") return std::string(g_get_user_cache_dir());
  if (name == "runtime") return std::string(g_get_user_runtime_dir());
  if (name == "temp") return std::string(g_get_tmp_dir());
  if (name == "appData" || name == "appLocalData") return under(g_get_user_data_dir());
  if (name == "appConfig") return under(g_get_user_config_dir());
  if (name == "appCache") return under(g_get_user_cache_dir());
  if (name == "appLog") return under(g_get_user_cache_dir()) + "/logs";
  if (name == "desktop") return special(G_USER_DIRECTORY_DESKTOP);
  if (name == "document") return special(G_USER_DIRECTORY_DOCUMENTS);
  if (name == "download") return special(G_USER_DIRECTORY_DOWNLOAD);
  if (name == "audio") return special(G_USER_DIRECTORY_MUSIC);
  if (name == "picture") return special(G_USER_DIRECTORY_PICTURES);
  if (name == "public") return special(G_USER_DIRECTORY_PUBLIC_SHARE);
  if (name == "template") return special(G_USER_DIRECTORY_TEMPLATES);
  if (name == "video") return special(G_USER_DIRECTORY_VIDEOS);
  return std::nullopt;
}

void run_path(host_window& host, std::string_view command, command_call& call) {
  const json* args = args_of(call);
  const auto path = text_arg(call, "path");
  const auto list = [&]() -> std::optional<std::vector<std::string>> {
    if (!args || !args->contains("paths") || !(*args)["paths"].is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& p : (*args)["paths"]) {
      if (!p.is_string()) return std::nullopt;
      out.push_back(p.get<std::string>());
    }
    return out;
  };
  const auto bad = [&](const char* key, const char* expected) {
    call.reject("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                "`: expected " + expected);
  };
  if (command == "resolve_directory") {
    const auto name = text_arg(call, "directory");
    if (!name) return bad("directory", "a string");
    const auto base = base_directory(host, *name);
    if (!base) return call.reject("unknown base directory " + *name);
    return call.resolve(paths::join({*base, path.value_or("")}));
  }
  if (command == "resolve" || command == "join") {
    const auto parts = list();
    if (!parts) return bad("paths", "a sequence of strings");
    return call.resolve(command == "join" ? paths::join(*parts)
                                          : paths::resolve(g_get_home_dir(), *parts));
  }
  if (!path) return bad("path", "a string");
  if (command == "normalize") return call.resolve(paths::normalize(*path));
  if (command == "dirname") return call.resolve(paths::dirname(*path));
  if (command == "extname") return call.resolve(paths::extname(*path));
  if (command == "is_absolute") return call.resolve(paths::is_absolute(*path));
  if (command == "basename")
    return call.resolve(paths::basename(*path, text_arg(call, "ext").value_or("")));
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
  else if (module == "path")
    run_path(host, command, call);
  else if (module == "webview" && command == "get_all_webviews")
    call.resolve(json::array({json{{"label", host.window_settings().label},
                                   {"windowLabel", host.window_settings().label}}}));
  if (!call.answered()) {
    call.reject("plugin:" + std::string(module) + "|" + std::string(command) +
                " is not available in this program");
  }
}

}  // namespace shell::gtk
