// The receive task against a stand-in relay: which notices "desde" and the acknowledgement cover
// with the relay's key empty, this computer's or another's; an account switch during the long
// poll; no polling without a channel; the failing data write that makes a notice come again; the
// headless fetch; the waits and the wake-up.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <nlohmann/json.hpp>

#include "cloud/conta.hpp"
#include "cloud/nuvem.hpp"
#include "network/rede.hpp"
#include "plataforma/segredos.hpp"
#include "tests/apoio/servidor_local.hpp"
#include "tests/whatsapp/apoio_aviso.hpp"
#include "tests/whatsapp/apoio_respostas.hpp"
#include "whatsapp/whatsapp_graph.hpp"
#include "whatsapp/whatsapp_receber.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {
const std::string tel = "5511987654321";

// Fixture for the receive tests. Its local relay serves two routes: the poll hands out
// respostasRele in order, and the acknowledgement records its body. Tests queue answers with
// responder(), run a pull or a loop round, then compare polls, apagados and the config and data
// left in the folder.
struct Receber : apoio::Respostas {
  apoio::ServidorLocal<> rele;
  // The relay's handlers run on the server's threads while the test thread reads and fills these
  // vectors, so both sides take this lock.
  std::mutex m;
  std::vector<json> respostasRele;  // answers to the polls, in order; then empty ones
  std::vector<std::string> polls;   // the query of each poll
  std::vector<json> apagados;       // the acknowledgements' bodies
  std::function<void()> duranteOPoll;
  std::string publica, outraPublica;

  void SetUp() override {
    apoio::Respostas::SetUp();
    rele.srv.Get("/api/whatsapp/avisos", [this](const httplib::Request& q, httplib::Response& r) {
      std::function<void()> f;
      // With nothing queued, the poll is answered with this computer's own key and an empty batch.
      json a = {{"chave", publica}, {"avisos", json::array()}};
      {
        std::lock_guard g(m);
        // "esperar" is recorded only if it was sent, which lets a test tell a long poll
        // ("desde=0&esperar=1") from a plain one ("desde=0").
        polls.push_back("desde=" + q.get_param_value("desde") + (q.has_param("esperar") ? "&esperar=" + q.get_param_value("esperar") : ""));
        if (!respostasRele.empty()) {
          a = respostasRele.front();
          respostasRele.erase(respostasRele.begin());
        }
        // Copied under the lock but called after it is released, so the hook may take as long as
        // it needs, or use the fixture's locked helpers, without a deadlock.
        f = duranteOPoll;
      }
      if (f) f();
      r.set_content(a.dump(), "application/json");
    });
    rele.srv.Post("/api/whatsapp/avisos/apagar", [this](const httplib::Request& q, httplib::Response& r) {
      std::lock_guard g(m);
      // Parsing without exceptions turns a malformed body into a discarded value, which then fails
      // the test's comparison instead of throwing inside the handler.
      apagados.push_back(json::parse(q.body, nullptr, false));
      r.set_content("{}", "application/json");
    });
    rele.srv.set_keep_alive_max_count(1);  // no connection left for the stop to wait on
    ASSERT_TRUE(rele.iniciar());
    // The address exists only once the relay has started, and it must be set before entrar() and
    // GanchoSrv below read it through nuvemServidor().
    ambiente.definir("TAVIK_NUVEM", rele.url());
    ambiente.definir("XDG_CONFIG_HOME", pasta + "/config");
    entrar("token-da-conta-1");
    c.AppID = "555";
    c.Gancho = "/api/whatsapp/meta/g1";
    c.GanchoSrv = nuvemServidor();
    auto privada = waChave(c);
    ASSERT_TRUE(privada);
    publica = waChavePublica(*privada).value_or("");
    // A fixed 32-byte private key plays the other computer: what is sealed to its public half
    // cannot be opened with the key in c.
    std::string outra(32, '\x21');
    outraPublica = waChavePublica(outra).value_or("");
    gravar();
  }
  void TearDown() override {
    rele.parar();
    apoio::Respostas::TearDown();
  }
  void entrar(const std::string& token) {
    // Held across the read, the change and the write, because one test calls this from a relay
    // thread while a pull is under way.
    std::lock_guard g(contaTrava);
    contaCfg k = contaLer();
    k.servidor = nuvemServidor();
    k.conta = "conta-1";
    k.tokenCifrado = guardarSegredo(token).value_or("");
    ASSERT_TRUE(contaGravar(k));
  }
  void gravar() {
    // puxar() reads the config from the folder, so a test that changes c has to call this again
    // before the change counts.
    WaConfigTravada t;
    ASSERT_TRUE(waGravar(pasta, c));
  }
  waConfig lido() { return waLer(pasta); }
  // A webhook with one text message, sealed by python to a public key.
  std::string aviso(const std::string& msgId, const std::string& texto, const std::string& para = "") {
    // The extra braces build one-element arrays, so the message sits at
    // entry[0].changes[0].value.messages[0], beside the metadata with this config's number.
    json corpo = {{"entry",
                   {{{"changes",
                      {{{"value",
                         {{"metadata", {{"phone_number_id", c.PhoneID}}},
                          {"messages",
                           {{{"from", tel}, {"id", msgId}, {"timestamp", "1773147600"}, {"type", "text"},
                             {"text", {{"body", texto}}}}}}}}}}}}}}};
    return base64Codificar(apoio::selarAvisoPy(para.empty() ? publica : para, corpo.dump()));
  }
  void responder(json a) {
    std::lock_guard g(m);
    respostasRele.push_back(std::move(a));
  }
  std::vector<json> acks() {
    std::lock_guard g(m);
    return apagados;
  }
  // The token is the one SetUp logged in with. It stays fixed here, so a test can change the
  // stored account while the pull still holds the old one.
  waPuxada puxar(bool esperar = true) { return waPuxar(pasta, "token-da-conta-1", esperar, lido()); }
};
}  // namespace

