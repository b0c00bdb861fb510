// The viewer page's own sources (viewer_page.html, .css, .js and
// viewer_plots.js beside this file), built in by embed_file.cmake.
#pragma once

#include <string_view>

namespace hostsim {

// The page, with the places @TITLE@, @STYLE@, @DATA@ and @SCRIPT@ to fill in, in this order.
std::string_view ViewerPageHtml();
std::string_view ViewerPageCss();
std::string_view ViewerPageJs();
std::string_view ViewerPlotsJs();  // goes before ViewerPageJs, which uses it

}  // namespace hostsim
