// Reading versions back from the real tavik-nuvem: manifests made by real runs and by the Python
// twin, the one file downloader on real files, and the wipe of the account's cloud copy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "backup/copia_nuvem_baixar.hpp"
#include "backup/copia_nuvem_erros.hpp"
#include "base/resumo.hpp"
#include "cloud/rotulos.hpp"
#include "tests/backup/apoio_copia.hpp"

namespace fs = std::filesystem;
using apoio::aleatorio;
using apoio::escrever;
using apoio::lerTudo;

namespace {
const std::string docDados =
    R"({"formato":"tavik-dados","rev":1,"salvo_em":1765371600000,"dados":{"patients":{"p1":{"nome":"Ana"}}}})";

std::string texto(const Erro& e) { return e.msg; }

// Adds a second temporary folder, the download root: an entry with root r and path c lands at
// saida/r/c, so both roots of a version can be compared side by side with the folders they came
// from.
struct Baixar : apoio::CopiaNaNuvem {
  std::string saida = apoio::pastaTemporaria("saida");
  void TearDown() override {
    // This override replaces the base one, so the base TearDown has to be called by hand after the
    // extra folder is gone.
    fs::remove_all(saida);
    apoio::CopiaNaNuvem::TearDown();
  }

  // A real run over the fixture's files; the manifest of its version as read back.
  cnManifesto copiar() {
    // EXPECT and not ASSERT in this helper: gtest's ASSERT macros return without a value and do
    // not compile in a function that returns one.
    auto r = cnCopiar();
    EXPECT_TRUE(r) << r.error().msg;
    // The run has just recorded its version in the saved state, so the manifest read back belongs
    // to this run.
    auto m = cnBaixarManifesto({}, *seg, cnLer().versao);
    EXPECT_TRUE(m) << m.error().msg;
    // On failure an empty manifest goes back, so the caller's size checks fail in place of a read
    // through an error value.
    return m.value_or(cnManifesto{});
  }
  // The result refers into the caller's manifest, which must outlive it. Both root and path have
  // to match, since the same path may exist under two roots. When nothing matches, the test is
  // marked failed and the returned entry has no blocks, so check the size of b before indexing it.
  const cnArq& arq(const cnManifesto& m, const std::string& r, const std::string& c) {
    for (const auto& a : m.arquivos)
      if (a.r == r && a.c == c) return a;
    ADD_FAILURE() << "not in the manifest: " << r << "/" << c;
    // Static, so that the reference returned stays valid after the function ends.
    static cnArq nada;
    return nada;
  }
  // Files under the folder whose names end in ".parcial".
  static int parciais(const std::string& pasta) {
    int k = 0;
    // With an error code, a folder that does not exist gives an empty walk and a count of 0;
    // without it the constructor would throw.
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(pasta, ec))
      if (e.path().string().ends_with(".parcial")) ++k;
    return k;
  }
};

// lstat reads the entry itself, so a link would show its own mode and not its target's. The -1 for
// a missing path equals no real mode, which makes a comparison with 0600 or 0700 fail.
int modo(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}
int64_t mtimeNs(const std::string& p) { return apoio::modificadoNsDe(p); }
}  // namespace

