#include "coach/backend.h"

#include <llama.h>

#include <atomic>
#include <mutex>

namespace velmora::coach {
namespace {

// llama.cpp's backend is state of the whole process (its device registry and timers), shared by
// every model and context whoever owns them, and is never torn down while models may still be
// freed: so its once-flag is the process's too.
std::atomic<bool> started{false};
std::once_flag once;

void init_llama_backend() {
  started.store(true);
  llama_backend_init();
}

}  // namespace

void ensure_llama_backend() {
  std::call_once(once, init_llama_backend);
}

bool llama_backend_started() {
  return started.load();
}

}  // namespace velmora::coach
