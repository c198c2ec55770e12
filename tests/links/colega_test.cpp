// Referral cards end to end: the program's routes, the real tavik-nuvem and the colleague's side
// written apart in Python (tests/fakes/colega_encaminhar.py).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "base/arquivo.hpp"
#include "base/relogio.hpp"
#include "links/enc_convite.hpp"
#include "links/encaminhar.hpp"
#include "links/encaminhar_rotas.hpp"
#include "links/encaminhar_verificar.hpp"
#include "tests/apoio/rodar.hpp"
#include "base/telefone.hpp"
#include "tests/cloud/apoio_conta.hpp"
#include "whatsapp/whatsapp_sair.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
// Sends referrals as a colleague would and checks what the program stores, shows and deletes. A
// test creates a card through the routes, the Python script seals envelopes with the key in the
// card's link and leaves them at the service, and a poll through verificar() fetches, opens and
// merges them into the account's file. Records marked "apagar" go away at the poll after that, so
// several tests poll twice. The routes, the poll's memory, the notice hook and the clock are
// shared process state, which the fixture sets up again for each test.
const std::string script = std::string(TAVIK_FONTES) + "/tests/fakes/colega_encaminhar.py";
// Searched for as plain bytes in the service's data and request log, so it must be a text that
// nothing else there would contain.
const std::string paciente = "Paciente Zefiro Quixaba";

// Joins the three sides: the routes are called in this process, the service is the one of the base
// fixture, and the colleague is a child Python process that gets nothing but the link.
struct Colega : apoio::ContaNaNuvem {
  std::string pasta = apoio::pastaTemporaria("colega");
  // One entry for each call of the hook: envelope id, colleague's name and the data as compact
  // JSON. Its size tells how often the program gave notice.
  std::vector<std::tuple<std::string, std::string, std::string>> avisados;

  // The base comes first because the account, the router and the environment used here belong to
  // it. A failure switch left in the environment would break the polls, and remembered waits would
  // make them skip envelopes, so both are cleared.
  void SetUp() override {
    apoio::ContaNaNuvem::SetUp();
    ambiente.tirar("TAVIK_TESTE_FALHA");
    registro(tokenNovo());
    pastaAberta(conta);
    encRegistrarRotas(roteador);
    encEsquecerMemoria();
    encGancho::wfEncRecebido = [this](const std::string& id, const std::string& colega, const ojson& dados) {
      avisados.emplace_back(id, colega, jsonCompacto(dados));
    };
  }
  // The hook captures this, so it is removed before the fixture goes away; a later call would
  // reach a destroyed object.
  void TearDown() override {
    encGancho::wfEncRecebido = nullptr;
    encEsquecerMemoria();
    apoio::ContaNaNuvem::TearDown();
  }

  // Hands the request straight to the router with the role filled in by hand, which lets a test
  // act as a user of any role without a login.
  httplib::Response pedirComo(const std::string& papel, const std::string& metodo, const std::string& caminho,
                              const std::string& corpo) {
    httplib::Request q;
    q.method = metodo;
    q.path = caminho;
    q.body = corpo;
    Pedido p(q, nullptr);
    p.papel = papel;
    httplib::Response r;
    roteador.servir(p, r);
    return r;
  }

  std::pair<std::string, std::string> criar(const std::string& colega, const std::string& tel) {
    auto r = pedir("POST", "/encaminhar/criar",
                   json{{"colega", colega}, {"tel", tel}, {"avisar", true}, {"clinica", {{"nome", "Clínica Sorriso"}}},
                        {"dentista", "Dra. Ana"}}
                       .dump());
    // EXPECT and not ASSERT, since ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_EQ(r.status, 200) << r.body;
    json j = json::parse(r.body);
    return {j["id"], j["link"]};
  }

