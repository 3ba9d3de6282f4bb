#pragma once
// Text generation: one chat prompt in, the model's answer out.

#include <llama.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "coach/model.h"

namespace velmora::coach {

// The chat tags end the answer, and so do their bare halves, which a model
// may write piece by piece. Order matters: the first marker of this list
// found in the answer decides where it is cut.
inline constexpr std::array<std::string_view, 6> kStopMarkers = {
    "<|end|>", "<|user|>", "<|system|>", "<|assistant|>", "<|", "|>"};

// Cuts `answer` before the first occurrence of the first stop marker it
// holds; false when it holds none.
bool cut_at_stop_marker(std::string& answer);

// Runs `model` on `prompt` and samples at most `max_new_tokens` tokens at
// temperature 0.7 with a fresh seed for each, until the model ends its turn or
// a stop marker shows up. The answer is not trimmed. The context is the one
// the model kept from its last call, cleared, or a new one; it stays with the
// model afterwards.
Result<std::string> generate_text(Model& model, std::string_view prompt, uint32_t max_new_tokens);

}  // namespace velmora::coach
