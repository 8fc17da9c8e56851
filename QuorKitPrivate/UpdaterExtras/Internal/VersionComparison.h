#pragma once

#include <string_view>

namespace UpdaterExtras {

// Orders version strings the way release feeds use them: runs of digits compare as numbers,
// other runs as text, "." and "-" separate parts, and a missing trailing part counts as zero
// ("1.2" == "1.2.0" < "1.2.1" < "1.10"). A pre-release suffix sorts before the plain release
// ("2.0b1" < "2.0"). Returns <0, 0 or >0.
int compareVersions(std::string_view lhs, std::string_view rhs);

}  // namespace UpdaterExtras