  // Puts the interpreter and the script before the arguments, so callers write just the command
  // and its options.
  apoio::Saida py(std::vector<std::string> args) {
    args.insert(args.begin(), {apoio::python3(), script});
    return apoio::rodar(args);
  }
  std::string arquivoJSON(const json& j) {
    // The counter lives as long as the process, so two calls never share a file name and an
    // earlier request is not overwritten.
    static int n = 0;
    std::string a = pasta + "/pedido" + std::to_string(++n) + ".json";
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the Python process opens the file.
    std::ofstream(a) << j.dump();
    return a;
  }
  // The content goes through a file and the extra options after it; a send that fails is reported
  // here with the script's output.
  std::string enviar(const std::string& link, const json& conteudo, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"enviar", link, "--json", arquivoJSON(conteudo)};
    args.insert(args.end(), extra.begin(), extra.end());
    auto s = py(args);
    EXPECT_EQ(s.status, 0) << s.texto;
    return s.texto;
  }
  json estado() { return json::parse(pedir("GET", "/encaminhar/estado").body); }
  json verificar() { return json::parse(pedir("POST", "/encaminhar/verificar").body); }
  // Reads the stored file anew at each call, so a copy taken before a poll does not show what the
  // poll changed.
  EncArquivo arquivo() { return encLer(); }
  // Every envelope the service holds, in list order.
  json envios() {
    // Asks the service directly with the account's token, so the answer is independent of the
    // program's own file. Tests take back() as the envelope just sent, which relies on the list
    // being in order of arrival.
    json r;
    EXPECT_TRUE(nuvemAPI("GET", "/api/encaminhar", formToken(), std::nullopt, std::chrono::seconds(10), &r));
    return r["envios"];
  }
  // Real images made by Pillow, apart from our code.
  std::pair<std::string, std::string> imagens() {
    std::string jpg = pasta + "/rx.jpg", png = pasta + "/rx.png";
    auto s = apoio::rodar({apoio::python3(), "-c",
                           "import sys; from PIL import Image; "
                           "Image.new('RGB', (16, 12), (200, 30, 40)).save(sys.argv[1], 'JPEG'); "
                           "Image.new('L', (9, 7), 77).save(sys.argv[2], 'PNG')",
                           jpg, png});
    EXPECT_EQ(s.status, 0) << s.texto;
    return {jpg, png};
  }
};

// std::string::find works by length, so pictures with zero bytes inside are searched whole.
bool contem(const std::string& palheiro, const std::string& agulha) {
  return palheiro.find(agulha) != std::string::npos;
}

