// Computers of one account sending and pulling sealed batches through the real tavik-nuvem: the
// merge ends equal everywhere, batches open with the independent Python twin, damaged or moved
// batches stop the pull, and the journal's gaps, pages and own entries are handled.
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/resumo.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "cloud/cortador.hpp"
#include "cloud/rotulos.hpp"
#include "data/json_exato.hpp"
#include "sync/lote.hpp"
#include "plataforma/relatorios.hpp"
#include "sync/marcas.hpp"
#include "tests/cloud/selo_independente.hpp"
#include "tests/sync/apoio_lotes.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {
std::string canon(const std::string& v) { return jsonExato::canonico(v).value_or("<inválido: " + v + ">"); }
json de(const std::string& v) { return json::parse(v, nullptr, false); }

struct LotesTest : apoio::Lotes {
  // The posts of batches the service saw, their bodies decoded.
  std::vector<json> postados() {
    std::vector<json> r;
    for (auto& p : n.pedidos("/api/sinc/lote")) r.push_back(json::parse(p["corpo"].get<std::string>()));
    return r;
  }
  // One batch of one legacy change of "fin" posted as the computer would, without its tables.
  void postar(const apoio::Computador& c, long long q) {
    ScMud m;
    m.k = "fin";
    m.id = "f" + std::to_string(q);
    m.v = R"({"q":)" + std::to_string(q) + "}";
    m.h = "1700000000000" + std::to_string(100000 + q) + c.id;
    auto texto = scLoteTexto({{m}, q});
    auto id = scIdLote();
    ASSERT_TRUE(texto && id);
    auto selado = seg->cifrar(*texto, rotulo::lote(c.id, *id));
    ASSERT_TRUE(selado);
    json corpo = {{"blocos", json::array()}, {"dados", base64Codificar(*selado)}, {"id", *id}};
    auto r = n.cliente().Post("/api/sinc/lote",
                              {{"Authorization", "Bearer " + c.token}, {"X-Tavik-Computador", c.id},
                               {"X-Tavik-Nome", c.nome}, {"X-Tavik-Prova", seg->prova}},
                              corpo.dump(), "application/json");
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "sem resposta");
  }
  std::string entradaNoServico(long long s) {
    std::string diario = estado(*computadores.front()).diario;
    auto d = n.dados() + "/blobs/sinc/" + conta;
    for (auto& e : fs::directory_iterator(d))
      if (fs::exists(e.path() / std::to_string(s))) return (e.path() / std::to_string(s)).string();
    return "";
  }
};
}  // namespace

TEST_F(LotesTest, DoisComputadoresTerminamIguais) {
  auto& a = novo("ComputadorA");
  auto& b = novo("ComputadorB");
  editar(a, "patients", "p1", R"({"nome":"Ana","tel":"1","registro":[{"id":"r1","t":"início"}]})");
  editar(a, "appts", "a1", R"({"quando":"2026-01-05T10:00","sala":1})");
  ASSERT_NO_FATAL_FAILURE(sincronizar(a));
  ASSERT_NO_FATAL_FAILURE(sincronizar(b));
  EXPECT_EQ(canon(registro(b, "patients", "p1")), canon(registro(a, "patients", "p1")));

  // the same field on both, other fields on each, and a list that only grows
  editar(a, "patients", "p1",
         R"({"nome":"Ana","tel":"2","email":"a@x.com","registro":[{"id":"r1","t":"início"},{"id":"r2","t":"de A"}]})");
  editar(b, "patients", "p1",
         R"({"nome":"Ana","tel":"3","cidade":"Rio","registro":[{"id":"r1","t":"início"},{"id":"r3","t":"de B"}]})");
  editar(a, "appts", "a1", R"({"quando":"2026-01-05T11:00","sala":1})");
  editar(b, "appts", "a1", R"({"quando":"2026-01-05T12:00","sala":1})");
  ASSERT_NO_FATAL_FAILURE(quieto());

  const std::string pa = registro(a, "patients", "p1"), pb = registro(b, "patients", "p1");
  EXPECT_EQ(canon(pa), canon(pb));
  json p = de(pa);
  EXPECT_EQ(p["email"], "a@x.com");
  EXPECT_EQ(p["cidade"], "Rio");
  std::set<std::string> itens;
  for (auto& r : p["registro"]) itens.insert(r["id"]);
  EXPECT_EQ(itens, (std::set<std::string>{"r1", "r2", "r3"}));
  ASSERT_TRUE(p["_conflitos"].is_array()) << pa;
  ASSERT_EQ(p["_conflitos"].size(), 1u) << pa;
  const json& cf = p["_conflitos"][0];
  EXPECT_TRUE(cf["id"].get<std::string>().starts_with("cf-"));
  EXPECT_EQ(cf["valor"], p["tel"] == "2" ? "3" : "2") << "the loser is kept: " << cf;

  EXPECT_EQ(canon(registro(a, "appts", "a1")), canon(registro(b, "appts", "a1")));
  EXPECT_FALSE(de(registro(a, "appts", "a1")).contains("_conflitos")) << "an appointment keeps no conflict list";
  // the notices: the patient's loss with the same id, and the appointment's
  std::set<std::string> conf, colecoes;
  for (auto* c : {&a, &b})
    for (auto& x : avisos(*c)) {
      conf.insert(x["conf"].get<std::string>());
      colecoes.insert(x["k"].get<std::string>());
    }
  EXPECT_TRUE(conf.contains(cf["id"].get<std::string>())) << json(conf).dump();
  EXPECT_TRUE(colecoes.contains("appts")) << "the appointment's conflict is a notice";
}

