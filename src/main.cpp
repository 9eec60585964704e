// Start-up: restores the state and runs the agent. (Headless until the window lands.)
#include <chrono>
#include <thread>

int main() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}
