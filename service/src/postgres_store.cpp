// The store for several instances: shares, texts, file metadata and file bytes (in rows of
// 1 MiB chunks) in PostgreSQL, through a small pool of connections.
//
// A send stages its files as it reads them, in short statements of their own, so an upload
// never holds a connection for its whole length; the share, its texts and the staged files are
// joined in one transaction at the end. Staged files whose upload stopped (an instance killed
// mid-send) are removed by the purge.

#include <libpq-fe.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "postgres_store.hpp"

namespace veltrip::service {

namespace {

constexpr std::size_t chunk_size = 1u << 20;
constexpr int schema_version = 1;
constexpr long long purge_lock = 0x76656c7472697031;  // any constant shared by all instances
constexpr long long schema_lock = 0x76656c7472697032;
constexpr auto pool_wait = std::chrono::seconds(5);
constexpr auto heartbeat = std::chrono::seconds(30);
constexpr const char* stale_upload = "10 minutes";  // no heartbeat for this long: abandoned

std::int64_t to_seconds(clock_type::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

using result = std::unique_ptr<PGresult, decltype(&PQclear)>;

// A failure from the server or the connection, sorted into what the client is told.
[[noreturn]] void fail(PGconn* conn, const PGresult* r) {
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  std::string message = r ? PQresultErrorMessage(r) : "";
  if (message.empty()) message = PQerrorMessage(conn);
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  const std::string_view code = state ? state : "";
  auto kind = storage_error::kind::failed;
  if (code == "53100")
    kind = storage_error::kind::full;  // disk_full
  else if (PQstatus(conn) != CONNECTION_OK || code.starts_with("08") || code.starts_with("57P") ||
           code == "40001" || code == "40P01" || code == "53300" || code == "55P03")
    kind = storage_error::kind::unavailable;  // lost, shut down, busy: worth another try
  throw storage_error(kind, "postgresql: " + message);
}

struct param {
  std::string_view value;
  bool binary = false;
};

result run(PGconn* conn, const char* sql, std::initializer_list<param> params = {},
           bool binary_result = false) {
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  std::vector<std::string> owned;  // text parameters must end with a zero byte
  owned.reserve(params.size());
  for (const auto& p : params) {
    if (p.binary) {
      values.push_back(p.value.data());
    } else {
      owned.emplace_back(p.value);
      values.push_back(owned.back().c_str());
    }
    lengths.push_back(static_cast<int>(p.value.size()));
    formats.push_back(p.binary ? 1 : 0);
  }
  result r(PQexecParams(conn, sql, static_cast<int>(values.size()), nullptr, values.data(),
                        lengths.data(), formats.data(), binary_result ? 1 : 0),
           PQclear);
  const auto status = PQresultStatus(r.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(conn, r.get());
  return r;
}

std::string text(const result& r, int row, int column) {
  return std::string(PQgetvalue(r.get(), row, column),
                     static_cast<std::size_t>(PQgetlength(r.get(), row, column)));
}
std::int64_t number(const result& r, int row, int column) {
  return std::stoll(PQgetvalue(r.get(), row, column));
}

// A few connections, made when first needed and made again when lost.
class pool {
 public:
  pool(std::string conninfo, std::size_t size) : conninfo_(std::move(conninfo)), size_(size) {}
  ~pool() {
    for (PGconn* c : idle_) PQfinish(c);
  }

  class lease {
   public:
    lease(pool& p, PGconn* c) : pool_(p), conn_(c) {}
    ~lease() { pool_.give_back(conn_); }
    lease(const lease&) = delete;
    lease& operator=(const lease&) = delete;
    PGconn* get() const { return conn_; }

   private:
    pool& pool_;
    PGconn* conn_;
  };

  lease take() {
    {
      std::unique_lock lock(mutex_);
      if (!free_.wait_for(lock, pool_wait, [&] { return !idle_.empty() || open_ < size_; }))
        throw storage_error(storage_error::kind::unavailable,
                            "postgresql: every connection of the pool is busy");
      if (!idle_.empty()) {
        PGconn* c = idle_.back();
        idle_.pop_back();
        return {*this, c};
      }
      ++open_;
    }
    try {
      return {*this, connect()};
    } catch (...) {
      const std::lock_guard lock(mutex_);
      --open_;
      free_.notify_one();
      throw;
    }
  }

 private:
  PGconn* connect() {
    // Defaults first: what the operator's connection string says wins.
    const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
    const char* values[] = {"5", "veltrip-service", conninfo_.c_str(), nullptr};
    PGconn* c = PQconnectdbParams(keys, values, 1);
    if (PQstatus(c) != CONNECTION_OK) {
      std::string why = PQerrorMessage(c);
      while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
      PQfinish(c);
      throw storage_error(storage_error::kind::unavailable, "postgresql: " + why);
    }
    try {
      run(c, "SET statement_timeout = '60s'");
    } catch (...) {
      PQfinish(c);
      throw;
    }
    return c;
  }

  void give_back(PGconn* c) {
    if (PQstatus(c) == CONNECTION_OK && PQtransactionStatus(c) != PQTRANS_IDLE)
      PQclear(PQexec(c, "ROLLBACK"));
    const bool usable = PQstatus(c) == CONNECTION_OK && PQtransactionStatus(c) == PQTRANS_IDLE;
    {
      const std::lock_guard lock(mutex_);
      if (usable) {
        idle_.push_back(c);
      } else {
        --open_;
      }
    }
    if (!usable) PQfinish(c);
    free_.notify_one();
  }

  std::string conninfo_;
  std::size_t size_;
  std::mutex mutex_;
  std::condition_variable free_;
  std::vector<PGconn*> idle_;
  std::size_t open_ = 0;
};

// A transaction that rolls back unless committed; a failing rollback never hides the error
// that made it necessary (the connection is then dropped by the pool).
class transaction {
 public:
  transaction(PGconn* c, const char* begin = "BEGIN") : conn_(c) { run(c, begin); }
  ~transaction() {
    if (!done_) PQclear(PQexec(conn_, "ROLLBACK"));
  }
  transaction(const transaction&) = delete;
  transaction& operator=(const transaction&) = delete;
  void commit() {
    run(conn_, "COMMIT");
    done_ = true;
  }

 private:
  PGconn* conn_;
  bool done_ = false;
};

class chunk_reader final : public file_reader {
 public:
  chunk_reader(pool& p, std::int64_t id, std::uint64_t size) : pool_(p), id_(id), size_(size) {}

  std::size_t read(std::uint64_t offset, std::span<char> out) override {
    std::size_t done = 0;
    while (done < out.size() && offset + done < size_) {
      const std::uint64_t at = offset + done;
      const std::int64_t seq = static_cast<std::int64_t>(at / chunk_size);
      if (seq != cached_seq_) load(seq);
      const std::size_t within = static_cast<std::size_t>(at % chunk_size);
      if (within >= cached_.size())
        throw storage_error(storage_error::kind::failed,
                            "a stored file is shorter than its record");
      const std::size_t n = std::min(out.size() - done, cached_.size() - within);
      std::memcpy(out.data() + done, cached_.data() + within, n);
      done += n;
    }
    return done;
  }

 private:
  void load(std::int64_t seq) {
    const auto conn = pool_.take();
    const std::string id = std::to_string(id_), s = std::to_string(seq);
    const auto r = run(conn.get(), "SELECT bytes FROM file_chunks WHERE file_id = $1 AND seq = $2",
                       {{id}, {s}}, true);
    if (PQntuples(r.get()) != 1)
      throw storage_error(storage_error::kind::failed,
                          "a file was replaced or purged while it was read");
    cached_.assign(PQgetvalue(r.get(), 0, 0), static_cast<std::size_t>(PQgetlength(r.get(), 0, 0)));
    cached_seq_ = seq;
  }

  pool& pool_;
  std::int64_t id_;
  std::uint64_t size_;
  std::int64_t cached_seq_ = -1;
  std::string cached_;
};

class postgres_store;

class staged_upload final : public share_upload {
 public:
  staged_upload(pool& p, std::string code) : pool_(p), code_(std::move(code)) {}
  ~staged_upload() override {
    if (committed_ || files_.empty()) return;
    try {
      const auto conn = pool_.take();
      run(conn.get(), "DELETE FROM files WHERE id = ANY($1::bigint[]) AND staged_at IS NOT NULL",
          {{id_array()}});
    } catch (const std::exception& e) {
      // The purge removes what is left once the upload's heartbeat has stopped.
      std::fprintf(stderr, "veltrip-service: cannot remove an unfinished send yet: %s\n", e.what());
    }
  }

  void add_text(std::string text) override { texts_.push_back(std::move(text)); }

  void begin_file(std::string name) override {
    const auto conn = pool_.take();
    const auto r = run(
        conn.get(), "INSERT INTO files (name, size, staged_at) VALUES ($1, 0, now()) RETURNING id",
        {{name}});
    files_.push_back({number(r, 0, 0), 0, 0});
    last_beat_ = std::chrono::steady_clock::now();
    buffer_.clear();
  }

  void write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const std::size_t take = std::min(bytes.size(), chunk_size - buffer_.size());
      buffer_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      files_.back().size += take;
      if (buffer_.size() == chunk_size) flush();
    }
    if (std::chrono::steady_clock::now() - last_beat_ > heartbeat) {
      const auto conn = pool_.take();
      run(conn.get(), "UPDATE files SET staged_at = now() WHERE id = $1",
          {{std::to_string(files_.back().id)}});
      last_beat_ = std::chrono::steady_clock::now();
    }
  }

  void end_file() override {
    if (!buffer_.empty()) flush();
  }

  void commit(clock_type::time_point expires_at) override {
    const auto conn = pool_.take();
    transaction t(conn.get());
    run(conn.get(), "DELETE FROM shares WHERE code = $1", {{code_}});
    run(conn.get(), "INSERT INTO shares (code, expires_at) VALUES ($1, $2)",
        {{code_}, {std::to_string(to_seconds(expires_at))}});
    for (std::size_t i = 0; i < texts_.size(); ++i)
      run(conn.get(), "INSERT INTO texts (code, position, body) VALUES ($1, $2, $3)",
          {{code_}, {std::to_string(i)}, {texts_[i]}});
    for (std::size_t i = 0; i < files_.size(); ++i) {
      const auto r = run(conn.get(),
                         "UPDATE files SET code = $1, position = $2, size = $3, staged_at = NULL "
                         "WHERE id = $4 AND staged_at IS NOT NULL",
                         {{code_},
                          {std::to_string(i)},
                          {std::to_string(files_[i].size)},
                          {std::to_string(files_[i].id)}});
      if (std::string_view(PQcmdTuples(r.get())) != "1")
        throw storage_error(storage_error::kind::failed,
                            "a staged file was removed before its send was stored");
    }
    t.commit();
    committed_ = true;
  }

 private:
  struct staged {
    std::int64_t id;
    std::uint64_t size;
    std::int64_t chunks;
  };

  void flush() {
    auto& f = files_.back();
    const auto conn = pool_.take();
    run(conn.get(),
        "WITH chunk AS (INSERT INTO file_chunks (file_id, seq, bytes) VALUES ($1, $2, $3)) "
        "UPDATE files SET staged_at = now() WHERE id = $1",
        {{std::to_string(f.id)}, {std::to_string(f.chunks)}, {buffer_, true}});
    ++f.chunks;
    buffer_.clear();
    last_beat_ = std::chrono::steady_clock::now();
  }

  std::string id_array() const {
    std::string out = "{";
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (i) out += ',';
      out += std::to_string(files_[i].id);
    }
    return out += '}';
  }

