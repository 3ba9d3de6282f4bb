#include "tiny_model.h"

#include <ggml-cpu.h>
#include <ggml.h>
#include <gguf.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>

namespace velmora::testing {
namespace {

const std::string kBlank = "\xE2\x96\x81";  // "▁"

struct GgmlFree {
  void operator()(ggml_context* c) const { ggml_free(c); }
};
struct GgufFree {
  void operator()(gguf_context* c) const { gguf_free(c); }
};
using GgmlPtr = std::unique_ptr<ggml_context, GgmlFree>;
using GgufPtr = std::unique_ptr<gguf_context, GgufFree>;

class Vocabulary {
 public:
  int32_t add(const std::string& text, TokenKind kind) {
    if (auto it = ids_.find(text); it != ids_.end()) return it->second;
    const auto id = static_cast<int32_t>(texts_.size());
    ids_.emplace(text, id);
    texts_.push_back(text);
    kinds_.push_back(static_cast<int32_t>(kind));
    return id;
  }
  const std::vector<std::string>& texts() const { return texts_; }
  const std::vector<int32_t>& kinds() const { return kinds_; }
  size_t size() const { return texts_.size(); }

 private:
  std::map<std::string, int32_t> ids_;
  std::vector<std::string> texts_;
  std::vector<int32_t> kinds_;
};

// <unk>, <s>, </s> first (ids 0, 1, 2), as SentencePiece vocabularies have them.
void add_base_tokens(Vocabulary& vocab) {
  vocab.add("<unk>", TokenKind::unknown);
  vocab.add("<s>", TokenKind::control);
  vocab.add("</s>", TokenKind::control);
  for (int b = 0; b < 256; ++b) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    vocab.add(name, TokenKind::byte);
  }
}

// Every prefix, on character boundaries, of "▁" + each blank-separated word,
// so that SentencePiece's pairwise merges can rebuild the whole word.
void add_corpus(Vocabulary& vocab, const std::string& text) {
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    const std::string piece = kBlank + word;
    for (size_t end = kBlank.size() + 1; end <= piece.size(); ++end) {
      const bool boundary =
          end == piece.size() || (static_cast<unsigned char>(piece[end]) & 0xC0) != 0x80;
      if (boundary) vocab.add(piece.substr(0, end), TokenKind::normal);
    }
    word.clear();
  };
  for (char c : text) {
    if (c == ' ')
      flush();
    else
      word += c;
  }
  flush();
}

void set_tokenizer(gguf_context* ctx, const Vocabulary& vocab) {
  std::vector<const char*> texts;
  for (const auto& t : vocab.texts()) texts.push_back(t.c_str());
  // Longer pieces score higher, so merges prefer whole words.
  std::vector<float> scores;
  for (const auto& t : vocab.texts()) scores.push_back(static_cast<float>(t.size()));
  gguf_set_val_str(ctx, "tokenizer.ggml.model", "llama");
  gguf_set_arr_str(ctx, "tokenizer.ggml.tokens", texts.data(), texts.size());
  gguf_set_arr_data(ctx, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, scores.data(), scores.size());
  gguf_set_arr_data(ctx, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, vocab.kinds().data(),
                    vocab.kinds().size());
  gguf_set_val_u32(ctx, "tokenizer.ggml.unknown_token_id", 0);
  gguf_set_val_u32(ctx, "tokenizer.ggml.bos_token_id", 1);
  gguf_set_val_u32(ctx, "tokenizer.ggml.eos_token_id", 2);
  gguf_set_val_bool(ctx, "tokenizer.ggml.add_bos_token", true);
  gguf_set_val_bool(ctx, "tokenizer.ggml.add_eos_token", false);
}

struct Shape {
  uint32_t n_vocab, n_embd, n_layer, n_head, n_ff, n_ctx;
};

