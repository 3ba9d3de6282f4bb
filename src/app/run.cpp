#include "app/run.h"

#include <optional>
#include <thread>

#include "app/command_table.h"
#include "app/dispatcher.h"
#include "app/lifecycle.h"
#include "app/menu.h"
#include "app/program_state.h"
#include "base/acceptor.h"
#include "shell/shell.h"

namespace velmora {
namespace {

// The program on the shell: the composed commands, the menu and the start-up and exit steps of
// the feature modules, all working on the one program state.
class Velmora final : public shell::Program {
 public:
  explicit Velmora(ProgramState& state) : state_(state), hooks_(startup_hooks(state)) {}

  void attach(App& app) override {
    app_ = &app;
    dispatcher_.emplace(app, compose_commands(state_));
  }
  bool command(const std::string& name, const nlohmann::json& args, const std::string& window,
               Reply reply) override {
    return dispatcher_->invoke_handler(name, args, window, std::move(reply));
  }
  void menu(const std::string& id) override { handle_menu_event(*app_, id); }
  void ready() override { (void)setup_app(*app_, hooks_, scheduler_start_); }
  void second_launch(std::vector<std::string> args, const std::string& cwd) override {
    on_second_instance(*app_, hooks_, std::move(args), cwd);
  }
  void exiting() override {
    run_exit_steps(*app_, hooks_);
    // The scheduler start-up registers its jobs and returns: it never waits on anything slow.
    if (scheduler_start_.joinable()) scheduler_start_.join();
  }

 private:
  ProgramState& state_;
  const StartupHooks hooks_;
  App* app_ = nullptr;
  std::optional<Dispatcher> dispatcher_;
  std::thread scheduler_start_;
};

}  // namespace

int run(int argc, char** argv) {
  // The servers cap their connections below the descriptor limit: give them the most room.
  raise_descriptor_limit();
  ProgramState state;
  Velmora program(state);
  return shell::run(argc, argv, program);
}

}  // namespace velmora
