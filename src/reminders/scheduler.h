#pragma once
// The scheduler start-up: once per process, create the job scheduler, start the encourage-start
// series, register the daily reminders, start the scheduler, keep it, and greet the user.
// The start-up hook calls set_encourage_start_interval (encourage_start.h) and then runs
// start_scheduler on a thread of its own without waiting for it.

#include <asio/awaitable.hpp>

#include "base/app.h"
#include "base/result.h"
#include "reminders/context.h"

namespace velmora::reminders {

// The body of the scheduler start-up thread: runs init_scheduler and logs its outcome; never
// fails towards its caller. What it starts runs on the shared runtime.
void start_scheduler(App& app, Context& context);

Result<void> init_scheduler(App& app, Context& context);

// Two seconds after a successful start-up: the greeting for the local hour.
asio::awaitable<void> send_initial_greeting(App& app, Context& context);

}  // namespace velmora::reminders
