#pragma once
// Members of the cloud's files and announcements read as a strict decoder reads them: by their
// exact name, and a member of another type refuses the whole value instead of reading as empty.
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "shell/json.hpp"

// j[nome] into destino (a flag, a text, a whole number that fits, or a list of texts); absent or
// null leaves destino as it was. False for any other type.
template <class T>
bool membroEstrito(const json& j, const char* nome, T& destino) {
  auto it = j.find(nome);
  if (it == j.end() || it->is_null()) return true;
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
  } else if constexpr (std::is_same_v<T, int64_t>) {
    if (!it->is_number_integer() || (it->is_number_unsigned() && it->template get<uint64_t>() > uint64_t(INT64_MAX)))
      return false;
  } else {
    static_assert(std::is_same_v<T, std::vector<std::string>>);
    if (!it->is_array()) return false;
    for (const auto& v : *it)
      if (!v.is_string()) return false;
  }
  destino = it->template get<T>();
  return true;
}
