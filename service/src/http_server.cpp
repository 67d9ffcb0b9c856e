#include "http_server.hpp"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_set>

namespace veltrip::service::http {

namespace {

bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20) || x == y;
         });
}

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

using steady = std::chrono::steady_clock;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(steady::now().time_since_epoch())
      .count();
}

// What the watchdog knows of one TCP connection.
struct connection_state {
  enum phase : int { awaiting_request, receiving_headers, receiving_body, busy };
  int fd = -1;
  std::string address;
  std::atomic<int> current{awaiting_request};
  std::atomic<std::int64_t> since_ms{now_ms()};  // when the current phase began
  std::atomic<std::uint64_t> body_bytes{0};
  std::atomic<bool> dropped{false};  // the watchdog cut it

  void enter(phase p) {
    since_ms = now_ms();
    current = p;
  }
};

// One request and its reply.
struct exchange {
  connection_state* conn = nullptr;
  request req;
  bool started = false, answered = false;
  int status = 0;
  std::uint64_t bytes_in = 0, bytes_out = 0;
  std::unique_ptr<body_sink> sink;
};

std::string socket_address(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "?";
  if (!address) return text;
  if (address->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  else if (address->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
              sizeof text);
  return text;
}

// The last hop of X-Forwarded-For, which is what the proxy in front saw.
std::optional<std::string> forwarded_client(const header_list& headers) {
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
    if (!same_letters(it->first, "X-Forwarded-For")) continue;
    std::string_view value = it->second;
    if (const auto comma = value.rfind(','); comma != std::string_view::npos)
      value.remove_prefix(comma + 1);
    value = trim(value);
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> content_length(const header_list& headers) {
  const auto value = find_header(headers, "Content-Length");
  if (!value) return std::nullopt;
  std::uint64_t n = 0;
  const auto text = trim(*value);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// The library's own messages. Those about a request can quote its address, which may hold a
// share code, so they are cut down to what an operator needs.
void log_library_message(void*, const char* format, va_list args) {
  const std::string_view f = format;
  if (f.find("request for") != std::string_view::npos) return;  // the request's own line says it
  if (f.starts_with("Error processing request (HTTP response code is %u")) {
    std::fprintf(stderr, "veltrip-service: http: refused a malformed request: HTTP %u\n",
                 va_arg(args, unsigned));
    return;
  }
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  std::fprintf(stderr, "veltrip-service: http: %s\n", line.c_str());
}

unique_fd listen_socket(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string where = host + ":" + std::to_string(port);
  if (const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); rc)
    throw std::runtime_error("cannot listen on " + where + ": " + gai_strerror(rc));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, freeaddrinfo);
  unique_fd sock(socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol));
  if (!sock) throw std::runtime_error("cannot listen on " + where + ": " + std::strerror(errno));
  // SO_REUSEADDR only: a port whose old connections wait out TIME_WAIT is taken again at once,
  // and a second service on a busy port is refused (SO_REUSEPORT would let both listen).
  const int yes = 1;
  setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (bind(sock.get(), found->ai_addr, found->ai_addrlen) != 0 || listen(sock.get(), 511) != 0)
    throw std::runtime_error("cannot listen on " + where + ": " + std::strerror(errno));
  return sock;
}

int bound_port(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  if (address.ss_family == AF_INET)
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
}

// GnuTLS priorities: TLS 1.2 and 1.3, forward-secret key exchange, AEAD ciphers only.
constexpr const char* tls_priorities =
    "SECURE128:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-CIPHER-ALL:+AES-256-GCM:+AES-128-GCM:"
    "+CHACHA20-POLY1305:-MAC-ALL:+AEAD:-KX-ALL:+ECDHE-ECDSA:+ECDHE-RSA:%SERVER_PRECEDENCE";

constexpr std::size_t stream_block = 64u << 10;

stream_body file_stream(file_body file) {
  auto fd = std::make_shared<unique_fd>(std::move(file.fd));
  const std::uint64_t start = file.offset;
  return {file.length, [fd, start](std::uint64_t offset, std::span<char> out) -> std::size_t {
            for (;;) {
              const ssize_t n =
                  pread(fd->get(), out.data(), out.size(), static_cast<off_t>(start + offset));
              if (n >= 0) return static_cast<std::size_t>(n);
              if (errno != EINTR) return 0;
            }
          }};
}

}  // namespace

