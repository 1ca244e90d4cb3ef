#pragma once
// One piece of work on an Asio context's threads at a later time. The timer
// keeps itself alive until it fires; when the context stops first, the work is
// dropped unrun (and whatever it holds is released with the context).
#include <asio/io_context.hpp>
#include <chrono>
#include <functional>

namespace korvanta::util {

void run_at(asio::io_context& io, std::chrono::steady_clock::time_point at, std::function<void()> work);
void run_after(asio::io_context& io, std::chrono::steady_clock::duration delay, std::function<void()> work);

}  // namespace korvanta::util
