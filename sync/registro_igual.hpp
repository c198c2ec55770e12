#pragma once
// Whether two versions of a record are the same record for sync.
#include <string_view>

// Equal bytes, or both split into the same parts with the same canonical values and carry the
// same conflict list.
bool scMesmoRegistro(std::string_view a, std::string_view b);
