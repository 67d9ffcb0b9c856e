// The WebKitGTK backend's application object: the configured main window with its web
// view, the bridge, and everything the window owns while it is open.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>

#ifdef VELTRIP_BENCH_EXIT_ON_LOAD
#include "bench_probe.hpp"
#endif
#include "base_directory.hpp"
#include "drop_target.hpp"
#include "glib_handle.hpp"
#include "host_window.hpp"
#include "notification_permission.hpp"
#include "scheme_handler.hpp"
#include "shell/app.hpp"
#include "shell/asset_resolver.hpp"
#include "shell/listener_table.hpp"
#include "shell/router.hpp"
#include "shell/scripts.hpp"
#include "window_commands.hpp"
#include "window_settings.hpp"
#include "zoom_guard.hpp"

namespace shell::gtk {

namespace scripts {
extern const std::string_view relay;  // shell/js/relay.js: the host's own world, posts to the host
}

namespace {

constexpr const char* host_world = "veltrip-host";
constexpr const char* message_handler = "veltrip";

// A JavaScript string literal of the text; bytes that are not UTF-8 become U+FFFD, so that
// no text can end the program inside a signal handler.
std::string js_string(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// The media type the desktop gives a file of this name, as a file chooser would report it.
std::string media_type_of(const std::string& name) {
  gboolean uncertain = FALSE;
  const gchar_ptr type(g_content_type_guess(name.c_str(), nullptr, 0, &uncertain));
  if (!type || uncertain) return {};
  const gchar_ptr media(g_content_type_get_mime_type(type.get()));
  return media ? media.get() : "";
}

class application final : public host_window {
 public:
  application(generated_context context, std::vector<std::unique_ptr<plugin>> plugins,
              command_handler handler)
      : context_(std::move(context)),
        settings_(window_to_create(context_.config)),
        plugins_(std::move(plugins)),
        router_(context_.acl, std::move(handler), plugins_,
                [this](std::string_view module, std::string_view command, command_call& call) {
                  if (module == "drop") return run_drop_command(dropped_, command, call);
                  return module == "window" && run_window_command(*this, command, call);
                }),
        dropped_(media_type_of) {}
  application(const application&) = delete;
  application& operator=(const application&) = delete;

  const generated_context& context() const override { return context_; }
  listener_table& listeners() override { return listeners_; }
  GtkWindow* window() const override { return window_.get(); }
  WebKitWebView* view() const override { return view_.get(); }
  const window_config& window_settings() const override { return *settings_; }
  dropped_files& dropped() override { return dropped_; }

  std::optional<std::string> open_uri(const std::string& uri,
                                      const std::optional<std::string>& with) override {
    gerror error;
    gboolean ok;
    if (with) {
      // The named program gets the address as its one argument; no shell sees either.
      const char* argv[] = {with->c_str(), uri.c_str(), nullptr};
      ok = g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                         nullptr, nullptr, error.out());
    } else {
      ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out());
    }
    if (ok) return std::nullopt;
    std::string text = "Failed to open " + uri + ": ";
    text += error ? error->message : "unknown error";
    if (error) text += " (code " + std::to_string(error->code) + ")";
    return text;
  }

  std::string engine_version() const override {
    return std::to_string(webkit_get_major_version()) + "." +
           std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
  }

  std::optional<std::string> base_directory(std::string_view name) const override {
    return gtk::base_directory(name, context_.config.identifier);
  }

  // Sends a listener's message to the page through the host's own script world.
  void deliver_to_page(std::string_view text) override {
    const std::string script =
        "window.__veltripRelayEmit && window.__veltripRelayEmit(" + js_string(text) + ")";
    webkit_web_view_evaluate_javascript(view(), script.c_str(), static_cast<gssize>(script.size()),
                                        host_world, nullptr, nullptr, nullptr, nullptr);
  }

