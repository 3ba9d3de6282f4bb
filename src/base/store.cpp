#include "base/store.h"

#include <cerrno>
#include <map>

#include <fmt/format.h>

#include "base/files.h"
#include "base/input_file.h"
#include "base/json.h"
#include "base/logging.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLogTarget = "velmora_lib::store";

// Moves a store that cannot be used aside under a new name, so that nothing is lost and the next
// save does not overwrite it. Answers why saving must be refused when it could not be moved.
std::string keep_aside(const fs::path& file, std::string_view why) {
  const fs::path aside = aside_path(file);
  std::error_code ec;
  fs::rename(file, aside, ec);
  if (ec) {
    log::error(kLogTarget, "{} {} and could not be moved aside: {}", file.string(), why,
               ec.message());
    return fmt::format("{} {} and is kept as it is", file.string(), why);
  }
  // It may hold the tokens: whatever its mode was, it is the user's alone now. A link keeps its
  // target's mode: that file is not ours to change.
  fs::permissions(aside, fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace | fs::perm_options::nofollow, ec);
  log::error(kLogTarget, "{} {}; kept as {} and starting empty", file.string(), why,
             aside.string());
  return {};
}

std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One member a line, each value in its compact form: readable by eye, and never much larger than
// what it holds (indenting each level of a deep value would multiply its size by its depth).
std::string store_text(const nlohmann::json& data) {
  std::string out = "{";
  for (auto it = data.begin(); it != data.end(); ++it) {
    out += it == data.begin() ? "\n  " : ",\n  ";
    out += compact(it.key());
    out += ": ";
    out += compact(*it);
  }
  out += data.empty() ? "}\n" : "\n}\n";
  return out;
}

// The bytes store_text writes: "{}\n" for an empty store; otherwise "{", each member after
// "\n  " (the first) or ",\n  ", and "\n}\n". So every member costs its line with a four-byte
// separator, and the braces three bytes beside them.
constexpr std::uintmax_t kFileBytesBesideMembers = 3;
std::uintmax_t line_bytes(std::string_view key, const nlohmann::json& value) {
  return compact(nlohmann::json(key)).size() + std::string_view(": ").size() +
         compact(value).size() + std::string_view(",\n  ").size();
}

}  // namespace

// Reads the stored object. A document that cannot be read (a FIFO or anything else that is not a
// regular file included), is too large, is nested too deep or is not a JSON object is kept aside
// and the store starts empty.
Store::Loaded Store::load(const fs::path& file) {
  InputFile in(file);
  if (!in && in.error() == ENOENT) return {};
  std::error_code ec;
  const auto size = in ? fs::file_size(file, ec) : 0;
  if (!in || ec) {
    const std::string why = in ? ec.message() : in.why();
    return {nlohmann::json::object(), keep_aside(file, fmt::format("cannot be read ({})", why))};
  }
  if (size > kMaxBytes)
    return {nlohmann::json::object(),
            keep_aside(file, fmt::format("is larger than {} MiB", kMaxBytes >> 20))};
  auto doc = parse_json(in);
  if (doc && doc->is_object()) return {std::move(*doc), {}};
  return {nlohmann::json::object(), keep_aside(file, "is not a valid settings store")};
}

std::shared_ptr<Store> Store::open(const fs::path& file) {
  static std::mutex mutex;
  static std::map<fs::path, std::weak_ptr<Store>> open_stores;
  const fs::path key = fs::absolute(file).lexically_normal();
  std::lock_guard lock(mutex);
  if (auto existing = open_stores[key].lock()) return existing;
  auto store = std::make_shared<Store>(key);
  open_stores[key] = store;
  return store;
}

Store::Store(fs::path file) : file_(std::move(file)) {
  auto loaded = load(file_);
  data_ = std::move(loaded.data);
  kept_ = std::move(loaded.kept);
  file_bytes_ = kFileBytesBesideMembers;
  for (auto it = data_.begin(); it != data_.end(); ++it) {
    const auto bytes = line_bytes(it.key(), *it);
    line_bytes_.emplace(it.key(), bytes);
    file_bytes_ += bytes;
  }
}

