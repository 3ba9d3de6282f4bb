// Measures generate_text against llama.cpp's own `simple` example (same
// release, same thread count, same prompt, same number of generated tokens:
// 50 and 150, the least and the most any caller asks for) on one
// random-weight model, and download_model_file against curl fetching the same
// file from a loopback server. Prints the ratios last.
//
// What each side's time holds:
// - ours: the whole generate_text call on a model that has answered before,
//   so that it brings its kept context (of the program's fixed 2048 tokens):
//   clearing it, tokenizing, the prompt and every generated token. The first
//   call on a freshly loaded model, which creates that context, is shown
//   beside it.
// - simple: it times only its decode loop (the prompt and every generated
//   token); the benchmark adds the time of creating and freeing a context
//   with simple's own parameters (just big enough for the run), measured in
//   a fresh process of its own, as simple pays it.
// The main ratio compares these two whole jobs. Two more take off, on our
// side, what the program fixes by design (the context size, sampling over the
// whole vocabulary, the decode of the last token), each measured on its own,
// to show what is left for the loop itself. Each side runs several times,
// taking turns, after a warm-up run of each; the medians count, the best runs
// shown beside them.
#include <fmt/format.h>
#include <httplib.h>
#include <llama.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "coach/download.h"
#include "coach/generation.h"
#include "coach/model.h"
#include "fake_app.h"
#include "tiny_model.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace velmora;

namespace {

constexpr int kTokenCounts[] = {50, 150};
constexpr int kRounds = 11;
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

std::string run_capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

int threads() {
  const unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 4 : static_cast<int>(hw);
}

// Seconds of one generate_text call of `tokens` tokens on `model`; negative
// when it did not write them all. Every token of the random model is one
// " w<number>" word.
double ours_seconds(coach::Model& model, int tokens) {
  const auto start = Clock::now();
  auto answer = coach::generate_text(model, kPrompt, static_cast<uint32_t>(tokens));
  const double elapsed = seconds_since(start);
  if (!answer) {
    std::cerr << answer.error() << "\n";
    return -1;
  }
  int words = 0;
  for (size_t at = 0; (at = answer->find(" w", at)) != std::string::npos; ++at) ++words;
  if (words != tokens) {
    std::cerr << "generate_text stopped after " << words << " tokens\n";
    return -1;
  }
  return elapsed;
}

// Seconds of simple's decode loop for `tokens` generated tokens, as it
// reports them; negative when it generated fewer.
double simple_seconds(const fs::path& model_path, int tokens) {
  const std::string out =
      run_capture(std::string("'") + VELMORA_LLAMA_SIMPLE + "' -m '" + model_path.string() +
                  "' -n " + std::to_string(tokens) + " '" + kPrompt + "' 2>&1");
  // Its seconds are printed to the hundredth; the speed has more digits.
  std::smatch m;
  if (!std::regex_search(out, m,
                         std::regex(R"(decoded (\d+) tokens in [\d.]+ s, speed: ([\d.]+) t/s)"))) {
    std::cerr << "llama-simple gave no timing:\n" << out << "\n";
    return -1;
  }
  if (std::stoi(m[1]) != tokens) {
    std::cerr << "llama-simple stopped after " << m[1] << " tokens\n";
    return -1;
  }
  return tokens / std::stod(m[2]);
}

// Seconds of creating and freeing one context.
double one_context_seconds(llama_model* model, uint32_t n_ctx, uint32_t n_batch) {
  llama_context_params params = llama_context_default_params();
  params.n_ctx = n_ctx;
  params.n_batch = n_batch;
  params.n_threads = threads();
  const auto start = Clock::now();
  llama_context* ctx = llama_init_from_model(model, params);
  llama_free(ctx);
  return seconds_since(start);
}

// Median seconds of creating and freeing a context, each in a fresh process
// (this program with the arguments "context MODEL N_CTX N_BATCH"), whose
// memory has never held one, as simple meets it.
double fresh_context_seconds(const std::string& self, const fs::path& model_path, uint32_t n_ctx,
                             uint32_t n_batch) {
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) {
    const std::string out = run_capture("'" + self + "' context '" + model_path.string() + "' " +
                                        std::to_string(n_ctx) + " " + std::to_string(n_batch));
    // The figure is the last line; the model's loading logs before it.
    const auto last = out.find_last_of('\n', out.size() >= 2 ? out.size() - 2 : 0);
    times.push_back(std::atof(out.c_str() + (last == std::string::npos ? 0 : last + 1)));
  }
  return median(times);
}

