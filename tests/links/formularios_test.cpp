// Patient forms end to end: the program's routes, the real tavik-nuvem and the patient's page
// written apart in Python (tests/fakes/paciente_formulario.py).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "base/base64.hpp"
#include "base/resumo.hpp"
#include "cloud/copia_nuvem_cripto.hpp"
#include "cloud/rotulos.hpp"
#include "links/formularios.hpp"
#include "links/formularios_rotas.hpp"
#include "plataforma/segredos.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/cloud/apoio_conta.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
const std::string script = std::string(TAVIK_FONTES) + "/tests/fakes/paciente_formulario.py";
// Both strings go into the package and are later searched for in the service's storage and in the
// logs, so they must be wording that nothing else would print. They must stay declared above the
// package, which is built from them during initialisation, in order of declaration.
const std::string paciente = "Paciente Zefiro Quixaba";
const std::string pergunta = "Sente dor ao mastigar alimentos duros";
// Blanks and a number literal that a decoder would rewrite: the package travels as these bytes.
const std::string pacote = "{ \"v\": 1, \"tipo\": \"anamnese\", \"paciente\": {\"nome\": \"" + paciente +
                           "\"}, \"perguntas\": [{\"k\": \"dor\", \"t\": \"" + pergunta + "\"}], \"peso\": 1.50 }";

bool contem(const std::string& palheiro, const std::string& agulha) {
  return palheiro.find(agulha) != std::string::npos;
}

// Tests act through three separate doors: the program's routes (pedir, pedirComo), the patient's
// script (py, responder) and the service itself (nuvemAPI, n). What the program stored is read
// back with formLer, so a route's reply is never the only evidence of its effect.
struct Formularios : apoio::ContaNaNuvem {
  std::string pasta = apoio::pastaTemporaria("paciente");

  void SetUp() override {
    apoio::ContaNaNuvem::SetUp();
    // A fault left set in the surrounding environment would make writes or polls fail in tests
    // that inject none.
    ambiente.tirar("TAVIK_TESTE_FALHA");
    // Signs the program in with a fresh token. Tests call the same helper with an empty string to
    // sign out.
    registro(tokenNovo());
    pastaAberta(conta);
    formRegistrarRotas(roteador);
  }

