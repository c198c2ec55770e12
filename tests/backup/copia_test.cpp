// Backup runs against the real tavik-nuvem: what reaches the cloud opens with an independent
// implementation, unchanged runs cost nothing, and faults end in the state the user sees.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "base/relogio.hpp"
#include "base/resumo.hpp"
#include "tests/backup/apoio_copia.hpp"

namespace fs = std::filesystem;
using apoio::aleatorio;
using apoio::escrever;

namespace {
// The smallest document the tests use as a readable dados.json. They write it first because a run
// that cannot read that file sends nothing at all.
const std::string docDados = R"({"formato":"tavik-dados","rev":3,"dados":{"pacientes":{"p1":{"nome":"Ana"}}}})";

struct Copia : apoio::CopiaNaNuvem {};

// Turns a result into text, so that a failed comparison prints the error's own message instead of
// just false.
std::string texto(const Resultado<void>& r) { return r ? "ok" : r.error().msg; }
}  // namespace

TEST_F(Copia, PrimeiraCopiaAbreComOGemeoIndependente) {
  escrever(pasta + "/dados.json", docDados);
  escrever(pasta + "/fotos/raio-x.bin", aleatorio(1536 << 10, 1));
  // Shares its base name with the main data file, so the copy has to tell the two apart by their
  // whole path. Its text is 30 bytes, the size expected in the manifest below.
  escrever(pasta + "/fotos/dados.json", "outro arquivo com o mesmo nome");
  escrever(pasta + "/vazio.txt", "");
  // Each of these must stay out of the copy. If one slipped in, the count of 6 and the exact file
  // list further down would both fail.
  for (const char* fora : {"rede.json", "tavik.log.1", ".oculto", "fotos/x.tmp", "Contas/y/z.json"})
    escrever(pasta + "/" + fora, "fora");
  escrever(sopro + "/dados.json", "do SOPRO");
  escrever(sopro + "/IMG/0001.dcm", aleatorio(700 << 10, 2));

  ASSERT_EQ(texto(cnCopiar()), "ok");
  cnEstado e = cnLer();
  EXPECT_EQ(e.erro, "");
  EXPECT_FALSE(e.conferida.empty());
  // Four files from the Tavik folder, the empty one included, plus two from the SOPRO folder.
  EXPECT_EQ(e.arquivos, 6);
  EXPECT_FALSE(cnRodando());
  // Right after a good copy, the signature the run noted must equal the one worked out now, or the
  // folder would look changed straight away.
  EXPECT_EQ(cnAssinaturaCopiada(), cnAssinatura(e));

  auto v = versoes();
  ASSERT_EQ(v["lista"].size(), 1u);
  EXPECT_EQ(v["lista"][0]["id"], e.versao);
  EXPECT_EQ(v["lista"][0]["arquivos"], 6);
  EXPECT_EQ(v["base"], false) << "the test's own computer id is not the base";
  EXPECT_EQ(v["temBase"], true);
  EXPECT_EQ(v["ligada"], true);

  std::string saida = apoio::pastaTemporaria("restaurado");
  auto m = abrirVersao(e.versao, saida);
  // This is an array, so the order of the manifest's keys is checked as well as their names.
  EXPECT_EQ(m["chaves"], (nlohmann::json{"formato", "versao", "criado", "computador", "tavik", "raizes", "arquivos"}));
  EXPECT_EQ(m["arquivo"][0], (nlohmann::json{"r", "c", "t", "m", "b"}));
  EXPECT_EQ(m["formato"], "tavik-nuvem-manifesto");
  EXPECT_EQ(m["versao"], 1);
  EXPECT_EQ(m["computador"], nomeAparelho());
  EXPECT_EQ(m["raizes"], (nlohmann::json{{"tavik", pasta}, {"sopro", sopro}}));
  // Root, path and size of each file, in order: the Tavik root comes first and paths are sorted by
  // byte within a root, which puts "IMG/" ahead of "dados.json".
  EXPECT_EQ(m["arquivos"], (nlohmann::json{{"tavik", "dados.json", docDados.size()},
                                           {"tavik", "fotos/dados.json", 30},
                                           {"tavik", "fotos/raio-x.bin", 1536 << 10},
                                           {"tavik", "vazio.txt", 0},
                                           {"sopro", "IMG/0001.dcm", 700 << 10},
                                           {"sopro", "dados.json", 8}}));
  std::vector<std::string> nossos = {"dados.json", "fotos/dados.json", "fotos/raio-x.bin", "vazio.txt"};
  // Sizes alone would not show damaged content, so the restored files are also compared with the
  // sources by their sums.
  EXPECT_EQ(apoio::somas(saida + "/tavik", nossos), apoio::somas(pasta, nossos));
  std::vector<std::string> deles = {"dados.json", "IMG/0001.dcm"};
  EXPECT_EQ(apoio::somas(saida + "/sopro", deles), apoio::somas(sopro, deles));
  fs::remove_all(saida);
}