TEST_F(Baixar, UmaVersaoRealVoltaIgualComDatasEModosEProgresso) {
  escrever(pasta + "/dados.json", docDados);
  // 3 << 20 is 3,145,728 bytes, enough for the run to cut the file into at least two blocks, as
  // checked below; the empty file covers the other end, an entry with no blocks.
  escrever(pasta + "/fotos/grande.bin", aleatorio(3 << 20, 11));
  escrever(pasta + "/vazio.txt", "");
  escrever(sopro + "/IMG/0001.dcm", aleatorio(600 << 10, 12));
  cnManifesto m = copiar();
  ASSERT_EQ(m.arquivos.size(), 4u);
  EXPECT_EQ(m.formato, "tavik-nuvem-manifesto");
  EXPECT_GE(arq(m, "tavik", "fotos/grande.bin").b.size(), 2u);
  EXPECT_TRUE(arq(m, "tavik", "vazio.txt").b.empty());

  // Feito is a running count for the process, so the test measures its growth. The sum of the
  // sizes must match exactly, with the empty file adding 0.
  int64_t antes = cnRestLer().Feito, soma = 0;
  for (const auto& a : m.arquivos) {
    // With no discard callback there is nothing to ask before placing the file, and a true result
    // means it was placed.
    auto r = cnBaixarArquivoSe({}, *seg, saida, nullptr, a.r, a.c, a.t, a.m, a.b);
    ASSERT_TRUE(r) << a.c << ": " << r.error().msg;
    EXPECT_TRUE(*r);
    soma += a.t;
    // The manifest's time is in nanoseconds and must come back exactly, not rounded to seconds.
    EXPECT_EQ(mtimeNs(saida + "/" + a.r + "/" + a.c), a.m) << a.c;
    EXPECT_EQ(modo(saida + "/" + a.r + "/" + a.c), 0600) << a.c;
  }
  EXPECT_EQ(cnRestLer().Feito - antes, soma);
  EXPECT_EQ(apoio::somas(saida + "/tavik", {"dados.json", "fotos/grande.bin", "vazio.txt"}),
            apoio::somas(pasta, {"dados.json", "fotos/grande.bin", "vazio.txt"}));
  EXPECT_EQ(apoio::somas(saida + "/sopro", {"IMG/0001.dcm"}), apoio::somas(sopro, {"IMG/0001.dcm"}));
  EXPECT_EQ(fs::file_size(saida + "/tavik/vazio.txt"), 0u);
  // The folders made on the way to a file are closed to other users too, the nested ones included.
  for (const char* p : {"/tavik", "/tavik/fotos", "/sopro/IMG"}) EXPECT_EQ(modo(saida + p), 0700) << p;
  EXPECT_EQ(parciais(saida), 0);
}

// Every failure leaves the final file as it was and no ".parcial"; "feito" grows by each block
// written before it.
TEST_F(Baixar, FalhasEDescarteDeixamOFinalIntacto) {
  escrever(pasta + "/dados.json", docDados);
  escrever(pasta + "/grande.bin", aleatorio(3 << 20, 21));
  cnManifesto m = copiar();
  const cnArq a = arq(m, "tavik", "grande.bin");
  // The cases below spoil or stop the second block, so the first has been written and counted by
  // then. This also keeps a.b[1] in range.
  ASSERT_GE(a.b.size(), 2u);
  const std::string final = saida + "/tavik/grande.bin";
  // The path of the block on the service's own disk, which lets a case change what the service
  // will send.
  const std::string segundo = blob(a.b[1].i);
  const std::string original = lerTudo(segundo);
  ASSERT_FALSE(original.empty());

  // One row for each way a download can end without placing the file. The row's size is passed in
  // place of the manifest's, which is how the first case gets a file one byte shorter than
  // announced.
  struct Caso {
    const char* nome;
    int64_t tamanho;
    std::function<void(std::stop_source&)> preparar;
    bool descartar;
    std::string erro;  // empty: no error, and not placed
    int64_t feito;     // bytes counted
  } casos[] = {
      {"tamanho", a.t + 1, nullptr, false, std::string(msgTamanhoDiferente), a.t},
      {"adulterado", a.t,
       [&](std::stop_source&) {
         std::string x = original;
         // One flipped bit leaves the length as it was, so a check of sizes would miss it and the
         // content itself has to be verified.
         x[x.size() / 2] ^= 0x01;
         escrever(segundo, x);
       },
       false, std::string(msgPedacoEstragado), a.b[0].t},
      {"parada", a.t,
       [&](std::stop_source& s) {
         // The single 503 makes the client wait before asking for the block again, and the hook
         // requests the stop during that wait. Without the stop, the second try would get the
         // block and the download would finish.
         n.falhar({{"caminho", "/api/nuvem/bloco/" + a.b[1].i}, {"status", 503}, {"vezes", 1}});
         naPausa = [&s] { s.request_stop(); };
       },
       false, "operação cancelada", a.b[0].t},
      {"descartar", a.t, nullptr, true, "", a.t},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Known text at the final name tells an untouched file from one that was removed or replaced.
    escrever(final, "o arquivo que já estava aqui");
    // A stop request cannot be taken back, so each case needs its own source.
    std::stop_source parar;
    if (c.preparar) c.preparar(parar);
    // Stays empty unless the callback runs, so it shows both whether the question was asked and
    // for which path.
    std::string visto;
    auto descartar = [&](const std::string& f) {
      visto = f;
      return c.descartar;
    };
    int64_t antes = cnRestLer().Feito;
    auto r = cnBaixarArquivoSe(parar.get_token(), *seg, saida, descartar, a.r, a.c, c.tamanho, a.m, a.b);
    if (c.erro.empty()) {
      ASSERT_TRUE(r) << r.error().msg;
      // A discard is a success with the value false, not an error.
      EXPECT_FALSE(*r);
      EXPECT_EQ(visto, final);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(texto(r.error()), c.erro);
      EXPECT_TRUE(visto.empty()) << "the discard check runs only for a complete file";
    }
    // In the size case all blocks arrive before the total proves wrong, so the full a.t is
    // counted. The spoiled and stopped cases count just the first block, a.b[0].t.
    EXPECT_EQ(cnRestLer().Feito - antes, c.feito);
    EXPECT_EQ(lerTudo(final), "o arquivo que já estava aqui");
    EXPECT_EQ(parciais(saida), 0);
    // The block and the fault list go back to normal here, so that one case does not decide the
    // result of the next.
    escrever(segundo, original);
    n.semFalhas();
  }
  EXPECT_EQ(hexSHA256(lerTudo(segundo)), hexSHA256(original));
}

