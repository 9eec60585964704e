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

// Sets a variable in this process's own environment, for the libraries that run in it and the
// helper processes they start themselves; a value already there stays unless `replace`. The
// programs started through `start_detached` get the variable as it was before the first such
// call for its name: unset, or its earlier value.
void set_own_env(const std::string& name, const std::string& value, bool replace);

// Starts `program` with `args` as its arguments (argv[0] is `program`), never through a shell,
// and returns as soon as the program runs, without waiting for it. A program without a slash is
// looked up on PATH. The child inherits the standard streams but no other open descriptor, gets
// the environment less what `set_own_env` changed, and on Linux starts with every signal at
// its default action and none blocked. It is never a child of ours afterwards, so it cannot
// linger as a zombie and no wait of ours or of another thread is disturbed. A failure to start
// (the program missing or not executable included) is returned as `os_error_text`.
Result<std::monostate, std::string> start_detached(const std::string& program,
                                                   const std::vector<std::string>& args);

}  // namespace tarnwick::platform
