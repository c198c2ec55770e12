// The template catalogue against the Meta stand-in: created in catalogue order (the document
// template after the sample's upload), read back across Meta's pages, and a refused creation not
// tried again for 12 hours.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "base/log.hpp"
#include "base/relogio.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/data/apoio_dados.hpp"
#include "tests/whatsapp/apoio_meta.hpp"
#include "plataforma/segredos.hpp"
#include "whatsapp/whatsapp_modelos.hpp"
#include "whatsapp/whatsapp_preparar.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {
const std::string tokenMeta = "EAAGtoken-dos-modelos";

struct Modelos : testing::Test {
  static inline apoio::Meta* meta = nullptr;
  static void SetUpTestSuite() {
    meta = new apoio::Meta;
    // These values must agree with AppID, WABA and PhoneID set in SetUp.
    ASSERT_TRUE(meta->iniciar(tokenMeta, {"--app", "555", "--segredo", "s3", "--waba", "777", "--numero", "1234567"}));
  }
  static void TearDownTestSuite() {
    delete meta;
    meta = nullptr;
  }

  apoio::Variaveis ambiente;
  waConfig c;
  std::string arqLog, pasta;
  void SetUp() override {
    ASSERT_TRUE(meta);
    meta->semFalhas();
    pasta = apoio::pastaTemporaria("modelos");
    // Keeps what is written under the user's configuration folder inside this test's temporary
    // folder.
    ambiente.definir("XDG_CONFIG_HOME", pasta + "/config");
    arqLog = pasta + "/tavik.log";
    // The log goes to a file of this test, so a test can read back what was written.
    logAbrir(arqLog);
    ambiente.definir("TAVIK_GRAPH_URL", meta->url() + "/v23.0");
    ambiente.definir("TAVIK_CA_EXTRA", meta->ca());
    c.PhoneID = "1234567";
    c.Token = tokenMeta;
    c.AppID = "555";
    c.WABA = "777";
    c.Versao = "v23.0";
    // a language of this test alone: the stand-in's templates and the creation memory are per language
    static std::atomic<int> n{0};
    c.Idioma = "t" + std::to_string(++n) + "_" + std::to_string(::getpid() % 1000);
  }
  void TearDown() override {
    // The tests' clocks capture local variables by reference, and those are gone once the test
    // body ends. The empty function takes their place before the time is asked for again.
    relogio::definir({});
    logFechar();
  }
  bool modelosNoMeta(const json& lista) {
    auto r = meta->cliente()->Post("/teste/modelos", lista.dump(), "application/json");
    return r && r->status == 200;
  }
  // the creations asked of Meta so far (the list's reads are GETs)
  size_t criacoes() const {
    // The log covers the whole suite, so this total means something only as a difference between
    // two calls.
    size_t n = 0;
    for (const auto& p : meta->pedidos("/v23.0/777/message_templates")) n += p["metodo"] == "POST";
    return n;
  }
  // Maps each template name to its status, with the reason after a colon when there is one, as in
  // "REJECTED:INVALID_FORMAT". A template Meta does not have maps to an empty string. A failed
  // listing is reported as a test failure and gives an empty map.
  std::map<std::string, std::string> situacao() {
    auto l = waModelosSituacao(c);
    EXPECT_TRUE(l) << l.error().msg;
    std::map<std::string, std::string> r;
    for (const auto& s : l.value_or(std::vector<waModeloSit>{})) r[s.Nome] = s.Status + (s.Motivo.empty() ? "" : ":" + s.Motivo);
    return r;
  }
};
}  // namespace

