// Stands in for a program the agent starts: appends its arguments as one line (separated by
// "|") to the file named by TARNWICK_STANDIN_LOG and exits with TARNWICK_STANDIN_EXIT (0 when
// unset). With TARNWICK_STANDIN_ENV set, each argument names a variable and is written as
// "name=value", "name" alone when the variable is unset. Tests hand over its full path.
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
  if (const char* log = std::getenv("TARNWICK_STANDIN_LOG")) {
    std::ofstream out(log, std::ios::binary | std::ios::app);
    const bool show_env = std::getenv("TARNWICK_STANDIN_ENV") != nullptr;
    for (int i = 1; i < argc; ++i) {
      out << (i > 1 ? "|" : "") << argv[i];
      if (!show_env) continue;
      if (const char* value = std::getenv(argv[i])) out << '=' << value;
    }
    out << '\n';
  }
  const char* code = std::getenv("TARNWICK_STANDIN_EXIT");
  return code == nullptr ? 0 : std::atoi(code);
}