  // Hands the request to the router in memory and sets the role directly on it, so a test can act
  // as any role without a login.
  httplib::Response pedirComo(const std::string& papel, const std::string& metodo, const std::string& caminho,
                              const std::string& corpo = "") {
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

  // The body of "/formularios/criar" with the package spliced in as raw bytes.
  static std::string corpoCriar(const std::string& pid, const std::string& docId, const std::string& tipo,
                                const std::string& pac = pacote, long long dias = 7) {
    // Serialises the other fields, drops the closing brace and appends the package text:
    // {...,"tipo":"termo"} becomes {...,"tipo":"termo","pacote":{ "v": 1, ...}}. Putting the
    // package in the json object instead would lose its blanks and turn 1.50 into 1.5, changing
    // its hash. The text isn't checked here, which lets tests send a package that is no object.
    json j = {{"pid", pid}, {"docId", docId}, {"tipo", tipo}, {"rotulo", "a ficha de saúde"}, {"dias", dias}};
    std::string t = j.dump();
    t.pop_back();
    return t + ",\"pacote\":" + pac + "}";
  }
  json criar(const std::string& pid, const std::string& docId, const std::string& tipo,
             const std::string& papel = "") {
    auto r = papel.empty() ? pedir("POST", "/formularios/criar", corpoCriar(pid, docId, tipo))
                           : pedirComo(papel, "POST", "/formularios/criar", corpoCriar(pid, docId, tipo));
    EXPECT_EQ(r.status, 200) << r.body;
    // A reply that isn't JSON gives a discarded value instead of throwing at this point; the
    // status check above has by then recorded the body.
    return json::parse(r.body, nullptr, false);
  }

  apoio::Saida py(std::vector<std::string> args) {
    args.insert(args.begin(), {apoio::python3(), script});
    return apoio::rodar(args);
  }
  // The patient's answer; the service's {"status", "resposta"}.
  json responder(const std::string& link, const std::string& corpo, bool hashErrado = false) {
    // The counter runs across the whole process, so two answers in one test never share a body
    // file.
    static int n = 0;
    std::string arq = pasta + "/corpo" + std::to_string(++n) + ".json";
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the script opens the file. Going through a file also keeps the body out of argument
    // handling.
    std::ofstream(arq, std::ios::binary) << corpo;
    std::vector<std::string> a = {"responder", link, "--corpo", arq};
    if (hashErrado) a.push_back("--hash-errado");
    auto s = py(a);
    // The script exits with 0 even when the service refuses the answer; a 409 arrives as "status"
    // in the printed JSON.
    EXPECT_EQ(s.status, 0) << s.texto;
    return json::parse(s.texto, nullptr, false);
  }
  json estado() { return json::parse(pedir("GET", "/formularios/estado").body); }
  json verificar() { return json::parse(pedir("POST", "/formularios/verificar").body); }
  std::vector<FormLocal> arquivo() { return formLer(); }
  // The pointer refers into the vector passed in. On a temporary, as in registroDe(arquivo(),
  // id)->estado, it holds only until the end of that full expression; to keep it longer, store the
  // vector first. It is null when no record has the id.
  const FormLocal* registroDe(const std::vector<FormLocal>& l, const std::string& id) {
    for (const FormLocal& f : l)
      if (f.id == id) return &f;
    return nullptr;
  }
  // Asks the service directly with the account's token, so the result doesn't depend on the
  // program's own routes or file.
  json prontosNoServico() {
    json r;
    EXPECT_TRUE(nuvemAPI("GET", "/api/formularios/prontos", formToken(), std::nullopt, std::chrono::seconds(10), &r));
    return r["formularios"];
  }
  // Moves the service's clock only; the program's time, agora, stays put. The ASSERT leaves this
  // helper alone, so after a failure the calling test still goes on.
  void relogioDoServico(const std::string& agoraRFC) {
    auto r = n.cliente().Post("/teste/relogio", json{{"agora", agoraRFC}}.dump(), "application/json");
    ASSERT_TRUE(r && r->status == 200);
  }
};

TEST_F(Formularios, CriarResponderEVerificar) {
  json c = criar("pac-1", "doc-1", "anamnese");
  const std::string id = c["id"], link = c["link"];
  // Unpadded base64url: 22 characters carry 16 bytes of id and 43 carry 32 bytes of key (256 bits
  // / 6, rounded up). The key sits after '#', the part of a URL that HTTP clients don't send to
  // the server.
  ASSERT_TRUE(std::regex_match(link, std::regex("^" + n.url() + "/f/[A-Za-z0-9_-]{22}#[A-Za-z0-9_-]{43}$"))) << link;
  // The 3 skips "/f/" between the service's address and the id.
  EXPECT_EQ(link.substr(n.url().size() + 3, 22), id);
  EXPECT_FALSE(std::string(c["expira"]).empty());

  // the patient opens exactly the bytes the page sent
  auto aberto = py({"abrir", link});
  ASSERT_EQ(aberto.status, 0) << aberto.texto;
  EXPECT_EQ(aberto.texto, pacote);
  std::vector<FormLocal> l = arquivo();
  ASSERT_EQ(l.size(), 1u);
  // The expected hash comes from openssl and not from the program's own function, so a mistake in
  // that function can't cancel itself out.
  EXPECT_EQ(l[0].pacHash, apoio::sha256DoOpenssl(pacote));
  EXPECT_TRUE(l[0].chave.starts_with("dpapi:"));
  EXPECT_EQ(l[0].estado, "aberto");
  EXPECT_EQ(l[0].criado, textoRFC3339(agora, true));

  json e = estado();
  ASSERT_EQ(e["abertos"].size(), 1u);
  // Comparing the whole object also catches extra fields, such as a leaked key field. While the
  // form is open the link must come back complete, with its fragment, so the page can show it
  // again.
  EXPECT_EQ(e["abertos"][0],
            json({{"id", id}, {"pid", "pac-1"}, {"docId", "doc-1"}, {"tipo", "anamnese"}, {"rotulo", "a ficha de saúde"},
                  {"criado", l[0].criado}, {"expira", c["expira"]}, {"link", link}}));
  EXPECT_EQ(e["conta"], true);

  // The keys are deliberately out of alphabetical order. The stored answer is later compared with
  // this text, so keeping it in a JSON type that sorts keys would put "alergias" first and fail.
  const std::string corpo = R"({"queixa":"dor no dente 36","alergias":"nao","peso":72.5})";
  EXPECT_EQ(responder(link, corpo)["status"], 200);
  EXPECT_EQ(responder(link, corpo)["status"], 409);  // one answer per form

  // a second form, answered with a binding hash of another package
  json c2 = criar("pac-2", "", "termo");
  // The service accepts it with 200, because the binding hash travels inside the sealed envelope.
  // The mismatch shows only when the program opens the answer, which it still keeps, with
  // conferido false.
  EXPECT_EQ(responder(c2["link"], R"({"aceito":true})", true)["status"], 200);

  EXPECT_EQ(verificar(), json({{"ok", true}}));
  l = arquivo();
  const FormLocal* f = registroDe(l, id);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->estado, "recebido");
  EXPECT_TRUE(f->conferido);
  EXPECT_EQ(jsonCompacto(f->resposta), corpo);
  // The hash covers the package's hash, a newline and the exact answer text, tying the answer to
  // the questions that were asked.
  EXPECT_EQ(f->hash, apoio::sha256DoOpenssl(f->pacHash + "\n" + corpo));
  EXPECT_EQ(f->ua, "Celular-do-Paciente/1.0");
  EXPECT_EQ(f->ip, "127.0.0.1");
  EXPECT_FALSE(f->respondido.empty());
  const FormLocal* f2 = registroDe(l, c2["id"]);
  ASSERT_NE(f2, nullptr);
  EXPECT_EQ(f2->estado, "recebido");
  EXPECT_FALSE(f2->conferido);

