// The WebKitGTK backend: the configured main window with its web view, the bridge and the
// engine settings.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <memory>

#include "builtins.hpp"
#ifdef VELTRIP_BENCH_EXIT_ON_LOAD
#include "bench_probe.hpp"
#endif
#include "gobject_ptr.hpp"
#include "scheme_handler.hpp"
#include "shell/app.hpp"
#include "shell/router.hpp"
#include "shell/scripts.hpp"

namespace shell {

namespace {

constexpr const char* host_world = "veltrip-host";
constexpr const char* message_handler = "veltrip";

std::string js_string(std::string_view text) {
  return json(std::string(text)).dump();
}

class application final : public gtk::host_window {
 public:
  application(generated_context context, std::vector<std::unique_ptr<plugin>> plugins,
              command_handler handler)
      : context_(std::move(context)),
        plugins_(std::move(plugins)),
        router_(context_.acl, std::move(handler), plugins_,
                [this](std::string_view module, std::string_view command, command_call& call) {
                  gtk::run_builtin(*this, module, command, call);
                }) {}

  const generated_context& context() const override { return context_; }

  std::optional<std::string> open_uri(const std::string& uri,
                                      const std::optional<std::string>& with) override {
    GError* error = nullptr;
    gboolean ok;
    if (with) {
      // The named program gets the address as its one argument; no shell sees either.
      const char* argv[] = {with->c_str(), uri.c_str(), nullptr};
      ok = g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                         nullptr, nullptr, &error);
    } else {
      ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    }
    if (ok) return std::nullopt;
    std::string text = "Failed to open " + uri + ": ";
    text += error ? error->message : "unknown error";
    if (error) text += " (code " + std::to_string(error->code) + ")";
    g_clear_error(&error);
    return text;
  }

  GtkWindow* window() const override { return GTK_WINDOW(window_); }
  WebKitWebView* view() const override { return view_; }
  const window_config& window_settings() const override { return context_.config.windows.front(); }

  std::optional<std::string> setup() {
    const window_config& settings = window_settings();
    set_default_icon();
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = window();
    gtk_window_set_title(win, settings.title.c_str());
    gtk_window_set_default_size(win, static_cast<int>(settings.inner_size.width),
                                static_cast<int>(settings.inner_size.height));
    gtk_window_set_resizable(win, settings.resizable);
    gtk_window_set_decorated(win, settings.decorations);
    gtk_window_set_deletable(win, settings.closable);
    gtk_window_set_accept_focus(win, settings.focusable);
    gtk_window_set_focus_on_map(win, settings.focus);
    gtk_window_set_keep_above(win, settings.always_on_top);
    gtk_window_set_skip_taskbar_hint(win, settings.skip_taskbar);
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    if (settings.visible) gtk_widget_show(window_);

    g_autofree char* data_dir =
        g_build_filename(g_get_user_data_dir(), context_.config.identifier.c_str(), nullptr);
    // Asked before the engine starts, so that the answer is seeded into it from the outset.
    auto* permissions = gtk::ask_notification_permission(*this, data_dir);
    g_autofree char* cache_dir =
        g_build_filename(g_get_user_cache_dir(), context_.config.identifier.c_str(), nullptr);
    gtk::gobject_ptr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr));
    web_context_ = gtk::gobject_ptr<WebKitWebContext>(
        webkit_web_context_new_with_website_data_manager(data.get()));
    gtk::connect_notification_permission(permissions, web_context_.get());
    gtk::register_content_scheme(web_context_.get(), context_.assets);
    pin_service_certificate(web_context_.get());
#ifdef VELTRIP_WEBDRIVER
    webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
    g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(on_automation_started),
                     this);