// Median seconds of one sampling step over `n_vocab` logits: ours as the
// program specifies it (every logit divided by 0.7, a fresh distribution
// sampler over the whole vocabulary), or simple's greedy pick.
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
  // Ours: a model loaded once (untimed); its first call creates the context
  // it keeps, every later one clears and reuses it.
  auto model = coach::load_model(model_path);
  if (!model) {
    std::cerr << model.error() << "\n";
    return false;
  }
  const double first_call = ours_seconds(*model, tokens);
  if (first_call < 0) return false;

  std::vector<double> ours, simple;
  for (int round = 0; round < kRounds; ++round) {
    // Taking turns, each side going first every other round, so that a
    // passing load on the machine does not favour one of them.
    for (int side = 0; side < 2; ++side) {
      const bool ours_turn = (round + side) % 2 == 0;
      const double s =
          ours_turn ? ours_seconds(*model, tokens) : simple_seconds(model_path, tokens);
      if (s < 0) return false;
      (ours_turn ? ours : simple).push_back(s);
    }
    std::printf("  round %d: generate_text %.3f s, simple loop %.3f s\n", round + 1, ours.back(),
                simple.back());
  }

  const llama_vocab* vocab = llama_model_get_vocab(model->get());
  const int n_prompt = -llama_tokenize(vocab, kPrompt.data(), static_cast<int32_t>(kPrompt.size()),
                                       nullptr, 0, true, true);
  const double ours_context = fresh_context_seconds(self, model_path, 2048, 512);
  const double simple_context =
      fresh_context_seconds(self, model_path, static_cast<uint32_t>(n_prompt + tokens - 1),
                            static_cast<uint32_t>(n_prompt));

  const auto n_vocab = static_cast<size_t>(llama_vocab_n_tokens(vocab));
  const double ours_sampling = sampling_seconds(n_vocab, true) * tokens;
  const double simple_sampling = sampling_seconds(n_vocab, false) * tokens;

  std::printf(
      "generation: %d tokens, prompt of %d tokens, %d threads, %d rounds\n"
      "  context creation in a fresh process: ours %.3f s, simple %.3f s; sampling: ours %.3f s, "
      "simple (greedy) %.3f s\n"
      "  first call on a freshly loaded model (creates the kept context): %.3f s\n",
      tokens, n_prompt, threads(), kRounds, ours_context, simple_context, ours_sampling,
      simple_sampling, first_call);
  // The best run of each side is printed beside the median because a machine
  // under load only ever slows a run down, and on a busy machine more than
  // half the runs of a side may be hit.
  for (const bool best : {false, true}) {
    const char* label = best ? "best" : "median";
    const double ours_s = best ? *std::min_element(ours.begin(), ours.end()) : median(ours);
    const double simple_loop_s =
        best ? *std::min_element(simple.begin(), simple.end()) : median(simple);
    const double simple_s = simple_loop_s + simple_context;
    // What the program fixes by design, against simple: sampling over the
    // whole vocabulary with a fresh sampler per token instead of a greedy
    // pick, and the decode of the last sampled token (simple stops before it;
    // ours feeds every sampled token back).
    const double final_decode = (ours_s - ours_sampling) / (tokens + 1);
    std::printf(
        "  %s: generate_text %.3f s (%.2f tokens/s); simple loop %.3f s + context %.3f s = %.3f "
        "s (%.2f tokens/s)\n",
        label, ours_s, tokens / ours_s, simple_loop_s, simple_context, simple_s, tokens / simple_s);
    std::printf(
        "  %s ratio, the rest (ours without sampling and last decode / simple loop without "
        "sampling): %.3f\n",
        label, (simple_loop_s - simple_sampling) / (ours_s - ours_sampling - final_decode));
    std::printf("  %s ratio, first call (generate_text creating its context / simple): %.3f\n",
                label, simple_s / first_call);
    ratios.push_back(
        fmt::format("ratio generation, {} tokens, {} (generate_text / simple, whole jobs, goal >= "
                    "0.95): {:.3f}",
                    tokens, label, simple_s / ours_s));
  }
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
  {
    auto model = coach::load_model(model_path);
    if (!model || ours_seconds(*model, 16) < 0 || simple_seconds(model_path, 16) < 0) return false;
  }
  for (const int tokens : kTokenCounts) {
    if (!bench_tokens(self, model_path, tokens, ratios)) return false;
  }
  return true;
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
        curl.push_back(seconds_since(start));
        ok = rc == 0 && fs::file_size(work / "curl.bin") == kDownloadBytes;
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
      "download: median of %d rounds: download_model_file %.0f MiB/s, curl %.0f MiB/s (%zu "
      "progress events)\n",
      kDownloadRounds, mib / median(ours), mib / median(curl), events);
  ratios.push_back(fmt::format("ratio download (download_model_file / curl, goal >= 0.9): {:.3f}",
                               median(curl) / median(ours)));
  return true;
}

}  // namespace

// bench_generation WORK [generation|download]: both parts unless one is named.
// bench_generation context MODEL N_CTX N_BATCH: prints the seconds of creating
// and freeing one context in this fresh process.
int main(int argc, char** argv) {
  llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  if (argc == 5 && std::string(argv[1]) == "context") {
    auto model = coach::load_model(argv[2]);
    if (!model) return 1;
    std::printf("%.6f\n",
                one_context_seconds(model->get(), static_cast<uint32_t>(std::stoul(argv[3])),
                                    static_cast<uint32_t>(std::stoul(argv[4]))));
    return 0;
  }
  const fs::path work =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "velmora-bench-generation";
  const std::string part = argc > 2 ? argv[2] : "";
  fs::create_directories(work);
  const std::string self = fs::canonical("/proc/self/exe").string();
  std::vector<std::string> ratios;
  if (part != "download" && !bench_generation(self, work, ratios)) return 1;
  if (part != "generation" && !bench_download(work, ratios)) return 1;
  for (const auto& r : ratios) std::printf("%s\n", r.c_str());
  return 0;
}
