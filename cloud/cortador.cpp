#include "cloud/cortador.hpp"

#include <cstring>

cnCortador::cnCortador(cnLeitor leitor, std::shared_ptr<const cnSegredos> segredos)
    : leitor_(std::move(leitor)),
      segredos_(std::move(segredos)),
      buf_(std::make_unique_for_overwrite<char[]>(2 * cnCorteMaximo)) {}

Resultado<std::optional<std::string>> cnCortador::proximo() {
  while (n_ < cnCorteMaximo && !fim_) {
    // the bytes left move to the front only once the window reached the buffer's end, after at
    // least 8 MiB were handed out: never a copy per chunk
    if (ini_ + n_ == 2 * cnCorteMaximo) {
      std::memmove(buf_.get(), buf_.get() + ini_, n_);
      ini_ = 0;
    }
    size_t cabe = std::min(cnCorteMaximo - n_, 2 * cnCorteMaximo - ini_ - n_);
    auto lido = leitor_(buf_.get() + ini_ + n_, cabe);
    if (!lido) return std::unexpected(lido.error());
    if (*lido == 0) fim_ = true;
    n_ += std::min(*lido, cabe);
  }
  if (n_ == 0) return std::nullopt;

  // all buffered bytes when no position qualifies: n_ never exceeds 8 MiB
  size_t tam = n_;
  if (n_ > cnCorteMinimo) {
    const auto& gear = segredos_->gear;
    const auto* b = reinterpret_cast<const unsigned char*>(buf_.get() + ini_);
    uint64_t h = 0;
    for (size_t i = cnCorteMinimo; i < n_; ++i) {
      h = (h << 1) + gear[b[i]];
      // a cut wherever the top 21 bits are zero: one chance in 2^21 per byte
      if (h < (uint64_t(1) << 43)) {
        tam = i + 1;
        break;
      }
    }
  }
  std::string pedaco(buf_.get() + ini_, tam);
  ini_ += tam;
  n_ -= tam;
  return pedaco;
}
