#pragma once
// The command dispatcher: a table of {name, kind, body}.
//
// Subsystems add their bodies through their own register_*_commands(Dispatcher&, ...)
// function; a name whose body is not built is simply not in the table and answers
// "Command {name} not found".
//
// Threads: dispatch() is called on the event-loop thread. A sync body runs there
// at once, inside dispatch(). An async body runs on the async pool (never on the
// event loop); dispatch() returns before it starts. The reply callback is called
// exactly once, on the thread that produced the reply (event loop or pool thread):
// a caller that needs it elsewhere posts it there itself. No exception leaves a
// body: the dispatcher catches at the top of every call and task and replies
// "Command {name} failed: {what}".
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvanta/commands/args.hpp"
#include "korvanta/commands/reply.hpp"
#include "korvanta/util/json.hpp"

namespace korvanta::commands {

enum class Kind { sync, async };

// What a body sees of its call.
struct CallContext {
  std::string_view window_label;  // set by the native side, never by the page
  std::string_view command;
  const json::Value& args;        // the argument object as sent (any JSON value)

  Args arguments() const { return Args(command, args); }
};

using Body = std::function<BodyResult(const CallContext&)>;
using ReplyFn = std::function<void(Reply)>;
// Runs a task on the async pool. Must not run it inline on the caller's thread.
using Spawner = std::function<void(std::function<void()>)>;

struct Call {
  std::string window_label;
  std::string command;
  json::Value args;  // normally an object; anything else counts as "no keys"
  ReplyFn reply;
};

// "Command {name} not found"
std::string command_not_found(std::string_view name);

class Dispatcher {
 public:
  explicit Dispatcher(Spawner spawn_async) : spawn_async_(std::move(spawn_async)) {}

  // Adds a command; a second add of the same name replaces the first.
  void add(std::string name, Kind kind, Body body);

  bool contains(std::string_view name) const;
  // Sorted names of the table (what is built so far).
  std::vector<std::string> names() const;
  std::optional<Kind> kind_of(std::string_view name) const;

  // Handles one call. Not in the table: replies "Command {name} not found" and
  // returns false (nothing else happens). Otherwise returns true; the reply comes
  // from the body (sync: before dispatch returns; async: later, from the pool).
  bool dispatch(Call call) const;

 private:
  struct Entry {
    Kind kind;
    Body body;
  };
  Spawner spawn_async_;
  std::map<std::string, Entry, std::less<>> table_;
};

// The command handler the page bridge and the test host call: dispatcher.dispatch(call).
inline bool dispatch_command(const Dispatcher& dispatcher, Call call) { return dispatcher.dispatch(std::move(call)); }

}  // namespace korvanta::commands