  std::optional<std::string> setup() {
    if (!settings_) return "no window is marked for creation";
    const window_config& settings = *settings_;
    set_default_icon();
    window_ = gobject_ptr<GtkWindow>::ref(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    configure_window(window(), settings);
    connections_.emplace_back(window(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    if (settings.visible) gtk_widget_show(GTK_WIDGET(window()));

    const std::string data_dir = data_directory(settings, context_.config.identifier);
    permission_.emplace(std::filesystem::path(data_dir) / "permissions.json",
                        std::string(content_origin));
    const auto data = website_data(settings, data_dir, context_.config.identifier);
    web_context_ =
        gobject_ptr<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(data.get()));
    permission_->seed(web_context_.get());
    register_content_scheme(web_context_.get(), context_.assets);
    pin_service_certificate(web_context_.get());
#ifdef VELTRIP_WEBDRIVER
    webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
    connections_.emplace_back(web_context_.get(), "automation-started",
                              G_CALLBACK(on_automation_started), this);
#endif

    gobject_ptr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    add_scripts(content.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content.get(), message_handler, host_world);
    connections_.emplace_back(content.get(), "script-message-with-reply-received::veltrip",
                              G_CALLBACK(on_message), this);

    bool automation = false;
#ifdef VELTRIP_WEBDRIVER
    automation = true;
#endif
    const auto engine_settings = view_settings(settings);
    view_ = gobject_ptr<WebKitWebView>::ref(WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                     "user-content-manager", content.get(), "settings", engine_settings.get(),
                     "is-controlled-by-automation", automation, nullptr)));
    if (!view_) return "the web view could not be created";
    configure_view(view(), settings);

    // The page fills the window; the notification question, while open, sits above it.
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(column), GTK_WIDGET(view()), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window()), column);
    // A page's window.close() or a driver's close request closes the window, like its button.
    connections_.emplace_back(view(), "close", G_CALLBACK(+[](WebKitWebView*, gpointer win) {
                                gtk_widget_destroy(GTK_WIDGET(win));
                              }),
                              window());