  // the state hands out whole answers, never the key
  e = estado();
  EXPECT_TRUE(e["abertos"].empty());
  ASSERT_EQ(e["recebidos"].size(), 2u);
  EXPECT_EQ(e["recebidos"][0]["chave"], "");
  EXPECT_EQ(e["recebidos"][0]["resposta"], json::parse(corpo));
  EXPECT_EQ(e["recebidos"][0]["conferido"], true);
  // A false conferido is left out instead of sent as false, so a reader of the state must take its
  // absence as "not verified".
  EXPECT_FALSE(e["recebidos"][1].contains("conferido"));

  // nothing readable without the key: not at the service, not in what it or this program logged
  const std::string chave = link.substr(link.find('#') + 1);
  std::string guardado = apoio::tudoSob(n.dados());
  std::string pedidos = n.pedidos().dump() + n.log() + log();
  for (const std::string& s : {paciente, pergunta, std::string("dor no dente 36")}) {
    EXPECT_FALSE(contem(guardado, s)) << s;
    EXPECT_FALSE(contem(pedidos, s)) << s;
  }
  EXPECT_FALSE(contem(pedidos, chave));
  EXPECT_FALSE(contem(apoio::lerTudo(arqFormularios()), chave));

  // concluded: the next poll deletes it at the service and here; its page answers 410
  EXPECT_EQ(pedir("POST", "/formularios/concluir", json{{"id", id}}.dump()).status, 200);
  EXPECT_EQ(registroDe(arquivo(), id)->estado, "apagar");
  EXPECT_TRUE(registroDe(arquivo(), id)->resposta.is_null());
  EXPECT_EQ(verificar(), json({{"ok", true}}));
  EXPECT_EQ(registroDe(arquivo(), id), nullptr);
  auto depois = py({"abrir", link});
  EXPECT_NE(depois.status, 0);
  EXPECT_TRUE(contem(depois.texto, "410")) << depois.texto;
}

