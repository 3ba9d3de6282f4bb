// Writers of small GGUF language models for the tests and the benchmark.
//
// The tiny model answers from a fixed next-token table: every token has a
// one-hot embedding in its own row of the hidden state (or the shared row 0
// when the table says nothing about it), all layer weights are zero so the
// hidden state passes through unchanged, and the output matrix gives the
// table's next token a logit so far above every other that sampling picks it
// whatever the seed. Loading takes milliseconds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::testing {

// Token kinds as the GGUF vocabulary stores them.
enum class TokenKind : int32_t {
  undefined = 0,
  normal = 1,
  unknown = 2,
  control = 3,
  user_defined = 4,
  unused = 5,
  byte = 6,
};

struct TinyToken {
  std::string text;  // as stored: SentencePiece writes a blank as "▁" (U+2581)
  TokenKind kind = TokenKind::normal;
};

// "After `from`, the model writes `to`." Both name tokens by their stored
// text; a token that the vocabulary lacks is added as `kind`.
struct NextToken {
  std::string from;
  std::string to;
  TokenKind to_kind = TokenKind::normal;
};

struct TinyModelSpec {
  // Texts whose words the vocabulary should hold whole (every prefix of each
  // blank-separated word, SentencePiece style), so that long prompts take
  // few tokens rather than one byte token per character.
  std::vector<std::string> corpus;
  // Extra tokens, e.g. user-defined trigger tags that end a test's prompt.
  std::vector<TinyToken> tokens;
  // The table; a token not listed is followed by the end-of-text token "</s>".
  std::vector<NextToken> next;
  uint32_t context_length = 2048;
};

// The vocabulary always holds "<unk>", "<s>", "</s>", the 256 byte tokens
// "<0x00>".."<0xFF>" and the chat tags "<|system|>", "<|user|>",
// "<|assistant|>" and "<|end|>" as control tokens.
// Returns an empty text on success, else what went wrong.
std::string write_tiny_model(const std::filesystem::path& path, const TinyModelSpec& spec);

// A random-weight model of a realistic shape (Q8_0 weights) for timing
// generation. Its special tokens get a logit of 0 from an output matrix
// whose other entries are large, so neither greedy nor temperature sampling
// ever ends the answer early or writes a chat tag.
struct RandomModelShape {
  uint32_t n_vocab = 32000;
  uint32_t n_embd = 1024;
  uint32_t n_layer = 12;
  uint32_t n_head = 16;
  uint32_t n_ff = 2816;
  uint32_t seed = 1;
};
std::string write_random_model(const std::filesystem::path& path, const RandomModelShape& shape);

}  // namespace velmora::testing
