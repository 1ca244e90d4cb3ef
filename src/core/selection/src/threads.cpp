#include "korvanta/selection/threads.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

#include "korvanta/util/console.hpp"

namespace korvanta::selection {

void spawn_detached(const std::string& name, std::function<void()> body) {
  try {
    std::thread thread([name, body = std::move(body)] {
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      try {
        body();
      } catch (const std::exception& e) {
        console::err("❌ Selection thread " + name + " failed: " + e.what());
      } catch (...) {
        console::err("❌ Selection thread " + name + " failed");
      }
    });
    thread.detach();
  } catch (const std::system_error& e) {
    console::err(std::string("failed to spawn thread: ") + e.what());
    std::fflush(stdout);
    std::_Exit(101);
  }
}

}  // namespace korvanta::selection
