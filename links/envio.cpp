/*
 * Receives exams through a delivery service: each request made here has its own key, and the
 * sealed parts that arrive for it are fetched, opened and written to disk. A check asks which
 * requests are ready, downloads them into a partial folder, renames that folder into place and
 * only then marks the request received and deletes it at the service. Settings and requests live
 * in two JSON files, read and written under envioTrava, which is not held during network calls;
 * code that returns from one reads the file again before changing it. When the service refuses the
 * token, a new one is asked for through the user's account.
 */
#include "links/envio.hpp"

#include <fcntl.h>
#include <re2/re2.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/arquivo.hpp"
#include "base/base64.hpp"
#include "base/falhas.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "base/tarefas.hpp"
#include "base/texto.hpp"
#include "cloud/conta.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "cloud/copia_nuvem_cripto.hpp"
#include "cloud/nuvem.hpp"
#include "cloud/rotulos.hpp"
#include "data/pasta_conta.hpp"
#include "data/tomografias.hpp"
#include "network/rede.hpp"
#include "plataforma/segredos.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Guards the settings and request files. Each read, change and write has to happen under one hold,
// or a concurrent change is lost.
TravaOrdenada envioTrava{posto::modulo, "envioTrava"};
// Held for a whole check, downloads included.
TravaOrdenada envioVerTrava{posto::trocaDePasta + 1, "envioVerTrava"};
// Held for a whole renewal, request included, so simultaneous refusals lead to one new token.
TravaOrdenada envioRenovaTrava{posto::trocaDePasta + 2, "envioRenovaTrava"};

// The wait between download attempts, held in a variable so it can be replaced. False means the
// program is stopping, and buscar then gives up.
std::function<bool(std::chrono::milliseconds)> envioPausa = [](std::chrono::milliseconds d) {
  return dormir(paradaDoPrograma(), d);
};

namespace {
constexpr size_t limiteManifesto = 5u << 20;
constexpr size_t limiteParte = 9u << 20;
constexpr size_t maxArquivos = 100000;
// Parts downloaded at once, and so the most held in memory: 4 × 9 MiB = 36 MiB.
constexpr int paralelas = 4;
const std::string semToken = "o token do serviço de envio não abre neste computador; configure de novo";

std::string texto(const nlohmann::json& j, const char* nome) {
  std::string s;
  membroTolerante(j, nome, s);
  return s;
}

// The delivery service's own connections: idle ones of other services never serve it.
const std::shared_ptr<ConexoesHTTP>& conexoes() {
  static const std::shared_ptr<ConexoesHTTP> c = novasConexoesHTTP();
  return c;
}

std::string agoraTexto(char sep) {
  DataHora d = agora();
  return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}", d.ano, d.mes, d.dia, sep, d.hora, d.minuto);
}

std::string curto(const std::string& id) { return id.substr(0, 6); }

// Errors are dropped; a path that does not exist is the usual case and not an error.
void removerTudo(const std::string& caminho) {
  std::error_code ec;
  fs::remove_all(caminhoFs(caminho), ec);
}

// Whatever the token text of the settings opens to; empty when it does not.
std::string tokenDe(const EnvioCfg& c) {
  auto t = abrirSegredo(c.tokenCifrado);
  return t ? *t : "";
}
}  // namespace

// The token is written in its encrypted form only; tokenDe opens it at the moment of use.
ojson EnvioCfg::json() const {
  ojson j = ojson::object();
  j["servidor"] = servidor;
  j["tokenCifrado"] = tokenCifrado;
  j["clinica"] = clinica;
  j["nome"] = nome;
  campoSeHouver(j, "ultima", ultima);
  campoSeHouver(j, "erro", erro);
  campoSeHouver(j, "conta", conta);
  campoSeHouver(j, "recusou", recusou);
  campoSeHouver(j, "recusa", recusa);
  return j;
}

// Must know each field that json writes: the settings are read, changed and written back whole, so
// a field missing here would be lost at the next save.
EnvioCfg EnvioCfg::de(const nlohmann::json& j) {
  EnvioCfg c;
  c.servidor = texto(j, "servidor");
  c.tokenCifrado = texto(j, "tokenCifrado");
  c.clinica = texto(j, "clinica");
  c.nome = texto(j, "nome");
  c.ultima = texto(j, "ultima");
  c.erro = texto(j, "erro");
  c.conta = texto(j, "conta");
  c.recusou = texto(j, "recusou");
  c.recusa = texto(j, "recusa");
  return c;
}

