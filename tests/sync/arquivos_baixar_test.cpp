// Files of the synced folders travelling from one computer to another: the download of missing
// entries, the local version winning over an incoming one, the removal of an exam folder while
// it downloads, and entries that try to write outside the data folder.
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "base/arquivo_sistema.hpp"
#include "base/log.hpp"
#include "data/ganchos_dados.hpp"
#include "sync/aplicar.hpp"
#include "sync/arquivos.hpp"
#include "sync/arquivos_andamento.hpp"
#include "sync/marcas.hpp"
#include "sync/rotas.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/sync/apoio_lotes.hpp"

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// The unnamed stream closes at the end of the statement, so the bytes are in the file before a
// scan, a stat or another thread looks at it.
void escrever(const std::string& caminho, const std::string& bytes) {
  fs::create_directories(fs::path(caminho).parent_path());
  std::ofstream(caminho, std::ios::binary | std::ios::trunc) << bytes;
}

// Gives -1 when the file cannot be read, which differs from the 0 an entry holds in m while no
// placed copy is recorded; a missing file thus never passes for such an entry.
int64_t mtime(const std::string& caminho) {
  struct stat st {};
  if (::stat(caminho.c_str(), &st) != 0) return -1;
  return modificadoNs(st);  // as the program reads it
}

// Digest by the system's tool, so the comparison does not lean on the program's own hashing; the
// first 64 characters of its output are the hexadecimal digest.
std::string sha256sum(const std::string& arquivo) {
  auto s = apoio::rodar({"sha256sum", arquivo});
  EXPECT_EQ(s.status, 0) << s.texto;
  return s.texto.substr(0, 64);
}

// Waits until the file appears: the download under way has begun writing it.
bool aparece(const std::string& caminho) {
  return apoio::esperar([&] { return fs::exists(caminho); });
}

// Every path below the folder with its kind, size and time, but what is under fora and the log.
std::string retrato(const std::string& pasta, const std::string& fora) {
  // What matches the parenthesised part is pruned and not printed; the rest is. Folder times are
  // listed too, so a file created and removed again between two calls still shows as a changed
  // parent. With a path that matches nothing, such as "/nada", only the log is left out.
  auto s = apoio::rodar({"find", pasta, "(", "-path", fora, "-o", "-name", "teste.log", ")", "-prune", "-o", "-printf",
                         "%p %y %s %T@\n"});
  EXPECT_EQ(s.status, 0) << s.texto;
  return s.texto;
}

// Adds to Lotes the program's log in a file the tests can search, and the steps of a file's
// journey: mandar on one computer, receber and then baixar on the other. The member registro is
// the log's path and hides the method of that name in Lotes.
struct Baixar : apoio::Lotes {
  std::string registro = local + "/teste.log";
  // Taken when the fixture is built, before a test can replace the function. TearDown must put it
  // back, since a replacement that captures a test's locals by reference may not outlive that
  // test.
  decltype(scRemoverPasta) removerDoPrograma = scRemoverPasta;

  void SetUp() override {
    apoio::Lotes::SetUp();
    logAbrir(registro);
  }
  // The log lies inside local, which Lotes::TearDown deletes, so it is closed before the base
  // runs.
  void TearDown() override {
    logFechar();
    scRemoverPasta = removerDoPrograma;
    n.semFalhas();
    apoio::Lotes::TearDown();
  }

