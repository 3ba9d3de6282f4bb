#pragma once
// The page a browser shows in place of a blocked website: one constant HTML document (UTF-8,
// lines ending in a line feed, kept in block_page.html), the same bytes for every host and every
// request. The PAC server answers "/blocked" and "/blocked.html" with it and the intercepting
// proxy sends it in its 403 answer.

#include <string_view>

namespace velmora {

extern const std::string_view BLOCK_PAGE_HTML;

}  // namespace velmora
