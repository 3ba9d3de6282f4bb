// How far the session countdown's ticks stray from their schedule while every core it may use is
// busy.
// Tick k is due k seconds after the start. Beside ours run, in the same process on the same loaded
// machine, a bare thread that sleeps until each due time (what the system itself achieves: the
// floor for any countdown) and the peer, a countdown that sleeps one second after each tick.
//
//   timer_drift [seconds]   (default 120)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/app.h"
#include "base/cores.h"
#include "core/timer.h"

namespace {
using namespace velmora;
using Steady = std::chrono::steady_clock;

// Just enough of the program for the countdown: it records when each tick was sent.
class TickRecorder : public App {
 public:
  void emit(std::string_view event, const nlohmann::json& payload) override {
    const auto now = Steady::now();
    if (event != "timer-tick") return;
    std::lock_guard lock(mutex_);
    ticks_.push_back(now);
    if (payload.at("remaining") == 0) done_ = true;
  }
  std::shared_ptr<Window> window(std::string_view) override { return nullptr; }
  Store& store() override { return store_; }
  const Folders& folders() const override { return folders_; }
  Result<void> notify(const std::string&, const std::string&) override { return {}; }
  Result<void> open_url(const std::string&) override { return {}; }
  Runtime& runtime() override { return runtime_; }
  CameraPermissions& camera_permissions() override { return camera_; }
  void post_to_ui(std::function<void()> work) override { work(); }
  void exit(int) override {}

  bool done() {
    std::lock_guard lock(mutex_);
    return done_;
  }
  std::vector<Steady::time_point> ticks() {
    std::lock_guard lock(mutex_);
    return ticks_;
  }

 private:
  std::mutex mutex_;
  std::vector<Steady::time_point> ticks_;
  bool done_ = false;
  Store store_{std::filesystem::temp_directory_path() / "timer_drift_unused_store.json"};
  Folders folders_;
  CameraPermissions camera_;
  Runtime runtime_;
};

struct Deviations {
  double median_ms, max_ms, first_ms, last_ms;
  double growth_ms;  // median of the last ten ticks minus median of the first ten
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Deviations deviations(const std::vector<Steady::time_point>& ticks, Steady::time_point start) {
  std::vector<double> ms;
  for (size_t k = 0; k < ticks.size(); ++k)
    ms.push_back(
        std::chrono::duration<double, std::milli>(ticks[k] - start - std::chrono::seconds(k))
            .count());
  const size_t ten = std::min<size_t>(10, ms.size());
  return {median(ms), *std::max_element(ms.begin(), ms.end()), ms.front(), ms.back(),
          median({ms.end() - ten, ms.end()}) - median({ms.begin(), ms.begin() + ten})};
}

void print(const char* name, const Deviations& d) {
  std::printf("%-26s median %8.3f   max %8.3f   first %8.3f   last %8.3f   growth %+8.3f (ms)\n",
              name, d.median_ms, d.max_ms, d.first_ms, d.last_ms, d.growth_ms);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t seconds = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 120;
  if (seconds < 2) {
    std::fprintf(stderr, "timer_drift: give at least 2 seconds\n");
    return 2;
  }
  const unsigned cores = usable_cores();

  // Keep every core busy for the whole run.
  std::atomic<bool> stop{false};
  std::vector<std::thread> load;
  for (unsigned i = 0; i < cores; ++i)
    load.emplace_back([&stop] {
      volatile std::uint64_t x = 0;
      while (!stop.load(std::memory_order_relaxed)) x = x * 6364136223846793005ull + 1;
    });

  TickRecorder app;
  TimerHandle handle;
  std::vector<Steady::time_point> peer_ticks;
  const auto start = Steady::now();
  start_timer(app, handle, seconds);
  std::vector<Steady::time_point> floor_ticks;
  std::thread floor([&] {
    for (std::uint64_t k = 0; k < seconds; ++k) {
      std::this_thread::sleep_until(start + std::chrono::seconds(k));
      floor_ticks.push_back(Steady::now());
    }
  });
  std::thread peer([&] {
    for (std::uint64_t k = 0; k < seconds; ++k) {
      peer_ticks.push_back(Steady::now());
      if (k + 1 < seconds) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
  peer.join();
  floor.join();
  while (!app.done()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  for (auto& t : load) t.join();

  const auto ticks = app.ticks();
  std::printf("timer_drift: %llu ticks while %u busy threads hold %u cores\n",
              static_cast<unsigned long long>(ticks.size()), cores, cores);
  // The countdown's schedule starts with its first tick, sent as soon as its task first runs:
  // its lateness is counted from there, and the delay of that first tick is shown on its own.
  const auto ours = deviations(ticks, ticks.front());
  std::printf("countdown's first tick came %.3f ms after start_timer\n",
              std::chrono::duration<double, std::milli>(ticks.front() - start).count());
  const auto naive = deviations(peer_ticks, start);
  const auto system = deviations(floor_ticks, start);
  print("countdown", ours);
  print("bare thread (system floor)", system);
  print("sleep-after-tick peer", naive);
  // The bare thread is what the system gives any countdown on this machine at this moment, so
  // the goals are stated against it rather than as fixed bounds.
  const bool median_met = ours.median_ms - system.median_ms <= 0.5;
  const bool max_met = ours.max_ms <= system.max_ms + 2;
  // Lateness that falls over the run is no drift: only growth counts, against the bare thread's
  // own growth, if it had any.
  const bool growth_met = ours.growth_ms <= std::max(system.growth_ms, 0.0) + 0.5;
  std::printf("goal median within 0.5 ms of the bare thread's: %s (%+.3f ms)\n",
              median_met ? "met" : "NOT met", ours.median_ms - system.median_ms);
  std::printf("goal max within the bare thread's + 2 ms: %s (%+.3f ms)\n",
              max_met ? "met" : "NOT met", ours.max_ms - system.max_ms);
  std::printf("goal no growth beyond the bare thread's: %s (%+.3f ms, the bare thread %+.3f ms)\n",
              growth_met ? "met" : "NOT met", ours.growth_ms, system.growth_ms);
  std::printf("last-tick deviation, peer / countdown: %.1f\n",
              naive.last_ms / std::max(ours.last_ms, 0.001));
  std::printf("ratio median lateness, countdown / bare thread: %.2f\n",
              ours.median_ms / std::max(system.median_ms, 0.001));
  return 0;
}
