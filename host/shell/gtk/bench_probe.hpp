#pragma once
// Benchmark builds only: once the page has loaded, report the process's memory and end it,
// so that start-up can be timed from outside. Shared by the host and the bare window the
// benchmarks compare it with.

#include <dirent.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace bench_probe {

inline long field_kib(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  }
  return 0;
}

// Proportional set size of a process and all its descendants.
inline long tree_pss_kib(pid_t root) {
  std::set<pid_t> tree{root};
  bool grew = true;
  while (grew) {
    grew = false;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid <= 0 || tree.count(pid)) continue;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), {});
      const auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      char state;
      pid_t parent;
      rest >> state >> parent;
      if (tree.count(parent)) {
        tree.insert(pid);
        grew = true;
      }
    }
    closedir(proc);
  }
  long total = 0;
  for (const pid_t pid : tree)
    total += field_kib("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss:");
  return total;
}

inline void report_and_exit() {
  std::printf("peak_rss_kib=%ld tree_pss_kib=%ld\n", field_kib("/proc/self/status", "VmHWM:"),
              tree_pss_kib(getpid()));
  std::fflush(stdout);
  std::_Exit(0);
}

inline void exit_when_loaded(WebKitWebView* view) {
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED) report_and_exit();
                   }),
                   nullptr);
}

}  // namespace bench_probe
