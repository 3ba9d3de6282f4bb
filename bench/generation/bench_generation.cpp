// Measures a coaching request's generation as the program makes it against llama.cpp's own
// `simple` example, and download_model_file against curl fetching the same file from a loopback
// server, each side's file flushed to disk before its time stops. Prints the ratios last.
//
// Generation: every coaching request loads the model, creates its context of 2048 tokens,
// generates once and frees both; so does `simple` as setup builds it (its context set to the same
// 2048 tokens, decoding on as many threads as generate_text). Each run of either side is a fresh
// process, so that neither reuses memory a previous run touched: the time counted is the whole
// process, from its start until it has ended. Both compute on one thread per core this process may
// use (run it under taskset to measure fewer). Both run on one random-weight model with the same
// prompt and the same number of generated tokens (50 and 150, the least and the most any caller
// asks for), taking turns, after a warm-up run of each; the medians count.
//
// What differs by design is shown beside the ratios, measured on its own: the program samples
// over the whole vocabulary with a fresh distribution sampler per token where simple picks
// greedily. The context's creation (its KV cache allocated and zero-filled) is shown too: both
// sides pay it once per run.
#include <fcntl.h>
#include <fmt/format.h>
#include <httplib.h>
#include <llama.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/cores.h"
#include "coach/download.h"
#include "coach/generation.h"
#include "coach/model.h"
#include "fake_app.h"
#include "tiny_model.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace velmora;

