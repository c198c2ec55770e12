// Restoring a version made by a real backup run into another computer's folder of the account,
// through the program's routes, against the real tavik-nuvem: the files and the clinic data
// back, the modes of sync, the checks before anything moves, and the faults of the download.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "backup/copia_nuvem_colocar.hpp"
#include "backup/copia_nuvem_restaurar.hpp"
#include "backup/copia_nuvem_rotas.hpp"
#include "cloud/rotulos.hpp"
#include "data/dados.hpp"
#include "data/mudancas.hpp"
#include "tests/backup/apoio_restaurar.hpp"

namespace fs = std::filesystem;
using apoio::arquivosA;
using apoio::escrever;
using apoio::mtimeNs;
using apoio::restos;
using apoio::lerTudo;
using apoio::senha;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {
// Each test begins with computer A's version already at the service and computer B's folder open
// with other data. A POST through the in-process router starts the restore in the background, the
// state is polled until the task ends, and then files, clinic data, notices and the service's
// request log are compared. Faults are injected at the service or made directly in its stored
// objects. The hooks and cnRestEsperar are process globals shared with the task, so they may be
// reset only after it has stopped. In the data, "Beto" marks B's own document, still there when
// nothing was swapped, and "Carla" marks A's.
const std::string docB = R"({"formato":"tavik-dados","rev":3,"salvo_em":5,"dados":{"patients":{"pb":{"nome":"Beto"}}}})";
// q1, q2 and q3 are the three patients counted as leaving when this document is replaced by A's
// version; p1 is not counted.
const std::string docSoAqui =
    R"({"formato":"tavik-dados","rev":3,"salvo_em":5,"dados":{"patients":{"q1":{},"q2":{},"q3":{},"p1":{}}}})";
// Compared whole with a notice, so a change to the program's wording has to be made here as well.
const std::string msgDesligada =
    "A sincronização deste computador foi desligada: os outros computadores da conta continuam com os dados deles. "
    "Para voltar a sincronizar, ligue de novo em Configurações → Cópia de segurança: este computador volta a ficar "
    "com os dados dos outros, e o que for diferente aqui fica guardado à parte na pasta Nuvem (sinc-trocados).";

// Adds computer B and the program's routes to the clinic fixture. pasta is the account folder now
// open and changes with each switch between A and B, while pastaA, versaoA and cacheA keep
// describing the source of the version.
struct Restaurar : apoio::ClinicaNaNuvem {
  Roteador roteador;
  void SetUp() override {
    apoio::ClinicaNaNuvem::SetUp();
    // A fatal assertion inside the base SetUp returns from that function only; without this check
    // the set-up would go on with no version to restore.
    if (HasFatalFailure()) return;
    copiaNuvemRotas(roteador);
    // computer B: the same account in another base folder, backup never turned on there
    pasta = abrir(local + "/B");
    ASSERT_TRUE(gravarDados(*bancoAberto(), docB));
    // A's version has an "Assinatura" folder too, so this file shows what becomes of an entry that
    // is replaced: it must end up set aside, neither lost nor mixed with the restored files.
    escrever(pasta + "/Assinatura/velho.pfx", "velho");
  }
  void TearDown() override {
    // The task runs on its own and calls the hooks below. Clearing them, or leaving the test's
    // local variables, while it still runs would pull them from under it.
    EXPECT_TRUE(apoio::esperar([] { return !cnRestLer().Rodando; }, 60s));
    // Puts a real, wakeable wait back in place of the recording ones that some tests install,
    // whose captured variables are gone by now.
    cnRestEsperar = [](std::chrono::seconds d, Despertador& a, std::stop_token st) {
      (void)a.esperar(std::chrono::duration_cast<std::chrono::milliseconds>(d), st);
    };
    gancho::scLigada = nullptr;
    gancho::scDesligar = nullptr;
    gancho::scDadosTrocadosSoAqui = nullptr;
    gancho::gravarDadosTroca = nullptr;
    gancho::loginTitular = nullptr;
    gancho::scSegurarVarredura = nullptr;
    n.cliente().Delete("/teste/falhas");
    apoio::ClinicaNaNuvem::TearDown();
  }

  // Calls the route handler directly, without a socket on the program's side; the service behind
  // it is still reached over HTTP.
  std::pair<int, json> pedir(const std::string& metodo, const std::string& caminho, const std::string& corpo = "") {
    httplib::Request q;
    q.method = metodo;
    q.path = caminho;
    q.body = corpo;
    Pedido p(q, nullptr);
    httplib::Response r;
    roteador.servir(p, r);
    // Parsing without exceptions: an answer that is not JSON becomes a discarded value, so the
    // caller can still check the status.
    return {r.status, json::parse(r.body, nullptr, false)};
  }
  // Starts a restore and returns its final state. The check is EXPECT because ASSERT cannot be
  // used in a function that returns a value, so a refused request still goes on to the wait.
  json restaurar(json corpo) {
    auto [st, r] = pedir("POST", "/sistema/nuvem/restaurar", corpo.dump());
    EXPECT_EQ(st, 200) << r.dump();
    return esperarFim();
  }
  // Until the task ended: finished, or failed with no retry to come.
  json esperarFim() {
    EXPECT_TRUE(apoio::esperar(
        [] {
          // Rodando is also false between two attempts, while Proxima holds the time of the next
          // one. Testing Rodando alone would take a pause for the end.
          cnRestauro r = cnRestLer();
          return !r.Rodando && r.Proxima.empty();
        },
        60s));
    return pedir("GET", "/sistema/nuvem/restaurar").second;
  }
  // A (the account's backup computer) registers a version without clinic data and without files
  // under the id, which sorts first; then B's folder is open again.
  void versaoNovaDeA(const std::string& id) {
    abrir(local + "/A");
    // No clinic data and an empty file list: a valid manifest that an automatic choice has reason
    // to pass over.
    std::string man = json{{"formato", "tavik-nuvem-manifesto"}, {"versao", 1}, {"criado", "2030-01-01T00:00:00Z"},
                           {"arquivos", json::array()}}
                          .dump();
    registrarVersaoDeA(id, man);
    if (HasFatalFailure()) return;
    // The list comes newest first, and the tests that use this helper depend on the new id being
    // at its head.
    ASSERT_EQ(versoes()["lista"][0]["id"], id);
    pasta = abrir(local + "/B");
  }
  // Looks for the whole text, not a part of it.
  static bool tem(const json& avisos, const std::string& texto) {
    for (const auto& a : avisos)
      if (a == texto) return true;
    return false;
  }
};
}  // namespace

