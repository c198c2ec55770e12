// Login roles and the refusals by role, in process: the account record as a sign-in leaves it, the
// dispatcher of the local server with the filters in its slots, and a route that counts its calls.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>
#include <nlohmann/json.hpp>

#include "base/relogio.hpp"
#include "cloud/conta.hpp"
#include "data/dados.hpp"
#include "network/papel_local.hpp"
#include "network/papel_rotas.hpp"
#include "shell/ganchos.hpp"
#include "shell/guarda.hpp"
#include "plataforma/segredos.hpp"
#include "tests/apoio/servidor_local.hpp"
#include "tests/network/apoio_rede.hpp"

namespace {
using nlohmann::json;

// The texts are spelled out here instead of taken from the program, and the checks compare them
// whole, so a change of wording in the program fails these tests until it is repeated here.
const std::string textoSoTitular = "Só o titular da conta muda isto. Nada foi mudado.";
// Sent under the same code as the holder's refusal, "so-titular", when the login's role is not
// confirmed yet: only the text tells the two cases apart.
const std::string textoNaoConfirmou =
    "O Tavik ainda não confirmou com o serviço quem está neste computador. Nada foi mudado. Confira a "
    "internet e tente de novo em um minuto.";
// Goes with the code "recepcao-base", for a reception that asks to make this computer a base.
const std::string textoRecepcaoBase =
    "A base da clínica guarda o prontuário de todos os pacientes: ela fica no computador do titular ou de um "
    "dentista. A recepção usa o Tavik ligado à base, ou no computador que já guarda os dados da clínica, sem "
    "a parte clínica.";
// Goes with the code "recepcao-sem-base", for a reception on a computer that has neither clinic
// data nor a base.
const std::string textoSemBase =
    "Este computador não guarda os dados da clínica, e a recepção não recebe a chave deles. Ligue este "
    "computador à base da clínica (o computador do consultório) em Configurações → Rede da clínica → Ligar a "
    "um computador base. Nada foi aberto nem apagado.";
const std::string textoClinico =
    "Esta parte é do prontuário clínico (exames, radiografias, fotos, cópias completas dos dados) e a "
    "recepção não abre. Nada foi mudado. Peça ao dentista.";

// Runs the role rules without a socket. SetUp puts the real filters in the dispatcher's slots and
// registers one catch-all route; a test then writes the account record, the data and the network
// file to its own folder, and pedir sends a request through the dispatcher. The call counter shows
// whether a request got past the filters.
struct Papel : apoio::PastaDaRede {
  Roteador roteador;
  std::atomic<int> chamadas{0};
  std::string token;  // this test's sealed token: notes of other tests never match it

  // The parent's SetUp comes first because the token is built from this test's folder.
  void SetUp() override {
    PastaDaRede::SetUp();
    token = "dpapi:" + local;
    // Both slots are shared by the whole process, so TearDown empties them again.
    gancho::recusarPeloLoginLocal = recusarPeloLoginLocal;
    gancho::recusarClinicaDaRecepcao = recusarClinicaDaRecepcao;
    // Registered at "/", this route answers each path the filters let through, so a 200 in the
    // tables means "not refused" and nothing about the real route.
    roteador.registrar("/", [this](Pedido&, Resposta& r) {
      ++chamadas;
      textoResp(r, 200, "ok");
    });
    esquecerDados();
  }
  void TearDown() override {
    gancho::recusarPeloLoginLocal = nullptr;
    gancho::recusarClinicaDaRecepcao = nullptr;
    // Gives the process its normal clock back after a test that set its own time.
    relogio::definir(nullptr);
    // Drops what this test loaded, so that the next test does not answer from it.
    esquecerDados();
    PastaDaRede::TearDown();
  }

  // The account record: with this test's token or none, and the role the service gave.
  void registro(bool comToken, const std::string& papel, const std::string& servidor = "") {
    contaCfg c;
    c.servidor = servidor;
    if (comToken) c.tokenCifrado = token;
    c.papel = papel;
    // The account lock is taken here by the caller and held over the write.
    std::lock_guard g(contaTrava);
    ASSERT_TRUE(contaGravar(c));
  }
  // The loaded data of the open folder is dropped: the next question reads the file again.
  static void esquecerDados() {
    auto b = bancoAberto();
    std::lock_guard g(b->trava);
    // Marking the loaded data as closed, under its own lock, is what makes the next bancoAberto
    // load from disk.
    b->fechado = true;
  }
  // Takes the collections as raw JSON and wraps them in the file's envelope: {"fin":{"f1":{}}}
  // becomes {"formato":"tavik-dados","rev":1,"dados":{"fin":{"f1":{}}}}. The file is written
  // before the loaded copy is dropped, so the next load finds the new content.
  void dados(const std::string& colecoes) {
    escrever("dados.json", R"({"formato":"tavik-dados","rev":1,"dados":)" + colecoes + "}");
    esquecerDados();
  }

