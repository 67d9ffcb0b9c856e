#pragma once
// Fatal start-up failures: one report on standard error, then exit code 101.

#include <source_location>
#include <string>
#include <string_view>

namespace shell {

inline constexpr int fatal_exit_code = 101;

// Where a report is made. libstdc++ offers std::source_location only to compilers with
// __builtin_source_location, which clang has from version 15; the fuzz build's clang 14 gets
// the same three values from the builtins it has.
#if defined(__cpp_lib_source_location)
using source_location = std::source_location;
#else
class source_location {
 public:
  static constexpr source_location current(const char* file = __builtin_FILE(),
                                           unsigned line = __builtin_LINE(),
                                           unsigned column = __builtin_COLUMN()) noexcept {
    source_location where;
    where.file_ = file;
    where.line_ = line;
    where.column_ = column;
    return where;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr unsigned line() const noexcept { return line_; }
  constexpr unsigned column() const noexcept { return column_; }

 private:
  const char* file_ = "";
  unsigned line_ = 0, column_ = 0;
};
#endif

// "fatal error in thread 'NAME' at FILE:LINE:COLUMN: MESSAGE"
std::string fatal_report(std::string_view thread, const source_location& where,
                         std::string_view message);

// Writes the report for the calling thread and returns (a worker reports, its owner ends).
void report_fatal(std::string_view message,
                  const source_location& where = source_location::current());

// Writes the report for the calling thread and ends the process without unwinding.
[[noreturn]] void fatal(std::string_view message,
                        const source_location& where = source_location::current());

// The calling thread's name as the system knows it.
std::string current_thread_name();

}  // namespace shell
