#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// Joins two path parts with the platform's separator, none when the left part is empty or
// already ends in a separator.
std::string join_path(std::string_view left, std::string_view right);

// Creates the folder and its missing parents; true when it exists afterwards.
bool create_folders(const std::string& path);

// The whole file, or none when it is missing or cannot be read.
std::optional<std::string> read_whole_file(const std::string& path);

// Replaces the file's contents so that a crash or a full disk leaves either the old file or
// the new one whole: the text goes to a temporary file in the same folder, is flushed to disk
// and renamed over the target. On failure the temporary file is removed. On Windows a file that
// another program holds open without delete sharing cannot be renamed over; it is then
// truncated and rewritten in place.
bool replace_file_contents(const std::string& path, std::string_view contents);

// Appends the bytes at the file's end in one write, creating the file when missing.
bool append_to_file(const std::string& path, std::string_view bytes);

// True when the path names a regular file, links followed.
bool is_regular_file(const std::string& path);

// What tells one version of a file from the next without reading it.
struct FileIdentity {
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // last write time, in the platform's own steps and epoch
  std::uint64_t file_id = 0;  // the inode, or the volume's file index
  bool operator==(const FileIdentity&) const = default;
};

// The identity of a regular file, links followed; none when the path names no regular file.
std::optional<FileIdentity> regular_file_identity(const std::string& path);

}  // namespace tarnwick::platform
