#pragma once

namespace velmora {

// The program's start-up and shut-down: it resolves the folders and the installation settings,
// keeps to one instance per user, opens the log, the store and the shell's windows with the
// feature modules' commands, menu and start-up steps, runs until the program ends, takes the
// exit steps, saves the store and starts the program again when an update asks; the exit code.
int run(int argc, char** argv);

}  // namespace velmora