TEST_F(LotesTest, LoteAbreNoGemeoPythonEAdulteradoPara) {
  auto& a = novo("ComputadorA");
  auto& b = novo("ComputadorB");
  editar(a, "patients", "p1", R"({"nome":"Zé <&>","valor":1.50,"obs":"ação"})");
  editar(a, "patients", "p2", "null");
  editar(a, "fin", "f1", R"({"v":10})");
  auto fila = this->fila(a);
  auto e = enviar(a);
  ASSERT_FALSE(e.erro) << e.erro->msg;
  EXPECT_EQ(e.n, (long long)fila.size());

  // the stored entry, opened by the Python twin under the sender and the id
  auto posts = postados();
  ASSERT_EQ(posts.size(), 1u);
  const std::string id = posts[0]["id"];
  EXPECT_EQ(id.size(), 20u);
  EXPECT_EQ(posts[0]["blocos"], json::array());
  const std::string objeto = entradaNoServico(1), saida = local + "/aberto";
  ASSERT_FALSE(objeto.empty());
  auto s = apoio::seloIndependente({"abrir", hexMinusculo(chave), "sinc-lote:" + a.id + ":" + id, objeto, saida});
  ASSERT_EQ(s.status, 0) << s.texto;
  const std::string texto = apoio::lerTudo(saida);
  // keys sorted in every object, record bytes as they were queued
  auto ordenado = nlohmann::ordered_json::parse(texto);
  EXPECT_EQ(ordenado.begin().key(), "m");
  EXPECT_EQ(ordenado["q"], 1);
  ASSERT_EQ(ordenado["m"].size(), fila.size());
  std::vector<std::string> marcas;
  for (auto& m : ordenado["m"]) {
    std::vector<std::string> chaves;
    for (auto& [k, v] : m.items()) chaves.push_back(k);
    EXPECT_TRUE(std::is_sorted(chaves.begin(), chaves.end())) << m.dump();
    const std::string k = m["k"].get<std::string>() + "/" + m["id"].get<std::string>();
    ASSERT_TRUE(fila.contains(k)) << k;
    EXPECT_EQ(m["h"], fila[k].h);
    marcas.push_back(m["h"]);
  }
  EXPECT_TRUE(std::is_sorted(marcas.begin(), marcas.end()));
  EXPECT_NE(texto.find(R"("v":{"nome":"Zé <&>","valor":1.50,"obs":"ação"})"), std::string::npos) << texto;
  // another sender or another id does not open it
  EXPECT_NE(apoio::seloIndependente({"abrir", hexMinusculo(chave), "sinc-lote:" + b.id + ":" + id, objeto, saida}).status, 0);

  for (json botao : {json{{"virar", 1}}, json{{"outro", 1}}}) {
    diario(botao);
    for (int vez = 0; vez < 2; ++vez) {
      auto p = puxar(b);
      ASSERT_TRUE(p.erro) << botao;
      EXPECT_EQ(p.erro->msg, "um lote da sincronização veio estragado ou adulterado; parei para não trazer nada errado");
      EXPECT_EQ(estado(b).seq, 0);
      EXPECT_EQ(registro(b, "patients", "p1"), "");
    }
  }
  ASSERT_TRUE(n.cliente().Delete("/teste/diario"));
  auto p = puxar(b);
  ASSERT_FALSE(p.erro) << p.erro->msg;
  EXPECT_EQ(estado(b).seq, 1);
  EXPECT_EQ(registro(b, "patients", "p1"), registro(a, "patients", "p1"));
  EXPECT_EQ(canon(registro(b, "fin", "f1")), canon(R"({"v":10})"));
}

