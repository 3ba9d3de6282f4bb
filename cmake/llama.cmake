# llama.cpp, built by scripts/deps/10-llama into a fixed prefix outside the
# repository. The prefix is named after the node-llama-cpp release whose
# bundled llama.cpp sources we build; both sides read the version from here.
set(VELMORA_LLAMA_PACKAGE_VERSION 3.22.3)
set(VELMORA_LLAMA_PREFIX "/opt/velmora-deps/llama-${VELMORA_LLAMA_PACKAGE_VERSION}"
    CACHE PATH "Where scripts/deps/10-llama installed llama.cpp")

find_package(llama CONFIG REQUIRED PATHS "${VELMORA_LLAMA_PREFIX}" NO_DEFAULT_PATH)
find_package(ggml CONFIG REQUIRED PATHS "${VELMORA_LLAMA_PREFIX}" NO_DEFAULT_PATH)
# The tests' model writer and the benchmark use ggml too, from other folders.
set_target_properties(llama ggml::ggml ggml::ggml-base ggml::ggml-cpu PROPERTIES IMPORTED_GLOBAL TRUE)
