#include "coach/generation.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

#include "base/cores.h"
#include "coach/backend.h"
#include "coach/model.h"
#include "coach/text.h"

namespace velmora::coach {
namespace {

constexpr int32_t kContext = 2048;
constexpr int32_t kBatch = 512;
constexpr float kTemperature = 0.7f;

// Compute threads: one per core this thread may use (the library's threads inherit its affinity),
// since threads beyond those wait on one another at every step; the prompt's batch keeps the
// library's default count unless that is more.
struct Threads {
  int32_t single;
  int32_t batch;
};
Threads compute_threads() {
  const auto cores = static_cast<int32_t>(usable_cores());
  return {cores, std::min(llama_context_default_params().n_threads_batch, cores)};
}

// The model's kept context, cleared, or a new one; either computes on the cores usable now.
Result<ContextPtr> context_for(Model& model) {
  const Threads threads = compute_threads();
  if (ContextPtr ctx = model.take_context()) {
    llama_memory_clear(llama_get_memory(ctx.get()), true);
    llama_set_n_threads(ctx.get(), threads.single, threads.batch);
    return ctx;
  }
  llama_context_params params = llama_context_default_params();
  params.n_ctx = kContext;
  params.n_batch = kBatch;
  params.n_threads = threads.single;
  params.n_threads_batch = threads.batch;
  ContextPtr ctx(llama_init_from_model(model.get(), params));
  if (!ctx) return fail("Failed to create context: null reference from llama.cpp");
  return ctx;
}

// A batch that refuses tokens beyond the room it was made with.
class Batch {
 public:
  explicit Batch(int32_t capacity)
      : batch_(llama_batch_init(capacity, 0, 1)), capacity_(capacity) {}
  ~Batch() { llama_batch_free(batch_); }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  void clear() { batch_.n_tokens = 0; }
  Result<void> add(llama_token token, llama_pos pos, bool logits) {
    if (batch_.n_tokens >= capacity_)
      return fail(fmt::format("Insufficient Space of {}", capacity_));
    const int32_t i = batch_.n_tokens++;
    batch_.token[i] = token;
    batch_.pos[i] = pos;
    batch_.n_seq_id[i] = 1;
    batch_.seq_id[i][0] = 0;
    batch_.logits[i] = logits;
    return {};
  }
  int32_t size() const { return batch_.n_tokens; }
  llama_batch& get() { return batch_; }

