/*
 * Downloads received media into one folder, finds and serves the stored files, and deletes those
 * no message uses. The media id ties it together: a finished file is the id plus an extension, a
 * download in progress is the id, a dash and a random part ending in ".parcial". waBaixarMidia
 * asks the Graph API for the address, checks its host, and renames the file into place only when
 * complete. waMidiaVarrer compares the folder with the "wa" collection and takes its own lock
 * before the data lock.
 */
#include "whatsapp/whatsapp_midia.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>

#include "base/arquivo.hpp"
#include "base/config.hpp"
#include "base/http_cliente.hpp"
#include "base/log.hpp"
#include "base/texto.hpp"
#include "base/trava_ordenada.hpp"
#include "data/dados.hpp"
#include "data/ganchos_dados.hpp"
#include "data/pasta_conta.hpp"
#include "base/servir_arquivo.hpp"
#include "whatsapp/whatsapp_graph.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// Meta's media hosts: the domain itself or any sub-domain, "https" only.
const std::vector<std::string> dominiosMidia = {"fbsbx.com", "fbcdn.net", "whatsapp.net", "facebook.com"};

constexpr long long limiteMidia = 115343360;  // 110 MiB

struct TipoExt {
  const char* mime;
  const char* ext;
};
// Read both ways: from MIME type to extension when saving, and back when serving. waExtGuardadas
// is built from it too, so a new type needs just a row here.
constexpr TipoExt tabela[] = {
    {"image/jpeg", ".jpg"}, {"image/png", ".png"},  {"image/webp", ".webp"},     {"audio/ogg", ".ogg"},
    {"audio/mpeg", ".mp3"}, {"audio/mp4", ".m4a"},  {"audio/aac", ".aac"},       {"audio/amr", ".amr"},
    {"video/mp4", ".mp4"},  {"video/3gpp", ".3gp"}, {"application/pdf", ".pdf"},
};

// Serialises the sweeps; taken before the data lock.
TravaOrdenada waMidiaTrava{posto::modulo, "waMidiaTrava"};
std::chrono::steady_clock::time_point ultimaVarredura{};
// The steady clock's starting point is unspecified, so a zero ultimaVarredura cannot mean that no
// sweep has run.
bool varreu = false;

std::string extDe(const std::string& nome) {
  auto p = nome.rfind('.');
  return p == std::string::npos ? "" : nome.substr(p);
}

// A file whose time cannot be read counts as recent and is therefore kept.
bool velho(const fs::directory_entry& e, std::chrono::seconds idade) {
  std::error_code ec;
  auto t = e.last_write_time(ec);
  return !ec && fs::file_time_type::clock::now() - t >= idade;
}
}  // namespace

std::string pastaMidiaWA() {
  std::string p = textoDoCaminho(caminhoFs(pastaDados()) / "WhatsApp" / "recebidos");
  (void)criarPasta(p);  // a failure shows in the file operations that follow
  return p;
}

// Letters and digits only, so an id cannot carry a path separator, nor the dot or dash that the
// file names use to mark where the id ends.
bool waIdMidiaOk(const std::string& id) {
  if (id.size() < 5 || id.size() > 64) return false;
  // isalnum depends on the locale, so bytes above 127 are refused separately.
  for (unsigned char ch : id)
    if (!std::isalnum(ch) || ch > 127) return false;
  return true;
}

std::string waExtMidia(const std::string& mime) {
  // Parameters are cut off: "audio/ogg; codecs=opus" is looked up as "audio/ogg" and gives ".ogg".
  // Without a semicolon the whole text is used.
  std::string base = aparado(mime.substr(0, mime.find(';')));
  for (const auto& t : tabela)
    if (base == t.mime) return t.ext;
  return ".bin";
}

const std::set<std::string>& waExtGuardadas() {
  static const std::set<std::string> s = [] {
    std::set<std::string> r{".bin"};
    for (const auto& t : tabela) r.insert(t.ext);
    return r;
  }();
  return s;
}

std::string waTipoMidia(const std::string& ext) {
  if (ext == ".ogg") return "audio/ogg";
  for (const auto& t : tabela)
    if (ext == t.ext) return t.mime;
  return "application/octet-stream";
}

