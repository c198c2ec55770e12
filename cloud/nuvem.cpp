/*
 * Makes each call to the service without retrying and sorts what comes back. The public calls all
 * end in nuvemChamar, which turns a 200 into a decoded value or its bytes, a refusal into
 * errServico, and a failed exchange or an unexplained 3xx or 5xx into errSemRede. A 200 that is
 * too long or not JSON carries neither detail, so callers that test for those two classes must
 * expect a third case. The installation id is kept on disk, apart from the calls.
 */
#include "cloud/nuvem.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <mutex>

#include "base/base64.hpp"
#include "base/computador.hpp"
#include "base/arquivo.hpp"
#include "base/config.hpp"
#include "base/http_cliente.hpp"
#include "plataforma/sistema.hpp"
#include "base/texto.hpp"

// Paths begin with "/", so all trailing slashes go: "host//" becomes "host". A value of slashes
// alone ends up empty and counts as no service.
std::string nuvemServidor() {
  std::string s = envOu("TAVIK_NUVEM", TAVIK_NUVEM_PADRAO);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

Erro erroServico(errServico e) {
  Erro x(e.mensagem);
  x.status = e.status;
  x.motivo = e.motivo;
  x.detalhe = std::move(e);
  return x;
}

Erro erroSemRede(Erro causa) {
  // The text takes causa.msg here, before causa is moved into x.causa below.
  Erro x(causa.tipo, "sem conexão com o serviço do Tavik (" + causa.msg + ")");
  x.detalhe = errSemRede{};
  x.causa = std::make_shared<const Erro>(std::move(causa));
  return x;
}

namespace {
constexpr size_t limiteErro = 65536;

struct ObjetoErro {
  std::string erro;
  bool revogado = false;
  std::string motivo;
};

// When a member has the wrong type, o may already hold those read before it, so a fresh object is
// returned.
ObjetoErro objetoErro(std::string_view corpo) {
  ObjetoErro o;
  auto v = jsonPrimeiroValor(corpo.substr(0, limiteErro));
  // a body with a member of the wrong type tells nothing: the status alone speaks
  if (v && v->is_object() &&
      !(membro(*v, "erro", o.erro) && membro(*v, "revogado", o.revogado) && membro(*v, "motivo", o.motivo)))
    return ObjetoErro{};
  return o;
}
}  // namespace

namespace {
// The call itself; a 200 answer is decoded into resposta or kept as its bytes in cru.
Resultado<void> nuvemChamar(std::string_view metodo, std::string_view caminho, const std::string& token,
                            const std::optional<ojson>& corpo, std::chrono::milliseconds tempo, json* resposta,
                            std::string* cru, size_t limite) {
  std::string base = nuvemServidor();
  if (base.empty()) return falha("serviço do Tavik não configurado");
  PedidoHTTP p;
  p.metodo = std::string(metodo);
  p.url = base + std::string(caminho);
  if (corpo) {
    try {
      p.corpo = corpo->dump();
    } catch (const json::exception&) {
      p.corpo.clear();  // a value that does not encode goes as an empty body
    }
    p.cabecalhos.push_back({"Content-Type", "application/json"});
  }
  // the wrapper sends "User-Agent: Tavik/<version>" on every call
  if (!token.empty()) p.cabecalhos.push_back({"Authorization", "Bearer " + token});
  p.tempoTotal = tempo;
  // Even a small limite leaves room for an error body; a 200 is measured against limite again
  // below. With limite 1000, a 5000-byte 200 arrives whole and is refused there, while a 5000-byte
  // error is still read.
  p.limiteResposta = std::max(limite, limiteErro);
  // followed on the same host only; another host gets the request without the token
  p.seguirRedirecionamentos = true;

  auto r = pedirHTTP(p);
  RespostaHTTP resp;
  if (r) {
    resp = std::move(*r);
  } else if (r.error().codigo == "resposta-grande" && r.error().status > 0) {
    resp.status = r.error().status;  // an answer came, only too long to keep
    // A caller that wants no body takes an overlong 200 as success; other statuses go on with an
    // empty body and are judged by status alone.
    if (resp.status == 200 && (resposta || cru))
      return falha(TipoErro::incerto, "a resposta do serviço do Tavik passou de " +
                                          std::to_string(limite) + " bytes");
  } else {
    return std::unexpected(erroSemRede(r.error()));
  }

  if (resp.status == 200) {
    if (!resposta && !cru) return {};
    if (resp.corpo.size() > limite)
      return falha(TipoErro::incerto, "a resposta do serviço do Tavik passou de " +
                                          std::to_string(limite) + " bytes");
    // Parsed for cru too, only as a check: the caller gets the bytes as they came.
    auto v = jsonPrimeiroValor(resp.corpo);
    if (!v) return falha(TipoErro::incerto, "a resposta do serviço do Tavik não é JSON válido");
    if (resposta) *resposta = std::move(*v);
    if (cru) *cru = std::move(resp.corpo);
    return {};
  }

  ObjetoErro o = objetoErro(resp.corpo);
  if (o.erro.empty()) {
    std::string linha = resp.linhaStatus.empty() ? std::to_string(resp.status) : resp.linhaStatus;
    o.erro = "o serviço do Tavik respondeu " + linha;
  }
  int status = int(resp.status);
  // Without a motivo, a 503 or a 302 counts as no usable answer and its outcome as uncertain; a
  // 503 with a motivo, or a bare 404, is a refusal.
  if (o.motivo.empty() && (status >= 500 || (status >= 300 && status <= 399))) {
    Erro x(TipoErro::incerto, o.erro);
    x.codigo = "resposta";  // an answer came: its text is the service's, unlike a failed exchange
    x.status = status;
    return std::unexpected(erroSemRede(std::move(x)));
  }
  if (status == 401 && o.revogado && caminho != "/api/conta/validar" &&
      caminho != "/api/conta/sair" && contaRevogadoAviso)
    contaRevogadoAviso();
  return std::unexpected(erroServico({status, o.erro, o.revogado, o.motivo}));
}

}  // namespace

Resultado<void> nuvemAPIGrande(std::string_view metodo, std::string_view caminho,
                               const std::string& token, const std::optional<ojson>& corpo,
                               std::chrono::milliseconds tempo, json* resposta, size_t limite) {
  return nuvemChamar(metodo, caminho, token, corpo, tempo, resposta, nullptr, limite);
}

Resultado<void> nuvemAPICru(std::string_view metodo, std::string_view caminho, const std::string& token,
                            std::chrono::milliseconds tempo, std::string& resposta, size_t limite) {
  return nuvemChamar(metodo, caminho, token, std::nullopt, tempo, nullptr, &resposta, limite);
}

Resultado<void> nuvemAPI(std::string_view metodo, std::string_view caminho,
                         const std::string& token, const std::optional<ojson>& corpo,
                         std::chrono::milliseconds tempo, json* resposta) {
  return nuvemAPIGrande(metodo, caminho, token, corpo, tempo, resposta, 4u << 20);
}

// The lock keeps two first calls from making different ids. A stored id outside 16 to 64
// characters is replaced.
std::string idInstalacao() {
  static std::mutex trava;
  std::lock_guard g(trava);
  std::string base = pastaBaseSistema();
  std::string arq = base + "/instalacao.id";
  if (auto lido = lerArquivo(arq)) {
    std::string id = aparado(*lido);
    if (id.size() >= 16 && id.size() <= 64) return id;
  }
  unsigned char bytes[18];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return "";
  // 18 bytes give 24 characters without padding, inside the range accepted above.
  std::string id = base64URLCodificar({reinterpret_cast<char*>(bytes), sizeof bytes});
  // An id that could not be saved is not handed out: the next call would make another.
  if (!criarPasta(base) || !escreverAtomico(arq, id)) return "";
  return id;
}

std::string nomeAparelho() {
  std::string nome = nomeDoComputador();
  return nome.empty() ? "Computador" : nome;
}
