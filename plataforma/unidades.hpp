#pragma once
// Removable drives of this system in place of the Windows drive letters.
#include <string>
#include <vector>

// The mount points, each ending in "/", of the mounted devices the kernel marks removable (pen
// drives, memory cards) that can be read now; empty when the mounts cannot be listed.
std::vector<std::string> unidadesRemoviveis();