// The drill in one process: every file back byte for byte with its time, the clinic data equal
// record by record, what was here set aside, the notices, the new backup state, and the next
// run from here sending only the clinic data's new block.
TEST_F(Restaurar, VersaoVoltaInteiraEOProximoEnvioSoMandaOsDados) {
  bancoPronto(*bancoAberto());
  // The revision before the restore, so that the change query further down covers exactly what the
  // restore did.
  const int64_t revAntes = bancoAberto()->rev;
  // The spaces and the line break around the password must be ignored, as they easily come along
  // when it is pasted.
  json s = restaurar({{"segredo", "  " + senha + "\n"}});
  ASSERT_EQ(s["pronto"], true) << s.dump();
  EXPECT_EQ(s["fase"], "Pronto");
  EXPECT_EQ(s["versao"], versaoA);
  // Seven is the full count the other tests start from: 6 are ready when one file is held back and
  // 4 when three are lost.
  EXPECT_EQ(s["arquivos"], 7);
  EXPECT_EQ(s["prontos"], 7);
  EXPECT_EQ(s["feito"], s["total"]);
  EXPECT_EQ(s["base"], false) << "A made a backup minutes ago";
  EXPECT_EQ(s["baseNome"], nomeAparelho());

  EXPECT_EQ(apoio::somas(pasta, arquivosA), apoio::somas(pastaA, arquivosA));
  for (const auto& c : arquivosA) EXPECT_EQ(mtimeNs(pasta + "/" + c), mtimeNs(pastaA + "/" + c)) << c;
  // The sensor's images land in a folder inside the account folder, not in the sensor's own
  // folder; one of the notices tells the user where.
  EXPECT_EQ(lerTudo(pasta + "/Radiografias do sensor (da nuvem)/sopro/IMG/0001.dcm"), lerTudo(sopro + "/IMG/0001.dcm"));
  EXPECT_FALSE(fs::exists(pasta + "/whatsapp.json")) << "a name the backup leaves out never comes back";
  EXPECT_TRUE(restos(pasta).empty());
  EXPECT_EQ(apoio::dadosIguais(pastaA + "/dados.json", pasta + "/dados.json"), "iguais\n");
  // The number keeps its text: going through a double and back would have turned 70.50 into 70.5.
  EXPECT_NE(lerTudo(pasta + "/dados.json").find(R"("peso":70.50)"), std::string::npos);
  EXPECT_TRUE(mudancasDesde(*bancoAberto(), revAntes).tudo) << "the page reloads";

  std::vector<std::string> aParte, antes;
  // Both names end in a varying part, so they are found by prefix. Inside this loop n is the file
  // name and hides the fixture's n, the service.
  for (auto& e : fs::directory_iterator(pasta)) {
    std::string n = e.path().filename().string();
    if (n.starts_with("Antes da restauração ")) aParte.push_back(e.path().string());
    if (n.starts_with("dados-antes-")) antes.push_back(e.path().string());
  }
  ASSERT_EQ(aParte.size(), 1u);
  EXPECT_EQ(lerTudo(aParte[0] + "/Assinatura/velho.pfx"), "velho");
  ASSERT_EQ(antes.size(), 1u);
  EXPECT_NE(lerTudo(antes[0]).find("Beto"), std::string::npos);

  const json& avisos = s["avisos"];
  // The count catches a notice that should not be there; three of the four texts are then compared
  // in full.
  EXPECT_EQ(avisos.size(), 4u) << avisos.dump(1);
  EXPECT_TRUE(tem(avisos, "Certificado digital: digite de novo a senha do certificado (em Configurações). O Windows "
                          "protege essa senha só no computador antigo."));
  EXPECT_TRUE(tem(avisos, "As radiografias do SOPRO foram para a pasta " + pasta +
                              "/Radiografias do sensor (da nuvem)/sopro. Para o Tavik mostrá-las, escolha essa pasta em "
                              "Configurações → Radiografias do SOPRO (ou copie-as para a pasta do SOPRO)."));
  EXPECT_EQ(avisos.back(), "A cópia na nuvem continua sendo feita pelo computador " + nomeAparelho() +
                               ". Se este computador substitui aquele, vá em Configurações → Cópia de segurança e clique "
                               "em Fazer a cópia por este computador.");

  // After a restore the backup is set up here, with its key and version, yet held by parada: A
  // remains the computer that sends, and two senders for one account must not arise by themselves.
  cnEstado e = cnLer();
  EXPECT_TRUE(e.ligada);
  EXPECT_EQ(e.versao, versaoA);
  EXPECT_EQ(e.conta, conta);
  EXPECT_FALSE(e.chave.empty());
  // A result of 0 means the text starts this way. What follows includes the time of A's last
  // backup, which differs from run to run.
  EXPECT_EQ(e.parada.find("A cópia na nuvem desta conta continua sendo feita pelo computador " + nomeAparelho() +
                          ", que continua mandando cópias (a última em "),
            0u)
      << e.parada;
  EXPECT_FALSE(e.assumirPendente);
  EXPECT_TRUE(fs::exists(pastaNuvem() + "/chaves.json"));
  cnCache cacheB;
  {
    // The cache is read under its lock and compared afterwards from the copy, so the lock is held
    // briefly.
    std::lock_guard g(cnTrava);
    cacheB = cnLerCache();
  }
  // The restored files have the same content and times as A's, so their rebuilt entries equal A's
  // and the next run has no need to send them. The clinic data is not among the walked files and
  // must have no entry.
  for (const auto& c : arquivosA) EXPECT_EQ(cacheB.at("tavik/" + c), cacheA.at("tavik/" + c)) << c;
  EXPECT_FALSE(cacheB.contains("tavik/dados.json"));

  // "Fazer a cópia por este computador": B becomes the base and its run needs only the data's block
  n.cliente().Delete("/teste/pedidos");
  auto [st, r] = pedir("POST", "/copias/nuvem/agora");
  ASSERT_EQ(st, 200) << r.dump();
  // The run starts after the answer, so "not running" could be true before it has begun. The
  // request for the block list proves that it did begin.
  ASSERT_TRUE(apoio::esperar([&] { return contar("GET", "/api/nuvem/blocos") > 0 && !cnRodando(); }, 60s));
  EXPECT_TRUE(cnLer().parada.empty());
  // The files' blocks are already at the service; just the clinic data has a new one.
  EXPECT_EQ(blocosEnviados(), 1u);
  EXPECT_EQ(contar("POST", "/api/nuvem/assumir"), 1u);
}