// With no key named by the relay, one notice that opens is enough to treat the batch as this
// computer's: 5 does not open, 6 does, and a single acknowledgement up to 6 covers both.
TEST_F(Receber, ChaveVaziaSoOSegundoAbre) {
  c.SemResposta = true;
  gravar();
  responder({{"chave", ""}, {"avisos", {{{"seq", 5}, {"dados", aviso("wamid.A", "um", outraPublica)}},
                                        {{"seq", 6}, {"dados", aviso("wamid.B", "dois")}}}}});
  auto p = puxar();
  EXPECT_FALSE(p.erro) << p.erro->msg;
  EXPECT_EQ(p.avisos, 2);
  EXPECT_EQ(lido().Desde, 6);
  EXPECT_EQ(acks(), (std::vector<json>{{{"ate", 6}}}));
  EXPECT_TRUE(reg("wa", "wamid.A").is_null());
  EXPECT_EQ(reg("wa", "wamid.B")["texto"], "dois");
  EXPECT_EQ(polls, (std::vector<std::string>{"desde=0&esperar=1"}));
}

// Same empty key, but nothing opens, so the batch is taken to belong to another computer. "desde"
// still moves to 3, while the missing acknowledgement leaves the relay's copy alone.
TEST_F(Receber, ChaveVaziaNadaAbreEOutroComputador) {
  responder({{"chave", ""}, {"avisos", {{{"seq", 3}, {"dados", aviso("wamid.A", "um", outraPublica)}}}}});
  auto p = puxar();
  ASSERT_TRUE(p.erro);
  EXPECT_EQ(p.erro->codigo, waCodigoOutroComputador);
  EXPECT_EQ(lido().Desde, 3) << "what does not open is not fetched again";
  EXPECT_TRUE(acks().empty());
}

TEST_F(Receber, PropriaChaveConfirmaOQueNaoAbre) {
  // Neither entry can be opened: the first is not a sealed notice and the second is not even
  // base64. As the relay names this computer's key, both are acknowledged, up to 4, and do not
  // block later ones.
  responder({{"chave", publica}, {"avisos", {{{"seq", 3}, {"dados", "bm9uc2Vuc2U="}}, {{"seq", 4}, {"dados", "%%"}}}}});
  auto p = puxar();
  EXPECT_FALSE(p.erro);
  EXPECT_EQ(lido().Desde, 4);
  EXPECT_EQ(acks(), (std::vector<json>{{{"ate", 4}}}));
}