// Follows one card through its whole life: header, referral with two pictures, opt-in, image
// route, conclusion and deactivation. The steps build on each other, so their order matters.
TEST_F(Colega, EncaminhamentoComImagensEAceite) {
  auto [id, link] = criar("Bia Colega", "(81) 99876-5432");
  // In unpadded Base64url, 22 characters hold 16 bytes (the id) and 43 hold 32 (the key).
  ASSERT_TRUE(std::regex_match(link, std::regex("^" + n.url() + "/e/[A-Za-z0-9_-]{22}#[A-Za-z0-9_-]{43}$"))) << link;
  // The 3 skips "/e/" after the service's address.
  EXPECT_EQ(link.substr(n.url().size() + 3, 22), id);
  auto cab = py({"cabecalho", link});
  ASSERT_EQ(cab.status, 0) << cab.texto;
  json c = json::parse(cab.texto);
  EXPECT_EQ(c["v"], 1);
  EXPECT_EQ(c["colega"], json({{"nome", "Bia Colega"}, {"tel", "(81) 99876-5432"}}));
  EXPECT_EQ(c["clinica"], json({{"nome", "Clínica Sorriso"}}));
  EXPECT_EQ(c["convite"], true);

  auto [jpg, png] = imagens();
  // The second picture's name comes with a Windows folder in front; the record must keep just
  // "rx-2.png".
  enviar(link, {{"paciente", {{"nome", paciente}, {"tel", "11 91111-2222"}}}, {"motivo", "endodontia"}, {"avisar", true}},
         {"--imagem", "rx-1.jpg:image/jpeg:" + jpg, "--imagem", "C:\\rx\\rx-2.png:image/png:" + png});
  // The same number as the card's, written without parentheses. The comparison must not depend on
  // punctuation, or the opt-in would wait in aceitePend for a decision.
  enviar(link, {{"tipo", "aceite"}, {"aceite", true}, {"colega", {{"nome", "Bia"}, {"tel", "81 99876-5432"}}}});

  EXPECT_EQ(verificar(), json({{"ok", true}}));
  json e = estado();
  ASSERT_EQ(e["recebidos"].size(), 1u) << e;
  const json& rec = e["recebidos"][0];
  EXPECT_EQ(rec["colega"], "Bia Colega");
  EXPECT_EQ(rec["dados"]["paciente"]["nome"], paciente);
  ASSERT_EQ(rec["imagens"].size(), 2u);
  // The name on disk comes from the picture's position and type, not from the name the colleague
  // sent.
  EXPECT_EQ(rec["imagens"][0]["arq"], "img0.jpg");
  EXPECT_EQ(rec["imagens"][1], json({{"nome", "rx-2.png"}, {"tipo", "image/png"}, {"arq", "img1.png"}}));
  const std::string rid = rec["id"], dir = pastaEncaminhar() + "/" + rid;
  EXPECT_EQ(apoio::sha256DoOpenssl(apoio::lerTudo(dir + "/img0.jpg")), apoio::sha256DoOpenssl(apoio::lerTudo(jpg)));
  EXPECT_EQ(apoio::sha256DoOpenssl(apoio::lerTudo(dir + "/img1.png")), apoio::sha256DoOpenssl(apoio::lerTudo(png)));
  ASSERT_EQ(avisados.size(), 1u);
  EXPECT_EQ(std::get<0>(avisados[0]), rid);
  EXPECT_EQ(std::get<1>(avisados[0]), "Bia Colega");
  EXPECT_TRUE(contem(std::get<2>(avisados[0]), paciente));
  const json& l = e["links"][0];
  // Two envelopes arrived but n is 1: an opt-in does not count as a referral.
  EXPECT_EQ(l["n"], 1);
  ASSERT_TRUE(l.contains("aceite")) << l;
  EXPECT_EQ(l["aceite"]["tel"], "81 99876-5432");
  EXPECT_FALSE(l.contains("aceitePend"));

  // the image route: sniffed type, no caching, names checked before any path is made
  auto img = pedir("GET", "/encaminhar/imagem?id=" + rid + "&arq=img1.png");
  EXPECT_EQ(img.status, 200);
  EXPECT_EQ(img.get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(img.get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(img.body, apoio::lerTudo(png));
  // Each query breaks one rule: position, extension, path in arq, path in id. The last swaps the
  // id's first three characters for "../", so its length stays right and a length check alone
  // would let it through.
  for (std::string q : {"id=" + rid + "&arq=img4.png", "id=" + rid + "&arq=img0.gif", "id=" + rid + "&arq=../img0.jpg",
                        "id=../" + rid.substr(3) + "&arq=img0.jpg"}) {
    auto r = pedir("GET", "/encaminhar/imagem?" + q);
    EXPECT_EQ(r.status, 400) << q;
    EXPECT_EQ(r.body, "pedido inválido\n") << q;
  }
  // A well-formed name with no file behind it gives 404, unlike the malformed ones above.
  auto falta = pedir("GET", "/encaminhar/imagem?id=" + rid + "&arq=img2.jpg");
  EXPECT_EQ(falta.status, 404);
  EXPECT_EQ(falta.body, "não encontrada\n");

  // nothing of the patient is readable at the service; the link key never left this program
  const std::string jpgBytes = apoio::lerTudo(jpg), pngBytes = apoio::lerTudo(png);
  std::string guardado = apoio::tudoSob(n.dados());
  EXPECT_FALSE(contem(guardado, paciente));
  EXPECT_FALSE(contem(guardado, jpgBytes));
  // The first 8 bytes are the fixed PNG signature; the search is for what follows them, so a copy
  // without the signature would be found too.
  EXPECT_FALSE(contem(guardado, pngBytes.substr(8)));
  std::string pedidos = n.pedidos().dump();
  EXPECT_FALSE(contem(pedidos, paciente));
  // The key is all that follows '#'. A browser does not send that part of an address, and the
  // program must not send it either.
  const std::string chave = link.substr(link.find('#') + 1);
  EXPECT_FALSE(contem(pedidos, chave));

  // a reception user cannot conclude a referral with images; one without images passes
  auto recusa = pedirComo("recepcao", "POST", "/encaminhar/concluir", json{{"id", rid}}.dump());
  EXPECT_EQ(recusa.status, 403);
  EXPECT_EQ(json::parse(recusa.body)["codigo"], "so-clinica");

  // concluded: the next poll deletes the envelope, the record and its folder
  EXPECT_EQ(pedir("POST", "/encaminhar/concluir", json{{"id", rid}}.dump()).status, 200);
  EXPECT_EQ(verificar(), json({{"ok", true}}));
  for (const ojson& r : arquivo().recebidos) EXPECT_NE(encTxt(r, "id"), rid);
  EXPECT_FALSE(fs::exists(dir));
  for (const json& v : envios()) EXPECT_NE(v["id"], rid);

  // deactivated: the card goes at the service and its keys here
  EXPECT_EQ(pedir("POST", "/encaminhar/desativar", json{{"id", id}}.dump()).status, 200);
  // Empties the request log, so the single request counted below belongs to this poll.
  n.esquecerPedidos();
  EXPECT_EQ(verificar(), json({{"ok", true}}));
  EXPECT_EQ(n.pedidos("/api/encaminhar/" + id).size(), 1u);
  // The card's record stays in the file as "desativado" with both keys emptied, while the state
  // route leaves it out.
  ojson k = arquivo().links.at(0);
  EXPECT_EQ(encTxt(k, "estado"), "desativado");
  EXPECT_EQ(encTxt(k, "chave"), "");
  EXPECT_EQ(encTxt(k, "priv"), "");
  EXPECT_NE(py({"cabecalho", link}).status, 0);  // the link page finds nothing
  EXPECT_TRUE(estado()["links"].empty());
}

// Covers envelopes that will never open: each is recorded with its reason and marked for deletion,
// without notice to the user and without a count on the card.
TEST_F(Colega, EnvelopesInutilizaveisSaoApagados) {
  auto [id, link] = criar("Caio", "");
  // The second card lends its key: an envelope sealed with it and sent to the first card must fail
  // to open.
  auto [outroId, outroLink] = criar("Duda", "");
  // Returns the first line the script prints, the envelope in Base64, to be placed in a rewritten
  // answer.
  auto bruto = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = {"bruto", link, "--json", arquivoJSON({{"paciente", {{"nome", paciente}}}})};
    a.insert(a.end(), extra.begin(), extra.end());
    auto s = py(a);
    EXPECT_EQ(s.status, 0) << s.texto;
    return s.texto.substr(0, s.texto.find('\n'));
  };
  // what the service would refuse reaches the program through a rewritten answer
  struct Caso {
    std::string envio;  // the answer's Base64; empty: a real envelope as sent
    std::vector<std::string> extra;
    // Null, as {} gives here, means the ordinary referral with the patient's name.
    json conteudo;
    std::string erro;
  } casos[] = {
      {bruto({"--cortar", "93"}), {}, {}, "formato desconhecido"},
      {bruto({"--versao", "2"}), {}, {}, "formato desconhecido"},
      {"", {"--chave-de", outroLink}, {{"paciente", {{"nome", paciente}}}}, "o encaminhamento não abriu com a chave do cartão"},
      {"", {}, {{"paciente", {{"tel", "1"}}}, {"motivo", "x"}}, "encaminhamento sem o nome do paciente"},
      {"não é base64!", {}, {}, "o envelope não veio em Base64 válido"},
  };
  std::vector<std::string> ids;
  for (const auto& c : casos) {
    // Every case sends an envelope the service accepts, so each has a real id in the list. Where
    // envio is filled, the answer to the GET of that id is then replaced.
    enviar(link, c.conteudo.is_null() ? json{{"paciente", {{"nome", paciente}}}} : c.conteudo, c.extra);
    std::string novo = envios().back()["id"];
    ids.push_back(novo);
    if (!c.envio.empty()) {
      ASSERT_TRUE(n.falhar({{"caminho", "/api/encaminhar/envio/" + novo}, {"metodo", "GET"}, {"status", 200},
                            {"corpo", json{{"envio", c.envio}}.dump()}}));
    }
  }
  // The poll still reports ok: an unusable envelope is settled by marking it, and is not a failure
  // to try again.
  EXPECT_EQ(verificar(), json({{"ok", true}}));
  EncArquivo a = arquivo();
  ASSERT_EQ(a.recebidos.size(), std::size(casos));
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(encTxt(a.recebidos[i], "id"), ids[i]);
    EXPECT_EQ(encTxt(a.recebidos[i], "estado"), "apagar") << i;
    EXPECT_EQ(encTxt(a.recebidos[i], "erro"), casos[i].erro) << i;
    // Nothing of the content may be kept, even in the case that opened and lacked just the
    // patient's name.
    EXPECT_FALSE(a.recebidos[i].contains("dados")) << i;
  }
  EXPECT_TRUE(avisados.empty());
  EXPECT_TRUE(estado()["recebidos"].empty());
  EXPECT_EQ(encTxt(a.links[0], "id"), id);
  EXPECT_EQ(a.links[0]["n"], 0);
  // the next poll deletes them at the service and here
  n.semFalhas();
  EXPECT_EQ(verificar(), json({{"ok", true}}));
  EXPECT_TRUE(arquivo().recebidos.empty());
  EXPECT_TRUE(envios().empty());
}

