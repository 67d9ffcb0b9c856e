// The WebView2 backend, as far as it runs without the engine: the interface tables it calls
// into, finding the runtime, the objects the engine reads, the missing-engine dialog, serving
// the private scheme, the notification question, dropped files and the executable's
// resources. Runs under Wine.

#include <gtest/gtest.h>

#include <shlobj.h>
#include <winver.h>

#include <bit>
#include <cstdio>
#include <fstream>
#include <map>

#include "drop_target.hpp"
#include "embedded.hpp"
#include "environment_options.hpp"
#include "lib.hpp"
#include "missing_runtime.hpp"
#include "notification_permission.hpp"
#include "runtime_locator.hpp"
#include "scheme_handler.hpp"
#include "shell/listener_table.hpp"
#include "shell/native_text.hpp"
#include "veltrip/version.hpp"
#include "window_settings.hpp"

namespace {

using namespace shell::webview2;
namespace fs = std::filesystem;

// A virtual method's place in its table: a pointer to it holds 1 + its offset in bytes
// (the Itanium C++ ABI, which mingw-w64 follows).
template <class Class, class Method>
std::size_t place_of(Method Class::*method) {
  struct pointer {
    std::uintptr_t function;
    std::ptrdiff_t adjustment;
  };
  return (std::bit_cast<pointer>(method).function - 1) / sizeof(void*);
}

TEST(WebView2Abi, EveryMethodCalledSitsInItsPlace) {
  const std::vector<std::pair<std::size_t, std::size_t>> places{
      {place_of(&ICoreWebView2Environment::CreateCoreWebView2Controller), 3},
      {place_of(&ICoreWebView2Environment::CreateWebResourceResponse), 4},
      {place_of(&ICoreWebView2Environment::get_BrowserVersionString), 5},
      {place_of(&ICoreWebView2Controller::put_IsVisible), 4},
      {place_of(&ICoreWebView2Controller::put_Bounds), 6},
      {place_of(&ICoreWebView2Controller::MoveFocus), 12},
      {place_of(&ICoreWebView2Controller::NotifyParentWindowPositionChanged), 23},
      {place_of(&ICoreWebView2Controller::Close), 24},
      {place_of(&ICoreWebView2Controller::get_CoreWebView2), 25},
      {place_of(&ICoreWebView2Controller2::put_DefaultBackgroundColor), 27},
      {place_of(&ICoreWebView2::get_Settings), 3},
      {place_of(&ICoreWebView2::Navigate), 5},
      {place_of(&ICoreWebView2::add_PermissionRequested), 23},
      {place_of(&ICoreWebView2::AddScriptToExecuteOnDocumentCreated), 27},
      {place_of(&ICoreWebView2::PostWebMessageAsJson), 32},
      {place_of(&ICoreWebView2::add_WebMessageReceived), 34},
      {place_of(&ICoreWebView2::add_NewWindowRequested), 44},
      {place_of(&ICoreWebView2::add_WebResourceRequested), 55},
      {place_of(&ICoreWebView2::AddWebResourceRequestedFilter), 57},
      {place_of(&ICoreWebView2::add_WindowCloseRequested), 59},
      {place_of(&ICoreWebView2_22::AddWebResourceRequestedFilterWithRequestSourceKinds), 123},
      {place_of(&ICoreWebView2Settings::put_IsScriptEnabled), 4},
      {place_of(&ICoreWebView2Settings::put_IsStatusBarEnabled), 10},
      {place_of(&ICoreWebView2Settings::put_AreDevToolsEnabled), 12},
      {place_of(&ICoreWebView2Settings::put_AreDefaultContextMenusEnabled), 14},
      {place_of(&ICoreWebView2Settings::put_IsZoomControlEnabled), 18},
      {place_of(&ICoreWebView2Settings2::put_UserAgent), 22},
      {place_of(&ICoreWebView2Settings4::put_IsGeneralAutofillEnabled), 28},
      {place_of(&ICoreWebView2Settings5::put_IsPinchZoomEnabled), 30},
      {place_of(&ICoreWebView2Settings6::put_IsSwipeNavigationEnabled), 32},
      {place_of(&ICoreWebView2WebResourceRequestedEventArgs::get_Request), 3},
      {place_of(&ICoreWebView2WebResourceRequestedEventArgs::put_Response), 5},
      {place_of(&ICoreWebView2WebResourceRequest::get_Uri), 3},
      {place_of(&ICoreWebView2WebMessageReceivedEventArgs::get_Source), 3},
      {place_of(&ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString), 5},
      {place_of(&ICoreWebView2NewWindowRequestedEventArgs::get_Uri), 3},
      {place_of(&ICoreWebView2NewWindowRequestedEventArgs::put_Handled), 6},
      {place_of(&ICoreWebView2PermissionRequestedEventArgs::get_Uri), 3},
      {place_of(&ICoreWebView2PermissionRequestedEventArgs::get_PermissionKind), 4},
      {place_of(&ICoreWebView2PermissionRequestedEventArgs::put_State), 7},
      {place_of(&ICoreWebView2PermissionRequestedEventArgs::GetDeferral), 8},
      {place_of(&ICoreWebView2Deferral::Complete), 3},
      {place_of(&ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments), 3},
      {place_of(&ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion), 7},
      {place_of(&ICoreWebView2EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount), 10},
      {place_of(&ICoreWebView2EnvironmentOptions4::GetCustomSchemeRegistrations), 3},
      {place_of(&ICoreWebView2EnvironmentOptions4::SetCustomSchemeRegistrations), 4},
      {place_of(&ICoreWebView2CustomSchemeRegistration::get_SchemeName), 3},
      {place_of(&ICoreWebView2CustomSchemeRegistration::GetAllowedOrigins), 6},
      {place_of(&ICoreWebView2CustomSchemeRegistration::put_HasAuthorityComponent), 9},
      {place_of(&ICoreWebView2WebResourceRequestedEventHandler::Invoke), 3},
  };
  for (std::size_t i = 0; i < places.size(); ++i)
    EXPECT_EQ(places[i].first, places[i].second) << "entry " << i;
}

TEST(WebView2Abi, GuidsAreReadAsWindowsWritesThem) {
  EXPECT_EQ(guid("00000000-0000-0000-C000-000000000046"), IID_IUnknown);
  EXPECT_EQ(iid_of<IDropTarget>, IID_IDropTarget);
  constexpr GUID view = iid_of<ICoreWebView2>;
  EXPECT_EQ(view.Data1, 0x76eceacbu);
  EXPECT_EQ(view.Data4[7], 0x5e);
}

// The registry as a table: (root, key) -> EBWebView folder.
struct registry_fixture {
  std::map<std::pair<HKEY, std::wstring>, std::wstring> values;
  std::vector<std::wstring> files;
  std::optional<runtime_location> find() const {
    return find_runtime(
        [&](HKEY root, const std::wstring& key, const wchar_t*) -> std::optional<std::wstring> {
          const auto found = values.find({root, key});
          if (found == values.end()) return std::nullopt;
          return found->second;
        },
        [&](const std::wstring& path) {
          return std::find(files.begin(), files.end(), path) != files.end();
        });
  }
};

const std::wstring client_state = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\";
const std::wstring stable = client_state + L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
const std::wstring beta = client_state + L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
const std::wstring library = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

TEST(RuntimeLocator, PrefersStableThenTheUserAndPassesOverWhatCannotServe) {
  const std::wstring user =
      L"C:\\Users\\u\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\120.0.2210.55";
  const std::wstring machine =
      L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\119.0.1.2";
  registry_fixture f;
  EXPECT_FALSE(f.find()) << "nothing installed";

  f.values = {{{HKEY_LOCAL_MACHINE, stable}, machine}, {{HKEY_CURRENT_USER, stable}, user + L"\\"}};
  f.files = {user + library, machine + library};
  auto found = f.find();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->library, user + library) << "the user's install first";
  EXPECT_EQ(found->version, "120.0.2210.55");

