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

// The whole file, or none when it is missing, cannot be read or is no regular file (a pipe, a
// device, a folder), which is never waited on.
std::optional<std::string> read_whole_file(const std::string& path);

// Replaces the file's contents so that a crash or a full disk leaves either the old file or
// the new one whole: the text goes to a temporary file in the same folder, is flushed to disk
// and renamed over the target. On failure the temporary file is removed. On Windows a file that
// another program holds open without delete sharing cannot be renamed over; it is then
// truncated and rewritten in place.
bool replace_file_contents(const std::string& path, std::string_view contents);

// The name of a temporary file replace_file_contents writes beside `path`: `path`, ".tmp-",
// the process id, "-" and a counter, both in decimal.
std::string replacement_name(const std::string& path, std::uint64_t process_id,
                             std::uint64_t counter);

// Removes what replace_file_contents for `path` may have left behind when the process was
// killed mid-save: the files beside it whose names follow exactly that pattern, nothing else.
void remove_leftover_replacements(const std::string& folder, const std::string& file_name);

// Appends `line` at the file's end in one write, creating the file when missing. When the file
// does not end with "\n" (a line torn by an earlier failure), a "\n" goes first, so that the
// new line is never glued to the torn one.
bool append_line(const std::string& path, std::string_view line);

// Removes the file; false when it is not there or cannot be removed (a folder is never).
bool remove_file(const std::string& path);

// Makes a write past the process's file-size limit fail with an error instead of ending the
// process; nothing where the system has no such signal.
void ignore_file_size_signal();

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
