#pragma once
// The inference library's backend, started once per process on first use.

namespace velmora::coach {

// Starts the backend unless it already runs; a caller that arrives while
// another starts it waits until it has finished.
void ensure_llama_backend();

// Whether the backend has been started in this process.
bool llama_backend_started();

}  // namespace velmora::coach
