#pragma once
// Fatal start-up failures: one report on standard error, then exit code 101.

#include <source_location>
#include <string>
#include <string_view>

namespace shell {

inline constexpr int fatal_exit_code = 101;

// "fatal error in thread 'NAME' at FILE:LINE:COLUMN: MESSAGE"
std::string fatal_report(std::string_view thread, const std::source_location& where,
                         std::string_view message);

// Writes the report for the calling thread and returns (a worker reports, its owner ends).
void report_fatal(std::string_view message,
                  const std::source_location& where = std::source_location::current());

// Writes the report for the calling thread and ends the process without unwinding.
[[noreturn]] void fatal(std::string_view message,
                        const std::source_location& where = std::source_location::current());

// The calling thread's name as the system knows it.
std::string current_thread_name();

}  // namespace shell