TEST_F(Restaurar, RecusasAntesDeBaixarQualquerCoisa) {
  bool ligadaSinc = false;
  bool titular = true;
  std::string papel;
  gancho::scLigada = [&] { return ligadaSinc; };
  gancho::loginTitular = [&] { return titular; };
  gancho::papel = [&] { return papel; };
  // The rows run in order and share the variables behind the hooks. What preparar changes stays
  // changed: sync turned on in "sinc" is still on for "dentista", until "vazio" turns it off.
  struct Caso {
    std::string nome, metodo, corpo;
    std::function<void()> preparar;
    int status;
    // Empty means not checked here, not that the answer must lack the field.
    std::string erro, codigo;
  } casos[] = {
      {"método", "PUT", "", [] {}, 405, "", ""},
      {"corpo", "POST", "{", [] {}, 400, "", ""},
      {"tipo", "POST", R"({"somem":"dois"})", [] {}, 400, "", ""},
      {"escolha", "POST", R"({"sinc":"outro"})", [] {}, 400, "escolha inválida", ""},
      {"sinc", "POST", json{{"segredo", senha}}.dump(), [&] { ligadaSinc = true; }, 409,
       "Este computador sincroniza com os outros computadores da conta. Escolha se a versão trazida vale para todos eles "
       "ou só para este (a sincronização daqui é desligada antes).",
       "sinc"},
      {"dentista", "POST", json{{"Segredo", senha}, {"SINC", "todos"}}.dump(), [&] { titular = false; }, 403,
       "Só o titular da conta traz uma versão para todos os computadores. Nada foi trocado. Escolha \"Só neste "
       "computador\" ou peça ao titular.",
       "so-titular"},
      {"vazio", "POST", "", [&] { ligadaSinc = false; }, 400,
       "A senha de segurança (ou a chave de recuperação) não abre a cópia na nuvem. Confira e tente de novo.", ""},
      {"senha errada", "POST", R"({"segredo":"outra senha qualquer"})", [] {}, 400,
       "A senha de segurança (ou a chave de recuperação) não abre a cópia na nuvem. Confira e tente de novo.", ""},
      {"versão", "POST", json{{"segredo", senha}, {"versao", "../x"}}.dump(), [] {}, 500, "versão inválida", ""},
      {"estação", "POST", json{{"segredo", senha}}.dump(), [&] { papel = "estacao"; }, 500,
       "Este computador está ligado a um computador base da clínica. Desligue-o da rede da clínica (Configurações → "
       "Rede da clínica) antes de trazer os dados da nuvem.",
       ""},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    c.preparar();
    auto [st, r] = pedir(c.metodo, "/sistema/nuvem/restaurar", c.corpo);
    EXPECT_EQ(st, c.status);
    if (!c.erro.empty()) {
      EXPECT_EQ(r.value("erro", ""), c.erro);
    }
    if (!c.codigo.empty()) {
      EXPECT_EQ(r.value("codigo", ""), c.codigo);
    }
  }
  // None of the refusals may have fetched a block, left a task running or touched B's files.
  EXPECT_EQ(contar("GET", "/api/nuvem/bloco/"), 0u);
  EXPECT_FALSE(cnRestLer().Rodando);
  EXPECT_EQ(lerTudo(pasta + "/Assinatura/velho.pfx"), "velho");
  // papel is still "estacao" here: that role stops the restore but not the listing of versions.
  auto [st, v] = pedir("GET", "/sistema/nuvem/versoes");
  ASSERT_EQ(st, 200);
  ASSERT_EQ(v["lista"].size(), 1u);
  EXPECT_EQ(v["lista"][0]["id"], versaoA);
}