// Calls formAbrirResposta directly with envelopes made here. Each bad one must be refused with the
// message for the stage it fails at: decoding, opening with the key, or reading the JSON inside.
TEST_F(Formularios, AbrirRespostaRecusaEnvelopesRuins) {
  const std::string chave(32, 'k');
  FormLocal f;
  f.id = "AAAAAAAAAAAAAAAAAAAAAA";
  f.chave = *guardarSegredo(base64Codificar(chave));
  f.pacHash = hexSHA256(pacote);
  // Builds an envelope as base64 of a 12-byte nonce followed by the AES-GCM output. The label,
  // form id and suffix go in as associated data, so an envelope sealed for another form or another
  // purpose won't open even with the right key.
  auto selar = [&](const std::string& claro, const std::string& sufixo = std::string(rotulo::formResposta)) {
    std::string nonce(12, 'n');
    return base64Codificar(nonce + aesGCMSelar(chave, nonce, std::string(rotulo::formulario) + f.id + sufixo, claro));
  };
  // Same record with a key one byte short of 32. It must be reported as a damaged answer, not as
  // one the key failed to open.
  FormLocal chaveCurta = f;
  chaveCurta.chave = *guardarSegredo(base64Codificar(std::string(31, 'k')));
  // The first two rows sit on either side of the minimum size, 12 bytes of nonce plus a 16-byte
  // tag: 27 can't be an envelope, while 28 is tried and fails authentication. The formPacote row
  // has the right key but the package's suffix. The last three open correctly and fail on content:
  // an array, a "corpo" that isn't JSON, and a missing "hash".
  struct Caso {
    const FormLocal* f;
    std::string envelope, erro;
  } casos[] = {
      {&f, base64Codificar(std::string(27, 'x')), "resposta estragada"},
      {&f, base64Codificar(std::string(28, 'x')), "a resposta não abriu com a chave do link"},
      {&f, "não é base64", "resposta estragada"},
      {&chaveCurta, selar(R"({"corpo":"{}","hash":""})"), "resposta estragada"},
      {&f, selar(R"({"corpo":"{}","hash":""})", std::string(rotulo::formPacote)), "a resposta não abriu com a chave do link"},
      {&f, selar(R"(["corpo"])"), "resposta em formato desconhecido"},
      {&f, selar(R"({"corpo":"{não é json","hash":""})"), "resposta em formato desconhecido"},
      {&f, selar(R"({"corpo":"{}"})"), "resposta em formato desconhecido"},
  };
  for (const Caso& c : casos) {
    auto r = formAbrirResposta(*c.f, c.envelope);
    ASSERT_FALSE(r) << c.erro;
    EXPECT_EQ(r.error().msg, c.erro);
  }
  // The hash is worked out as the patient's page would, over pacHash, a newline and {"a":1}, so
  // conferido must be true and the body must come back character for character.
  auto ok = formAbrirResposta(f, selar(json{{"corpo", "{\"a\":1}"}, {"hash", hexSHA256(f.pacHash + "\n{\"a\":1}")}}.dump()));
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->conferido);
  EXPECT_EQ(ok->corpo, "{\"a\":1}");
}