TEST_F(Receber, ChaveDeOutroComputadorEsperaEAcordar) {
  c.SemResposta = true;
  gravar();
  responder({{"chave", outraPublica}, {"avisos", {{{"seq", 7}, {"dados", aviso("wamid.C", "três")}}}}});
  // The round runs on its own thread because it does not return after this error until its wait
  // ends.
  auto volta = std::async(std::launch::async, [&] { waLoopVolta(pasta, {}); });
  const std::string texto =
      "as respostas estão indo para outro computador desta conta, o último em que clicaram em Preparar; para "
      "receber neste, clique em Preparar de novo aqui";
  ASSERT_TRUE(apoio::esperar([&] { return waErroReceber() == texto; }, 20s)) << waErroReceber();
  EXPECT_EQ(reg("wa", "wamid.C")["texto"], "três") << "what still opens is processed";
  EXPECT_EQ(lido().Desde, 7);
  EXPECT_TRUE(acks().empty());
  EXPECT_FALSE(waUltimoAviso().is_null());
  // the 10-minute wait is still on; a wake-up ends it
  EXPECT_EQ(volta.wait_for(200ms), std::future_status::timeout);
  waReceberAcordar();
  EXPECT_EQ(volta.wait_for(apoio::limiteDeTravamento), std::future_status::ready);

  // a good poll clears the status
  responder({{"chave", publica}, {"avisos", {{{"seq", 8}, {"dados", aviso("wamid.D", "quatro")}}}}});
  // Called directly on the test's thread: after a good poll the round returns with no wake-up.
  waLoopVolta(pasta, {});
  EXPECT_EQ(waErroReceber(), "");
  EXPECT_EQ(acks(), (std::vector<json>{{{"ate", 8}}}));
}

TEST_F(Receber, TrocaDeContaDuranteOLongPoll) {
  c.Desde = 2;
  gravar();
  responder({{"chave", publica}, {"avisos", {{{"seq", 3}, {"dados", aviso("wamid.E", "cinco")}}}}});
  // The hook runs after the poll has arrived and before its answer leaves, so the account changes
  // exactly while the pull waits. The whole batch must then be dropped: "desde" stays at 2,
  // nothing is stored or acknowledged, and no error is reported.
  duranteOPoll = [this] { entrar("token-de-outra-conta"); };
  auto p = puxar();
  EXPECT_FALSE(p.erro);
  EXPECT_EQ(p.avisos, 0);
  EXPECT_EQ(lido().Desde, 2);
  EXPECT_TRUE(acks().empty());
  EXPECT_TRUE(reg("wa", "wamid.E").is_null());
}

TEST_F(Receber, SemCanalNaoPergunta) {
  struct Caso {
    const char* nome;
    std::function<void(waConfig&)> mudar;
    std::string papel;
  } casos[] = {
      {"estação", [](waConfig&) {}, "estacao"},
      {"gancho de outro endereço", [](waConfig& k) { k.GanchoSrv = "https://outro.exemplo"; }, ""},
      {"sem gancho", [](waConfig& k) { k.Gancho.clear(); }, ""},
      {"sem número nem central", [](waConfig& k) { k.Token.clear(), k.TokenCif.clear(); }, ""},
  };
  // The base config does receive, so each case below fails only through the one thing it changes.
  waConfig base = c;
  EXPECT_TRUE(waRecebendo(base));
  for (const auto& k : casos) {
    c = base;
    k.mudar(c);
    gravar();
    // Rewritten and reloaded on each turn, because the "estacao" role of the first case would
    // otherwise stop the later ones too.
    apoio::escreverArquivo(arqRede(), json{{"papel", k.papel}}.dump());
    redeLer();
    EXPECT_FALSE(waRecebendo(lido())) << k.nome;
    auto volta = std::async(std::launch::async, [&] { waLoopVolta(pasta, {}); });
    EXPECT_EQ(volta.wait_for(100ms), std::future_status::timeout) << k.nome << ": waits 60 s";
    // Without the wake-up, the future's destructor would block until the round's wait ran out.
    waReceberAcordar();
    EXPECT_EQ(volta.wait_for(apoio::limiteDeTravamento), std::future_status::ready) << k.nome;
    // The headless path must refuse as well; the empty polls list at the end proves it for all
    // four cases.
    waPuxarUmaVez(pasta);
  }
  apoio::escreverArquivo(arqRede(), "{}");
  redeLer();
  std::lock_guard g(m);
  EXPECT_TRUE(polls.empty());
  // the shared number with its hook receives
  c = base;
  // Having no token of its own stopped the fourth case, but with Central set the same config
  // receives.
  c.Token.clear();
  c.TokenCif.clear();
  c.Central = true;
  EXPECT_TRUE(waRecebendo(c));
}

