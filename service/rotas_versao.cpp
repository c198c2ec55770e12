// "/api/versao": the announcement of the latest build and its package, as an administrator places
// them in the folder "atualizacao" of the data folder:
//   versao.json              the announcement of the editions without an account channel
//   versao-consultorio.json  the announcement of the "consultorio" edition (account required)
//   pacotes/<nome>           packages, at "/api/versao/pacote/<nome>" (account required), with
//                            Range and If-Range so a cut download resumes
//   notas/<nome>             release notes, at "/api/versao/notas/<nome>"
// The service signs nothing: announcements carry the vendor's SSHSIG signature of the package,
// made offline with `ssh-keygen -Y sign -n tavik-atualizacao`.
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <regex>

#include <openssl/evp.h>

#include "service/grupos.hpp"
#include "base/arquivo.hpp"
#include "base/resumo.hpp"

namespace {
std::string pastaVersao(Servico& s) { return s.pastaDados() + "/atualizacao"; }

// The package's SHA-256 is its identity for If-Range; computed once per size and change time.
struct Identidade {
  off_t tamanho = -1;
  long long mudou = 0;
  std::string sha256;
};
std::mutex travaIdentidades;
std::map<std::string, Identidade> identidades;

Resultado<std::string> sha256DoArquivo(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> c(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(c.get(), EVP_sha256(), nullptr);
  std::string buf(1 << 16, '\0');
  for (off_t pos = 0;;) {
    ssize_t n = ::pread(fd, buf.data(), buf.size(), pos);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return falha("read: " + textoErrno(errno));
    if (n == 0) break;
    EVP_DigestUpdate(c.get(), buf.data(), size_t(n));
    pos += n;
  }
  unsigned char md[32];
  unsigned len = 0;
  EVP_DigestFinal_ex(c.get(), md, &len);
  return hexMinusculo(md, len);
}

Resultado<std::string> identidade(const std::string& caminho, int fd, const struct stat& st) {
  long long mudou = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  {
    std::lock_guard g(travaIdentidades);
    auto it = identidades.find(caminho);
    if (it != identidades.end() && it->second.tamanho == st.st_size && it->second.mudou == mudou)
      return it->second.sha256;
  }
  auto sha = sha256DoArquivo(fd);
  if (!sha) return sha;
  std::lock_guard g(travaIdentidades);
  identidades[caminho] = {st.st_size, mudou, *sha};
  return sha;
}

void anuncio(Chamada& c) {
  bool consultorio = c.pedido.parametro("edicao") == "consultorio";
  if (consultorio && !c.sessao()) return;
  std::string arq = pastaVersao(c.servico) + (consultorio ? "/versao-consultorio.json" : "/versao.json");
  auto texto = lerArquivo(arq);
  if (!texto) {
    if (texto.error().tipo == TipoErro::naoExiste) return c.erro(404, "Nenhuma versão do Tavik foi publicada ainda.");
    return c.falhaInterna("versão", texto.error());
  }
  auto v = jsonDecodificar(*texto);
  if (!v || !v->is_object()) return c.falhaInterna("versão", Erro(arq + " não é um objeto JSON"));
  c.ok(*v);
}

void notas(Chamada& c) {
  std::string nome = c.pedido.caminho().substr(std::string_view("/api/versao/notas/").size());
  auto html = nomeDeArquivo(nome) ? lerArquivo(pastaVersao(c.servico) + "/notas/" + nome) : falha("nome inválido");
  if (!html) return c.erro(404, "Estas novidades não existem.");
  c.resposta.status = 200;
  c.resposta.set_content(*html, "text/html; charset=utf-8");
}

void pacote(Chamada& c) {
  if (!c.sessao()) return;
  std::string nome = c.pedido.caminho().substr(std::string_view("/api/versao/pacote/").size());
  if (!nomeDeArquivo(nome)) return c.erro(404, "Este pacote não existe.");
  std::string arq = pastaVersao(c.servico) + "/pacotes/" + nome;
  auto arquivo = abrirLeitura(arq);
  struct stat st;
  if (!arquivo || ::fstat(arquivo->get(), &st) != 0 || !S_ISREG(st.st_mode)) return c.erro(404, "Este pacote não existe.");
  auto sha = identidade(arq, arquivo->get(), st);
  if (!sha) return c.falhaInterna("versão", Erro(arq + ": " + sha.error().msg));
  std::string etag = "\"" + *sha + "\"";

  c.resposta.set_header("ETag", etag);
  c.resposta.set_header("Accept-Ranges", "bytes");
  // a Range counts only while the client's bytes are of this same package
  std::string seMesmo = c.pedido.cabecalho("If-Range");
  if (!seMesmo.empty() && seMesmo != etag) semFaixa(c.pedido);
  arquivoResp(c.pedido, c.resposta, ArquivoAberto{arquivo, st}, "application/zip");
  if (c.resposta.status == 416) c.erro(416, "O pedaço pedido passa do fim do pacote.");
}
}  // namespace

Resultado<void> rotasVersao(Servico& s) {
  s.rota("GET /api/versao", anuncio);
  s.rota("GET /api/versao/pacote/", pacote);
  s.rota("GET /api/versao/notas/", notas);
  return {};
}