TEST_F(Formularios, RespostaEstragadaFicaAbertaEVencimento) {
  json c = criar("pac-1", "doc-1", "anamnese");
  const std::string id = c["id"], link = c["link"];
  EXPECT_EQ(responder(link, "{}")["status"], 200);
  // the answer reaches the program as an envelope of 27 bytes, then of 28: both stay open
  for (size_t tamanho : {27u, 28u}) {
    // Only the reply to this GET is replaced; the genuine answer stays at the service. That is why
    // the poll after the faults are cleared can still receive it. A damaged answer doesn't make
    // the poll itself fail.
    ASSERT_TRUE(n.falhar({{"caminho", "/api/formularios/" + id + "/resposta"}, {"metodo", "GET"}, {"status", 200},
                          {"corpo", json{{"resposta", base64Codificar(std::string(tamanho, 'x'))}}.dump()}}));
    EXPECT_EQ(verificar(), json({{"ok", true}})) << tamanho;
    EXPECT_EQ(arquivo()[0].estado, "aberto") << tamanho;
    n.semFalhas();
  }
  EXPECT_EQ(verificar(), json({{"ok", true}}));
  EXPECT_EQ(arquivo()[0].estado, "recebido");

  // expiry: the page gets 410; the poll marks "vencido" only after reading the ready list
  json c2 = criar("pac-2", "doc-2", "orcamento");
  // Eight days is past the seven that corpoCriar asks for by default.
  relogioDoServico(textoRFC3339(agora + std::chrono::hours(24 * 8), true));
  auto aberto = py({"abrir", c2["link"]});
  EXPECT_NE(aberto.status, 0);
  EXPECT_TRUE(contem(aberto.texto, "410")) << aberto.texto;
  // With the ready list unavailable, an answer sent in time could still be waiting at the service,
  // so the form must stay open and the poll must report failure.
  ASSERT_TRUE(n.falhar({{"caminho", "/api/formularios/prontos"}, {"status", 503}}));
  EXPECT_EQ(verificar()["ok"], false);
  EXPECT_EQ(registroDe(arquivo(), c2["id"])->estado, "aberto");
  n.semFalhas();
  EXPECT_EQ(verificar(), json({{"ok", true}}));
  EXPECT_EQ(registroDe(arquivo(), c2["id"])->estado, "vencido");
  json e = estado();
  ASSERT_EQ(e["vencidos"].size(), 1u);
  EXPECT_FALSE(e["vencidos"][0].contains("link"));
  EXPECT_EQ(e["vencidos"][0]["id"], c2["id"]);

  // a form the service no longer lists expires too
  json c3 = criar("pac-3", "", "termo");
  // Deleted behind the program's back, while its seven days are still running, so only its absence
  // from the service can make it "vencido".
  ASSERT_TRUE(nuvemAPI("DELETE", "/api/formularios/" + std::string(c3["id"]), formToken(), std::nullopt,
                       std::chrono::seconds(10), nullptr));
  EXPECT_EQ(verificar(), json({{"ok", true}}));
  EXPECT_EQ(registroDe(arquivo(), c3["id"])->estado, "vencido");
}

// The third form matches the first in patient, document and type, so it replaces it. The second
// differs only in document and must survive.
TEST_F(Formularios, SegundoFormularioSubstituiOPrimeiro) {
  json a = criar("pac-1", "doc-1", "orcamento");
  json outroDoc = criar("pac-1", "doc-2", "orcamento");
  json b = criar("pac-1", "doc-1", "orcamento");
  auto l = arquivo();
  EXPECT_EQ(registroDe(l, a["id"])->estado, "apagar");
  EXPECT_EQ(registroDe(l, outroDoc["id"])->estado, "aberto");
  EXPECT_EQ(registroDe(l, b["id"])->estado, "aberto");
  // Forgetting the earlier requests leaves the poll's own traffic, so the single request expected
  // for the old id is its deletion.
  n.esquecerPedidos();
  EXPECT_EQ(verificar(), json({{"ok", true}}));
  EXPECT_EQ(n.pedidos("/api/formularios/" + std::string(a["id"])).size(), 1u);
  EXPECT_EQ(registroDe(arquivo(), a["id"]), nullptr);
  EXPECT_EQ(arquivo().size(), 2u);
  EXPECT_NE(py({"abrir", a["link"]}).status, 0);
  EXPECT_EQ(py({"abrir", b["link"]}).status, 0);
}

