/*
 * Expands the mu-law bytes between two linked symbols into floats: byte 0 gives -1, byte 255 gives
 * 1, with finer steps near zero.
 */
#include "dictation/voz_amostra.hpp"

#include <cmath>

extern "C" const unsigned char vozAmostraBytes[];
extern "C" const unsigned char vozAmostraFim[];

std::vector<float> vozAmostra() {
  std::vector<float> v;
  v.reserve(size_t(vozAmostraFim - vozAmostraBytes));
  for (const unsigned char* b = vozAmostraBytes; b < vozAmostraFim; ++b) {
    double x = double(*b) / 255.0 * 2.0 - 1.0;
    v.push_back(float(std::copysign((std::pow(256.0, std::fabs(x)) - 1.0) / 255.0, x)));
  }
  return v;
}
