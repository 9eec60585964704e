#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"

namespace tarnwick::platform {

// The system's message for an error number followed by " (os error N)", for example
// "Permission denied (os error 13)".
std::string os_error_text(int code);

// The first executable regular file named `name` in the folders of PATH; none when there is
// none. Only absolute PATH entries are searched: '.', empty and relative entries, which name
// the working folder or folders below it, are skipped.
std::optional<std::string> find_on_path(std::string_view name);

// Starts `program` with `args` as its arguments (argv[0] is `program`), never through a shell,
// and returns as soon as the program runs, without waiting for it. A program without a slash is
// looked up on PATH. The child inherits the standard streams and environment but no other open
// descriptor, and is never a child of ours afterwards, so it cannot linger as a zombie and no
// wait of ours or of another thread is disturbed. A failure to start (the program missing or
// not executable included) is returned as `os_error_text`.
Result<std::monostate, std::string> start_detached(const std::string& program,
                                                   const std::vector<std::string>& args);

}  // namespace tarnwick::platform
