// The viewer page's own sources (viewer_page.html, .css, .js and the viewer_*.js modules
// beside this file), built in by embed_file.cmake.
#pragma once

#include <string_view>

namespace hostsim {

// The page, with the places @TITLE@, @STYLE@, @HEAD@, @SCRIPT@ and @DATA@ to fill in, in this
// order.
std::string_view ViewerPageHtml();
std::string_view ViewerPageCss();
// The scripts, in this order: text, colours and the legend, the plots, the data, the
// inspector, a crowd's pixels, the helpers, the view, the controls beside it, and the page that
// uses them.
std::string_view ViewerTextJs();
std::string_view ViewerColoursJs();
std::string_view ViewerPlotsJs();
std::string_view ViewerDataJs();
std::string_view ViewerInspectorJs();
std::string_view ViewerCrowdJs();
std::string_view ViewerHelpersJs();
std::string_view ViewerViewJs();
std::string_view ViewerControlsJs();
std::string_view ViewerPageJs();

}  // namespace hostsim
