// The routes of the local backups: "/backup", where the page posts them, and "/copias/".
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <regex>

#include "data/copias.hpp"
#include "data/copias_pastas.hpp"
#include "data/ganchos_dados.hpp"
#include "data/pasta_conta.hpp"
#include "base/arquivo.hpp"
#include "base/log.hpp"
#include "plataforma/relatorios.hpp"
#include "base/resposta.hpp"
#include "base/texto.hpp"

namespace fs = std::filesystem;

namespace {

// The "/copias/" routes answer "application/json" without a charset.
template <class J>
void jsonCopias(Resposta& r, const J& valor) {
  r.status = 200;
  r.set_content(jsonCompacto(valor) + "\n", "application/json");
}

void okTexto(Resposta& r) { r.set_content("ok", "text/plain; charset=utf-8"); }

// Nothing comes back for a missing header, a value such as "12a" or a number too large for long
// long; the size is then limited only while the body arrives.
std::optional<long long> tamanhoDeclarado(const Pedido& p) {
  if (!p.temCabecalho("Content-Length")) return std::nullopt;
  std::string v = p.cabecalho("Content-Length");
  long long n = 0;
  auto [fim, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || fim != v.data() + v.size()) return std::nullopt;
  return n;
}

// Reads and drops up to `limite` bytes of what is left of the body: after a refusal the page then
// gets the answer rather than a reset connection; a longer rest goes with the connection.
void descartar(Pedido& p, long long limite) {
  long long lidos = 0;
  p.receber([&](const char*, size_t n) { return (lidos += (long long)n) <= limite; });
}
// 1 MiB, or 1048576 bytes.
constexpr long long restoDescartado = 1 << 20;

// The body streams through receberCopia into a temporary file in the backup folder,
// guardarCopiaPronta puts that in its final place, and segundaCopia gets the result. Every refusal
// that depends on the request alone comes before the folder is touched.
void salvarBackup(Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  if (contaPorteiro()) return textoResp(r, 409, textoSemConta);
  const long long limite = limiteCopia();

  // a reception computer takes the page's backups and keeps none
  std::string papel = gancho::papelDoPedido ? gancho::papelDoPedido(p) : "titular";
  // Without the hook the role is "titular", so the backup is stored.
  if (papel == "recepcao") {
    descartar(p, limite);
    return okTexto(r);
  }

  // The common exit for failures. A message equal to copiaInvalida is logged but not reported. The
  // connection closes because part of the body may still be unread, and the next request on it
  // would start in the middle of those bytes. An error without a status becomes 500.
  auto falhou = [&](const Erro& e) {
    logar("backup: {}", e.msg);
    if (e.msg != copiaInvalida && gancho::relatar)
      gancho::relatar(std::string(relTipoPrograma), "cópia de segurança",
                      "a cópia automática não gravou: " + e.msg, "", "");
    r.set_header("Connection", "close");
    textoResp(r, e.status ? e.status : 500, e.msg);
  };
  // A body of exactly limite bytes passes; one byte more is refused here with 413.
  if (auto n = tamanhoDeclarado(p); n && *n > limite) {
    descartar(p, restoDescartado);
    Erro e{std::string(copiaGrandeDemais)};
    e.status = 413;
    return falhou(e);
  }

  // the folder that is open now; a switch meanwhile does not move this backup
  std::string dados = pastaDados(), conta = idDaPasta(), pasta = pastaBackupsPronta();
  // Hands the pieces to receptor until it refuses one, never calls it again after that, and drains
  // up to restoDescartado. The refused piece counts too: with pieces of 64 KiB, 16 are dropped and
  // the 17th ends the reading. The result is true only when the body came whole and no piece was
  // refused.
  auto corpo = [&p](const Receptor& receptor) {
    bool parou = false;
    long long descartados = 0;
    bool inteiro = p.receber([&](const char* d, size_t n) {
      if (!parou && receptor(d, n)) return true;
      parou = true;
      return (descartados += (long long)n) <= restoDescartado;
    });
    return inteiro && !parou;
  };
  // Received before backupTrava is taken, so a slow upload does not hold up other backups.
  auto tmp = receberCopia(pasta, corpo, limite);
  if (!tmp) return falhou(tmp.error());
  {
    // Held over both steps, so two backups finishing together do not mix their final file and
    // second copy.
    std::lock_guard trava(backupTrava);
    auto final = guardarCopiaPronta(pasta, *tmp);
    if (!final) return falhou(final.error());
    // Nothing that happens here changes the answer: the first copy is already in place.
    segundaCopia(*final, dados, conta);
  }
  okTexto(r);
}

// The folder of a place, empty when the place does not exist now.
std::string pastaCopias(const std::string& onde) {
  // The place is one of three fixed words and anything else gives an empty folder, so the text of
  // a request never becomes part of the path here.
  if (onde == "documentos") return pastaBackupsPronta();
  if (onde != "destino" && onde != "destino-antes") return "";
  std::string d = lerCopiasCfg().destino;
  if (d.empty()) return "";
  std::string pasta;
  if (onde == "destino") {
    pasta = pastaDoDestino(d);
  } else {
    std::string conta = idDaPasta();
    if (conta.empty() || conta == "-") return "";  // only where copies are kept per account
    // The level above the account's own "conta-" folder. With an empty account id "destino" is
    // already this folder, and its copies would be listed twice.
    pasta = textoDoCaminho(caminhoFs(d) / caminhoFs(nomePastaDestino));
  }
  std::error_code ec;
  return !pasta.empty() && fs::is_directory(caminhoFs(pasta), ec) ? pasta : "";
}

// lista and apagarAbertas walk these; a new place needs its word here and its folder in
// pastaCopias.
const std::array<std::string, 3> lugares = {"documentos", "destino", "destino-antes"};

void estado(Pedido&, Resposta& r) {
  copiasCfg cfg;
  {
    // Held only to read the settings: the searches of folders and drives below can be slow and run
    // without it.
    std::lock_guard trava(copiasTrava);
    cfg = lerCopiasCfg();
  }
  ojson sugestoes = ojson::array();
  for (const auto& l : locaisSugeridos())
    sugestoes.push_back(ojson{{"nome", l.nome}, {"caminho", l.caminho}});
  // Asking for the state also proves the backup folder, through pastaBackupsPronta; "documentos"
  // names the fallback folder when that proof fails.
  jsonCopias(r, ojson{{"destino", cfg.destino},
                      {"ultima", cfg.ultima},
                      {"erro", cfg.erro},
                      {"documentos", pastaBackupsPronta()},
                      {"oneDrive", documentosNoOneDrive()},
                      {"sugestoes", sugestoes}});
}

// An empty or absent "caminho" clears the second destination. Any other path must be absolute,
// exist and pass a test write in the account's subfolder before it is saved.
void destino(Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  auto corpo = corpoJSON(p, r, 64 * 1024);
  if (!corpo) return;
  std::string caminho;
  bool rede = false;
  if (!corpo->is_object()) return textoResp(r, 400, "pedido inválido");
  if (auto c = corpo->find("caminho"); c != corpo->end()) {
    if (!c->is_string()) return textoResp(r, 400, "pedido inválido");
    caminho = aparado(c->get<std::string>());
  }
  if (auto c = corpo->find("rede"); c != corpo->end()) {
    if (!c->is_boolean()) return textoResp(r, 400, "pedido inválido");
    rede = c->get<bool>();
  }
  // Tested on the text as it was sent, since limparCaminho may reduce the leading double slash to
  // one. The page repeats the request with "rede" true once the user confirms.
  if ((caminho.starts_with("\\\\") || caminho.starts_with("//")) && !rede)
    return textoResp(r, 409,
                     "A pasta " + caminho +
                         " é de outro computador da rede: as cópias com os dados dos pacientes vão para "
                         "lá. Confirme na tela para usar esta pasta.");

  std::lock_guard trava(copiasTrava);
  if (caminho.empty()) {
    if (auto g = gravarCopiasCfg({}); !g) return textoResp(r, 500, g.error().msg);
    return jsonCopias(r, ojson{{"destino", ""}});
  }
  caminho = limparCaminho(caminho);
  std::error_code ec;
  if (!caminhoFs(caminho).is_absolute())
    return textoResp(r, 400, "escolha uma pasta completa, por exemplo D:\\ ou C:\\Users\\voce\\OneDrive");
  // Comes before provarGravacao, which creates folders: a mistyped path or an unplugged drive must
  // not come into being through the test.
  if (!fs::is_directory(caminhoFs(caminho), ec)) return textoResp(r, 400, "a pasta " + caminho + " não existe");
  std::string alvo = pastaDoDestino(caminho);
  if (alvo.empty()) return textoResp(r, 409, textoSemConta);
  if (auto g = provarGravacao(alvo); !g)
    return textoResp(r, 400, "não consigo gravar em " + caminho + ": " + g.error().msg);
  // The two empty fields drop the last result and error, which belonged to the earlier
  // destination.
  if (auto g = gravarCopiasCfg({caminho, "", ""}); !g) return textoResp(r, 500, g.error().msg);
  jsonCopias(r, ojson{{"destino", caminho}});
}

void lista(Pedido&, Resposta& r) {
  struct Item {
    std::string onde, nome;
    long long tam;
    bool protegida;
  };
  std::vector<Item> itens;
  for (const auto& onde : lugares) {
    std::string pasta = pastaCopias(onde);
    if (pasta.empty()) continue;
    for (const auto& c : copiasNaPasta(pasta)) {
      std::error_code ec;
      auto tam = fs::file_size(caminhoFs(c), ec);
      if (ec) continue;
      auto cab = cabecalhoCopia(c);
      // A copy whose header cannot be read counts as unprotected: listed in the first two places,
      // left out of "destino-antes".
      bool protegida = cab && copiaProtegida(*cab);
      if (onde == "destino-antes" && !protegida) continue;  // other accounts' open copies are not ours
      itens.push_back({onde, textoDoCaminho(caminhoFs(c).filename()), (long long)tam, protegida});
    }
  }
  // Newest first: the names carry zero-padded dates, so text order is date order. On the same day
  // "destino" comes before "destino-antes", and that before "documentos".
  std::sort(itens.begin(), itens.end(), [](const Item& a, const Item& b) {
    return a.nome != b.nome ? a.nome > b.nome : a.onde < b.onde;
  });
  ojson v = ojson::array();
  for (const auto& i : itens)
    v.push_back(ojson{{"onde", i.onde}, {"nome", i.nome}, {"tam", i.tam}, {"protegida", i.protegida}});
  jsonCopias(r, v);
}

void arquivo(Pedido& p, Resposta& r) {
  // The whole name must match, so separators and ".." cannot get in. Only the shape is checked:
  // "tavik-2024-99-99.json" passes and then fails as a file that does not exist.
  static const std::regex nomeValido(R"(^tavik-\d{4}-\d\d-\d\d\.json$)");
  std::string onde = p.parametro("onde"), nome = p.parametro("nome");
  std::string pasta = pastaCopias(onde);
  if (pasta.empty() || !std::regex_match(nome, nomeValido))
    return textoResp(r, 400, std::string(copiaInvalida));
  std::string caminho = textoDoCaminho(caminhoFs(pasta) / caminhoFs(nome));
  // opened once: what is checked and what goes out are one file, even when a new backup of the
  // day replaces it meanwhile
  auto arq = abrirParaEnviar(caminho);
  if (onde == "destino-antes") {
    // A missing file and an unprotected one get the same 400 in this place; the 404 below is for
    // the other two.
    auto cab = arq ? cabecalhoCopia(arq->fd->get(), caminho) : falha("");
    if (!cab || !copiaProtegida(*cab)) return textoResp(r, 400, std::string(copiaInvalida));
  }
  if (!arq) return textoResp(r, 404, "404 page not found");
  // a backup may be as large as the cap: it goes out in pieces, ranges included
  arquivoResp(p, r, *arq, "application/json");
}

void apagarAbertas(Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  long long apagadas = 0;
  for (const auto& onde : lugares) {
    std::string pasta = pastaCopias(onde);
    if (pasta.empty()) continue;
    // Sorted out first and deleted afterwards, because the protected copy that permits the
    // deletion may come last in the folder.
    std::vector<std::string> abertas;
    bool temProtegida = false;
    for (const auto& c : copiasNaPasta(pasta)) {
      auto cab = cabecalhoCopia(c);
      // An unreadable header settles nothing: the file is neither deleted nor taken as the
      // protected copy.
      if (!cab) continue;
      if (copiaProtegida(*cab))
        temProtegida = true;
      else
        abertas.push_back(c);
    }
    // never leave a place without any copy at all
    if (!abertas.empty() && !temProtegida)
      return textoResp(r, 400,
                       "ainda não há nenhuma cópia protegida nesta pasta; espere a primeira ser gravada");
    for (const auto& c : abertas) {
      std::error_code ec;
      // Counts only files really removed; one already gone or refused by the system adds nothing.
      if (fs::remove(caminhoFs(c), ec)) ++apagadas;
    }
  }
  jsonCopias(r, ojson{{"apagadas", apagadas}});
}
}  // namespace

void backupRota(Roteador& r) {
  (void)limiteCopia();  // read once, at start
  r.registrar("/backup", salvarBackup, Acesso::segredoOuK);
}

// No access is named here, unlike "/backup", so the router's default applies. The handlers that
// change the destination or delete copies check for POST themselves.
void copiasRotas(Roteador& r) {
  r.registrar("/copias/estado", estado);
  r.registrar("/copias/destino", destino);
  r.registrar("/copias/lista", lista);
  r.registrar("/copias/arquivo", arquivo);
  r.registrar("/copias/apagar-abertas", apagarAbertas);
}