void set_hparams(gguf_context* ctx, const Shape& s, const char* name) {
  gguf_set_val_str(ctx, "general.architecture", "llama");
  gguf_set_val_str(ctx, "general.name", name);
  gguf_set_val_u32(ctx, "llama.context_length", s.n_ctx);
  gguf_set_val_u32(ctx, "llama.embedding_length", s.n_embd);
  gguf_set_val_u32(ctx, "llama.block_count", s.n_layer);
  gguf_set_val_u32(ctx, "llama.feed_forward_length", s.n_ff);
  gguf_set_val_u32(ctx, "llama.attention.head_count", s.n_head);
  gguf_set_val_u32(ctx, "llama.attention.head_count_kv", s.n_head);
  gguf_set_val_u32(ctx, "llama.rope.dimension_count", s.n_embd / s.n_head);
  gguf_set_val_f32(ctx, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
  gguf_set_val_u32(ctx, "general.file_type", 0);
}

// Adds one tensor to the file, filled by `fill(row, column)` in single
// precision and stored as `type` (rows of n0 values).
template <typename Fill>
void add_tensor(ggml_context* mem, gguf_context* out, const std::string& name, ggml_type type,
                int64_t n0, int64_t n1, Fill fill) {
  ggml_tensor* t =
      n1 == 1 ? ggml_new_tensor_1d(mem, type, n0) : ggml_new_tensor_2d(mem, type, n0, n1);
  ggml_set_name(t, name.c_str());
  std::vector<float> row(static_cast<size_t>(n0));
  const size_t row_size = ggml_row_size(type, n0);
  for (int64_t r = 0; r < n1; ++r) {
    for (int64_t c = 0; c < n0; ++c) row[static_cast<size_t>(c)] = fill(r, c);
    char* dst = static_cast<char*>(t->data) + static_cast<size_t>(r) * row_size;
    if (type == GGML_TYPE_F32)
      std::memcpy(dst, row.data(), row_size);
    else
      ggml_quantize_chunk(type, row.data(), dst, 0, 1, n0, nullptr);
  }
  gguf_add_tensor(out, t);
}

size_t tensor_bytes(const Shape& s, ggml_type type) {
  const size_t e = s.n_embd, v = s.n_vocab, f = s.n_ff;
  const size_t matrices = 2 * ggml_row_size(type, e) * v +
                          s.n_layer * (4 * ggml_row_size(type, e) * e +
                                       2 * ggml_row_size(type, e) * f + ggml_row_size(type, f) * e);
  const size_t norms = (2 * s.n_layer + 1) * e * sizeof(float);
  const size_t overhead = (9 * s.n_layer + 3) * (ggml_tensor_overhead() + 64);
  return matrices + norms + overhead;
}

template <typename Embd, typename Output, typename Layer>
std::string write_model(const std::filesystem::path& path, const Shape& s, const Vocabulary& vocab,
                        ggml_type type, const char* name, Embd embd, Output output, Layer layer) {
  ggml_init_params params{tensor_bytes(s, type), nullptr, false};
  GgmlPtr mem(ggml_init(params));
  GgufPtr out(gguf_init_empty());
  if (!mem || !out) return "cannot allocate the model";
  set_hparams(out.get(), s, name);
  set_tokenizer(out.get(), vocab);
  auto ones = [](int64_t, int64_t) { return 1.0f; };
  add_tensor(mem.get(), out.get(), "token_embd.weight", type, s.n_embd, s.n_vocab, embd);
  add_tensor(mem.get(), out.get(), "output_norm.weight", GGML_TYPE_F32, s.n_embd, 1, ones);
  add_tensor(mem.get(), out.get(), "output.weight", type, s.n_embd, s.n_vocab, output);
  for (uint32_t i = 0; i < s.n_layer; ++i) {
    const std::string b = "blk." + std::to_string(i) + ".";
    add_tensor(mem.get(), out.get(), b + "attn_norm.weight", GGML_TYPE_F32, s.n_embd, 1, ones);
    add_tensor(mem.get(), out.get(), b + "ffn_norm.weight", GGML_TYPE_F32, s.n_embd, 1, ones);
    for (const char* m : {"attn_q", "attn_k", "attn_v", "attn_output"})
      add_tensor(mem.get(), out.get(), b + m + ".weight", type, s.n_embd, s.n_embd, layer);
    add_tensor(mem.get(), out.get(), b + "ffn_gate.weight", type, s.n_embd, s.n_ff, layer);
    add_tensor(mem.get(), out.get(), b + "ffn_up.weight", type, s.n_embd, s.n_ff, layer);
    add_tensor(mem.get(), out.get(), b + "ffn_down.weight", type, s.n_ff, s.n_embd, layer);
  }
  if (!gguf_write_to_file(out.get(), path.c_str(), false)) return "cannot write " + path.string();
  return {};
}

}  // namespace

