#include "app/dispatcher.h"

#include <exception>
#include <memory>

#include <fmt/format.h>

#include "app/command_table.h"
#include "base/logging.h"

namespace velmora {
namespace {

// Commands whose behaviour belongs to the table itself rather than to a feature module.
void register_app_commands(CommandRegistry& r) {
  r["authenticate"] = [](CommandCall&) -> Result<nlohmann::json> {
    return nlohmann::json("Hello auth2");
  };
  // The certificate stays in the store: removing it is left to the user.
  r["uninstall_certificate"] = [](CommandCall&) -> Result<nlohmann::json> {
    return nlohmann::json();
  };
}

Result<nlohmann::json> run_body(const CommandBody& body, CommandCall& call, std::string_view name) {
  try {
    return body(call);
  } catch (const std::exception& e) {
    log::error("velmora_lib", "Command {} failed unexpectedly: {}", name, e.what());
    return fail(fmt::format("Command {} failed unexpectedly: {}", name, e.what()));
  }
}

}  // namespace

Dispatcher::Dispatcher(App& app) : app_(app) {
  register_app_commands(bodies_);
  register_core_commands(bodies_);
  register_online_commands(bodies_);
  register_blocker_commands(bodies_);
  register_coach_commands(bodies_);
}

Dispatcher::Dispatcher(App& app, CommandRegistry bodies) : app_(app), bodies_(std::move(bodies)) {}

bool Dispatcher::invoke_handler(const std::string& name, const nlohmann::json& args,
                                const std::string& window, Reply reply) {
  const CommandSpec* command = find_command(name);
  if (!command) return false;

  if (auto refused = check_args(*command, args)) {
    reply(fail(*refused));
    return true;
  }
  auto found = bodies_.find(name);
  if (found == bodies_.end()) {
    reply(fail(fmt::format("Command {} is not available in this build", name)));
    return true;
  }
  const CommandBody& body = found->second;

  if (command->runs == Runs::Sync) {
    CommandCall call{app_, Args(args), window};
    reply(run_body(body, call, command->name));
    return true;
  }
  // The task owns a copy of the arguments: the request is gone by the time it runs.
  auto owned = std::make_shared<nlohmann::json>(args);
  app_.runtime().post([this, &body, owned, window, reply = std::move(reply), name = command->name] {
    CommandCall call{app_, Args(*owned), window};
    reply(run_body(body, call, name));
  });
  return true;
}

}  // namespace velmora