// "chave" stays an encrypted secret in the file and is opened in envioBaixar. "apagar" is the
// deletion still owed to the service: "partes", "tudo", or empty for none.
ojson EnvioPedido::json() const {
  ojson j = ojson::object();
  j["id"] = id;
  j["chave"] = chave;
  j["pid"] = pid;
  campoSeHouver(j, "doc", doc);
  j["rotulo"] = rotulo;
  campoSeHouver(j, "exame", exame);
  j["criado"] = criado;
  j["estado"] = estado;
  campoSeHouver(j, "chegou", chegou);
  campoSeHouver(j, "arquivos", arquivos);
  campoSeHouver(j, "bytes", bytes);
  campoSeHouver(j, "apagar", apagar);
  return j;
}

EnvioPedido EnvioPedido::de(const nlohmann::json& j) {
  EnvioPedido p;
  p.id = texto(j, "id");
  p.chave = texto(j, "chave");
  p.pid = texto(j, "pid");
  p.doc = texto(j, "doc");
  p.rotulo = texto(j, "rotulo");
  p.exame = texto(j, "exame");
  p.criado = texto(j, "criado");
  p.estado = texto(j, "estado");
  p.chegou = texto(j, "chegou");
  membroTolerante(j, "arquivos", p.arquivos);
  membroTolerante(j, "bytes", p.bytes);
  p.apagar = texto(j, "apagar");
  return p;
}

// Empty when there is no data folder, and callers must test for that before adding a file name, or
// the path would start at the root.
std::string pastaEnvio() {
  std::string d = pastaDados();
  return d.empty() ? "" : d + "/Envio";
}
std::string pastaRecebidos() {
  std::string d = pastaDados();
  return d.empty() ? "" : d + "/Recebidos";
}

// A missing file or one that is not an object gives default settings, so callers see "not
// configured" and no error.
EnvioCfg envioCfgLer() {
  nlohmann::json j;
  if (std::string p = pastaEnvio(); !p.empty()) lerJSON(p + "/envio.json", j);
  return j.is_object() ? EnvioCfg::de(j) : EnvioCfg{};
}

Resultado<void> envioCfgGravar(const EnvioCfg& c) {
  std::string p = pastaEnvio();
  if (p.empty()) return falha("nenhuma conta está aberta");
  return gravarJSON(p + "/envio.json", c.json());
}

EnvioPedidos envioPedidosLer() {
  EnvioPedidos r;
  nlohmann::json j;
  if (std::string p = pastaEnvio(); !p.empty()) lerJSON(p + "/pedidos.json", j);
  if (!j.is_object()) return r;
  // Entries that are not objects are skipped, so the next save drops them.
  for (auto it = j.begin(); it != j.end(); ++it)
    if (it->is_object()) r[it.key()] = EnvioPedido::de(*it);
  return r;
}

Resultado<void> envioPedidosGravar(const EnvioPedidos& p) {
  std::string pasta = pastaEnvio();
  if (pasta.empty()) return falha("nenhuma conta está aberta");
  ojson j = ojson::object();
  for (const auto& [id, x] : p) j[id] = x.json();
  return gravarJSON(pasta + "/pedidos.json", j);
}

// The accepted characters can neither form another path nor need escaping in a URL. The cast
// matters because isalnum is undefined for negative values.
bool envioIdValido(std::string_view id) {
  if (id.size() != 22) return false;
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  return true;
}