TEST_F(Copia, SemMudancaNadaSobeEUmMeioReescritoSobeSoEmVolta) {
  escrever(pasta + "/dados.json", docDados);
  // Random bytes do not repeat, so blocks of this file cannot stand in for one another and lower
  // the upload counts.
  std::string grande = aleatorio(12 << 20, 3);
  escrever(pasta + "/grande.bin", grande);
  ASSERT_EQ(texto(cnCopiar()), "ok");
  cnEstado antes = cnLer();
  size_t todos = antes.arquivos;
  ASSERT_EQ(todos, 2u);

  // unchanged: no block, no version, but the figures and "conferida" are refreshed
  auto relogioAntes = relogio::agoraSistema();
  // One hour ahead, so that a refreshed conferida is sure to differ from the first run's, however
  // quickly the two follow each other.
  relogio::definir([&] { return relogioAntes + std::chrono::hours(1); });
  // Zeroed by hand, so that figures above zero afterwards can only have come from the second run.
  cnMudar([](cnEstado& e) { e.usado = e.cota = 0; });
  n.esquecerPedidos();
  auto r = cnCopiar();
  // The clock is put back before the result is asserted, because a failing ASSERT leaves the test
  // at once and would keep the shifted time.
  relogio::definir(nullptr);
  ASSERT_EQ(texto(r), "ok");
  EXPECT_EQ(blocosEnviados(), 0u);
  EXPECT_EQ(contar("PUT", "/api/nuvem/versao/") + contar("POST", "/api/nuvem/versao/"), 0u);
  cnEstado depois = cnLer();
  EXPECT_EQ(depois.versao, antes.versao);
  EXPECT_NE(depois.conferida, antes.conferida);
  EXPECT_GT(depois.usado, 0);
  EXPECT_GT(depois.cota, 0);
  EXPECT_EQ(versoes()["versoes"], 1);

  // 1 MiB rewritten in the middle: only the blocks around it go up
  auto blocosAntes = n.cliente().Get("/api/nuvem/blocos", cabecalhos());
  size_t naNuvem = nlohmann::json::parse(blocosAntes->body)["blocos"].size();
  // Replaces 1 MiB at offset 6 MiB with the same length, so the file stays at 12 MiB and the data
  // on either side is untouched. The blocks of those sides are already in the cloud.
  grande.replace(6 << 20, 1 << 20, aleatorio(1 << 20, 4));
  escrever(pasta + "/grande.bin", grande);
  n.esquecerPedidos();
  ASSERT_EQ(texto(cnCopiar()), "ok");
  size_t subiram = blocosEnviados();
  EXPECT_GE(subiram, 1u);
  EXPECT_LE(subiram, 4u) << "of about " << naNuvem;
  // A bound relative to the cloud's own total: a run that sent the whole file again would break
  // it.
  EXPECT_LT(subiram * 2, naNuvem);
  EXPECT_EQ(versoes()["versoes"], 2);
  EXPECT_NE(cnLer().versao, antes.versao);

  // The second version mixes blocks from both runs, so it is opened to show that the old and new
  // ones join into the present file.
  std::string saida = apoio::pastaTemporaria("restaurado");
  abrirVersao(cnLer().versao, saida);
  EXPECT_EQ(apoio::somas(saida + "/tavik", {"grande.bin"}), apoio::somas(pasta, {"grande.bin"}));
  fs::remove_all(saida);
}