// A local write failure is different from a bad envelope: the envelope stays at the service and is
// fetched again after a wait.
TEST_F(Colega, FalhaAoGravarAImagemEsperaDezMinutos) {
  auto [id, link] = criar("Bia", "");
  auto [jpg, png] = imagens();
  enviar(link, {{"paciente", {{"nome", paciente}}}}, {"--imagem", "a.jpg:image/jpeg:" + jpg});
  std::string envio = envios().back()["id"];
  // Makes the program's own step of writing the picture fail.
  ambiente.definir("TAVIK_TESTE_FALHA", "enc-imagem:erro");
  json v = verificar();
  EXPECT_EQ(v["ok"], false);
  EXPECT_TRUE(arquivo().recebidos.empty());
  // The folder must not stay behind, or a half-stored referral would be left without a record.
  EXPECT_FALSE(fs::exists(pastaEncaminhar() + "/" + envio));
  json avisos = estado()["avisos"];
  ASSERT_EQ(avisos.size(), 1u);
  EXPECT_TRUE(contem(avisos[0], "não pôde ser guardado neste computador (falha de teste)")) << avisos;
  // The notice gives the reason but not the folder's path.
  EXPECT_FALSE(contem(avisos[0], pastaEncaminhar()));

  // ten minutes of wait, even by hand
  ambiente.tirar("TAVIK_TESTE_FALHA");
  // Drops the failed fetch from the log; the counts below are of later fetches.
  n.esquecerPedidos();
  // At 9 minutes the envelope is not asked for, and one more minute brings exactly 10, when it is.
  // The limit itself therefore already counts as waited.
  agora += std::chrono::minutes(9);
  EXPECT_EQ(verificar(), json({{"ok", true}}));
  EXPECT_TRUE(n.pedidos("/api/encaminhar/envio/" + envio).empty());
  agora += std::chrono::minutes(1);
  EXPECT_EQ(verificar(), json({{"ok", true}}));
  EXPECT_EQ(n.pedidos("/api/encaminhar/envio/" + envio).size(), 1u);
  ASSERT_EQ(arquivo().recebidos.size(), 1u);
  EXPECT_TRUE(fs::exists(pastaEncaminhar() + "/" + envio + "/img0.jpg"));
  // With no notices the field is null and not an empty list.
  EXPECT_TRUE(estado()["avisos"].is_null());  // stored without failure: the notice goes
}

