#pragma once
// The one command dispatcher: matches the name, checks the arguments against the command's row,
// runs the body on the UI thread (sync) or on the shared runtime (async) and replies exactly once.

#include <nlohmann/json.hpp>

#include <string>

#include "base/command.h"

namespace velmora {

class Dispatcher {
 public:
  // Serves the rows of `table`, each with its body.
  Dispatcher(App& app, CommandTable table);

  // False when `name` is none of the commands: the shell then refuses the request itself.
  // Otherwise `reply` is called exactly once, on the UI thread for sync commands and on a worker
  // for async ones.
  bool invoke_handler(const std::string& name, const nlohmann::json& args,
                      const std::string& window, Reply reply);

 private:
  App& app_;
  const CommandTable table_;
};

}  // namespace velmora