TEST_F(LotesTest, DiarioEmOrdemComPaginasLacunasEEntradasProprias) {
  auto& a = novo("ComputadorA");
  auto& b = novo("ComputadorB");
  for (int i = 1; i <= 3; ++i) {
    editar(a, "patients", "p1", R"({"n":)" + std::to_string(i) + "}");
    ASSERT_FALSE(enviar(a).erro);
  }
  diario({{"pagina", 1}});
  auto p = puxar(b);
  ASSERT_FALSE(p.erro) << p.erro->msg;
  EXPECT_EQ(p.n, 3) << "three entries, one per page, in order";
  EXPECT_EQ(estado(b).seq, 3);
  EXPECT_EQ(registro(b, "patients", "p1"), R"({"n":3})");

  // own entries advance the position without being opened (even damaged as served)
  diario({{"pagina", 1}, {"virar", 2}});
  p = puxar(a);
  ASSERT_FALSE(p.erro) << p.erro->msg;
  EXPECT_EQ(p.n, 0);
  EXPECT_EQ(estado(a).seq, 3);

  // a hidden entry is a gap: nothing after it is applied until it comes
  editar(a, "patients", "p2", R"({"n":4})");
  ASSERT_FALSE(enviar(a).erro);
  editar(a, "patients", "p3", R"({"n":5})");
  ASSERT_FALSE(enviar(a).erro);
  EXPECT_EQ(estado(a).seq, 5) << "its own next entries need no pull";
  diario({{"esconder", 4}});
  for (int vez = 0; vez < 2; ++vez) {
    p = puxar(b);
    ASSERT_TRUE(p.erro);
    EXPECT_EQ(p.erro->msg, "faltou um lote do diário; tento de novo");
    EXPECT_EQ(estado(b).seq, 3);
    EXPECT_EQ(registro(b, "patients", "p3"), "");
  }
  ASSERT_TRUE(n.cliente().Delete("/teste/diario"));
  ASSERT_FALSE(puxar(b).erro);
  EXPECT_EQ(estado(b).seq, 5);

  // at most 50 pages in one pull; the next one goes on (own entries: only the pages count here)
  for (int i = 0; i < 52; ++i) ASSERT_NO_FATAL_FAILURE(postar(a, 100 + i));
  diario({{"pagina", 1}});
  p = puxar(a);
  ASSERT_FALSE(p.erro) << p.erro->msg;
  EXPECT_EQ(estado(a).seq, 55);
  p = puxar(a);
  ASSERT_FALSE(p.erro);
  EXPECT_EQ(estado(a).seq, 57);
}

TEST_F(LotesTest, RespostaPerdidaReenviaComOutroIdESemEco) {
  auto& a = novo("ComputadorA");
  auto& b = novo("ComputadorB");
  editar(a, "patients", "p1", R"({"nome":"Ana","tel":"1"})");
  ASSERT_TRUE(n.falhar({{"caminho", "/api/sinc/lote"}, {"perder", true}, {"vezes", 1}}));
  insistir = false;
  auto e = enviar(a);
  ASSERT_TRUE(e.erro) << "the reply was lost";
  EXPECT_EQ(fila(a).size(), 1u) << "not trimmed without a reply";
  insistir = true;
  e = enviar(a);
  ASSERT_FALSE(e.erro) << e.erro->msg;
  auto posts = postados();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_NE(posts[0]["id"], posts[1]["id"]);

  ASSERT_NO_FATAL_FAILURE(sincronizar(b));
  EXPECT_EQ(estado(b).seq, 2) << "both copies applied";
  EXPECT_EQ(canon(registro(b, "patients", "p1")), canon(R"({"nome":"Ana","tel":"1"})"));
  EXPECT_TRUE(fila(b).empty()) << "the second copy is not sent back";
  ASSERT_NO_FATAL_FAILURE(sincronizar(a));
  EXPECT_TRUE(fila(a).empty());
  EXPECT_EQ(postados().size(), 2u);

  // stopped after the post, before the queue was trimmed: the same change goes again, once more
  editar(a, "patients", "p1", R"({"nome":"Ana","tel":"2"})");
  {
    apoio::Variaveis falha{{"TAVIK_TESTE_FALHA", "sinc-enviar-depois-post:erro"}};
    e = enviar(a);
    ASSERT_TRUE(e.erro);
  }
  reabrir(a);
  EXPECT_EQ(fila(a).size(), 1u);
  ASSERT_NO_FATAL_FAILURE(quieto());
  EXPECT_EQ(postados().size(), 4u);
  EXPECT_EQ(estado(b).seq, 4);
  EXPECT_EQ(canon(registro(b, "patients", "p1")), canon(R"({"nome":"Ana","tel":"2"})"));
}

