#pragma once
// The encourage-start series: after start, up to four coaching notifications written by the
// coach, the first three minutes after start and then one every interval, followed by the
// encourage-next-day notification. The coach switched off between runs ends the series.

#include <asio/awaitable.hpp>

#include <cstdint>

#include "base/app.h"
#include "base/result.h"
#include "reminders/context.h"

namespace velmora::reminders {

// Sets the interval of the series; the first value written stays. The start-up hook calls this
// with 120 before it starts the scheduler thread, and writes the log line of it itself.
void set_encourage_start_interval(Context& context, std::uint64_t minutes);
std::uint64_t get_encourage_start_interval(Context& context);

// Starts the series as a task of its own on the runtime; nothing can stop it.
void register_encourage_start_job(App& app, Context& context);

asio::awaitable<void> run_encourage_start_job(App& app, Context& context);
Result<void> send_encourage_start_notification(App& app, Context& context);

}  // namespace velmora::reminders
