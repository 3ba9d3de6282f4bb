// Stands in for the presence-detector program in tests. It records its arguments and then follows
// the script `presence_detector.script` beside it, one directive a line:
//   out TEXT        a line on standard output        err TEXT   a line on standard error
//   outhex HEX      raw bytes and a line end on standard output
//   outlast TEXT    TEXT on standard output without a line end, as a program's last words
//   many STREAM N TEXT  TEXT N times over on "out" or "err" and then a line end, or on "outlast"
//                   without one
//   hold MS         leaves a process behind that keeps the output open for MS milliseconds
//   wait-stop PATH  waits until the file PATH exists, then ends with code 0
//   hang            waits until it is killed
// At the end of the script it exits with code 0.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const fs::path dir = fs::path(argv[0]).parent_path();
  {
    std::ofstream args(dir / "presence_detector.args", std::ios::app);
    for (int i = 1; i < argc; ++i) args << (i > 1 ? " " : "") << argv[i];
    args << "\n";
  }
  std::ifstream script(dir / "presence_detector.script");
  std::string line;
  while (std::getline(script, line)) {
    const auto space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (word == "out") {
      std::cout << rest << std::endl;
    } else if (word == "err") {
      std::cerr << rest << std::endl;
    } else if (word == "outhex") {
      for (size_t i = 0; i + 1 < rest.size(); i += 2)
        std::cout.put(static_cast<char>(std::stoi(rest.substr(i, 2), nullptr, 16)));
      std::cout << std::endl;
    } else if (word == "outlast") {
      std::cout << rest << std::flush;
    } else if (word == "many") {
      std::istringstream words(rest);
      std::string stream, text;
      long count = 0;
      words >> stream >> count >> text;
      std::ostream& to = stream == "err" ? std::cerr : std::cout;
      for (long i = 0; i < count; ++i) to << text;
      if (stream == "outlast")
        to << std::flush;
      else
        to << std::endl;
    } else if (word == "hold") {
      if (::fork() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(rest)));
        std::_Exit(0);
      }
    } else if (word == "wait-stop") {
      while (!fs::exists(rest)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return 0;
    } else if (word == "hang") {
      while (true) ::pause();
    }
  }
  return 0;
}
