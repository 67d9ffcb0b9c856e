// The WebView2 backend's application object: the configured main window with its web view,
// the bridge, and everything the window owns while it is open. Every engine callback comes on
// the thread that runs the window's message loop, the main thread.

#include <windows.h>

#include <filesystem>
#include <memory>

#include "drop_target.hpp"
#include "environment_options.hpp"
#include "host_window.hpp"
#include "known_folders.hpp"
#include "missing_runtime.hpp"
#include "notification_permission.hpp"
#include "runtime_locator.hpp"
#include "scheme_handler.hpp"
#include "shell/asset_resolver.hpp"
#include "shell/listener_table.hpp"
#include "shell/router.hpp"
#include "shell/scripts.hpp"
#include "system_open.hpp"
#include "window_commands.hpp"
#include "window_settings.hpp"

namespace shell::webview2 {

namespace scripts {
// Appended after every other page script in add_scripts_then_navigate, so it is the last script
// handed to the engine before navigation.
extern const std::string_view webview2_channel;  // shell/js/webview2-channel.js
}

namespace {

// The same name is registered in create_window and passed to CreateWindowExW; the two must match
// for the window to be created.
constexpr const wchar_t* window_class = L"VeltripWindow";
// Posted by the notification_permission's third callback and handled in on_window_message by
// ask_pending, so pending asks are taken up from the message loop rather than inside the callback
// that queued them.
constexpr UINT ask_permission_message = WM_APP + 1;
// The icon group in the executable's resources (IDI_APPLICATION's number).
constexpr WORD icon_resource = 32512;

// HRESULTs go through the same formatter as GetLastError codes, reinterpreted as int.
std::string hresult_text(HRESULT result) {
  return os_error_text(static_cast<int>(result));
}

// Lives on builder::run's stack for the whole run: constructed, setup, then the message loop
// delivers every window message and engine callback to it, and it is destroyed when run returns.
class application final : public host_window {
 public:
  // settings_ is read from context_ after context_ has been moved in, which works because context_
  // is declared first. The router's fallback lambda captures this, so the router must never
  // outlive the application.
  application(generated_context context, std::vector<std::unique_ptr<plugin>> plugins,
              command_handler handler)
      : context_(std::move(context)),
        settings_(window_to_create(context_.config)),
        plugins_(std::move(plugins)),
        router_(context_.acl, std::move(handler), plugins_,
                [this](std::string_view module, std::string_view command, command_call& call) {
                  // Built-in modules: "drop" commands read the latest dropped files and "window"
                  // commands act on this window; any other module yields false.
                  if (module == "drop") return run_drop_command(dropped_, command, call);
                  return module == "window" && run_window_command(*this, command, call);
                }) {}
  application(const application&) = delete;
  application& operator=(const application&) = delete;

  const generated_context& context() const override { return context_; }
  listener_table& listeners() override { return listeners_; }
  HWND window() const override { return window_; }
  // settings_ is null when no window is marked for creation; setup checks that first and returns
  // before any window exists.
  const window_config& window_settings() const override { return *settings_; }

  std::optional<std::string> open_uri(const std::string& uri,
                                      const std::optional<std::string>& with) override {
    return open_with_shell(uri, with);
  }

  // "MAJOR.MINOR.BUILD" of the engine's "MAJOR.MINOR.BUILD.PATCH".
  std::string engine_version() const override {
    // Returns empty when the environment has not arrived yet or the engine call fails. For
    // "124.0.2478.51" the dots sit at 3, 5 and 10, so the text is cut to "124.0.2478".
    co_string version;
    if (!environment_ || FAILED(environment_->get_BrowserVersionString(version.out()))) return {};
    std::string text = version.utf8();
    if (const auto third = text.find('.', text.find('.', text.find('.') + 1) + 1);
        third != std::string::npos)
      text.resize(third);
    return text;
  }

  std::optional<std::string> base_directory(std::string_view name) const override {
    // Directories are keyed by the app's configured identifier.
    return webview2::base_directory(name, context_.config.identifier);
  }

