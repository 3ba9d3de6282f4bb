#pragma once
// The desktop shell's one entry point: it resolves the folders and the installation settings,
// keeps to one instance per user, opens the store and the windows, runs the GTK main loop until
// the program ends, saves the store and hands back the exit code. What the program does in
// between it learns from `Program`.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "base/app.h"
#include "base/command.h"

namespace velmora::shell {

// The program's part. Every call comes on the UI thread.
class Program {
 public:
  virtual ~Program() = default;
  // Once the App exists, before any window or command.
  virtual void attach(App& app) = 0;
  // A page's request; false when `name` is none of the program's commands. `reply` is called
  // exactly once.
  virtual bool command(const std::string& name, const nlohmann::json& args,
                       const std::string& window, Reply reply) = 0;
  virtual void menu(const std::string& id) = 0;
  // The windows exist and the main loop is about to run.
  virtual void ready() = 0;
  // A later launch handed over its arguments and working directory.
  virtual void second_launch(std::vector<std::string> args, const std::string& cwd) = 0;
  // The main loop has ended; the store is saved after this.
  virtual void exiting() = 0;
};

// Runs the program on the desktop; the exit code.
int run(int argc, char** argv, Program& program);

}  // namespace velmora::shell
