#pragma once
// Where shares live. One small interface, so that a deployment that outgrows one machine can
// put a database server and an object store behind it; SQLite is the embedded default.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veltrip::service {

using clock_type = std::chrono::system_clock;

struct shared_file {
  std::string name;
  std::string bytes;
};

struct share {
  std::vector<std::string> texts;
  std::vector<shared_file> files;
  clock_type::time_point expires_at;
};

class share_store {
 public:
  virtual ~share_store() = default;
  // Stores a share whole or not at all; a share already under the code is replaced.
  virtual void put(const std::string& code, const share& value) = 0;
  // The share under the code, unless there is none or it has expired at `now`.
  virtual std::optional<share> get(const std::string& code, clock_type::time_point now) = 0;
  // Deletes every share (with its files) that has expired at `now`; returns how many.
  virtual std::size_t purge(clock_type::time_point now) = 0;
};

// Opens (and creates) the SQLite database in `directory`. Throws on failure.
std::unique_ptr<share_store> open_sqlite_store(const std::string& directory);

}  // namespace veltrip::service