TEST(Catalogo, FormaDasEntradas) {
  const auto& m = waModelos();
  ASSERT_EQ(m.size(), 20u);
  // The first and last names pin the order, which is also the order of creation.
  EXPECT_EQ(m.front().nome, "tavik_confirmacao");
  EXPECT_EQ(m.back().nome, "tavik_encaminhamento_recebido");
  std::set<std::string> nomes, rotulos;
  static const std::regex marca(R"(\{\{([0-9]+)\}\})");
  for (const auto& e : m) {
    nomes.insert(e.nome);
    rotulos.insert(e.rotulo);
    // Holds the highest placeholder number, not how many there are: a text that uses {{1}} twice
    // and {{2}} once needs two samples.
    size_t n = 0;
    for (std::sregex_iterator it(e.texto.begin(), e.texto.end(), marca), fim; it != fim; ++it)
      n = std::max<size_t>(n, std::stoul((*it)[1].str()));
    EXPECT_EQ(e.exemplo.size(), n) << e.nome << ": one sample per placeholder";
    // No opening braces may remain once the samples are filled in, so each placeholder was
    // replaced.
    EXPECT_EQ(e.montar(e.exemplo).find("{{"), std::string::npos) << e.nome;
    EXPECT_TRUE(e.categoria == "UTILITY" || e.categoria == "MARKETING") << e.nome;
    EXPECT_EQ(e.comDoc, e.nome == "tavik_documento");
  }
  // Sets drop duplicates, so 20 here means that no two templates share a name, and the next line
  // says the same of the labels.
  EXPECT_EQ(nomes.size(), 20u);
  EXPECT_EQ(rotulos.size(), 20u);
  EXPECT_EQ(waModeloDe("tavik_confirmacao")->exemplo[2], "amanhã, quinta-feira (09/10), às 14:30, na Clínica Sorriso Leve");
  EXPECT_EQ(waModeloDe("tavik_confirmacao_resp")->botoes, (std::vector<std::string>{"Confirmo", "Preciso remarcar"}));
  EXPECT_EQ(waModeloDe("tavik_posoperatorio_resp")->botoes, (std::vector<std::string>{"Está bem", "Está com dor"}));
  EXPECT_EQ(waModeloDe("tavik_documento")->montar({"Ana", "a receita"}),
            "Olá, Ana! Segue a receita. Qualquer dúvida, é só responder esta mensagem.");
  EXPECT_EQ(waModeloDe("nenhum"), nullptr);
  // The size, the header and the trailer together reveal a changed line ending or a cut end in the
  // embedded PDF.
  EXPECT_EQ(waExemploPdf.size(), 193u);
  EXPECT_TRUE(waExemploPdf.starts_with("%PDF-1.4\n") && waExemploPdf.ends_with("trailer<</Root 1 0 R>>\n%%EOF\n"));
}

TEST_F(Modelos, FaltantesCriadosNaOrdemDoCatalogo) {
  // One template already exists, so 19 are left to create and this one must not be asked for
  // again.
  ASSERT_TRUE(modelosNoMeta({{{"name", "tavik_lembrete"}, {"language", c.Idioma}, {"status", "APPROVED"}}}));
  auto lista = waModelosSituacao(c);
  ASSERT_TRUE(lista) << lista.error().msg;
  // Changes the list in place: the entries with an empty status become PENDING without another
  // listing.
  waCriarFaltantes(*lista, c);
  for (const auto& s : *lista) {
    EXPECT_EQ(s.Status, s.Nome == "tavik_lembrete" ? "APPROVED" : "PENDING") << s.Nome << " " << s.Motivo;
    EXPECT_TRUE(s.Motivo.empty()) << s.Nome << ": " << s.Motivo;
  }
  // one POST per missing template, in catalogue order; the GET of the list first
  std::vector<std::string> criados;
  for (const auto& p : meta->pedidos("/v23.0/777/message_templates")) {
    if (p["metodo"] != "POST") continue;
    // a request answered by a fault rule of another test carries no body in the log
    json corpo = json::parse(p["corpo"].get<std::string>(), nullptr, false);
    // The log also holds the creations of other tests; the language picks out this one's. A body
    // that does not parse is no object and is skipped.
    if (corpo.is_object() && corpo["language"] == c.Idioma) criados.push_back(corpo["name"]);
  }
  std::vector<std::string> esperado;
  for (const auto& m : waModelos())
    if (m.nome != "tavik_lembrete") esperado.push_back(m.nome);
  EXPECT_EQ(criados, esperado);
  // the sample went up under OAuth with its exact bytes, before the document template
  json envio = meta->pedidos();
  // Without this flag the checks inside the loop would pass when no upload was logged at all.
  bool viuEnvio = false;
  for (const auto& p : envio) {
    std::string caminho = p["caminho"];
    if (caminho.find("/upload:") != std::string::npos && p["status"] == 200) {
      viuEnvio = true;
      EXPECT_EQ(p["cabecalhos"]["Authorization"], "OAuth " + tokenMeta);
      EXPECT_FALSE(p["cabecalhos"].contains("Content-Type"));
      EXPECT_EQ(p["corpo"], std::string(waExemploPdf));
    }
  }
  EXPECT_TRUE(viuEnvio);
  // Asks Meta afresh, so the creation is confirmed there and not just in the list changed above.
  EXPECT_EQ(situacao()["tavik_documento"], "PENDING");
}

