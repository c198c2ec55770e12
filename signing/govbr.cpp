/*
 * Takes a PDF through signing on the gov.br site, a step the user carries out in the browser. A
 * prepared PDF is saved to a folder and recorded in govbr.json with its hash, marker and time; the
 * signed copy comes back through the download folders, which are searched, or as an upload. Both
 * ways end in the same check, which verifies the signature and that the PDF is the recorded
 * document, then stores it and completes the record. One lock covers each reading and rewriting of
 * the JSON but not the slow PDF checks; another guards the memory of refused downloads. Preparing
 * comes first, since searching and checking an upload need the record.
 */
#include "signing/govbr.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <tuple>

#include "base/arquivo.hpp"
#include "base/config.hpp"
#include "base/arquivo_sistema.hpp"
#include "base/falhas.hpp"
#include "base/json.hpp"
#include "base/relogio.hpp"
#include "base/resposta.hpp"
#include "base/resumo.hpp"
#include "base/texto.hpp"
#include "base/trava_ordenada.hpp"
#include "data/pasta_conta.hpp"
#include "plataforma/abrir.hpp"
#include "plataforma/sistema.hpp"
#include "signing/govbr_pdf.hpp"

namespace fs = std::filesystem;

namespace {

// Held from govbrLer to govbrGravar whenever the map is changed: the whole file is rewritten, so a
// change made in between by another request would be lost.
TravaOrdenada govbrTrava{posto::modulo, "govbrTrava"};

constexpr size_t limitePreparar = 52428800;  // 50 MiB
// Higher than the limit for preparing, because a signed PDF is the prepared one plus what the
// signature appends.
constexpr size_t limiteConferir = 62914560;  // 60 MiB
const char* naoPreparado = "este documento não foi preparado para assinar pelo gov.br";
// govbrProcurar recognises this refusal by the words "não é este documento"; a new wording has to
// keep them or change the search as well.
const char* outroDocumento = "este PDF assinado não é este documento";

std::string pastaGovbr() { return textoDoCaminho(caminhoFs(pastaDados()) / "Assinatura gov.br"); }
std::string arqGovbr() { return pastaGovbr() + "/govbr.json"; }
std::string paraAssinar() { return pastaGovbr() + "/Para assinar"; }
std::string assinados() { return pastaGovbr() + "/Assinados"; }
// doc becomes part of the path as it is, so it has to have passed docValido, as the routes ensure.
std::string arqGovbrAssinado(const std::string& doc) { return assinados() + "/" + doc + ".pdf"; }

std::string enderecoAssinador() { return envOu("TAVIK_GOVBR_ASSINADOR", "https://assinador.iti.br/"); }

// Letters, digits, '_' and '-' only, 1 to 80 of them: with no dot or slash, the id cannot lead out
// of the folder when it becomes a file name.
bool docValido(const std::string& d) {
  static const std::regex forma("^[A-Za-z0-9_-]{1,80}$");
  return std::regex_match(d, forma);
}

bool marcaValida(const std::string& doc, const std::string& m) {
  static const std::regex forma("^tavik-doc:[A-Za-z0-9_-]{1,80}-[a-z0-9]{1,16}$");
  // The pattern accepts the marker of any document, so the prefix ties it to this one: for doc
  // "ab", "tavik-doc:ab-x1" passes and "tavik-doc:cd-x1" does not.
  return std::regex_match(m, forma) && m.starts_with("tavik-doc:" + doc + "-");
}

ojson paraJSON(const govbrPendente& p) {
  ojson j = {{"doc", p.doc}, {"marca", p.marca}, {"nome", p.nome}, {"sha", p.sha}, {"tam", p.tam}, {"quando", p.quando}};
  // titular and feito are written only once there is a signature; a record without feito is still
  // waiting for one.
  if (!p.titular.empty()) j["titular"] = p.titular;
  if (!p.feito.empty()) j["feito"] = p.feito;
  return j;
}

// A missing or unreadable file, or one that is not an object, gives an empty map, so its documents
// count as not prepared. Entries that are not objects are skipped.
std::map<std::string, govbrPendente> govbrLer() {
  std::map<std::string, govbrPendente> r;
  auto v = lerJSONValor(arqGovbr());
  if (!v || !v->is_object()) return r;
  for (auto& [k, x] : v->items()) {
    if (!x.is_object()) continue;
    govbrPendente p;
    membroSemCaixa(x, "doc", p.doc);
    membroSemCaixa(x, "marca", p.marca);
    membroSemCaixa(x, "nome", p.nome);
    membroSemCaixa(x, "sha", p.sha);
    membroSemCaixa(x, "tam", p.tam);
    membroSemCaixa(x, "quando", p.quando);
    membroSemCaixa(x, "titular", p.titular);
    membroSemCaixa(x, "feito", p.feito);
    r[k] = p;
  }
  return r;
}

Resultado<void> govbrGravar(const std::map<std::string, govbrPendente>& m) {
  if (falhaInjetada("govbr-json")) return falha("falha injetada ao gravar govbr.json");
  ojson j = ojson::object();
  for (const auto& [k, p] : m) j[k] = paraJSON(p);
  return gravarJSON(arqGovbr(), j);
}

// Goes into quando and feito; govbrProcurar parses quando back to decide which downloads are
// recent enough.
std::string agoraLocal() { return textoRFC3339(relogio::agoraSistema(), false); }

// The page's name made safe for a file: no separators or reserved characters, at most 120 bytes.
std::string nomeLimpo(std::string n) {
  // Control characters go as well. "a/b.pdf" becomes "a b"; the extension is taken off here
  // because rotaPreparar adds it after a possible number.
  for (char& c : n)
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 32) c = ' ';
  if (n.ends_with(".pdf")) n.resize(n.size() - 4);
  n = aparado(n);
  if (n.empty()) n = "Documento";
  if (n.size() > 120) {
    // The limit counts bytes, and UTF-8 uses several for an accented letter. If the cut leaves
    // only the first byte of a "ç" at the end, that byte goes too and 119 remain.
    n.resize(120);
    // a character is not cut in half
    while (!n.empty() && (static_cast<unsigned char>(n.back()) & 0xC0) == 0x80) n.pop_back();
    if (!n.empty() && static_cast<unsigned char>(n.back()) >= 0xC0) n.pop_back();
  }
  return n;
}

