// Writes the block page, byte for byte as the servers send it, to the file named by its argument,
// so that a browser test can serve it.

#include <cstdio>
#include <fstream>

#include "blocker/block_page.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_block_page FILE\n");
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out.write(velmora::BLOCK_PAGE_HTML.data(),
            static_cast<std::streamsize>(velmora::BLOCK_PAGE_HTML.size()));
  out.close();
  return out ? 0 : 1;
}