// Concluding a form while a poll is fetching its answer must win: when the poll merges its result,
// it may not turn "apagar" back into "recebido" or restore the answer.
TEST_F(Formularios, ConclusaoDuranteABuscaVence) {
  json c = criar("pac-1", "doc-1", "anamnese");
  const std::string id = c["id"];
  EXPECT_EQ(responder(c["link"], R"({"queixa":"x"})")["status"], 200);
  // The delayed reply holds the poll between asking for the answer and merging it. It applies
  // once, so the later poll isn't slowed.
  ASSERT_TRUE(n.falhar(
      {{"caminho", "/api/formularios/" + id + "/resposta"}, {"metodo", "GET"}, {"atraso", 800}, {"vezes", 1}}));
  n.esquecerPedidos();
  json v;
  std::thread busca([&] { v = verificar(); });
  // Waits until the service has seen the fetch. Concluding any earlier could let the poll start
  // from a record already marked "apagar", and the overlap would go untested.
  EXPECT_TRUE(apoio::esperar([&] { return !n.pedidos("/api/formularios/" + id + "/resposta").empty(); },
                             std::chrono::seconds(10)));
  EXPECT_EQ(pedir("POST", "/formularios/concluir", json{{"id", id}, {"descartar", true}}.dump()).status, 200);
  // The thread writes v, so v may be read only after the join.
  busca.join();
  EXPECT_EQ(v, json({{"ok", true}}));
  auto l = arquivo();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].estado, "apagar");
  EXPECT_TRUE(l[0].descartar);
  EXPECT_TRUE(l[0].resposta.is_null());
  // the next poll deletes it, dropping the unread answer
  n.esquecerPedidos();
  EXPECT_EQ(verificar(), json({{"ok", true}}));
  EXPECT_TRUE(arquivo().empty());
  json del = n.pedidos("/api/formularios/" + id);
  ASSERT_EQ(del.size(), 1u);
  EXPECT_EQ(del[0]["metodo"], "DELETE");
  EXPECT_TRUE(contem(del[0].dump(), "descartar")) << del[0];
}

// Reception may create, see and conclude "orcamento" forms only. The default role used by criar
// and estado sees both kinds.
TEST_F(Formularios, RecepcaoSoComOrcamentos) {
  auto r = pedirComo("recepcao", "POST", "/formularios/criar", corpoCriar("pac-1", "", "anamnese"));
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(json::parse(r.body)["codigo"], "so-clinica");
  EXPECT_TRUE(arquivo().empty());
  json orc = criar("pac-1", "doc-1", "orcamento", "recepcao");
  json ana = criar("pac-1", "", "anamnese");
  json e = json::parse(pedirComo("recepcao", "GET", "/formularios/estado").body);
  ASSERT_EQ(e["abertos"].size(), 1u);
  EXPECT_EQ(e["abertos"][0]["id"], orc["id"]);
  EXPECT_EQ(estado()["abertos"].size(), 2u);
  // An unknown id gets the same 403 and code as a form reception may not touch, so the reply
  // doesn't reveal whether that id exists.
  for (const std::string& id : {std::string(ana["id"]), std::string("nenhum-formulario-assim")}) {
    auto x = pedirComo("recepcao", "POST", "/formularios/concluir", json{{"id", id}}.dump());
    EXPECT_EQ(x.status, 403) << id;
    EXPECT_EQ(json::parse(x.body)["codigo"], "so-clinica");
  }
  EXPECT_EQ(registroDe(arquivo(), ana["id"])->estado, "aberto");
  EXPECT_EQ(pedirComo("recepcao", "POST", "/formularios/concluir", json{{"id", orc["id"]}}.dump()).status, 200);
  EXPECT_EQ(registroDe(arquivo(), orc["id"])->estado, "apagar");
}

