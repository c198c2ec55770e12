/*
 * Stands in for the file layer a database reader opens through, in two ways. One forwards each
 * open to the system's files and wraps the result, so that reads made through the wrapper add to
 * totals kept in the object that opened it. The other answers from strings in a map. Files opened
 * through either one refer back to it, so it must outlive them.
 */
#pragma once
// Seams for the database reader's tests: the real files with every open and read counted and a
// step run before chosen opens, and files held in memory (for the fuzzer).
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "imaging/sql_arquivos.hpp"

namespace apoio {

class ArquivosContados final : public sqlArquivos {
 public:
  // Runs before the n-th open (from 1) of a path.
  std::function<void(const std::string& caminho, int n)> antesDeAbrir;
  // Mutable because abrir is const and hands the wrappers a const reference; atomic because reads
  // take no lock.
  mutable std::atomic<long> leituras{0};
  mutable std::atomic<long long> bytesLidos{0};

  int aberturas(const std::string& caminho) const {
    std::lock_guard g(trava_);
    auto i = contagem_.find(caminho);
    return i == contagem_.end() ? 0 : i->second;
  }

  Resultado<std::unique_ptr<sqlArquivo>> abrir(const std::string& caminho) const override {
    int n;
    {
      std::lock_guard g(trava_);
      // Counted before the real open, so an open that fails counts too.
      n = ++contagem_[caminho];
    }
    // Runs with the lock released, so the step may call aberturas or open files itself without
    // deadlocking.
    if (antesDeAbrir) antesDeAbrir(caminho, n);
    auto real = sqlArquivosDoSistema().abrir(caminho);
    if (!real) return real;
    return std::make_unique<Contado>(std::move(*real), *this);
  }

 private:
  class Contado final : public sqlArquivo {
   public:
    Contado(std::unique_ptr<sqlArquivo> real, const ArquivosContados& dono) : real_(std::move(real)), dono_(dono) {}
    Resultado<std::uint64_t> tamanho() override { return real_->tamanho(); }
    Resultado<std::size_t> ler(std::uint64_t pos, char* buf, std::size_t n) override {
      ++dono_.leituras;
      auto r = real_->ler(pos, buf, n);
      // A failed read adds to leituras but not here.
      if (r) dono_.bytesLidos += static_cast<long long>(*r);
      return r;
    }
    Resultado<relogio::Instante> modificado() override { return real_->modificado(); }

   private:
    std::unique_ptr<sqlArquivo> real_;
    const ArquivosContados& dono_;
  };

  mutable std::mutex trava_;
  mutable std::map<std::string, int> contagem_;
};

// Files as byte strings, modified at a fixed moment.
class ArquivosNaMemoria final : public sqlArquivos {
 public:
  std::map<std::string, std::string> arquivos;
  relogio::Instante quando{};

  Resultado<std::unique_ptr<sqlArquivo>> abrir(const std::string& caminho) const override {
    auto i = arquivos.find(caminho);
    if (i == arquivos.end()) return std::unexpected(Erro(TipoErro::naoExiste, "open " + caminho));
    return std::make_unique<NaMemoria>(i->second, quando);
  }

 private:
  class NaMemoria final : public sqlArquivo {
   public:
    NaMemoria(const std::string& d, relogio::Instante q) : d_(d), q_(q) {}
    Resultado<std::uint64_t> tamanho() override { return d_.size(); }
    Resultado<std::size_t> ler(std::uint64_t pos, char* buf, std::size_t n) override {
      // Also keeps the unsigned subtraction below from wrapping. With 10 bytes held, pos 8 and n 4
      // copy 2 bytes; pos 10 gives 0.
      if (pos >= d_.size()) return std::size_t(0);
      std::size_t k = std::min<std::uint64_t>(n, d_.size() - pos);
      std::memcpy(buf, d_.data() + pos, k);
      return k;
    }
    Resultado<relogio::Instante> modificado() override { return q_; }

   private:
    // A reference into the map: adding other entries leaves it valid, erasing this one does not.
    const std::string& d_;
    relogio::Instante q_;
  };
};

}  // namespace apoio