TEST_F(Restaurar, ModosDeSincronizacao) {
  bool ligadaSinc = true;
  int desligou = 0, soAqui = 0;
  // Records each document handed over for all computers and its forced flag. The hook writes
  // nothing, so B's own data file does not change through it.
  std::vector<std::pair<std::string, bool>> trocas;
  gancho::scLigada = [&] { return ligadaSinc; };
  gancho::scDesligar = [&]() -> Resultado<void> {
    ++desligou;
    // Turned off for real as far as scLigada can tell, so the rest of the restore sees a computer
    // that no longer syncs.
    ligadaSinc = false;
    return {};
  };
  gancho::scDadosTrocadosSoAqui = [&]() -> Resultado<void> {
    ++soAqui;
    return {};
  };
  // while entries move, the backup run and the sync round's scan are held off
  int segurando = 0;
  bool seguros = false;
  // Taking the hold counts up and the returned function counts down, so a hold that is not
  // released leaves segurando above 0 at the end.
  gancho::scSegurarVarredura = [&] {
    ++segurando;
    return [&] { --segurando; };
  };
  gancho::gravarDadosTroca = [&](Banco&, const std::string& doc, bool forcado) -> Resultado<void> {
    trocas.emplace_back(doc, forcado);
    // Sampled at the moment the data is swapped: the scan is held exactly once, the backup's turn
    // is taken, and a second attempt to take that turn fails.
    seguros = segurando == 1 && cnRodando() && !cnTomarVez();
    return {};
  };

  // With "desligar" the data is written here alone: sync is switched off once, the swap is
  // reported as local, and nothing is handed over for the other computers.
  json s = restaurar({{"segredo", senha}, {"sinc", "desligar"}});
  ASSERT_EQ(s["pronto"], true) << s.dump();
  EXPECT_EQ(desligou, 1);
  EXPECT_EQ(soAqui, 1);
  EXPECT_TRUE(trocas.empty());
  EXPECT_TRUE(tem(s["avisos"], msgDesligada));
  EXPECT_NE(lerTudo(pasta + "/dados.json").find("Carla"), std::string::npos);

  // three patients exist only here: "todos" with two confirmed moves nothing
  ligadaSinc = true;
  ASSERT_TRUE(gravarDados(*bancoAberto(), docSoAqui));
  // Removed so that its return shows whether files were placed: it must still be missing after the
  // refusal and be back after the confirmed restore.
  fs::remove_all(pasta + "/Recebidos");
  // somem is the number of disappearing patients the user agreed to. Here 2 were agreed and 3
  // would go, so the restore stops after the download and before any swap.
  s = restaurar({{"segredo", senha}, {"sinc", "todos"}, {"somem", 2}});
  EXPECT_EQ(s["pronto"], false);
  EXPECT_EQ(s["erro"],
            "Nada foi trocado. 3 pacientes cadastrados depois desta versão sairiam de todos os computadores da conta, e "
            "isso não foi confirmado. Traga os dados de novo para ver e confirmar.");
  EXPECT_FALSE(s.contains("proxima")) << "no automatic retry";
  EXPECT_FALSE(fs::exists(pasta + "/Recebidos"));
  EXPECT_TRUE(trocas.empty());

  // with three confirmed: the staged files are reused and sync takes the data to everyone
  n.cliente().Delete("/teste/pedidos");
  s = restaurar({{"segredo", senha}, {"sinc", "todos"}, {"somem", 3}});
  ASSERT_EQ(s["pronto"], true) << s.dump();
  EXPECT_EQ(contar("GET", "/api/nuvem/bloco/"), 0u) << "every file was in \".feitos\"";
  // One hand-over, forced and with A's document. soAqui stays at 1 from the first restore, because
  // this swap is meant for everyone.
  ASSERT_EQ(trocas.size(), 1u);
  EXPECT_TRUE(trocas[0].second);
  EXPECT_NE(trocas[0].first.find("Carla"), std::string::npos);
  EXPECT_EQ(soAqui, 1);
  EXPECT_TRUE(tem(s["avisos"], std::string(msgDiferencasParaTodos)));
  EXPECT_TRUE(fs::exists(pasta + "/Recebidos/exame.pdf"));
  EXPECT_TRUE(seguros);
  EXPECT_EQ(segurando, 0);
  EXPECT_FALSE(cnRodando());
}

