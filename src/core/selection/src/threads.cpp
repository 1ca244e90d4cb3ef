/*
 * Starts a thread whose body is wrapped so that an exception is printed; one that left the thread
 * function would end the process.
 */
#include "korvanta/selection/threads.hpp"

#include <pthread.h>

#include <exception>
#include <system_error>

#include "korvanta/util/console.hpp"

namespace korvanta::selection {

Result<std::thread> spawn_named(const std::string& name, std::function<void()> body) {
  try {
    return std::thread([name, body = std::move(body)] {
      // Linux refuses a longer name outright, so it is cut here, while the messages print it
      // whole.
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      try {
        body();
      } catch (const std::exception& e) {
        console::err("❌ Selection thread " + name + " failed: " + e.what());
      } catch (...) {
        console::err("❌ Selection thread " + name + " failed");
      }
    });
  } catch (const std::system_error& e) {
    return fail(std::string("failed to spawn thread: ") + e.what());
  }
}

}  // namespace korvanta::selection
