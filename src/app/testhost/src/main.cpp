// korvanta-testhost: the program's start-up without the desktop, serving the
// embedded pages and the commands over HTTP on 127.0.0.1 for browser and
// black-box tests. Built, never installed.
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <charconv>
#include <csignal>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "korvanta/app/register_all.hpp"
#include "korvanta/app/runtime.hpp"
#include "korvanta/app/search_index_task.hpp"
#include "korvanta/app/startup.hpp"
#include "korvanta/clips/object_sweeper.hpp"
#include "korvanta/autostart/xdg_autostart.hpp"
#include "korvanta/testhost/http_server.hpp"
#include "korvanta/testhost/routes.hpp"
#include "korvanta/testhost/test_host_handle.hpp"
#include "korvanta/util/console.hpp"
#include "korvanta/util/env.hpp"

#ifdef KORVANTA_HAVE_ASSETS
#include "korvanta/assets/lookup.hpp"
#endif

namespace {

using namespace korvanta;

// Answers 0 when no option is given, the last value when --port is repeated, and nothing for any
// other argument, including a trailing --port without a value.
std::optional<unsigned short> parse_port(int argc, char** argv) {
  unsigned short port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      const std::string_view v = argv[++i];
      auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
      // The whole text must be digits that fit an unsigned short: "8080" gives 8080, "80x" stops
      // before the x, and "70000" is out of range.
      if (ec != std::errc() || ptr != v.data() + v.size()) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return port;
}

testhost::AssetLookup asset_lookup() {
#ifdef KORVANTA_HAVE_ASSETS
  return [](std::string_view path, bool head_only) {
    auto found = assets::lookup(path);
    if (!found) return testhost::HttpResponse{404, "text/plain; charset=utf-8", found.error(), head_only};
    return testhost::HttpResponse{200, found->content_type, std::move(found->body), head_only};
  };
#else
  // A null function is what make_routes tests for before it answers 404 to page requests.
  return nullptr;
#endif
}

[[noreturn]] void run(unsigned short requested_port) {
  app::Runtime runtime;
  auto pool = app::open_database_or_exit();
  // Runs until the process exits (the test host ends without an orderly shutdown).
  auto long_text_pieces = app::spawn_search_index_step(runtime, pool);
  auto object_sweeper = clips::start_object_sweeper(pool);

  asio::io_context loop;  // the test host's event loop: the server and every sync body
  // The handle posts to and stops this loop through a reference, so the loop is declared first.
  static testhost::TestHostHandle handle(loop);
  static const auto settings = settings::LocalSettingsFile::for_app();
  static commands::Dispatcher dispatcher(runtime.command_spawner(), runtime.slow_command_spawner());
  static auto launch_at_login = autostart::XdgAutostart::for_user(autostart::own_executable());
  app::register_all_commands(dispatcher, app::AppDeps{handle, pool, settings, &runtime.io(), &launch_at_login, object_sweeper});
  app::load_process_flags(handle, settings);

  // The routes keep references to the dispatcher and the handle, so both must outlive the server.
  testhost::HttpServer server(loop, testhost::make_routes(dispatcher, handle, asset_lookup()));
  auto port = server.listen(requested_port);
  if (!port) app::fatal("❌ Test host cannot start: " + port.error());

  asio::signal_set signals(loop, SIGINT, SIGTERM);
  // An error code here means the wait was cancelled, not that a signal came. A real signal stops
  // the loop, so run() below returns.
  signals.async_wait([&](const asio::error_code& ec, int) {
    if (!ec) handle.request_exit(0);
  });

  console::out("🧪 Test host listening on http://127.0.0.1:" + std::to_string(*port));
  // An exception thrown by a handler leaves loop.run() without stopping the loop, so it can be run
  // again at once. A normal return ends the wait.
  for (;;) {
    try {
      loop.run();
      break;
    } catch (const std::exception& e) {
      console::err(std::string("⚠️ Test host event loop: ") + e.what());
    }
  }
  // Without a recorded exit request the code is 0.
  app::exit_process(handle.exit_code().value_or(0));
}

}  // namespace

int main(int argc, char** argv) {
  korvanta::env::load_dotenv_at_startup();
  // Writing to a connection the browser has closed then fails with an error instead of killing the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  const auto port = parse_port(argc, argv);
  if (!port) {
    korvanta::console::err("usage: korvanta-testhost [--port N]");
    return 2;
  }
  // Catches what start-up throws, such as a worker thread that cannot be started; exceptions from
  // the running loop are handled inside run().
  try {
    run(*port);
  } catch (const std::exception& e) {
    korvanta::app::fatal(std::string("❌ Fatal error: ") + e.what());
  }
}