Store::~Store() {
  {
    std::lock_guard lock(autosave_mutex_);
    stopping_ = true;
  }
  autosave_cv_.notify_all();
  if (autosave_thread_.joinable()) autosave_thread_.join();
}

std::optional<nlohmann::json> Store::get(std::string_view key) const {
  std::shared_lock lock(data_mutex_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

Result<void> Store::set(std::string_view key, nlohmann::json value) {
  // Inside the store's object a value lies one level deeper than on its own.
  if (nesting_depth(value) + 1 > kMaxJsonDepth)
    return fail(fmt::format("cannot store {}: the value is nested deeper than {} levels", key,
                            kMaxJsonDepth - 1));
  const std::uintmax_t bytes = line_bytes(key, value);
  {
    std::unique_lock lock(data_mutex_);
    const auto old = line_bytes_.find(key);
    const std::uintmax_t file_bytes =
        file_bytes_ - (old == line_bytes_.end() ? 0 : old->second) + bytes;
    if (file_bytes > kMaxBytes)
      return fail(fmt::format("cannot store {}: the store would be larger than {} MiB", key,
                              kMaxBytes >> 20));
    file_bytes_ = file_bytes;
    line_bytes_.insert_or_assign(std::string(key), bytes);
    data_[std::string(key)] = std::move(value);
  }
  changed();
  return {};
}

bool Store::remove(std::string_view key) {
  bool erased = false;
  {
    std::unique_lock lock(data_mutex_);
    if (const auto line = line_bytes_.find(key); line != line_bytes_.end()) {
      file_bytes_ -= line->second;
      line_bytes_.erase(line);
      erased = data_.erase(std::string(key)) > 0;
    }
  }
  if (erased) changed();
  return erased;
}

void Store::clear() {
  {
    std::unique_lock lock(data_mutex_);
    data_ = nlohmann::json::object();
    line_bytes_.clear();
    file_bytes_ = kFileBytesBesideMembers;
  }
  changed();
}

nlohmann::json Store::entries() const {
  std::shared_lock lock(data_mutex_);
  return data_;
}

Result<void> Store::save() {
  // One save at a time, so an older snapshot can never be renamed over a newer one.
  std::lock_guard saving(save_mutex_);
  if (!kept_.empty()) return fail(kept_);
  // The store may hold tokens: the file is the user's alone.
  if (auto error = write_file_atomically(file_, store_text(entries()), 0600))
    return fail(fmt::format("cannot write {}: {}", file_.string(), error.message()));
  return {};
}

void Store::changed() {
  {
    std::lock_guard lock(autosave_mutex_);
    ++generation_;
  }
  autosave_cv_.notify_all();
}

void Store::enable_autosave(std::chrono::milliseconds delay) {
  std::lock_guard lock(autosave_mutex_);
  if (autosave_thread_.joinable()) return;
  autosave_thread_ =
      std::thread([this, delay, saved = generation_] { autosave_loop(delay, saved); });
}

void Store::autosave_loop(std::chrono::milliseconds delay, unsigned long long saved) {
  std::unique_lock lock(autosave_mutex_);
  while (true) {
    autosave_cv_.wait(lock, [&] { return stopping_ || generation_ != saved; });
    if (stopping_) return;
    // Wait until the store has been quiet for `delay`, then save what it holds.
    unsigned long long seen;
    do {
      seen = generation_;
      if (autosave_cv_.wait_for(lock, delay, [&] { return stopping_; })) return;
    } while (generation_ != seen);
    saved = seen;
    lock.unlock();
    if (auto r = save(); !r.ok()) log::error(kLogTarget, "Automatic save failed: {}", r.error());
    lock.lock();
  }
}

}  // namespace velmora
