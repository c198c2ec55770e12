#include "shell/instalar_modelo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "base/arquivo.hpp"
#include "base/config.hpp"
#include "base/descritor.hpp"
#include "base/servir_arquivo.hpp"

namespace {
void erroTexto(Resposta& r, int status, const std::string& msg) {
  r.set_header("X-Content-Type-Options", "nosniff");
  textoResp(r, status, msg);
}

bool numeroDePeca(const std::string& n) { return n.size() == 1 && n[0] >= '1' && n[0] <= '9'; }

// The last element of a path under "ia/modelo", the only name ever looked up on disk: a plain file
// name, never a separator or a dot name.
std::optional<std::string> nomeDoModelo(const std::string& caminho) {
  if (!caminho.starts_with("ia/modelo")) return std::nullopt;
  std::string nome = caminho.substr(caminho.rfind('/') + 1);
  if (nome.empty() || nome == "." || nome == ".." || nome.find_first_of(std::string("\\\0", 2)) != std::string::npos)
    return std::nullopt;
  return nome;
}

}  // namespace

bool servirModeloDoDisco(Pedido& p, Resposta& r, const std::string& caminho, const std::string& base) {
  auto nome = nomeDoModelo(caminho);
  if (!nome) return false;
  for (const std::string& pasta : {pastaPrograma() + "/ia", base + "/ia"}) {
    // a regular file itself, never a link that leads out of the folder
    struct stat st{};
    if (::lstat((pasta + "/" + *nome).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto arq = abrirParaEnviar(pasta + "/" + *nome);
    if (!arq) continue;
    servirArquivoComData(p, r, *arq);
    return true;
  }
  return false;
}

void instalarModelo(Pedido& p, Resposta& r, const std::string& base) {
  std::string n = p.parametro("n");
  if (p.metodo() != "POST" || !numeroDePeca(n)) return erroTexto(r, 400, "pedido inválido");

  std::string pasta = base + "/ia";
  (void)criarPasta(pasta);  // a failure shows when the file cannot be created
  std::string alvo = pasta + "/modelo-" + n + ".wasm";
  // a temporary file of this request alone: two installs of one piece never write into the
  // same file, and the last complete one renamed wins
  std::string temp = alvo + ".tmp.XXXXXX";
  Descritor fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return erroTexto(r, 500, "open " + temp + ": " + textoErrno(errno));

  // at most one byte past the limit is read: enough to know the piece is too large
  size_t total = 0;
  bool falhouEscrita = false;
  bool leuTudo = p.receber([&](const char* d, size_t tam) {
    size_t cabe = std::min(tam, modeloMaximo + 1 - total);
    if (!escreverTudo(fd.get(), std::string_view(d, cabe), "")) {
      falhouEscrita = true;
      return false;
    }
    total += cabe;
    return total <= modeloMaximo;
  });
  bool copiou = !falhouEscrita && (leuTudo || total > modeloMaximo);
  std::string erroFechar;
  if (::fsync(fd.get()) != 0) erroFechar = "sync " + temp + ": " + textoErrno(errno);
  if (int e = fd.fechar(); e != 0 && erroFechar.empty()) erroFechar = "close " + temp + ": " + textoErrno(e);

  std::string peca = "arquivo modelo-" + n;
  if (copiou && !erroFechar.empty()) {
    ::unlink(temp.c_str());
    return erroTexto(r, 500, peca + " não foi gravado: " + erroFechar);
  }
  if (total > modeloMaximo) {
    ::unlink(temp.c_str());
    return erroTexto(r, 413, peca + " grande demais: não foi gravado");
  }
  if (!copiou || total < modeloMinimo) {
    ::unlink(temp.c_str());
    return erroTexto(r, 400, peca + " incompleto");
  }
  if (std::rename(temp.c_str(), alvo.c_str()) != 0) {
    std::string e = "rename " + temp + " " + alvo + ": " + textoErrno(errno);
    ::unlink(temp.c_str());
    return erroTexto(r, 500, peca + " não foi gravado: " + e);
  }
  r.status = 200;
  r.set_content("ok", "text/plain; charset=utf-8");
}

void instalarModeloRota(Roteador& r, const std::string& base) {
  r.registrar("/instalar-modelo", [base](Pedido& p, Resposta& res) { instalarModelo(p, res, base); });
}