TEST_F(Colega, EnvelopeGrandeDemaisNaoEDecodificado) {
  auto [id, link] = criar("Bia", "");
  enviar(link, {{"paciente", {{"nome", paciente}}}});
  std::string envio = envios().back()["id"];
  // 20 << 20 is 20971520 bytes, so the answer is one byte over 20 MiB.
  ASSERT_TRUE(n.falhar({{"caminho", "/api/encaminhar/envio/" + envio}, {"metodo", "GET"}, {"tamanho", (20 << 20) + 1}}));
  EXPECT_EQ(verificar()["ok"], false);
  EXPECT_TRUE(arquivo().recebidos.empty());
  EXPECT_EQ(envios().size(), 1u);  // it stays at the service
  n.semFalhas();
  // The clock has not moved since the refusal: this failure brings no ten-minute wait, unlike the
  // picture that could not be written.
  EXPECT_EQ(verificar(), json({{"ok", true}}));
  EXPECT_EQ(arquivo().recebidos.size(), 1u);
}

// A poll that began under one account must not write its result into the folder of another one
// opened meanwhile.
TEST_F(Colega, TrocaDePastaNoMeioDaBuscaNaoMisturaAsContas) {
  auto [id, link] = criar("Bia", "");
  enviar(link, {{"paciente", {{"nome", paciente}}}});
  n.esquecerPedidos();
  // Holds the answer to the list for 800 ms, once, which leaves time to change folders while the
  // poll waits for it.
  ASSERT_TRUE(n.falhar({{"caminho", "/api/encaminhar"}, {"metodo", "GET"}, {"atraso", 800}, {"vezes", 1}}));
  json v;
  std::thread busca([&] { v = verificar(); });
  // Waits until the service has seen the request, so the poll surely started under the first
  // account. Changing folders earlier would test nothing.
  EXPECT_TRUE(apoio::esperar([&] { return !n.pedidos("/api/encaminhar").empty(); }, std::chrono::seconds(10)));
  pastaAberta("outra-conta-da-maquina");
  // Taken while the other account is open, so it names that account's file; after the join it must
  // not exist.
  const std::string outro = arqEncaminhar();
  busca.join();
  EXPECT_FALSE(fs::exists(outro));
  EXPECT_TRUE(avisados.empty());
  pastaAberta(conta);
  // The interrupted poll stored nothing for the first account either; the envelope is still at the
  // service and the next poll brings it.
  EXPECT_TRUE(arquivo().recebidos.empty());
  EXPECT_EQ(verificar(), json({{"ok", true}}));
  EXPECT_EQ(arquivo().recebidos.size(), 1u);
}