// Works in two ways. With resposta, the body is decoded as JSON and a status of 300 or more
// becomes an error carrying that status. Without it, the raw body comes back whatever the status,
// and the caller has to check it.
Resultado<RespostaHTTP> envioAPIt(std::string_view metodo, std::string_view caminho,
                                  const std::optional<nlohmann::json>& corpo, nlohmann::json* resposta,
                                  std::chrono::milliseconds tempo, const EnvioCfg& cfg, size_t limite) {
  const std::string token = tokenDe(cfg);
  if (token.empty()) return falha(semToken);
  PedidoHTTP q;
  q.metodo = std::string(metodo);
  // Trailing slashes go because caminho brings its own: "host/" and "/api" must not give
  // "host//api".
  std::string base = cfg.servidor;
  while (!base.empty() && base.back() == '/') base.pop_back();
  q.url = base + std::string(caminho);
  q.cabecalhos.emplace_back("Authorization", "Bearer " + token);
  if (corpo) {
    q.corpo = jsonCompacto(*corpo);
    q.cabecalhos.emplace_back("Content-Type", "application/json");
  }
  q.tempoTotal = tempo;
  q.tempoConexao = 20s;
  q.prazoCabecalhos = 45s;
  q.limiteResposta = limite;
  q.conexoes = conexoes();
  // A fetch's body grows once to its announced size: at most one part's bytes per fetch in memory.
  std::string lido;
  bool cortada = false;
  long statusVisto = 0;
  if (!resposta) {
    q.aoCabecalhos = [&](const RespostaHTTP& h) {
      const std::string n = h.cabecalho("content-length");
      unsigned long long tam = 0;
      // The announced size is capped at the limit, so a false length cannot reserve more. Without
      // a readable length nothing is reserved and the text grows as it comes.
      if (std::from_chars(n.data(), n.data() + n.size(), tam).ec == std::errc{})
        lido.reserve(size_t(std::min<unsigned long long>(tam, limite)));
      return true;
    };
    q.receber = [&](const char* d, size_t n) {
      if (lido.size() + n > limite) {
        // cut at the limit: such a body then fails to open, and nothing of it is written
        cortada = true;
        return false;
      }
      lido.append(d, n);
      return true;
    };
    q.aoResponder = [&](long status) {
      statusVisto = status;
      return true;
    };
  }
  auto r = pedirHTTP(q);
  // A body cut at the limit is returned as an answer with its status and no body, not as a
  // failure. Otherwise buscar would download the same oversized body four times; this way the
  // decryption refuses it at once.
  if (!r && cortada) {
    RespostaHTTP c;
    c.status = statusVisto;
    c.linhaStatus = std::to_string(statusVisto);
    return c;
  }
  if (r && !resposta) r->corpo = std::move(lido);
  if (!r) {
    // The original error stays attached as the cause, so the type behind the new text is not lost.
    Erro e(r.error().tipo, fmt::format("o serviço de envio não respondeu ({})", r.error().msg));
    e.causa = std::make_shared<Erro>(r.error());
    return std::unexpected(std::move(e));
  }
  if (!resposta) return r;
  if (r->status < 300) {
    auto v = jsonDecodificar(r->corpo);
    if (!v) return falha(TipoErro::incerto, "o serviço de envio mandou uma resposta ilegível");
    *resposta = std::move(*v);
    return r;
  }
  std::string erro;
  // The service's own explanation is preferred to the bare status line, and only the first 64 KiB
  // are searched for it.
  if (auto v = jsonDecodificar(std::string_view(r->corpo).substr(0, 64u << 10))) membroTolerante(*v, "erro", erro);
  Erro e(TipoErro::incerto, erro.empty() ? r->linhaStatus : erro);
  // Callers decide by this number: 401 starts a renewal, and 404 on a deletion counts as done.
  e.status = int(r->status);
  return std::unexpected(std::move(e));
}

// Returns the settings that were valid at the end along with the result; the caller has to go on
// with those, since the token may have changed. The call is repeated once at most.
std::pair<EnvioCfg, Resultado<void>> envioAPIRenovando(std::string_view metodo, std::string_view caminho,
                                                        const std::optional<nlohmann::json>& corpo,
                                                        nlohmann::json* resposta, const EnvioCfg& cfg) {
  auto r = envioAPIt(metodo, caminho, corpo, resposta, 60s, cfg);
  if (r) return {cfg, {}};
  if (r.error().status != 401) return {cfg, std::unexpected(r.error())};
  auto ren = envioRenovar(cfg);
  if (ren && ren->renovado) {
    auto de_novo = envioAPIt(metodo, caminho, corpo, resposta, 60s, ren->cfg);
    if (!de_novo) return {ren->cfg, std::unexpected(de_novo.error())};
    return {ren->cfg, {}};
  }
  // A failed renewal explains more than the 401 does, so its error is returned. When renewal did
  // not apply, the 401 itself goes back.
  if (!ren) return {cfg, std::unexpected(ren.error())};
  return {cfg, std::unexpected(r.error())};
}

