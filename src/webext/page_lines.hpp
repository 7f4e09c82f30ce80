#pragma once
// The web process's lines that a page can cause at will (a page being left can have any number of
// answers dropped): limited per kind, with the count of what was held back written by a timer once
// the burst is over. Main thread only.
#include <string>
#include <string_view>

namespace quenmar::webext {

// `kind`: the line's fixed words, which the count's line repeats.
void page_line(std::string_view kind, const std::string& line);

}  // namespace quenmar::webext
