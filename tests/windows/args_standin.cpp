// Stands in for a program the agent starts: appends its arguments as one line (separated by
// "|") to the file named by TARNWICK_STANDIN_LOG and exits with TARNWICK_STANDIN_EXIT (0 when
// unset). Tests hand over its full path.
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
  if (const char* log = std::getenv("TARNWICK_STANDIN_LOG")) {
    std::ofstream out(log, std::ios::binary | std::ios::app);
    for (int i = 1; i < argc; ++i) out << (i > 1 ? "|" : "") << argv[i];
    out << '\n';
  }
  const char* code = std::getenv("TARNWICK_STANDIN_EXIT");
  return code == nullptr ? 0 : std::atoi(code);
}