// Takes the settings whose token was refused. The result says whether there is another token to
// try; an error means that renewal was due and failed, with a text meant for the user.
Resultado<EnvioRenovacao> envioRenovar(const EnvioCfg& usado) {
  std::lock_guard renova(envioRenovaTrava);
  EnvioRenovacao r;
  {
    std::lock_guard g(envioTrava);
    r.cfg = envioCfgLer();
  }
  if (r.cfg.tokenCifrado.empty()) return r;
  // Another thread renewed, or the user changed the token, while this one waited for the lock, so
  // the stored token is used without a new request.
  if (r.cfg.tokenCifrado != usado.tokenCifrado) {
    r.renovado = true;
    return r;
  }
  const std::string vendedor = nuvemServidor();
  // Only a delivery service at the account's own server address can be renewed this way. The texts
  // must be identical.
  if (vendedor.empty() || vendedor != r.cfg.servidor) return r;
  std::string tokenConta, contaId, chaveEntrada;
  {
    // The account's data is copied out so that contaTrava is released before the network request.
    std::lock_guard g(contaTrava);
    contaCfg c = contaLer();
    tokenConta = contaTokenDaPasta(c);
    contaId = c.conta;
    // Identifies the account, the installation and the sign-in. A change in one of them gives a
    // new text, which makes a remembered refusal void.
    chaveEntrada = c.conta + "|" + idInstalacao() + "|" + c.entrou;
  }
  if (tokenConta.empty())
    return falha("Este computador não está na conta do Tavik, e o envio pela radiologia parou. Entre na conta e ele "
                 "volta sozinho.");
  if (!r.cfg.conta.empty() && r.cfg.conta != contaId)
    return falha("O envio pela radiologia foi ligado por outra conta do Tavik. Ligue de novo em Configurações → "
                 "Envio de exames pela radiologia.");
  // The service already refused under this same sign-in, so the stored reason is repeated without
  // asking again on each check.
  if (!r.cfg.recusou.empty() && r.cfg.recusou == chaveEntrada) return falha(r.cfg.recusa);

  nlohmann::json resp;
  const std::string corpo = jsonCompacto(nlohmann::json{{"anterior", tokenDe(r.cfg)}});
  auto pedido = cnPedirCtx(paradaDoPrograma(), "POST", "/api/conta/envio", corpo,
                           {{"Content-Type", "application/json"}}, &resp, 30s);
  // Having no network is not a refusal: nothing is remembered, and the next check asks again.
  if (!pedido && erroComo<errSemRede>(pedido.error()))
    return falha(fmt::format("A chave do envio pela radiologia não vale mais e não consegui pedir outra pela conta: {}",
                             pedido.error().msg));
  std::string novo, clinica;
  membroSemCaixa(resp, "token", novo);
  membroSemCaixa(resp, "clinica", clinica);
  // An answer without a token or clinic counts as a refusal too, because neither can be left empty
  // in the settings.
  if (!pedido || novo.empty() || clinica.empty()) {
    const std::string causa = pedido ? "o serviço não mandou a chave nova" : pedido.error().msg;
    const std::string e = "O envio pela radiologia parou: " + causa;
    {
      std::lock_guard g(envioTrava);
      EnvioCfg atual = envioCfgLer();
      // The refusal is stored only if the settings still hold the refused token; a token entered
      // meanwhile must not inherit it.
      if (atual.tokenCifrado == usado.tokenCifrado) {
        atual.recusou = chaveEntrada;
        atual.recusa = e;
        (void)envioCfgGravar(atual);
      }
    }
    logar("envio: a chave nova pela conta foi recusada: {}", causa);
    return falha(e);
  }
  // Encrypted before the lock is taken; if that fails the stored settings remain as they were.
  auto cifrado = guardarSegredo(novo);
  if (!cifrado) return std::unexpected(cifrado.error());
  std::lock_guard g(envioTrava);
  r.cfg = envioCfgLer();
  // The settings changed during the request, and that change wins over the token just received. If
  // the token was removed meanwhile, there is nothing to retry with and renovado stays false.
  if (r.cfg.tokenCifrado != usado.tokenCifrado) {
    r.renovado = !r.cfg.tokenCifrado.empty();
    return r;
  }
  if (!r.cfg.clinica.empty() && r.cfg.clinica != clinica)
    logar("envio: a chave nova é de outra clínica de envio; os pedidos abertos na antiga ficam no serviço até vencer");
  r.cfg.tokenCifrado = *cifrado;
  r.cfg.clinica = clinica;
  r.cfg.conta = contaId;
  r.cfg.recusou.clear();
  r.cfg.recusa.clear();
  if (auto e = envioCfgGravar(r.cfg); !e) return std::unexpected(e.error());
  logar("envio: a chave antiga não valia mais; outra foi pedida pela conta");
  r.renovado = true;
  return r;
}

