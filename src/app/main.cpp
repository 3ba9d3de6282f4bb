#include <csignal>

#include "app/run.h"

int main(int argc, char** argv) {
  // A write to a peer or a child that has gone away is an error to handle where it happens,
  // never a reason for the whole program to end.
  std::signal(SIGPIPE, SIG_IGN);
  return velmora::run(argc, argv);
}