TEST_F(LotesTest, GrandesSeparadosEOsOutrosSeguem) {
  auto& a = novo("ComputadorA");
  auto& b = novo("ComputadorB");
  gancho::nuvemServidor = [this] { return n.url(); };
  const std::string dois = hexMinusculo(apoio::aleatorio(1 << 20, 3));  // 2 MiB of text
  editar(a, "patients", "p1", R"({"foto":")" + dois + "\"}");
  editar(a, "patients", "p2", R"({"foto":")" + dois.substr(1) + "0\"}");
  auto e = enviar(a);
  ASSERT_FALSE(e.erro) << e.erro->msg;
  EXPECT_EQ(postados().size(), 2u) << "two values of 2 MiB go in two batches";
  n.esquecerPedidos();

  // one seals above 4 MiB (random text), one is above 64 MiB of plaintext (compresses to little)
  const std::string cinco = hexMinusculo(apoio::aleatorio(5 << 20, 4));
  editar(a, "patients", "g1", R"({"foto":")" + cinco + "\"}");
  {
    // queued as the entry for local changes would queue it, without a 64 MiB data file
    usar(a);
    std::lock_guard g(sincTrava);
    scCarregar();
    ScMeta m;
    m.b = scMarca(a.id);
    scGuardarMeta(scTabelas, "patients/g2", m);
    scFila["patients/g2"] =
        scMudDe("patients", "g2", R"({"foto":")" + std::string((64u << 20) + 10, 'a') + "\"}", {{"", ""}}, m);
  }
  editar(a, "patients", "p3", R"({"nome":"pequeno"})");
  e = enviar(a);
  ASSERT_FALSE(e.erro) << e.erro->msg;
  EXPECT_EQ(e.n, 1);
  auto posts = postados();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_TRUE(fila(a).empty());
  {
    reabrir(a);
    std::lock_guard g(sincTrava);
    scCarregar();
    ASSERT_TRUE(scGrandes.contains("patients/g1"));
    ASSERT_TRUE(scGrandes.contains("patients/g2"));
    EXPECT_GT(scGrandes["patients/g1"].tam, 4194304);
  }
  size_t relatados = 0;
  for (auto& r : relLer().fila) relatados += r.mensagem.starts_with("mudança grande demais para a sincronização");
  EXPECT_EQ(relatados, 2u);
  ASSERT_NO_FATAL_FAILURE(sincronizar(b));
  EXPECT_EQ(registro(b, "patients", "p3"), R"({"nome":"pequeno"})");
  EXPECT_EQ(registro(b, "patients", "g1"), "");

  // another computer's version of a set-aside record waits beside it, then goes to
  // "sinc-separadas.json" with its exact bytes when the record is sent from here
  editar(b, "patients", "g1", R"({"foto":"de B","n":1.10})");
  ASSERT_NO_FATAL_FAILURE(sincronizar(b));
  ASSERT_NO_FATAL_FAILURE(sincronizar(a));
  EXPECT_NE(registro(a, "patients", "g1").find(cinco), std::string::npos) << "unchanged here";
  {
    reabrir(a);
    std::lock_guard g(sincTrava);
    scCarregar();
    ASSERT_TRUE(scGrandes["patients/g1"].fora);
    EXPECT_EQ(scGrandes["patients/g1"].fora->v, R"({"foto":"de B","n":1.10})");
  }
  editar(a, "patients", "g1", R"({"foto":"pequena"})");
  ASSERT_NO_FATAL_FAILURE(sincronizar(a));
  json separadas = json::parse(apoio::lerTudo(a.pasta + "/Nuvem/sinc-separadas.json"));
  ASSERT_EQ(separadas.size(), 1u);
  EXPECT_NE(apoio::lerTudo(a.pasta + "/Nuvem/sinc-separadas.json").find(R"({"foto":"de B","n":1.10})"),
            std::string::npos);
  gancho::nuvemServidor = nullptr;
}

