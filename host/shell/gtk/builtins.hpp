#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app.hpp"

namespace shell::gtk {

// What the built-in commands and the view's behaviour need of the running window.
class host_window : public runtime {
 public:
  virtual GtkWindow* window() const = 0;
  virtual WebKitWebView* view() const = 0;
  virtual const window_config& window_settings() const = 0;
  // Delivers a JSON text {"id", "payload"} to a page listener.
  virtual void emit_to_page(std::string_view text) = 0;
};

// Passes an event to the page listeners registered for its name.
void emit_event(host_window& host, std::string_view event, const json& payload);

// Answers an admitted built-in command of the shell's own modules.
void run_builtin(host_window& host, std::string_view module, std::string_view command,
                 command_call& call);

// Zoom and dropped files, set up once for the view.
void connect_view_behaviour(host_window& host);

// The notification permission: asked once per origin with a dialog, remembered in the data
// folder and seeded into the engine at every start. Ask before the web context exists.
struct notification_permissions;
notification_permissions* ask_notification_permission(host_window& host,
                                                      const std::string& data_dir);
void connect_notification_permission(notification_permissions* state, WebKitWebContext* context);
void connect_permission_requests(notification_permissions* state, WebKitWebView* view);

}  // namespace shell::gtk