// A link planted in the folders written to never takes bytes outside them.
TEST_F(Baixar, LigacoesNoCaminhoNaoSaoSeguidas) {
  escrever(pasta + "/dados.json", docDados);
  escrever(pasta + "/a.txt", "conteúdo de a");
  cnManifesto m = copiar();
  const cnArq a = arq(m, "tavik", "a.txt");
  std::string fora = apoio::pastaTemporaria("fora");
  // A file outside the download root; its text would change if a write went through one of the
  // links.
  escrever(fora + "/alvo.txt", "de fora");

  // a folder of the path that is a link: refused, nothing written through it
  fs::create_directories(saida + "/tavik");
  fs::create_symlink(fora, saida + "/tavik/sub");
  // Size, time and blocks are those of a real entry, so the linked folder is the one reason left
  // to refuse. Followed, "sub/a.txt" would end up as a.txt in the outside folder.
  auto r = cnBaixarArquivoSe({}, *seg, saida, nullptr, "tavik", "sub/a.txt", a.t, a.m, a.b);
  EXPECT_FALSE(r);
  EXPECT_FALSE(fs::exists(fora + "/a.txt"));
  EXPECT_FALSE(fs::exists(fora + "/a.txt.parcial"));

  // links at the ".parcial" and at the final name are replaced, not followed
  fs::create_symlink(fora + "/alvo.txt", saida + "/tavik/a.txt.parcial");
  fs::create_symlink(fora + "/alvo.txt", saida + "/tavik/a.txt");
  r = cnBaixarArquivoSe({}, *seg, saida, nullptr, "tavik", "a.txt", a.t, a.m, a.b);
  ASSERT_TRUE(r) << r.error().msg;
  EXPECT_EQ(lerTudo(fora + "/alvo.txt"), "de fora");
  // Reading the text alone would not prove this, since a read follows links.
  EXPECT_FALSE(fs::is_symlink(saida + "/tavik/a.txt"));
  EXPECT_EQ(lerTudo(saida + "/tavik/a.txt"), "conteúdo de a");
  fs::remove_all(fora);
}

