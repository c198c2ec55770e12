#pragma once
// Base64 moved to base/ (the service needs it too); kept for includes that still name this path.
#include "base/base64.hpp"
