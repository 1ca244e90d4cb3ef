#pragma once
// The command dispatcher: a table of {name, kind, body}.
//
// Subsystems add their bodies through their own register_*_commands(Dispatcher&, ...)
// function; a name whose body is not built is simply not in the table and answers
// "Command {name} not found".
//
// Threads: dispatch() is called on the event-loop thread. A sync body runs there
// at once, inside dispatch(). An async body runs on a command pool (never on the
// event loop); dispatch() returns before it starts. Async bodies that may block
// for long (sign-in, sign-up) run on a pool of their own (Lane::slow), so they
// can never hold every thread the quick bodies need. A deferred body starts on
// the dispatching thread, must return at once and answers later through its
// Responder, from any thread: the long wait happens on a timer or a writer
// queue, not on a pool thread.
// The reply callback is called exactly once, on the thread that produced the
// reply (event loop, pool thread or whoever answers a deferred call): a caller
// that needs it elsewhere posts it there itself. No exception leaves a body: the
// dispatcher catches at the top of every call and task and replies
// "Command {name} failed: {what}".
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvanta/commands/args.hpp"
#include "korvanta/commands/reply.hpp"
#include "korvanta/util/json.hpp"

namespace korvanta::commands {

enum class Kind { sync, async, deferred };

// Where an async body runs: quick bodies share one pool; slow ones (they wait on
// the network for seconds) get their own, so they cannot starve the quick ones.
enum class Lane { quick, slow };

// What a body sees of its call.
struct CallContext {
  std::string_view window_label;  // set by the native side, never by the page
  std::string_view command;
  const json::Value& args;  // the argument object as sent (any JSON value)

  Args arguments() const { return Args(command, args); }
};

using Body = std::function<BodyResult(const CallContext&)>;
using ReplyFn = std::function<void(Reply)>;
// Runs a task on a command pool. Must not run it inline on the caller's thread.
using Spawner = std::function<void(std::function<void()>)>;

// The answer of a deferred call. Copies share one call: the first answer is the
// reply, later ones are ignored; when the last copy goes away unanswered the
// caller is told "Command {name} failed: the command ended without a reply".
// Safe to use from any thread.
class Responder {
 public:
  Responder(std::string command, ReplyFn reply);

  // Replies with the body's result; true when this was the answer.
  bool operator()(BodyResult result) const;
  bool answered() const;
  const std::string& command() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The context is only valid while the body runs: copy what the later answer needs.
using DeferredBody = std::function<void(const CallContext&, Responder)>;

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
  // Without a slow spawner, slow bodies use the quick one.
  explicit Dispatcher(Spawner spawn_quick, Spawner spawn_slow = nullptr)
      : spawn_quick_(std::move(spawn_quick)), spawn_slow_(std::move(spawn_slow)) {}

  // Adds a command; a second add of the same name replaces the first. The lane
  // only matters for async bodies.
  void add(std::string name, Kind kind, Body body, Lane lane = Lane::quick);
  // Adds a deferred command (Kind::deferred).
  void add_deferred(std::string name, DeferredBody body);

  bool contains(std::string_view name) const;
  // Sorted names of the table (what is built so far).
  std::vector<std::string> names() const;
  std::optional<Kind> kind_of(std::string_view name) const;
  std::optional<Lane> lane_of(std::string_view name) const;

  // Handles one call. Not in the table: replies "Command {name} not found" and
  // returns false (nothing else happens). Otherwise returns true; the reply comes
  // from the body (sync: before dispatch returns; async: later, from the pool;
  // deferred: whenever its Responder is answered).
  bool dispatch(Call call) const;

 private:
  struct Entry {
    Kind kind;
    Lane lane;
    Body body;              // sync and async
    DeferredBody deferred;  // deferred
  };
  void start_async(const Entry& entry, Call call) const;
  void start_deferred(const Entry& entry, Call call) const;

  Spawner spawn_quick_;
  Spawner spawn_slow_;
  std::map<std::string, Entry, std::less<>> table_;
};

// The command handler the page bridge and the test host call: dispatcher.dispatch(call).
inline bool dispatch_command(const Dispatcher& dispatcher, Call call) { return dispatcher.dispatch(std::move(call)); }

}  // namespace korvanta::commands