 private:
  llama_batch batch_;
  int32_t capacity_;
};

Result<void> decode(llama_context* ctx, Batch& batch) {
  const int32_t r = llama_decode(ctx, batch.get());
  if (r == 0) return {};
  if (r == 1) return fail("Failed to decode: Decode Error 1: NoKvCacheSlot");
  if (r == -1) return fail("Failed to decode: Decode Error -1: n_tokens == 0");
  return fail(fmt::format("Failed to decode: Decode Error {}: unknown", r));
}

Result<std::vector<llama_token>> tokenize(const llama_vocab* vocab, std::string_view prompt) {
  if (auto nul = prompt.find('\0'); nul != std::string_view::npos)
    return fail(
        fmt::format("Failed to tokenize: nul byte found in provided data at position: {}", nul));
  if (prompt.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    return fail("Failed to tokenize: out of range integral type conversion attempted");
  const auto len = static_cast<int32_t>(prompt.size());
  std::vector<llama_token> tokens(std::max<size_t>(8, prompt.size() / 2 + 1));
  int32_t n = llama_tokenize(vocab, prompt.data(), len, tokens.data(),
                             static_cast<int32_t>(tokens.size()), true, true);
  if (n < 0) {
    tokens.resize(static_cast<size_t>(-n));
    n = llama_tokenize(vocab, prompt.data(), len, tokens.data(),
                       static_cast<int32_t>(tokens.size()), true, true);
  }
  if (n < 0) return fail(fmt::format("Failed to tokenize: Insufficient Buffer Space {}", -n));
  tokens.resize(static_cast<size_t>(n));
  return tokens;
}

// The token's text as the answer takes it: byte tokens, unknown and unused
// tokens and the start and end of text give nothing.
Result<std::string> token_text(const llama_vocab* vocab, llama_token token) {
  if (token == llama_vocab_nl(vocab)) return std::string("\n");
  const auto attr = llama_vocab_get_attr(vocab, token);
  if (attr == LLAMA_TOKEN_ATTR_UNDEFINED ||
      (attr & (LLAMA_TOKEN_ATTR_UNKNOWN | LLAMA_TOKEN_ATTR_UNUSED | LLAMA_TOKEN_ATTR_BYTE)))
    return std::string();
  if ((attr & LLAMA_TOKEN_ATTR_CONTROL) &&
      (token == llama_vocab_bos(vocab) || token == llama_vocab_eos(vocab)))
    return std::string();
  std::string piece(8, '\0');
  int32_t n =
      llama_token_to_piece(vocab, token, piece.data(), static_cast<int32_t>(piece.size()), 0, true);
  if (n < 0) {
    piece.resize(static_cast<size_t>(-n));
    n = llama_token_to_piece(vocab, token, piece.data(), static_cast<int32_t>(piece.size()), 0,
                             true);
    if (n < 0) return fail(fmt::format("Insufficient Buffer Space {}", -n));
  }
  if (n == 0) return fail("Unknown Token Type");
  piece.resize(static_cast<size_t>(n));
  if (auto bad = utf8_error(piece)) return fail("token text is not UTF-8: " + *bad);
  return piece;
}

// Seeds come from a per-thread generator seeded by the system.
uint32_t next_seed() {
  thread_local std::mt19937 rng{std::random_device{}()};
  thread_local unsigned draws = 0;
  if (++draws % 65536 == 0) rng.seed(std::random_device{}());
  return static_cast<uint32_t>(rng());
}

llama_token sample(const float* logits, std::vector<llama_token_data>& candidates) {
  for (size_t i = 0; i < candidates.size(); ++i)
    candidates[i] = {static_cast<llama_token>(i), logits[i] / kTemperature, 0.0f};
  llama_token_data_array array{candidates.data(), candidates.size(), -1, false};
  llama_sampler* sampler = llama_sampler_init_dist(next_seed());
  llama_sampler_apply(sampler, &array);
  llama_sampler_free(sampler);
  return array.data[array.selected].id;
}

// One generation in a context holding nothing yet.
Result<std::string> generate_in(llama_context* ctx, const llama_vocab* vocab,
                                std::string_view prompt, uint32_t max_new_tokens) {
  auto tokens = tokenize(vocab, prompt);
  if (!tokens) return fail(tokens.error());

  Batch batch(kBatch);
  const auto k = static_cast<llama_pos>(tokens->size());
  for (llama_pos i = 0; i < k; ++i) {
    if (auto added = batch.add((*tokens)[static_cast<size_t>(i)], i, i == k - 1); !added)
      return fail("Failed to add token: " + added.error());
  }
  if (auto r = decode(ctx, batch); !r) return fail(r.error());

  std::vector<llama_token_data> candidates(static_cast<size_t>(llama_vocab_n_tokens(vocab)));
  std::string answer;
  for (uint32_t n = 0; n < max_new_tokens; ++n) {
    const float* logits = llama_get_logits_ith(ctx, batch.size() - 1);
    if (!logits) return fail("Failed to decode: no logits for the last token");
    const llama_token token = sample(logits, candidates);
    if (llama_vocab_is_eog(vocab, token)) return answer;
    auto text = token_text(vocab, token);
    if (!text) return fail("Failed to decode: " + text.error());
    answer += *text;
    if (cut_at_stop_marker(answer)) return answer;

    batch.clear();
    if (auto added = batch.add(token, k + static_cast<llama_pos>(n), true); !added)
      return fail("Failed to add token: " + added.error());
    if (auto r = decode(ctx, batch); !r) return fail(r.error());
  }
  return answer;
}

}  // namespace

bool cut_at_stop_marker(std::string& answer) {
  for (std::string_view marker : kStopMarkers) {
    if (auto at = answer.find(marker); at != std::string::npos) {
      answer.resize(at);
      return true;
    }
  }
  return false;
}

Result<std::string> generate_text(Model& model, std::string_view prompt, uint32_t max_new_tokens) {
  ensure_llama_backend();
  auto ctx = context_for(model);
  if (!ctx) return fail(ctx.error());
  auto answer = generate_in(ctx->get(), llama_model_get_vocab(model.get()), prompt, max_new_tokens);
  model.keep_context(std::move(*ctx));
  return answer;
}

}  // namespace velmora::coach