// Leaves the sealed text untouched at the price of a copy, which suits the small manifest. The
// exam's parts use the in-place form.
Resultado<std::string> decifrarParte(std::string_view chave, std::string_view id, uint32_t indice, uint32_t partes,
                                     std::string_view corpo) {
  std::string texto(corpo);
  if (auto e = decifrarParteNoLugar(chave, id, indice, partes, texto); !e) return std::unexpected(e.error());
  return texto;
}

// A part is 8 nonce bytes, the ciphertext and the 16-byte GCM tag, hence the minimum of 24. corpo
// is overwritten, so the sealed bytes are gone after the call.
Resultado<void> decifrarParteNoLugar(std::string_view chave, std::string_view id, uint32_t indice, uint32_t partes,
                                     std::string& corpo) {
  if (corpo.size() < 24) return falha("parte curta demais");
  std::string nonce(corpo.substr(0, 8));
  // Completes the 12-byte nonce with the index, highest byte first: index 258 adds 00 00 01 02.
  for (int s = 24; s >= 0; s -= 8) nonce.push_back(char((indice >> s) & 0xff));
  // The request id, the index and the number of parts are authenticated, so a part that was
  // reordered, belongs to another request or comes with a different count does not open.
  const std::string ad = fmt::format("{}{}|{}|{}", rotulo::envio, id, indice, partes);
  if (!aesGCMAbrirNoLugar(chave, nonce, ad, corpo, 8)) return falha("a parte não abriu com a chave do pedido");
  return {};
}

// Turns a name chosen by the sender into a single harmless path component: "C:\exames\corte
// (1).dcm" gives "corte _1_.dcm". Two names may come out equal; Escritor adds a number in front.
std::string envioNomeLimpo(std::string_view nome) {
  std::string s(nome);
  std::replace(s.begin(), s.end(), '\\', '/');
  if (auto barra = s.rfind('/'); barra != std::string::npos) s.erase(0, barra + 1);
  if (!utf8Valido(s))  // bytes that are not text are no letters either
    for (char& c : s)
      if (static_cast<unsigned char>(c) >= 0x80) c = '_';
  static const RE2 proibido(R"([^\p{L}\p{N}._ -])");
  RE2::GlobalReplace(&s, proibido, "_");
  // Cuts from the front because the extension is at the end. The limit is in bytes, so the cut may
  // land inside a character.
  if (s.size() > 100) {
    s.erase(0, s.size() - 100);
    // never half a character at the start
    while (!s.empty() && (static_cast<unsigned char>(s[0]) & 0xC0) == 0x80) s.erase(0, 1);
  }
  // An empty name has nothing to create, and the dot names mean a folder.
  if (s.empty() || s == "." || s == "..") return "arquivo";
  return s;
}

namespace {
// The fetch rule: four attempts, waits of 2, 8 and 18 s; 401 and 404 stop at once.
Resultado<std::string> buscar(const std::string& caminho, size_t limite, const EnvioCfg& cfg) {
  Erro ultimo("o serviço de envio não respondeu");
  for (int tentativa = 0; tentativa < 4; ++tentativa) {
    if (tentativa > 0 && !envioPausa(std::chrono::milliseconds(2000 * tentativa * tentativa)))
      return falha("o download foi interrompido (o programa está fechando)");
    // This mode reports failure only when no answer came, so each HTTP status reaches the tests
    // below. Both kinds of failure are tried again.
    auto r = envioAPIt("GET", caminho, std::nullopt, nullptr, 300s, cfg, limite);
    if (!r) {
      ultimo = r.error();
      continue;
    }
    // Only 200 counts as a body worth having; other success codes are treated as failures.
    if (r->status == 200) return std::move(r->corpo);
    ultimo = Erro(TipoErro::incerto, "serviço respondeu " + r->linhaStatus);
    ultimo.status = int(r->status);
    if (r->status == 401 || r->status == 404) break;
  }
  return std::unexpected(ultimo);
}

// The file list in the order in which the bytes of the parts follow one another. lerManifesto
// guarantees that total is the sum of the sizes, and Escritor depends on it.
struct Manifesto {
  long long total = 0;
  std::vector<std::pair<std::string, long long>> arquivos;
  nlohmann::json original;
};

// Accepts version 1 with at least one file and at most maxArquivos. One bad entry refuses the
// whole list, since each size fixes where the following files begin.
Resultado<Manifesto> lerManifesto(std::string_view texto) {
  auto j = jsonDecodificar(texto);
  const auto invalida = [] { return falha("lista de arquivos inválida"); };
  if (!j || !j->is_object()) return invalida();
  long long v = 0;
  Manifesto m;
  if (!membro(*j, "v", v) || v != 1 || !membro(*j, "total", m.total)) return invalida();
  auto lista = j->find("arquivos");
  if (lista == j->end() || !lista->is_array() || lista->empty() || lista->size() > maxArquivos) return invalida();
  long long soma = 0;
  for (const auto& a : *lista) {
    std::string nome;
    long long tam = 0;
    if (!a.is_object() || !membro(a, "nome", nome) || !membro(a, "tam", tam) || tam < 0) return invalida();
    // The size is tested before it is added. Both numbers are then at most 2^50, so the sum stays
    // below 2^52 and cannot overflow.
    if (tam > (1LL << 50) || (soma += tam) > (1LL << 50)) return falha("tamanhos da lista não conferem");
    m.arquivos.emplace_back(std::move(nome), tam);
  }
  if (soma != m.total) return falha("tamanhos da lista não conferem");
  m.original = std::move(*j);
  return m;
}

// The exam's files written in manifest order as the opened parts come.
class Escritor {
 public:
  // m_ is a reference: the manifest has to outlive the writer.
  Escritor(std::string pasta, const Manifesto& m) : pasta_(std::move(pasta)), m_(m) {}
  // Closes the open file when envioBaixar leaves early on an error.
  ~Escritor() { fechar(); }