  pool& pool_;
  std::string code_;
  std::vector<std::string> texts_;
  std::vector<staged> files_;
  std::string buffer_;
  std::chrono::steady_clock::time_point last_beat_;
  bool committed_ = false;
};

class postgres_store final : public share_store {
 public:
  postgres_store(const std::string& conninfo, std::size_t connections)
      : pool_(conninfo, connections) {
    const auto conn = pool_.take();
    upgrade(conn.get());
  }

  std::unique_ptr<share_upload> begin_upload(const std::string& code) override {
    return std::make_unique<staged_upload>(pool_, code);
  }

  std::optional<share_info> find(const std::string& code, clock_type::time_point now) override {
    std::vector<std::int64_t> ids;
    return read_share(code, now, ids);
  }

  std::optional<open_share> open(const std::string& code, clock_type::time_point now) override {
    std::vector<std::int64_t> ids;
    auto found = read_share(code, now, ids);
    if (!found) return std::nullopt;
    open_share out{std::move(*found), {}};
    for (std::size_t i = 0; i < ids.size(); ++i)
      out.files.push_back(std::make_unique<chunk_reader>(pool_, ids[i], out.info.files[i].size));
    return out;
  }

  std::unique_ptr<file_reader> open_file(const std::string& code, std::size_t index,
                                         clock_type::time_point now, file_entry* entry) override {
    const auto conn = pool_.take();
    const auto r = run(conn.get(),
                       "SELECT f.id, f.name, f.size FROM files f JOIN shares s ON s.code = f.code "
                       "WHERE f.code = $1 AND f.position = $2 AND s.expires_at > $3",
                       {{code}, {std::to_string(index)}, {std::to_string(to_seconds(now))}});
    if (PQntuples(r.get()) != 1) return nullptr;
    const auto size = static_cast<std::uint64_t>(number(r, 0, 2));
    if (entry) *entry = {text(r, 0, 1), size};
    return std::make_unique<chunk_reader>(pool_, number(r, 0, 0), size);
  }