// The service cuts one file's block: the task waits 10, 20 and 40 s (the waits recorded, not
// slept), an empty POST wakes it, and the next attempt fetches only that file.
TEST_F(Restaurar, SemRedeTentaDeNovoEContinuaDeOndeParou) {
  const std::string bloco = idBloco("Tomografias/T1/corte001.dcm");
  ASSERT_TRUE(n.falhar({{"caminho", "/api/nuvem/bloco/" + bloco}, {"cortar", true}}));
  // The wait hook runs in the task while the test reads the same list from its own thread.
  std::mutex mu;
  std::vector<std::pair<int64_t, std::string>> esperas;
  std::atomic<bool> naTerceira{false};
  // The first two waits return at once, which makes the next attempt start without delay. The
  // third really waits, so the test can examine the paused state and then wake it through the
  // route.
  cnRestEsperar = [&](std::chrono::seconds d, Despertador& acordar, std::stop_token st) {
    // The error text must already be published when the wait begins, since this is what the user
    // reads during the pause.
    cnRestauro r = cnRestLer();
    {
      std::lock_guard g(mu);
      esperas.emplace_back(d.count(), r.Erro);
      if (esperas.size() < 3) return;
    }
    // Set after the third entry was stored, so once the test sees it the list is complete.
    naTerceira = true;
    (void)acordar.esperar(60s, st);
  };
  auto [st, r] = pedir("POST", "/sistema/nuvem/restaurar", json{{"segredo", senha}}.dump());
  ASSERT_EQ(st, 200) << r.dump();
  ASSERT_TRUE(apoio::esperar([&] { return naTerceira.load(); }, 60s));
  json s = pedir("GET", "/sistema/nuvem/restaurar").second;
  EXPECT_EQ(s["rodando"], false);
  EXPECT_FALSE(s.value("proxima", "").empty());
  // Six of seven: one file that fails does not keep the others from being downloaded in the same
  // attempt.
  EXPECT_EQ(s["prontos"], 6) << "the other files came";
  const std::string preparo = pasta + "/.restaurando-" + versaoA;
  // Gives 0 when the path cannot be read, so a missing file fails the comparison instead of
  // passing unnoticed.
  auto modo = [](const std::string& p) {
    struct stat m {};
    return ::stat(p.c_str(), &m) == 0 ? m.st_mode & 0777 : 0u;
  };
  // Staged files are already in clear, so the folder and what is in it are open to their owner
  // alone.
  EXPECT_EQ(modo(preparo), 0700u);
  EXPECT_EQ(modo(preparo + "/tavik/Recebidos/exame.pdf"), 0600u);
  EXPECT_EQ(modo(preparo + "/.feitos"), 0600u);
  {
    // The lock ends with this block, before the task is woken: the hook would need it again if
    // another attempt failed.
    std::lock_guard g(mu);
    ASSERT_EQ(esperas.size(), 3u);
    const char* quando[] = {"em 10 segundos", "em 20 segundos", "em 40 segundos"};
    for (int i = 0; i < 3; ++i) {
      // 10 shifted left by i gives 10, 20 and 40 seconds, the same waits that the texts announce.
      EXPECT_EQ(esperas[size_t(i)].first, 10 << i);
      EXPECT_EQ(esperas[size_t(i)].second,
                std::string("Sem conexão com a nuvem do Tavik (confira a internet deste computador). O Tavik tenta de "
                            "novo sozinho ") +
                    quando[i] + " e continua de onde parou.");
    }
  }
  n.cliente().Delete("/teste/falhas");
  n.cliente().Delete("/teste/pedidos");
  // An empty body wakes the waiting task instead of asking for a new restore. No password is
  // needed, unlike in the refusal test, where nothing was waiting and the same body got 400.
  std::tie(st, r) = pedir("POST", "/sistema/nuvem/restaurar", "");
  EXPECT_EQ(st, 200);
  EXPECT_EQ(r, (json{{"ok", true}}));
  // esperarFim would also accept a failed end, so success is awaited first.
  ASSERT_TRUE(apoio::esperar([] { return cnRestLer().Pronto; }, 60s));
  s = esperarFim();
  ASSERT_EQ(s["pronto"], true) << s.dump();
  // Together the two checks below say that only this file's blocks were requested, with as many
  // requests as it has distinct blocks. The other six files came from the staging folder.
  std::set<std::string> doArquivo;
  for (const auto& b : cacheA.at("tavik/Tomografias/T1/corte001.dcm").b) doArquivo.insert("/api/nuvem/bloco/" + b.i);
  size_t pedidos = 0;
  for (auto& p : n.pedidos())
    if (p["metodo"] == "GET" && p["caminho"].get<std::string>().starts_with("/api/nuvem/bloco/")) {
      ++pedidos;
      EXPECT_TRUE(doArquivo.contains(p["caminho"].get<std::string>())) << p["caminho"];
    }
  EXPECT_EQ(pedidos, doArquivo.size());
  EXPECT_EQ(apoio::somas(pasta, arquivosA), apoio::somas(pastaA, arquivosA));
}