  f.files = {machine + library};
  found = f.find();
  ASSERT_TRUE(found) << "a folder without the library is passed over";
  EXPECT_EQ(found->library, machine + library);

  f.values = {{{HKEY_CURRENT_USER, stable}, L"C:\\old\\85.0.564.0"},
              {{HKEY_LOCAL_MACHINE, beta}, machine}};
  f.files = {L"C:\\old\\85.0.564.0" + library, machine + library};
  found = f.find();
  ASSERT_TRUE(found) << "too old a stable runtime gives way to beta";
  EXPECT_EQ(found->library, machine + library);
}

TEST(RuntimeLocator, SupportedVersions) {
  for (const char* good : {"86.0.616.0", "86.0.616.1", "120.0.2210.55", "87.0.0.0"})
    EXPECT_TRUE(supported_runtime_version(good)) << good;
  for (const char* bad : {"86.0.615.99", "0.0.0.0", "", "120.0.2210", "1.2.3.4.5", "a.b.c.d",
                          "120.0.2210.55 ", "..."})
    EXPECT_FALSE(supported_runtime_version(bad)) << bad;
}

// The real registry and file system: what the runtime's installer writes for one user.
TEST(RuntimeLocator, FindsARuntimeInstalledForTheUser) {
  EXPECT_FALSE(find_installed_runtime()) << "Wine has no WebView2 runtime";
  const fs::path folder = fs::temp_directory_path() / "veltrip-runtime" / "120.0.2210.55";
  fs::create_directories(folder / "EBWebView" / "x64");
  std::ofstream(folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll") << "MZ";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, stable.c_str(), 0, nullptr, 0,
                            KEY_WRITE | KEY_WOW64_32KEY, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::wstring value = folder.wstring();
  RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  const auto found = find_installed_runtime();
  RegDeleteKeyExW(HKEY_CURRENT_USER, stable.c_str(), KEY_WOW64_32KEY, 0);
  fs::remove_all(folder.parent_path());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->library, value + library);
  EXPECT_EQ(found->version, "120.0.2210.55");
}

