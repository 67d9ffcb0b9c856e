#include "shell/dropped_files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "shell/command_args.hpp"
#include "shell/native_text.hpp"
#include "veltrip/text.hpp"

namespace shell {

namespace fs = std::filesystem;

bool dropped_files::was_dropped(std::string_view path) const {
  return std::find(paths_.begin(), paths_.end(), path) != paths_.end();
}

std::optional<dropped_files::info> dropped_files::describe(std::string_view path) const {
  if (!was_dropped(path)) return std::nullopt;
  const fs::path file = path_from_utf8(path);
  info out;
  out.name = utf8_from_path(file.filename());
  std::error_code error;
  const auto status = fs::status(file, error);  // follows a dropped link to what it names
  if (error) {
    out.problem = "unreadable";
    out.detail = error.message();
  } else if (fs::is_directory(status)) {
    out.problem = "folder";
  } else if (!fs::is_regular_file(status)) {
    out.problem = "not_a_file";
  } else {
    out.size = fs::file_size(file, error);
    if (error) {
      out.problem = "unreadable";
      out.detail = error.message();
    } else if (std::ifstream probe(file, std::ios::binary); !probe) {
      out.problem = "unreadable";
      out.detail = std::strerror(errno);
    } else if (out.size > size_limit) {
      out.problem = "too_large";
    }
  }
  if (out.problem.empty() && media_type_) out.type = media_type_(out.name);
  return out;
}

dropped_files::chunk dropped_files::read(std::string_view path, std::uint64_t offset,
                                         std::uint64_t length) const {
  const auto about = describe(path);
  if (!about) return {{}, "not a file dropped on this window: " + std::string(path)};
  if (!about->problem.empty())
    return {{},
            "cannot read " + std::string(path) + ": " + about->problem +
                (about->detail.empty() ? "" : " (" + about->detail + ")")};
  chunk out;
  if (offset >= about->size) return out;
  length = std::min({length, chunk_limit, about->size - offset});
  std::ifstream in(path_from_utf8(path), std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  out.bytes.resize(length);
  in.read(reinterpret_cast<char*>(out.bytes.data()), static_cast<std::streamsize>(length));
  out.bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  if (in.bad()) return {{}, "cannot read " + std::string(path) + ": " + std::strerror(errno)};
  return out;
}

bool run_drop_command(const dropped_files& files, std::string_view command, command_call& call) {
  const command_args args(call);
  const auto path = args.text("path");
  if (command == "file_info") {
    if (!path) {
      call.reject(invalid_args("path", command, "expected a string"));
      return true;
    }
    const auto about = files.describe(*path);
    if (!about) {
      call.reject("not a file dropped on this window: " + *path);
      return true;
    }
    call.resolve(json{{"name", about->name},
                      {"size", about->size},
                      {"type", about->type},
                      {"problem", about->problem.empty() ? json() : json(about->problem)},
                      {"detail", about->detail}});
    return true;
  }
  if (command == "read_file") {
    const auto offset = args.integer("offset"), length = args.integer("length");
    if (!path || !offset || !length || *offset < 0 || *length < 0) {
      call.reject(invalid_args({"path", "offset", "length"}, command,
                               "expected a string and two integers of at least 0"));
      return true;
    }
    auto chunk =
        files.read(*path, static_cast<std::uint64_t>(*offset), static_cast<std::uint64_t>(*length));
    if (!chunk.error.empty())
      call.reject(chunk.error);
    else
      call.resolve(veltrip::text::base64_encode(
          std::string_view(reinterpret_cast<const char*>(chunk.bytes.data()), chunk.bytes.size())));
    return true;
  }
  return false;
}

}  // namespace shell
