#include "app/dispatcher.h"

namespace velmora {

Dispatcher::Dispatcher(App& app, CommandTable table) : app_(app), table_(std::move(table)) {}

bool Dispatcher::invoke_handler(const std::string& name, const nlohmann::json& args,
                                const std::string& window, Reply reply) {
  const Command* command = find_command(table_, name);
  if (!command) return false;
  serve_row(app_, command->name, command->runs, command->args, args, std::move(reply),
            [this, command, window](const nlohmann::json& owned, const Reply& answer) {
              CommandCall call{app_, Args(owned), window};
              answer(command->body(call));
            });
  return true;
}

}  // namespace velmora