TEST_F(Formularios, PassagemParaOServico) {
  // a link the page sealed itself, put at the service with the account's token
  const std::string idPagina = "PaginaSelouEsteId_123";  // 21 characters
  ASSERT_TRUE(nuvemAPI("POST", "/api/formularios", formToken(),
                       ojson{{"id", idPagina}, {"pacote", base64Codificar(std::string(40, 'p'))}, {"dias", 7}},
                       std::chrono::seconds(10), nullptr));
  // Fetched straight from the service to compare bodies byte for byte: the route must pass the
  // list on without rewriting it.
  auto bruto = n.cliente().Get("/api/formularios/prontos", {{"Authorization", "Bearer " + formToken()}});
  ASSERT_TRUE(bruto);
  auto prontos = pedir("GET", "/formularios/conta/prontos");
  EXPECT_EQ(prontos.status, 200);
  EXPECT_EQ(prontos.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(prontos.body, bruto->body);

  // Ids of 16 to 32 characters are passed on; 15, 33 and ones with blanks are refused locally.
  // Refused and forwarded GETs both end in 404, so the status alone can't tell them apart; the
  // recorded requests and the error body do.
  struct Caso {
    std::string metodo, resto;
    int status;
    std::string servico;  // the path that reached the service; empty: none
  } casos[] = {
      {"GET", std::string(15, 'a') + "/resposta", 404, ""},
      {"GET", std::string(16, 'a') + "/resposta", 404, "/api/formularios/" + std::string(16, 'a') + "/resposta"},
      {"GET", std::string(32, 'b') + "/resposta", 404, "/api/formularios/" + std::string(32, 'b') + "/resposta"},
      {"GET", std::string(33, 'b') + "/resposta", 404, ""},
      {"GET", "aaaa aaaa aaaa aaaa/resposta", 404, ""},
      {"POST", "prontos", 404, ""},
      {"DELETE", "prontos", 404, ""},
      {"DELETE", idPagina + "?descartar=1", 200, "/api/formularios/" + idPagina},
  };
  for (const Caso& c : casos) {
    n.esquecerPedidos();
    auto r = pedir(c.metodo, "/formularios/conta/" + c.resto);
    EXPECT_EQ(r.status, c.status) << c.metodo << " " << c.resto << " " << r.body;
    json enviados = json::array();
    for (const json& q : n.pedidos())
      if (std::string(q["caminho"]).starts_with("/api/")) enviados.push_back(q);
    if (c.servico.empty()) {
      EXPECT_EQ(json::parse(r.body), json({{"erro", "pedido inválido"}})) << c.resto;
      EXPECT_TRUE(enviados.empty()) << c.resto;
    } else {
      ASSERT_EQ(enviados.size(), 1u) << c.resto;
      EXPECT_EQ(enviados[0]["caminho"], c.servico);
      EXPECT_EQ(enviados[0]["consulta"], "") << "the query is not passed on";
    }
  }
  // The last row deleted the form put there above. This must be checked before signing out, since
  // the query needs the account's token.
  EXPECT_TRUE(prontosNoServico().empty());
  registro("");
  EXPECT_EQ(pedir("GET", "/formularios/conta/prontos").status, 401);
}

// The form is created at the service before it is written here. If the write fails, the page gets
// 503 instead of a link and the service keeps a form with no local record; a retry then creates
// and stores a new one.
TEST_F(Formularios, FalhaAoGravarNaCriacao) {
  ambiente.definir("TAVIK_TESTE_FALHA", "form-gravar:erro");
  auto r = pedir("POST", "/formularios/criar", corpoCriar("pac-1", "", "anamnese"));
  EXPECT_EQ(r.status, 503) << r.body;
  EXPECT_EQ(prontosNoServico().size(), 1u);  // created at the service, nothing here
  EXPECT_TRUE(arquivo().empty());
  ambiente.tirar("TAVIK_TESTE_FALHA");
  criar("pac-1", "", "anamnese");
  EXPECT_EQ(arquivo().size(), 1u);
}

// Dying between fetching an answer and saving it must lose nothing: the file still says "aberto",
// and a later poll fetches the answer again.
TEST_F(Formularios, MorrerNaJuncaoRepeteEGuardaUmaVez) {
  json c = criar("pac-1", "doc-1", "anamnese");
  EXPECT_EQ(responder(c["link"], R"({"queixa":"x"})")["status"], 200);
  // a child process runs the poll and dies just before the merged file is written
  pid_t filho = ::fork();
  // The variable is set in the child only, so the parent's later polls run without the fault. The
  // child reaches _exit(0) only if the poll survived, and _exit keeps it from running the test
  // framework's cleanup.
  if (filho == 0) {
    ::setenv("TAVIK_TESTE_FALHA", "form-juntar:morrer", 1);
    (void)formVerificar();
    ::_exit(0);
  }
  int st = 0;
  ::waitpid(filho, &st, 0);
  // Death by signal or any nonzero exit code counts as dying; only a clean exit with 0 fails the
  // test.
  ASSERT_FALSE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the poll should have died";
  EXPECT_EQ(arquivo().at(0).estado, "aberto");
  EXPECT_EQ(verificar(), json({{"ok", true}}));
  // A second poll over an answer already stored must neither duplicate the record nor change it.
  EXPECT_EQ(verificar(), json({{"ok", true}}));
  auto l = arquivo();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].estado, "recebido");
  EXPECT_EQ(jsonCompacto(l[0].resposta), R"({"queixa":"x"})");
}