std::wstring take(LPWSTR text) {
  std::wstring out = text ? text : L"(null)";
  CoTaskMemFree(text);
  return out;
}

TEST(EnvironmentOptions, HandOutCopiesAndTheSchemeRegistration) {
  const auto options = make_environment_options(L"--a --b", {L"veltrip", {L"veltrip://localhost"}});
  LPWSTR text = nullptr;
  ASSERT_EQ(options->get_AdditionalBrowserArguments(&text), S_OK);
  EXPECT_EQ(take(text), L"--a --b");
  ASSERT_EQ(options->get_TargetCompatibleBrowserVersion(&text), S_OK);
  EXPECT_EQ(take(text), target_browser_version);
  EXPECT_EQ(options->put_TargetCompatibleBrowserVersion(nullptr), E_INVALIDARG);
  ASSERT_EQ(options->get_Language(&text), S_OK);
  EXPECT_EQ(take(text), L"");

  const auto fourth = options.as<ICoreWebView2EnvironmentOptions4>();
  ASSERT_TRUE(fourth);
  const GUID options5 = guid("0AE35D64-C47F-4464-814E-259C345D1501");
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(options->QueryInterface(options5, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);

  UINT32 count = 0;
  ICoreWebView2CustomSchemeRegistration** schemes = nullptr;
  ASSERT_EQ(fourth->GetCustomSchemeRegistrations(&count, &schemes), S_OK);
  ASSERT_EQ(count, 1u);
  com_ptr<ICoreWebView2CustomSchemeRegistration> scheme(schemes[0]);  // the caller's reference
  CoTaskMemFree(schemes);
  ASSERT_EQ(scheme->get_SchemeName(&text), S_OK);
  EXPECT_EQ(take(text), L"veltrip");
  BOOL flag = FALSE;
  scheme->get_TreatAsSecure(&flag);
  EXPECT_TRUE(flag);
  scheme->get_HasAuthorityComponent(&flag);
  EXPECT_TRUE(flag);
  LPWSTR* origins = nullptr;
  ASSERT_EQ(scheme->GetAllowedOrigins(&count, &origins), S_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(take(origins[0]), L"veltrip://localhost");
  CoTaskMemFree(origins);
}

TEST(MissingRuntime, TheDialogsTextsIconButtonAndLink) {
  std::vector<std::wstring> opened;
  missing_runtime_dialog dialog([&](const wchar_t* address) { opened.emplace_back(address); });
  const TASKDIALOGCONFIG& c = dialog.config;
  EXPECT_EQ(c.cbSize, 160u);
  EXPECT_EQ(std::wstring(c.pszWindowTitle), L"Error");
  EXPECT_EQ(c.pszMainIcon, TD_ERROR_ICON);
  EXPECT_EQ(c.dwCommonButtons, TDCBF_OK_BUTTON);
  EXPECT_EQ(c.cButtons, 0u);
  EXPECT_EQ(
      c.dwFlags & (TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION | TDF_USE_HICON_MAIN),
      TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION);
  const std::wstring page = runtime_download_page;
  EXPECT_EQ(std::wstring(c.pszContent),
            L"Could not find the WebView2 Runtime.\n\n"
            L"Make sure it is installed or download it from <a href=\"" +
                page + L"\">" + page +
                L"</a>\n\n"
                L"You may have it installed on another user account, but it is not available for "
                L"this one.");
  // A click on the link opens it and keeps the dialog open.
  EXPECT_EQ(c.pfCallback(nullptr, TDN_HYPERLINK_CLICKED, 0, reinterpret_cast<LPARAM>(page.c_str()),
                         c.lpCallbackData),
            S_OK);
  EXPECT_EQ(opened, std::vector<std::wstring>{page});
}

TEST(WindowSettings, EngineArgumentsDataFolderAndStyles) {
  shell::window_config config;
  EXPECT_EQ(browser_arguments(config),
            L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
            L"--autoplay-policy=no-user-gesture-required");
  config.proxy_url = "http://proxy:3128";
  EXPECT_TRUE(browser_arguments(config).ends_with(
      L"--autoplay-policy=no-user-gesture-required --proxy-server=http://proxy:3128"));
  EXPECT_EQ(data_directory(config, "com.veltrip.tarnwick", "C:\\Users\\名前\\AppData\\Local"),
            "C:\\Users\\名前\\AppData\\Local\\com.veltrip.tarnwick");

  const auto styles = styles_for(config);
  for (const DWORD flag : {WS_CAPTION, WS_SYSMENU, WS_THICKFRAME, WS_MAXIMIZEBOX, WS_MINIMIZEBOX})
    EXPECT_TRUE(styles.style & flag) << flag;
  EXPECT_FALSE(styles.ex_style & (WS_EX_TOPMOST | WS_EX_TOOLWINDOW));
  // 800 by 600 logical pixels are 1000 by 750 physical ones at 125 %.
  const SIZE outer = outer_size_for(config, styles, 120);
  RECT frame{0, 0, 0, 0};
  AdjustWindowRectExForDpi(&frame, styles.style, FALSE, styles.ex_style, 120);
  EXPECT_EQ(outer.cx - (frame.right - frame.left), 1000);
  EXPECT_EQ(outer.cy - (frame.bottom - frame.top), 750);
}

// Stand-ins for the engine's side of one intercepted request.
struct fake_response final : com_object<ICoreWebView2WebResourceResponse> {
  int status = 0;
  std::wstring reason, headers;
  std::string body;
};

struct fake_environment final : com_object<ICoreWebView2Environment> {
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) override {
    auto* made = new fake_response;
    made->status = status;
    made->reason = reason;
    made->headers = headers;
    char buffer[65536];
    for (ULONG read = 0; SUCCEEDED(content->Read(buffer, sizeof buffer, &read)) && read > 0;)
      made->body.append(buffer, read);
    *response = made;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(void*, token*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(token) override { return E_NOTIMPL; }
};

struct fake_request final : com_object<ICoreWebView2WebResourceRequest> {
  std::wstring uri;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = co_copy(uri);
    return S_OK;
  }
};

struct fake_request_args final : com_object<ICoreWebView2WebResourceRequestedEventArgs> {
  com_ptr<ICoreWebView2WebResourceRequest> request;
  com_ptr<ICoreWebView2WebResourceResponse> response;
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    *out = request.get();
    request->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* given) override {
    response = com_ptr<ICoreWebView2WebResourceResponse>::ref(given);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(web_resource_context*) override {
    return E_NOTIMPL;
  }
};

TEST(SchemeHandler, AnswersFromTheContentTableAsEverywhere) {
  const shell::content_table table(veltrip::embedded::content());
  const auto page = table.lookup("/index.html");
  ASSERT_TRUE(page);
  com_ptr<ICoreWebView2Environment> environment(new fake_environment);
  for (const auto& [address, status] : {std::pair<std::wstring, int>{L"veltrip://localhost/", 200},
                                        {L"veltrip://localhost/%69ndex.html?x", 200},
                                        {L"veltrip://localhost/qrcode.js", 200}}) {
    auto* request = new fake_request;
    request->uri = address;
    com_ptr<fake_request_args> args(new fake_request_args);
    args->request = com_ptr<ICoreWebView2WebResourceRequest>(request);
    ASSERT_EQ(serve_content(environment.get(), args.get(), table), S_OK);
    auto* answer = static_cast<fake_response*>(args->response.get());
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->status, status);
    EXPECT_EQ(answer->reason, L"OK");
    const bool script = address.ends_with(L".js");
    EXPECT_EQ(answer->headers,
              std::wstring(L"Access-Control-Allow-Origin: veltrip://localhost\r\n") +
                  L"Content-Type: " + (script ? L"text/javascript" : L"text/html"));
    if (!script) {
      EXPECT_EQ(answer->body, std::string(page->begin(), page->end()));
    }
  }
  shell::response failed;
  failed.status = 500;
  failed.headers = {{"Access-Control-Allow-Origin", "veltrip://localhost"},
                    {"Content-Type", "text/plain"}};
  EXPECT_EQ(raw_headers(failed),
            L"Access-Control-Allow-Origin: veltrip://localhost\r\nContent-Type: text/plain");
}

struct fake_deferral final : com_object<ICoreWebView2Deferral> {
  int completed = 0;
  HRESULT STDMETHODCALLTYPE Complete() override {
    ++completed;
    return S_OK;
  }
};

struct fake_permission_args final : com_object<ICoreWebView2PermissionRequestedEventArgs> {
  std::wstring uri;
  permission_kind kind = permission_kind_notifications;
  permission_state state = permission_state_default;
  com_ptr<fake_deferral> deferral{new fake_deferral};
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = co_copy(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(permission_kind* out) override {
    *out = kind;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_State(permission_state* out) override {
    *out = state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(permission_state given) override {
    state = given;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    *out = deferral.get();
    deferral->AddRef();
    return S_OK;
  }
};

TEST(NotificationPermission, AskedOnceOutsideTheEventAndRemembered) {
  const fs::path file = fs::temp_directory_path() / L"veltrip-許可" / "permissions.json";
  fs::remove_all(file.parent_path());
  std::vector<std::string> asked;
  int woken = 0;
  {
    notification_permission permission(
        file, [&](const std::string& origin) { return asked.push_back(origin), true; },
        [&] { ++woken; });
    com_ptr<fake_permission_args> first(new fake_permission_args);
    first->uri = L"veltrip://localhost/index.html";
    permission.on_request(first.get());
    EXPECT_TRUE(asked.empty()) << "never asked inside the engine's event";
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(first->state, permission_state_default);
    permission.ask_pending();
    EXPECT_EQ(asked, std::vector<std::string>{"veltrip://localhost"});
    EXPECT_EQ(first->state, permission_state_allow);
    EXPECT_EQ(first->deferral->completed, 1);

    com_ptr<fake_permission_args> camera(new fake_permission_args);
    camera->uri = L"veltrip://localhost/";
    camera->kind = static_cast<permission_kind>(2);
    permission.on_request(camera.get());
    EXPECT_EQ(camera->state, permission_state_default) << "other kinds are the engine's";
    EXPECT_EQ(woken, 1);
  }
  // The next run answers from the file at once.
  notification_permission again(
      file, [&](const std::string& origin) { return asked.push_back(origin), false; },
      [&] { ++woken; });
  com_ptr<fake_permission_args> later(new fake_permission_args);
  later->uri = L"veltrip://localhost/";
  again.on_request(later.get());
  EXPECT_EQ(later->state, permission_state_allow);
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(woken, 1);
  fs::remove_all(file.parent_path());
  EXPECT_EQ(origin_of("https://example.com:8443/a?b"), "https://example.com:8443");
}

// A drag's data as Explorer offers it: a file list, or only text.
struct fake_data final : com_object<IDataObject> {
  std::vector<std::wstring> files;
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (format->cfFormat != CF_HDROP || files.empty()) return DV_E_FORMATETC;
    std::wstring list;
    for (const auto& f : files) list += f + L'\0';
    list += L'\0';
    const SIZE_T size = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GHND, size);
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    std::copy(list.begin(), list.end(), reinterpret_cast<wchar_t*>(drop + 1));
    GlobalUnlock(memory);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = memory;
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
};

// What a drop target reports reaches the page's listeners of the four drag events.
struct recording_runtime final : shell::runtime {
  shell::generated_context context_;
  shell::listener_table listeners_;
  std::vector<shell::json> delivered;
  recording_runtime() {
    for (const char* event : {"veltrip://drag-enter", "veltrip://drag-over", "veltrip://drag-drop",
                              "veltrip://drag-leave"})
      listeners_.listen(event, 7);
  }
  const shell::generated_context& context() const override { return context_; }
  std::optional<std::string> open_uri(const std::string&,
                                      const std::optional<std::string>&) override {
    return std::nullopt;
  }
  std::string engine_version() const override { return ""; }
  std::optional<std::string> base_directory(std::string_view) const override { return {}; }
  shell::listener_table& listeners() override { return listeners_; }
  void deliver_to_page(std::string_view message) override {
    const auto m = shell::json::parse(message);
    delivered.push_back(m["payload"]);
  }
};

TEST(DropTarget, FilesAreReportedToThePageAndOtherDragsAreNot) {
  ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
  HWND window = CreateWindowExW(0, L"STATIC", L"drop", WS_POPUP, 100, 50, 300, 200, nullptr,
                                nullptr, nullptr, nullptr);
  HWND child =
      CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 10, 10, window, nullptr, nullptr, nullptr);
  recording_runtime rt;
  shell::dropped_files dropped;
  {
    const auto targets = take_drops(window, rt, dropped);
    EXPECT_TRUE(IsWindow(window));
    ASSERT_EQ(targets.size(), 2u) << "the window and the engine's window inside it";
    IDropTarget* target = targets[0].get();
    com_ptr<fake_data> files(new fake_data);
    files->files = {L"C:\\Users\\名前\\a b.txt", L"D:\\x.png"};
    DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    target->DragEnter(files.get(), 0, POINTL{110, 70}, &effect);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
    target->DragOver(0, POINTL{120, 80}, &effect);
    target->Drop(files.get(), 0, POINTL{130, 90}, &effect);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));

    com_ptr<fake_data> text(new fake_data);
    target->DragEnter(text.get(), 0, POINTL{110, 70}, &effect);
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
    target->DragOver(0, POINTL{120, 80}, &effect);
    target->DragLeave();
  }
  DestroyWindow(child);
  DestroyWindow(window);
  OleUninitialize();
  const shell::json paths = {"C:\\Users\\名前\\a b.txt", "D:\\x.png"};
  ASSERT_EQ(rt.delivered.size(), 3u) << "a drag without files is not taken up";
  EXPECT_EQ(rt.delivered[0]["event"], "veltrip://drag-enter");
  EXPECT_EQ(rt.delivered[0]["payload"]["paths"], paths);
  EXPECT_EQ(rt.delivered[0]["payload"]["position"], (shell::json{{"x", 10}, {"y", 20}}));
  EXPECT_EQ(rt.delivered[1]["event"], "veltrip://drag-over");
  EXPECT_EQ(rt.delivered[2]["event"], "veltrip://drag-drop");
  EXPECT_EQ(rt.delivered[2]["payload"]["position"], (shell::json{{"x", 30}, {"y", 40}}));
  EXPECT_TRUE(dropped.was_dropped("C:\\Users\\名前\\a b.txt")) << "the drop module may read it";
  EXPECT_TRUE(dropped.was_dropped("D:\\x.png"));
}