TEST_F(Colega, MorrerNaJuncaoBuscaDeNovoEGuardaUmaVez) {
  auto [id, link] = criar("Bia", "");
  enviar(link, {{"paciente", {{"nome", paciente}}}});
  // a child process runs the poll and dies just before the merged file is written
  pid_t filho = ::fork();
  // The variable is set in the child alone, so the parent's later polls run normally. _exit skips
  // destructors and exit handlers, which would otherwise act on the service and files the parent
  // still uses.
  if (filho == 0) {
    ::setenv("TAVIK_TESTE_FALHA", "enc-juntar:morrer", 1);
    (void)encVerificar();
    ::_exit(0);
  }
  int st = 0;
  ::waitpid(filho, &st, 0);
  // Death by a signal or by a nonzero status both count; status 0 means the poll ran to its end
  // and the failure point was not reached.
  ASSERT_FALSE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the poll should have died";
  EXPECT_TRUE(arquivo().recebidos.empty());
  EXPECT_EQ(verificar(), json({{"ok", true}}));
  // The second poll shows that a stored envelope is not merged again: one record, one notice and n
  // at 1.
  EXPECT_EQ(verificar(), json({{"ok", true}}));
  ASSERT_EQ(arquivo().recebidos.size(), 1u);
  EXPECT_EQ(avisados.size(), 1u);
  EXPECT_EQ(arquivo().links[0]["n"], 1);
  // a referral without images: the reception may conclude it
  const std::string rid = encTxt(arquivo().recebidos[0], "id");
  EXPECT_EQ(pedirComo("recepcao", "POST", "/encaminhar/concluir", json{{"id", rid}}.dump()).status, 200);
  // Concluding just marks the record; no poll has run since, so it is still in the file.
  EXPECT_EQ(encTxt(arquivo().recebidos[0], "estado"), "apagar");
}

// The file keeps the last 20 decisions and the state route shows the last 5, oldest first.
TEST_F(Colega, OEstadoMostraAsCincoUltimasDecisoes) {
  auto [id, link] = criar("Bia", "(81) 99876-5432");
  {
    // Held from the read to the write, so no other change can fall between them. The inner block
    // frees it before the state route is called.
    std::lock_guard g(encTrava);
    EncArquivo a = encLer();
    for (int i = 0; i < 21; ++i) {
      // Each round needs a new pending number, since a decision uses up the one before. The
      // endings run from 4510 to 4530.
      a.links[0]["aceitePend"] = {{"em", "2026-03-02T10:00:00Z"}, {"tel", "(11) 9123-45" + std::to_string(10 + i)}};
      ASSERT_TRUE(encAceiteDecidir(a.links[0], false, "Ana"));
    }
    ASSERT_TRUE(encGravar(a));
  }
  EXPECT_EQ(arquivo().links[0]["decisoes"].size(), 20u);
  json d = estado()["links"][0]["decisoes"];
  ASSERT_EQ(d.size(), 5u);
  // The five shown are rounds 16 to 20, and 10 + 16 gives the ending 26.
  EXPECT_EQ(d[0]["tel"], "(11) 9123-4526");
  EXPECT_EQ(d[4]["tel"], "(11) 9123-4530");
}

