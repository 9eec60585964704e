// Stands in for "tasklist": prints the bytes of the file named by TARNWICK_STANDIN_TASKLIST
// (fixture rows) to standard output, a line on standard error, and records its arguments, one
// per line, in TARNWICK_STANDIN_TASKLIST_ARGS when that is set.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (const char* log = std::getenv("TARNWICK_STANDIN_TASKLIST_ARGS")) {
    std::ofstream out(log, std::ios::binary | std::ios::app);
    for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
  }
  std::fputs("stand-in tasklist\n", stderr);
  const char* rows = std::getenv("TARNWICK_STANDIN_TASKLIST");
  if (rows == nullptr) return 0;
  std::ifstream in(rows, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