  // Scans the computer's folders and sends what it queued.
  void mandar(const apoio::Computador& c) {
    usar(c);
    auto r = scVarrer(seg, {});
    // A failed assertion here leaves only this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE. This one rules out an error before the next reads the value.
    ASSERT_TRUE(r) << r.error().msg;
    ASSERT_TRUE(*r);
    auto e = enviar(c);
    ASSERT_FALSE(e.erro) << e.erro->msg;
  }
  // A pull brings entries, not contents: a file this computer lacks is marked falta until baixar
  // fetches it. A deletion, however, takes the local file away already in this step.
  void receber(const apoio::Computador& c) {
    auto p = puxar(c);
    ASSERT_FALSE(p.erro) << p.erro->msg;
  }
  // The value is the number of files fetched and put in place; files already here with the same
  // content, local versions that won and refused entries do not count.
  Resultado<int> baixar(const apoio::Computador& c) {
    usar(c);
    return scBaixar(seg, {});
  }
  // Returns a copy made under the lock, so it stays usable after the table changes or another
  // computer is opened; nullopt when the path has no entry.
  std::optional<ScArq> entrada(const apoio::Computador& c, const std::string& caminho) {
    usar(c);
    std::lock_guard g(sincTrava);
    scCarregar();
    auto it = scArquivos.find(caminho);
    return it == scArquivos.end() ? std::nullopt : std::optional(it->second);
  }
  std::set<std::string> blocosBaixados() {
    std::set<std::string> r;
    // Looks at the requests recorded since the last esquecerPedidos. The prefix
    // "/api/nuvem/bloco/" has 17 characters, so substr(17) leaves the block's id; repeated
    // requests for one block collapse in the set.
    for (auto& p : n.pedidos())
      if (p["metodo"] == "GET" && p["caminho"].get<std::string>().starts_with("/api/nuvem/bloco/"))
        r.insert(p["caminho"].get<std::string>().substr(17));
    return r;
  }
  // Holds back the block answers so that a test can act while a download is waiting with its
  // .parcial file on disk. TearDown lifts the delay through semFalhas.
  void atrasarBlocos(int ms) {
    ASSERT_TRUE(n.falhar({{"caminho", "/api/nuvem/bloco/"}, {"metodo", "GET"}, {"atraso", ms}}));
  }
};
}  // namespace

