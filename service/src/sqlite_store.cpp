#include <sqlite3.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "share_store.hpp"

namespace veltrip::service {

namespace {

std::int64_t to_seconds(clock_type::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

class statement {
 public:
  statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
  }
  ~statement() { sqlite3_finalize(stmt_); }
  statement(const statement&) = delete;
  statement& operator=(const statement&) = delete;

  statement& bind(int i, const std::string& text) {
    check(
        sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
  }
  statement& bind_blob(int i, const std::string& bytes) {
    check(sqlite3_bind_blob64(stmt_, i, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
    return *this;
  }
  statement& bind(int i, std::int64_t value) {
    check(sqlite3_bind_int64(stmt_, i, value));
    return *this;
  }
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db_));
  }
  std::string text(int column) const {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                : std::string();
  }
  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class sqlite_store final : public share_store {
 public:
  explicit sqlite_store(const std::string& directory) {
    std::filesystem::create_directories(directory);
    const auto path = (std::filesystem::path(directory) / "shares.sqlite3").string();
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK)
      throw std::runtime_error("cannot open " + path + ": " + sqlite3_errmsg(db_));
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA foreign_keys=ON");
    exec("PRAGMA synchronous=NORMAL");
    exec(R"(CREATE TABLE IF NOT EXISTS shares (
              code TEXT PRIMARY KEY, expires_at INTEGER NOT NULL))");
    exec(R"(CREATE TABLE IF NOT EXISTS texts (
              code TEXT NOT NULL REFERENCES shares(code) ON DELETE CASCADE,
              position INTEGER NOT NULL, body TEXT NOT NULL, PRIMARY KEY (code, position)))");
    exec(R"(CREATE TABLE IF NOT EXISTS files (
              code TEXT NOT NULL REFERENCES shares(code) ON DELETE CASCADE,
              position INTEGER NOT NULL, name TEXT NOT NULL, bytes BLOB NOT NULL,
              PRIMARY KEY (code, position)))");
    exec("CREATE INDEX IF NOT EXISTS shares_by_expiry ON shares(expires_at)");
  }
  ~sqlite_store() override { sqlite3_close(db_); }

  void put(const std::string& code, const share& value) override {
    const std::lock_guard lock(mutex_);
    exec("BEGIN IMMEDIATE");
    try {
      statement(db_, "DELETE FROM shares WHERE code = ?").bind(1, code).step();
      statement(db_, "INSERT INTO shares (code, expires_at) VALUES (?, ?)")
          .bind(1, code)
          .bind(2, to_seconds(value.expires_at))
          .step();
      for (std::size_t i = 0; i < value.texts.size(); ++i) {
        statement(db_, "INSERT INTO texts (code, position, body) VALUES (?, ?, ?)")
            .bind(1, code)
            .bind(2, static_cast<std::int64_t>(i))
            .bind(3, value.texts[i])
            .step();
      }
      for (std::size_t i = 0; i < value.files.size(); ++i) {
        statement(db_, "INSERT INTO files (code, position, name, bytes) VALUES (?, ?, ?, ?)")
            .bind(1, code)
            .bind(2, static_cast<std::int64_t>(i))
            .bind(3, value.files[i].name)
            .bind_blob(4, value.files[i].bytes)
            .step();
      }
      exec("COMMIT");
    } catch (...) {
      exec("ROLLBACK");
      throw;
    }
  }

  std::optional<share> get(const std::string& code, clock_type::time_point now) override {
    const std::lock_guard lock(mutex_);
    statement head(db_, "SELECT expires_at FROM shares WHERE code = ? AND expires_at > ?");
    head.bind(1, code).bind(2, to_seconds(now));
    if (!head.step()) return std::nullopt;
    share out;
    out.expires_at = clock_type::time_point(std::chrono::seconds(head.integer(0)));
    statement texts(db_, "SELECT body FROM texts WHERE code = ? ORDER BY position");
    texts.bind(1, code);
    while (texts.step()) out.texts.push_back(texts.text(0));
    statement files(db_, "SELECT name, bytes FROM files WHERE code = ? ORDER BY position");
    files.bind(1, code);
    while (files.step()) out.files.push_back({files.text(0), files.text(1)});
    return out;
  }

  std::size_t purge(clock_type::time_point now) override {
    const std::lock_guard lock(mutex_);
    statement(db_, "DELETE FROM shares WHERE expires_at <= ?").bind(1, to_seconds(now)).step();
    return static_cast<std::size_t>(sqlite3_changes(db_));
  }

 private:
  void exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string text = error ? error : "unknown error";
      sqlite3_free(error);
      throw std::runtime_error("sqlite: " + text);
    }
  }

  sqlite3* db_ = nullptr;
  std::mutex mutex_;  // one connection, used by one request at a time
};

}  // namespace

std::unique_ptr<share_store> open_sqlite_store(const std::string& directory) {
  return std::make_unique<sqlite_store>(directory);
}

}  // namespace veltrip::service