TEST_F(LotesTest, FalhaAoGravarOsDadosNaoAvancaEMorrerNoMeioRepete) {
  auto& a = novo("ComputadorA");
  auto& b = novo("ComputadorB");
  editar(b, "patients", "p0", R"({"daqui":true})");
  ASSERT_NO_FATAL_FAILURE(sincronizar(b));
  editar(a, "patients", "p1", R"({"nome":"Ana"})");
  editar(a, "patients", "p0", R"({"daqui":false})");
  ASSERT_FALSE(enviar(a).erro);
  editar(b, "patients", "p0", R"({"daqui":true,"tel":"9"})");

  const std::string marcas = apoio::lerTudo(b.pasta + "/Nuvem/sinc-marcas.json");
  const std::string filaB = apoio::lerTudo(b.pasta + "/Nuvem/sinc-fila.json");
  {
    apoio::Variaveis falha{{"TAVIK_TESTE_FALHA", "sinc-aplicar-dados:erro"}};
    auto p = puxar(b);
    ASSERT_TRUE(p.erro);
    EXPECT_EQ(p.erro->msg, "falha de teste em sinc-aplicar-dados");
    // in memory too: the same folder still open, nothing reloaded
    std::lock_guard g(sincTrava);
    EXPECT_EQ(scEstado.seq, 1);
    EXPECT_EQ(scTabelas.marcas.count("patients/p1"), 0u);
  }
  EXPECT_EQ(apoio::lerTudo(b.pasta + "/Nuvem/sinc-marcas.json"), marcas);
  EXPECT_EQ(apoio::lerTudo(b.pasta + "/Nuvem/sinc-fila.json"), filaB);
  EXPECT_EQ(estado(b).seq, 1);
  EXPECT_EQ(registro(b, "patients", "p1"), "");

  // killed between the data write and the table save: the batch merges again after the restart
  reabrir(b);
  pid_t filho = ::fork();
  if (filho == 0) {
    ::setenv("TAVIK_TESTE_FALHA", "sinc-puxar-depois-dados:morrer", 1);
    auto s = scSegredos();
    if (s) (void)scPuxar(*s);
    ::_exit(0);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(filho, &st, 0), filho);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 86) << "died at the fault point";
  reabrir(b);
  EXPECT_EQ(estado(b).seq, 1);
  EXPECT_NE(registro(b, "patients", "p1"), "") << "the data write happened";

  ASSERT_NO_FATAL_FAILURE(sincronizar(b));
  EXPECT_EQ(estado(b).seq, 3);
  ASSERT_NO_FATAL_FAILURE(quieto());
  for (auto id : {"p0", "p1"}) EXPECT_EQ(canon(registro(a, "patients", id)), canon(registro(b, "patients", id))) << id;
  EXPECT_EQ(de(registro(b, "patients", "p0"))["tel"], "9");
}

