// The generated context's values, the icon, and how start-up failures are reported.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdio>
#include <fstream>

#include "embedded.hpp"
#include "lib.hpp"
#include "shell/fatal.hpp"
#include "veltrip/version.hpp"

namespace {

#ifndef _WIN32
std::string run(const std::string& command, int& status) {
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  status = pclose(pipe);
  return out;
}
#endif

TEST(Context, HoldsTheApplicationsDescription) {
  const auto ctx = veltrip::build_context(veltrip::embedded::content());
  EXPECT_EQ(ctx.config.product_name, "Veltrip");
  EXPECT_EQ(ctx.config.version, VELTRIP_VERSION);
  EXPECT_EQ(ctx.config.identifier, "com.veltrip.tarnwick");
  EXPECT_EQ(ctx.package.version, (shell::semver{VELTRIP_VERSION_MAJOR, VELTRIP_VERSION_MINOR,
                                                VELTRIP_VERSION_PATCH, "", ""}));
  EXPECT_EQ(ctx.package.name, "Veltrip");
  EXPECT_EQ(ctx.package.authors, "you");
  EXPECT_EQ(ctx.package.package_name, "veltrip");
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const auto& w = ctx.config.windows.front();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Veltrip for Windows");
  EXPECT_EQ(w.inner_size.width, 800.0);
  EXPECT_EQ(w.inner_size.height, 600.0);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_TRUE(w.create && w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_TRUE(w.focus && w.visible && w.decorations && w.shadow && w.drag_drop_enabled &&
              w.autofill_enabled);
  EXPECT_FALSE(w.center || w.fullscreen || w.maximized || w.transparent || w.always_on_top);
  EXPECT_FALSE(w.zoom_hotkeys_enabled || w.incognito || w.use_https_scheme ||
               w.javascript_disabled);
  EXPECT_FALSE(w.position || w.theme || w.devtools || w.data_directory || w.user_agent);
  EXPECT_FALSE(ctx.config.security.csp || ctx.config.security.freeze_prototype ||
               ctx.config.security.asset_protocol_enabled);
  EXPECT_TRUE(ctx.config.security.headers.empty());
  EXPECT_TRUE(ctx.config.with_global_interface);
  EXPECT_FALSE(ctx.config.tray_icon);
  EXPECT_TRUE(ctx.config.plugins.empty());
  EXPECT_EQ(ctx.config.icons, (std::vector<std::string>{"icons/512x512.png", "icons/icon.ico"}));
  EXPECT_EQ(ctx.global_interface_scripts.size(), 2u);
  EXPECT_EQ(ctx.acl.allowed.size(), 96u);
}

TEST(Context, SemanticVersions) {
  EXPECT_EQ(shell::semver::parse("1.4.0"), (shell::semver{1, 4, 0, "", ""}));
  EXPECT_EQ(shell::semver::parse("2.0.1-rc.1+b5"), (shell::semver{2, 0, 1, "rc.1", "b5"}));
  for (const char* bad : {"1.4", "01.4.0", "1.4.x", "1.4.0-", "1.4.0-01", "", "1..0"})
    EXPECT_FALSE(shell::semver::parse(bad)) << bad;
}

#ifndef _WIN32
// The window icon's pixels are the icon file's, as ImageMagick reads them.
TEST(Context, DefaultIconEqualsTheProgramsIcon) {
  const auto ctx = veltrip::build_context(veltrip::embedded::content());
  const auto& icon = ctx.default_window_icon;
  ASSERT_EQ(icon.width, 256u);
  ASSERT_EQ(icon.height, 256u);
  ASSERT_EQ(icon.pixels.size(), 262144u);
  int status = 0;
  const std::string theirs =
      run("convert 'ico:" VELTRIP_SOURCE_DIR "/host/icons/icon.ico' -depth 8 rgba:-", status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(theirs.size(), icon.pixels.size());
  EXPECT_TRUE(std::equal(theirs.begin(), theirs.end(), icon.pixels.begin(),
                         [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
}
#endif

TEST(Fatal, ReportNamesThreadPlaceAndMessage) {
  const auto where = shell::source_location::current();
  const std::string report = shell::fatal_report("create-context", where, "it broke");
  EXPECT_EQ(report, "fatal error in thread 'create-context' at " + std::string(where.file_name()) +
                        ":" + std::to_string(where.line()) + ":" + std::to_string(where.column()) +
                        ":\nit broke\n");
  EXPECT_EQ(shell::current_thread_name(), "main");
}

#ifndef _WIN32

// Without a display the program reports a set-up failure and ends with 101, not GTK's code.
TEST(Startup, NoDisplayEndsWith101AndOneReport) {
  int status = 0;
  const std::string err =
      run("env -u WAYLAND_DISPLAY DISPLAY=:9999 " VELTRIP_BINARY " ignored --args 2>&1 >/dev/null",
          status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_NE(err.find("fatal error in thread 'main' at "), std::string::npos) << err;
  EXPECT_NE(err.find("lib.cpp:"), std::string::npos) << err;
  EXPECT_NE(err.find("Failed to setup app: cannot open display :9999"), std::string::npos) << err;
  EXPECT_EQ(err.find("fatal error", err.find("fatal error") + 1), std::string::npos)
      << "one report only";
}

// A worker that cannot be created, and a context that cannot be built, end start-up with 101
// before any window opens.
TEST(Startup, WorkerFailuresEndWith101) {
  int status = 0;
  // Under AddressSanitizer the injector is preloaded ahead of the sanitizer's runtime, which
  // then has to be told that this is meant.
  const std::string run_with = "LD_PRELOAD=" VELTRIP_FAULT_LIBRARY
                               " ASAN_OPTIONS=verify_asan_link_order=0 env -u WAYLAND_DISPLAY "
                               "DISPLAY=:9999 ";
  std::string err =
      run(run_with + "VELTRIP_FAULT=thread " VELTRIP_BINARY " 2>&1 >/dev/null", status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_NE(err.find("fatal error in thread 'main' at "), std::string::npos) << err;
  EXPECT_NE(err.find("unable to create thread with 8MiB stack: Resource temporarily unavailable "
                     "(os error 11)"),
            std::string::npos)
      << err;

  err = run(run_with + "VELTRIP_FAULT=icon " VELTRIP_BINARY " 2>&1 >/dev/null", status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  const auto worker = err.find("fatal error in thread 'create-context' at ");
  const auto line = err.find("failed to create the generated context");
  EXPECT_NE(worker, std::string::npos) << err;
  EXPECT_NE(err.find("the default window icon is not a 256x256 image"), std::string::npos) << err;
  EXPECT_NE(line, std::string::npos) << err;
  EXPECT_LT(worker, line) << "the worker's report comes first";
  EXPECT_EQ(err.find("cannot open display"), std::string::npos) << "no window is attempted";
}

#endif

}  // namespace
