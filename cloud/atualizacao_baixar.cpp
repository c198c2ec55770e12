// The resumable download of an update package and the release notes of a build.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stop_token>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <regex>
#include <thread>

#include "cloud/atualizacao.hpp"
#include "base/arquivo.hpp"
#include "base/http_cliente.hpp"
#include "base/log.hpp"
#include "base/descritor.hpp"
#include "base/tarefas.hpp"

namespace {
using Relogio = std::chrono::steady_clock;

// Cuts a transfer that goes quiet: armed with a deadline and pushed forward by every piece. A
// whole-transfer time-out would cut a slow but healthy download of a large package.
class Vigia {
 public:
  // the thread is the last member: its stop (on destruction) ends the watch before the rest goes
  explicit Vigia(std::chrono::milliseconds prazo)
      : prazo_(Relogio::now() + prazo), t_([this](std::stop_token st) { vigiar(st); }) {}
  void rearmar(std::chrono::milliseconds prazo) {
    bool antes;
    {
      std::lock_guard g(m_);
      auto novo = Relogio::now() + prazo;
      antes = novo < prazo_;
      prazo_ = novo;
    }
    if (antes) cv_.notify_all();  // a shorter deadline than the one being waited for
  }
  std::stop_token cortado() const { return cortar_.get_token(); }

