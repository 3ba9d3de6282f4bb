#pragma once
// A real PAC engine (pacparser) for the tests of the PAC file.

#include <pacparser.h>

#include <optional>
#include <string>

namespace velmora::testing {

// Parses one script; find() answers what it returns for a host.
class PacEngine {
 public:
  explicit PacEngine(const std::string& script) {
    pacparser_init();
    parsed_ = pacparser_parse_pac_string(script.c_str()) != 0;
  }
  ~PacEngine() { pacparser_cleanup(); }
  PacEngine(const PacEngine&) = delete;
  PacEngine& operator=(const PacEngine&) = delete;
  bool parsed() const { return parsed_; }
  std::optional<std::string> find(const std::string& host) {
    const std::string url = "http://" + host + "/";
    const char* answer = pacparser_find_proxy(url.c_str(), host.c_str());
    return answer ? std::optional<std::string>(answer) : std::nullopt;
  }

 private:
  bool parsed_ = false;
};

}  // namespace velmora::testing