  void deliver_to_page(std::string_view message) override {
    // Wrapped as {"event": message}; dropped silently until the web view exists, since
    // post_to_page checks view_.
    post_to_page(json{{"event", std::string(message)}});
  }

  // Why the window could not be set up once the loop ran, if it could not.
  const std::optional<std::string>& failure() const { return failure_; }

  // Only failures before the message loop are returned here; everything after environment creation
  // is asynchronous and reports through fail into failure_. The order matters: the window must
  // exist before the controller is made on it, and permission_ must exist before listen_to_view
  // dereferences it.
  std::optional<std::string> setup() {
    if (!settings_) return "no window is marked for creation";
    const auto installed = find_installed_runtime();
    if (!installed) {
      // The dialog can hand an address to the system's default handler so the user can fetch the
      // runtime.
      missing_runtime_dialog dialog(
          [](const wchar_t* address) { open_with_shell(utf8_from_wide(address), std::nullopt); });
      dialog.show();
      return "Could not find the WebView2 Runtime";
    }
    if (auto error = create_window()) return error;

    const std::filesystem::path data =
        path_from_utf8(data_directory(*settings_, context_.config.identifier, local_app_data()));
    // A failure to create the data folder is not reported at this point.
    std::error_code ignored;
    std::filesystem::create_directories(data, ignored);
    // Choices persist in permissions.json in the data folder. The second callback asks at once
    // with the main window as owner; the third defers the asking by posting
    // ask_permission_message.
    permission_ = std::make_unique<notification_permission>(
        data / "permissions.json",
        [this](const std::string&) { return ask_notification_permission(window_); },
        [this] { PostMessageW(window_, ask_permission_message, 0, 0); });

    // Built from the window's browser arguments and a scheme_settings pairing content_scheme with
    // content_origin.
    const auto options = make_environment_options(
        browser_arguments(*settings_),
        scheme_settings{wide_from_utf8(content_scheme), {wide_from_utf8(content_origin)}});
    // Fires later, on the main thread, from inside the message loop; `this` stays valid because
    // the application outlives the loop.
    const auto created = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::make(
        [this](HRESULT result, ICoreWebView2Environment* environment) {
          on_environment(result, environment);
          return S_OK;
        });
    // Only a synchronous refusal is caught here; an asynchronous failure arrives in
    // on_environment.
    if (const HRESULT result =
            create_environment(*installed, data.wstring(), options.get(), created.get());
        FAILED(result))
      return "the WebView2 environment could not be created: " + hresult_text(result);
    return std::nullopt;
  }

 private:
  // `this` goes in as the creation parameter so window_proc can bind the object; window_ is
  // therefore already set during WM_NCCREATE, before CreateWindowExW returns. Large and small
  // icons are loaded at the system's metrics for each.
  std::optional<std::string> create_window() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_type{};
    window_type.cbSize = sizeof window_type;
    window_type.lpfnWndProc = window_proc;
    window_type.hInstance = instance;
    window_type.hIcon = static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(icon_resource), IMAGE_ICON,
                   GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    window_type.hIconSm = static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(icon_resource), IMAGE_ICON,
                   GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    window_type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // Win32 convention: a system colour index plus one stands for that colour's brush.
    window_type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_type.lpszClassName = window_class;
    if (!RegisterClassExW(&window_type))
      return "the window class could not be registered: " +
             os_error_text(static_cast<int>(GetLastError()));
    const window_styles styles = styles_for(*settings_);
    const std::wstring title = wide_from_utf8(settings_->title);
    window_ = CreateWindowExW(styles.ex_style, window_class, title.c_str(), styles.style,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                              nullptr, instance, this);
    if (!window_)
      return "the window could not be created: " + os_error_text(static_cast<int>(GetLastError()));
    // Configured before it is presented, so the first visible frame already has the settings
    // applied.
    configure_window(window_, *settings_);
    present_window(window_, *settings_);
    return std::nullopt;
  }

  // A set-up step failed after the loop started: the window closes and the run reports it.
  void fail(std::string text) {
    // Only the first failure is kept. DestroyWindow leads to WM_DESTROY, whose PostQuitMessage
    // ends the loop, and run then returns failure_.
    if (!failure_) failure_ = std::move(text);
    if (window_) DestroyWindow(window_);
  }