  // One instance purges at a time; the others find the lock taken and skip their turn.
  std::size_t purge(clock_type::time_point now) override {
    const auto conn = pool_.take();
    transaction t(conn.get());
    const auto lock =
        run(conn.get(), "SELECT pg_try_advisory_xact_lock($1)", {{std::to_string(purge_lock)}});
    if (text(lock, 0, 0) != "t") return 0;
    const auto gone = run(conn.get(), "DELETE FROM shares WHERE expires_at <= $1",
                          {{std::to_string(to_seconds(now))}});
    run(conn.get(),
        (std::string("DELETE FROM files WHERE staged_at < now() - interval '") + stale_upload + "'")
            .c_str());
    run(conn.get(), "DELETE FROM lookup_misses WHERE updated < now() - interval '1 hour'");
    t.commit();
    return static_cast<std::size_t>(std::stoull(PQcmdTuples(gone.get())));
  }

  pool& connections() { return pool_; }

 private:
  std::optional<share_info> read_share(const std::string& code, clock_type::time_point now,
                                       std::vector<std::int64_t>& ids) {
    const auto conn = pool_.take();
    transaction t(conn.get(), "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    const auto head =
        run(conn.get(), "SELECT expires_at FROM shares WHERE code = $1 AND expires_at > $2",
            {{code}, {std::to_string(to_seconds(now))}});
    if (PQntuples(head.get()) != 1) return std::nullopt;
    share_info out;
    out.expires_at = clock_type::time_point(std::chrono::seconds(number(head, 0, 0)));
    const auto texts =
        run(conn.get(), "SELECT body FROM texts WHERE code = $1 ORDER BY position", {{code}});
    for (int i = 0; i < PQntuples(texts.get()); ++i) out.texts.push_back(text(texts, i, 0));
    const auto files = run(
        conn.get(), "SELECT id, name, size FROM files WHERE code = $1 ORDER BY position", {{code}});
    for (int i = 0; i < PQntuples(files.get()); ++i) {
      ids.push_back(number(files, i, 0));
      out.files.push_back({text(files, i, 1), static_cast<std::uint64_t>(number(files, i, 2))});
    }
    t.commit();
    return out;
  }

  // Creates the tables, or brings them up to date; instances that start together take turns.
  void upgrade(PGconn* conn) {
    transaction t(conn);
    run(conn, "SELECT pg_advisory_xact_lock($1)", {{std::to_string(schema_lock)}});
    run(conn, "CREATE TABLE IF NOT EXISTS veltrip_schema (version INTEGER NOT NULL)");
    const auto found = run(conn, "SELECT max(version) FROM veltrip_schema");
    const int version = PQgetisnull(found.get(), 0, 0) ? 0 : static_cast<int>(number(found, 0, 0));
    if (version > schema_version)
      throw storage_error(storage_error::kind::failed,
                          "the database was written by a newer veltrip-service (schema " +
                              std::to_string(version) + ")");
    if (version < 1) {
      run(conn, R"(CREATE TABLE shares (
                     code TEXT PRIMARY KEY, expires_at BIGINT NOT NULL))");
      run(conn, "CREATE INDEX shares_by_expiry ON shares (expires_at)");
      run(conn, R"(CREATE TABLE texts (
                     code TEXT NOT NULL REFERENCES shares (code) ON DELETE CASCADE,
                     position INTEGER NOT NULL, body TEXT NOT NULL, PRIMARY KEY (code, position)))");
      run(conn, R"(CREATE TABLE files (
                     id BIGSERIAL PRIMARY KEY,
                     code TEXT REFERENCES shares (code) ON DELETE CASCADE,
                     position INTEGER, name TEXT NOT NULL, size BIGINT NOT NULL,
                     staged_at TIMESTAMPTZ, UNIQUE (code, position)))");
      run(conn, "CREATE INDEX files_staged ON files (staged_at) WHERE staged_at IS NOT NULL");
      run(conn, R"(CREATE TABLE file_chunks (
                     file_id BIGINT NOT NULL REFERENCES files (id) ON DELETE CASCADE,
                     seq INTEGER NOT NULL, bytes BYTEA NOT NULL, PRIMARY KEY (file_id, seq)))");
      run(conn, R"(CREATE TABLE lookup_misses (
                     address TEXT PRIMARY KEY, tokens DOUBLE PRECISION NOT NULL,
                     updated TIMESTAMPTZ NOT NULL))");
      run(conn, "ALTER TABLE file_chunks ALTER COLUMN bytes SET STORAGE EXTERNAL");
      run(conn, "INSERT INTO veltrip_schema (version) VALUES (1)");
    }
    t.commit();
  }

  pool pool_;
};

