// The resumable download of an update package and the release notes of a build.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

#include "cloud/atualizacao.hpp"
#include "base/arquivo.hpp"
#include "base/parcial.hpp"
#include "base/http_cliente.hpp"
#include "base/log.hpp"
#include "base/descritor.hpp"
#include "base/tarefas.hpp"

namespace {
// One request of the package from byte `tem` on. An error ends the whole download at once; a
// failure worth another attempt is logged and returns nothing.
Resultado<void> tentativa(const std::string& url, const std::string& token, const std::string& parcial,
                          int64_t tamanho, const std::string& sha256, int64_t tem) {
  const AtuTempos tempos = atuTempos();
  PedidoHTTP p;
  p.url = url;
  p.tempoTotal = std::chrono::milliseconds(0);
  p.seguirRedirecionamentos = true;
  if (!token.empty() && atuDoServico(url)) p.cabecalhos.push_back({"Authorization", "Bearer " + token});
  if (tem > 0) {
    p.cabecalhos.push_back({"Range", "bytes=" + std::to_string(tem) + "-"});
    // the bytes on disk count only while the package is still the announced one
    p.cabecalhos.push_back({"If-Range", "\"" + sha256 + "\""});
  }

  // a whole-transfer time-out would cut a slow but healthy download of a large package: the
  // client cuts a head that does not come and a body that goes quiet instead
  p.prazoCabecalhos = tempos.cabecalhos;
  p.prazoSemDados = tempos.parado;
  long status = 0;
  Descritor fd;
  std::optional<Erro> erroAbrir;
  std::string erroEscrita;
  size_t descartados = 0;
  p.aoResponder = [&](long st) {
    status = st;
    if (st == 200 || st == 206) {
      auto f = abrirParcial(parcial, st == 200);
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
  const bool cortado = !r && (r.error().codigo == "sem-dados" || r.error().codigo == "sem-resposta");
  bool abriu = bool(fd);
  if (int e = fd.fechar(); e != 0 && erroEscrita.empty()) erroEscrita = "close: " + textoErrno(e);

  if (erroAbrir) return std::unexpected(*erroAbrir);
  long final = r ? r->status : status;
  if (final == 401 || final == 403) return falha("o serviço recusou o download (conta)");
  if (r && final == 200 && !abriu) {
    // an empty 200 answer still starts the file over
    if (auto f = abrirParcial(parcial, true); !f) return std::unexpected(f.error());
  }
  if (abriu) {
    if (!erroEscrita.empty()) logar("atualização: download interrompido: {}", erroEscrita);
    else if (cortado) logar("atualização: download interrompido: {}", r.error().msg);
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
    int64_t tem = std::max<int64_t>(tamanhoArquivo(parcial), 0);
    if (tem > tamanho) {
      std::remove(parcial.c_str());
      tem = 0;
    }
    if (tem < tamanho) {
      if (auto t = tentativa(endereco, token, parcial, tamanho, sha256, tem); !t) return t;
    }
    if (tamanhoArquivo(parcial) < tamanho) continue;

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