TEST_F(Receber, GravacaoFalhandoVoltaOAviso) {
  pac("p", {{"nome", "Ana Lima"}, {"tel", "(11) 98765-4321"}});
  appt("a1", {{"pid", "p"}, {"date", "2026-03-11"}, {"time", "09:00"}, {"status", "agendado"}});
  wa("c1", {{"dir", "out"}, {"tipo", "confirmacao"}, {"tel", tel}, {"appt", "a1"}, {"em", "2026-03-09T09:00:00"}});
  json lote = {{"chave", publica},
               {"avisos", {{{"seq", 10}, {"dados", aviso("wamid.F0", "bom dia")}},
                           {{"seq", 11}, {"dados", aviso("wamid.F", "sim")}},
                           {{"seq", 12}, {"dados", aviso("wamid.G", "obrigada")}}}}};
  // the first notice is stored; the second's record cannot be: it and the later come again
  ambiente.definir("TAVIK_TESTE_FALHA", "whatsapp-registro:erro");
  c.Desde = 9;
  gravar();
  json so10 = lote;
  // The first pull carries only notice 10, with writing allowed, so there is a good position to
  // fall back to.
  so10["avisos"] = json::array({lote["avisos"][0]});
  responder(so10);
  ambiente.tirar("TAVIK_TESTE_FALHA");
  EXPECT_FALSE(puxar().erro);
  ambiente.definir("TAVIK_TESTE_FALHA", "whatsapp-registro:erro");
  json resto = lote;
  resto["avisos"].erase(0);
  responder(resto);
  auto p = puxar();
  ASSERT_TRUE(p.erro);
  // Notice 11 fails to be stored, so "desde" stays at 10. Moving on to 12 would lose 11 for good.
  EXPECT_EQ(lido().Desde, 10);
  // Whether the failing pull sends an acknowledgement is left open, but none may go past 10.
  for (const auto& a : acks()) EXPECT_EQ(a, (json{{"ate", 10}}));
  // The "sim" must have no effect before its record is stored; otherwise its second delivery would
  // confirm and reply again.
  EXPECT_EQ(reg("appts", "a1")["status"], "agendado");
  EXPECT_TRUE(respostas().empty());

  // writing works again: the same notices come and are processed once
  ambiente.tirar("TAVIK_TESTE_FALHA");
  // The second copy arrives when "desde" is already 12, so only the stored message ids can keep it
  // from being handled again: one reply, not two.
  responder(resto);
  responder(resto);  // the relay delivers them once more
  EXPECT_FALSE(puxar().erro);
  EXPECT_FALSE(puxar().erro);
  EXPECT_EQ(lido().Desde, 12);
  EXPECT_EQ(reg("appts", "a1")["status"], "confirmado");
  EXPECT_EQ(respostas().size(), 1u);
  EXPECT_EQ(noArquivo("sorted(k for k in d['wa'] if k.startswith('wamid.') and not k.startswith('wamid.FALSO'))"), (json{"wamid.F", "wamid.F0", "wamid.G"}));
}

TEST_F(Receber, UmaVezSemEsperaAteDezPolls) {
  c.SemResposta = true;
  gravar();
  // Eleven answers of one notice each, one more than a single run may fetch. The polls go from
  // "desde=0" to "desde=9", and the eleventh answer stays queued.
  for (int i = 1; i <= 11; ++i)
    responder({{"chave", publica}, {"avisos", {{{"seq", i}, {"dados", aviso("wamid.U" + std::to_string(i), "oi")}}}}});
  waPuxarUmaVez(pasta);
  {
    std::lock_guard g(m);
    ASSERT_EQ(polls.size(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(polls[size_t(i)], "desde=" + std::to_string(i)) << "no long poll";
  }
  EXPECT_EQ(lido().Desde, 10);
  // an empty answer ends it
  {
    std::lock_guard g(m);
    // Drops the leftover eleventh answer, so the next poll, from 10, gets the default empty batch
    // and the run stops after it.
    respostasRele.clear();
    polls.clear();
  }
  waPuxarUmaVez(pasta);
  std::lock_guard g(m);
  EXPECT_EQ(polls, (std::vector<std::string>{"desde=10"}));
}