  // Skips entries of size 0, because a file is closed and the next one opened only after bytes are
  // written. With no entry left, fd_ stays at -1, which marks the end.
  Resultado<void> abrirProximo() {
    while (proximo_ < m_.arquivos.size() && m_.arquivos[proximo_].second == 0) ++proximo_;
    if (proximo_ >= m_.arquivos.size()) return {};
    // The position keeps names apart: "a/x.dcm" and "b/x.dcm" become "00001_x.dcm" and
    // "00002_x.dcm". Skipped entries still count, so the numbers match the manifest.
    std::string nome = fmt::format("{:05}_{}", proximo_ + 1, envioNomeLimpo(m_.arquivos[proximo_].first));
    if (!nomeArqValido(nome)) nome = fmt::format("{:05}_arquivo", proximo_ + 1);
    const std::string caminho = pasta_ + "/" + nome;
    ::unlink(caminho.c_str());
    // The file is new after the unlink, so mode 0600 applies to it, and O_NOFOLLOW refuses a
    // symbolic link at that name.
    fd_ = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return falha("não consegui criar " + nome + ": " + textoErrno(errno));
    nomeAberto_ = nome;
    falta_ = m_.arquivos[proximo_].second;
    ++proximo_;
    return {};
  }

  // Part and file boundaries are independent. With files of 4 and 6 bytes, a part of 10 fills the
  // first, opens the second and fills that too; a file may also span several parts.
  Resultado<void> escrever(std::string_view dados) {
    while (!dados.empty()) {
      if (fd_ < 0) return falha("o exame tem mais dados do que a lista diz");
      const size_t n = size_t(std::min<long long>(falta_, (long long)dados.size()));
      // Where these bytes start in the file: of 100 with 40 still missing, at 60. proximo_ already
      // points past the open file, hence the minus one, and falta_ must not be reduced before
      // this.
      const long long onde = m_.arquivos[proximo_ - 1].second - falta_;
      if (auto e = escreverTudo(fd_, dados.substr(0, n), nomeAberto_); !e) return e;
      // the disk starts on these bytes while the next parts download, so the flush of a large exam
      // at its end has little left to wait for; the flush stays the point where it is kept
      (void)::sync_file_range(fd_, onde, (long long)n, SYNC_FILE_RANGE_WRITE);
      escritos_ += (long long)n;
      falta_ -= (long long)n;
      dados.remove_prefix(n);
      if (falta_ == 0) {
        // A write error that the system reports late shows up here, while the download can still
        // be rejected.
        if (::fsync(fd_) != 0) return falha("não consegui gravar " + nomeAberto_ + ": " + textoErrno(errno));
        fechar();
        if (auto e = abrirProximo(); !e) return e;
      }
    }
    return {};
  }

  // The byte count is the decisive test: envioBaixar closes the file first, so a last file cut
  // short passes the other two conditions but leaves escritos_ below total.
  bool completo() const { return fd_ < 0 && proximo_ >= m_.arquivos.size() && escritos_ == m_.total; }
  void fechar() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::string pasta_;
  const Manifesto& m_;
  size_t proximo_ = 0;
  int fd_ = -1;
  long long falta_ = 0, escritos_ = 0;
  std::string nomeAberto_;
};
}  // namespace

