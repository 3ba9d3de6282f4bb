#pragma once
// The encourage-next-day notification: one coaching text, one interval after the encourage-start
// series has run all four times.

#include <asio/awaitable.hpp>

#include <cstdint>

#include "base/app.h"
#include "base/result.h"
#include "reminders/context.h"

namespace velmora::reminders {

// Starts the task that waits `minutes` and then runs once; nothing can stop it.
void schedule_encourage_next_day_job(App& app, Context& context, std::uint64_t minutes);

asio::awaitable<void> run_encourage_next_day_job(App& app, Context& context, std::uint64_t minutes);
Result<void> send_encourage_next_day_notification(App& app, Context& context);

}  // namespace velmora::reminders