TEST_F(Restaurar, EstadoDoServicoForaDoArTerminaSemVirarBase) {
  // Only the question of which computer makes the backup fails; the version, its manifest and its
  // blocks still arrive. That failure must not undo or block a restore.
  ASSERT_TRUE(n.falhar({{"caminho", "/api/nuvem/estado"}, {"cortar", true}}));
  json s = restaurar({{"segredo", senha}});
  ASSERT_EQ(s["pronto"], true) << s.dump();
  EXPECT_EQ(s["base"], false);
  // Not knowing who sends the backups is treated like another computer sending them: this one
  // stays paused until the user decides, with a text that names no computer.
  EXPECT_EQ(cnLer().parada,
            "Não deu para conferir agora qual computador faz a cópia na nuvem desta conta, então este não passou a "
            "fazer. Se este computador substitui o antigo, clique em Fazer a cópia por este computador.");
  EXPECT_TRUE(restos(pasta).empty());
}

// The switch caught half-way, the other folder open before its sign-in is written: the requests
// fail for want of a sign-in, and the restore still says why it stopped.
TEST_F(Restaurar, TrocaDePastaAntesDaEntradaDizQueOutraContaAbriu) {
  const std::string bloco = idBloco("Recebidos/exame.pdf");
  const std::string pastaB = pasta;
  // A single 503 opens a gap in the middle of the download, where naPausa changes the folder. The
  // service answers normally afterwards, so the fault itself cannot be what ends the restore.
  ASSERT_TRUE(n.falhar({{"caminho", "/api/nuvem/bloco/" + bloco}, {"status", 503}, {"vezes", 1}}));
  naPausa = [&] { apoio::abrirPastaDaConta(local + "/C", conta); };
  json s = restaurar({{"segredo", senha}});
  // The change of folder has to win over the sign-in error it causes, as that error alone would
  // mislead the user.
  EXPECT_EQ(s["erro"], "outra conta abriu os dados neste computador; a restauração parou (nada foi trocado)");
  EXPECT_FALSE(s.contains("proxima"));
  EXPECT_NE(lerTudo(pastaB + "/dados.json").find("Beto"), std::string::npos);
}

// Another account folder opened under the restore: the download stops before anything moves,
// and a waiting retry never resumes in the other folder.
TEST_F(Restaurar, TrocaDePastaParaAntesDeColocar) {
  const std::string bloco = idBloco("Recebidos/exame.pdf");
  const std::string pastaB = pasta;
  ASSERT_TRUE(n.falhar({{"caminho", "/api/nuvem/bloco/" + bloco}, {"status", 503}, {"vezes", 1}}));
  std::string pastaC;
  // Here the other folder is opened completely, sign-in included, so requests could go on
  // succeeding. The restore has to notice that the folder itself is no longer the one it started
  // in.
  naPausa = [&] { pastaC = abrir(local + "/C"); };
  json s = restaurar({{"segredo", senha}});
  // Proves that the switch really took place during the restore; without it the checks below could
  // pass for another reason.
  ASSERT_FALSE(pastaC.empty());
  EXPECT_EQ(s["erro"], "outra conta abriu os dados neste computador; a restauração parou (nada foi trocado)");
  EXPECT_FALSE(s.contains("proxima"));
  EXPECT_EQ(lerTudo(pastaB + "/Assinatura/velho.pfx"), "velho");
  EXPECT_NE(lerTudo(pastaB + "/dados.json").find("Beto"), std::string::npos);
  EXPECT_TRUE(restos(pastaC).empty());

  // a retry waiting in C's folder when B opens again ends without running
  ASSERT_TRUE(n.falhar({{"caminho", "/api/nuvem/bloco/" + bloco}, {"cortar", true}}));
  std::atomic<int> esperas{0};
  // This restore starts in C's folder, and B's is opened while it waits for its retry. Returning
  // at once lets the task find the change straight away.
  cnRestEsperar = [&](std::chrono::seconds, Despertador&, std::stop_token) {
    ++esperas;
    abrir(local + "/B");
  };
  s = restaurar({{"segredo", senha}});
  // One wait and no second: once the folder has changed, the loop ends instead of planning another
  // attempt.
  EXPECT_EQ(esperas.load(), 1);
  EXPECT_FALSE(s["pronto"]);
  EXPECT_EQ(s["erro"], "outra conta abriu os dados neste computador; a restauração parou (nada foi trocado)");
  EXPECT_FALSE(s.contains("proxima")) << "no retry is promised";
  EXPECT_EQ(pastaDados(), pastaB);
  EXPECT_TRUE(restos(pastaB).size() <= 1u) << "only the staging folder of B's own earlier attempt";
  EXPECT_EQ(lerTudo(pastaB + "/Assinatura/velho.pfx"), "velho");
}

TEST_F(Restaurar, VersaoMaisNovaSemDadosTrazASegunda) {
  const std::string id = "20991231T000000Z-0000aaaa";  // sorts after the run's, made the same second
  // The request below names no version, so the program chooses. It must skip the newest, which
  // would bring no clinic data, and take the one before it.
  versaoNovaDeA(id);

  json s = restaurar({{"segredo", senha}});
  ASSERT_EQ(s["pronto"], true) << s.dump();
  EXPECT_EQ(s["versao"], versaoA);
  // The skipped version is also written to the log, so that the choice of an older one can be
  // explained later.
  EXPECT_NE(lerTudo(local + "/tavik.log")
                .find("restaurar da nuvem: a versão mais nova não tem os dados do Tavik; trazendo " + versaoA),
            std::string::npos);
}