 private:
  void vigiar(std::stop_token st) {
    std::unique_lock g(m_);
    while (!st.stop_requested()) {
      if (Relogio::now() >= prazo_) {
        cortar_.request_stop();
        return;
      }
      auto alvo = prazo_;
      cv_.wait_until(g, st, alvo, [&] { return prazo_ != alvo; });
    }
  }
  std::mutex m_;
  std::condition_variable_any cv_;
  Relogio::time_point prazo_;
  std::stop_source cortar_;
  std::jthread t_;
};

int64_t tamanhoDe(const std::string& caminho) {
  struct stat st;
  return ::stat(caminho.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

// Opens the partial file for an answer: 200 starts it over, 206 appends.
Resultado<Descritor> abrirParcial(const std::string& parcial, long status) {
  int modo = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (status == 200 ? O_TRUNC : O_APPEND);
  Descritor fd(::open(parcial.c_str(), modo, 0600));
  if (!fd) return falha("open " + parcial + ": " + textoErrno(errno));
  return fd;
}

// One request of the package from byte `tem` on. An error ends the whole download at once; a
// failure worth another attempt is logged and returns nothing.
Resultado<void> tentativa(const std::string& url, const std::string& token, const std::string& parcial,
                          int64_t tamanho, const std::string& sha256, int64_t tem) {
  const AtuTempos tempos = atuTempos();
  PedidoHTTP p;
  p.url = url;
  p.tempoTotal = std::chrono::milliseconds(0);  // no limit on the whole transfer: the watchdog cuts stalls
  p.seguirRedirecionamentos = true;
  if (!token.empty() && atuDoServico(url)) p.cabecalhos.push_back({"Authorization", "Bearer " + token});
  if (tem > 0) {
    p.cabecalhos.push_back({"Range", "bytes=" + std::to_string(tem) + "-"});
    // the bytes on disk count only while the package is still the announced one
    p.cabecalhos.push_back({"If-Range", "\"" + sha256 + "\""});
  }

  Vigia vigia(tempos.cabecalhos);
  p.parar = vigia.cortado();
  long status = 0;
  Descritor fd;
  std::optional<Erro> erroAbrir;
  std::string erroEscrita;
  size_t descartados = 0;
  p.aoResponder = [&](long st) {
    status = st;
    vigia.rearmar(tempos.parado);
    if (st == 200 || st == 206) {
      auto f = abrirParcial(parcial, st);
      if (!f) {
        erroAbrir = f.error();
        return false;
      }
      fd = std::move(*f);
      if (st == 200) tem = 0;
    }
    return st != 401 && st != 403;
  };
  p.receber = [&](const char* d, size_t n) {
    vigia.rearmar(tempos.parado);
    if (!fd) return (descartados += n) <= 65536;  // the body of a redirect or of an error
    if (auto w = escreverTudo(fd.get(), std::string_view(d, n), parcial); !w) {
      erroEscrita = w.error().msg;
      return false;
    }
    tem += int64_t(n);
    atuSet([&](atuEstado& s) { s.Baixado = tem; });
    return tem <= tamanho;  // more than announced: no use reading on
  };
  auto r = pedirHTTP(p);
  bool cortado = vigia.cortado().stop_requested();
  bool abriu = bool(fd);
  if (int e = fd.fechar(); e != 0 && erroEscrita.empty()) erroEscrita = "close: " + textoErrno(e);

  if (erroAbrir) return std::unexpected(*erroAbrir);
  long final = r ? r->status : status;
  if (final == 401 || final == 403) return falha("o serviço recusou o download (conta)");
  if (r && final == 200 && !abriu) {
    // an empty 200 answer still starts the file over
    if (auto f = abrirParcial(parcial, 200); !f) return std::unexpected(f.error());
  }
  if (abriu) {
    if (!erroEscrita.empty()) logar("atualização: download interrompido: {}", erroEscrita);
    else if (cortado) logar("atualização: download interrompido: nada chegou em {} s", tempos.parado.count() / 1000);
    else if (!r && tem <= tamanho) logar("atualização: download interrompido: {}", r.error().msg);
    return {};
  }
  if (final == 0) {
    logar("atualização: download: {}", cortado ? "o servidor não respondeu" : r.error().msg);
  } else if (final != 200 && final != 206) {
    logar("atualização: download: {}", r && !r->linhaStatus.empty() ? r->linhaStatus : std::to_string(final));
  }
  return {};
}
}  // namespace

AtuTempos& atuTempos() {
  static AtuTempos t;
  return t;
}

Resultado<void> atuBaixar(const std::string& endereco, const std::string& token, const std::string& dir,
                          int64_t tamanho, const std::string& sha256) {
  static const std::regex forma("b[0-9]{1,7}");
  if (!std::regex_match(dir, forma)) return falha("build inválido");
  if (auto p = criarPasta(pastaAtualizacao()); !p) return p;
  const std::string final = arqZip(dir), parcial = final + ".parcial";

  for (int k = 0; k < 5; ++k) {
    if (k > 0 && !dormir(paradaDoPrograma(), atuTempos().pausa * (k * k))) return falha("o Tavik está fechando");
    int64_t tem = std::max<int64_t>(tamanhoDe(parcial), 0);
    if (tem > tamanho) {
      std::remove(parcial.c_str());
      tem = 0;
    }
    if (tem < tamanho) {
      if (auto t = tentativa(endereco, token, parcial, tamanho, sha256, tem); !t) return t;
    }
    if (tamanhoDe(parcial) < tamanho) continue;

    auto resumo = sha256Arquivo(parcial);
    if (!resumo) return std::unexpected(resumo.error());
    if (*resumo == sha256) {
      std::remove(final.c_str());
      if (std::rename(parcial.c_str(), final.c_str()) != 0) return falha("rename " + parcial + ": " + textoErrno(errno));
      return {};
    }
    std::remove(parcial.c_str());
    return falha("o arquivo baixado não confere (SHA-256); baixo de novo mais tarde");
  }
  return falha("o download não terminou; continua na próxima verificação");
}

void atuNotas(const std::string& dir, const std::string& endereco) {
  if (endereco.empty() || arquivoExiste(arqNotas(dir))) return;
  auto url = atuURL(endereco);
  if (!url) return;
  constexpr size_t limite = 512 * 1024;
  PedidoHTTP p;
  p.url = *url;
  p.tempoTotal = std::chrono::seconds(30);
  p.seguirRedirecionamentos = true;
  long status = 0;
  std::string notas;
  p.aoResponder = [&](long st) {
    status = st;
    return true;
  };
  p.receber = [&](const char* d, size_t n) {
    if (status != 200) return true;
    notas.append(d, std::min(n, limite - notas.size()));
    return notas.size() < limite;  // longer notes are cut
  };
  auto r = pedirHTTP(p);
  if (!(r ? r->status == 200 : status == 200 && notas.size() == limite)) return;
  if (!criarPasta(pastaAtualizacao() + "/" + dir)) return;
  (void)escreverAtomico(arqNotas(dir), notas);
}