TEST_F(Baixar, ArquivosDeUmComputadorChegamIguaisNoOutro) {
  auto& a = novo("ComputadorA");
  auto& b = novo("ComputadorB");
  const std::string laudo = apoio::aleatorio(3 << 20, 7);
  escrever(a.pasta + "/Recebidos/laudo.pdf", laudo);
  for (int i = 1; i <= 3; ++i)
    escrever(a.pasta + "/Tomografias/exame-0001/0000" + std::to_string(i) + "_c.dcm", apoio::aleatorio(70000 + i, i));
  escrever(a.pasta + "/Recebidos/igual.pdf", "o mesmo nos dois");
  escrever(a.pasta + "/Recebidos/daqui.pdf", "versão de A");
  ASSERT_NO_FATAL_FAILURE(mandar(a));

  // on B: one file with the same content, one of its own never sent, and what a download
  // killed midway left behind
  escrever(b.pasta + "/Recebidos/igual.pdf", "o mesmo nos dois");
  // B has not scanned this file when A's entry for the same path arrives, so the pull meets a
  // local version that no entry describes.
  escrever(b.pasta + "/Recebidos/daqui.pdf", "versão de B");
  // This is the very name the new download of laudo.pdf writes to; the later search for ".parcial"
  // shows that the old remains do not survive.
  escrever(b.pasta + "/Recebidos/laudo.pdf.parcial", "pedaço de uma vez anterior");
  ASSERT_NO_FATAL_FAILURE(receber(b));
  const auto igualB = entrada(b, "Recebidos/igual.pdf");
  // The entry counts as missing although an equal file is on disk: the pull does not settle that,
  // the download step does, by comparing contents.
  ASSERT_TRUE(igualB && igualB->falta && igualB->b.size() == 1);
  n.esquecerPedidos();
  auto r = baixar(b);
  ASSERT_TRUE(r) << r.error().msg;
  // laudo.pdf and the three slices make 4; igual.pdf is adopted as it stands and daqui.pdf keeps
  // B's version, so neither counts.
  EXPECT_EQ(*r, 4);

  for (std::string c : {"Recebidos/laudo.pdf", "Tomografias/exame-0001/00001_c.dcm", "Tomografias/exame-0001/00002_c.dcm",
                        "Tomografias/exame-0001/00003_c.dcm", "Recebidos/igual.pdf"}) {
    EXPECT_EQ(sha256sum(b.pasta + "/" + c), sha256sum(a.pasta + "/" + c)) << c;
    auto e = entrada(b, c);
    ASSERT_TRUE(e) << c;
    EXPECT_FALSE(e->falta) << c;
    // The recorded time must equal the file's own, or the next scan would take a file just
    // received for a local edit and send it back.
    EXPECT_EQ(e->m, mtime(b.pasta + "/" + c)) << c;
  }
  EXPECT_FALSE(blocosBaixados().contains(igualB->b[0].i)) << "the same content is not fetched";
  EXPECT_EQ(apoio::lerTudo(b.pasta + "/Recebidos/daqui.pdf"), "versão de B");
  auto daqui = entrada(b, "Recebidos/daqui.pdf");
  ASSERT_TRUE(daqui);
  EXPECT_FALSE(daqui->falta);
  // A zero time matches no real file, so the next scan sees daqui.pdf as changed and queues it.
  EXPECT_EQ(daqui->m, 0);
  EXPECT_EQ(retrato(b.pasta, "/nada").find(".parcial"), std::string::npos) << retrato(b.pasta, "/nada");
  {
    struct stat st {};
    ASSERT_EQ(::stat((b.pasta + "/Recebidos/laudo.pdf").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions: received files are readable and
    // writable by their owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // B's own version goes out with its next scan; nothing else does
  usar(b);
  ASSERT_TRUE(scVarrer(seg, {}));
  auto f = fila(b);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_TRUE(f.contains("_arq/Recebidos/daqui.pdf"));
  ASSERT_NO_FATAL_FAILURE(quieto());
  // quieto visits A before B and returns once both queues are empty. In its first round A pulls
  // before B has sent daqui.pdf, so A needs one more pull to learn of it.
  ASSERT_NO_FATAL_FAILURE(receber(a));
  usar(a);
  r = scBaixar(seg, {});
  ASSERT_TRUE(r) << r.error().msg;
  EXPECT_EQ(*r, 1);
  EXPECT_EQ(apoio::lerTudo(a.pasta + "/Recebidos/daqui.pdf"), "versão de B");

  // A deletes two files; B edited one of them since it was placed there: that one stays
  escrever(b.pasta + "/Tomografias/exame-0001/00002_c.dcm", "editado em B");
  // Moves the time clearly past the recorded one, so the edit is noticed even where file times are
  // coarse.
  fs::last_write_time(b.pasta + "/Tomografias/exame-0001/00002_c.dcm", fs::file_time_type::clock::now() + 5s);
  fs::remove(a.pasta + "/Recebidos/laudo.pdf");
  fs::remove(a.pasta + "/Tomografias/exame-0001/00002_c.dcm");
  // A's scan finds the two files gone and queues their deletion.
  ASSERT_NO_FATAL_FAILURE(mandar(a));
  ASSERT_NO_FATAL_FAILURE(receber(b));
  EXPECT_FALSE(fs::exists(b.pasta + "/Recebidos/laudo.pdf"));
  // The deletion only takes a file that is still as the sync left it; this one no longer matches
  // its entry, so the local edit wins.
  EXPECT_EQ(apoio::lerTudo(b.pasta + "/Tomografias/exame-0001/00002_c.dcm"), "editado em B");
  EXPECT_TRUE(fs::exists(b.pasta + "/Tomografias/exame-0001/00001_c.dcm"));
}

TEST_F(Baixar, ArquivoMudadoAquiDuranteODownloadFica) {
  auto& a = novo("ComputadorA");
  auto& b = novo("ComputadorB");
  escrever(a.pasta + "/Recebidos/a.pdf", apoio::aleatorio(5000, 3));
  ASSERT_NO_FATAL_FAILURE(mandar(a));
  ASSERT_NO_FATAL_FAILURE(receber(b));
  ASSERT_NO_FATAL_FAILURE(atrasarBlocos(1500));
  // The folder is opened before the thread starts, because the thread calls scBaixar directly and
  // nothing may switch folders under it.
  usar(b);
  Resultado<int> r = 0;
  std::thread t([&] { r = scBaixar(seg, {}); });
  const bool comecou = aparece(b.pasta + "/Recebidos/a.pdf.parcial");
  escrever(b.pasta + "/Recebidos/a.pdf", "feito aqui enquanto baixava");
  t.join();
  // Checked only after the join: a fatal assertion returns from the test, and destroying a thread
  // that is still joinable ends the whole process.
  ASSERT_TRUE(comecou);
  ASSERT_TRUE(r) << r.error().msg;
  EXPECT_EQ(*r, 0);
  EXPECT_EQ(apoio::lerTudo(b.pasta + "/Recebidos/a.pdf"), "feito aqui enquanto baixava");
  EXPECT_FALSE(fs::exists(b.pasta + "/Recebidos/a.pdf.parcial"));
  auto e = entrada(b, "Recebidos/a.pdf");
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->falta);
  // As with any local version that wins, the zero time leaves it for the next scan to send.
  EXPECT_EQ(e->m, 0);
  EXPECT_NE(apoio::lerTudo(registro).find(
                "sincronização: Recebidos/a.pdf mudou neste computador enquanto a versão de outro baixava; fica o daqui"),
            std::string::npos);
}

TEST_F(Baixar, ApagarOExameDuranteODownloadParaEMarcaApagados) {
  auto& a = novo("ComputadorA");
  auto& b = novo("ComputadorB");
  for (int i = 1; i <= 3; ++i)
    escrever(a.pasta + "/Tomografias/exame-0001/0000" + std::to_string(i) + "_c.dcm", "corte " + std::to_string(i));
  ASSERT_NO_FATAL_FAILURE(mandar(a));
  // A's mark from before the removal, used below both as the lower bound for the folder's mark and
  // as the mark of a late entry.
  const std::string antiga = entrada(a, "Tomografias/exame-0001/00001_c.dcm")->h;
  ASSERT_NO_FATAL_FAILURE(receber(b));
  ASSERT_NO_FATAL_FAILURE(atrasarBlocos(30000));  // longer than the wait: only the cancel ends it
  usar(b);
  const std::string exame = b.pasta + "/Tomografias/exame-0001";
  Resultado<int> r = 0;
  std::thread t([&] { r = scBaixar(seg, {}); });
  const bool comecou = aparece(exame + "/00001_c.dcm.parcial");
  // Asks the downloads below the folder to stop, waits up to 10 s for them, then removes it. The
  // blocks are held for 30 s, so success within the limit means the cancel cut the request short.
  auto apagado = scApagarPasta(exame, 10s);
  t.join();
  ASSERT_TRUE(comecou);
  ASSERT_TRUE(apagado) << apagado.error().msg;
  ASSERT_TRUE(r) << r.error().msg;
  EXPECT_EQ(*r, 0);
  EXPECT_FALSE(fs::exists(exame));
  EXPECT_TRUE(fs::is_directory(b.pasta + "/Tomografias"));
  EXPECT_NE(apoio::lerTudo(registro).find("sincronização: o download de Tomografias/exame-0001/00001_c.dcm parou"),
            std::string::npos);
  {
    std::lock_guard g(sincTrava);
    scCarregar();
    // Every slice gets its own deletion, including those whose download had not begun: "null" in
    // the queue to tell the others, x in the local table.
    for (int i = 1; i <= 3; ++i) {
      const std::string c = "Tomografias/exame-0001/0000" + std::to_string(i) + "_c.dcm";
      ASSERT_TRUE(scFila.contains("_arq/" + c)) << c;
      EXPECT_EQ(scFila["_arq/" + c].v, "null");
      EXPECT_TRUE(scArquivos[c].x);
    }
    // The key ending in a slash covers the whole folder, so it also decides about files that have
    // no entry here yet.
    ASSERT_TRUE(scTabelas.marcas.contains("_arq/Tomografias/exame-0001/"));
    EXPECT_GT(scTabelas.marcas["_arq/Tomografias/exame-0001/"], antiga);
    EXPECT_FALSE(scFila.contains("_arq/Tomografias/exame-0001/")) << "the folder mark is never sent";
    EXPECT_TRUE(scApagando.empty());
    EXPECT_TRUE(scBaixando.empty());

    // an entry made before the removal, for a new file of that folder, is refused; the same
    // mark elsewhere is taken
    auto vazio = [&](const std::string& id) {
      ScMud m;
      m.k = "_arq";
      m.id = id;
      // An empty file has no block to fetch, so whether the entry is taken depends on its path and
      // mark alone.
      m.v = R"({"b":[],"t":0})";
      m.h = antiga;
      return m;
    };
    ASSERT_TRUE(scAplicarDeForaDe({vazio("Tomografias/exame-0001/00009_c.dcm"), vazio("Recebidos/outro.pdf")}, false));
    EXPECT_FALSE(scArquivos.contains("Tomografias/exame-0001/00009_c.dcm"));
    EXPECT_TRUE(scArquivos.contains("Recebidos/outro.pdf"));
  }
  // the deletions reach A
  ASSERT_NO_FATAL_FAILURE(quieto());
  // A went first in quieto's round, before B sent the deletions, so this pull is the one that
  // brings them.
  ASSERT_NO_FATAL_FAILURE(receber(a));
  EXPECT_FALSE(fs::exists(a.pasta + "/Tomografias/exame-0001/00002_c.dcm"));
}

TEST_F(Baixar, RemocaoQueFalhaDizSeForamOsDownloads) {
  auto& b = novo("ComputadorB");
  const std::string exame = b.pasta + "/Tomografias/exame-0002";
  // One row of the table: the expected motivo is "baixando" when the error names a partial file,
  // in whatever letter case, or when a download outlasted the wait; otherwise it is empty and only
  // the message tells what happened.
  struct Caso {
    std::string nome;
    bool downloadPara;  // the download under way finishes once it is cancelled
    std::string erro;
    std::string motivo;
  };
  const std::vector<Caso> casos = {
      {"erro comum", true, "Tomografias/exame-0002/00001_c.dcm: Operação não permitida", ""},
      {"erro num .parcial", true, "Tomografias/exame-0002/00001_c.dcm.PARCIAL: Dispositivo ocupado", "baixando"},
      {"download não parou", false, "Tomografias/exame-0002: Diretório não vazio", "baixando"},
  };
  scPreencherGanchos();
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Written anew in each turn, since the replaced removal below deletes the first file every
    // time.
    escrever(exame + "/00001_c.dcm", "um");
    escrever(exame + "/00002_c.dcm", "dois");
    ASSERT_TRUE(scVarrer(seg, {}));
    // Plays a download under way without any request: the removal finds it in scBaixando, asks it
    // to stop through parar and waits on acabou. It is shared because the table and the thread
    // below both use it.
    auto d = std::make_shared<ScDownload>();
    {
      std::lock_guard g(sincTrava);
      scBaixando[exame + "/00003_c.dcm"] = d;
    }
    std::thread fim([&] {
      while (!d->parar.get_token().stop_requested()) std::this_thread::sleep_for(1ms);
      // When this is not set, the removal has to give up waiting after its 50 ms and go on with
      // the download still registered.
      if (c.downloadPara) d->acabou.set_value();
    });
    // the removal takes the first file, then fails
    scRemoverPasta = [&](const std::string& pasta) -> Resultado<void> {
      EXPECT_EQ(pasta, exame);
      // Leaves the folder half removed, the state from which the entries have to be put right.
      fs::remove(exame + "/00001_c.dcm");
      return falha(c.erro);
    };
    // Called through the hook and with a trailing slash; the replaced function above checks that
    // the path reaches it without the slash.
    auto r = gancho::scApagarPasta(exame + "/", c.downloadPara ? 10s : 50ms);
    // The thread leaves its loop only on a stop request, so this join also shows that the removal
    // asked for one.
    fim.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().msg, c.erro);
    EXPECT_EQ(r.error().motivo, c.motivo);
    auto um = entrada(b, "Tomografias/exame-0002/00001_c.dcm"), dois = entrada(b, "Tomografias/exame-0002/00002_c.dcm");
    ASSERT_TRUE(um && dois);
    EXPECT_TRUE(um->falta) << "what went comes back from the block store";
    EXPECT_EQ(um->m, 0);
    EXPECT_FALSE(dois->falta);
    // The scan had queued this file's content; a failed removal must not turn that into a deletion
    // that would reach the other computers.
    EXPECT_NE(fila(b)["_arq/Tomografias/exame-0002/00002_c.dcm"].v, "null") << "no deletion recorded";
    // entrada and fila take this lock themselves, so it is taken only after the last call to them.
    std::lock_guard g(sincTrava);
    EXPECT_TRUE(scApagando.empty());
    scBaixando.clear();
    // With the entry gone, the next turn's scan meets the rewritten file as a new one instead of
    // one marked missing.
    scArquivos.erase("Tomografias/exame-0002/00001_c.dcm");
  }
}