    if (!settings.zoom_hotkeys_enabled) connections_.push_back(block_zoom(view()));
    if (settings.drag_drop_enabled) drop_target_.emplace(*this);
    permission_->answer_requests(view());
    permission_->ask_in(GTK_BOX(column), view());
    present_window(window(), view(), settings);
#ifdef VELTRIP_BENCH_EXIT_ON_LOAD
    bench_probe::exit_when_loaded(view());
#endif
    webkit_web_view_load_uri(view(), window_page_address(content_origin, settings.url).c_str());
    return std::nullopt;
  }

 private:
  void set_default_icon() {
    const rgba_image& icon = context_.default_window_icon;
    if (icon.pixels.empty()) return;
    gobject_ptr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(
        icon.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
    gtk_window_set_default_icon(pixbuf.get());
  }

  static void add_user_script(WebKitUserContentManager* content, std::string_view source,
                              const char* world = nullptr) {
    const std::string text(source);
    const user_script_ptr script(
        world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                 nullptr, nullptr)
              : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                       nullptr));
    webkit_user_content_manager_add_script(content, script.get());
  }

  // The shell's scripts in the page's world, then the relay in the host's own.
  void add_scripts(WebKitUserContentManager* content) {
    for (const auto& script : page_scripts(context_, plugins_, window_settings().label))
      add_user_script(content, script);
    add_user_script(content, scripts::relay, host_world);
  }

  void pin_service_certificate(WebKitWebContext* web_context) {
    const pinned_certificate& pin = context_.service_certificate;
    if (pin.host.empty() || pin.certificate_pem.empty()) return;
    gerror error;
    const std::string pem(pin.certificate_pem);
    const gobject_ptr<GTlsCertificate> certificate(
        g_tls_certificate_new_from_pem(pem.c_str(), -1, error.out()));
    if (!certificate) return;
    webkit_web_context_allow_tls_certificate_for_host(web_context, certificate.get(),
                                                      std::string(pin.host).c_str());
  }

  page_origin caller_origin(JSCValue* value) const {
    const auto text_of = [&](const char* key) {
      const gobject_ptr<JSCValue> property(jsc_value_object_get_property(value, key));
      if (!property || !jsc_value_is_string(property.get())) return std::string();
      const gchar_ptr text(jsc_value_to_string(property.get()));
      return std::string(text.get());
    };
    // Local only when the relay (in the top frame, out of the page's reach) says the page is
    // ours and the view agrees that it is showing the embedded content.
    const std::string origin = text_of("origin");
    const char* shown = webkit_web_view_get_uri(view());
    const std::string view_uri = shown ? shown : "";
    const std::string local_prefix = std::string(content_origin) + "/";
    const bool local = origin == content_origin &&
                       (view_uri == content_origin || view_uri.starts_with(local_prefix));
    return page_origin{local, local ? std::string() : text_of("href")};
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self_ptr) {
    auto* self = static_cast<application*>(self_ptr);
    if (!jsc_value_is_object(value)) return FALSE;
    const gobject_ptr<JSCValue> message_value(jsc_value_object_get_property(value, "message"));
    if (!message_value || !jsc_value_is_string(message_value.get())) return FALSE;
    const gchar_ptr message_text(jsc_value_to_string(message_value.get()));
    auto message = parse_bridge_message(message_text.get());
    if (!message) return FALSE;

    const auto js = gobject_ptr<JSCContext>::ref(jsc_value_get_context(value));
    auto answer = [reply = script_reply_ptr::ref(reply), js, id = message->id](bool ok,
                                                                               const json& result) {
      const std::string text = bridge_reply(id, ok, result);
      const gobject_ptr<JSCValue> out(jsc_value_new_string(js.get(), text.c_str()));
      webkit_script_message_reply_return_value(reply.get(), out.get());
    };
    const std::string& label = self->window_settings().label;
    command_call call(std::move(message->cmd), std::move(message->payload), label, label,
                      self->caller_origin(value), std::move(answer));
    self->router_.route(call, *self);
    return TRUE;
  }

#ifdef VELTRIP_WEBDRIVER
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self_ptr) {
    return static_cast<application*>(self_ptr)->view();
  }
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self_ptr) {
    auto* self = static_cast<application*>(self_ptr);
    const application_info_ptr info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), self->context_.package.name.c_str());
    const semver& v = self->context_.package.version;
    webkit_application_info_set_version(info.get(), static_cast<guint64>(v.major),
                                        static_cast<guint64>(v.minor),
                                        static_cast<guint64>(v.patch));
    webkit_automation_session_set_application_info(session, info.get());
    self->connections_.emplace_back(session, "create-web-view", G_CALLBACK(on_create_web_view),
                                    self);
  }
#endif

  // Declared in the order they are made; each part is dropped before what it points into.
  generated_context context_;
  const window_config* settings_;  // in context_
  std::vector<std::unique_ptr<plugin>> plugins_;
  listener_table listeners_;
  router router_;
  dropped_files dropped_;
  gobject_ptr<GtkWindow> window_;
  std::optional<notification_permission> permission_;
  gobject_ptr<WebKitWebContext> web_context_;
  gobject_ptr<WebKitWebView> view_;
  std::optional<drop_target> drop_target_;
  std::vector<signal_connection> connections_;
};

}  // namespace

}  // namespace shell::gtk

namespace shell {

std::optional<run_error> builder::run(generated_context context) && {
  if (!gtk_init_check(nullptr, nullptr)) {
    // The display GTK was told to use (its own variable), named so the report says which.
    const char* display = g_getenv("DISPLAY");
    return run_error{
        true, std::string("cannot open display") + (display ? std::string(" ") + display : "")};
  }
  gtk::application app(std::move(context), std::move(plugins_), std::move(handler_));
  if (auto error = app.setup()) return run_error{true, *error};
  gtk_main();
  // The last window has closed.
  return std::nullopt;
}

}  // namespace shell