std::string write_tiny_model(const std::filesystem::path& path, const TinyModelSpec& spec) {
  ggml_cpu_init();  // the quantisation tables, also for plain f32 writes
  Vocabulary vocab;
  add_base_tokens(vocab);
  for (const char* tag : {"<|system|>", "<|user|>", "<|assistant|>", "<|end|>"})
    vocab.add(tag, TokenKind::control);
  for (const auto& t : spec.tokens) vocab.add(t.text, t.kind);
  for (const auto& text : spec.corpus) add_corpus(vocab, text);

  // Row 0 of the hidden state is shared by every token the table does not
  // name as a `from`; it leads to "</s>".
  std::map<int32_t, int32_t> state_of;  // token id -> hidden row
  std::map<int32_t, int32_t> next_of;   // hidden row -> next token id
  next_of[0] = 2;
  for (const auto& n : spec.next) {
    const int32_t from = vocab.add(n.from, TokenKind::normal);
    const int32_t to = vocab.add(n.to, n.to_kind);
    auto [it, added] = state_of.emplace(from, static_cast<int32_t>(state_of.size() + 1));
    if (!added) return "the table names \"" + n.from + "\" twice";
    next_of[it->second] = to;
  }
  const auto rows = static_cast<uint32_t>(state_of.size() + 1);
  const Shape shape{
      static_cast<uint32_t>(vocab.size()), (rows + 15) / 16 * 16, 1, 1, 16, spec.context_length};

  auto embd = [&](int64_t token, int64_t c) {
    auto it = state_of.find(static_cast<int32_t>(token));
    return c == (it == state_of.end() ? 0 : it->second) ? 1.0f : 0.0f;
  };
  // After the final norm the hidden state is sqrt(n_embd) times one-hot, so
  // the chosen token's logit is 20 * sqrt(n_embd) >= 80; all others are 0.
  auto output = [&](int64_t token, int64_t row) {
    auto it = next_of.find(static_cast<int32_t>(row));
    return it != next_of.end() && it->second == token ? 20.0f : 0.0f;
  };
  auto zero = [](int64_t, int64_t) { return 0.0f; };
  return write_model(path, shape, vocab, GGML_TYPE_F32, "velmora-tiny", embd, output, zero);
}

std::string write_random_model(const std::filesystem::path& path, const RandomModelShape& r) {
  ggml_cpu_init();
  Vocabulary vocab;
  add_base_tokens(vocab);
  for (const char* tag : {"<|system|>", "<|user|>", "<|assistant|>", "<|end|>"})
    vocab.add(tag, TokenKind::control);
  const size_t specials = vocab.size();
  for (uint32_t i = 0; vocab.size() < r.n_vocab; ++i)
    vocab.add(kBlank + "w" + std::to_string(i), TokenKind::normal);

  const Shape shape{r.n_vocab, r.n_embd, r.n_layer, r.n_head, r.n_ff, 4096};
  std::mt19937 rng(r.seed);
  std::normal_distribution<float> small(0.0f, 0.02f);
  // Logits with a spread of about 5 for the words; the special tokens and
  // byte tokens stay at 0, far below the best word.
  std::normal_distribution<float> wide(0.0f, 5.0f / std::sqrt(static_cast<float>(r.n_embd)));
  auto embd = [&](int64_t, int64_t) { return small(rng) * 50.0f; };
  auto output = [&](int64_t token, int64_t) {
    return static_cast<size_t>(token) < specials ? 0.0f : wide(rng);
  };
  auto layer = [&](int64_t, int64_t) { return small(rng); };
  return write_model(path, shape, vocab, GGML_TYPE_Q8_0, "velmora-random", embd, output, layer);
}

}  // namespace velmora::testing