// Manifests made by the independent sealer: one bad entry fails the whole manifest with its text.
TEST_F(Baixar, ManifestosDoGemeoConferidos) {
  // 64 lowercase hexadecimal characters, the accepted form of a block id; the bad ids below each
  // break it in one way.
  const std::string bom = std::string(64, 'a');
  // The defaults describe a valid empty file, so a case changes one thing and its error can come
  // from nothing else.
  auto entrada = [&](const std::string& r, const std::string& c, nlohmann::json b = nlohmann::json::array()) {
    return nlohmann::json{{"r", r}, {"c", c}, {"t", 0}, {"m", 0}, {"b", b}};
  };
  // The entry under test goes second, after a valid one, which shows that a good start does not
  // save the manifest.
  auto manifesto = [&](nlohmann::json e) {
    return nlohmann::json{{"formato", "tavik-nuvem-manifesto"}, {"versao", 1}, {"criado", "x"},
                          {"computador", "Outro"},
                          {"arquivos", {entrada("tavik", "dados.json"), e}}}
        .dump();
  };
  const std::string caminho(msgManifestoCaminho), estragado(msgManifestoEstragado), naoAbre(msgManifestoNaoAbre);
  struct Caso {
    std::string nome, texto, erro;
    bool outraVersao = false;
  } casos[] = {
      {"bom", manifesto(entrada("sopro", "IMG/1.dcm", {{{"i", bom}, {"t", 0}}})), ""},
      {"sobe", manifesto(entrada("sopro", "../a")), caminho},
      {"sobe no meio", manifesto(entrada("sopro", "a/../../b")), caminho},
      {"barra dupla", manifesto(entrada("sopro", "a//b")), caminho},
      {"barra no fim", manifesto(entrada("sopro", "a/")), caminho},
      {"ponto", manifesto(entrada("sopro", "a/./b")), caminho},
      {"unidade", manifesto(entrada("sopro", "C:x")), caminho},
      {"absoluto", manifesto(entrada("sopro", "/a")), caminho},
      {"contrabarra", manifesto(entrada("sopro", "a\\b")), caminho},
      {"dispositivo", manifesto(entrada("tavik", "CON")), caminho},
      {"dispositivo com fim", manifesto(entrada("tavik", "pasta/aux.txt")), caminho},
      {"nul minúsculo", manifesto(entrada("tavik", "nul.txt")), caminho},
      {"com1", manifesto(entrada("nanopix", "COM1")), caminho},
      {"zero", manifesto(entrada("tavik", std::string("a\0b", 3))), caminho},
      {"vazio", manifesto(entrada("tavik", "")), caminho},
      {"raiz desconhecida", manifesto(entrada("outra", "a")), caminho},
      {"id curto", manifesto(entrada("tavik", "a", {{{"i", bom.substr(1)}, {"t", 0}}})), estragado},
      {"id maiúsculo", manifesto(entrada("tavik", "a", {{{"i", std::string(64, 'A')}, {"t", 0}}})), estragado},
      {"id que sobe", manifesto(entrada("tavik", "a", {{{"i", "../" + bom.substr(3)}, {"t", 0}}})), estragado},
      {"tamanho negativo", manifesto(entrada("tavik", "a", {{{"i", bom}, {"t", -1}}})), estragado},
      {"outro formato", R"({"formato":"tavik-nuvem-manifesto-2","arquivos":[]})", estragado},
      {"não é JSON", "tavik", estragado},
      {"selado para outra versão", manifesto(entrada("tavik", "a")), naoAbre, true},
  };
  std::vector<std::string> ids;
  std::vector<std::pair<std::string, std::string>> aSelar;
  for (auto& c : casos) {
    ids.push_back(cnNovaVersaoID());
    // The label used for sealing includes the version id. For the case "selado para outra versão"
    // a fresh id goes into the label while the manifest is registered under ids.back(), so it must
    // fail to open although its text is well formed.
    aSelar.push_back({rotulo::manifesto(c.outraVersao ? cnNovaVersaoID() : ids.back()), c.texto});
  }
  auto selados = selarPython(aSelar);
  // Sealed texts are matched to ids by position, so the counts must agree before the loop indexes
  // both.
  ASSERT_EQ(selados.size(), ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    const Caso& c = casos[i];
    SCOPED_TRACE(c.nome);
    registrarVersao(ids[i], selados[i]);
    auto m = cnBaixarManifesto({}, *seg, ids[i]);
    if (c.erro.empty()) {
      ASSERT_TRUE(m) << m.error().msg;
      ASSERT_EQ(m->arquivos.size(), 2u);
      EXPECT_EQ(m->arquivos[1].r, "sopro");
      EXPECT_EQ(m->arquivos[1].b, (std::vector<cnRef>{{bom, 0}}));
    } else {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().msg, c.erro);
    }
  }
  auto m = cnBaixarManifesto({}, *seg, "../versoes");
  // An id out of form gets its own error text, different from the three manifest errors above.
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().msg, "versão inválida");
}

