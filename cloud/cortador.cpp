#include "cloud/cortador.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/memoria.hpp"

namespace {
constexpr uint64_t cnLimiarCorte = uint64_t(1) << 43;
constexpr size_t cnJanelaHash = 64;   // the bytes that decide a position once the hash is warm
constexpr size_t cnTrecho = 2u << 20;  // the stretch one job searches

// Adds the positions of [ini, fim) whose 64-byte window cuts, ascending; the 63 bytes before ini
// are readable. The stretch is hashed as four quarters side by side: four independent chains of
// shifts and adds keep the core busy where one chain waits on the byte before.
void buscarCortes(const std::array<uint64_t, 256>& gear, const unsigned char* b, size_t ini, size_t fim,
                  std::vector<size_t>& achados) {
  constexpr size_t vias = 4;
  const size_t quarto = (fim - ini) / vias;
  size_t de[vias];
  uint64_t h[vias];
  std::vector<size_t> dela[vias];
  for (size_t v = 0; v < vias; ++v) {
    de[v] = ini + v * quarto;
    h[v] = 0;
    // the 63 bytes before the quarter, some of them in front of the window
    for (auto i = ptrdiff_t(de[v]) - ptrdiff_t(cnJanelaHash - 1); i < ptrdiff_t(de[v]); ++i)
      h[v] = (h[v] << 1) + gear[b[i]];
  }
  for (size_t j = 0; j < quarto; ++j) {
#pragma GCC unroll 4
    for (size_t v = 0; v < vias; ++v) {
      h[v] = (h[v] << 1) + gear[b[de[v] + j]];
      if (h[v] < cnLimiarCorte) [[unlikely]] dela[v].push_back(de[v] + j);
    }
  }
  // what the quarters leave at the end goes on the last one's chain
  for (size_t i = de[vias - 1] + quarto; i < fim; ++i) {
    h[vias - 1] = (h[vias - 1] << 1) + gear[b[i]];
    if (h[vias - 1] < cnLimiarCorte) dela[vias - 1].push_back(i);
  }
  for (auto& d : dela) achados.insert(achados.end(), d.begin(), d.end());
}
}  // namespace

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
      if (h < cnLimiarCorte) {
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

struct cnJanelas::Estado {
  std::mutex mu;
  size_t guardar = 0;
  std::vector<std::pair<size_t, std::unique_ptr<char[]>>> livres;
};

cnJanelas::cnJanelas(size_t guardar) : e_(std::make_shared<Estado>()) { e_->guardar = guardar; }

std::shared_ptr<char[]> cnJanelas::tomar(size_t n) {
  std::unique_ptr<char[]> p;
  {
    std::lock_guard g(e_->mu);
    auto it = std::find_if(e_->livres.begin(), e_->livres.end(), [n](auto& l) { return l.first == n; });
    if (it != e_->livres.end()) {
      p = std::move(it->second);
      e_->livres.erase(it);
    }
  }
  if (!p) {
    p.reset(new char[n]);
    // tens of MB filled at once: large pages where the system gives them, a few faults instead of thousands
    paginasGrandes(p.get(), n);
  }
  // the buffer keeps the list alive: the last chunk of a window may be sealed after its cutter ended
  return std::shared_ptr<char[]>(p.release(), [e = e_, n](char* b) {
    std::unique_ptr<char[]> dono(b);
    std::lock_guard g(e->mu);
    if (e->livres.size() < e->guardar) e->livres.emplace_back(n, std::move(dono));
  });
}

cnCortadorParalelo::cnCortadorParalelo(cnLeitor leitor, std::shared_ptr<const cnSegredos> segredos,
                                       cnEspalhar espalhar, size_t janela, std::shared_ptr<cnJanelas> janelas)
    : leitor_(std::move(leitor)),
      segredos_(std::move(segredos)),
      espalhar_(std::move(espalhar)),
      janela_(std::max(janela, cnCorteMaximo)),
      janelas_(janelas ? std::move(janelas) : std::make_shared<cnJanelas>()) {}

Resultado<cnCortadorParalelo::Adiante> cnCortadorParalelo::ler(std::string antes) {
  Adiante a;
  // uninitialised: the window is read over and the room in front takes what came before
  a.buf = janelas_->tomar(cnCorteMaximo + janela_);
  // the bytes before the window right in front of it, so every position has its 63
  char* janela = a.buf.get() + cnCorteMaximo;
  std::memcpy(janela - antes.size(), antes.data(), antes.size());
  while (a.n < janela_ && !a.fim) {
    auto lido = leitor_(janela + a.n, janela_ - a.n);
    if (!lido) return std::unexpected(lido.error());
    if (*lido == 0) a.fim = true;
    a.n += std::min(*lido, janela_ - a.n);
  }
  // the stream's first 63 positions have no full window; none is looked up (cuts start at 512 KiB)
  const size_t de = cnJanelaHash - 1 - std::min(antes.size(), cnJanelaHash - 1);
  if (de >= a.n) return a;
  const size_t partes = (a.n - de + cnTrecho - 1) / cnTrecho;
  std::vector<std::vector<size_t>> achados(partes);
  std::vector<std::function<void()>> tarefas;
  for (size_t k = 0; k < partes; ++k)
    tarefas.push_back([&, k] {
      const size_t ini = de + k * cnTrecho;
      buscarCortes(segredos_->gear, reinterpret_cast<const unsigned char*>(janela), ini,
                   std::min(a.n, ini + cnTrecho), achados[k]);
    });
  espalhar_(tarefas);
  for (auto& v : achados) a.cortes.insert(a.cortes.end(), v.begin(), v.end());
  return a;
}

void cnCortadorParalelo::lerAdiante() {
  // what came before the window: the last bytes of the stream so far
  const size_t k = std::min(ini_ + n_, cnJanelaHash - 1);
  std::string antes(k ? buf_.get() + ini_ + n_ - k : nullptr, k);
  adiante_ = std::async(std::launch::async, [this, antes = std::move(antes)]() mutable { return ler(std::move(antes)); });
}

size_t cnCortadorParalelo::corteDecidido() const {
  if (n_ <= cnCorteMinimo) return 0;
  const size_t limite = std::min(n_, cnCorteMaximo);
  const size_t morno = std::min(limite, cnCorteMinimo + cnJanelaHash - 1);
  const auto& gear = segredos_->gear;
  const auto* b = reinterpret_cast<const unsigned char*>(buf_.get() + ini_);
  uint64_t h = 0;
  for (size_t i = cnCorteMinimo; i < morno; ++i) {
    h = (h << 1) + gear[b[i]];
    if (h < cnLimiarCorte) return i + 1;
  }
  // past the warm positions the searched ones count; before all 63 are at hand none does
  if (morno < cnCorteMinimo + cnJanelaHash - 1) return 0;
  auto it = std::lower_bound(cortes_.begin(), cortes_.end(), ini_ + morno);
  return it != cortes_.end() && *it < ini_ + limite ? *it - ini_ + 1 : 0;
}

Resultado<std::optional<std::string>> cnCortadorParalelo::proximo() {
  auto v = proximaVista();
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::nullopt;
  return std::string((*v)->bytes);
}

Resultado<std::optional<cnPedacoVista>> cnCortadorParalelo::proximaVista() {
  size_t tam = corteDecidido();
  if (tam == 0 && n_ < cnCorteMaximo && !fim_) {
    if (!adiante_.valid()) lerAdiante();
    auto a = adiante_.get();
    if (!a) return std::unexpected(a.error());
    // the unhanded bytes (under 8 MiB) go right in front of the window
    char* novo = a->buf.get();
    const size_t ini = cnCorteMaximo - n_;
    if (n_) std::memcpy(novo + ini, buf_.get() + ini_, n_);
    std::erase_if(cortes_, [&](size_t p) { return p < ini_; });
    for (auto& p : cortes_) p = p - ini_ + ini;
    for (size_t p : a->cortes) cortes_.push_back(cnCorteMaximo + p);
    buf_ = std::move(a->buf);
    ini_ = ini;
    n_ += a->n;
    fim_ = a->fim;
    if (!fim_) lerAdiante();
    tam = corteDecidido();
  }
  if (n_ == 0) return std::nullopt;
  // all bytes at hand, up to 8 MiB, when no position qualifies
  if (tam == 0) tam = std::min(n_, cnCorteMaximo);
  cnPedacoVista v{buf_, std::string_view(buf_.get() + ini_, tam)};
  ini_ += tam;
  n_ -= tam;
  return v;
}
