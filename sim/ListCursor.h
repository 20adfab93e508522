// list_folder cursors: a folder, whether the listing is recursive, and a point in the change
// journal. While a listing is being paged, the cursor also holds the last path it returned,
// so the next page starts after that name and never skips one when entries go meanwhile.
// Written as hex so that clients treat it as the opaque string it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Sim {

struct ListCursor {
    std::string epoch;  // which run of the simulator issued it
    std::string path;   // the folder as listed ("" is the root), stored letter case
    bool recursive = false;
    std::uint64_t seq = 0;             // the journal's point
    std::size_t limit = 2000;          // page size
    std::optional<std::string> after;  // listing in progress: the last path_display returned
};

std::string EncodeCursor(const ListCursor& cursor);
// The cursor; empty when the text is not one of ours.
std::optional<ListCursor> DecodeCursor(const std::string& text);

}  // namespace Sim