// Downloads one request into "<id>.parcial" and renames it at the end, so the final folder appears
// only with a complete exam. The request's state is left to the caller.
Resultado<EnvioBaixado> envioBaixar(const EnvioPedido& p, uint32_t partes, const EnvioCfg& cfg) {
  // Two layers: the stored secret opens to base64url text, which has to decode to 32 bytes.
  auto aberta = abrirSegredo(p.chave);
  std::optional<std::string> chave = aberta ? base64URLDecodificar(*aberta) : std::nullopt;
  if (!chave || chave->size() != 32) return falha("chave do pedido inválida");
  const std::string recebidos = pastaRecebidos();
  if (recebidos.empty()) return falha("nenhuma conta está aberta");

  auto selado = buscar("/api/pedidos/" + p.id + "/manifesto", limiteManifesto, cfg);
  if (!selado) return std::unexpected(selado.error());
  // The manifest is sealed like a part, under an index of its own and with the same count. A wrong
  // partes from the service's list therefore fails here, before any part is fetched.
  auto claro = decifrarParte(*chave, p.id, envioIndiceManifesto, partes, *selado);
  if (!claro) return falha("a lista de arquivos não confere com a chave do pedido");
  auto m = lerManifesto(*claro);
  if (!m) return std::unexpected(m.error());

  const std::string parcial = recebidos + "/" + p.id + ".parcial";
  // An interrupted download is not resumed; its leftovers go and the exam starts over.
  removerTudo(parcial);
  if (auto e = criarPasta(parcial); !e) return std::unexpected(e.error());
  ::chmod(parcial.c_str(), 0700);
  Escritor escritor(parcial, *m);
  if (auto e = escritor.abrirProximo(); !e) return std::unexpected(e.error());

  for (uint32_t inicio = 0; inicio < partes; inicio += paralelas) {
    // The last batch may be smaller: 10 parts make 0 to 3, 4 to 7 and 8 to 9.
    const uint32_t fim = std::min<uint32_t>(partes, inicio + paralelas);
    // Sized in advance, so each thread writes only to its own slot and no lock is needed.
    std::vector<Resultado<std::string>> lote(fim - inicio, falha(""));
    {
      // Leaving this block joins the threads, which makes lote complete before the loop below
      // reads it.
      std::vector<std::jthread> fios;
      for (uint32_t i = inicio; i < fim; ++i)
        fios.emplace_back([&, i] {
          lote[i - inicio] = buscar(fmt::format("/api/pedidos/{}/parte/{}", p.id, i), limiteParte, cfg);
        });
    }
    // Parts arrive in any order but must be written by index, since Escritor only appends. Each
    // one's memory is released once written.
    for (uint32_t i = inicio; i < fim; ++i) {
      auto& r = lote[i - inicio];
      if (!r) return std::unexpected(r.error());
      if (!decifrarParteNoLugar(*chave, p.id, i, partes, *r))
        return falha(fmt::format("a parte {} não confere (alterada ou de outro pedido)", i + 1));
      if (auto e = escritor.escrever(*r); !e) return std::unexpected(e.error());
      *r = std::string();
      if (falhaInjetada("envio-parte")) return falha("falha injetada depois da parte");
    }
  }
  escritor.fechar();
  if (!escritor.completo()) return falha("o exame chegou incompleto");
  (void)gravarJSON(parcial + "/manifesto.json", m->original);
  const std::string destino = recebidos + "/" + p.id;
  // rename cannot replace a folder that has content, so one left by an earlier download goes
  // first.
  removerTudo(destino);
  std::error_code ec;
  fs::rename(caminhoFs(parcial), caminhoFs(destino), ec);
  if (ec) return falha("não consegui guardar o exame recebido: " + ec.message());
  return EnvioBaixado{(long long)m->arquivos.size(), m->total};
}

// Carries out the deletion noted in the request and clears the note only once the service has
// confirmed. On failure the note stays, and envioVerificar tries again on its next run.
void envioApagarServico(const std::string& id, const EnvioCfg& cfg) {
  std::string apagar;
  {
    std::lock_guard g(envioTrava);
    auto ps = envioPedidosLer();
    if (auto it = ps.find(id); it != ps.end()) apagar = it->second.apagar;
  }
  if (apagar.empty()) return;
  nlohmann::json nada;
  auto r = envioAPIt("DELETE", "/api/pedidos/" + id + (apagar == "tudo" ? "?tudo=1" : ""), std::nullopt, &nada, 60s,
                     cfg);
  // 404 means the service has nothing left to delete, which is the result wanted.
  if (!r && r.error().status != 404) {
    logar("envio {}…: exclusão no serviço fica para depois: {}", curto(id), r.error().msg);
    return;
  }
  std::lock_guard g(envioTrava);
  auto ps = envioPedidosLer();
  // The note may have changed during the call, say from "partes" to "tudo". The new wish has not
  // been carried out yet, so it stays.
  if (auto it = ps.find(id); it != ps.end() && it->second.apagar == apagar) {
    it->second.apagar.clear();
    (void)envioPedidosGravar(ps);
  }
}

