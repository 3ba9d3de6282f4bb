#include "app/dispatcher.h"

#include <memory>

namespace velmora {

Dispatcher::Dispatcher(App& app, CommandTable table) : app_(app), table_(std::move(table)) {}

bool Dispatcher::invoke_handler(const std::string& name, const nlohmann::json& args,
                                const std::string& window, Reply reply) {
  const Command* command = find_command(table_, name);
  if (!command) return false;

  if (auto refused = check_args(command->name, command->args, args)) {
    reply(fail(*refused));
    return true;
  }

  if (command->runs == Runs::Sync) {
    CommandCall call{app_, Args(args), window};
    run_guarded(command->name, reply, [&] { reply(command->body(call)); });
    return true;
  }
  // The task owns a copy of the arguments: the request is gone by the time it runs.
  auto owned = std::make_shared<nlohmann::json>(args);
  app_.runtime().post([this, command, owned, window, reply = std::move(reply)] {
    CommandCall call{app_, Args(*owned), window};
    run_guarded(command->name, reply, [&] { reply(command->body(call)); });
  });
  return true;
}

}  // namespace velmora