TEST_F(Copia, EnvioQueFalhaNaoFazVersaoEAProximaSobeSoOQueFalta) {
  escrever(pasta + "/dados.json", docDados);
  escrever(pasta + "/a.bin", aleatorio(2 << 20, 5));
  ASSERT_EQ(texto(cnCopiar()), "ok");
  escrever(pasta + "/b.bin", aleatorio(2 << 20, 6));

  // With no "vezes" the fault stays armed, so trying again cannot rescue this run.
  ASSERT_TRUE(n.falhar({{"caminho", "/api/nuvem/bloco/"}, {"metodo", "PUT"}, {"status", 503}}));
  n.esquecerPedidos();
  auto r = cnCopiar();
  ASSERT_FALSE(r);
  EXPECT_EQ(contar("PUT", "/api/nuvem/versao/"), 0u) << "no manifest after a failed upload";
  // Counts the requests made, not the blocks stored: the uploads were attempted although each was
  // answered 503.
  EXPECT_GT(blocosEnviados(), 0u);
  // What the user sees is the returned error passed through cnTextoErro, so the two must not drift
  // apart.
  EXPECT_EQ(cnLer().erro, cnTextoErro(r.error()));
  EXPECT_FALSE(cnLer().erro.empty());
  EXPECT_EQ(versoes()["versoes"], 1);

  n.semFalhas();
  n.esquecerPedidos();
  ASSERT_EQ(texto(cnCopiar()), "ok");
  EXPECT_EQ(cnLer().erro, "");
  size_t blocosB = blocosEnviados();
  EXPECT_GE(blocosB, 1u);
  EXPECT_LE(blocosB, 4u) << "b.bin's blocks, not a.bin's again";
  EXPECT_EQ(versoes()["versoes"], 2);
}

TEST_F(Copia, BlocosQueFaltamTresVezesAcabamNaRecusa) {
  escrever(pasta + "/dados.json", docDados);
  escrever(pasta + "/a.bin", aleatorio(1 << 20, 8));
  // Each registration is answered with the same missing block, so sending blocks again never
  // satisfies it and the run has to give up by itself.
  ASSERT_TRUE(n.falhar({{"caminho", "/api/nuvem/versao/"},
                        {"metodo", "POST"},
                        {"status", 409},
                        {"corpo", R"({"erro":"Faltam blocos.","faltam":[")" + std::string(64, 'a') + R"("]})"}}));
  // the cache as each pass starts: pass 1 stops at its block upload and arms a failure of the
  // next block list (pass 2's), whose wait arms the one after (pass 3's)
  std::vector<bool> cacheAoComecar;
  std::function<void()> armar = [&] {
    ASSERT_TRUE(n.falhar({{"caminho", "/api/nuvem/blocos"}, {"status", 503}, {"vezes", 1}}));
    naPausa = [&] {
      // Runs in the wait of pass 2 and again in pass 3. The first note makes the size 1, so
      // another failure is armed; the second makes it 2 and the chain ends.
      cacheAoComecar.push_back(fs::exists(arqCnArquivos()));
      if (cacheAoComecar.size() < 2) armar();
    };
  };
  // This one failure exists to make pass 1 pause, which is where the chain above gets started.
  ASSERT_TRUE(n.falhar({{"caminho", "/api/nuvem/bloco/"}, {"metodo", "PUT"}, {"status", 503}, {"vezes", 1}}));
  naPausa = armar;
  auto r = cnCopiar();
  ASSERT_FALSE(r);
  EXPECT_EQ(cacheAoComecar, (std::vector<bool>{false, false})) << "deleted before passes 2 and 3";
  EXPECT_TRUE(fs::exists(arqCnArquivos())) << "pass 3 wrote it again";
  EXPECT_EQ(n.pedidos("/api/nuvem/blocos").size(), 5u) << "3 passes, 2 of them tried twice";
  // Each pass sends its manifest before trying to register it, so both counts equal the number of
  // passes.
  EXPECT_EQ(contar("PUT", "/api/nuvem/versao/"), 3u);
  EXPECT_EQ(contar("POST", "/api/nuvem/versao/"), 3u);
  EXPECT_EQ(cnLer().erro, cnTextoErro(r.error()));
  EXPECT_NE(cnLer().erro.find("Faltam blocos"), std::string::npos) << cnLer().erro;
}

