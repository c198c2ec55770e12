#include "data/rotas_dados.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "base/arquivo.hpp"
#include "data/dados.hpp"
#include "data/ganchos_dados.hpp"
#include "data/json_exato.hpp"
#include "data/mudancas.hpp"
#include "data/pasta_conta.hpp"
#include "base/config.hpp"
#include "base/log.hpp"
#include "base/resposta.hpp"

namespace {

// 1 GiB; a development build may lower it (tests of the limit).
size_t limiteCorpo() {
  std::string v = envOu("TAVIK_LIMITE_DADOS", "");
  size_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || p != v.data() + v.size()) return size_t(1) << 30;
  return n;
}

std::optional<int64_t> inteiro(std::string_view t) {
  if (t.starts_with('+')) t.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

// The store of the folder this request was made for, bound once here. A window of another
// folder (a switch came between the guard and this line) gets the guard's answer.
std::shared_ptr<Banco> bancoDoPedido(const Pedido& p, Resposta& r) {
  std::shared_ptr<Banco> b = bancoAberto();
  std::string daJanela = p.cabecalho("X-Tavik-Pasta");
  if (!daJanela.empty() && !b->id.empty() && daJanela != b->id) {
    textoResp(r, 409, "Esta janela é de outra conta do Tavik. Feche-a e abra o Tavik de novo.");
    return nullptr;
  }
  return b;
}

std::string papelDe(const Pedido& p) { return gancho::papelDoPedido ? gancho::papelDoPedido(p) : "titular"; }

// JSON replies that carry records: the record texts go in as they are stored.
void jsonCruResp(Resposta& r, std::string corpo) {
  r.status = 200;
  corpo += '\n';
  r.set_content(corpo, "application/json; charset=utf-8");
}

std::string listaDeMudancas(const std::vector<Mudanca>& ms) {
  std::string r = "[";
  for (const auto& m : ms) {
    if (r.size() > 1) r += ',';
    r += "{\"id\":" + jsonExato::citar(m.id) + ",\"k\":" + jsonExato::citar(m.k) +
         ",\"v\":" + (jsonExato::vazioOuNulo(m.v) ? std::string("null") : m.v) + "}";
  }
  return r + "]";
}

struct CorpoMudar {
  int64_t salvoEm = 0;
  std::vector<MudancaPagina> mudancas;
};

// A text member or null; anything else makes the body invalid.
bool textoOuNulo(const std::string& valor, std::string& destino) {
  if (valor == "null") return true;
  auto t = jsonExato::texto(valor);
  if (!t) return false;
  destino = std::move(*t);
  return true;
}

std::optional<MudancaPagina> lerMudanca(const std::string& cru) {
  MudancaPagina m;
  if (cru == "null") return m;
  auto ms = jsonExato::membros(cru);
  if (!ms) return std::nullopt;
  for (auto& c : *ms) {
    if (c.nome == "k" && !textoOuNulo(c.valor, m.k)) return std::nullopt;
    if (c.nome == "id" && !textoOuNulo(c.valor, m.id)) return std::nullopt;
    if (c.nome == "v") m.v = std::move(c.valor);
    if (c.nome == "v0") m.v0 = std::move(c.valor);
  }
  return m;
}

// {"salvo_em": integer, "mudancas": [mudancaPagina]}; other members are ignored.
std::optional<CorpoMudar> lerCorpoMudar(std::string_view corpo) {
  CorpoMudar c;
  if (jsonExato::vazioOuNulo(corpo) && jsonExato::valido(corpo)) return c;
  auto ms = jsonExato::membros(corpo);
  if (!ms) return std::nullopt;
  for (const auto& m : *ms) {
    if (m.nome == "salvo_em" && m.valor != "null") {
      auto n = inteiro(m.valor);
      if (!n) return std::nullopt;
      c.salvoEm = *n;
    } else if (m.nome == "mudancas") {
      c.mudancas.clear();
      if (m.valor == "null") continue;
      auto es = jsonExato::elementos(m.valor);
      if (!es) return std::nullopt;
      for (const auto& e : *es) {
        auto mp = lerMudanca(e);
        if (!mp) return std::nullopt;
        c.mudancas.push_back(std::move(*mp));
      }
    }
  }
  return c;
}

void rotaUso(Pedido&, Resposta& r) {
  r.set_header("Cache-Control", "no-store");
  bool consultorio = edicao.empty()
                         ? std::filesystem::exists(caminhoFs(pastaBase()) / "consultorio-proprio")
                         : edicao == "consultorio";
  jsonResp(r, 200, json{{"consultorio", consultorio}});
}

// The whole document, made a piece at a time as it goes out: no copy of it is kept in memory
// besides the store's own, and saves made meanwhile never reach this answer, which ends as the
// state of the revision it carries.
void enviarEmPedacos(Pedido& p, Resposta& r, std::shared_ptr<DocumentoEmPedacos> doc) {
  struct Envio {
    std::shared_ptr<DocumentoEmPedacos> doc;
    size_t feito = 0;
    std::string pedaco;
  };
  // small: every reader at once holds one piece, on top of the store
  constexpr size_t passo = size_t(1) << 16;
  semFaixa(p);  // always the whole document: a piece of it means nothing to the page
  r.status = 200;
  const size_t tam = doc->tamanho();
  auto e = std::make_shared<Envio>(Envio{std::move(doc), 0, {}});
  e->pedaco.reserve(2 * passo);  // at once, as the file's writer does
  r.set_content_provider(tam, "application/json", [e](size_t desde, size_t tamanho, httplib::DataSink& saida) {
    if (desde != e->feito) return false;
    while (tamanho > 0) {
      e->pedaco.clear();
      if (!e->doc->proximo(e->pedaco, passo) || e->pedaco.size() > tamanho) return false;
      if (!saida.write(e->pedaco.data(), e->pedaco.size())) return false;
      e->feito += e->pedaco.size();
      tamanho -= e->pedaco.size();
    }
    return true;
  });
}

// The reception's view of the records: the clinical part of patients, the private settings and,
// when it sees only income, the other entries are cut; everything else goes as it is stored.
VistaRegistro vistaDaRecepcao(bool soReceitas) {
  return [soReceitas](const std::string& k, const std::string& id,
                      const std::string& registro) -> std::optional<std::string> {
    if (k != "patients" && k != "fin" && k != "config") return std::nullopt;
    return gancho::registroParaRecepcao(k, id, registro, soReceitas).value_or("");
  };
}

void lerTudo(Pedido& p, Resposta& r) {
  auto b = bancoDoPedido(p, r);
  if (!b) return;
  const bool recepcao = papelDe(p) == "recepcao";
  if (recepcao && (!gancho::registroParaRecepcao || !gancho::recepcaoSoRecGravado))
    return textoResp(r, 503, "não consegui separar a parte clínica dos dados");
  std::shared_ptr<DocumentoEmPedacos> pedacos;
  bool vazio = false;
  Resultado<void> c;
  for (bool feito = false; !feito;) {
    // the reception's limit is read under the store's lock of its own: the view is made only
    // when the store did not change in between, so limit and records are of one state
    int64_t revDoLimite = 0;
    bool soReceitas = false;
    if (recepcao) {
      {
        std::lock_guard g(b->trava);
        revDoLimite = b->rev;
      }
      soReceitas = gancho::recepcaoSoRecGravado(*b);
    }
    std::lock_guard g(b->trava);
    c = bancoCarregar(*b);
    feito = !c || !recepcao || b->rev == revDoLimite;
    if (!feito) continue;
    if (c && b->vazio) vazio = true;
    else if (c) pedacos = std::make_shared<DocumentoEmPedacos>(b, recepcao ? vistaDaRecepcao(soReceitas) : VistaRegistro{});
  }
  if (!c) return textoResp(r, 503, "não consegui ler os dados: " + c.error().msg);
  if (vazio) return jsonResp(r, 200, json{{"formato", "tavik-dados"}, {"vazio", true}});
  enviarEmPedacos(p, r, std::move(pedacos));
}

void trocarTudo(Pedido& p, Resposta& r) {
  if (contaPorteiro()) return textoResp(r, 409, textoSemConta);
  auto b = bancoDoPedido(p, r);
  if (!b) return;
  auto corpo = p.corpo(limiteCorpo());
  if (!corpo) return textoResp(r, 400, "dados inválidos");
  std::string doc = std::move(*corpo);
  const char* brancos = " \t\r\n\f\v";
  doc.erase(0, std::min(doc.size(), doc.find_first_not_of(brancos)));
  doc.erase(doc.find_last_not_of(brancos) + 1);
  if (!dadosValidos(doc) || !dadosColecoesValidas(doc)) return textoResp(r, 400, "dados inválidos");

  std::string papel = papelDe(p);
  if (papel != "titular") {
    auto& filtro = papel == "recepcao" ? gancho::dadosDaRecepcao : gancho::dadosComLinkGravado;
    Resultado<std::string> filtrado = filtro ? filtro(*b, doc) : falha("o papel deste login não é conhecido aqui");
    if (!filtrado) return textoResp(r, 503, "não consegui ler os dados: " + filtrado.error().msg);
    doc = std::move(*filtrado);
  }

  bool forcado = p.cabecalho("X-Tavik-Troca") == "confirmada";
  Resultado<void> g = gancho::gravarDadosTroca ? gancho::gravarDadosTroca(*b, doc, forcado)
                                               : falha("a sincronização não está neste programa");
  if (!g && g.error().status == 409) return textoResp(r, 409, g.error().msg);
  if (!g) {
    logar("dados: {}", g.error().msg);
    int status = g.error().tipo == TipoErro::entrada ? 400 : 500;
    return textoResp(r, status, "não consegui gravar os dados: " + g.error().msg);
  }
  int64_t rev;
  {
    std::lock_guard t(b->trava);
    rev = b->rev;
  }
  jsonResp(r, 200, json{{"ok", true}, {"rev", rev}});
}

void rotaDados(Pedido& p, Resposta& r) {
  r.set_header("Cache-Control", "no-store");
  pcCabecalhos(r);
  if (p.metodo() == "GET" || p.metodo() == "HEAD") return lerTudo(p, r);
  if (p.metodo() == "POST") return trocarTudo(p, r);
  textoResp(r, 405, "use GET ou POST");
}

void rotaMudar(Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  if (contaPorteiro()) return textoResp(r, 409, textoSemConta);
  auto b = bancoDoPedido(p, r);
  if (!b) return;
  auto corpo = p.corpo(limiteCorpo());
  std::optional<CorpoMudar> c;
  if (corpo) c = lerCorpoMudar(*corpo);
  if (!c) return textoResp(r, 400, "mudanças inválidas");
  corpo->clear();

  Resultado<ResultadoPagina> feito =
      gancho::aplicarMudancasDaPaginaComo ? gancho::aplicarMudancasDaPaginaComo(*b, c->mudancas, c->salvoEm, papelDe(p))
                                          : falha("a sincronização não está neste programa");
  if (!feito) {
    logar("dados: {}", feito.error().msg);
    return textoResp(r, feito.error().status == 409 ? 409 : 500, "não consegui gravar os dados: " + feito.error().msg);
  }
  jsonCruResp(r, "{\"juntados\":" + listaDeMudancas(feito->juntados) + ",\"rev\":" + std::to_string(feito->rev) + "}");
}

void rotaMudancas(Pedido& p, Resposta& r) {
  r.set_header("Cache-Control", "no-store");
  auto b = bancoDoPedido(p, r);
  if (!b) return;
  int64_t desde = inteiro(p.parametro("desde")).value_or(0);
  MudancasDesde m = mudancasDesde(*b, desde);
  if (!m.tudo && papelDe(p) == "recepcao") {
    bool soReceitas = !gancho::recepcaoSoRecGravado || gancho::recepcaoSoRecGravado(*b);
    for (auto& x : m.mudancas) {
      if (jsonExato::vazioOuNulo(x.v)) continue;
      auto vista = gancho::registroParaRecepcao ? gancho::registroParaRecepcao(x.k, x.id, x.v, soReceitas) : std::nullopt;
      x.v = vista ? std::move(*vista) : "";
    }
  }
  jsonCruResp(r, "{\"mudancas\":" + (m.tudo ? std::string("null") : listaDeMudancas(m.mudancas)) +
                     ",\"rev\":" + std::to_string(m.rev) + ",\"tudo\":" + (m.tudo ? "true" : "false") + "}");
}
}  // namespace

void dadosRotas(Roteador& r) {
  r.registrar("/dados/uso", rotaUso);
  r.registrar("/dados", rotaDados);
  r.registrar("/dados/mudar", rotaMudar);
  r.registrar("/dados/mudancas", rotaMudancas);
}
