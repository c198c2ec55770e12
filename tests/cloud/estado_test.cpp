// The backup state file, its last good copy, the computer id and the set-aside of damaged files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cloud/copia_nuvem_estado.hpp"
#include "data/pasta_conta.hpp"
#include "base/relogio.hpp"
#include "plataforma/segredos.hpp"
#include "tests/apoio/ambiente.hpp"
#include "tests/apoio/processo.hpp"

namespace fs = std::filesystem;

namespace {
// Writes the exact bytes, replacing what was there. Parent folders are made first because several
// tests remove Nuvem and then plant a file in it. The stream is a temporary, so it is closed by
// the end of the statement and the next read sees the whole content.
void gravar(const fs::path& caminho, std::string_view bytes) {
  fs::create_directories(caminho.parent_path());
  std::ofstream(caminho, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Throws on text that is not JSON, so a state file left damaged fails the test here instead of
// comparing as some empty value.
json lerJ(const fs::path& caminho) { return json::parse(apoio::lerTudo(caminho.string())); }

// Publishes pasta as both the base and the open folder. The tests call cnLer and cnMudar without a
// path, so this is what decides which Nuvem folder they work on.
void abrirPasta(const fs::path& pasta) {
  PcEstado e;
  e.modo = 2;
  e.base = pasta.string();
  e.conta = "c1";
  e.pasta = pasta.string();
  pcPublicar(e);
}

// A fresh data folder open as an account folder, the clock at 2025-03-01 14:05:09 local time.
struct Estado : ::testing::Test {
  apoio::Variaveis ambiente;
  fs::path pasta = apoio::pastaTemporaria("estado");
  // Built from pasta, so it must stay declared after it: members are initialised in declaration
  // order.
  fs::path nuvem = pasta / "Nuvem";
  Estado() {
    // The clock is frozen because set-aside files carry the time in their names: every one made in
    // these tests ends in 2025-03-01-140509, and the expected texts spell that out.
    abrirPasta(pasta);
    // 17:05:09 UTC is 14:05:09 in São Paulo
    relogio::definir([] { return relogio::Instante(std::chrono::seconds(1740848709)); });
    cnPastaEmCopiaPublicar("");
  }
  // The clock and the published folder outlive the fixture, so both are put back; the folder is
  // unpublished before it is deleted, so the published state does not point at a removed path.
  ~Estado() override {
    relogio::definir({});
    pcPublicar(PcEstado{});
    fs::remove_all(pasta);
  }
  // Directory iteration has no defined order, hence the sort before comparing with a fixed list.
  std::vector<std::string> nomes() {
    std::vector<std::string> r;
    for (auto& e : fs::directory_iterator(nuvem)) r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
  }
};
}  // namespace

TEST_F(Estado, PrimeiraLeituraCriaOId) {
  cnEstado e = cnLer();
  EXPECT_FALSE(e.ligada);
  ASSERT_EQ(e.computador.size(), 24u);
  EXPECT_EQ(e.computador.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(apoio::lerTudo((nuvem / "computador.id").string()), e.computador);
  // Whole-object equality also checks what is absent: ligada is written even when false, while the
  // other unset fields leave no key.
  EXPECT_EQ(lerJ(nuvem / "estado.json"), (json{{"ligada", false}, {"computador", e.computador}}));
  EXPECT_EQ(apoio::lerTudo((nuvem / "estado.json").string()),
            apoio::lerTudo((nuvem / "estado-anterior.json").string()));
  // Masking with perms::all leaves only the permission bits. The folder must be 0700 and the state
  // file 0600: no access for group or others.
  EXPECT_EQ(fs::status(nuvem).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(nuvem / "estado.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // the same id from then on; another folder gets its own
  EXPECT_EQ(cnLer().computador, e.computador);
  fs::path outra = apoio::pastaTemporaria("estado-outra");
  // From here the published folder is outra, which the fixture's destructor does not know about,
  // so the test deletes it itself.
  abrirPasta(outra);
  EXPECT_NE(cnLer().computador, e.computador);
  fs::remove_all(outra);
}

TEST_F(Estado, MudarGravaOsDoisComChavesVaziasDeFora) {
  cnEstado e = cnMudar([](cnEstado& s) {
    s.ligada = true;
    s.conta = "c1";
    // Larger than 32 bits can hold, so a narrowing anywhere between the struct and the file would
    // show.
    s.usado = 5'000'000'000LL;
    s.semSensores = true;
  });
  EXPECT_TRUE(e.ligada);
  json j = lerJ(nuvem / "estado.json");
  EXPECT_EQ(j, (json{{"ligada", true},
                     {"conta", "c1"},
                     {"computador", e.computador},
                     {"usado", 5'000'000'000LL},
                     {"semSensores", true}}));
  EXPECT_EQ(lerJ(nuvem / "estado-anterior.json"), j);
  // indented by two spaces, in the order of the table
  EXPECT_TRUE(apoio::lerTudo((nuvem / "estado.json").string())
                  .starts_with("{\n  \"ligada\": true,\n  \"conta\""));
}

TEST_F(Estado, EstragadoVoltaAoAnterior) {
  cnMudar([](cnEstado& s) {
    s.ligada = true;
    s.versao = "v1";
  });
  std::string id = cnLer().computador;
  // cnMudar left the same content in both files, so damaging only this one leaves
  // estado-anterior.json to restore from, with ligada, versao and the id.
  gravar(nuvem / "estado.json", "{");
  cnEstado e = cnLer();
  EXPECT_TRUE(e.ligada);
  EXPECT_EQ(e.versao, "v1");
  EXPECT_EQ(e.computador, id);
  EXPECT_EQ(
      e.aviso,
      "O arquivo de estado da cópia na nuvem deste computador estragou; o Tavik voltou ao último "
      "estado bom (o arquivo estragado ficou guardado em Nuvem\\estado-estragado-2025-03-01-140509"
      ".json). Confira se a cópia continua saindo.");
  EXPECT_EQ(apoio::lerTudo((nuvem / "estado-estragado-2025-03-01-140509.json").string()), "{");
  // written back: the next read is quiet
  EXPECT_EQ(lerJ(nuvem / "estado.json")["versao"], "v1");
  // The notice is part of the saved state, so it survives a further read, and equality shows it
  // was not appended a second time.
  EXPECT_EQ(cnLer().aviso, e.aviso);
}

// With neither copy readable, the state is rebuilt switched off and marked reparar, keeping only
// the id from computador.id. JSON that parses but has a wrong type counts as damaged too. An empty
// file has nothing to keep, so it gets no set-aside and no mention in the notice.
TEST_F(Estado, OsDoisEstragadosRefazComOIdDoArquivo) {
  struct Caso {
    const char* nome;
    std::string estado;
    std::string nota;
  } casos[] = {
      {"chave solta", "{",
       " (o arquivo estragado ficou guardado em Nuvem\\estado-estragado-2025-03-01-140509.json)"},
      {"tipo errado", R"({"ligada":"sim"})",
       " (o arquivo estragado ficou guardado em Nuvem\\estado-estragado-2025-03-01-140509.json)"},
      {"vazio", "", ""},
  };
  for (auto& c : casos) {
    // Each case needs an empty folder: under the frozen clock all of them use the same set-aside
    // name, and a leftover would make the empty case look as if it had saved one.
    fs::remove_all(nuvem);
    gravar(nuvem / "estado.json", c.estado);
    gravar(nuvem / "estado-anterior.json", "[1,");
    // The surrounding spaces and newline must be trimmed. At 27 characters, this id also shows
    // that a stored one need not have the 24 of a generated one.
    gravar(nuvem / "computador.id", "  IdGuardadoDesteComputador01\n");
    cnEstado e = cnLer();
    EXPECT_TRUE(e.reparar) << c.nome;
    EXPECT_FALSE(e.ligada) << c.nome;
    EXPECT_EQ(e.computador, "IdGuardadoDesteComputador01") << c.nome;
    EXPECT_EQ(e.aviso,
              "O arquivo de estado da cópia na nuvem deste computador estragou" + c.nota +
                  ". Nada foi apagado na nuvem. Se este computador fazia a cópia, ligue a cópia "
                  "na nuvem de novo com a senha de segurança (Configurações → Cópia de segurança).")
        << c.nome;
    bool guardado = fs::exists(nuvem / "estado-estragado-2025-03-01-140509.json");
    EXPECT_EQ(guardado, !c.estado.empty()) << c.nome;
    if (guardado) {
      EXPECT_EQ(apoio::lerTudo((nuvem / "estado-estragado-2025-03-01-140509.json").string()),
                c.estado);
    }
    // rebuilt on disk, both copies good again
    EXPECT_EQ(lerJ(nuvem / "estado.json")["reparar"], true) << c.nome;
    EXPECT_EQ(lerJ(nuvem / "estado-anterior.json")["reparar"], true) << c.nome;
  }
}

TEST_F(Estado, IdCurtoDemaisNaoServe) {
  // Fifteen characters, one below the minimum: the id is replaced and the file rewritten with the
  // new one.
  gravar(nuvem / "computador.id", "123456789012345");
  std::string id = cnLer().computador;
  EXPECT_EQ(id.size(), 24u);
  EXPECT_EQ(apoio::lerTudo((nuvem / "computador.id").string()), id);
  // sixteen characters count
  fs::remove_all(nuvem);
  // Seventeen bytes with the newline, but sixteen once trimmed, so this is the shortest id
  // accepted.
  gravar(nuvem / "computador.id", "1234567890123456\n");
  EXPECT_EQ(cnLer().computador, "1234567890123456");
  // nor when a damaged state is rebuilt
  fs::remove_all(nuvem);
  gravar(nuvem / "estado.json", "{");
  gravar(nuvem / "computador.id", "abc");
  cnEstado e = cnLer();
  EXPECT_TRUE(e.reparar);
  EXPECT_EQ(e.computador.size(), 24u);
}

TEST_F(Estado, SemeiaOAnteriorNaPrimeiraLeitura) {
  // a state from before the last good copy existed
  gravar(nuvem / "estado.json", R"({"ligada":true,"computador":"AAAAAAAAAAAAAAAAAAAAAAAA"})");
  EXPECT_TRUE(cnLer().ligada);
  // The seeded copy has the original compact text, not the indented form cnMudar writes, so it is
  // the file's own bytes and not a re-serialised state.
  EXPECT_EQ(apoio::lerTudo((nuvem / "estado-anterior.json").string()),
            R"({"ligada":true,"computador":"AAAAAAAAAAAAAAAAAAAAAAAA"})");
  EXPECT_EQ(apoio::lerTudo((nuvem / "computador.id").string()), "AAAAAAAAAAAAAAAAAAAAAAAA");
}

TEST_F(Estado, CopiaDeOutraPastaNaoGravaNaAberta) {
  cnMudar([](cnEstado& s) { s.versao = "v1"; });
  std::string antes = apoio::lerTudo((nuvem / "estado.json").string());
  // With the copy marked as running for a different folder, cnMudar still applies the change to
  // the state it returns, but the open folder's file must stay at v1.
  cnPastaEmCopiaPublicar("/outra/pasta");
  cnEstado e = cnMudar([](cnEstado& s) { s.versao = "v2"; });
  cnPastaEmCopiaPublicar("");
  EXPECT_EQ(e.versao, "v2");
  EXPECT_EQ(apoio::lerTudo((nuvem / "estado.json").string()), antes);
}

TEST_F(Estado, ArquivosDaSincEstragadosFicamAParte) {
  // This first read creates the id and both state files, which the listing below expects.
  cnLer();
  std::string dados = R"({"formato":"tavik-dados","dados":{"patients":{}}})";
  gravar(pasta / "dados.json", dados);
  gravar(nuvem / "sinc.json", "{\"liga");
  gravar(nuvem / "sinc-fila.json", "[");
  // Valid JSON, so it must stay under its own name while its two damaged neighbours are renamed.
  gravar(nuvem / "sinc-marcas.json", "{}");
  // An earlier notice must be kept, with the new one added after it.
  cnMudar([](cnEstado& s) { s.aviso = "Antes."; });

  cnConferirEstragados();
  EXPECT_EQ(nomes(), (std::vector<std::string>{
                         "computador.id", "estado-anterior.json", "estado.json",
                         "sinc-estragado-2025-03-01-140509.json",
                         "sinc-fila-estragado-2025-03-01-140509.json", "sinc-marcas.json"}));
  EXPECT_EQ(apoio::lerTudo((nuvem / "sinc-estragado-2025-03-01-140509.json").string()), "{\"liga");
  EXPECT_EQ(apoio::lerTudo((pasta / "dados-antes-2025-03-01-140509.json").string()), dados);
  EXPECT_EQ(
      cnLer().aviso,
      "Antes. Um arquivo da sincronização deste computador estragou (sinc.json, sinc-fila.json) e "
      "foi guardado à parte na pasta Nuvem, com uma cópia dos dados daqui "
      "(dados-antes-2025-03-01-140509.json). Nada foi apagado. A sincronização deste computador "
      "ficou desligada: ligue de novo em Configurações → Cópia de segurança.");

  // another file alone: the other sentence
  gravar(nuvem / "sinc-grandes.json", "nada");
  cnMudar([](cnEstado& s) { s.aviso.clear(); });
  cnConferirEstragados();
  EXPECT_TRUE(cnLer().aviso.ends_with(
      "(sinc-grandes.json) e foi guardado à parte na pasta Nuvem, com uma cópia dos dados daqui "
      "(dados-antes-2025-03-01-140509.json). Nada foi apagado. Confira as últimas mudanças feitas "
      "neste computador; se alguma sumiu, ela está nessa cópia."));
}

TEST_F(Estado, ConferirComEstadoEstragadoRestaura) {
  cnMudar([](cnEstado& s) { s.ligada = true; });
  gravar(nuvem / "estado.json", "{{");
  cnConferirEstragados();
  EXPECT_TRUE(fs::exists(nuvem / "estado-estragado-2025-03-01-140509.json"));
  EXPECT_EQ(lerJ(nuvem / "estado.json")["ligada"], true);
  // no folder "Nuvem": nothing is made
  fs::remove_all(nuvem);
  // Unlike cnLer, which creates the folder on a first read, this check must leave a missing Nuvem
  // missing.
  cnConferirEstragados();
  EXPECT_FALSE(fs::exists(nuvem));
}

TEST_F(Estado, SubchavesDaChaveGuardada) {
  // the per-user key of protected secrets goes into this test's folder
  ambiente.definir("XDG_CONFIG_HOME", (pasta / "config").string());
  std::string chave(32, '\x11');
  auto protegida = cnGuardarChave(chave);
  ASSERT_TRUE(protegida) << protegida.error().msg;
  EXPECT_TRUE(protegida->starts_with("dpapi:"));
  cnEstado e;
  e.chave = *protegida;
  auto s = cnSegredosLocal(e);
  ASSERT_TRUE(s) << s.error().msg;
  EXPECT_EQ((*s)->prova, (*cnDerivarSegredos(chave))->prova);
  // s still holds the first object, so an equal address can only mean the same object, not a new
  // one placed in freed memory.
  EXPECT_EQ(cnSegredosLocal(e)->get(), s->get())
      << "the same protected text is served from the cache";

  // A good key has just been cached, so these also show that the cache does not answer for a
  // different text.
  for (const char* ruim : {"", "dpapi:", "texto-sem-prefixo"}) {
    e.chave = ruim;
    auto r = cnSegredosLocal(e);
    ASSERT_FALSE(r) << ruim;
    EXPECT_EQ(
        r.error().msg,
        "a chave da cópia na nuvem não abre neste computador; ligue a cópia de novo com a senha "
        "de segurança");
  }
  // Opening the protected text is not enough: it yields three bytes where the key above has 32,
  // and must still be refused.
  e.chave = *guardarSegredo("abc");  // protected well, but no data key inside
  EXPECT_FALSE(cnSegredosLocal(e));
}

TEST(ErroIncompleta, Texto) {
  // The count has to be recoverable from the general error by its type, not only readable in the
  // message.
  EXPECT_EQ(erroComo<cnIncompleta>(errCnIncompleta(3))->n, 3);
  EXPECT_EQ(
      errCnIncompleta(3).msg,
      "3 arquivo(s) não entraram na cópia na nuvem (estavam abertos em outro programa ou mudaram "
      "durante a leitura); o Tavik tenta de novo sozinho");
}

TEST(Progresso, SomaEFase) {
  cnProgressoSet("Enviando", 10, 100);
  // Adds to the done count alone: 10 + 15 gives 25, with phase and total left as set.
  cnProgressoSoma(15);
  auto p = cnProgressoLer();
  EXPECT_EQ(p.fase, "Enviando");
  EXPECT_EQ(p.feito, 25);
  EXPECT_EQ(p.total, 100);
}
