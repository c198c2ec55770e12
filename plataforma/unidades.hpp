#pragma once
// Removable drives: drive letters on Windows, mount points elsewhere.
#include <string>
#include <vector>

// The roots of the removable drives with a medium in them that can be read now: "E:\" on Windows
// (the floppy letters A and B never), elsewhere the mount points, each ending in "/", of the
// mounted devices the kernel marks removable (pen drives, memory cards). Empty when the drives
// cannot be listed.
std::vector<std::string> unidadesRemoviveis();