// A dropped file whose name is not in the local code page is read by its UTF-8 path.
TEST(DropTarget, ADroppedFileIsReadByItsUtf8Name) {
  wchar_t folder[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, folder), 0u);
  const std::wstring file = std::wstring(folder) + L"veltrip-名前-ü.txt";
  {
    std::FILE* out = _wfopen(file.c_str(), L"wb");
    ASSERT_NE(out, nullptr);
    std::fputs("dropped bytes", out);
    std::fclose(out);
  }
  const std::string path = shell::utf8_from_wide(file);
  shell::dropped_files dropped;
  dropped.replace({path});
  const auto about = dropped.describe(path);
  ASSERT_TRUE(about);
  EXPECT_EQ(about->problem, "");
  EXPECT_EQ(about->name, "veltrip-名前-ü.txt");
  EXPECT_EQ(about->size, 13u);
  const auto chunk = dropped.read(path, 8, 100);
  EXPECT_EQ(chunk.error, "");
  EXPECT_EQ(std::string(chunk.bytes.begin(), chunk.bytes.end()), "bytes");
  _wremove(file.c_str());
}

std::wstring windows_path(std::string unix_path) {
  std::replace(unix_path.begin(), unix_path.end(), '/', '\\');
  return L"Z:" + shell::wide_from_utf8(unix_path);
}