TEST_F(Baixar, EntradasHostisNaoEscrevemForaDaPastaDeDados) {
  auto& a = novo("ComputadorA");
  auto& b = novo("ComputadorB");
  escrever(a.pasta + "/Recebidos/ok.pdf", "conteúdo de A");
  ASSERT_NO_FATAL_FAILURE(mandar(a));
  // A real entry whose block the service does hold, so the hostile entries built from it can only
  // be stopped by their path.
  const ScArq modelo = *entrada(a, "Recebidos/ok.pdf");

  // on B: "Recebidos" is a link to a folder outside, which holds a file B recorded once
  const std::string fora = local + "/fora";
  escrever(fora + "/guardado.pdf", "fora da pasta de dados");
  fs::create_directory_symlink(fora, b.pasta + "/Recebidos");
  usar(b);
  {
    std::lock_guard g(sincTrava);
    scCarregar();
    ScArq guardado;
    // Size and time agree with the file outside, so the deletion below would find it unchanged and
    // entitled to go; only noticing the link keeps it.
    guardado.t = int64_t(fs::file_size(fora + "/guardado.pdf"));
    guardado.m = mtime(fora + "/guardado.pdf");
    guardado.h = modelo.h;
    scArquivos["Recebidos/guardado.pdf"] = guardado;
  }
  ASSERT_NO_FATAL_FAILURE(receber(b));
  // Taken after the pull and without B's Nuvem folder, whose tables may change while entries are
  // refused.
  const std::string antes = retrato(local, b.pasta + "/Nuvem");
  // Climbing with "..", hidden parts, a colon, backslashes, a control character, a top folder that
  // is not synced, a synced folder with no file name and an absolute path. The last name is well
  // formed, but its folder is the link.
  const std::vector<std::string> hostis = {"Recebidos/../../fora/x.pdf", "Tomografias/../../x.pdf", ".oculto/x.pdf",
                                           "Tomografias/.x/y.dcm", "Tomografias/a:b.dcm", "Tomografias\\..\\x.dcm",
                                           "Tomografias/a\x01.dcm", "Outra/x.pdf", "Tomografias", "/etc/x",
                                           "Recebidos/novo.pdf"};
  {
    std::lock_guard g(sincTrava);
    scCarregar();
    // arriving from another computer, as a sync batch would bring them
    std::vector<ScMud> lista;
    for (const auto& h : hostis) {
      ScMud m;
      m.k = "_arq";
      m.id = h;
      // One block covers the whole file, so both sizes are equal: the 14 bytes of "conteúdo de A"
      // give {"b":[{"i":"<id>","t":14}],"t":14}.
      m.v = R"({"b":[{"i":")" + modelo.b[0].i + R"(","t":)" + std::to_string(modelo.t) + "}],\"t\":" +
            std::to_string(modelo.t) + "}";
      m.h = scMarca("ComputadorZ");
      lista.push_back(m);
    }
    ScMud apaga;
    apaga.k = "_arq";
    apaga.id = "Recebidos/guardado.pdf";
    apaga.v = "null";
    apaga.h = scMarca("ComputadorZ");
    lista.push_back(apaga);
    // Unacceptable entries are passed over; they do not make the batch fail.
    ASSERT_TRUE(scAplicarDeForaDe(lista, false));
    // and, as a damaged file list could hold them, straight in the table
    for (const auto& h : hostis) {
      // Goes round the checks made on arrival, so the download step has to refuse these paths by
      // itself.
      ScArq e = modelo;
      e.falta = true;
      e.m = 0;
      scArquivos[h] = e;
    }
    ScArq blocoRuim = modelo;
    blocoRuim.falta = true;
    // The file's path is fine here; it is the block id, which becomes part of the request's
    // address, that would lead to another route of the service.
    blocoRuim.b[0].i = "../../../api/conta";
    scArquivos["Tomografias/exame-0003/00001_c.dcm"] = blocoRuim;
  }
  n.esquecerPedidos();
  // B is already open, so baixar does not reopen it; reopening would read the tables from the
  // files again and could lose the entries just placed in memory.
  auto r = baixar(b);
  ASSERT_TRUE(r) << r.error().msg;
  EXPECT_EQ(*r, 0);
  EXPECT_EQ(retrato(local, b.pasta + "/Nuvem"), antes);
  EXPECT_TRUE(blocosBaixados().empty());
  EXPECT_EQ(apoio::lerTudo(fora + "/guardado.pdf"), "fora da pasta de dados");
  EXPECT_NE(apoio::lerTudo(registro).find("sincronização: a pasta Recebidos é um atalho para outro lugar"),
            std::string::npos);
}

