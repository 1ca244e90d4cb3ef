#include "korvanta/commands/dispatcher.hpp"

#include <exception>
#include <memory>

namespace korvanta::commands {
namespace {

std::string failed_text(std::string_view command, std::string_view what) {
  std::string s = "Command ";
  s.append(command).append(" failed: ").append(what);
  return s;
}

// Runs the body and turns everything, exceptions included, into one reply.
Reply run_body(const Body& body, const CallContext& ctx) {
  try {
    BodyResult r = body(ctx);
    if (r.ok()) return Reply::success(std::move(r).value());
    return Reply::error(std::move(r).error());
  } catch (const std::exception& e) {
    return Reply::error(failed_text(ctx.command, e.what()));
  } catch (...) {
    return Reply::error(failed_text(ctx.command, "unknown exception"));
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

std::string command_not_found(std::string_view name) {
  std::string s = "Command ";
  s.append(name).append(" not found");
  return s;
}

void Dispatcher::add(std::string name, Kind kind, Body body) {
  table_.insert_or_assign(std::move(name), Entry{kind, std::move(body)});
}

bool Dispatcher::contains(std::string_view name) const { return table_.find(name) != table_.end(); }

std::optional<Kind> Dispatcher::kind_of(std::string_view name) const {
  auto it = table_.find(name);
  if (it == table_.end()) return std::nullopt;
  return it->second.kind;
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
  if (entry.kind == Kind::sync) {
    const CallContext ctx{call.window_label, call.command, call.args};
    deliver(call.reply, run_body(entry.body, ctx));
    return true;
  }
  // The task owns its call; the body is copied so the table may change meanwhile.
  auto owned = std::make_shared<Call>(std::move(call));
  auto task = [owned, body = entry.body] {
    const CallContext ctx{owned->window_label, owned->command, owned->args};
    deliver(owned->reply, run_body(body, ctx));
  };
  try {
    spawn_async_(std::move(task));
  } catch (const std::exception& e) {
    deliver(owned->reply, Reply::error(failed_text(owned->command, e.what())));
  } catch (...) {
    deliver(owned->reply, Reply::error(failed_text(owned->command, "could not start the task")));
  }
  return true;
}

}  // namespace korvanta::commands