TEST(RestaurarTextos, EsperasEErros) {
  struct {
    int vez;
    int64_t segundos;
    // The wait doubles from 10 seconds and stops at 120. The text rounds down to whole minutes, so
    // 80 seconds reads "1 minuto". Attempt 70 checks that the doubling is capped, as shifting a
    // 64-bit number that far is undefined.
    std::string quando;
  } casos[] = {{0, 10, "em 10 segundos"}, {1, 20, "em 20 segundos"}, {2, 40, "em 40 segundos"},
               {3, 80, "em 1 minuto"},    {4, 120, "em 2 minutos"},  {70, 120, "em 2 minutos"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.vez);
    auto espera = cnEsperaRestauro(c.vez);
    EXPECT_EQ(espera.count(), c.segundos);
    // The service's message already ends in a full stop, and the joined text must not add a second
    // one.
    Erro servico = erroSemRede(erroFalhaServico({503, "manutenção."}));
    EXPECT_EQ(cnTextoErroRestauro(servico, true, espera),
              "O serviço do Tavik respondeu com erro: manutenção. O Tavik tenta de novo sozinho " + c.quando +
                  " e continua de onde parou.");
  }
  // With no retry to come the error stands alone and the wait passed in is ignored.
  EXPECT_EQ(cnTextoErroRestauro(Erro("disco cheio"), false, 10s), "disco cheio");

  // With nothing known about the other computer, the text uses "outro computador" as the name and
  // drops the part about the last backup.
  cnEstadoServico s;
  EXPECT_EQ(cnMsgContinuaOutro(s),
            "A cópia na nuvem desta conta continua sendo feita pelo computador outro computador, que continua mandando "
            "cópias. Se aquele computador não vai mais ser usado, clique em Fazer a cópia por este computador.");
  s.BaseNome = "Recepção";
  // Given in UTC and shown in local time: 17:07 becomes 14:07, so the test process must run in a
  // zone three hours behind UTC.
  s.Ultima = "2026-03-05T17:07:00Z";
  EXPECT_EQ(cnMsgContinuaOutro(s),
            "A cópia na nuvem desta conta continua sendo feita pelo computador Recepção, que continua mandando cópias "
            "(a última em 05/03/2026 às 14:07). Se aquele computador não vai mais ser usado, clique em Fazer a cópia "
            "por este computador.");
}

// ".feitos" left by an attempt that died: a line counts only when whole and its file is staged
// with its size, or the version would come back without a file it names.
TEST_F(Restaurar, FeitosSoContaLinhasInteirasDeArquivosBaixados) {
  const std::string preparo = pasta + "/.restaurando-" + versaoA;
  // Listed as done below, but its 7 bytes are not the size the version gives, so it has to be
  // downloaded again.
  escrever(preparo + "/tavik/Recebidos/exame.pdf", "cortado");
  escrever(preparo + "/tavik/Tomografias/T1/corte002.dcm", lerTudo(pastaA + "/Tomografias/T1/corte002.dcm"));
  // Four entries and one that counts. "carta.txt" was not staged, "exame.pdf" has the wrong size,
  // "corte002.dcm" is whole, and the last line was cut off before its line break.
  escrever(preparo + "/.feitos",
           "tavik/Encaminhar/carta.txt\ntavik/Recebidos/exame.pdf\ntavik/Tomografias/T1/corte002.dcm\ntavik/Assinatura/cert");
  n.cliente().Delete("/teste/pedidos");
  json s = restaurar({{"segredo", senha}});
  ASSERT_EQ(s["pronto"], true) << s.dump();
  EXPECT_EQ(apoio::somas(pasta, arquivosA), apoio::somas(pastaA, arquivosA));
  // The blocks of the one valid entry. A request for any of them would mean that a finished file
  // was downloaded twice.
  std::set<std::string> doFeito;
  for (const auto& b : cacheA.at("tavik/Tomografias/T1/corte002.dcm").b) doFeito.insert("/api/nuvem/bloco/" + b.i);
  for (auto& p : n.pedidos())
    if (p["metodo"] == "GET") {
      EXPECT_FALSE(doFeito.contains(p["caminho"].get<std::string>())) << "staged whole already";
    }
}