TEST_F(Formularios, RotasRecusamPedidosRuins) {
  EXPECT_EQ(pedir("GET", "/formularios/criar").status, 405);
  EXPECT_EQ(pedir("GET", "/formularios/criar").body, "use POST\n");
  EXPECT_EQ(pedir("GET", "/formularios/concluir").status, 405);
  EXPECT_EQ(pedir("GET", "/formularios/verificar").status, 405);
  // In order: empty patient id, package that is a number, package missing, package just over 3 MiB
  // (3,145,728 letters plus 8 characters around them), numeric patient id, and text that isn't
  // JSON. An empty docId is no fault; other tests create forms with one.
  for (const std::string& corpo : {corpoCriar("", "", "anamnese"), corpoCriar("p", "", "anamnese", "1"),
                                   std::string(R"({"pid":"p","tipo":"anamnese","dias":7})"),
                                   corpoCriar("p", "", "anamnese", "{\"x\":\"" + std::string(3u << 20, 'a') + "\"}"),
                                   std::string(R"({"pid":1,"pacote":{}})"), std::string("não é json")}) {
    auto r = pedir("POST", "/formularios/criar", corpo);
    // Cut to 80 characters so that a failure on the oversized body doesn't print megabytes.
    EXPECT_EQ(r.status, 400) << corpo.substr(0, 80);
    EXPECT_EQ(json::parse(r.body), json({{"erro", "pedido inválido"}}));
  }
  // the service's refusal reaches the page with its message
  auto dias = pedir("POST", "/formularios/criar", corpoCriar("p", "", "anamnese", "{}", 31));
  EXPECT_EQ(dias.status, 400);
  EXPECT_TRUE(contem(json::parse(dias.body)["erro"], "\"dias\" de 1 a 30")) << dias.body;
  EXPECT_TRUE(arquivo().empty());
  // signed out: empty lists, creation refused with 503, the poll calls nothing
  registro("");
  EXPECT_EQ(estado(), json({{"conta", false}, {"abertos", json::array()}, {"recebidos", json::array()},
                            {"vencidos", json::array()}}));
  // This body is well formed, so the refusal can come only from the missing account.
  auto sem = pedir("POST", "/formularios/criar", corpoCriar("p", "", "anamnese", "{}"));
  EXPECT_EQ(sem.status, 503);
  EXPECT_EQ(json::parse(sem.body)["erro"],
            "entre na sua conta do Tavik (Configurações → Conta) para mandar formulários ao paciente");
}

// Only a whole number of at least 1 is taken. Zero, negatives, an empty value and trailing text
// all fall back to 60 seconds, the same as when the variable is unset: "2x" gives 60, not 2.
TEST(FormIntervalo, LidoDoAmbiente) {
  apoio::Variaveis ambiente;
  struct Caso {
    const char* valor;
    long long segundos;
  } casos[] = {{nullptr, 60}, {"5", 5}, {"1", 1}, {"0", 60}, {"-3", 60}, {"2x", 60}, {"", 60}};
  for (const Caso& c : casos) {
    if (c.valor)
      ambiente.definir("TAVIK_FORM_INTERVALO", c.valor);
    else
      ambiente.tirar("TAVIK_FORM_INTERVALO");
    EXPECT_EQ(formIntervalo().count(), c.segundos) << (c.valor ? c.valor : "(nada)");
  }
}
}  // namespace