namespace {

constexpr int kTokenCounts[] = {50, 150};
constexpr int kRounds = 11;
constexpr int kContextRuns = 5;
constexpr int kDownloadRounds = 5;
constexpr size_t kDownloadBytes = size_t(512) << 20;
const std::string kPrompt = "Write a short note about deep work.";

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The threads generate_text computes on here: one per core this process may use. simple is told
// the same count through its environment.
int threads() {
  return static_cast<int>(usable_cores());
}
constexpr const char* kSimpleThreads = "LLAMA_SIMPLE_THREADS";

struct Run {
  double seconds = -1;  // from the start of the process until it was reaped
  bool ok = false;      // it ended with status 0
  std::string output;   // its standard output and error together
};

// Runs `argv` as a process of its own, without a shell in between.
Run run_process(const std::vector<std::string>& argv) {
  Run run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const auto start = Clock::now();
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0)
      run.output.append(buf, static_cast<size_t>(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.seconds = seconds_since(start);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  ::close(out[0]);
  return run;
}

// One coaching request's generation, as the program makes it: the model loaded, one
// generate_text (which creates the context), both freed. Checks that all `tokens` were written:
// every token of the random model is one " w<number>" word.
int request(const fs::path& model_path, int tokens) {
  auto answer = [&]() -> Result<std::string> {
    auto model = coach::load_model(model_path);
    if (!model) return fail(model.error());
    return coach::generate_text(*model, kPrompt, static_cast<uint32_t>(tokens));
  }();
  if (!answer) {
    std::cerr << answer.error() << "\n";
    return 1;
  }
  int words = 0;
  for (size_t at = 0; (at = answer->find(" w", at)) != std::string::npos; ++at) ++words;
  if (words != tokens) {
    std::cerr << "generate_text stopped after " << words << " tokens\n";
    return 1;
  }
  return 0;
}

// Seconds of one request of ours in a fresh process; negative when it failed.
double ours_seconds(const std::string& self, const fs::path& model_path, int tokens) {
  const Run run = run_process({self, "request", model_path.string(), std::to_string(tokens)});
  if (!run.ok) {
    std::cerr << "the request failed:\n" << run.output << "\n";
    return -1;
  }
  return run.seconds;
}

// Seconds of one run of simple in a fresh process; negative when it failed or generated fewer
// than `tokens` tokens.
double simple_seconds(const fs::path& model_path, int tokens) {
  const Run run = run_process(
      {VELMORA_LLAMA_SIMPLE, "-m", model_path.string(), "-n", std::to_string(tokens), kPrompt});
  std::smatch m;
  if (!run.ok || !std::regex_search(run.output, m, std::regex(R"(decoded (\d+) tokens in)"))) {
    std::cerr << "llama-simple failed:\n" << run.output << "\n";
    return -1;
  }
  std::smatch t;
  if (!std::regex_search(run.output, t, std::regex(R"(threads: (\d+))")) ||
      std::stoi(t[1]) != threads()) {
    std::cerr << "llama-simple did not compute on the " << threads()
              << " threads it was given (an older build: run scripts/deps/10-llama)\n";
    return -1;
  }
  if (std::stoi(m[1]) != tokens) {
    std::cerr << "llama-simple stopped after " << m[1] << " tokens\n";
    return -1;
  }
  return run.seconds;
}

// Prints the seconds of creating and freeing one context with the program's parameters, in this
// process, on a model loaded just before: what a request pays before its prompt.
int context(const fs::path& model_path) {
  auto model = coach::load_model(model_path);
  if (!model) return 1;
  llama_context_params params = llama_context_default_params();
  params.n_ctx = 2048;
  params.n_batch = 512;
  params.n_threads = threads();
  params.n_threads_batch = std::min(params.n_threads_batch, params.n_threads);
  const auto start = Clock::now();
  llama_context* ctx = llama_init_from_model(model->get(), params);
  if (!ctx) return 1;
  llama_free(ctx);
  std::printf("%.6f\n", seconds_since(start));
  return 0;
}

// Median seconds of a context's creation, each in a fresh process.
double context_seconds(const std::string& self, const fs::path& model_path) {
  std::vector<double> times;
  for (int i = 0; i < kContextRuns; ++i) {
    const Run run = run_process({self, "context", model_path.string()});
    // The figure is the last line; the model's loading logs before it.
    const auto last =
        run.output.find_last_of('\n', run.output.size() >= 2 ? run.output.size() - 2 : 0);
    if (run.ok)
      times.push_back(std::atof(run.output.c_str() + (last == std::string::npos ? 0 : last + 1)));
  }
  return times.empty() ? -1 : median(times);
}

// Median seconds of one sampling step over `n_vocab` logits: ours as the program specifies it
// (every logit divided by 0.7, a fresh distribution sampler over the whole vocabulary), or
// simple's greedy pick.
double sampling_seconds(size_t n_vocab, bool ours_step) {
  std::mt19937 rng(7);
  std::normal_distribution<float> spread(0.0f, 5.0f);
  std::vector<float> logits(n_vocab);
  for (auto& l : logits) l = spread(rng);
  std::vector<llama_token_data> candidates(n_vocab);
  llama_sampler* greedy = llama_sampler_init_greedy();
  std::vector<double> times;
  for (int i = 0; i < 501; ++i) {
    const auto start = Clock::now();
    for (size_t t = 0; t < n_vocab; ++t)
      candidates[t] = {static_cast<llama_token>(t), ours_step ? logits[t] / 0.7f : logits[t], 0};
    llama_token_data_array array{candidates.data(), n_vocab, -1, false};
    if (ours_step) {
      llama_sampler* dist = llama_sampler_init_dist(static_cast<uint32_t>(rng()));
      llama_sampler_apply(dist, &array);
      llama_sampler_free(dist);
    } else {
      llama_sampler_apply(greedy, &array);
    }
    times.push_back(seconds_since(start));
  }
  llama_sampler_free(greedy);
  return median(times);
}

bool bench_tokens(const std::string& self, const fs::path& model_path, int tokens,
                  std::vector<std::string>& ratios) {
  std::vector<double> ours, simple;
  for (int round = 0; round < kRounds; ++round) {
    // Taking turns, each side going first every other round, so that a passing load on the
    // machine does not favour one of them.
    for (int side = 0; side < 2; ++side) {
      const bool ours_turn = (round + side) % 2 == 0;
      const double s =
          ours_turn ? ours_seconds(self, model_path, tokens) : simple_seconds(model_path, tokens);
      if (s < 0) return false;
      (ours_turn ? ours : simple).push_back(s);
    }
    std::printf("  round %d: request %.3f s, simple %.3f s\n", round + 1, ours.back(),
                simple.back());
  }
  const double ours_s = median(ours);
  const double simple_s = median(simple);
  std::printf(
      "generation, %d tokens, %d threads, %d rounds in fresh processes: request median %.3f s "
      "(best %.3f s), simple median %.3f s (best %.3f s)\n",
      tokens, threads(), kRounds, ours_s, *std::min_element(ours.begin(), ours.end()), simple_s,
      *std::min_element(simple.begin(), simple.end()));
  ratios.push_back(fmt::format(
      "ratio generation, {} tokens (request / simple, whole processes, medians, goal >= 0.95): "
      "{:.3f}",
      tokens, simple_s / ours_s));
  return true;
}

bool bench_generation(const std::string& self, const fs::path& work,
                      std::vector<std::string>& ratios) {
  const fs::path model_path = work / "random.gguf";
  if (!fs::exists(model_path)) {
    std::cout << "writing the random model…\n";
    if (auto e = testing::write_random_model(model_path, {}); !e.empty()) {
      std::cerr << e << "\n";
      return false;
    }
  }
  // Warm-up: both sides once, bringing the model file into memory.
  if (ours_seconds(self, model_path, 16) < 0 || simple_seconds(model_path, 16) < 0) return false;
  for (const int tokens : kTokenCounts) {
    if (!bench_tokens(self, model_path, tokens, ratios)) return false;
  }

  size_t n_vocab = 0;
  {
    auto model = coach::load_model(model_path);
    if (!model) return false;
    n_vocab = static_cast<size_t>(llama_vocab_n_tokens(llama_model_get_vocab(model->get())));
  }
  const double ours_sampling = sampling_seconds(n_vocab, true);
  const double simple_sampling = sampling_seconds(n_vocab, false);
  std::printf(
      "  beside the loop: a context of 2048 tokens created and freed in a fresh process: %.3f s "
      "(each side, once per run); one sampling step over %zu tokens: request %.2f ms, simple "
      "(greedy) %.2f ms\n",
      context_seconds(self, model_path), n_vocab, ours_sampling * 1e3, simple_sampling * 1e3);
  return true;
}

// Waits until what was written to `file` is on the disk.
bool flush_to_disk(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::fsync(fd) == 0;
  ::close(fd);
  return flushed;
}

bool bench_download(const fs::path& work, std::vector<std::string>& ratios) {
  auto body = std::make_shared<std::string>(kDownloadBytes, 'v');
  httplib::Server server;
  server.Get("/model.gguf", [body](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(body->size(), "application/octet-stream",
                             [body](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(body->data() + offset,
                                                 std::min<size_t>(length, 1 << 20));
                             });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/model.gguf";

  testing::TempDir app_dir;
  testing::FakeApp app(app_dir.path());
  app.add_window("main");  // progress events are part of the work
  std::vector<double> ours, curl;
  size_t events = 0;
  bool ok = true;
  for (int round = 0; ok && round < kDownloadRounds; ++round) {
    for (int side = 0; ok && side < 2; ++side) {
      // Taking turns as for generation; each file goes before the next run
      // so that neither side writes while the other's pages are flushed.
      const bool ours_turn = (round + side) % 2 == 0;
      fs::remove(work / "ours.bin");
      fs::remove(work / "curl.bin");
      ::sync();
      const auto start = Clock::now();
      if (ours_turn) {
        app.clear_events();
        coach::CancelFlag never;
        auto r = coach::download_model_file(app, url, work / "ours.bin", {1, "model", 2, 2}, never);
        ours.push_back(seconds_since(start));
        events = app.events_named("model-download-progress").size();
        ok = r && fs::file_size(work / "ours.bin") == kDownloadBytes;
        if (!ok)
          std::cerr << "download_model_file failed: " << (r ? "short file" : r.error()) << "\n";
      } else {
        const int rc = std::system(
            ("curl -sS -o '" + (work / "curl.bin").string() + "' '" + url + "'").c_str());
        // download_model_file flushes its file to disk before it gives it its name; curl only
        // closes it. Its file is flushed here, in its time, so that both have done the same.
        const bool flushed = flush_to_disk(work / "curl.bin");
        curl.push_back(seconds_since(start));
        ok = rc == 0 && flushed && fs::file_size(work / "curl.bin") == kDownloadBytes;
        if (!ok) std::cerr << "curl failed\n";
      }
    }
  }
  fs::remove(work / "ours.bin");
  fs::remove(work / "curl.bin");
  server.stop();
  listener.join();
  if (!ok) return false;
  const double mib = static_cast<double>(kDownloadBytes >> 20);
  std::printf(
      "download: each side writes the file and flushes it to disk: download_model_file writes it "
      "under a temporary name, flushes it (fsync) and renames it into place; curl writes it, then "
      "this bench flushes it (fsync), in curl's time\n");
  std::printf(
      "download: median of %d rounds: download_model_file %.0f MiB/s, curl %.0f MiB/s (%zu "
      "progress events)\n",
      kDownloadRounds, mib / median(ours), mib / median(curl), events);
  ratios.push_back(fmt::format("ratio download (download_model_file / curl, goal >= 0.9): {:.3f}",
                               median(curl) / median(ours)));
  return true;
}

}  // namespace

// bench_generation WORK [generation|download]: both parts unless one is named.
// bench_generation request MODEL TOKENS: one request's generation in this fresh process.
// bench_generation context MODEL: prints the seconds of creating and freeing one context here.
int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each round's line as it comes, also into a file
  llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc == 4 && mode == "request") return request(argv[2], std::stoi(argv[3]));
  if (argc == 3 && mode == "context") return context(argv[2]);
  const fs::path work =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "velmora-bench-generation";
  const std::string part = argc > 2 ? argv[2] : "";
  fs::create_directories(work);
  ::setenv(kSimpleThreads, std::to_string(threads()).c_str(), 1);
  const std::string self = fs::canonical("/proc/self/exe").string();
  std::vector<std::string> ratios;
  if (part != "download" && !bench_generation(self, work, ratios)) return 1;
  if (part != "generation" && !bench_download(work, ratios)) return 1;
  for (const auto& r : ratios) std::printf("%s\n", r.c_str());
  return 0;
}