// Blocks lost or damaged at the service: each is asked for once, every other file still comes,
// the files that cannot come are named, no retry is promised and nothing is swapped in. The
// service forgets the lost block, so the next backup sends it again and the version comes back.
TEST_F(Restaurar, PedacosPerdidosOuEstragadosNomeiamOsArquivosSemTentarDeNovo) {
  struct Caso {
    std::string arquivo;
    // Damages the stored object in place, under the service. The three rows differ in who notices:
    // a flipped byte keeps the size and is found by the program, while the service itself reports
    // the shortened and the removed object.
    std::function<void(const std::string& caminho)> estragar;
  };
  const std::vector<Caso> casos = {
      {"Recebidos/exame.pdf",  // one byte flipped: only the program sees it
       [](const std::string& c) {
         std::string b = lerTudo(c);
         b[b.size() / 2] ^= 1;
         escrever(c, b);
       }},
      {"Tomografias/T1/corte001.dcm", [](const std::string& c) { fs::resize_file(c, fs::file_size(c) - 1); }},
      {"Tomografias/T1/corte002.dcm", [](const std::string& c) { fs::remove(c); }},
  };
  std::map<std::string, std::string> originais;
  for (const auto& c : casos) {
    std::string f = blob(idBloco(c.arquivo));
    // Kept before the damage is done, so the objects can be mended further down.
    originais[f] = lerTudo(f);
    c.estragar(f);
  }
  std::atomic<int> esperas{0};
  cnRestEsperar = [&](std::chrono::seconds, Despertador&, std::stop_token) { ++esperas; };
  n.cliente().Delete("/teste/pedidos");
  json s = restaurar({{"segredo", senha}});
  EXPECT_EQ(s["pronto"], false);
  // Several files are lost in different ways, yet there is a single error text; the list in
  // "perdidos" is what names each file.
  EXPECT_EQ(s["erro"], "um pedaço de um arquivo veio estragado ou adulterado da nuvem; a restauração parou para não "
                       "trazer nada errado");
  EXPECT_EQ(s["perdidos"], (json{"tavik/Recebidos/exame.pdf", "tavik/Tomografias/T1/corte001.dcm",
                                 "tavik/Tomografias/T1/corte002.dcm"}))
      << s.dump();
  EXPECT_FALSE(s.contains("proxima"));
  // No wait was begun: asking again could not bring these blocks back.
  EXPECT_EQ(esperas.load(), 0);
  // 7 files less the 3 damaged ones. A lost file does not stop the download of the rest, but it
  // does prevent the swap.
  EXPECT_EQ(s["prontos"], 4) << "the other files came";
  for (const auto& c : casos)
    EXPECT_EQ(contar("GET", "/api/nuvem/bloco/" + idBloco(c.arquivo)), 1u) << c.arquivo << ": asked once";
  EXPECT_NE(lerTudo(pasta + "/dados.json").find("Beto"), std::string::npos) << "nothing swapped in";
  const std::string log = lerTudo(local + "/tavik.log");
  for (const auto& c : casos)
    EXPECT_NE(log.find("restaurar da nuvem: tavik/" + c.arquivo + " não dá para trazer: "), std::string::npos);

  // the service's own words: a shortened object is damaged, a lost one is forgotten
  auto cli = n.cliente();
  auto r = cli.Get("/api/nuvem/bloco/" + idBloco("Tomografias/T1/corte001.dcm"), cabecalhos());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 410);
  EXPECT_EQ(json::parse(r->body).value("codigo", ""), "estragado");
  // The service drops a block from its list once it finds the object gone. A backup run goes by
  // that list, so this is what makes the block be sent again.
  r = cli.Get("/api/nuvem/blocos", cabecalhos());
  ASSERT_TRUE(r);
  for (auto& id : json::parse(r->body)["blocos"]) EXPECT_NE(id, idBloco("Tomografias/T1/corte002.dcm"));

  // the damaged copies mended at the service, the lost block comes again with the next backup
  for (const auto& [f, b] : originais)
    if (fs::exists(f)) escrever(f, b);
  // The backup belongs to computer A, so its folder must be open for the run, and B's again before
  // the restore.
  abrir(local + "/A");
  n.cliente().Delete("/teste/pedidos");
  auto copia = cnCopiar();
  ASSERT_TRUE(copia) << copia.error().msg;
  // Only the removed block is sent: the two mended ones are still in the service's list and A's
  // files have not changed.
  EXPECT_EQ(blocosEnviados(), 1u);
  pasta = abrir(local + "/B");
  s = restaurar({{"segredo", senha}});
  ASSERT_EQ(s["pronto"], true) << s.dump();
  EXPECT_FALSE(s.contains("perdidos"));
  EXPECT_EQ(apoio::somas(pasta, arquivosA), apoio::somas(pastaA, arquivosA));
}

// A newer version whose manifest is gone at the service: asked for by name it is refused at once
// and named; the automatic choice passes over it and the older version comes back.
TEST_F(Restaurar, ManifestoPerdidoRecusaNaHoraEAVersaoAnteriorVolta) {
  const std::string id = "20991231T000000Z-0000bbbb";
  versaoNovaDeA(id);
  // Only the manifest object goes; the version stays registered, so the program learns of the loss
  // when it asks for the manifest.
  fs::remove(blobManifesto(id));

  n.cliente().Delete("/teste/pedidos");
  // Named explicitly, the version is not replaced by another one: the loss is answered in this
  // same request, before a background task starts.
  auto [st, r] = pedir("POST", "/sistema/nuvem/restaurar", json{{"segredo", senha}, {"versao", id}}.dump());
  EXPECT_EQ(st, 410) << r.dump();
  EXPECT_EQ(r.value("codigo", ""), "perdido");
  EXPECT_EQ(r.value("versao", ""), id);
  EXPECT_NE(r.value("erro", "").find(id), std::string::npos) << r.dump();
  EXPECT_EQ(contar("GET", "/api/nuvem/versao/" + id), 1u) << "asked once";
  EXPECT_FALSE(cnRestLer().Rodando);

  // The same situation without a named version: the program is free to choose, so the loss costs
  // one version and not the restore.
  json s = restaurar({{"segredo", senha}});
  ASSERT_EQ(s["pronto"], true) << s.dump();
  EXPECT_EQ(s["versao"], versaoA);
  EXPECT_EQ(apoio::somas(pasta, arquivosA), apoio::somas(pastaA, arquivosA));
  EXPECT_NE(lerTudo(local + "/tavik.log").find("restaurar da nuvem: a versão " + id + " ficou de fora: "),
            std::string::npos);
}