// Also tidies up while searching: it removes the id's ".tmp" files and its ".parcial" files at
// least 24 hours old.
std::string waMidiaGuardada(const std::string& pasta, const std::string& id) {
  if (!waIdMidiaOk(id)) return "";
  std::vector<fs::directory_entry> entradas;
  std::error_code ec;
  for (fs::directory_iterator it(caminhoFs(pasta), ec), fim; !ec && it != fim; it.increment(ec)) entradas.push_back(*it);
  // Directory order is arbitrary; sorting makes the choice repeatable when an id has files with
  // two extensions.
  std::sort(entradas.begin(), entradas.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  std::string achado;
  for (const auto& e : entradas) {
    std::string nome = textoDoCaminho(e.path().filename());
    if (nome.starts_with(id + ".")) {
      std::string ext = extDe(nome);
      if (ext == ".tmp") fs::remove(e.path(), ec);
      else if (achado.empty() && waExtGuardadas().contains(ext) && nome == id + ext) achado = textoDoCaminho(e.path());
    } else if (nome.starts_with(id + "-") && nome.ends_with(".parcial") && velho(e, 24h)) {
      fs::remove(e.path(), ec);
    }
  }
  return achado;
}

void waServirMidia(Resposta& r, Pedido& p, const std::string& caminho) {
  auto a = abrirParaEnviar(caminho);
  if (!a) return textoResp(r, 404, "arquivo não encontrado neste computador");
  std::string tipo = waTipoMidia(extDe(textoDoCaminho(caminhoFs(caminho).filename())));
  r.set_header("Content-Type", tipo);
  r.set_header("Cache-Control", "private, max-age=86400");
  r.set_header("X-Content-Type-Options", "nosniff");
  // Only images, audio and video may open in the page; PDF and unknown types are offered as
  // downloads.
  if (!tipo.starts_with("image/") && !tipo.starts_with("audio/") && !tipo.starts_with("video/"))
    r.set_header("Content-Disposition", "attachment");
  servirArquivoComData(p, r, *a);
}

bool waMidiaURLOk(const std::string& url) {
  static const std::regex forma(R"(^([A-Za-z][A-Za-z0-9+.-]*)://([^/?#]*)([/?#].*)?$)");
  std::smatch m;
  if (!std::regex_match(url, m, forma)) return false;
  std::string autoridade = m[2];
  // With an "@" the real host is what follows it, so such an address is refused outright.
  if (autoridade.empty() || autoridade.find('@') != std::string::npos) return false;
  std::string origem = origemURL(url);
  if (origem.empty()) return false;
  // Only without a set edition may the address share the origin of TAVIK_GRAPH_URL; this comes
  // before the "https" rule, so a plain "http" test server passes.
  if (edicao.empty()) {
    std::string grafo = envOu("TAVIK_GRAPH_URL", "");
    if (!grafo.empty() && origemURL(grafo) == origem) return true;
  }
  if (minusculas(std::string(m[1])) != "https") return false;
  auto dois = autoridade.rfind(':');
  // Drops the port. A bracketed IPv6 host without a port ends in "]", and its last colon belongs
  // to the address.
  if (dois != std::string::npos && autoridade.back() != ']') autoridade.resize(dois);
  std::string host = minusculas(autoridade);
  // The added dot demands a true sub-domain, not a name that merely ends in the same letters.
  for (const auto& d : dominiosMidia)
    if (host == d || (host.size() > d.size() && host.ends_with("." + d))) return true;
  return false;
}

Resultado<std::string> waBaixarMidia(const std::string& id, const std::string& pasta, const waConfig& c) {
  if (!waIdMidiaOk(id)) return falha("id inválido");
  auto obj = waGraph("GET", "/" + id, c.Token, std::monostate{}, c);
  if (!obj) return falha(obj.error());
  json j = json::parse(*obj, nullptr, false);
  std::string url = waCampo(j, "url"), mime = waCampo(j, "mime_type");
  if (url.empty()) return falha("A Meta não achou o arquivo (passou de 30 dias?).");
  // Must precede the download, which sends the access token to this address.
  if (!waMidiaURLOk(url)) return falha("endereço da mídia fora da Meta: não baixado");

  std::string alvo = textoDoCaminho(caminhoFs(pasta) / caminhoFs(id + waExtMidia(mime)));
  std::string modelo = textoDoCaminho(caminhoFs(pasta) / caminhoFs(id + "-XXXXXX.parcial"));
  // The 8 is the length of ".parcial", which mkstemps must leave alone after the X's. The file
  // lies in the target's folder so that the rename stays within one file system.
  int fd = ::mkstemps(modelo.data(), 8);
  const bool criado = fd >= 0;
  // The way out of every failure from here on: closes and removes the partial file, and still
  // succeeds if the target already exists.
  auto desistir = [&](Erro e) -> Resultado<std::string> {
    if (fd >= 0) ::close(fd);
    if (criado) ::unlink(modelo.c_str());
    // another download of the same id may have finished first
    std::error_code ec;
    if (fs::is_regular_file(caminhoFs(alvo), ec)) return alvo;
    return falha(std::move(e));
  };
  if (fd < 0) return desistir(Erro("não consegui criar o arquivo da mídia: " + textoErrno(errno)));
  ::fchmod(fd, 0600);

  PedidoHTTP p = waPedido("GET", url);
  p.cabecalhos.emplace_back("Authorization", "Bearer " + c.Token);
  p.seguirRedirecionamentos = false;  // a hop elsewhere would carry the token
  long long gravados = 0;
  bool grande = false;
  std::optional<Erro> erroDisco;
  long status = 0;
  p.aoResponder = [&](long s) {
    // Kept outside the result, since a request stopped here may come back as an error without the
    // status.
    status = s;
    return s == 200;
  };
  p.receber = [&](const char* d, size_t n) {
    // Tested before writing, so the file never passes the limit: exactly 115343360 bytes are
    // accepted, one more is refused.
    if (gravados + (long long)n > limiteMidia) {
      grande = true;
      return false;
    }
    if (auto w = escreverTudo(fd, std::string_view(d, n), "mídia"); !w) {
      erroDisco = w.error();
      return false;
    }
    gravados += (long long)n;
    return true;
  };
  p.limiteResposta = size_t(limiteMidia) + (1u << 20);  // the cap above speaks first
  auto r = pedirHTTP(p);
  // The causes noted by the callbacks are tested before r's own error, which may say only that the
  // transfer was interrupted.
  if (grande || (!r && r.error().codigo == "resposta-grande")) return desistir(Erro("arquivo grande demais (acima de 110 MB): não foi guardado"));
  if (erroDisco) return desistir(*erroDisco);
  if (status != 0 && status != 200)
    return desistir(Erro(fmt::format("a Meta respondeu {} ao baixar o arquivo", status)));
  if (!r) return desistir(r.error());
  if (r->status != 200) return desistir(Erro(fmt::format("a Meta respondeu {} ao baixar o arquivo", r->status)));
  // Flushed before the rename, so that a crash does not leave the final name on incomplete
  // content.
  if (::fsync(fd) != 0) return desistir(Erro("não consegui gravar a mídia: " + textoErrno(errno)));
  int f = fd;
  // Cleared before closing because desistir would otherwise close the descriptor a second time.
  fd = -1;
  if (::close(f) != 0) return desistir(Erro("não consegui gravar a mídia: " + textoErrno(errno)));
  if (::rename(modelo.c_str(), alvo.c_str()) != 0)
    return desistir(Erro("não consegui guardar a mídia: " + textoErrno(errno)));
  return alvo;
}

// Returns the number of files removed, not of ids. Matching on the id plus a dot leaves downloads
// in progress alone.
int waMidiaApagar(const std::vector<std::string>& ids) {
  std::string pasta = pastaMidiaWA();
  int n = 0;
  std::error_code ec;
  for (const auto& id : ids) {
    if (!waIdMidiaOk(id)) continue;
    for (fs::directory_iterator it(caminhoFs(pasta), ec), fim; !ec && it != fim; it.increment(ec))
      if (textoDoCaminho(it->path().filename()).starts_with(id + ".") && fs::remove(it->path(), ec)) ++n;
  }
  return n;
}

int waMidiaVarrer(bool forcado) {
  // A station never sweeps, not even when forced.
  if (gancho::papel && gancho::papel() == "estacao") return 0;
  std::lock_guard g(waMidiaTrava);
  auto agora = std::chrono::steady_clock::now();
  // forcado skips only this six-hour wait; the guards below still apply.
  if (!forcado && varreu && agora - ultimaVarredura < 6h) return 0;
  varreu = true;
  ultimaVarredura = agora;

  std::string pasta = pastaMidiaWA();
  std::vector<fs::directory_entry> entradas;
  std::error_code ec;
  // Listed before the log is read: a file arriving in between is not in the list, and a listed one
  // whose message was logged meanwhile counts as used.
  for (fs::directory_iterator it(caminhoFs(pasta), ec), fim; !ec && it != fim; it.increment(ec)) entradas.push_back(*it);
  if (ec || entradas.empty()) return 0;

  std::set<std::string> usados;
  {
    auto b = bancoAberto();
    std::lock_guard d(b->trava);
    // nothing goes while the message log is not there to say what is still used
    if (!bancoCarregar(*b) || b->vazio) return 0;
    auto wa = b->colecoes.find("wa");
    // An empty log would make every file look unused, so nothing is deleted.
    if (wa == b->colecoes.end() || wa->second.empty()) return 0;
    for (const auto& [k, texto] : wa->second) {
      json r = json::parse(texto, nullptr, false);
      if (!r.is_object() || !r.contains("midia") || !r["midia"].is_object()) continue;
      if (std::string id = waCampo(r["midia"], "id"); !id.empty()) usados.insert(id);
    }
  }

  int n = 0;
  for (const auto& e : entradas) {
    std::string nome = textoDoCaminho(e.path().filename());
    auto ponto = nome.find('.');
    std::string base = ponto == std::string::npos || ponto == 0 ? nome : nome.substr(0, ponto);
    // A ".parcial" name keeps its dash before the first dot, fails the id check and is left alone.
    // The 10 minutes spare a new file whose message may not be in the log yet.
    if (e.is_directory(ec) || !waIdMidiaOk(base) || usados.contains(base) || !velho(e, 10min)) continue;
    if (fs::remove(e.path(), ec)) ++n;
  }
  if (n > 0) logar("whatsapp: arquivos recebidos sem mensagem apagados: {}", n);
  return n;
}