bool mesmoSemCaixa(std::string a, std::string b) {
  // The cast matters: std::tolower is undefined for negative values, which bytes of accented
  // letters are where char is signed.
  auto baixa = [](std::string& s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  };
  baixa(a);
  baixa(b);
  return a == b;
}

// The signed PDF is an incremental update of the prepared one (its end markers aside), or at
// least carries its marker.
bool govbrMesmoDoc(std::string_view assinado, const std::optional<std::string>& preparado, const govbrPendente& p) {
  if (preparado) {
    // An incremental update keeps the old bytes and appends, so the prepared PDF has to be a
    // prefix. Its tail may be rewritten, so the trailing end marker is left out: a file ending in
    // "1234\n%%EOF\n" is compared only up to "1234".
    std::string_view base = *preparado;
    while (!base.empty() && std::string_view("\r\n \t%EOF").find(base.back()) != std::string_view::npos)
      base.remove_suffix(1);
    if (assinado.starts_with(base)) return true;
  }
  // The empty marker is excluded because find("") succeeds in any text and would accept every PDF.
  return !p.marca.empty() && assinado.find(p.marca) != std::string_view::npos;
}

// Verdicts of candidates refused as another document, by path, size and modification time: the
// search every 2 s does not check them again.
std::mutex outrosTrava;  // leaf: taken alone
// The key also holds the prepared file's hash, so preparing the document again makes the earlier
// refusals irrelevant. It lives in memory only and starts empty with the process.
std::map<std::tuple<std::string, std::string, long long, long long>, bool> outros;


// quando is the time this computer took in the signature, not the time stated inside the PDF.
void respostaPronta(Resposta& r, const govbrPendente& p) {
  jsonResp(r, 200, ojson{{"pronto", true}, {"titular", p.titular}, {"quando", p.feito}});
}

}  // namespace

std::vector<std::string> pastaDownloads() {
  // The variable replaces the user's folders only when edicao is empty; otherwise it is ignored.
  if (edicao.empty()) {
    std::string so = envOu("TAVIK_DOWNLOADS", "");
    if (!so.empty()) return {so};
  }
  return pastasDownloadUsuario();
}

