#pragma once
// A command the pages can call, declared once as a complete row: its name, where it runs, its
// typed arguments and its body. Each feature module keeps its rows in one block of its
// commands.cpp; the program composes the modules' tables. One checker refuses arguments that do not
// fit, for the commands and the shell's own facilities alike, with one form of error text.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app.h"
#include "base/result.h"

namespace velmora {

enum class ArgType { Text, TextList, U16, U16List, U32, U64, I32, I64, Number, Bool, Json };

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool optional = false;
};

// Marks an argument that may be missing or null.
inline constexpr bool Optional = true;

// Empty when `args` fits `specs`; otherwise the refusal, naming the command and the key. Extra keys
// are allowed.
std::optional<std::string> check_args(std::string_view command, const std::vector<ArgSpec>& specs,
                                      const nlohmann::json& args);

// The refusal of one argument, in the checker's form, for a check of the caller's own.
std::string invalid_argument(std::string_view command, std::string_view key,
                             std::string_view expected, const nlohmann::json& got);

// The arguments of one request, checked against the command table before the body runs, so the
// readers below cannot fail for a required key.
class Args {
 public:
  explicit Args(const nlohmann::json& object) : object_(object) {}

  std::string text(std::string_view key) const { return at(key).get<std::string>(); }
  std::vector<std::string> texts(std::string_view key) const {
    return at(key).get<std::vector<std::string>>();
  }
  std::uint16_t u16(std::string_view key) const { return at(key).get<std::uint16_t>(); }
  std::uint32_t u32(std::string_view key) const { return at(key).get<std::uint32_t>(); }
  std::uint64_t u64(std::string_view key) const { return at(key).get<std::uint64_t>(); }
  std::int32_t i32(std::string_view key) const { return at(key).get<std::int32_t>(); }
  std::int64_t i64(std::string_view key) const { return at(key).get<std::int64_t>(); }
  double number(std::string_view key) const { return at(key).get<double>(); }
  const nlohmann::json& json(std::string_view key) const { return at(key); }

  // An optional argument: missing and null are both absent.
  bool has(std::string_view key) const {
    auto it = object_.find(key);
    return it != object_.end() && !it->is_null();
  }
  std::optional<std::string> opt_text(std::string_view key) const {
    return has(key) ? std::optional(text(key)) : std::nullopt;
  }
  std::optional<std::uint32_t> opt_u32(std::string_view key) const {
    return has(key) ? std::optional(u32(key)) : std::nullopt;
  }
  std::optional<std::uint64_t> opt_u64(std::string_view key) const {
    return has(key) ? std::optional(u64(key)) : std::nullopt;
  }
  // An optional argument of any JSON value: null when absent.
  nlohmann::json opt_json(std::string_view key) const {
    return has(key) ? at(key) : nlohmann::json();
  }
  // The whole argument object, for a body that reads a description whole.
  const nlohmann::json& object() const { return object_; }

 private:
  const nlohmann::json& at(std::string_view key) const { return *object_.find(key); }
  const nlohmann::json& object_;
};

struct CommandCall {
  App& app;
  Args args;
  std::string window;  // the calling window's label
};

// A body's reply: the JSON value, or the error text the page receives unchanged.
using CommandBody = std::function<Result<nlohmann::json>(CommandCall&)>;

// How a command's outcome travels back to the page.
using Reply = std::function<void(Result<nlohmann::json>)>;

// Runs one row the pages reach, a command's or a shell facility's, which replies itself: whatever
// it throws becomes its reply instead ("Command <name> failed unexpectedly: …", logged as an
// error), so that nothing a page sends ends the program. A row that threw after replying has its
// second reply dropped by the bridge.
void run_guarded(std::string_view name, const Reply& reply, const std::function<void()>& row);

enum class Runs { Sync, Async };

// Serves one request for a row the pages reach, a command's or a shell facility's: arguments that
// do not fit `specs` are refused before anything of the row runs; then `row` runs under the guard,
// on the UI thread (Sync) or on a runtime worker (Async, with a copy of the arguments: the request
// is gone by then). `row` replies itself.
using RowRun = std::function<void(const nlohmann::json& args, const Reply& reply)>;
void serve_row(App& app, std::string_view name, Runs runs, const std::vector<ArgSpec>& specs,
               const nlohmann::json& args, Reply reply, RowRun row);

struct Command {
  std::string_view name;
  Runs runs;
  std::vector<ArgSpec> args;
  CommandBody body;
};
using CommandTable = std::vector<Command>;

// The row of this exact name (case-sensitive, no trimming), or null.
const Command* find_command(const CommandTable& table, std::string_view name);

// A body's outcome as its reply: the value as JSON, null for success without one.
template <class T>
Result<nlohmann::json> as_reply(Result<T> outcome) {
  if (!outcome) return fail(outcome.error());
  return nlohmann::json(std::move(outcome).value());
}
inline Result<nlohmann::json> as_reply(const Result<void>& outcome) {
  if (!outcome) return fail(outcome.error());
  return nlohmann::json();
}

}  // namespace velmora
