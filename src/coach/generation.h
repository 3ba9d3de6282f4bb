#pragma once
// Text generation: one chat prompt in, the model's answer out.

#include <llama.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmora::coach {

// The chat tags end the answer, and so do their bare halves, which a model
// may write piece by piece. Order matters: the first marker of this list
// found in the answer decides where it is cut.
inline constexpr std::array<std::string_view, 6> kStopMarkers = {
    "<|end|>", "<|user|>", "<|system|>", "<|assistant|>", "<|", "|>"};

// Cuts `answer` before the first occurrence of the first stop marker it
// holds; false when it holds none.
bool cut_at_stop_marker(std::string& answer);

// Runs `model` on `prompt` in a context of its own and samples at most
// `max_new_tokens` tokens at temperature 0.7 with a fresh seed for each, until
// the model ends its turn or a stop marker shows up. The answer is not trimmed.
Result<std::string> generate_text(llama_model* model, std::string_view prompt,
                                  uint32_t max_new_tokens);

}  // namespace velmora::coach