std::optional<std::string_view> find_header(const header_list& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (same_letters(key, name)) return value;
  return std::nullopt;
}

struct server::impl {
  server_config config;
  handler handle;
  error_reply refuse;
  request_logger log;
  unique_fd listener;
  int port = 0;
  MHD_Daemon* daemon = nullptr;

  std::mutex connections_mutex;
  std::unordered_set<connection_state*> connections;

  std::mutex watchdog_mutex;
  std::condition_variable watchdog_wake;
  bool stopping = false;
  std::thread watchdog;

  impl(server_config c, handler h, error_reply r, request_logger l)
      : config(std::move(c)), handle(std::move(h)), refuse(std::move(r)), log(std::move(l)) {}

  // --- connections --------------------------------------------------------------------------

  static void on_connection(void* cls, MHD_Connection* c, void** socket_context,
                            MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* state = new connection_state;
      if (const auto* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD))
        state->fd = info->connect_fd;
      if (const auto* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS))
        state->address = socket_address(info->client_addr);
      *socket_context = state;
      const std::lock_guard lock(self->connections_mutex);
      self->connections.insert(state);
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
      auto* state = static_cast<connection_state*>(*socket_context);
      {
        // The library closes the socket only after this returns, so the watchdog, which
        // holds this lock while it shuts a socket down, never touches a reused descriptor.
        const std::lock_guard lock(self->connections_mutex);
        self->connections.erase(state);
      }
      delete state;
      *socket_context = nullptr;
    }
  }

  // Drops connections whose request headers do not arrive in time, or whose body crawls, and
  // says now and then how many it dropped (one line per drop would let an attack flood the log).
  void watch() {
    const auto& l = config.limit;
    std::size_t slow_headers = 0, slow_bodies = 0;
    auto last_report = steady::now();
    std::unique_lock wait_lock(watchdog_mutex);
    while (!watchdog_wake.wait_for(wait_lock, std::chrono::milliseconds(250),
                                   [&] { return stopping; })) {
      const std::int64_t now = now_ms();
      {
        const std::lock_guard lock(connections_mutex);
        for (connection_state* state : connections) {
          const std::int64_t elapsed = now - state->since_ms;
          const int phase = state->current;
          bool drop = false;
          if (phase == connection_state::awaiting_request ||
              phase == connection_state::receiving_headers) {
            drop = elapsed > l.header_timeout.count() * 1000;
            if (drop && phase == connection_state::receiving_headers) ++slow_headers;
          } else if (phase == connection_state::receiving_body &&
                     elapsed > l.body_rate_grace.count() * 1000) {
            drop = state->body_bytes * 1000 <
                   l.min_body_rate * static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 1));
            if (drop) ++slow_bodies;
          }
          if (drop && !state->dropped.exchange(true)) shutdown(state->fd, SHUT_RDWR);
        }
      }
      if ((slow_headers || slow_bodies) && steady::now() - last_report > std::chrono::seconds(10)) {
        std::fprintf(stderr,
                     "veltrip-service: dropped %zu requests whose headers came too slowly and %zu "
                     "whose bodies did\n",
                     slow_headers, slow_bodies);
        slow_headers = slow_bodies = 0;
        last_report = steady::now();
      }
    }
  }

  // --- requests -----------------------------------------------------------------------------

  static void* on_request_line(void*, const char* uri, MHD_Connection* c) {
    auto* x = new exchange;
    if (const auto* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT))
      x->conn = static_cast<connection_state*>(info->socket_context);
    // The header deadline still runs from the connection's start or its last reply.
    if (x->conn) x->conn->current = connection_state::receiving_headers;
    x->req.target = uri ? uri : "";
    const auto query = x->req.target.find('?');
    x->req.path = x->req.target.substr(0, query);
    if (query != std::string::npos) x->req.query = x->req.target.substr(query + 1);
    return x;
  }

  static void on_completed(void* cls, MHD_Connection*, void** req_cls,
                           MHD_RequestTerminationCode code) {
    auto* self = static_cast<impl*>(cls);
    auto* x = static_cast<exchange*>(*req_cls);
    if (!x) return;
    *req_cls = nullptr;
    const std::unique_ptr<exchange> owner(x);
    x->sink.reset();
    if (x->conn) {
      if (x->conn->dropped && !x->answered) x->status = 408;
      x->conn->body_bytes = 0;
      x->conn->enter(connection_state::awaiting_request);
    }
    if (x->started && self->log)
      self->log({x->req, x->status, x->bytes_in, x->bytes_out,
                 code == MHD_REQUEST_TERMINATED_COMPLETED_OK && x->answered});
  }

  static MHD_Result on_request(void* cls, MHD_Connection* c, const char*, const char* method,
                               const char*, const char* upload_data, std::size_t* upload_size,
                               void** req_cls) {
    auto* self = static_cast<impl*>(cls);
    auto* x = static_cast<exchange*>(*req_cls);
    if (!x) return MHD_NO;
    bool mid_body = false;
    try {
      if (!x->started) {
        x->started = true;
        return self->begin(c, *x, method);
      }
      if (*upload_size) {
        const std::size_t n = *upload_size;
        *upload_size = 0;
        x->bytes_in += n;
        if (x->conn) x->conn->body_bytes = x->bytes_in;
        if (x->answered) return MHD_YES;  // a reply went out before the body: discard it
        if (x->bytes_in > self->config.limit.max_body_bytes) {
          // The library cannot reply in the middle of a body: the connection is cut at once
          // and nothing of the request is kept.
          x->status = 413;
          x->sink.reset();
          return MHD_NO;
        }
        mid_body = true;
        x->sink->write({upload_data, n});
        return MHD_YES;
      }
      if (x->answered) return MHD_YES;
      auto sink = std::move(x->sink);
      if (x->conn) x->conn->enter(connection_state::busy);  // storing is not a slow body
      return self->send(c, *x, sink->finish());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "veltrip-service: request failed: %s\n", e.what());
      x->sink.reset();
      x->status = 500;
      if (mid_body || x->answered) return MHD_NO;
      return self->send(c, *x,
                        self->refuse(500, "error", "the service could not complete the request"));
    }
  }

  MHD_Result begin(MHD_Connection* c, exchange& x, const char* method) {
    request& req = x.req;
    req.method = method;
    req.tls = config.tls.has_value();
    MHD_get_connection_values(
        c, MHD_HEADER_KIND,
        [](void* list, MHD_ValueKind, const char* key, const char* value) {
          static_cast<header_list*>(list)->emplace_back(key, value ? value : "");
          return MHD_YES;
        },
        &req.headers);
    req.client = x.conn ? x.conn->address : "?";
    if (config.trust_forwarded_for)
      if (auto forwarded = forwarded_client(req.headers)) req.client = std::move(*forwarded);
    if (x.conn) x.conn->enter(connection_state::busy);

    const auto length = content_length(req.headers);
    const bool chunked = find_header(req.headers, "Transfer-Encoding").has_value();
    const bool has_body = chunked || (length && *length > 0);
    if (has_body) {
      const auto encoding = req.header("Content-Encoding");
      if (encoding && !same_letters(trim(*encoding), "identity"))
        return send(c, x,
                    refuse(415, "unsupported_encoding",
                           "request bodies must not be compressed or otherwise encoded"),
                    true);
      if (length && *length > config.limit.max_body_bytes)
        return send(c, x,
                    refuse(413, "too_large", "the request is larger than this service accepts"),
                    true);
    }
    outcome result = handle(req);
    if (auto* reply = std::get_if<response>(&result))
      return send(c, x, std::move(*reply), has_body);
    x.sink = std::move(std::get<std::unique_ptr<body_sink>>(result));
    if (x.conn) {
      x.conn->body_bytes = 0;
      x.conn->enter(connection_state::receiving_body);
    }
    return MHD_YES;
  }

  static ssize_t read_stream(void* cls, std::uint64_t offset, char* out, std::size_t max) {
    auto* body = static_cast<stream_body*>(cls);
    if (offset >= body->length) return MHD_CONTENT_READER_END_OF_STREAM;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(max, body->length - offset));
    try {
      const std::size_t n = body->read(offset, {out, want});
      if (n == 0) return MHD_CONTENT_READER_END_WITH_ERROR;
      return static_cast<ssize_t>(n);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "veltrip-service: reply failed: %s\n", e.what());
      return MHD_CONTENT_READER_END_WITH_ERROR;
    }
  }

  // Queues the reply. `close` ends the connection after it (a body that is not read).
  MHD_Result send(MHD_Connection* c, exchange& x, response reply, bool close = false) {
    MHD_Response* r = nullptr;
    std::uint64_t length = 0;
    if (auto* text = std::get_if<std::string>(&reply.body)) {
      length = text->size();
      r = MHD_create_response_from_buffer(text->size(), text->data(), MHD_RESPMEM_MUST_COPY);
    } else if (auto* file = std::get_if<file_body>(&reply.body); file && !config.tls) {
      // Plain HTTP: the library sends the file with sendfile().
      length = file->length;
      const int fd = file->fd.release();
      r = MHD_create_response_from_fd_at_offset64(file->length, fd, file->offset);
      if (!r) ::close(fd);
    } else {
      // Over TLS the library would read a file 4 KiB at a time and send a record for each;
      // read it in large slices instead, like any other streamed body.
      if (auto* f = std::get_if<file_body>(&reply.body)) reply.body = file_stream(std::move(*f));
      auto* stream = new stream_body(std::move(std::get<stream_body>(reply.body)));
      length = stream->length;
      r = MHD_create_response_from_callback(stream->length, stream_block, read_stream, stream,
                                            [](void* p) { delete static_cast<stream_body*>(p); });
      if (!r) delete stream;
    }
    if (!r) return MHD_NO;
    for (const auto& [name, value] : config.headers_on_every_reply)
      MHD_add_response_header(r, name.c_str(), value.c_str());
    for (const auto& [name, value] : reply.headers)
      MHD_add_response_header(r, name.c_str(), value.c_str());
    if (close) MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued = MHD_queue_response(c, static_cast<unsigned>(reply.status), r);
    MHD_destroy_response(r);
    if (queued == MHD_YES) {
      x.answered = true;
      x.status = reply.status;
      x.bytes_out = length;
    }
    return queued;
  }

  void start() {
    listener = listen_socket(config.host, config.port);
    port = bound_port(listener.get());
    const auto& l = config.limit;
    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&log_library_message), this},
        {MHD_OPTION_LISTEN_SOCKET, listener.get(), nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(l.max_connections), nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(l.idle_timeout.count()), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(l.connection_memory), nullptr},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&on_connection), this},
        {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&on_request_line), this},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&on_completed), this},
    };
    if (l.max_connections_per_address)
      options.push_back({MHD_OPTION_PER_IP_CONNECTION_LIMIT,
                         static_cast<intptr_t>(l.max_connections_per_address), nullptr});
    if (l.threads > 1)
      options.push_back({MHD_OPTION_THREAD_POOL_SIZE, static_cast<intptr_t>(l.threads), nullptr});
    unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG;
    if (config.tls) {
      flags |= MHD_USE_TLS;
      options.push_back(
          {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(config.tls->certificate_pem.c_str())});
      options.push_back(
          {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(config.tls->key_pem.c_str())});
      options.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(tls_priorities)});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &on_request, this, MHD_OPTION_ARRAY,
                              options.data(), MHD_OPTION_END);
    if (!daemon)
      throw std::runtime_error(config.tls ? "cannot start HTTPS: check the certificate and the key"
                                          : "cannot start the HTTP server");
    watchdog = std::thread([this] { watch(); });
  }

  void stop() {
    if (watchdog.joinable()) {
      {
        const std::lock_guard lock(watchdog_mutex);
        stopping = true;
      }
      watchdog_wake.notify_all();
      watchdog.join();
    }
    if (daemon) MHD_stop_daemon(daemon);
    daemon = nullptr;
  }
};

server::server(server_config config, handler handle, error_reply refuse, request_logger log)
    : impl_(std::make_unique<impl>(std::move(config), std::move(handle), std::move(refuse),
                                   std::move(log))) {
  impl_->start();
}

server::~server() {
  impl_->stop();
}

int server::port() const {
  return impl_->port;
}

}  // namespace veltrip::service::http
