#pragma once
// The built-in dictation sample: 12.0975 s at 16 kHz, one mu-law byte per sample.
#include <cstddef>
#include <vector>

inline constexpr size_t vozAmostraTamanho = 193'560;
// The sample as floats in -1..1.
std::vector<float> vozAmostra();