// Used for uploads, for downloads and for a signed file found without its record. It returns the
// completed record, and nothing is stored unless both the signature and the document match.
Resultado<govbrPendente> govbrConferir(const std::string& doc, const std::string& assinado) {
  govbrPendente p;
  {
    std::lock_guard g(govbrTrava);
    auto m = govbrLer();
    auto it = m.find(doc);
    if (it == m.end()) return falha(naoPreparado);
    p = it->second;
  }
  std::optional<std::string> preparado;
  // A prepared file counts only while its hash is the recorded one. If it is gone or was changed,
  // preparado stays empty and the marker alone has to identify the document.
  if (auto b = lerArquivo(paraAssinar() + "/" + p.nome); b && hexSHA256(*b) == p.sha) preparado = std::move(*b);
  auto a = conferirAssinaturaPDF(assinado);
  if (!a) return std::unexpected(a.error());
  if (!govbrMesmoDoc(assinado, preparado, p)) return falha(outroDocumento);
  if (auto e = criarPasta(assinados()); !e) return std::unexpected(e.error());
  if (falhaInjetada("govbr-assinado")) return falha("falha injetada ao gravar o PDF assinado");
  // Written before the record, so feito never appears for a signed file that was not saved.
  if (auto e = escreverAtomico(arqGovbrAssinado(doc), assinado); !e) return std::unexpected(e.error());
  (void)falhaInjetada("govbr-depois-assinado");  // a kill here: the search answers from the file
  std::lock_guard g(govbrTrava);
  // The lock was free during the check, so the map is read again rather than writing back an old
  // copy. try_emplace uses the record now there and falls back on p if it has gone.
  auto m = govbrLer();
  govbrPendente& q = m.try_emplace(doc, p).first->second;
  q.titular = a->Titular;
  q.feito = agoraLocal();
  (void)govbrGravar(m);  // the signed file stands; the next search finds it again
  std::error_code ec;
  // Only a file whose hash matched is removed; a changed one is left alone.
  if (preparado) fs::remove(caminhoFs(paraAssinar() + "/" + p.nome), ec);
  return q;
}