TEST_F(Copia, NomesQueARestauracaoRecusariaFicamDeFora) {
  escrever(pasta + "/dados.json", docDados);
  escrever(pasta + "/bom.txt", "bom");
  // A backslash is an ordinary character in a Linux file name but separates folders on Windows, so
  // this name could not be restored faithfully there.
  escrever(pasta + "/barra\\invertida.txt", "x");
  auto r = cnCopiar();
  // The run reports failure yet still makes a version from the files it could take; the checks
  // below open that version.
  ASSERT_FALSE(r);
  EXPECT_EQ(cnLer().erro,
            "1 arquivo(s) não entraram na cópia na nuvem (estavam abertos em outro programa ou mudaram "
            "durante a leitura); o Tavik tenta de novo sozinho");
  // Stays empty because a copy with files left out does not count as checked.
  EXPECT_TRUE(cnLer().conferida.empty());
  std::string saida = apoio::pastaTemporaria("restaurado");
  auto m = abrirVersao(cnLer().versao, saida);
  EXPECT_EQ(m["faltaram"], (nlohmann::json{"tavik/barra\\invertida.txt"}));
  EXPECT_EQ(m["arquivos"].size(), 2u);
  EXPECT_TRUE(fs::exists(saida + "/tavik/bom.txt"));

  // CON is a reserved device name on Windows, even with an extension. With the backslash name and
  // the one below, three files are now left out.
  escrever(pasta + "/CON.txt", "y");
  escrever(pasta + "/fotos/nome-latin1-\xe9.txt", "z");  // not UTF-8: JSON could not carry it
  ASSERT_FALSE(cnCopiar());
  EXPECT_TRUE(cnLer().erro.starts_with("3 arquivo(s)")) << cnLer().erro;
  fs::remove_all(saida);
}

TEST_F(Copia, RecusasAntesDeEnviar) {
  escrever(pasta + "/dados.json", docDados);
  gancho::papel = [] { return std::string("estacao"); };
  n.esquecerPedidos();
  ASSERT_FALSE(cnCopiar());
  EXPECT_EQ(cnLer().erro, "este computador usa os dados do computador base: a cópia na nuvem é feita por ele");
  // The hook is global, so it is cleared here; otherwise the role would go on refusing the runs
  // below and hide their own reasons.
  gancho::papel = nullptr;

  cnMudar([](cnEstado& e) { e.conta = "outra-conta"; });
  ASSERT_FALSE(cnCopiar());
  EXPECT_EQ(cnLer().erro, "este computador entrou em outra conta do Tavik; ligue a cópia na nuvem de novo");
  // Puts the right account back while switching the copy off, so that being off is the one reason
  // left for the refusal.
  cnMudar([&](cnEstado& e) {
    e.conta = conta;
    e.ligada = false;
  });
  ASSERT_FALSE(cnCopiar());
  EXPECT_EQ(cnLer().erro, "a cópia na nuvem está desligada");
  // The three refusals are decided locally: not one GET or PUT reached the service since the
  // requests were forgotten.
  EXPECT_EQ(contar("GET", "/api/nuvem/") + contar("PUT", "/api/nuvem/"), 0u);

  escrever(pasta + "/dados.json", "isto não é json");
  // The previous data file is broken as well, so neither of the two can supply readable data.
  escrever(pasta + "/dados-anterior.json", "nem isto");
  cnMudar([](cnEstado& e) { e.ligada = true; });
  ASSERT_FALSE(cnCopiar());
  EXPECT_EQ(cnLer().erro,
            "não consegui ler os dados do Tavik (dados.json) para a cópia na nuvem; nada foi enviado nesta "
            "volta e o Tavik tenta de novo sozinho");
  EXPECT_EQ(blocosEnviados(), 0u);
}