  // Without papelDaEstacao the request is judged by the login of this computer; with it, the
  // request counts as coming from a station whose user has that role.
  Resposta pedir(const std::string& metodo, const std::string& caminho,
                 std::optional<std::string> papelDaEstacao = std::nullopt) {
    httplib::Request q;
    q.method = metodo;
    q.path = caminho;
    Pedido p(q, nullptr);
    p.papel = std::move(papelDaEstacao);
    Resposta r;
    despachante(roteador)(p, r);
    return r;
  }
};

// The role is compared as exact text: "Titular" with a capital is kept as it is but does not count
// as the holder. With no record, an unreadable one, or a sign-in without role or service, the
// answer falls back to "titular". The folder has no data file, so a reception with a token is
// without a base, while one without a token is not.
TEST_F(Papel, PapelDoLoginLocal) {
  struct {
    const char* nome;
    const char* arquivo;  // raw account record; null: written from the two members below
    bool token;
    const char* papel;
    const char* local;
    bool titular, semBase;
  } casos[] = {
      {"ninguém entrou", "", false, "", "titular", true, false},
      {"registro ilegível", "{", false, "", "titular", true, false},
      {"entrou, sem papel e sem serviço", nullptr, true, "", "titular", true, false},
      {"titular", nullptr, true, "titular", "titular", true, false},
      {"dentista", nullptr, true, "dentista", "dentista", false, false},
      {"recepção", nullptr, true, "recepcao", "recepcao", false, true},
      {"recepção sem token", nullptr, false, "recepcao", "recepcao", false, false},
      {"outro texto", nullptr, true, "Titular", "Titular", false, false},
  };
  for (const auto& c : casos) {
    // Removes the record of the case before, so that the first kind of case really finds no file.
    std::filesystem::remove(local + "/Conta/conta.json");
    // Three kinds of case: null writes a proper record through registro, an empty text leaves no
    // file at all, and other text is written raw, as the lone "{" that does not parse.
    if (c.arquivo) {
      if (*c.arquivo) {
        std::filesystem::create_directories(local + "/Conta");
        std::ofstream(local + "/Conta/conta.json") << c.arquivo;
      }
    } else {
      registro(c.token, c.papel);
    }
    EXPECT_EQ(redePapelLocal(), c.local) << c.nome;
    EXPECT_EQ(loginTitular(), c.titular) << c.nome;
    EXPECT_EQ(recepcaoSemBase(), c.semBase) << c.nome;
    httplib::Request q;
    Pedido p(q, nullptr);
    EXPECT_EQ(papelDoPedido(p), c.local) << c.nome;
    p.papel = "dentista";
    EXPECT_EQ(papelDoPedido(p), "dentista") << c.nome << ": a station's role is the request's";
  }
}

// A role noted with papelAnotar belongs to one token and wins over the role in the record while
// that token is the one in use.
TEST_F(Papel, PapelConfirmadoValeSoParaOMesmoToken) {
  registro(true, "");
  papelAnotar(token, "recepcao");
  EXPECT_EQ(redePapelLocal(), "recepcao");
  // The second value tells whether the role comes from a note for this token; a role known only
  // from the record gives false, as checked further down.
  EXPECT_EQ(papelDoLoginConferido(contaLer()), (std::pair<std::string, bool>{"recepcao", true}));
  papelAnotar(token, "");
  EXPECT_EQ(redePapelLocal(), "titular") << "an empty note confirms nothing";
  // The note is for another token, so the record's own role is used and stays unconfirmed.
  papelAnotar(token + "x", "dentista");
  registro(true, "titular");
  EXPECT_EQ(papelDoLoginConferido(contaLer()), (std::pair<std::string, bool>{"titular", false}));
  registro(false, "");
  papelAnotar("", "dentista");
  EXPECT_EQ(redePapelLocal(), "titular") << "no token, no confirmation";
}

// A folder counts as having clinic data once patients, appts or fin holds at least one entry that
// is not null. A value of 0 or an empty object is enough; other collections, such as config, do
// not count.
TEST_F(Papel, PastaComDadosDaClinica) {
  registro(true, "recepcao");
  struct {
    const char* colecoes;  // null: no data file
    bool tem;
  } casos[] = {
      {nullptr, false},
      {R"({})", false},
      {R"({"config":{"perfil":{"nome":"Clínica"}},"wa":{"m":{}},"mat":{"x":{}}})", false},
      {R"({"patients":{"p1":null}})", false},
      {R"({"patients":{"p1":{"nome":"Ana"}}})", true},
      {R"({"appts":{"a1":{}}})", true},
      {R"({"fin":{"f1":0}})", true},
  };
  for (const auto& c : casos) {
    std::filesystem::remove(arquivo("dados.json"));
    if (c.colecoes) dados(c.colecoes);
    // Needed for the case without a file too, where dados is not called and the data loaded for an
    // earlier case would still answer.
    esquecerDados();
    EXPECT_EQ(pastaTemDadosDaClinica(), c.tem) << (c.colecoes ? c.colecoes : "sem arquivo");
    // For a signed-in reception outside a station, the two answers are exact opposites.
    EXPECT_EQ(recepcaoSemBase(), !c.tem) << (c.colecoes ? c.colecoes : "sem arquivo");
  }
  // a data file that fails to load holds no clinic data
  escrever("dados.json", "{estragado");
  esquecerDados();
  EXPECT_FALSE(pastaTemDadosDaClinica());

  // a station holds no data and is no reception without a base
  escrever("rede.json", R"({"papel":"estacao"})");
  // Loads the network file just written. The data file is still the broken one, so the false below
  // comes from the station role alone.
  redeLer();
  EXPECT_FALSE(recepcaoSemBase());
}

// One row of the refusal table: the answer of the dispatcher and whether the route ran.
struct Linha {
  const char* metodo;
  const char* caminho;
  int status;            // 200: passed to the route
  const char* forma = "";   // "json" or "texto" when refused
  const char* codigo = "";  // JSON refusals
  // Must be set in every refused row, because conferir dereferences it without a check.
  const std::string* texto = nullptr;
};

// Sends each row through the dispatcher and compares status, route calls and, for a refusal, the
// whole answer. daEstacao applies to all rows of the call.
void conferir(Papel& t, const char* papel, std::initializer_list<Linha> linhas,
              std::optional<std::string> daEstacao = std::nullopt) {
  for (const auto& l : linhas) {
    int antes = t.chamadas;
    Resposta r = t.pedir(l.metodo, l.caminho, daEstacao);
    std::string onde = std::string(papel) + " " + l.metodo + " " + l.caminho;
    EXPECT_EQ(r.status, l.status) << onde << "\n" << r.body;
    EXPECT_EQ(t.chamadas - antes, l.status == 200 ? 1 : 0) << onde << ": a refused request reaches no handler";
    // A row that passes has no refusal to compare; its body is the counting route's "ok".
    if (l.status == 200) continue;
    if (std::string(l.forma) == "texto") {
      EXPECT_EQ(r.get_header_value("Content-Type"), "text/plain; charset=utf-8") << onde;
      EXPECT_EQ(r.get_header_value("X-Content-Type-Options"), "nosniff") << onde;
      EXPECT_EQ(r.body, *l.texto + "\n") << onde;
    } else {
      EXPECT_EQ(r.get_header_value("Content-Type"), "application/json; charset=utf-8") << onde;
      // The parser ignores a trailing newline, so the line end is checked apart from the content.
      ASSERT_TRUE(r.body.ends_with("}\n")) << onde;
      // Compares the whole object, so a missing or an additional key fails as well.
      EXPECT_EQ(json::parse(r.body), (json{{"erro", *l.texto}, {"codigo", l.codigo}})) << onde;
    }
  }
}

TEST_F(Papel, TabelaDeRecusas) {
  registro(true, "titular");
  conferir(*this, "titular",
           {{"POST", "/sinc/aprovar", 200}, {"POST", "/copias/destino", 200}, {"POST", "/nfse/config", 200},
            {"POST", "/rede/base", 200}, {"GET", "/tomografias/lista", 200}, {"POST", "/dados", 200}});

  registro(true, "dentista");
  // The method matters: POST to /nfse/config is refused and GET passes. Paths refused in plain
  // text and paths refused in JSON carry the same message.
  conferir(*this, "dentista",
           {{"POST", "/sinc/ligar", 200},
            {"POST", "/sinc/desligar", 200},
            {"POST", "/sinc/aprovar", 403, "json", "so-titular", &textoSoTitular},
            {"POST", "/nfse/config", 403, "json", "so-titular", &textoSoTitular},
            {"GET", "/nfse/config", 200},
            {"PUT", "/nfse/certificado", 403, "json", "so-titular", &textoSoTitular},
            {"POST", "/copias/nuvem/ligar", 403, "json", "so-titular", &textoSoTitular},
            {"POST", "/copias/destino", 403, "texto", "", &textoSoTitular},
            {"GET", "/copias/apagar-abertas", 403, "texto", "", &textoSoTitular},
            {"POST", "/gagenda/srv/pode-tirar", 403, "json", "so-titular", &textoSoTitular},
            {"POST", "/copias/nuvem/ligar/", 200},  // exact paths only
            {"POST", "/rede/base", 200},
            {"GET", "/tomografias/lista", 200},
            {"DELETE", "/formularios/conta/1", 200}});

  registro(true, "recepcao");
  // Without a patient in the folder, /dados and /rede/dados-locais would be refused as
  // "recepcao-sem-base" and the rows that expect 200 would fail.
  dados(R"({"patients":{"p1":{"nome":"Ana"}}})");
  // Some areas are closed as a whole and others by path or method: /sensor/foto is refused but
  // /sensor/estado passes, and a form can be read but not deleted. /rede/base is refused for GET
  // as well as POST.
  conferir(*this, "recepção",
           {{"POST", "/sinc/ligar", 403, "json", "so-titular", &textoSoTitular},
            {"POST", "/rede/base", 403, "json", "recepcao-base", &textoRecepcaoBase},
            {"GET", "/rede/base", 403, "json", "recepcao-base", &textoRecepcaoBase},
            {"POST", "/dados", 200},
            {"GET", "/rede/dados-locais", 200},
            {"GET", "/copias/arquivo", 403, "texto", "", &textoClinico},
            {"POST", "/envio/recebido", 403, "json", "so-clinica", &textoClinico},
            {"POST", "/envio/concluir", 403, "json", "so-clinica", &textoClinico},
            {"GET", "/encaminhar/imagem", 403, "json", "so-clinica", &textoClinico},
            {"GET", "/encaminhar/area/x", 403, "json", "so-clinica", &textoClinico},
            {"GET", "/encaminhar/contrarref/1", 403, "json", "so-clinica", &textoClinico},
            {"GET", "/encaminhar/lista", 200},
            {"GET", "/tomografias/lista", 403, "texto", "", &textoClinico},
            {"GET", "/tomografias/", 403, "texto", "", &textoClinico},
            {"GET", "/sopro/estado", 403, "json", "so-clinica", &textoClinico},
            {"GET", "/nanopix/abrir", 403, "json", "so-clinica", &textoClinico},
            {"GET", "/alliage/x", 403, "json", "so-clinica", &textoClinico},
            {"GET", "/sensor/estado", 200},
            {"GET", "/sensor/foto", 403, "json", "so-clinica", &textoClinico},
            {"DELETE", "/formularios/conta/1", 403, "json", "so-clinica", &textoClinico},
            {"GET", "/formularios/conta/1", 200},
            {"GET", "/Tomografias/lista", 200},  // case-sensitive, as the routes are
            {"GET", "/conta/estado", 200}});

  // the same login on a computer whose data holds no patient, appointment or finance record
  dados(R"({"config":{"perfil":{}}})");
  // Only paths that need the clinic's data are refused here; the state routes still answer, so the
  // reception can see where it stands.
  conferir(*this, "recepção sem dados",
           {{"POST", "/dados", 403, "json", "recepcao-sem-base", &textoSemBase},
            {"GET", "/dados/mudancas", 403, "json", "recepcao-sem-base", &textoSemBase},
            {"GET", "/rede/dados-locais", 403, "json", "recepcao-sem-base", &textoSemBase},
            {"GET", "/whatsapp/fila", 403, "json", "recepcao-sem-base", &textoSemBase},
            {"GET", "/rede/estado", 200},
            {"GET", "/conta/estado", 200},
            {"GET", "/sensor/estado", 200}});
  // as a station it reaches its base's data
  escrever("rede.json", R"({"papel":"estacao"})");
  // The data file still holds only config, so it is the station role that lets these paths
  // through.
  redeLer();
  conferir(*this, "recepção na estação", {{"POST", "/dados", 200}, {"GET", "/rede/dados-locais", 200}});
}

// The role carried by the request decides in both directions: a reception's station is refused
// clinical paths although the holder is signed in here, and a dentist's station passes although
// the login here is the reception.
TEST_F(Papel, PapelDaEstacaoDecideAsRotasClinicas) {
  registro(true, "titular");
  conferir(*this, "estação recepção no titular",
           {{"GET", "/tomografias/lista", 403, "texto", "", &textoClinico},
            {"GET", "/envio/recebido", 403, "json", "so-clinica", &textoClinico},
            {"GET", "/dados", 200}},
           "recepcao");
  registro(true, "recepcao");
  // One finance entry is clinic data, so the refusal for a missing base cannot mix into this
  // check.
  dados(R"({"fin":{"f1":{}}})");
  conferir(*this, "estação dentista na recepção", {{"GET", "/tomografias/lista", 200}}, "dentista");
}

// With a service set and no role confirmed, loginTitular answers false and starts a validation in
// the background, at most one in 60 seconds however many threads ask. The test freezes the clock,
// counts the requests that reach a local server and moves the time by hand.
TEST_F(Papel, LoginNaoConfirmadoRevalidaNoMaximoUmaVezPorMinuto) {
  // Atomic because the server's handler counts on another thread than the one that reads it.
  std::atomic<int> validacoes{0};
  apoio::ServidorLocal<> servico;
  servico.srv.set_keep_alive_max_count(1);  // no idle connection holds up the stop at the end
  servico.srv.Post("/api/conta/validar", [&](const httplib::Request&, httplib::Response& r) {
    ++validacoes;
    r.status = 503;  // the service is out: the role stays unconfirmed
  });
  ASSERT_TRUE(servico.iniciar());
  ambiente.definir("TAVIK_NUVEM", servico.url());
  // A really sealed secret replaces the fixture's made-up token, since this test lets the
  // validation go out to the server.
  auto selado = guardarSegredo("token-da-ana");
  ASSERT_TRUE(selado);
  token = *selado;
  // The server address is what differs from the earlier case without role and service, where
  // loginTitular is true.
  registro(true, "", servico.url());
  // a day past any mark an earlier run of this test left in the process
  static int corrida = 0;
  // The counter is static, so a repeated run in one process moves on: the first run starts 24 h
  // ahead, the second 48 h, far beyond the 60 s limit.
  auto t0 = std::chrono::system_clock::now() + std::chrono::hours(24 * ++corrida);
  relogio::definir([&t0] { return t0; });

  // The role still reads "titular" by default, but the checks below show that this default gives
  // no holder's rights while it is unconfirmed.
  EXPECT_EQ(redePapelLocal(), "titular");
  // a burst from many request threads at once starts one
  std::atomic<int> titulares{0};
  {
    // The threads join when this block ends, so all 160 answers (8 threads of 20) are summed
    // before the total is read.
    std::vector<std::jthread> fios;
    for (int f = 0; f < 8; ++f)
      fios.emplace_back([&] {
        for (int i = 0; i < 20; ++i) titulares += loginTitular();
      });
  }
  EXPECT_EQ(titulares, 0);
  // The clock stands still at t0, so these refusals must not start another validation.
  for (int i = 0; i < 5; ++i) {
    conferir(*this, "não confirmado", {{"POST", "/copias/nuvem/opcoes", 403, "json", "so-titular", &textoNaoConfirmou},
                                       {"POST", "/copias/destino", 403, "texto", "", &textoNaoConfirmou},
                                       {"POST", "/sinc/ligar", 403, "json", "so-titular", &textoNaoConfirmou},
                                       {"POST", "/dados", 200}});
  }
  // The validation runs apart from the request that started it, so its arrival is waited for. One
  // too many would only show in the exact count at the end.
  ASSERT_TRUE(apoio::esperar([&] { return validacoes >= 1; }, std::chrono::seconds(30)));

  // 60 s after that start is not more than 60 s: still none; one second later one more
  relogio::definir([t = t0 + std::chrono::seconds(60)] { return t; });
  EXPECT_FALSE(loginTitular());
  relogio::definir([t = t0 + std::chrono::seconds(61)] { return t; });
  // At 61 s the first call starts the second validation; the next call, at the same instant, must
  // not start a third.
  EXPECT_FALSE(loginTitular());
  EXPECT_FALSE(loginTitular());
  ASSERT_TRUE(apoio::esperar([&] { return validacoes >= 2; }, std::chrono::seconds(30)));
  // The exact count is compared only after the server has stopped: one validation from the burst
  // at t0 and one at 61 s make 2.
  servico.parar();
  EXPECT_EQ(validacoes, 2);
}
}  // namespace