// Random edits on three computers, interleaved with sends and pulls; at rest all three hold the
// same records, byte for byte as python3 writes them canonically, and no last edit is lost.
TEST_F(LotesTest, TresComputadoresAoAcasoConvergem) {
  hora(0);  // each step a second on, however long it takes
  std::vector<apoio::Computador*> cs = {&novo("ComputadorA"), &novo("ComputadorB"), &novo("ComputadorC")};
  std::mt19937 g(20261215);
  auto sorteio = [&](int n) { return int(g() % unsigned(n)); };
  const std::vector<std::pair<std::string, std::string>> registros = {
      {"patients", "p1"}, {"patients", "p2"}, {"patients", "p3"}, {"appts", "a1"}, {"fin", "f1"}};
  struct Edicao {
    std::string k, id, campo, valor;
  };
  std::vector<Edicao> feitas;
  // every computer starts from the same records
  for (const auto& [k, id] : registros) editar(*cs[0], k, id, R"({"nome":"início"})");
  ASSERT_NO_FATAL_FAILURE(quieto());
  for (auto* c : cs)
    for (const auto& [k, id] : registros) ASSERT_EQ(registro(*c, k, id), R"({"nome":"início"})") << c->nome << k << id;
  for (int passo = 0; passo < 45; ++passo) {
    ASSERT_NO_FATAL_FAILURE(hora(1000LL * (passo + 1)));
    auto& c = *cs[size_t(sorteio(3))];
    const int acao = sorteio(10);
    if (acao < 2) {
      ASSERT_FALSE(enviar(c).erro) << passo;
    } else if (acao < 4) {
      ASSERT_FALSE(puxar(c).erro) << passo;
    } else {
      const auto& [k, id] = registros[size_t(sorteio(int(registros.size())))];
      std::string atual = registro(c, k, id);
      if (atual.empty()) continue;  // deleted here: the page shows nothing to edit
      json v = json::parse(atual);
      if (acao == 4) {
        editar(c, k, id, "null");
        feitas.push_back({k, id, "", ""});
        continue;
      }
      if (acao == 5 && k == "patients") {
        if (!v.contains("registro")) v["registro"] = json::array();
        const std::string item = "r" + std::to_string(passo);
        v["registro"].push_back({{"id", item}, {"t", c.nome}});
        feitas.push_back({k, id, "registro", item});
      } else {
        const std::string campo = std::vector<std::string>{"nome", "tel", "obs"}[size_t(sorteio(3))];
        const std::string valor = c.nome.substr(c.nome.size() - 1) + std::to_string(passo);
        v[campo] = valor;
        feitas.push_back({k, id, campo, valor});
      }
      editar(c, k, id, v.dump());
    }
  }
  ASSERT_NO_FATAL_FAILURE(quieto());
  ASSERT_NO_FATAL_FAILURE(quieto());

  // python3's canonical dump of each computer's synced records
  std::vector<std::string> dumps;
  for (auto* c : cs) {
    std::string linhas;
    for (const auto& [k, id] : registros)
      if (auto r = registro(*c, k, id); !r.empty()) linhas += k + "/" + id + "\t" + r + "\n";
    const std::string arq = local + "/registros-" + c->nome;
    std::ofstream(arq, std::ios::binary) << linhas;
    auto s = apoio::rodar({apoio::python3(), "-c",
                           "import json,sys,decimal\n"
                           "for l in open(sys.argv[1], encoding='utf-8'):\n"
                           "  k, v = l.rstrip('\\n').split('\\t', 1)\n"
                           "  o = json.loads(v, parse_float=decimal.Decimal, parse_int=decimal.Decimal)\n"
                           "  print(k, json.dumps(o, sort_keys=True, ensure_ascii=False, separators=(',', ':'), default=str))\n",
                           arq});
    ASSERT_EQ(s.status, 0) << s.texto;
    dumps.push_back(s.texto);
  }
  EXPECT_EQ(dumps[0], dumps[1]);
  EXPECT_EQ(dumps[0], dumps[2]);

  // the last edit of each field stands, or is kept as a conflict or a notice
  const std::string final = dumps[0];
  std::string notas;
  for (auto* c : cs) notas += avisos(*c).dump();
  std::map<std::string, Edicao> ultimas;
  for (const auto& e : feitas) {
    if (e.campo.empty()) {
      std::erase_if(ultimas, [&](const auto& u) { return u.second.k == e.k && u.second.id == e.id; });
      continue;
    }
    ultimas[e.k + "/" + e.id + "/" + e.campo + (e.campo == "registro" ? e.valor : "")] = e;
  }
  for (const auto& [chave, e] : ultimas) {
    const bool aqui = final.find("\"" + e.valor + "\"") != std::string::npos;
    const bool notado = notas.find(e.k) != std::string::npos && notas.find(e.id) != std::string::npos;
    EXPECT_TRUE(aqui || notado) << chave << " = " << e.valor << "\n" << final;
  }
}

// A journal entry the service lost: the pull stops on it in the service's words, as a loss and
// not as a passing failure, and applies nothing past it.
TEST_F(LotesTest, EntradaPerdidaNoServicoParaOPuxarComAsPalavrasDoServico) {
  auto& a = novo("ComputadorA");
  auto& b = novo("ComputadorB");
  editar(a, "patients", "p1", R"({"nome":"Ana"})");
  ASSERT_FALSE(enviar(a).erro);
  editar(a, "patients", "p2", R"({"nome":"Bia"})");
  ASSERT_FALSE(enviar(a).erro);
  const std::string objeto = entradaNoServico(1);
  ASSERT_FALSE(objeto.empty());
  fs::remove(objeto);
  auto p = puxar(b);
  ASSERT_TRUE(p.erro);
  EXPECT_EQ(cnTextoErro(*p.erro).find("tenta de novo"), std::string::npos) << cnTextoErro(*p.erro);
  EXPECT_NE(cnTextoErro(*p.erro).find("perdeu o lote 1 do diário da sincronização"), std::string::npos)
      << cnTextoErro(*p.erro);
  EXPECT_EQ(estado(b).seq, 0);
  EXPECT_EQ(registro(b, "patients", "p2"), "");
}