TEST_F(Copia, OutroComputadorParaOuAssume) {
  escrever(pasta + "/dados.json", docDados);
  ASSERT_EQ(texto(cnCopiar()), "ok");

  // Opens a second folder on the same cloud account. From here on, cnLer and cnCopiar work on this
  // one, as another computer would.
  std::string segunda = abrir(local + "/B");
  escrever(segunda + "/dados.json", docDados);
  ASSERT_NE(cnLer().computador, "");
  n.esquecerPedidos();
  ASSERT_FALSE(cnCopiar());
  cnEstado e = cnLer();
  // Losing the base role is a stop and not a fault: the text goes to parada and erro stays empty.
  EXPECT_EQ(e.erro, "");
  // The date is taken from the service, so the expected message can be built with the same
  // function the run uses.
  std::string desde = versoes()["baseDesde"];
  cnEstadoServico s;
  s.BaseNome = nomeAparelho();
  s.BaseDesde = desde;
  EXPECT_EQ(e.parada, cnMsgOutroBase(s));
  EXPECT_TRUE(e.parada.starts_with("A cópia na nuvem desta conta agora é feita pelo computador " + nomeAparelho() +
                                   " desde "))
      << e.parada;
  EXPECT_EQ(blocosEnviados(), 0u);

  // This mark is the consent to take over. The next run acts on it once and clears it, so a later
  // loss of the role stops the copy again.
  cnMudar([](cnEstado& x) { x.assumirPendente = true; });
  ASSERT_EQ(texto(cnCopiar()), "ok");
  e = cnLer();
  EXPECT_EQ(e.parada, "");
  EXPECT_FALSE(e.assumirPendente);
  EXPECT_EQ(versoes()["versoes"], 2);
  auto assumir = n.pedidos("/api/nuvem/assumir");
  ASSERT_EQ(assumir.size(), 1u);
  auto corpo = nlohmann::json::parse(assumir[0]["corpo"].get<std::string>());
  // The run takes over without claiming that the data was compared, and sends the proof to show
  // that it holds the account's secrets.
  EXPECT_EQ(corpo["comparado"], false);
  EXPECT_EQ(corpo["prova"], seg->prova);
}

TEST_F(Copia, TrocaDeContaNoMeioNaoMexeNaPastaNova) {
  escrever(pasta + "/dados.json", docDados);
  std::string nova = local + "/Outra/Contas/outra";
  // The new folder starts with known contents, so a late write by the old run would show as a
  // changed byte in either file.
  escrever(nova + "/Nuvem/estado.json", R"({"ligada":false})");
  escrever(nova + "/Nuvem/arquivos.json", "{}");
  std::string estadoAntes = apoio::lerTudo(nova + "/Nuvem/estado.json");
  // the folder switches while the run waits to try the block list again
  ASSERT_TRUE(n.falhar({{"caminho", "/api/nuvem/blocos"}, {"status", 503}, {"vezes", 1}}));
  naPausa = [&] {
    PcEstado e;
    e.modo = 2;
    e.base = local + "/Outra";
    e.conta = "outra";
    e.pasta = e.perfil = nova;
    pcPublicar(e);
  };
  // The run must fail once the account has changed under it, and must not save even that failure
  // in the new folder.
  ASSERT_FALSE(cnCopiar());
  EXPECT_FALSE(naPausa) << "the switch happened inside the run";
  EXPECT_EQ(apoio::lerTudo(nova + "/Nuvem/estado.json"), estadoAntes);
  EXPECT_EQ(apoio::lerTudo(nova + "/Nuvem/arquivos.json"), "{}");
}

TEST_F(Copia, SegundaChamadaDuranteUmaCopiaVoltaNaHora) {
  escrever(pasta + "/dados.json", docDados);
  Resultado<void> durante;
  cnEstado estadoDurante;
  ASSERT_TRUE(n.falhar({{"caminho", "/api/nuvem/blocos"}, {"status", 503}, {"vezes", 1}}));
  naPausa = [&] {
    estadoDurante = cnLer();
    // Calls the copy from inside the running one. It has to return at once: waiting for the first
    // to finish would hang here, as the first is held in this pause.
    durante = cnCopiar();
    // The refused call must not clear the running mark that belongs to the outer run.
    EXPECT_TRUE(cnRodando());
  };
  ASSERT_EQ(texto(cnCopiar()), "ok");
  EXPECT_EQ(texto(durante), std::string(cnCopiaEmAndamento));
  EXPECT_FALSE(cnRodando());
}

