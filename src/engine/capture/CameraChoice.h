#pragma once
// Which camera the engine opens: real cameras only, the user's preference first.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Quorvel::Engine {

// True for names that belong to virtual cameras (ours among them): the name, with ASCII letters
// lower-cased, contains "glimmerox", "pavlotrine", "obs" or "virtual".
bool is_virtual_camera_name(std::string_view name);

// Length of UTF-8 text counted in UTF-16 units (how the limits on names are measured).
size_t Utf16Length(std::string_view utf8);
// The longest prefix of at most `maxUnits` UTF-16 units, cut on a character boundary.
std::string TruncateUtf16(std::string_view utf8, size_t maxUnits);

// The preferred-camera value as the choice uses it: nothing when unset, empty, or 255 UTF-16 units or more.
std::optional<std::string> PreferredCameraName(const std::optional<std::string>& value);

// Index into `names` of the chosen camera among the non-virtual ones: exact preferred name, then a name
// containing the preferred text, then one containing "Integrated", then the first; nothing when every
// name is virtual (or there are none). All comparisons are case-sensitive.
std::optional<size_t> ChooseCamera(const std::vector<std::string>& names,
                                   const std::optional<std::string>& preferred);

}  // namespace Quorvel::Engine