  void on_environment(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || !environment)
      return fail("the WebView2 environment could not be created: " + hresult_text(result));
    // An owning reference is taken here; engine_version and serve_content both read environment_
    // later.
    environment_ = com_ptr<ICoreWebView2Environment>::ref(environment);
    const auto created = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::make(
        [this](HRESULT done, ICoreWebView2Controller* controller) {
          on_controller(done, controller);
          return S_OK;
        });
    // The controller is hosted in window_ and its completion comes back through on_controller.
    if (const HRESULT started = environment_->CreateCoreWebView2Controller(window_, created.get());
        FAILED(started))
      fail("the web view could not be created: " + hresult_text(started));
  }

  // Engine settings are applied and bounds fitted before the view is shown; the event handlers,
  // drop targets and focus are set up before add_scripts_then_navigate, so nothing the page sends
  // can arrive unhandled.
  void on_controller(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || !controller)
      return fail("the web view could not be created: " + hresult_text(result));
    controller_ = com_ptr<ICoreWebView2Controller>::ref(controller);
    if (FAILED(controller_->get_CoreWebView2(view_.out())) || !view_)
      return fail("the web view could not be created");
    com_ptr<ICoreWebView2Settings> engine_settings;
    if (SUCCEEDED(view_->get_Settings(engine_settings.out())))
      apply_view_settings(engine_settings.get(), *settings_);
    configure_controller(controller_.get(), *settings_);
    fit_view();
    controller_->put_IsVisible(TRUE);