TEST_F(Modelos, SoOIdiomaDaClinicaENoneSemMotivo) {
  // The approval in en_US must not count for the clinic's language. The two rejections differ only
  // in their reason: NONE is Meta's way of giving none and is dropped, while INVALID_FORMAT is
  // kept.
  ASSERT_TRUE(modelosNoMeta({{{"name", "tavik_retorno"}, {"language", "en_US"}, {"status", "APPROVED"}},
                             {{"name", "tavik_cobranca"}, {"language", c.Idioma}, {"status", "REJECTED"},
                              {"rejected_reason", "NONE"}},
                             {{"name", "tavik_contato"}, {"language", c.Idioma}, {"status", "REJECTED"},
                              {"rejected_reason", "INVALID_FORMAT"}}}));
  auto s = situacao();
  EXPECT_EQ(s["tavik_retorno"], "") << "another language does not count";
  EXPECT_EQ(s["tavik_cobranca"], "REJECTED");
  EXPECT_EQ(s["tavik_contato"], "REJECTED:INVALID_FORMAT");
  // The whole catalogue is listed, including the templates Meta does not have.
  EXPECT_EQ(s.size(), 20u);
}

TEST_F(Modelos, ListaDeMuitasPaginas) {
  json muitos = json::array();
  // These 230 foreign templates are registered ahead of the catalogue's 20, so a listing that
  // stops after its first page can miss the ones that matter.
  for (int i = 0; i < 230; ++i) muitos.push_back({{"name", "outro_" + std::to_string(i)}, {"language", c.Idioma}, {"status", "APPROVED"}});
  for (const auto& m : waModelos()) muitos.push_back({{"name", m.nome}, {"language", c.Idioma}, {"status", "APPROVED"}});
  ASSERT_TRUE(modelosNoMeta(muitos));
  size_t antes = meta->pedidos("/v23.0/777/message_templates").size();
  for (const auto& [nome, st] : situacao()) EXPECT_EQ(st, "APPROVED") << nome;
  EXPECT_GE(meta->pedidos("/v23.0/777/message_templates").size() - antes, 2u) << "more than one page read";
}

TEST_F(Modelos, CriacaoRecusadaEsperaDozeHoras) {
  auto inicio = relogio::agoraSistema();
  // The clock stands still. Each later one is set from the same start, so 11h and 12h + 1s are
  // both counted from the refusal and do not add up.
  relogio::definir([&] { return inicio; });
  // The rule covers POST alone, so the listing, a GET on the same path, still works.
  ASSERT_TRUE(meta->falhar({{"caminho", "/v23.0/777/message_templates"}, {"metodo", "POST"}, {"status", 400},
                            {"corpo", R"({"error":{"message":"Invalid parameter","code":100}})"}}));
  auto lista = waModelosSituacao(c);
  ASSERT_TRUE(lista);
  waCriarFaltantes(*lista, c);
  // A refused creation leaves the status empty, as if never asked for, and puts the error in the
  // reason. Entry 0 is tavik_confirmacao, the first of the catalogue.
  EXPECT_EQ((*lista)[0].Status, "");
  EXPECT_EQ((*lista)[0].Motivo, "WhatsApp recusou (100): Invalid parameter");
  EXPECT_NE(apoio::lerTudo(arqLog).find("whatsapp: criar o modelo tavik_confirmacao: WhatsApp recusou (100)"),
            std::string::npos);
  // Meta would accept from here on, so if nothing is created at 11 hours, the wait alone is the
  // cause.
  meta->semFalhas();
  size_t tentativas = criacoes();
  relogio::definir([&] { return inicio + 11h; });
  lista = waModelosSituacao(c);
  waCriarFaltantes(*lista, c);
  EXPECT_EQ(criacoes(), tentativas) << "nothing created again within 12 hours";
  EXPECT_EQ((*lista)[0].Status, "");
  // One second past the limit is enough for the creation to be tried again.
  relogio::definir([&] { return inicio + 12h + 1s; });
  lista = waModelosSituacao(c);
  waCriarFaltantes(*lista, c);
  EXPECT_EQ((*lista)[0].Status, "PENDING");
  EXPECT_EQ(situacao()["tavik_confirmacao"], "PENDING");
}

