#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <variant>

#include "core/result.h"

namespace tarnwick::platform {

enum class ThreadFault {
  CannotStart,  // the system refused the thread (its stack, its attributes)
  Failed,       // the body ended by an exception
};

// Runs `body` on a new thread with the given name (Linux keeps its first 15 bytes) and stack
// size, and waits for it to end.
Result<std::monostate, ThreadFault> run_on_named_thread(const std::string& name,
                                                        std::size_t stack_bytes,
                                                        std::function<void()> body);

}  // namespace tarnwick::platform
