#pragma once

namespace velmora {

// Assembles the program on the desktop shell and runs it until it ends; the exit code.
int run(int argc, char** argv);

}  // namespace velmora