// The service's side of versions: what it refuses, and who becomes the backup computer.
TEST_F(Copia, ServicoRecusaVersoesMalFeitas) {
  auto cli = n.cliente();
  // An empty proof leaves the header out altogether, which is a different case from sending a
  // wrong one. The name uses the first four letters of the id, so both computers are called
  // "Computador comp".
  auto cab = [&](const std::string& computador, const std::string& prova) {
    httplib::Headers h = {{"Authorization", "Bearer " + token}, {"X-Tavik-Computador", computador},
                          {"X-Tavik-Nome", "Computador " + computador.substr(0, 4)}};
    if (!prova.empty()) h.emplace("X-Tavik-Prova", prova);
    return h;
  };
  const std::string um = "computador-um-00000001", dois = "computador-dois-0000002";
  const std::string id = "20261213T203912Z-0a1b2c3d", id2 = "20261214T203912Z-0a1b2c3d";
  std::string selado = *seg->cifrar("{}", "manifesto:" + id);
  // Lists no files and no blocks, so it can be registered without uploading anything first.
  std::string registro = R"({"arquivos":0,"blocos":[],"bytes":0,"nome":"Recepção"})";
  // Has the length of a proof but the wrong value, so it is refused for its content.
  std::string outraProva(64, 'f');

  // The rows run in order against one service and build on each other: registration fails until
  // the manifest is stored, the first one accepted makes that computer the base, and the refusals
  // after it depend on that.
  struct Caso {
    const char* nome;
    std::string metodo, caminho, corpo, computador, prova;
    int status;
    const char* chave;  // a key the answer must hold
  } casos[] = {
      {"registro sem manifesto", "POST", "/api/nuvem/versao/" + id, registro, um, seg->prova, 409, "erro"},
      {"manifesto sem prova", "PUT", "/api/nuvem/versao/" + id + "/manifesto", selado, um, "", 403, "erro"},
      {"manifesto com outra prova", "PUT", "/api/nuvem/versao/" + id + "/manifesto", selado, um, outraProva, 403, "erro"},
      {"id fora da forma", "PUT", "/api/nuvem/versao/2026-12-13/manifesto", selado, um, seg->prova, 400, "erro"},
      {"manifesto que não é selado", "PUT", "/api/nuvem/versao/" + id + "/manifesto", "{}", um, seg->prova, 400, "erro"},
      {"manifesto", "PUT", "/api/nuvem/versao/" + id + "/manifesto", selado, um, seg->prova, 200, "ok"},
      {"bloco que falta", "POST", "/api/nuvem/versao/" + id,
       R"({"arquivos":1,"blocos":[")" + std::string(64, 'c') + R"("],"bytes":3,"nome":"x"})", um, seg->prova, 409, "faltam"},
      {"primeiro registro faz a base", "POST", "/api/nuvem/versao/" + id, registro, um, seg->prova, 200, "base"},
      {"registrada não muda", "PUT", "/api/nuvem/versao/" + id + "/manifesto", selado, um, seg->prova, 409, "erro"},
      {"manifesto de outro computador", "PUT", "/api/nuvem/versao/" + id2 + "/manifesto", selado, dois, seg->prova, 200, "ok"},
      {"outro computador não registra", "POST", "/api/nuvem/versao/" + id2, registro, dois, seg->prova, 409, "outroBase"},
      {"assumir sem a prova", "POST", "/api/nuvem/assumir", R"({"comparado":true,"nome":"B","prova":")" + outraProva + R"("})",
       dois, "", 403, "erro"},
  };
  for (auto& c : casos) {
    auto r = c.metodo == "PUT" ? cli.Put(c.caminho, cab(c.computador, c.prova), c.corpo, "application/octet-stream")
                               : cli.Post(c.caminho, cab(c.computador, c.prova), c.corpo, "application/json");
    ASSERT_TRUE(r) << c.nome;
    EXPECT_EQ(r->status, c.status) << c.nome << ": " << r->body;
    // Parsing without exceptions turns a body that is not JSON into a value with no keys, so the
    // check below fails and prints the body instead of ending the test.
    auto j = nlohmann::json::parse(r->body, nullptr, false);
    EXPECT_TRUE(j.contains(c.chave)) << c.nome << ": " << r->body;
    if (std::string(c.nome) == "outro computador não registra") {
      // The base's name comes from the request header here, not from the "nome" in the
      // registration, which was "Recepção".
      EXPECT_EQ(j["baseNome"], "Computador comp");
    }
  }

  auto v = cli.Get("/api/nuvem/versoes", cab(um, ""));
  auto j = nlohmann::json::parse(v->body);
  for (const char* k : {"ligada", "base", "temBase", "baseNome", "baseDesde", "usado", "cota", "versoes", "ultima", "baseVisto"})
    EXPECT_TRUE(j.contains(k)) << k;
  EXPECT_EQ(j["base"], true);
  // The manifest for id2 is already stored, but it was never registered and so does not count as a
  // version.
  EXPECT_EQ(j["versoes"], 1);
  ASSERT_EQ(j["lista"].size(), 1u);
  EXPECT_EQ(j["lista"][0]["id"], id);
  EXPECT_EQ(j["lista"][0]["computador"], "Recepção");

  // the other computer takes over with the proof; the first one is now refused
  auto a = cli.Post("/api/nuvem/assumir", cab(dois, ""),
                    R"({"comparado":true,"nome":"Sala 2","prova":")" + seg->prova + R"("})", "application/json");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200) << a->body;
  EXPECT_EQ(nlohmann::json::parse(a->body)["base"], true);
  // Needs no new manifest, because the table stored the one for id2 earlier; the computer's role
  // was all that stood in the way.
  auto r = cli.Post("/api/nuvem/versao/" + id2, cab(dois, seg->prova), registro, "application/json");
  EXPECT_EQ(r->status, 200) << r->body;
  auto l = nlohmann::json::parse(cli.Get("/api/nuvem/versoes", cab(um, ""))->body);
  EXPECT_EQ(l["base"], false);
  EXPECT_EQ(l["baseNome"], "Sala 2");
  ASSERT_EQ(l["lista"].size(), 2u);
  EXPECT_EQ(l["lista"][0]["id"], id2) << "newest first";
  // A computer that lost the base role can still read versions, and gets back exactly the bytes it
  // sent.
  auto m = cli.Get("/api/nuvem/versao/" + id + "/manifesto", cab(um, ""));
  EXPECT_EQ(m->body, selado);
}

