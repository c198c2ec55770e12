#pragma once
// Long recordings cut into chunks the engine takes, at the quietest 300 ms of each chunk's
// second half.
#include <cstddef>
#include <span>
#include <vector>

// Consecutive views of the samples (no copy, no overlap) of at most n samples each; none for
// no samples.
std::vector<std::span<const float>> vozTrechos(std::span<const float> amostras, size_t n);