    serve_content_scheme();
    listen_to_view();
    // The targets are held until WM_DESTROY releases them.
    if (settings_->drag_drop_enabled) drop_targets_ = take_drops(window_, *this, dropped_);
    if (settings_->focus) controller_->MoveFocus(move_focus_reason_programmatic);
    add_scripts_then_navigate();
  }

  void serve_content_scheme() {
    const std::wstring filter = wide_from_utf8(content_scheme) + L"://*";
    // Frames and workers too, where the engine can tell them apart.
    if (const auto newer = view_.as<ICoreWebView2_22>())
      newer->AddWebResourceRequestedFilterWithRequestSourceKinds(
          filter.c_str(), web_resource_context_all, request_source_kinds_all);
    else
      view_->AddWebResourceRequestedFilter(filter.c_str(), web_resource_context_all);
    // Each registration's token goes into tokens_.
    view_->add_WebResourceRequested(
        handler<ICoreWebView2WebResourceRequestedEventHandler>::make(
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
              // serve_content's result becomes the handler's HRESULT.
              return serve_content(environment_.get(), args, context_.assets);
            })
            .get(),
        &tokens_.emplace_back());
  }

  void listen_to_view() {
    view_->add_WebMessageReceived(
        handler<ICoreWebView2WebMessageReceivedEventHandler>::make(
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
              on_message(args);
              return S_OK;
            })
            .get(),
        &tokens_.emplace_back());
    view_->add_NewWindowRequested(
        handler<ICoreWebView2NewWindowRequestedEventHandler>::make(
            [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
              on_new_window(args);
              return S_OK;
            })
            .get(),
        &tokens_.emplace_back());
    view_->add_PermissionRequested(
        handler<ICoreWebView2PermissionRequestedEventHandler>::make(
            [this](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
              permission_->on_request(args);
              return S_OK;
            })
            .get(),
        &tokens_.emplace_back());
    // A page's window.close() closes the window, like its button.
    view_->add_WindowCloseRequested(
        handler<ICoreWebView2WindowCloseRequestedEventHandler>::make([this](ICoreWebView2*,
                                                                            IUnknown*) {
          // DestroyWindow does not send WM_CLOSE, so the closable setting has no say over a page's
          // own close.
          DestroyWindow(window_);
          return S_OK;
        }).get(),
        &tokens_.emplace_back());
  }

  // The scripts are in place before the first document is created: the page is opened once
  // the engine has taken the last of them.
  void add_scripts_then_navigate() {
    // The plugins' and context's scripts for this window's label, then the channel script last.
    std::vector<std::string> all = page_scripts(context_, plugins_, settings_->label);
    all.emplace_back(scripts::webview2_channel);
    // Shared so every handler copy counts down one counter. With three page scripts plus the
    // channel, left starts at 4 and Navigate runs on the fourth success. A failure never
    // decrements, so the count cannot reach zero, the page is never opened, and fail closes the
    // window.
    auto left = std::make_shared<std::size_t>(all.size());
    for (const auto& script : all) {
      const auto added =
          handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::make(
              [this, left](HRESULT result, LPCWSTR) {
                if (FAILED(result))
                  fail("a script could not be added to the page: " + hresult_text(result));
                else if (--*left == 0)
                  view_->Navigate(
                      wide_from_utf8(window_page_address(content_origin, settings_->url)).c_str());
                return S_OK;
              });
      view_->AddScriptToExecuteOnDocumentCreated(wide_from_utf8(script).c_str(), added.get());
    }
  }

  // Messages that are not strings, or that parse_bridge_message rejects, are ignored without a
  // reply. The answer lambda carries the message id so the page can match each reply, sent as
  // {"reply": ...}.
  void on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    co_string source, text;
    if (FAILED(args->get_Source(source.out())) ||
        FAILED(args->TryGetWebMessageAsString(text.out())))
      return;
    auto message = parse_bridge_message(text.utf8());
    if (!message) return;
    auto answer = [this, id = message->id](bool ok, const json& value) {
      post_to_page(json{{"reply", bridge_reply(id, ok, value)}});
    };
    const std::string& label = settings_->label;
    // The window's label fills both label arguments; the origin is derived from the frame's source
    // address.
    command_call call(std::move(message->cmd), std::move(message->payload), label, label,
                      sender_origin(source.utf8()), std::move(answer));
    router_.route(call, *this);
  }

  // A link or script that asks for a new window: the system's handler opens what the opener
  // would open; nothing else opens, and no window of the engine's own appears.
  void on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    // Marked handled first, so even when the address cannot be read no engine window opens.
    args->put_Handled(TRUE);
    co_string address;
    if (FAILED(args->get_Uri(address.out()))) return;
    const std::string uri = address.utf8();
    // Without an "opener" global scope nothing is opened.
    const command_scope* scope = context_.acl.global_scope("opener");
    if (scope && scope->admits(uri, std::nullopt)) open_with_shell(uri, std::nullopt);
  }

  void post_to_page(const json& message) {
    if (!view_) return;
    // Compact output (indent -1); invalid UTF-8 is replaced instead of making dump throw.
    view_->PostWebMessageAsJson(
        wide_from_utf8(message.dump(-1, ' ', false, json::error_handler_t::replace)).c_str());
  }

  void fit_view() {
    // A no-op before the controller exists; afterwards the view covers the whole client area.
    if (!controller_) return;
    RECT client{};
    GetClientRect(window_, &client);
    controller_->put_Bounds(client);
  }

  // The content area never gets smaller or larger than the configured limits.
  void limit_size(MINMAXINFO* limits) const {
    // A copy of the settings with inner_size swapped in lets outer_size_for turn a content size
    // into a full window size at the window's current DPI. Limits that are not configured keep the
    // system's defaults.
    const UINT dpi = GetDpiForWindow(window_);
    const window_styles styles = styles_for(*settings_);
    const auto outer = [&](const size& inner) {
      window_config sized = *settings_;
      sized.inner_size = inner;
      return outer_size_for(sized, styles, dpi);
    };
    if (settings_->min_size) {
      const SIZE least = outer(*settings_->min_size);
      limits->ptMinTrackSize = {least.cx, least.cy};
    }
    if (settings_->max_size) {
      const SIZE most = outer(*settings_->max_size);
      limits->ptMaxTrackSize = {most.cx, most.cy};
    }
  }

  LRESULT on_window_message(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_SIZE:
        fit_view();
        return 0;
      case WM_MOVE:
        // The engine is told of moves so it can place its own popups correctly.
        if (controller_) controller_->NotifyParentWindowPositionChanged();
        return 0;
      case WM_SETFOCUS:
        if (controller_) controller_->MoveFocus(move_focus_reason_programmatic);
        return 0;
      case WM_DPICHANGED: {
        // For WM_DPICHANGED, lparam holds the system's suggested rectangle at the new DPI;
        // applying it resizes the window, and the WM_SIZE that follows refits the view.
        const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_GETMINMAXINFO:
        limit_size(reinterpret_cast<MINMAXINFO*>(lparam));
        return 0;
      case WM_CLOSE:
        // A window that is not closable ignores the request and stays open.
        if (settings_->closable) DestroyWindow(window_);
        return 0;
      case ask_permission_message:
        // Runs from the loop after the permission object posted the message.
        permission_->ask_pending();
        return 0;
      case WM_DESTROY:
        // Drop targets are released and the controller closed while the window is still valid.
        drop_targets_.clear();
        if (controller_) controller_->Close();
        // The last window has closed: the loop ends.
        PostQuitMessage(0);
        return 0;
      default:
        return DefWindowProcW(window_, message, wparam, lparam);
    }
  }

  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Messages sent before WM_NCCREATE, such as the first WM_GETMINMAXINFO, find no pointer in
    // GWLP_USERDATA and go to the default procedure, so limit_size does not apply to them.
    if (message == WM_NCCREATE) {
      auto* self =
          static_cast<application*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
      self->window_ = window;
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<application*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // WM_NCCREATE itself goes to the default procedure, which lets creation continue.
    if (!self || message == WM_NCCREATE) return DefWindowProcW(window, message, wparam, lparam);
    return self->on_window_message(message, wparam, lparam);
  }

  // Declared in the order they are made; each part is dropped before what it points into.
  generated_context context_;
  // Null when no window is marked for creation.
  const window_config* settings_;  // in context_
  std::vector<std::unique_ptr<plugin>> plugins_;
  listener_table listeners_;
  // Constructed from plugins_, so it is declared after it.
  router router_;
  // The latest drop's files; no media type is guessed, so they go out as plain bytes.
  shell::dropped_files dropped_;
  HWND window_ = nullptr;
  std::unique_ptr<notification_permission> permission_;
  com_ptr<ICoreWebView2Environment> environment_;
  com_ptr<ICoreWebView2Controller> controller_;
  com_ptr<ICoreWebView2> view_;
  // Event registration tokens from serve_content_scheme and listen_to_view; none are removed in
  // this code.
  std::vector<token> tokens_;
  std::vector<com_ptr<IDropTarget>> drop_targets_;
  // The first asynchronous failure, reported by run after the loop ends.
  std::optional<std::string> failure_;
};

