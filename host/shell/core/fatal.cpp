#include "shell/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace shell {

std::string fatal_report(std::string_view thread, const source_location& where,
                         std::string_view message) {
  std::string report = "fatal error in thread '";
  report += thread;
  report += "' at ";
  report += where.file_name();
  report += ':';
  report += std::to_string(where.line());
  report += ':';
  report += std::to_string(where.column());
  report += ":\n";
  report += message;
  report += '\n';
  return report;
}

void report_fatal(std::string_view message, const source_location& where) {
  const std::string report = fatal_report(current_thread_name(), where, message);
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
}

void fatal(std::string_view message, const source_location& where) {
  report_fatal(message, where);
  // No unwinding and no exit handlers: other threads may be mid-way through anything.
  std::_Exit(fatal_exit_code);
}

}  // namespace shell