// Blocks the service lost or holds damaged: each such file is asked for once and named (log and
// the page's state), the other files of the step still come, a later step asks for none of them
// again, and a newer version of a lost file comes as usual.
TEST_F(Baixar, ArquivoPerdidoNaNuvemENomeadoUmaVezEOsOutrosChegam) {
  auto& a = novo("ComputadorA");
  auto& b = novo("ComputadorB");
  // estragar receives the path of the block as the service stores it and damages it there, behind
  // the service's back.
  struct Caso {
    std::string caminho;
    std::function<void(const std::string& blob)> estragar;
  };
  const std::vector<Caso> casos = {
      {"Recebidos/b-sumiu.pdf", [](const std::string& f) { fs::remove(f); }},
      {"Recebidos/d-curto.pdf", [](const std::string& f) { fs::resize_file(f, fs::file_size(f) - 1); }},
      {"Tomografias/exame-0001/00001_c.dcm",  // one byte flipped: only the program sees it
       [](const std::string& f) {
         std::string x = apoio::lerTudo(f);
         x[x.size() / 2] ^= 1;
         escrever(f, x);
       }},
  };
  // In path order these lie between the damaged files, so a step that stopped at the first loss
  // would leave some of them behind.
  const std::vector<std::string> bons = {"Recebidos/a.pdf", "Recebidos/c.pdf", "Tomografias/exame-0001/00002_c.dcm"};
  int semente = 1;
  for (const auto& c : casos) escrever(a.pasta + "/" + c.caminho, apoio::aleatorio(5000 + semente, semente++));
  for (const auto& c : bons) escrever(a.pasta + "/" + c, apoio::aleatorio(5000 + semente, semente++));
  ASSERT_NO_FATAL_FAILURE(mandar(a));
  ASSERT_NO_FATAL_FAILURE(receber(b));
  std::map<std::string, std::string> bloco;
  for (const auto& c : casos) {
    auto e = entrada(b, c.caminho);
    // Each file fits in one block, so damaging that block harms this file and no other.
    ASSERT_TRUE(e && e->falta && e->b.size() == 1) << c.caminho;
    bloco[c.caminho] = e->b[0].i;
    c.estragar(n.dados() + "/blobs/nuvem/" + conta + "/" + e->b[0].i.substr(0, 2) + "/" + e->b[0].i);
  }
  auto pedidosDe = [&](const std::string& id) {
    // Unlike blocosBaixados this counts repeats: each matching request adds 1.
    size_t k = 0;
    for (auto& p : n.pedidos()) k += p["metodo"] == "GET" && p["caminho"] == "/api/nuvem/bloco/" + id;
    return k;
  };
  auto linhasDoLog = [&](const std::string& caminho) {
    // Stops before the reason, which may differ from one kind of damage to another.
    const std::string log = apoio::lerTudo(registro), procura = "sincronização: " + caminho + " não dá para baixar: ";
    size_t k = 0;
    for (size_t i = log.find(procura); i != std::string::npos; i = log.find(procura, i + 1)) ++k;
    return k;
  };

  // Cleared once, before both steps, so a count still at 1 after the second step shows that it
  // asked for nothing again.
  n.esquecerPedidos();
  for (int passo = 0; passo < 2; ++passo) {
    auto r = baixar(b);
    ASSERT_TRUE(r) << r.error().msg;
    EXPECT_EQ(*r, passo == 0 ? 3 : 0) << "step " << passo;
    for (const auto& c : casos) {
      EXPECT_EQ(pedidosDe(bloco[c.caminho]), 1u) << c.caminho << ": asked once";
      EXPECT_EQ(linhasDoLog(c.caminho), 1u) << c.caminho << ": named once";
      EXPECT_FALSE(fs::exists(b.pasta + "/" + c.caminho)) << c.caminho;
      // The entry stays marked missing, since the file is still not here; the loss is kept apart
      // from that, which is why baixando can be 0 below.
      EXPECT_TRUE(entrada(b, c.caminho)->falta) << c.caminho;
    }
    for (const auto& c : bons) EXPECT_EQ(sha256sum(b.pasta + "/" + c), sha256sum(a.pasta + "/" + c)) << c;
    usar(b);
    ojson pagina = scEstadoPagina();
    EXPECT_EQ(pagina["perdidos"], (ojson{"Recebidos/b-sumiu.pdf", "Recebidos/d-curto.pdf",
                                         "Tomografias/exame-0001/00001_c.dcm"}))
        << pagina.dump();
    EXPECT_EQ(pagina["baixando"], 0) << "a lost file is not on its way";
  }
  EXPECT_EQ(retrato(b.pasta, "/nada").find(".parcial"), std::string::npos);

  // a newer version of a lost file comes as any other
  escrever(a.pasta + "/Recebidos/b-sumiu.pdf", "de novo, em A");
  fs::last_write_time(a.pasta + "/Recebidos/b-sumiu.pdf", fs::file_time_type::clock::now() + 5s);
  ASSERT_NO_FATAL_FAILURE(mandar(a));
  ASSERT_NO_FATAL_FAILURE(receber(b));
  auto r = baixar(b);
  ASSERT_TRUE(r) << r.error().msg;
  // The new content has a block of its own, so the earlier loss does not hold it back; the other
  // two stay lost and are not counted.
  EXPECT_EQ(*r, 1);
  EXPECT_EQ(apoio::lerTudo(b.pasta + "/Recebidos/b-sumiu.pdf"), "de novo, em A");
  usar(b);
  EXPECT_EQ(scEstadoPagina()["perdidos"], (ojson{"Recebidos/d-curto.pdf", "Tomografias/exame-0001/00001_c.dcm"}));
}