TEST_F(Modelos, PrepararCriaJaOQueAConferenciaEspera) {
  // the settings a connected number leaves in its folder
  c.SegredoCif = *guardarSegredo("s3");
  ASSERT_TRUE(waGravar(pasta, c));
  auto inicio = relogio::agoraSistema();
  relogio::definir([&] { return inicio; });
  ASSERT_TRUE(meta->falhar({{"caminho", "/v23.0/777/message_templates"}, {"metodo", "POST"}, {"status", 400},
                            {"corpo", R"({"error":{"message":"Invalid parameter","code":100}})"}}));
  waModelosNovos(pasta);  // the per-minute task's check: every creation refused
  // The refusals left nothing at Meta, so all 20 are still missing when the setup runs.
  EXPECT_EQ(situacao()["tavik_confirmacao"], "");
  meta->semFalhas();
  size_t tentativas = criacoes();

  // within 12 hours neither the check nor a listing tries again
  relogio::definir([&] { return inicio + 6h; });
  // Counts every request on this path, reads included: while it waits, the check does not even
  // list.
  size_t leituras = meta->pedidos("/v23.0/777/message_templates").size();
  waModelosNovos(pasta);
  EXPECT_EQ(meta->pedidos("/v23.0/777/message_templates").size(), leituras) << "the check waits 12 hours";
  // A listing asked for directly is not held back; only the creations that follow it are.
  auto lista = waModelosSituacao(c);
  ASSERT_TRUE(lista);
  waCriarFaltantes(*lista, c);
  EXPECT_EQ(criacoes(), tentativas);

  // the setup creates at once
  waPreparacao p = waPreparar(pasta);
  ASSERT_EQ(p.passos.size(), 4u);
  // All 20 are created although their refusals are 6 hours old: the setup does not keep the wait
  // that the check and waCriarFaltantes keep.
  EXPECT_EQ(p.passos[2].Msg, "20 criados agora; a Meta aprova em minutos a um dia");
  EXPECT_TRUE(p.passos[2].OK);
  EXPECT_EQ(p.passos[3].Passo, "Receber respostas");
  EXPECT_EQ(p.passos[3].Msg, "Entre na sua conta do Tavik (Configurações → Conta) para receber as respostas dos pacientes.");
  EXPECT_EQ(criacoes(), tentativas + 20);
  waConfig salvo = waLer(pasta);
  EXPECT_EQ(salvo.WABA, "777") << "what the setup learned is saved";

  // after 12 hours the check runs again and finds nothing missing
  relogio::definir([&] { return inicio + 12h + 1s; });
  waModelosNovos(pasta);
  EXPECT_GT(meta->pedidos("/v23.0/777/message_templates").size(), leituras);
  // All 20 now exist as pending, so the check has nothing to create.
  EXPECT_EQ(criacoes(), tentativas + 20);
}

// A clock that ran ahead and was set right ends the 12-hour waits of the check and of a refused
// creation, instead of stretching them until the clock gets back past that moment.
TEST_F(Modelos, RelogioAcertadoParaTrasNaoProlongaAEspera) {
  c.SegredoCif = *guardarSegredo("s3");
  ASSERT_TRUE(waGravar(pasta, c));
  auto certo = relogio::agoraSistema();
  // The check and the refusals are remembered with a time 30 days ahead. Once the clock is right,
  // the time since then is minus 30 days, which a bare "less than 12 hours" would take as still
  // waiting for another 30 days and a half.
  relogio::definir([&] { return certo + 24h * 30; });
  ASSERT_TRUE(meta->falhar({{"caminho", "/v23.0/777/message_templates"}, {"metodo", "POST"}, {"status", 400},
                            {"corpo", R"({"error":{"message":"Invalid parameter","code":100}})"}}));
  size_t antes = criacoes();
  waModelosNovos(pasta);
  // Makes sure the waits really began under the wrong clock; otherwise the rest would prove
  // nothing.
  ASSERT_GT(criacoes(), antes) << "the check tried the creations";
  meta->semFalhas();

  relogio::definir([&] { return certo; });
  waModelosNovos(pasta);
  // Both waits must have ended for this to hold: with the check still waiting, or the refusals
  // still remembered, the statuses would be empty.
  for (const auto& [nome, st] : situacao()) EXPECT_EQ(st, "PENDING") << nome;
}
