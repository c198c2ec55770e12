/*
 * Finds the X-ray images that turned up after a wait began and hands a watched folder's files to
 * the page. A wait goes into a shared table under its id, with or without a snapshot of the keys
 * already present. A poll lists the source again, drops what the snapshot, the start time or a
 * recent write rules out, and notes the path behind the key of every folder image it reports. The
 * file route knows only those notes, so a poll has to come before a fetch. Waits leave the table
 * by the stop route, by age or by crowding.
 */
#include "imaging/ponte_esperas.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <regex>

#include "base/arquivo_sistema.hpp"
#include "base/pasta_listar.hpp"
#include "base/resposta.hpp"
#include "base/resumo.hpp"
#include "base/texto.hpp"
#include "imaging/alliage.hpp"
#include "imaging/alliage_rotas.hpp"
#include "imaging/nanopix_imagem.hpp"
#include "imaging/nanopix_rotas.hpp"
#include "imaging/nanopix_tela.hpp"
#include "imaging/plataforma_linux.hpp"
#include "imaging/ponte_sensor.hpp"
#include "imaging/sopro.hpp"
#include "imaging/sopro_rotas.hpp"

namespace {

using namespace std::chrono_literals;

// Files of any extension count towards this, so a folder full of other documents uses it up too.
// Passing it ends the walk without an error, and what was found until then is returned.
constexpr std::size_t kMaxArquivos = 60000;
constexpr std::size_t kMaxEsperas = 8;

// Nanoseconds since 1970, the scale shared by visto and modNs, so that both can be compared with a
// moment computed here.
std::int64_t ns(relogio::Instante t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Local time as "YYYY-MM-DDTHH:MM".
std::string quandoDe(relogio::Instante t) {
  DataHora d = localDe(t);
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d", d.ano, d.mes, d.dia, d.hora, d.minuto);
  return b;
}

// Goes by the text from the last dot, in lower case: "RX.01.PNG" passes and "foto.png.tmp"
// doesn't. The content isn't looked at.
bool extensaoDeImagem(std::string_view nome) {
  auto p = nome.rfind('.');
  if (p == std::string_view::npos) return false;
  std::string e = minusculas(nome.substr(p));
  return e == ".png" || e == ".jpg" || e == ".jpeg" || e == ".bmp" || e == ".tif" || e == ".tiff" || e == ".dcm" ||
         e == ".dicom";
}

// Depth first, each folder's entries in name order; `nivel` is the folder's depth below the root.
void percorrer(const std::string& pasta, int nivel, std::size_t& arquivos, std::vector<PsImg>& r) {
  auto lista = listarPasta(pasta);
  // A folder that can't be listed adds nothing and the walk goes on with its siblings; the caller
  // hears of a failure only for the root, through psListarPasta.
  if (!lista) return;
  auto& itens = *lista;
  // The sort makes the file limit cut at the same place each time an unchanged folder is walked.
  std::sort(itens.begin(), itens.end());
  for (auto& [nome, tipo] : itens) {
    if (arquivos > kMaxArquivos) break;
    struct stat st{};
    const std::string caminho = pasta + "/" + nome;
    bool pastaDentro = tipo == TipoEntrada::pasta, comum = tipo == TipoEntrada::arquivo;
    // The listing usually tells the type already, so a plain file is asked for its status further
    // down, after its extension has passed; other documents then cost no stat call.
    const bool perguntar = tipo == TipoEntrada::desconhecido || tipo == TipoEntrada::ligacao;
    if (perguntar) {
      // a link is followed to a file, never into a folder
      if (::stat(caminho.c_str(), &st) != 0) continue;
      pastaDentro = tipo == TipoEntrada::desconhecido && S_ISDIR(st.st_mode);
      comum = S_ISREG(st.st_mode);
      if (tipo == TipoEntrada::ligacao && S_ISDIR(st.st_mode)) continue;
    }
    if (pastaDentro) {
      // a subfolder four separators below the root or hidden is left out
      if (nivel + 1 <= 4 && !nome.starts_with('.')) percorrer(pasta + "/" + nome, nivel + 1, arquivos, r);
      continue;
    }
    // The count stays above the limit once passed, so the loops of the outer folders stop as well
    // when they reach their check at the top.
    if (++arquivos > kMaxArquivos) break;
    if (!comum || !extensaoDeImagem(nome)) continue;
    if (!perguntar && ::stat(caminho.c_str(), &st) != 0) continue;
    // The type is checked again on the status just read, because the entry may have been replaced
    // since the folder was listed.
    if (!S_ISREG(st.st_mode) || st.st_size < 64) continue;
    PsImg i;
    i.caminho = caminho;
    i.tam = std::uint64_t(st.st_size);
    i.modNs = modificadoNs(st);
    i.chave = psChavePasta(i.caminho, i.tam, i.modNs);
    i.fonte = "pasta";
    // The file's modification time as local minutes, in the same text form as the threshold
    // psNovas compares it with.
    i.quando = quandoDe(relogio::Instante{} + std::chrono::duration_cast<relogio::Instante::duration>(
                                                  std::chrono::nanoseconds(i.modNs)));
    i.arquivo = nome;
    r.push_back(std::move(i));
  }
}

// Guards the table below. psArquivoRota takes a wait's mu while holding it, so code that already
// holds a mu must not take this one, or two requests could block each other.
TravaOrdenada tabelaTrava{posto::esperasSensor, "psEsperasTrava"};
// Shared ownership lets a request finish with its wait even when another one removes it from the
// table meanwhile.
std::map<std::string, std::shared_ptr<PsEspera>> esperas;

// The NanoPix input lock off (pointers back, curtain hidden), where the screen layer exists.
void liberarNanoPix() {
  if (auto t = npTelaAtual()) t->travar(false);
}

}  // namespace

// Patient, tooth and sensor are left out when empty instead of being sent blank. For a folder
// image, the file name goes out without its path.
ojson psImgJson(const PsImg& i) {
  ojson j{{"chave", i.chave}, {"fonte", i.fonte}};
  if (!i.pac.empty()) j["pac"] = i.pac;
  j["quando"] = i.quando;
  j["arquivo"] = i.arquivo;
  if (!i.dente.empty()) j["dente"] = i.dente;
  if (!i.sensor.empty()) j["sensor"] = i.sensor;
  return j;
}

// SHA-1 over the joined text, of which the first 10 bytes become the 20 digits that
// psArquivoRota's pattern expects. Size and time are part of it, so a file rewritten in place gets
// a new key and counts as new against a snapshot. "/rx/A.png" with 2048 bytes is hashed as
// "pasta|/rx/a.png|2048|" followed by its nanoseconds.
std::string psChavePasta(const std::string& caminho, std::uint64_t tam, std::int64_t modNs) {
  std::string t = "pasta|" + minusculas(caminho) + "|" + std::to_string(tam) + "|" + std::to_string(modNs);
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(t.data(), t.size(), d, &n, EVP_sha1(), nullptr);
  return "ps:" + hexMinusculo(d, 10);
}

// An inaccessible root is an error, while an accessible folder without images gives an empty list;
// the polling page can thus tell the two apart.
Resultado<std::vector<PsImg>> psListarPasta(const std::string& pasta) {
  std::string local = plataforma::arquivoLocal(pasta);
  struct stat st{};
  if (local.empty() || ::stat(local.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return falha("a pasta das imagens (" + pasta + ") não está acessível");
  std::vector<PsImg> r;
  std::size_t arquivos = 0;
  percorrer(local, 0, arquivos, r);
  return r;
}

// A watched folder needs nothing here, since it is walked anew at each listing.
void psFresco(const std::string& fonte) {
  if (fonte == "sopro") soproFrescar();
  else if (fonte == "alliage") alFrescar();
  else if (fonte == "nanopix") npFrescar();
}

// Brings the different sources to one list of PsImg. Images from an index carry no path, size or
// modification time, which is why psNovas applies its checks on half-written files to folders
// alone.
Resultado<PsListagem> psListarFonte(const std::string& fonte, const std::string& pasta) {
  psFresco(fonte);
  PsListagem l;
  if (fonte == "pasta") {
    auto v = psListarPasta(pasta);
    if (!v) return std::unexpected(v.error());
    l.imgs = std::move(*v);
    return l;
  }
  if (fonte == "sopro") {
    auto ind = soproIndexar();
    if (!ind) return std::unexpected(ind.error());
    for (const auto& x : (*ind)->imgs)
      l.imgs.push_back({x.Chave, "sopro", std::to_string(x.Pac), x.Quando, x.Arquivo, "", x.Sensor, "", 0, 0});
    // This index keys patients by number, so the text made by std::to_string above is read back
    // into one. The function holds its own handle to the index and answers from the same data as
    // the image list.
    l.pac = [ind = *ind](const std::string& pac) -> std::optional<ojson> {
      long long n = 0;
      if (std::sscanf(pac.c_str(), "%lld", &n) != 1) return std::nullopt;
      auto it = ind->pacs.find(n);
      if (it == ind->pacs.end()) return std::nullopt;
      return pacJson(it->second);
    };
    return l;
  }
  // Serves the two indexes whose patients are looked up by text. The inner function outlives this
  // call, so it captures the index by value and not by reference.
  auto porId = [&](const auto& ind, const char* nome) {
    for (const auto& x : ind->imgs) l.imgs.push_back({x.Chave, nome, x.Pac, x.Quando, x.Arquivo, x.Dente, "", "", 0, 0});
    l.pac = [ind](const std::string& pac) -> std::optional<ojson> {
      auto it = ind->pacs.find(pac);
      if (it == ind->pacs.end()) return std::nullopt;
      return pacJson(it->second);
    };
  };
  if (fonte == "alliage") {
    auto ind = alIndexar();
    if (!ind) return std::unexpected(ind.error());
    porId(*ind, "alliage");
    return l;
  }
  if (fonte == "nanopix") {
    auto ind = npIndexar();
    if (!ind) return std::unexpected(ind.error());
    porId(*ind, "nanopix");
    return l;
  }
  return falha("fonte desconhecida");
}

// 12 bytes give the 24 digits that psNovasRota's pattern requires; the result is empty when the
// random source fails.
std::string psNovoID() {
  unsigned char b[12];
  if (RAND_bytes(b, sizeof b) != 1) return "";
  return hexMinusculo(b, sizeof b);
}

// Given an id, the wait is registered under it, which is how psNovasRota revives one. If the
// snapshot can't be listed, the wait is still registered, has no known keys and goes by time
// alone; the error comes back beside it.
std::pair<std::shared_ptr<PsEspera>, std::optional<Erro>> psNovaEspera(const std::string& fonte,
                                                                        const std::string& pasta,
                                                                        relogio::Instante inicio,
                                                                        const std::string& id, bool instantanea) {
  auto e = std::make_shared<PsEspera>();
  e->id = id.empty() ? psNovoID() : id;
  e->fonte = fonte;
  e->pasta = pasta;
  e->inicio = inicio;
  const auto agora = relogio::agoraSistema();
  e->visto = ns(agora);
  std::optional<Erro> erro;
  if (instantanea) {
    // before the wait is visible to anyone, so no lock is needed yet
    if (auto l = psListarFonte(fonte, pasta)) {
      e->conhecidas.emplace();
      for (const auto& i : l->imgs) {
        e->conhecidas->insert(i.chave);
        // Sizes are kept by path, not by key, because the key changes as a file grows.
        if (!i.caminho.empty()) e->tamanhos[i.caminho] = i.tam;
      }
    } else {
      erro = l.error();
    }
  }
  // Taken after the listing, so that a slow disk or index doesn't hold up requests for other
  // waits.
  std::lock_guard g(tabelaTrava);
  const std::int64_t limite = ns(agora - 30min);
  std::erase_if(esperas, [&](const auto& kv) { return kv.second->visto.load() < limite; });
  // Makes room by dropping the wait polled longest ago: with 8 present one goes, and the new one
  // makes 8 again.
  while (esperas.size() >= kMaxEsperas) {
    auto velha = std::min_element(esperas.begin(), esperas.end(),
                                  [](const auto& a, const auto& b) { return a.second->visto.load() < b.second->visto.load(); });
    esperas.erase(velha);
  }
  esperas[e->id] = e;
  return {e, erro};
}

// The wait's lock is held for the whole poll, so two polls of one wait can't mix their sizes.
// Reported images aren't added to the known keys: later polls return them again, and the page
// tells repeats by their key.
Resultado<PsNovas> psNovas(PsEspera& e) {
  std::lock_guard g(e.mu);
  const auto agora = relogio::agoraSistema();
  e.visto = ns(agora);
  auto l = psListarFonte(e.fonte, e.pasta);
  if (!l) return std::unexpected(l.error());
  // Zero-padded times sort as text. With a snapshot the keys do the sorting out, so two minutes of
  // slack are allowed; without one, the starting minute is the limit. A start at 10:30:45 gives
  // 10:28 in the first case and 10:30 in the second.
  const std::string limiar =
      e.conhecidas ? quandoDe(e.inicio - 2min) : quandoDe(std::chrono::floor<std::chrono::minutes>(e.inicio));
  PsNovas r;
  for (auto& i : l->imgs) {
    if (e.conhecidas && e.conhecidas->contains(i.chave)) continue;
    if (!i.quando.empty() && i.quando < limiar) continue;
    if (e.fonte == "pasta") {
      // A file changed within the last two seconds is held back unless its size matches the
      // previous listing. First seen at 1000 bytes it waits; still 1000 at the next poll, it is
      // reported. The new size is stored before the check, or the next poll would have nothing to
      // compare.
      auto antes = e.tamanhos.find(i.caminho);
      std::optional<std::uint64_t> anterior;
      if (antes != e.tamanhos.end()) anterior = antes->second;
      e.tamanhos[i.caminho] = i.tam;
      if (i.modNs > ns(agora - 2s) && anterior != i.tam) continue;  // still being written
      e.arquivos[i.chave] = i.caminho;
    }
    // Looks a patient up once per answer, however many images share it; one unknown to the source
    // is simply left out.
    if (!i.pac.empty() && l->pac && !r.pacientes.contains(i.pac))
      if (auto p = l->pac(i.pac)) r.pacientes[i.pac] = *p;
    r.imgs.push_back(std::move(i));
  }
  return r;
}

std::shared_ptr<PsEspera> psPegar(const std::string& id) {
  std::lock_guard g(tabelaTrava);
  auto it = esperas.find(id);
  return it == esperas.end() ? nullptr : it->second;
}

void psTirarEspera(const std::string& id) {
  std::lock_guard g(tabelaTrava);
  esperas.erase(id);
}

// A wait missing from the table, for example after a restart, is rebuilt under the same id from
// "desde", in milliseconds since 1970. It then has no snapshot and goes by time. A start that is
// absent or over two hours old, or no active source, gives a 404.
void psNovasRota(Pedido& p, Resposta& r) {
  static const std::regex idValido("^[0-9a-f]{24}$");
  const std::string id = p.parametro("id");
  if (!std::regex_match(id, idValido)) return jsonResp(r, 400, json{{"erro", "espera inválida"}});
  auto e = psPegar(id);
  if (!e) {
    long long desde = 0;
    if (std::sscanf(p.parametro("desde").c_str(), "%lld", &desde) != 1) desde = 0;
    const auto agora = relogio::agoraSistema();
    PsAtivo a = psAtivo();
    // A folder program without a chosen folder has nothing to watch, so it counts as having no
    // source.
    std::string fonte = a.prog.fonte == "pasta" && a.pasta.empty() ? "" : a.prog.fonte;
    const auto inicio = relogio::Instante{} + std::chrono::milliseconds(desde);
    if (desde <= 0 || !a.erro.empty() || fonte.empty() || inicio < agora - 2h)
      return jsonResp(r, 404, json{{"erro", "a espera pela radiografia terminou"}});
    e = psNovaEspera(fonte, a.pasta, inicio, id, false).first;
  }
  auto n = psNovas(*e);
  // A failed listing is answered with 200 and an "erro" field: the wait stays registered and the
  // next poll may succeed, unlike the 404 above.
  if (!n) return jsonResp(r, 200, ojson{{"imagens", ojson::array()}, {"pacientes", ojson::object()}, {"erro", n.error().msg}});
  ojson imgs = ojson::array();
  for (const auto& i : n->imgs) imgs.push_back(psImgJson(i));
  if (!n->imgs.empty()) liberarNanoPix();
  jsonResp(r, 200, ojson{{"imagens", imgs}, {"pacientes", n->pacientes}});
}

// The page sends a key and gets a file only if some wait in the table has noted a path for it;
// once that wait is gone, the key leads nowhere.
void psArquivoRota(Pedido& p, Resposta& r) {
  static const std::regex chaveValida("^ps:[0-9a-f]{20}$");
  const std::string chave = p.parametro("chave");
  if (!std::regex_match(chave, chaveValida)) return textoResp(r, 400, "chave inválida");
  std::string caminho;
  {
    std::lock_guard g(tabelaTrava);
    for (const auto& [id, e] : esperas) {
      std::lock_guard ge(e->mu);
      if (auto it = e->arquivos.find(chave); it != e->arquivos.end()) {
        caminho = it->second;
        break;
      }
    }
  }
  if (caminho.empty()) return textoResp(r, 404, "404 page not found");
  int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return textoResp(r, 404, "o arquivo desta radiografia não está mais na pasta");
  std::string corpo;
  // 256 << 20 is 268,435,456 bytes; each read is clipped to what is left, so the body can't exceed
  // it.
  constexpr std::size_t kMax = std::size_t(256) << 20;
  char buf[1 << 16];
  while (corpo.size() < kMax) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, kMax - corpo.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    corpo.append(buf, std::size_t(n));
  }
  ::close(fd);
  // Must be settled before the body is moved into the answer. A file whose extension passed the
  // listing can still be refused here.
  std::string tipo = npTipoArquivo(std::string_view(corpo).substr(0, 132), caminho);
  if (tipo.empty()) return textoResp(r, 415, "o arquivo não é uma imagem");
  r.status = 200;
  r.set_header("Cache-Control", "private, no-store");
  r.set_content(std::move(corpo), tipo);
}

// Answers ok even for an unreadable body or an unknown id, so stopping twice does no harm, and the
// NanoPix lock is lifted in every accepted POST.
void psPararRota(Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  std::string id;
  if (auto c = p.corpo(1024))
    if (auto j = jsonDecodificar(*c); j && j->is_object()) membroTolerante(*j, "id", id);
  psTirarEspera(id);
  liberarNanoPix();
  jsonResp(r, 200, json{{"ok", true}});
}