// The limit on lookups that find nothing, counted in the database so that every instance
// sees the same count for an address.
class postgres_lookup_counter final : public lookup_counter {
 public:
  postgres_lookup_counter(pool& p, unsigned per_minute)
      : pool_(p),
        capacity_(std::to_string(per_minute)),
        rate_(std::to_string(per_minute / 60.0)),
        per_second_(per_minute / 60.0),
        off_(per_minute == 0) {}

  std::optional<std::chrono::seconds> refused(std::string_view address) override {
    if (off_) return std::nullopt;
    const auto conn = pool_.take();
    const auto r = run(conn.get(),
                       "SELECT LEAST($2::float8, tokens + EXTRACT(EPOCH FROM now() - updated) * "
                       "$3::float8) FROM lookup_misses WHERE address = $1",
                       {{lookup_limiter::key_of(address)}, {capacity_}, {rate_}});
    if (PQntuples(r.get()) != 1) return std::nullopt;
    const double tokens = std::stod(PQgetvalue(r.get(), 0, 0));
    if (tokens >= 1) return std::nullopt;
    return std::chrono::seconds(static_cast<long>(std::ceil((1 - tokens) / per_second_)));
  }

  bool record_miss(std::string_view address) override {
    if (off_) return false;
    const auto conn = pool_.take();
    const auto r = run(conn.get(),
                       "INSERT INTO lookup_misses AS m (address, tokens, updated) VALUES ($1, "
                       "$2::float8 - 1, now()) "
                       "ON CONFLICT (address) DO UPDATE SET tokens = LEAST($2::float8, m.tokens + "
                       "EXTRACT(EPOCH FROM now() - m.updated) * $3::float8) - 1, updated = now() "
                       "RETURNING tokens",
                       {{lookup_limiter::key_of(address)}, {capacity_}, {rate_}});
    const double tokens = std::stod(PQgetvalue(r.get(), 0, 0));
    return tokens < 1 && tokens >= 0;
  }

 private:
  pool& pool_;
  std::string capacity_, rate_;
  double per_second_;
  bool off_;
};

}  // namespace

postgres_service_store open_postgres_store(const std::string& conninfo, std::size_t connections,
                                           unsigned lookups_per_minute) {
  auto store = std::make_unique<postgres_store>(conninfo, connections);
  auto counter =
      std::make_unique<postgres_lookup_counter>(store->connections(), lookups_per_minute);
  return {std::move(store), std::move(counter)};
}

}  // namespace veltrip::service
