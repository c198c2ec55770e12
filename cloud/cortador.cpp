#include "cloud/cortador.hpp"

#include <cstring>

cnCortador::cnCortador(cnLeitor leitor, std::shared_ptr<const cnSegredos> segredos)
    : leitor_(std::move(leitor)),
      segredos_(std::move(segredos)),
      buf_(std::make_unique_for_overwrite<char[]>(cnCorteMaximo)) {}

Resultado<std::optional<std::string>> cnCortador::proximo() {
  while (n_ < cnCorteMaximo && !fim_) {
    auto lido = leitor_(buf_.get() + n_, cnCorteMaximo - n_);
    if (!lido) return std::unexpected(lido.error());
    if (*lido == 0) fim_ = true;
    n_ += std::min(*lido, cnCorteMaximo - n_);
  }
  if (n_ == 0) return std::nullopt;

  // all buffered bytes when no position qualifies: n_ never exceeds 8 MiB
  size_t tam = n_;
  if (n_ > cnCorteMinimo) {
    const auto& gear = segredos_->gear;
    const auto* b = reinterpret_cast<const unsigned char*>(buf_.get());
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
  std::string pedaco(buf_.get(), tam);
  std::memmove(buf_.get(), buf_.get() + tam, n_ - tam);
  n_ -= tam;
  return pedaco;
}
