/*
 * Finds a command in the table, runs its body in the way its kind asks for and turns the outcome
 * into a reply. Sync and async calls share run_body and deliver; they differ only in the thread
 * and in who owns the call. Deferred calls go through a Responder, whose copies share one State
 * with the callback and an atomic flag that lets the first answer win. Nothing here locks the
 * table, so adding commands must not overlap with lookups on another thread.
 */
#include "korvanta/commands/dispatcher.hpp"

#include <atomic>
#include <exception>
#include <memory>

namespace korvanta::commands {
namespace {

std::string failed_text(std::string_view command, std::string_view what) {
  std::string s = "Command ";
  s.append(command).append(" failed: ").append(what);
  return s;
}

// What a body that throws answers.
Reply failure_of(std::string_view command, const std::exception_ptr& e) {
  // Rethrowing is how the type behind the exception_ptr is recovered; anything not derived from
  // std::exception has no text to show.
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return Reply::error(failed_text(command, ex.what()));
  } catch (...) {
    return Reply::error(failed_text(command, "unknown exception"));
  }
}

Reply reply_of(BodyResult r) {
  if (r.ok()) return Reply::success(std::move(r).value());
  return Reply::error(std::move(r).error());
}

// Runs the body and turns everything, exceptions included, into one reply.
Reply run_body(const Body& body, const CallContext& ctx) {
  try {
    // An empty body throws std::bad_function_call here, so it too ends as a failure reply.
    return reply_of(body(ctx));
  } catch (...) {
    return failure_of(ctx.command, std::current_exception());
  }
}

// A reply callback that throws must not take the thread down with it.
void deliver(const ReplyFn& reply, Reply r) {
  if (!reply) return;
  try {
    reply(std::move(r));
  } catch (...) {
  }
}

}  // namespace

// One per deferred call, kept alive by the Responder copies.
struct Responder::State {
  std::string command;
  ReplyFn reply;
  std::atomic<bool> answered{false};

  bool answer(Reply r) {
    // exchange sets the flag and returns its old value in one step, so of several racing threads
    // just one sees false. The flag is set before the callback runs: answered() may be true while
    // the reply is still being delivered.
    if (answered.exchange(true)) return false;
    deliver(reply, std::move(r));
    return true;
  }
  ~State() {
    try {
      // Runs on the thread that drops the last copy. After an earlier answer the flag is already
      // set and this text is discarded.
      answer(Reply::error(failed_text(command, "the command ended without a reply")));
    } catch (...) {
    }
  }
};

Responder::Responder(std::string command, ReplyFn reply) : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->reply = std::move(reply);
}

bool Responder::operator()(BodyResult result) const {
  // Only saves building a reply that would be dropped; two threads can both pass this test, and
  // answer() then decides.
  if (state_->answered.load()) return false;
  return state_->answer(reply_of(std::move(result)));
}

bool Responder::answered() const { return state_->answered.load(); }

const std::string& Responder::command() const { return state_->command; }

std::string command_not_found(std::string_view name) {
  std::string s = "Command ";
  s.append(name).append(" not found");
  return s;
}

// Replaces the whole entry and leaves the deferred slot empty, so deferred commands must be added
// through add_deferred.
void Dispatcher::add(std::string name, Kind kind, Body body, Lane lane) {
  table_.insert_or_assign(std::move(name), Entry{kind, lane, std::move(body), nullptr});
}

void Dispatcher::add_deferred(std::string name, DeferredBody body) {
  table_.insert_or_assign(std::move(name), Entry{Kind::deferred, Lane::quick, nullptr, std::move(body)});
}

bool Dispatcher::contains(std::string_view name) const { return table_.find(name) != table_.end(); }

std::optional<Kind> Dispatcher::kind_of(std::string_view name) const {
  auto it = table_.find(name);
  if (it == table_.end()) return std::nullopt;
  return it->second.kind;
}

std::optional<Lane> Dispatcher::lane_of(std::string_view name) const {
  auto it = table_.find(name);
  if (it == table_.end()) return std::nullopt;
  return it->second.lane;
}

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out;
  out.reserve(table_.size());
  for (const auto& [name, entry] : table_) out.push_back(name);
  return out;
}

bool Dispatcher::dispatch(Call call) const {
  auto it = table_.find(call.command);
  if (it == table_.end()) {
    deliver(call.reply, Reply::error(command_not_found(call.command)));
    return false;
  }
  const Entry& entry = it->second;
  switch (entry.kind) {
    case Kind::sync: {
      // The context holds views into `call`, which lives until the body has returned and the reply
      // is delivered.
      const CallContext ctx{call.window_label, call.command, call.args};
      deliver(call.reply, run_body(entry.body, ctx));
      break;
    }
    case Kind::async:
      start_async(entry, std::move(call));
      break;
    case Kind::deferred:
      start_deferred(entry, std::move(call));
      break;
  }
  return true;
}

void Dispatcher::start_async(const Entry& entry, Call call) const {
  // The task owns its call; the body is copied so the table may change meanwhile.
  auto owned = std::make_shared<Call>(std::move(call));
  auto task = [owned, body = entry.body] {
    const CallContext ctx{owned->window_label, owned->command, owned->args};
    deliver(owned->reply, run_body(body, ctx));
  };
  // A slow body falls back to the quick pool when no slow spawner was given.
  const Spawner& spawn = entry.lane == Lane::slow && spawn_slow_ ? spawn_slow_ : spawn_quick_;
  try {
    spawn(std::move(task));
  } catch (const std::exception& e) {
    // The task has been moved from by now, but `owned` still holds the call, so its reply callback
    // can be reached.
    deliver(owned->reply, Reply::error(failed_text(owned->command, e.what())));
  } catch (...) {
    deliver(owned->reply, Reply::error(failed_text(owned->command, "could not start the task")));
  }
}

void Dispatcher::start_deferred(const Entry& entry, Call call) const {
  // The command is copied because the context below still views it. This local copy also means
  // that the "without a reply" answer cannot come before the body has returned.
  Responder respond(call.command, std::move(call.reply));
  const CallContext ctx{call.window_label, call.command, call.args};
  try {
    entry.deferred(ctx, respond);
  } catch (...) {
    // Whatever it handed on may still answer; the first answer wins.
    if (!respond.answered()) respond(fail(failure_of(call.command, std::current_exception()).text));
  }
}

}  // namespace korvanta::commands