#endif

    gtk::gobject_ptr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    add_scripts(content.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content.get(), message_handler, host_world);
    g_signal_connect(content.get(), "script-message-with-reply-received::veltrip",
                     G_CALLBACK(on_message), this);

    gtk::gobject_ptr<WebKitSettings> view_settings(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(view_settings.get(),
                                                settings.devtools.value_or(false));
    webkit_settings_set_enable_javascript(view_settings.get(), !settings.javascript_disabled);
    webkit_settings_set_enable_back_forward_navigation_gestures(view_settings.get(), FALSE);
    if (settings.user_agent)
      webkit_settings_set_user_agent(view_settings.get(), settings.user_agent->c_str());

    bool automation = false;
#ifdef VELTRIP_WEBDRIVER
    automation = true;
#endif
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                         "user-content-manager", content.get(), "settings",
                                         view_settings.get(), "is-controlled-by-automation",
                                         automation, nullptr));
    if (!view_) return "the web view could not be created";

    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view_));
    // A page's window.close() or a driver's close request closes the window, like its button.
    g_signal_connect_swapped(view_, "close", G_CALLBACK(gtk_widget_destroy), window_);

    gtk::connect_view_behaviour(*this);
    if (settings.visible) gtk_widget_show_all(window_);
    if (settings.focus) gtk_widget_grab_focus(GTK_WIDGET(view_));
    gtk::connect_permission_requests(permissions, view_);
#ifdef VELTRIP_BENCH_EXIT_ON_LOAD
    bench_probe::exit_when_loaded(view_);