// One check; returns how many exams were received. A download that fails is logged and leaves its
// request "aberto", so the next check tries it again and the other requests go on.
Resultado<int> envioVerificar() {
  if (papel() == "estacao") return 0;
  // Does not wait: a second caller gets envioOcupado at once, since a running check may take as
  // long as its downloads.
  std::unique_lock ver(envioVerTrava, std::try_to_lock);
  if (!ver.owns_lock()) return falha(std::string(envioOcupado));
  EnvioCfg cfg;
  {
    std::lock_guard g(envioTrava);
    cfg = envioCfgLer();
  }
  if (!cfg.configurado()) return 0;
  nlohmann::json prontos;
  auto [usado, r] = envioAPIRenovando("GET", "/api/prontos", std::nullopt, &prontos, cfg);
  // The downloads and deletions below need the token that worked, which may be a renewed one.
  cfg = usado;
  EnvioPedidos pedidos;
  {
    std::lock_guard g(envioTrava);
    // Read again because envioRenovar may have just saved a new token; writing the earlier copy
    // would bring the refused one back.
    EnvioCfg atual = envioCfgLer();
    atual.ultima = agoraTexto(' ');
    atual.erro = r ? "" : r.error().msg;
    if (r) {
      atual.recusou.clear();
      atual.recusa.clear();
    }
    (void)envioCfgGravar(atual);
    pedidos = envioPedidosLer();
  }
  if (!r) return std::unexpected(r.error());
  // Deletions left over from earlier runs go first, even when nothing new is ready.
  for (const auto& [id, p] : pedidos)
    if (!p.apagar.empty()) envioApagarServico(id, cfg);
  int novos = 0;
  if (!prontos.is_array()) return novos;
  for (const auto& e : prontos) {
    std::string id;
    long long partes = 0;
    if (!e.is_object() || !membro(e, "id", id) || !membro(e, "partes", partes)) continue;
    auto it = pedidos.find(id);
    // Only ids requested here and still open are fetched, so the service cannot introduce a folder
    // name of its own. The range also keeps the conversion to uint32_t exact.
    if (it == pedidos.end() || it->second.estado != "aberto" || partes < 1 || partes > 1000) continue;
    auto baixado = envioBaixar(it->second, uint32_t(partes), cfg);
    if (!baixado) {
      logar("envio {}…: {}", curto(id), baixado.error().msg);
      continue;
    }
    bool ficou = false;
    {
      std::lock_guard g(envioTrava);
      auto ps = envioPedidosLer();
      auto q = ps.find(id);
      // The request may have been removed or changed while the exam was downloading. In that case
      // the files just stored are taken away again.
      if (q != ps.end() && q->second.estado == "aberto") {
        q->second.estado = "recebido";
        q->second.chegou = agoraTexto('T');
        q->second.arquivos = baixado->arquivos;
        q->second.bytes = baixado->bytes;
        // A "tudo" noted meanwhile asks for more than "partes" and is not overwritten.
        if (q->second.apagar.empty()) q->second.apagar = "partes";
        (void)envioPedidosGravar(ps);
        ficou = true;
      } else {
        removerTudo(pastaRecebidos() + "/" + id);
      }
    }
    if (!ficou) continue;
    // Comes after the state is saved, so the service's copy is not given up before the exam is
    // recorded here.
    envioApagarServico(id, cfg);
    ++novos;
  }
  return novos;
}

void envioIniciar() {
  static std::atomic<bool> iniciado{false};
  if (iniciado.exchange(true)) return;
  emSegundoPlano("envio de exames", [](std::stop_token st) {
    // First check after 20 s, then 180 s after the end of each one. dormir returns false on a stop
    // request, which ends the loop.
    for (auto espera = 20s; dormir(st, espera); espera = 180s) {
      if (tarefaGuardada)
        tarefaGuardada("envio de exames", [] { (void)envioVerificar(); });
      else
        (void)envioVerificar();
    }
  });
}