// A run that dies half-way (at the block-upload fault point, or killed while it shows
// "Enviando") leaves nothing the next run cannot complete.
TEST_F(Copia, MorteNoMeioEAProximaCompleta) {
  escrever(pasta + "/dados.json", docDados);
  escrever(pasta + "/a.bin", aleatorio(3 << 20, 10));
  escrever(sopro + "/b.dcm", aleatorio(2 << 20, 11));
  ASSERT_EQ(texto(cnCopiar()), "ok");
  // Goes up with each mode, so each new file has content of its own. Repeated bytes would already
  // be in the cloud, and no upload would happen to die in.
  unsigned semente = 12;
  for (const char* modo : {"morrer", "sigkill"}) {
    SCOPED_TRACE(modo);
    // one new chunk (below the shortest cut): the child dies with no other request under way,
    // so the connections it shares with this process by the fork stay whole
    escrever(pasta + "/" + modo + ".bin", aleatorio(400 << 10, semente++));
    if (std::string(modo) == "sigkill") {
      // The one failed upload sends the child into its waiting hook, the place where it kills
      // itself.
      ASSERT_TRUE(n.falhar({{"caminho", "/api/nuvem/bloco/"}, {"metodo", "PUT"}, {"status", 503}, {"vezes", 1}}));
    }
    pid_t filho = ::fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
      // the child runs the backup alone and never returns into the test
      if (std::string(modo) == "morrer") {
        ::setenv("TAVIK_TESTE_FALHA", "nuvem-bloco:morrer", 1);
      } else {
        cnPausaInsistir = [](std::chrono::milliseconds, std::stop_token) {
          // The phase is checked so that the kill lands during the upload and not in a wait of
          // some other step.
          if (cnProgressoLer().fase == "Enviando") ::raise(SIGKILL);
          return true;
        };
      }
      ::_exit(cnCopiar() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(filho, &status, 0), filho);
    if (std::string(modo) == "morrer") {
      ASSERT_TRUE(WIFEXITED(status));
      // The child's own exit gives 0 or 1, so 86 shows that it died at the fault point and did not
      // get to the end of the run.
      EXPECT_EQ(WEXITSTATUS(status), 86);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), SIGKILL);
    }
    n.semFalhas();
    // The parent now runs over whatever the dead child left on disk and in the cloud, and must
    // succeed with no cleaning up in between.
    ASSERT_EQ(texto(cnCopiar()), "ok");
    std::string saida = apoio::pastaTemporaria("restaurado");
    abrirVersao(cnLer().versao, saida);
    // Older files are compared together with the new one, since a broken run could also have
    // harmed what was already copied.
    std::vector<std::string> nossos = {"dados.json", "a.bin", std::string(modo) + ".bin"};
    EXPECT_EQ(apoio::somas(saida + "/tavik", nossos), apoio::somas(pasta, nossos));
    EXPECT_EQ(apoio::somas(saida + "/sopro", {"b.dcm"}), apoio::somas(sopro, {"b.dcm"}));
    fs::remove_all(saida);
  }
}
