#include "reminders/context.h"

namespace velmora::reminders {

Context::Context(std::shared_ptr<Clock> clock_, CoachingServices services_)
    : clock(std::move(clock_)),
      services(std::move(services_)),
      create_job_scheduler(
          [](App& app, std::shared_ptr<Clock> c) -> Result<std::unique_ptr<cron::JobScheduler>> {
            return cron::make_job_scheduler(app.runtime().executor(), std::move(c));
          }) {}

}  // namespace velmora::reminders