// Tries the cheapest answer first: a finished record, then a stored signed file, then the
// downloads. The pair holds either the record or an error; both empty means that no signed copy
// has turned up yet.
std::pair<std::optional<govbrPendente>, std::optional<Erro>> govbrProcurar(const std::string& doc) {
  govbrPendente p;
  {
    std::lock_guard g(govbrTrava);
    auto m = govbrLer();
    auto it = m.find(doc);
    if (it == m.end()) return {std::nullopt, Erro(naoPreparado)};
    p = it->second;
  }
  std::error_code ec;
  if (!p.feito.empty() && fs::is_regular_file(caminhoFs(arqGovbrAssinado(doc)), ec)) return {p, std::nullopt};
  // a signed file kept without its record (the process ended between the two): taken again
  if (auto b = lerArquivo(arqGovbrAssinado(doc)))
    if (auto r = govbrConferir(doc, *b)) return {*r, std::nullopt};
  auto desde = lerRFC3339(p.quando).value_or(relogio::Instante::min());
  // Files modified up to 2 s before the preparation still count: prepared at 10:00:00, the bound
  // is 09:59:58. An unreadable time means no bound, and it is handled apart because subtracting
  // from the minimum would overflow.
  long long limite = desde == relogio::Instante::min()
                         ? std::numeric_limits<long long>::min()
                         : std::chrono::duration_cast<std::chrono::nanoseconds>((desde - std::chrono::seconds(2)).time_since_epoch()).count();
  struct Candidato {
    std::string caminho;
    long long mtime, tam;
  };
  std::vector<Candidato> cands;
  for (const auto& pasta : pastaDownloads()) {
    for (auto it = fs::directory_iterator(caminhoFs(pasta), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::string c = textoDoCaminho(it->path()), ext = textoDoCaminho(it->path().extension());
      struct stat st{};
      if (!mesmoSemCaixa(ext, ".pdf") || ::stat(c.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      // Size and time are filtered from stat alone, before any file is read into memory.
      if ((unsigned long long)st.st_size >= limiteConferir || modificadoNs(st) < limite) continue;
      cands.push_back({c, modificadoNs(st), (long long)st.st_size});
    }
    ec.clear();
  }
  // Newest first, so the latest signed copy wins when the same document was downloaded more than
  // once.
  std::sort(cands.begin(), cands.end(), [](const Candidato& a, const Candidato& b) { return a.mtime > b.mtime; });
  std::optional<Erro> ultimo;
  for (const auto& c : cands) {
    // A file replaced under the same name gets another size or time, and so a new key and a new
    // check.
    auto chave = std::make_tuple(doc + "\n" + p.sha, c.caminho, c.tam, c.mtime);
    {
      std::lock_guard g(outrosTrava);
      if (outros.contains(chave)) continue;
    }
    auto b = lerArquivo(c.caminho);
    // A PDF signature states the bytes it covers in /ByteRange; without that word there is nothing
    // to verify, and the full check is spared.
    if (!b || b->find("/ByteRange") == std::string::npos) continue;
    auto r = govbrConferir(doc, *b);
    if (r) return {*r, std::nullopt};
    // Only the verdict "another document" is remembered. Other failures may pass, as with a
    // download still being written, so those files are checked again at the next search.
    if (r.error().msg.find("não é este documento") != std::string::npos) {
      std::lock_guard g(outrosTrava);
      outros[chave] = true;
      continue;
    }
    // Reported only if no candidate passes. As the list runs from newest to oldest, the error kept
    // is that of the oldest failing file.
    ultimo = r.error();
  }
  return {std::nullopt, ultimo};
}

namespace {

// Every route reads "doc" first; a bad one ends the request before anything else.
bool docDoPedido(Pedido& p, Resposta& r, std::string& doc) {
  doc = p.parametro("doc");
  if (docValido(doc)) return true;
  textoResp(r, 400, "documento inválido");
  return false;
}

void rotaPreparar(Pedido& p, Resposta& r) {
  std::string doc;
  if (!docDoPedido(p, r, doc)) return;
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  auto corpo = p.corpo(limitePreparar);
  if (!corpo && corpo.error().msg == "pedido grande demais") return textoResp(r, 400, "o arquivo passa de 50 MB");
  if (!corpo || !corpo->starts_with("%PDF-")) return textoResp(r, 400, "o arquivo não é um PDF");
  std::string marca = p.parametro("marca");
  // A marker that is not in the PDF could never be found in the signed copy, so it is not
  // recorded; the comparison with the prepared file then decides alone.
  if (corpo->find(marca) == std::string::npos) marca.clear();
  std::string base = nomeLimpo(p.parametro("nome"));
  std::error_code ec;
  (void)criarPasta(paraAssinar());

  // Held from the choice of the name until the record is saved, so two requests cannot settle on
  // the same name.
  std::unique_lock g(govbrTrava);
  auto m = govbrLer();
  std::string nome = base + ".pdf";
  for (int n = 2;; ++n) {
    // The document's own record is left out, so preparing it again reuses its name. If another one
    // has "Contrato.pdf", this becomes "Contrato (2).pdf", then "(3)". Case is ignored because
    // some file systems treat such names as one file.
    bool usado = std::any_of(m.begin(), m.end(), [&](const auto& x) { return x.first != doc && mesmoSemCaixa(x.second.nome, nome); });
    if (!usado) break;
    nome = base + " (" + std::to_string(n) + ").pdf";
  }
  std::string arquivo = paraAssinar() + "/" + nome;
  if (falhaInjetada("govbr-preparar")) return textoResp(r, 500, "falha injetada ao gravar o arquivo para assinar");
  if (auto e = escreverAtomico(arquivo, *corpo); !e) return textoResp(r, 500, e.error().msg);
  std::optional<std::string> antigo;
  if (auto it = m.find(doc); it != m.end()) antigo = it->second.nome;
  // The empty titular and feito undo an earlier signature: the document waits for a new one.
  m[doc] = govbrPendente{doc, marca, nome, hexSHA256(*corpo), (long long)corpo->size(), agoraLocal(), "", ""};
  // On failure an empty antigo also differs from nome, so a first preparation's file is removed.
  // With the same name the file stays, because the older record still points to it.
  if (auto e = govbrGravar(m); !e) {
    // no file to sign is left without its record
    if (antigo != nome) fs::remove(caminhoFs(arquivo), ec);
    return textoResp(r, 500, e.error().msg);
  }
  // only once the record names the new file: the older one and the earlier signature go
  if (antigo && *antigo != nome) fs::remove(caminhoFs(paraAssinar() + "/" + *antigo), ec);
  // If it stayed, the next search would find the earlier signed file and try it against the new
  // record.
  fs::remove(caminhoFs(arqGovbrAssinado(doc)), ec);
  // Released before other programs are started, so a slow desktop does not hold up the other
  // requests.
  g.unlock();
  if (p.parametro("abrir") != "0") {
    mostrarArquivo(arquivo);
    (void)abrirURL(enderecoAssinador());
  }
  jsonResp(r, 200, ojson{{"arquivo", arquivo}, {"pasta", paraAssinar()}});
}

void rotaProcurar(Pedido& p, Resposta& r) {
  std::string doc;
  if (!docDoPedido(p, r, doc)) return;
  auto [achado, erro] = govbrProcurar(doc);
  if (achado) return respostaPronta(r, *achado);
  // Still status 200: the page asks repeatedly, and a failed candidate does not end the wait.
  if (erro) return jsonResp(r, 200, ojson{{"pronto", false}, {"erro", erro->msg}});
  jsonResp(r, 200, ojson{{"pronto", false}});
}

void rotaConferir(Pedido& p, Resposta& r) {
  std::string doc;
  if (!docDoPedido(p, r, doc)) return;
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  auto corpo = p.corpo(limiteConferir);
  if (!corpo) {
    bool grande = corpo.error().msg == "pedido grande demais";
    return jsonResp(r, 400, json{{"erro", grande ? "o arquivo passa de 60 MB" : corpo.error().msg}});
  }
  auto a = govbrConferir(doc, *corpo);
  if (!a) return jsonResp(r, 400, json{{"erro", a.error().msg}});
  respostaPronta(r, *a);
}

// Works without govbr.json: the stored PDF is verified again and compared with the marker the page
// sends. Here quando is the time found in the signature, or "" if it has none.
void rotaConferirArquivo(Pedido& p, Resposta& r) {
  std::string doc;
  if (!docDoPedido(p, r, doc)) return;
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  std::string marca = p.parametro("marca");
  if (!marcaValida(doc, marca)) return jsonResp(r, 400, json{{"erro", "marca do documento inválida"}});
  auto b = lerArquivo(arqGovbrAssinado(doc));
  // falta lets the page tell a PDF that has not arrived from one that failed the check.
  if (!b) return jsonResp(r, 404, json{{"falta", true}, {"erro", "o PDF assinado ainda não chegou a este computador"}});
  auto a = conferirAssinaturaPDF(*b);
  if (!a) return jsonResp(r, 400, json{{"erro", a.error().msg}});
  if (b->find(marca) == std::string::npos) return jsonResp(r, 400, json{{"erro", outroDocumento}});
  jsonResp(r, 200, ojson{{"pronto", true}, {"titular", a->Titular}, {"quando", a->Quando ? textoRFC3339(*a->Quando, true) : ""}});
}

void rotaArquivo(Pedido& p, Resposta& r) {
  std::string doc;
  if (!docDoPedido(p, r, doc)) return;
  auto b = lerArquivo(arqGovbrAssinado(doc));
  if (!b) return textoResp(r, 404, "o PDF assinado não está neste computador");
  r.set_content(std::move(*b), "application/pdf");
}

void rotaAbrirPasta(Pedido& p, Resposta& r) {
  std::string doc;
  if (!docDoPedido(p, r, doc)) return;
  // Only the name is copied under the lock; the file manager is started after it is released. A
  // document without a record opens no folder, yet the answer is still ok.
  std::optional<std::string> nome;
  {
    std::lock_guard g(govbrTrava);
    auto m = govbrLer();
    if (auto it = m.find(doc); it != m.end()) nome = it->second.nome;
  }
  if (nome) mostrarArquivo(paraAssinar() + "/" + *nome);
  if (p.parametro("site") == "1") (void)abrirURL(enderecoAssinador());
  jsonResp(r, 200, json{{"ok", true}});
}

}  // namespace

// The method is checked inside the handlers: preparar, conferir and conferir-arquivo accept only
// POST, the other three any method.
void govbrRotas(Roteador& r) {
  r.registrar("/assinatura/govbr/preparar", rotaPreparar);
  r.registrar("/assinatura/govbr/procurar", rotaProcurar);
  r.registrar("/assinatura/govbr/conferir", rotaConferir);
  r.registrar("/assinatura/govbr/conferir-arquivo", rotaConferirArquivo);
  r.registrar("/assinatura/govbr/arquivo", rotaArquivo);
  r.registrar("/assinatura/govbr/abrir-pasta", rotaAbrirPasta);
}