// COM and OLE (for the drop target) on the calling thread, in a single-threaded apartment as
// the engine requires, for as long as the run lasts.
struct ole_apartment {
  // S_FALSE (already initialised) counts as success, so each successful call is paired with one
  // OleUninitialize.
  HRESULT result = OleInitialize(nullptr);
  ole_apartment() = default;
  ole_apartment(const ole_apartment&) = delete;
  ole_apartment& operator=(const ole_apartment&) = delete;
  ~ole_apartment() {
    if (SUCCEEDED(result)) OleUninitialize();
  }
};

}  // namespace

}  // namespace shell::webview2

namespace shell {

std::optional<run_error> builder::run(generated_context context) && {
  // Declared before app, so app and its COM objects are destroyed before OLE is uninitialised.
  const webview2::ole_apartment apartment;
  if (FAILED(apartment.result))
    return run_error{true,
                     "COM could not be initialised: " + webview2::hresult_text(apartment.result)};
  webview2::application app(std::move(context), std::move(plugins_), std::move(handler_));
  if (auto error = app.setup()) return run_error{true, *error};
  MSG message;
  // GetMessageW returns 0 on WM_QUIT and -1 on error; both end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // A failure recorded during the run wins over a normal end of the loop.
  if (app.failure()) return run_error{true, *app.failure()};
  // The last window has closed.
  return std::nullopt;
}

}  // namespace shell
