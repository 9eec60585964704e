#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

// What a finished child left behind: its exit status and its standard output.
struct ChildRun {
  unsigned long exit_code = 0;
  std::string output;
};

// Runs the program (looked up and quoted as the agent does) with no input, captures its
// standard output (standard error goes nowhere) and waits for it without a time limit; none
// when it cannot be started.
std::optional<ChildRun> run_captured(const std::string& program,
                                     const std::vector<std::string>& args);

}  // namespace tarnwick::testing
