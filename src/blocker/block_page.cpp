#include "blocker/block_page.h"

#include <cstddef>

// The page is block_page.html, linked in as it is (block_page.S.in), so that both servers send the
// very same bytes and take the length from them. Its only external resources are the web fonts;
// without them the system's fonts stand in.
extern "C" const char velmora_block_page[];
extern "C" const char velmora_block_page_end[];

namespace velmora {

const std::string_view BLOCK_PAGE_HTML(velmora_block_page,
                                       static_cast<std::size_t>(velmora_block_page_end -
                                                                velmora_block_page));

}  // namespace velmora
