#include "app/run.h"

#include <optional>

#include "app/dispatcher.h"
#include "app/lifecycle.h"
#include "app/menu.h"
#include "shell/shell.h"

namespace velmora {
namespace {

// The program on the shell: the composed commands, the menu and the start-up and exit steps of
// the feature modules.
class Velmora final : public shell::Program {
 public:
  void attach(App& app) override {
    app_ = &app;
    dispatcher_.emplace(app);
  }
  bool command(const std::string& name, const nlohmann::json& args, const std::string& window,
               Reply reply) override {
    return dispatcher_->invoke_handler(name, args, window, std::move(reply));
  }
  void menu(const std::string& id) override { handle_menu_event(*app_, id); }
  void ready() override { (void)setup_app(*app_, hooks_); }
  void second_launch(std::vector<std::string> args, const std::string& cwd) override {
    on_second_instance(*app_, hooks_, std::move(args), cwd);
  }
  void exiting() override { run_exit_steps(*app_, hooks_); }

 private:
  const StartupHooks hooks_ = startup_hooks();
  App* app_ = nullptr;
  std::optional<Dispatcher> dispatcher_;
};

}  // namespace

int run(int argc, char** argv) {
  Velmora program;
  return shell::run(argc, argv, program);
}

}  // namespace velmora
