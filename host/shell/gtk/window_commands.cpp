#include "window_commands.hpp"

#include <array>

#include "shell/builtin_commands.hpp"
#include "shell/command_args.hpp"

namespace shell::gtk {

namespace {

using window_command = named_command<host_window>;

GtkWidget* widget(const host_window& host) {
  return GTK_WIDGET(host.window());
}

// Nothing until the window is realized.
GdkWindow* surface(const host_window& host) {
  return gtk_widget_get_window(widget(host));
}

int scale(const host_window& host) {
  return gtk_widget_get_scale_factor(widget(host));
}

bool in_state(const host_window& host, GdkWindowState flag) {
  GdkWindow* gdk = surface(host);
  return gdk && (gdk_window_get_state(gdk) & flag) != 0;
}

// Sizes and positions go to the page in physical pixels.
json physical_size(const host_window& host, int width, int height) {
  return json{{"width", width * scale(host)}, {"height", height * scale(host)}};
}

json physical_point(const host_window& host, int x, int y) {
  return json{{"x", x * scale(host)}, {"y", y * scale(host)}};
}

GdkDisplay* display(const host_window& host) {
  return gtk_widget_get_display(widget(host));
}

json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const int factor = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return json{{"name", model ? json(model) : json(nullptr)},
              {"size", {{"width", area.width * factor}, {"height", area.height * factor}}},
              {"position", {{"x", area.x * factor}, {"y", area.y * factor}}},
              {"scaleFactor", static_cast<double>(factor)}};
}

constexpr std::array window_commands{
    window_command{"title",
                   [](host_window& host, command_call& call) {
                     const char* title = gtk_window_get_title(host.window());
                     call.resolve(title ? title : "");
                   }},
    window_command{"scale_factor",
                   [](host_window& host, command_call& call) {
                     call.resolve(static_cast<double>(scale(host)));
                   }},
    window_command{"inner_size",
                   [](host_window& host, command_call& call) {
                     GtkAllocation allocation;
                     gtk_widget_get_allocation(GTK_WIDGET(host.view()), &allocation);
                     call.resolve(physical_size(host, allocation.width, allocation.height));
                   }},
    window_command{"outer_size",
                   [](host_window& host, command_call& call) {
                     GdkRectangle frame{};
                     if (GdkWindow* gdk = surface(host)) gdk_window_get_frame_extents(gdk, &frame);
                     call.resolve(physical_size(host, frame.width, frame.height));
                   }},
    window_command{"inner_position",
                   [](host_window& host, command_call& call) {
                     int x = 0, y = 0;
                     if (GdkWindow* gdk = surface(host)) gdk_window_get_origin(gdk, &x, &y);
                     call.resolve(physical_point(host, x, y));
                   }},
    window_command{"outer_position",
                   [](host_window& host, command_call& call) {
                     int x = 0, y = 0;
                     if (GdkWindow* gdk = surface(host)) gdk_window_get_root_origin(gdk, &x, &y);
                     call.resolve(physical_point(host, x, y));
                   }},
    window_command{"is_visible",
                   [](host_window& host, command_call& call) {
                     call.resolve(static_cast<bool>(gtk_widget_get_visible(widget(host))));
                   }},
    window_command{"is_focused",
                   [](host_window& host, command_call& call) {
                     call.resolve(static_cast<bool>(gtk_window_is_active(host.window())));
                   }},
    window_command{"is_maximized",
                   [](host_window& host, command_call& call) {
                     call.resolve(in_state(host, GDK_WINDOW_STATE_MAXIMIZED));
                   }},
    window_command{"is_minimized",
                   [](host_window& host, command_call& call) {
                     call.resolve(in_state(host, GDK_WINDOW_STATE_ICONIFIED));
                   }},
    window_command{"is_fullscreen",
                   [](host_window& host, command_call& call) {
                     call.resolve(in_state(host, GDK_WINDOW_STATE_FULLSCREEN));
                   }},
    window_command{"is_decorated",
                   [](host_window& host, command_call& call) {
                     call.resolve(static_cast<bool>(gtk_window_get_decorated(host.window())));
                   }},
    window_command{"is_resizable",
                   [](host_window& host, command_call& call) {
                     call.resolve(static_cast<bool>(gtk_window_get_resizable(host.window())));
                   }},
    window_command{"is_closable",
                   [](host_window& host, command_call& call) {
                     call.resolve(static_cast<bool>(gtk_window_get_deletable(host.window())));
                   }},
    // GTK has no maximise switch of its own: a window that can be resized can be maximised.
    window_command{"is_maximizable",
                   [](host_window& host, command_call& call) {
                     call.resolve(static_cast<bool>(gtk_window_get_resizable(host.window())));
                   }},
    window_command{"is_minimizable", [](host_window&, command_call& call) { call.resolve(true); }},
    window_command{"is_enabled",
                   [](host_window& host, command_call& call) {
                     call.resolve(static_cast<bool>(gtk_widget_get_sensitive(widget(host))));
                   }},
    window_command{"is_always_on_top",
                   [](host_window& host, command_call& call) {
                     call.resolve(in_state(host, GDK_WINDOW_STATE_ABOVE));
                   }},
    window_command{"is_skip_taskbar",
                   [](host_window& host, command_call& call) {
                     call.resolve(
                         static_cast<bool>(gtk_window_get_skip_taskbar_hint(host.window())));
                   }},
    window_command{"is_content_protected",
                   [](host_window&, command_call& call) { call.resolve(false); }},
    window_command{"theme",
                   [](host_window&, command_call& call) {
                     gboolean dark = FALSE;
                     g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                                  &dark, nullptr);
                     call.resolve(dark ? "dark" : "light");
                   }},
    window_command{"get_all_windows",
                   [](host_window& host, command_call& call) {
                     call.resolve(json::array({host.window_settings().label}));
                   }},
    window_command{"current_monitor",
                   [](host_window& host, command_call& call) {
                     GdkWindow* gdk = surface(host);
                     call.resolve(
                         gdk ? monitor_json(gdk_display_get_monitor_at_window(display(host), gdk))
                             : json(nullptr));
                   }},
    window_command{"primary_monitor",
                   [](host_window& host, command_call& call) {
                     call.resolve(monitor_json(gdk_display_get_primary_monitor(display(host))));
                   }},
    window_command{"available_monitors",
                   [](host_window& host, command_call& call) {
                     json all = json::array();
                     for (int i = 0; i < gdk_display_get_n_monitors(display(host)); ++i)
                       all.push_back(monitor_json(gdk_display_get_monitor(display(host), i)));
                     call.resolve(all);
                   }},
    window_command{"monitor_from_point",
                   [](host_window& host, command_call& call) {
                     const command_args args(call);
                     const auto x = args.int_number("x"), y = args.int_number("y");
                     if (!x || !y)
                       return call.reject(
                           invalid_args({"x", "y"}, "monitor_from_point",
                                        "expected numbers from -2147483648 to 2147483647"));
                     call.resolve(monitor_json(gdk_display_get_monitor_at_point(
                         display(host), *x / scale(host), *y / scale(host))));
                   }},
    window_command{"cursor_position",
                   [](host_window& host, command_call& call) {
                     int x = 0, y = 0;
                     GdkDevice* pointer =
                         gdk_seat_get_pointer(gdk_display_get_default_seat(display(host)));
                     gdk_device_get_position(pointer, nullptr, &x, &y);
                     call.resolve(physical_point(host, x, y));
                   }},
    window_command{"toggle_maximize",
                   [](host_window& host, command_call& call) {
                     if (in_state(host, GDK_WINDOW_STATE_MAXIMIZED))
                       gtk_window_unmaximize(host.window());
                     else
                       gtk_window_maximize(host.window());
                     call.resolve(nullptr);
                   }},
};

}  // namespace

bool run_window_command(host_window& host, std::string_view command, command_call& call) {
  if (refuse_other_window(call, host.window_settings().label)) return true;
  return run_named(std::span(window_commands), command, host, call);
}

}  // namespace shell::gtk