#endif
    webkit_web_view_load_uri(view_, gtk::page_address);
    return std::nullopt;
  }

  // Sends an event to the page's listeners through the host's own script world.
  void emit_to_page(std::string_view text) override {
    const std::string script =
        "window.__veltripRelayEmit && window.__veltripRelayEmit(" + js_string(text) + ")";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        host_world, nullptr, nullptr, nullptr, nullptr);
  }

 private:
  void set_default_icon() {
    const rgba_image& icon = context_.default_window_icon;
    if (icon.pixels.empty()) return;
    gtk::gobject_ptr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(
        icon.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
    gtk_window_set_default_icon(pixbuf.get());
  }

  void add_user_script(WebKitUserContentManager* content, std::string_view source,
                       const char* world = nullptr) {
    const std::string text(source);
    WebKitUserScript* script =
        world
            ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  // In the order the page relies on: flag and internals, bridge, window metadata, plug-in
  // scripts and utilities, the global interface scripts, then the channel to the host.
  void add_scripts(WebKitUserContentManager* content) {
    add_user_script(content, scripts::bootstrap);
    add_user_script(content, scripts::bridge);
    const std::string label = js_string(window_settings().label);
    add_user_script(content,
                    "Object.defineProperty(window.__VELTRIP_INTERNALS__, 'metadata', {value: "
                    "Object.freeze({currentWindow: Object.freeze({label: " +
                        label + "}), currentWebview: Object.freeze({windowLabel: " + label +
                        ", label: " + label + "})})});");
    for (const auto& p : plugins_) {
      for (const auto script : p->page_scripts()) add_user_script(content, script);
    }
    add_user_script(content, scripts::utils);
    if (context_.config.with_global_interface) {
      for (const auto script : context_.global_interface_scripts) add_user_script(content, script);
    }
    add_user_script(content, scripts::channel);
    add_user_script(content, scripts::relay, host_world);
  }

  void pin_service_certificate(WebKitWebContext* web_context) {
    const pinned_certificate& pin = context_.service_certificate;
    if (pin.host.empty() || pin.certificate_pem.empty()) return;
    GError* error = nullptr;
    const std::string pem(pin.certificate_pem);
    gtk::gobject_ptr<GTlsCertificate> certificate(
        g_tls_certificate_new_from_pem(pem.c_str(), -1, &error));
    if (!certificate) {
      g_clear_error(&error);
      return;
    }
    webkit_web_context_allow_tls_certificate_for_host(web_context, certificate.get(),
                                                      std::string(pin.host).c_str());
  }

  page_origin caller_origin(JSCValue* value) const {
    const auto text_of = [&](const char* key) {
      gtk::gobject_ptr<JSCValue> property(jsc_value_object_get_property(value, key));
      if (!property || !jsc_value_is_string(property.get())) return std::string();
      g_autofree char* text = jsc_value_to_string(property.get());
      return std::string(text);
    };
    // Local only when the relay (in the top frame, out of the page's reach) says the page is
    // ours and the view agrees that it is showing the embedded content.
    const std::string origin = text_of("origin");
    const char* shown = webkit_web_view_get_uri(view_);
    const std::string view_uri = shown ? shown : "";
    const std::string local_prefix = std::string(gtk::page_origin) + "/";
    const bool local = origin == gtk::page_origin &&
                       (view_uri == gtk::page_origin || view_uri.starts_with(local_prefix));
    return page_origin{local, local ? std::string() : text_of("href")};
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self_ptr) {
    auto* self = static_cast<application*>(self_ptr);
    if (!jsc_value_is_object(value)) return FALSE;
    gtk::gobject_ptr<JSCValue> message_value(jsc_value_object_get_property(value, "message"));
    if (!message_value || !jsc_value_is_string(message_value.get())) return FALSE;
    g_autofree char* message_text = jsc_value_to_string(message_value.get());
    auto message = parse_bridge_message(message_text);
    if (!message) return FALSE;

    gtk::gobject_ptr<JSCContext> js =
        gtk::gobject_ptr<JSCContext>::ref(jsc_value_get_context(value));
    webkit_script_message_reply_ref(reply);
    const json id = message->id;
    auto answer = [reply, js, id](bool ok, const json& result) {
      const std::string text = bridge_reply(id, ok, result);
      gtk::gobject_ptr<JSCValue> out(jsc_value_new_string(js.get(), text.c_str()));
      webkit_script_message_reply_return_value(reply, out.get());
      webkit_script_message_reply_unref(reply);
    };
    const std::string& label = self->window_settings().label;
    command_call call(std::move(message->cmd), std::move(message->payload), label, label,
                      self->caller_origin(value), std::move(answer));
    self->router_.route(call, *self);
    return TRUE;
  }

#ifdef VELTRIP_WEBDRIVER
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self_ptr) {
    return static_cast<application*>(self_ptr)->view_;
  }
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self_ptr) {
    auto* self = static_cast<application*>(self_ptr);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->context_.package.name.c_str());
    const semver& v = self->context_.package.version;
    webkit_application_info_set_version(info, static_cast<guint64>(v.major),
                                        static_cast<guint64>(v.minor),
                                        static_cast<guint64>(v.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
  }
#endif

  generated_context context_;
  std::vector<std::unique_ptr<plugin>> plugins_;
  router router_;
  gtk::gobject_ptr<WebKitWebContext> web_context_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace

builder::builder() = default;
builder::~builder() = default;
builder::builder(builder&&) noexcept = default;

builder& builder::plugin(std::unique_ptr<shell::plugin> p) {
  plugins_.push_back(std::move(p));
  return *this;
}

builder& builder::invoke_handler(command_handler handler) {
  handler_ = std::move(handler);  // the previous handler is released here
  return *this;
}

std::optional<run_error> builder::run(generated_context context) && {
  if (!gtk_init_check(nullptr, nullptr)) {
    // The display GTK was told to use (its own variable), named so the report says which.
    const char* display = g_getenv("DISPLAY");
    return run_error{
        true, std::string("cannot open display") + (display ? std::string(" ") + display : "")};
  }
  // Lives until the process ends: the loop's callbacks point into it.
  auto* app = new application(std::move(context), std::move(plugins_), std::move(handler_));
  if (auto error = app->setup()) return run_error{true, *error};
  gtk_main();
  // The last window has closed: end here, from inside the shell, with success.
  std::exit(0);
}

}  // namespace shell
