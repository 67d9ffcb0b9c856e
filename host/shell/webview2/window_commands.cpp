#include "window_commands.hpp"

#include <array>

#include "shell/builtin_commands.hpp"
#include "shell/command_args.hpp"
#include "shell/native_text.hpp"

namespace shell::webview2 {

namespace {

using window_command = named_command<host_window>;

// Sizes and positions go to the page in physical pixels, as Win32 gives them to this
// per-monitor DPI aware program.
json size_of(const RECT& r) {
  return json{{"width", r.right - r.left}, {"height", r.bottom - r.top}};
}

json point(LONG x, LONG y) {
  return json{{"x", x}, {"y", y}};
}

bool has_style(const host_window& host, LONG_PTR flag, int which = GWL_STYLE) {
  return (GetWindowLongPtrW(host.window(), which) & flag) != 0;
}

json monitor_json(HMONITOR monitor) {
  if (!monitor) return nullptr;
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return nullptr;
  UINT dpi_x = USER_DEFAULT_SCREEN_DPI, dpi_y = USER_DEFAULT_SCREEN_DPI;
  using get_dpi = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  // Shcore's, looked up so that the program starts where it is missing.
  if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
    if (const auto dpi = reinterpret_cast<get_dpi>(
            reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor"))))
      dpi(monitor, 0, &dpi_x, &dpi_y);
  }
  return json{{"name", utf8_from_wide(info.szDevice)},
              {"size", size_of(info.rcMonitor)},
              {"position", point(info.rcMonitor.left, info.rcMonitor.top)},
              {"scaleFactor", static_cast<double>(dpi_x) / USER_DEFAULT_SCREEN_DPI}};
}

constexpr std::array window_commands{
    window_command{
        "title",
        [](host_window& host, command_call& call) {
          std::wstring title(static_cast<std::size_t>(GetWindowTextLengthW(host.window())), L'\0');
          GetWindowTextW(host.window(), title.data(), static_cast<int>(title.size() + 1));
          call.resolve(utf8_from_wide(title));
        }},
    window_command{"scale_factor",
                   [](host_window& host, command_call& call) {
                     call.resolve(static_cast<double>(GetDpiForWindow(host.window())) /
                                  USER_DEFAULT_SCREEN_DPI);
                   }},
    window_command{"inner_size",
                   [](host_window& host, command_call& call) {
                     RECT r{};
                     GetClientRect(host.window(), &r);
                     call.resolve(size_of(r));
                   }},
    window_command{"outer_size",
                   [](host_window& host, command_call& call) {
                     RECT r{};
                     GetWindowRect(host.window(), &r);
                     call.resolve(size_of(r));
                   }},
    window_command{"inner_position",
                   [](host_window& host, command_call& call) {
                     POINT origin{0, 0};
                     ClientToScreen(host.window(), &origin);
                     call.resolve(point(origin.x, origin.y));
                   }},
    window_command{"outer_position",
                   [](host_window& host, command_call& call) {
                     RECT r{};
                     GetWindowRect(host.window(), &r);
                     call.resolve(point(r.left, r.top));
                   }},
    window_command{"is_visible",
                   [](host_window& host, command_call& call) {
                     call.resolve(IsWindowVisible(host.window()) != FALSE);
                   }},
    window_command{"is_focused",
                   [](host_window& host, command_call& call) {
                     call.resolve(GetForegroundWindow() == host.window());
                   }},
    window_command{"is_maximized",
                   [](host_window& host, command_call& call) {
                     call.resolve(IsZoomed(host.window()) != FALSE);
                   }},
    window_command{"is_minimized",
                   [](host_window& host, command_call& call) {
                     call.resolve(IsIconic(host.window()) != FALSE);
                   }},
    window_command{"is_fullscreen",
                   [](host_window& host, command_call& call) {
                     call.resolve(!has_style(host, WS_CAPTION) && IsWindowVisible(host.window()) &&
                                  host.window_settings().fullscreen);
                   }},
    window_command{
        "is_decorated",
        [](host_window& host, command_call& call) { call.resolve(has_style(host, WS_CAPTION)); }},
    window_command{"is_resizable",
                   [](host_window& host, command_call& call) {
                     call.resolve(has_style(host, WS_THICKFRAME));
                   }},
    window_command{"is_closable",
                   [](host_window& host, command_call& call) {
                     call.resolve(host.window_settings().closable);
                   }},
    window_command{"is_maximizable",
                   [](host_window& host, command_call& call) {
                     call.resolve(has_style(host, WS_MAXIMIZEBOX));
                   }},
    window_command{"is_minimizable",
                   [](host_window& host, command_call& call) {
                     call.resolve(has_style(host, WS_MINIMIZEBOX));
                   }},
    window_command{"is_enabled",
                   [](host_window& host, command_call& call) {
                     call.resolve(IsWindowEnabled(host.window()) != FALSE);
                   }},
    window_command{"is_always_on_top",
                   [](host_window& host, command_call& call) {
                     call.resolve(has_style(host, WS_EX_TOPMOST, GWL_EXSTYLE));
                   }},
    window_command{"is_skip_taskbar",
                   [](host_window& host, command_call& call) {
                     call.resolve(has_style(host, WS_EX_TOOLWINDOW, GWL_EXSTYLE));
                   }},
    window_command{"is_content_protected",
                   [](host_window& host, command_call& call) {
                     DWORD affinity = WDA_NONE;
                     GetWindowDisplayAffinity(host.window(), &affinity);
                     call.resolve(affinity != WDA_NONE);
                   }},
    window_command{"theme",
                   [](host_window&, command_call& call) {
                     // Apps follow the personalisation setting "AppsUseLightTheme".
                     DWORD light = 1, size = sizeof light;
                     RegGetValueW(
                         HKEY_CURRENT_USER,
                         L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                         L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
                     call.resolve(light ? "light" : "dark");
                   }},
    window_command{"get_all_windows",
                   [](host_window& host, command_call& call) {
                     call.resolve(json::array({host.window_settings().label}));
                   }},
    window_command{"current_monitor",
                   [](host_window& host, command_call& call) {
                     call.resolve(
                         monitor_json(MonitorFromWindow(host.window(), MONITOR_DEFAULTTONEAREST)));
                   }},
    window_command{"primary_monitor",
                   [](host_window&, command_call& call) {
                     call.resolve(monitor_json(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY)));
                   }},
    window_command{"available_monitors",
                   [](host_window&, command_call& call) {
                     json all = json::array();
                     EnumDisplayMonitors(
                         nullptr, nullptr,
                         [](HMONITOR monitor, HDC, LPRECT, LPARAM list) {
                           reinterpret_cast<json*>(list)->push_back(monitor_json(monitor));
                           return TRUE;
                         },
                         reinterpret_cast<LPARAM>(&all));
                     call.resolve(all);
                   }},
    window_command{"monitor_from_point",
                   [](host_window&, command_call& call) {
                     const command_args args(call);
                     const auto x = args.int_number("x"), y = args.int_number("y");
                     if (!x || !y)
                       return call.reject(
                           invalid_args({"x", "y"}, "monitor_from_point",
                                        "expected numbers from -2147483648 to 2147483647"));
                     call.resolve(monitor_json(MonitorFromPoint({*x, *y}, MONITOR_DEFAULTTONULL)));
                   }},
    window_command{"cursor_position",
                   [](host_window&, command_call& call) {
                     POINT at{0, 0};
                     GetCursorPos(&at);
                     call.resolve(point(at.x, at.y));
                   }},
    window_command{"toggle_maximize",
                   [](host_window& host, command_call& call) {
                     ShowWindow(host.window(), IsZoomed(host.window()) ? SW_RESTORE : SW_MAXIMIZE);
                     call.resolve(nullptr);
                   }},
};

}  // namespace

bool run_window_command(host_window& host, std::string_view command, command_call& call) {
  if (refuse_other_window(call, host.window_settings().label)) return true;
  return run_named(std::span(window_commands), command, host, call);
}

}  // namespace shell::webview2