// An opt-in from a number other than the card's does not take effect by itself: it waits in
// aceitePend until the clinic decides.
TEST_F(Colega, AceiteDeOutroNumeroEDecisoes) {
  auto [id, link] = criar("Bia", "(81) 99876-5432");
  enviar(link, {{"tipo", "aceite"}, {"aceite", true}, {"colega", {{"nome", "Bia"}, {"tel", "(11) 91234-5678"}}}});
  verificar();
  json l = estado()["links"][0];
  ASSERT_TRUE(l.contains("aceitePend")) << l;
  EXPECT_EQ(l["aceitePend"]["antes"], "(81) 99876-5432");
  EXPECT_FALSE(l.contains("aceite"));

  auto decidir = [&](const std::string& i, bool sim) {
    return pedir("POST", "/encaminhar/aceite", json{{"id", i}, {"confirmar", sim}, {"quem", "Ana"}}.dump());
  };
  // "curto" is not a well-formed id and gives 400; the 22 letters have the right form but match no
  // card, which gives 404.
  EXPECT_EQ(decidir("curto", true).status, 400);
  EXPECT_EQ(decidir("ZZZZZZZZZZZZZZZZZZZZZZ", true).status, 404);

  // the clinic confirms while an update of the card is uploading its header: the update keeps
  // the decided number and changes the rest
  ASSERT_TRUE(n.falhar({{"caminho", "/api/encaminhar/" + id}, {"metodo", "PUT"}, {"atraso", 1500}, {"vezes", 1}}));
  n.esquecerPedidos();
  httplib::Response up;
  std::thread atualizar([&] {
    up = pedir("POST", "/encaminhar/atualizar",
               json{{"id", id}, {"colega", "Bia Nova"}, {"tel", "(81) 99876-5432"}, {"avisar", false}}.dump());
  });
  // The update has read the card and is uploading by the time its request shows up; from here the
  // decision is truly concurrent.
  EXPECT_TRUE(apoio::esperar([&] { return !n.pedidos("/api/encaminhar/" + id).empty(); }, std::chrono::seconds(10)));
  auto ok = decidir(id, true);
  // up is written by the thread, so it is read only after the join.
  atualizar.join();
  EXPECT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(up.status, 200) << up.body;
  // Nothing is pending any more, so a second answer is a conflict and adds no entry to decisoes.
  EXPECT_EQ(decidir(id, true).status, 409);
  l = estado()["links"][0];
  EXPECT_EQ(l["colega"], "Bia Nova");
  // The update sent the old number, but the one confirmed meanwhile wins. The uploaded header
  // still carries the old number, which cabVelho records.
  EXPECT_EQ(l["tel"], "(11) 91234-5678");
  EXPECT_EQ(l["cabVelho"], true);
  EXPECT_EQ(l["aceite"]["antes"], "(81) 99876-5432");
  EXPECT_EQ(l["decisoes"].size(), 1u);

  // the next update uploads the current number and clears cabVelho; a number of another key
  // ends the opt-in
  pedir("POST", "/encaminhar/atualizar", json{{"id", id}, {"colega", "Bia"}, {"tel", "(11) 91234-5678"}}.dump());
  l = estado()["links"][0];
  EXPECT_FALSE(l.contains("cabVelho"));
  EXPECT_TRUE(l.contains("aceite"));
  pedir("POST", "/encaminhar/atualizar", json{{"id", id}, {"colega", "Bia"}, {"tel", "(21) 97777-0000"}}.dump());
  l = estado()["links"][0];
  EXPECT_FALSE(l.contains("aceite"));
  EXPECT_EQ(l["aceiteFim"]["por"], "clinica");
  // Read back through the colleague's side, which shows that the new number reached the uploaded
  // header and not just the local file.
  EXPECT_EQ(json::parse(py({"cabecalho", link}).texto)["colega"]["tel"], "(21) 97777-0000");

  // the invitation: the link with "?avisos=1" before its key
  auto conv = json::parse(pedir("POST", "/encaminhar/convite", json{{"id", id}}.dump()).body);
  // The query must stand before '#', since whatever follows it belongs to the key: /e/ID#KEY
  // becomes /e/ID?avisos=1#KEY.
  EXPECT_EQ(conv["link"], link.substr(0, link.find('#')) + "?avisos=1" + link.substr(link.find('#')));
  EXPECT_FALSE(std::string(conv["convite"]).empty());
}