// The executable carries its icon, its version information and its manifest.
TEST(Executable, IconVersionAndManifest) {
  const std::wstring exe = windows_path(VELTRIP_BINARY);
  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  const auto resource = [&](LPCWSTR type, LPCWSTR name) {
    HRSRC found = FindResourceW(module, name, type);
    if (!found) return std::string();
    const auto* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
    return std::string(data, SizeofResource(module, found));
  };
  // One icon group, 32512, of one 256x256 32-bit image: the icon file's PNG.
  const std::string group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
  ASSERT_EQ(group.size(), 6u + 14u);
  EXPECT_EQ(group[4], 1) << "one image";
  EXPECT_EQ(group[6], 0) << "256 wide";
  EXPECT_EQ(group[7], 0) << "256 high";
  EXPECT_EQ(group[12], 32) << "32 bits a pixel";
  const auto image_id = static_cast<WORD>(static_cast<unsigned char>(group[18]) |
                                          static_cast<unsigned char>(group[19]) << 8);
  const std::string image = resource(RT_ICON, MAKEINTRESOURCEW(image_id));
  const auto png = shell::ico_png(veltrip::embedded::icon_ico, 256);
  ASSERT_TRUE(png);
  EXPECT_EQ(image, std::string(png->begin(), png->end()));

  const std::string manifest = resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
  for (const char* part : {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                           "PerMonitorV2", "<activeCodePage", ">UTF-8<"})
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  FreeLibrary(module);

  DWORD ignored = 0;
  std::vector<char> info(GetFileVersionInfoSizeW(exe.c_str(), &ignored));
  ASSERT_FALSE(info.empty());
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
  const auto text = [&](const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
    if (!VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length))
      return std::string("(none)");
    return shell::utf8_from_wide(std::wstring(value, length ? length - 1 : 0));
  };
  EXPECT_EQ(text(L"CompanyName"), "veltrip");
  EXPECT_EQ(text(L"FileDescription"), "Veltrip");
  EXPECT_EQ(text(L"ProductName"), "Veltrip");
  EXPECT_EQ(text(L"FileVersion"), VELTRIP_VERSION);
  EXPECT_EQ(text(L"ProductVersion"), VELTRIP_VERSION);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS,
            static_cast<DWORD>(VELTRIP_VERSION_MAJOR << 16 | VELTRIP_VERSION_MINOR));
  EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(VELTRIP_VERSION_PATCH << 16));
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(fixed->dwFileFlags, 0u);
}

// The context's window icon, decoded by the Windows Imaging Component, has the pixels that
// ImageMagick reads from the icon file on the build machine.
TEST(Executable, TheDefaultWindowIconHasTheIconsPixels) {
  const auto ctx = veltrip::build_context(veltrip::embedded::content());
  ASSERT_EQ(ctx.default_window_icon.width, 256u);
  ASSERT_EQ(ctx.default_window_icon.height, 256u);
  std::ifstream reference(fs::path(windows_path(VELTRIP_ICON_PIXELS)), std::ios::binary);
  const std::string theirs((std::istreambuf_iterator<char>(reference)), {});
  ASSERT_EQ(theirs.size(), 262144u);
  EXPECT_TRUE(std::equal(theirs.begin(), theirs.end(), ctx.default_window_icon.pixels.begin(),
                         [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
}

}  // namespace