TEST_F(Baixar, ApagarTudoLevaACopiaParaALixeiraSemPerderNada) {
  escrever(pasta + "/dados.json", docDados);
  escrever(pasta + "/a.bin", aleatorio(700 << 10, 31));
  cnManifesto m = copiar();
  std::vector<std::string> ids;
  for (const auto& a : m.arquivos)
    for (const auto& b : a.b) ids.push_back(b.i);
  // Two non-empty files with unrelated contents give at least one block each.
  ASSERT_GE(ids.size(), 2u);
  std::map<std::string, std::string> somas;
  // Blocks are stored under their id as file name, so the sums taken now can be matched by name
  // after the move.
  for (const auto& id : ids) somas[id] = apoio::somas(fs::path(blob(id)).parent_path().string(), {id});

  // a wrong phrase moves nothing
  auto errada = n.cliente().Post("/api/nuvem/apagar-tudo", cabecalhos(), R"({"confirmo":"sim"})", "application/json");
  ASSERT_TRUE(errada);
  EXPECT_EQ(errada->status, 400);
  EXPECT_EQ(versoes()["versoes"], 1);

  ASSERT_TRUE(cnApagarTudo({})) << n.log();
  // The key file goes with the rest: asking for it now gives the same answer as an account without
  // a cloud copy.
  auto chaves = cnBaixarChaves();
  ASSERT_FALSE(chaves);
  EXPECT_EQ(chaves.error().msg, msgSemCopiaNaNuvem);
  EXPECT_EQ(chaves.error().status, 404);
  auto v = versoes();
  EXPECT_EQ(v["versoes"], 0);
  EXPECT_EQ(v["lista"], nlohmann::json::array());
  EXPECT_EQ(v["temBase"], false);
  EXPECT_EQ(v["blocos"], 0);
  auto lido = n.cliente().Get("/api/nuvem/bloco/" + ids[0], cabecalhos());
  EXPECT_EQ(lido->status, 404);

  // every block is still on the service's disk, in the account's trash, byte for byte
  std::map<std::string, std::string> naLixeira;
  for (auto& e : fs::recursive_directory_iterator(n.dados() + "/blobs/lixeira/" + conta))
    if (somas.contains(e.path().filename().string()))
      naLixeira[e.path().filename().string()] =
          apoio::somas(e.path().parent_path().string(), {e.path().filename().string()});
  // Comparing whole maps catches a missing block as well as a changed one; other files in the
  // trash are skipped by the name filter above.
  EXPECT_EQ(naLixeira, somas);
  EXPECT_FALSE(fs::exists(n.dados() + "/blobs/nuvem/" + conta));
}

// The page reads "avisos" as a list always; empty texts stay out.
TEST(Restauro, EstadoComoAPaginaLe) {
  cnRestauro r;
  // Parsing the dump gives plain JSON, which compares without regard to key order. "fase" and
  // "versao" are present even when empty, while "erro", "baseNome" and "proxima" are absent until
  // set.
  EXPECT_EQ(nlohmann::json::parse(cnRestauroJSON(r).dump()),
            (nlohmann::json{{"rodando", false}, {"fase", ""}, {"feito", 0}, {"total", 0}, {"arquivos", 0},
                            {"prontos", 0}, {"pronto", false}, {"avisos", nlohmann::json::array()},
                            {"versao", ""}, {"base", false}}));
  r.Erro = "falhou";
  r.BaseNome = "Recepção";
  r.Proxima = "2026-12-15T10:00:00-03:00";
  r.Avisos = {"um aviso"};
  auto j = cnRestauroJSON(r);
  EXPECT_EQ(j["erro"], "falhou");
  EXPECT_EQ(j["baseNome"], "Recepção");
  EXPECT_EQ(j["proxima"], "2026-12-15T10:00:00-03:00");
  EXPECT_EQ(j["avisos"], (ojson{"um aviso"}));
  // The ten keys of the empty state plus the three texts set above.
  EXPECT_EQ(j.size(), 13u);
}
