// What the host adds to the engine's own behaviour: no zoom, files dropped on the window
// reported to page listeners (and kept from the page), and the notification permission.

#include <filesystem>
#include <memory>

#include "builtins.hpp"
#include "gobject_ptr.hpp"
#include "scheme_handler.hpp"
#include "shell/permission_store.hpp"

namespace shell::gtk {

namespace {

// ---- zoom -------------------------------------------------------------------------------

bool is_zoom_key(guint key) {
  switch (key) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_minus:
    case GDK_KEY_0:
    case GDK_KEY_KP_Add:
    case GDK_KEY_KP_Subtract:
    case GDK_KEY_KP_0:
      return true;
    default:
      return false;
  }
}

// Swallows pinch gestures, Ctrl+wheel and Ctrl+plus/minus/0 before the view sees them.
gboolean block_zoom(GtkWidget*, GdkEvent* event, gpointer) {
  switch (event->type) {
    case GDK_TOUCHPAD_PINCH:
      return TRUE;
    case GDK_SCROLL:
      return (event->scroll.state & GDK_CONTROL_MASK) != 0;
    case GDK_KEY_PRESS:
      return (event->key.state & GDK_CONTROL_MASK) != 0 && is_zoom_key(event->key.keyval);
    default:
      return FALSE;
  }
}

// ---- dropped files ----------------------------------------------------------------------

struct drop_target {
  host_window* host = nullptr;
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  bool valid = false;      // this drag carries files
  bool requested = false;  // the file list has been asked for
  bool dropping = false;
  guint pending_leave = 0;  // GTK reports leave right before a drop; hold it back a moment
  int x = 0, y = 0;

  json position() const {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(host->view()));
    return json{{"x", x * scale}, {"y", y * scale}};
  }
  bool carries_files(GdkDragContext* context) const {
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
      if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
    }
    return false;
  }
  void reset() { valid = requested = dropping = false; }
  // The pointer moved (or dropped) here: a leave held back was not one.
  void moved_to(int to_x, int to_y) {
    if (pending_leave) {
      g_source_remove(pending_leave);
      pending_leave = 0;
    }
    x = to_x;
    y = to_y;
  }
};

std::vector<std::string> paths_of(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** uri = uris; uri && *uri; ++uri) {
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return paths;
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                        gpointer data) {
  auto* target = static_cast<drop_target*>(data);
  target->moved_to(x, y);
  if (!target->carries_files(context)) {
    // Not taken up, and not handed to the page either.
    gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
    return TRUE;
  }
  if (!target->requested) {
    target->requested = true;
    gtk_drag_get_data(widget, context, target->uri_list, time);  // enter follows with the paths
  } else if (target->valid) {
    emit_event(*target->host, "veltrip://drag-over", {{"position", target->position()}});
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                      gpointer data) {
  auto* target = static_cast<drop_target*>(data);
  target->moved_to(x, y);
  if (!target->carries_files(context)) {
    gtk_drag_finish(context, FALSE, FALSE, time);
    target->reset();
    return TRUE;
  }
  target->dropping = true;
  gtk_drag_get_data(widget, context, target->uri_list, time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                           GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto* target = static_cast<drop_target*>(data);
  // The engine never sees the data: the page gets no drop of its own.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  const auto paths = paths_of(selection);
  if (target->dropping) {
    if (!paths.empty()) {
      emit_event(*target->host, "veltrip://drag-drop",
                 {{"paths", paths}, {"position", target->position()}});
    }
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    target->reset();
    return;
  }
  target->valid = !paths.empty();
  if (target->valid) {
    emit_event(*target->host, "veltrip://drag-enter",
               {{"paths", paths}, {"position", target->position()}});
  }
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto* target = static_cast<drop_target*>(data);
  g_signal_stop_emission_by_name(widget, "drag-leave");
  if (target->dropping) return;
  target->pending_leave = g_timeout_add(
      50,
      [](gpointer d) -> gboolean {
        auto* t = static_cast<drop_target*>(d);
        t->pending_leave = 0;
        if (t->valid && !t->dropping) emit_event(*t->host, "veltrip://drag-leave", nullptr);
        if (!t->dropping) t->reset();
        return G_SOURCE_REMOVE;
      },
      target);
}

// ---- notification permission ------------------------------------------------------------

}  // namespace

struct notification_permissions {
  host_window* host = nullptr;
  std::unique_ptr<permission_store> store;
};

namespace {

using permission_state = notification_permissions;

bool ask_user(host_window& host) {
  GtkWidget* dialog = gtk_message_dialog_new(
      host.window(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", "Veltrip の通知を許可しますか？");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog), "%s",
      "送信・受信・コピーの結果をデスクトップ通知でお知らせします。この選択は記憶されます。");
  gtk_window_set_title(GTK_WINDOW(dialog), "Veltrip: 通知");
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "許可しない", GTK_RESPONSE_REJECT, "許可する",
                         GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return response == GTK_RESPONSE_ACCEPT;
}

void seed_permissions(WebKitWebContext* context, gpointer data) {
  auto* state = static_cast<permission_state*>(data);
  GList* allowed = nullptr;
  GList* denied = nullptr;
  for (const auto& [origin, granted] : state->store->answers()) {
    WebKitSecurityOrigin* o = webkit_security_origin_new_for_uri((origin + "/").c_str());
    if (granted)
      allowed = g_list_prepend(allowed, o);
    else
      denied = g_list_prepend(denied, o);
  }
  webkit_web_context_initialize_notification_permissions(context, allowed, denied);
  g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
  g_list_free_full(denied, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

std::string origin_of(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri) return {};
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
  gchar* text = webkit_security_origin_to_string(origin);
  std::string out = text ? text : "";
  g_free(text);
  webkit_security_origin_unref(origin);
  return out;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                               gpointer data) {
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;  // the engine decides
  auto* state = static_cast<permission_state*>(data);
  const std::string origin = origin_of(view);
  std::optional<bool> granted = state->store->answer(origin);
  if (!granted) {
    granted = ask_user(*state->host);
    state->store->remember(origin, *granted);
  }
  if (*granted)
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

}  // namespace

void connect_view_behaviour(host_window& host) {
  GtkWidget* view = GTK_WIDGET(host.view());
  g_signal_connect(view, "event", G_CALLBACK(block_zoom), nullptr);
  webkit_web_view_set_zoom_level(host.view(), 1.0);

  if (!host.window_settings().drag_drop_enabled) return;
  auto* target = new drop_target{&host};  // lives as long as the view
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), target);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), target);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), target);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), target);
}

notification_permissions* ask_notification_permission(host_window& host,
                                                      const std::string& data_dir) {
  auto* state = new notification_permissions{
      // lives as long as the engine
      &host,
      std::make_unique<permission_store>(std::filesystem::path(data_dir) / "permissions.json")};
  state->store->load();
  // Scripts get their answer without any question once a request comes without a user
  // gesture, so the question is put once, before the page loads, while nothing is remembered.
  if (!state->store->answer(page_origin)) state->store->remember(page_origin, ask_user(host));
  return state;
}

void connect_notification_permission(notification_permissions* state, WebKitWebContext* context) {
  g_signal_connect(context, "initialize-notification-permissions", G_CALLBACK(seed_permissions),
                   state);
}

void connect_permission_requests(notification_permissions* state, WebKitWebView* view) {
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), state);
}

}  // namespace shell::gtk