TEST_F(Colega, AceiteDepoisDeSairDasMensagens) {
  auto [id, link] = criar("Bia", "(81) 99876-5432");
  // the number left automatic messages after the opt-in was sent
  enviar(link, {{"tipo", "aceite"}, {"aceite", true}, {"colega", {{"nome", "Bia"}, {"tel", "81 99876-5432"}}}});
  // Moves the clock so that leaving is later than the opt-in, although the poll sees the opt-in
  // afterwards. Order is judged by when things happened, not by when they were read.
  agora += std::chrono::minutes(5);
  ASSERT_TRUE(waNumSairGuardar(chaveTel("81 99876-5432"), "5581998765432", "whatsapp", "colega"));
  verificar();
  json l = estado()["links"][0];
  EXPECT_FALSE(l.contains("aceite")) << l;
  ASSERT_TRUE(l.contains("aceiteFim")) << l;
  // Tells this ending from "clinica", which is set when the clinic changes the card's number.
  EXPECT_EQ(l["aceiteFim"]["por"], "whatsapp");
  EXPECT_EQ(l["aceiteFim"]["tel"], "81 99876-5432");
}

TEST_F(Colega, RotasRecusamPedidosRuins) {
  EXPECT_EQ(pedir("GET", "/encaminhar/criar").status, 405);
  EXPECT_EQ(pedir("GET", "/encaminhar/criar").body, "use POST\n");
  // A name of blanks counts as no name.
  auto r = pedir("POST", "/encaminhar/criar", json{{"colega", "  "}}.dump());
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(json::parse(r.body)["erro"], "informe o nome do colega");
  EXPECT_EQ(pedir("POST", "/encaminhar/criar", std::string(600 << 10, ' ')).status, 400);
  EXPECT_EQ(pedir("POST", "/encaminhar/atualizar", json{{"id", "x"}, {"colega", "Bia"}}.dump()).status, 400);
  // An unknown card gives 400 on this route, with a message, where the decision route gives 404.
  auto sem = pedir("POST", "/encaminhar/atualizar", json{{"id", "ZZZZZZZZZZZZZZZZZZZZZZ"}, {"colega", "Bia"}}.dump());
  EXPECT_EQ(sem.status, 400);
  EXPECT_EQ(json::parse(sem.body)["erro"], "cartão não encontrado");
  // Compares the whole state, so it also proves that none of the refused requests left a card
  // behind.
  json e = estado();
  EXPECT_EQ(e, json({{"conta", true}, {"links", json::array()}, {"recebidos", json::array()}, {"avisos", nullptr}}));
  // a card id held by another account is refused at the service
  auto [id, link] = criar("Bia", "");
  std::string outro = n.criarConta("caio@exemplo.com", "Caio", "senha-do-caio");
  auto t = apoio::entrarNoServico("caio@exemplo.com", "senha-do-caio", "instalacao-do-caio-01");
  ASSERT_TRUE(t);
  // Goes to the service with the second account's token, past the program's routes, because
  // ownership of an id is the service's rule.
  auto put = nuvemAPI("PUT", "/api/encaminhar/" + id, *t, ojson{{"cabecalho", std::string(60, 'A')}},
                      std::chrono::seconds(10), nullptr);
  ASSERT_FALSE(put);
  EXPECT_EQ(erroComo<errServico>(put.error())->status, 409);
  // without an account, creating is refused and the poll does nothing
  registro("");
  r = pedir("POST", "/encaminhar/criar", json{{"colega", "Bia"}}.dump());
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(json::parse(r.body)["erro"],
            "entre na sua conta do Tavik (Configurações → Conta) para criar cartões de encaminhamento");
  n.esquecerPedidos();
  EXPECT_EQ(verificar(), json({{"ok", true}}));
  // The poll answers ok without an account, so the log is what proves that it made no API call.
  for (const json& q : n.pedidos()) EXPECT_FALSE(std::string(q["caminho"]).starts_with("/api/")) << q["caminho"];
}
}  // namespace
