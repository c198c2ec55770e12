/*
 * Reads the SOPRO Imaging folder into an index of patients and images, finds the local file behind
 * an indexed image, and reads or changes one setting in the program's INI. Indexing picks the
 * first candidate root that holds the patient list, reads that list and the yearly acquisition
 * lists, then sorts the images by time. The latest index is shared under one mutex and handed out
 * as a pointer to const, so a caller can go on using its own after it is replaced. A file is
 * sought by its stored path, then by tails of that path under the root, and last by name through a
 * folder walk.
 */
#include "imaging/sopro.hpp"

#include <dirent.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <ctime>

#include "base/arquivo.hpp"
#include "base/falhas.hpp"
#include "base/hora_local.hpp"
#include "base/json.hpp"
#include "base/pasta_listar.hpp"
#include "base/resumo.hpp"
#include "base/texto.hpp"
#include "base/trava_ordenada.hpp"
#include "imaging/caminho_windows.hpp"
#include "imaging/cfg_sensor.hpp"
#include "imaging/plataforma_linux.hpp"
#include "imaging/programas_externos.hpp"
#include "imaging/sqlite_leitor.hpp"
#include "plataforma/ganchos_plataforma.hpp"

namespace {

constexpr std::string_view pastaDeImagens = "Images SOPRO-Imaging";
constexpr size_t tetoPercurso = 300000;

std::string env(const char* nome) {
  const char* v = std::getenv(nome);
  return v ? std::string(v) : std::string();
}

bool arquivoComum(const std::string& local) {
  struct stat st{};
  return !local.empty() && ::stat(local.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Empty pieces are kept, so field positions hold: "a;;b" gives three pieces and an empty text
// gives one empty piece. The pieces are views into s, which must outlive them.
std::vector<std::string_view> dividir(std::string_view s, char sep) {
  std::vector<std::string_view> r;
  size_t i = 0;
  while (true) {
    size_t k = s.find(sep, i);
    r.push_back(s.substr(i, k == std::string_view::npos ? std::string_view::npos : k - i));
    if (k == std::string_view::npos) return r;
    i = k + 1;
  }
}

// Lines split at LF, a CR at the end of each dropped.
std::vector<std::string_view> linhas(std::string_view s) {
  auto r = dividir(s, '\n');
  for (auto& l : r)
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  return r;
}

// A whole decimal number of at least 1.
bool numeroPositivo(std::string_view s, long long& n) {
  // The digit check also refuses a minus sign, which from_chars would accept; a number too large
  // for long long is refused through ec.
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  return ec == std::errc() && p == s.data() + s.size() && n >= 1;
}

std::string latin1(std::string_view b) {
  std::string r;
  r.reserve(b.size());
  // In this 8-bit encoding a byte's value is its code point, so no input can fail to decode: 0xE7
  // becomes "ç".
  for (unsigned char c : b) utf8Acrescentar(c, r);
  return r;
}

std::string ultimaParte(std::string_view s) {
  size_t k = s.find_last_of("\\/");
  return std::string(k == std::string_view::npos ? s : s.substr(k + 1));
}

bool extensaoDeImagem(std::string_view nome) {
  size_t k = nome.rfind('.');
  if (k == std::string_view::npos) return false;
  std::string_view e = nome.substr(k);
  return iguaisSemCaixa(e, ".png") || iguaisSemCaixa(e, ".jpg") || iguaisSemCaixa(e, ".jpeg") ||
         iguaisSemCaixa(e, ".bmp");
}

// DD/MM/YYYY as YYYY-MM-DD, when it is a date after 1900 and before now.
std::string nascimento(std::string_view t, relogio::Instante agora) {
  auto p = dividir(t, '/');
  long long d = 0, m = 0, a = 0;
  if (p.size() != 3 || p[2].size() != 4 || p[0].size() > 2 || p[1].size() > 2 || !numeroPositivo(p[0], d) ||
      !numeroPositivo(p[1], m) || !numeroPositivo(p[2], a) || a <= 1900)
    return "";
  using namespace std::chrono;
  year_month_day ymd{year(int(a)), month(unsigned(m)), day(unsigned(d))};
  // ok() refuses days the calendar lacks: 31/02/1980 has the right shape but yields "". One-digit
  // days and months pass and are padded, so 5/3/1980 gives 1980-03-05.
  if (!ymd.ok() || sys_days(ymd) >= agora) return "";
  char b[64];
  std::snprintf(b, sizeof b, "%04lld-%02lld-%02lld", a, m, d);
  return b;
}

// "YYYY-MM-DDTHH:MM" read as local time.
std::optional<relogio::Instante> localDoTexto(std::string_view q) {
  int a, mo, d, h, mi;
  // sscanf needs a terminated string, which a view does not promise, hence the copy.
  if (q.size() != 16 || std::sscanf(std::string(q).c_str(), "%4d-%2d-%2dT%2d:%2d", &a, &mo, &d, &h, &mi) != 5)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = a - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  // A negative value leaves it to the conversion to decide whether daylight saving applied at that
  // time.
  tm.tm_isdst = -1;
  std::time_t t = tempoLocal(&tm);
  if (t == -1) return std::nullopt;
  return std::chrono::system_clock::from_time_t(t);
}

}  // namespace

std::string utf16Texto(std::string_view b) {
  // A leading byte order mark (FF FE) is skipped. The loop takes two bytes at a time, so an odd
  // last byte is ignored.
  size_t i = b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xFE ? 2 : 0;
  auto unidade = [&](size_t k) {
    return char32_t(static_cast<unsigned char>(b[k]) | (static_cast<unsigned char>(b[k + 1]) << 8));
  };
  std::string r;
  r.reserve(b.size() / 2);
  for (; i + 1 < b.size(); i += 2) {
    char32_t u = unidade(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size()) {
      char32_t v = unidade(i + 2);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        // Each half of the pair carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600. The extra step of i passes over the second half.
        u = 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
        i += 2;
      }
    }
    // A half without its partner is no character and has no valid UTF-8 form, so the replacement
    // character stands in for it.
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    utf8Acrescentar(u, r);
  }
  return r;
}

std::string soproChave(std::string_view caminho) {
  // Trimming and lowering come before the hash so that paths differing only in case or outer
  // spaces share one key. The key uses the first 10 of the 20 SHA-1 bytes; changing either step
  // changes the keys.
  std::string dados = minusculas(aparar(caminho));
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(dados.data(), dados.size(), d, &n, EVP_sha1(), nullptr);
  return hexMinusculo(d, 10);
}

std::map<long long, soproPac> soproLerPacientes(std::string_view bytes, relogio::Instante agora) {
  std::map<long long, soproPac> r;
  std::string texto = utf16Texto(bytes);
  for (std::string_view l : linhas(texto)) {
    auto f = dividir(l, sopro::separadorCampos);
    soproPac p;
    if (f.size() < 2 || !numeroPositivo(aparar(f[0]), p.ID)) continue;
    p.Nome = aparado(f[1]);
    if (f.size() > 2) p.Sobrenome = aparado(f[2]);
    // A line with a valid number but neither name is left out, so images with that number find no
    // patient in the index.
    if (p.Nome.empty() && p.Sobrenome.empty()) continue;
    if (f.size() > 3) p.Nasc = nascimento(aparar(f[3]), agora);
    // When a number occurs on several lines, the last accepted one wins.
    r[p.ID] = std::move(p);
  }
  return r;
}

void soproLerAquisicoes(std::string_view bytes, std::string_view ano, std::vector<soproImg>& imgs,
                        std::unordered_set<std::string>& vistas) {
  std::string texto = latin1(bytes);
  for (std::string_view l : linhas(texto)) {
    auto f = dividir(l, sopro::separadorCampos);
    if (f.size() < 10) continue;
    soproImg img;
    // The patient number and the path are counted from the end of the line, the time and the
    // sensor from its start, so the number of fields in between may vary.
    if (!numeroPositivo(aparar(f[f.size() - 2]), img.Pac)) continue;
    img.caminho = aparado(f.back());
    if (!extensaoDeImagem(img.caminho)) continue;
    img.Chave = soproChave(img.caminho);
    // The caller passes the same set for all the lists, so a path listed twice, even in two years,
    // is kept only the first time.
    if (!vistas.insert(img.Chave).second) continue;
    std::string_view q = aparar(f[0]);
    // The line holds no year; it comes from the list's name. With ano "2023", "0415-0930" becomes
    // "2023-04-15T09:30". In another shape Quando stays empty and the image is still kept.
    if (q.size() == 9 && q[4] == '-' && q.substr(0, 4).find_first_not_of("0123456789") == std::string_view::npos &&
        q.substr(5).find_first_not_of("0123456789") == std::string_view::npos)
      img.Quando = std::string(ano) + "-" + std::string(q.substr(0, 2)) + "-" + std::string(q.substr(2, 2)) + "T" +
                   std::string(q.substr(5, 2)) + ":" + std::string(q.substr(7, 2));
    img.Sensor = aparado(f[1]);
    img.Arquivo = ultimaParte(img.caminho);
    imgs.push_back(std::move(img));
  }
}

// Before the program filled the hook (a caller outside the program) there is no stored setting.
std::string arqSoproCfg() { return gancho::pastaDados ? gancho::pastaDados() + "/sopro.json" : ""; }

std::string lerSoproCfg() { return lerPastaSensor(arqSoproCfg()); }

// The order is the precedence, since soproRaiz takes the first folder that holds the patient list:
// the stored setting, the environment variable, the registry, then the public documents folder.
// Nothing is checked here, and a folder may appear twice.
std::vector<std::string> soproCandidatas() {
  std::vector<std::string> r;
  if (std::string c = aparado(lerSoproCfg()); !c.empty()) r.push_back(c);
  if (const char* e = std::getenv("TAVIK_SOPRO")) r.push_back(e);
  auto reg = plataforma::Registro::ler();
  if (auto k = reg.abrir(plataforma::RaizRegistro::usuario, "SOFTWARE\\Sopro - ActeonGroup\\SOPRO-Imaging Setup"))
    if (std::string v = aparado(k->valor(sopro::valorRegistroDocumentos).value_or("")); !v.empty()) {
      r.push_back(v);
      r.push_back(winJuntar(v, pastaDeImagens));
    }
  if (std::string p = env("PUBLIC"); !p.empty()) r.push_back(winJuntar(winJuntar(p, "Documents"), pastaDeImagens));
  r.push_back("C:\\Users\\Public\\Documents\\" + std::string(pastaDeImagens));
  return r;
}

std::string soproRaiz() {
  for (const auto& c : soproCandidatas()) {
    std::string local = plataforma::arquivoLocal(winJuntar(c, sopro::listaPacientes));
    struct stat st{};
    // Returns the candidate as it was written, not its local path; soproIndexar compares this text
    // to tell whether the root has changed.
    if (!local.empty() && ::stat(local.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return c;
  }
  return "";
}

namespace {

// Guards atual. construir assigns it without locking, so it must be called with this mutex held.
TravaOrdenada indiceTrava{posto::modulo, "soproIndiceTrava"};
std::shared_ptr<const soproIndice> atual;

std::vector<std::string> listar(const std::string& pasta) {
  std::vector<std::string> r;
  DIR* d = ::opendir(pasta.c_str());
  if (!d) return r;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") r.emplace_back(n);
  }
  ::closedir(d);
  // readdir promises no order. Sorting fixes the order in which the yearly lists are read, and
  // with it which of two duplicate entries is kept.
  std::sort(r.begin(), r.end());
  return r;
}

// "ACQ" + four digits + ".IDX", any case: the year, else "".
std::string anoDaLista(std::string_view nome) {
  if (nome.size() != 11 || !iguaisSemCaixa(nome.substr(0, 3), sopro::prefixoAquisicoes) ||
      !iguaisSemCaixa(nome.substr(7), sopro::sufixoAquisicoes) ||
      nome.substr(3, 4).find_first_not_of("0123456789") != std::string_view::npos)
    return "";
  return std::string(nome.substr(3, 4));
}

Resultado<std::shared_ptr<const soproIndice>> construir(const std::string& raiz, relogio::Instante agora) {
  std::string local = plataforma::arquivoLocal(raiz);
  // Without the patient list there is no index and atual stays as it was, whereas a yearly list
  // that cannot be read is passed over and the others still count.
  auto pacientes = lerComTeto(winJuntar(local, sopro::listaPacientes), sqlTeto);
  if (!pacientes) return std::unexpected(pacientes.error());
  auto ind = std::make_shared<soproIndice>();
  ind->raiz = raiz;
  ind->raizLocal = local;
  ind->quando = agora;
  ind->pacs = soproLerPacientes(*pacientes, agora);
  std::unordered_set<std::string> vistas;
  for (const auto& nome : listar(local)) {
    std::string ano = anoDaLista(nome);
    if (ano.empty()) continue;
    auto b = lerComTeto(local + "/" + nome, sqlTeto);
    if (b) soproLerAquisicoes(*b, ano, ind->imgs, vistas);
  }
  // The fixed-width text of Quando sorts in time order, and images without a time come first.
  // Equal times keep the order in which they were read.
  std::stable_sort(ind->imgs.begin(), ind->imgs.end(),
                   [](const soproImg& a, const soproImg& b) { return a.Quando < b.Quando; });
  // Must follow the sort, because porChave stores positions in imgs. N counts a patient's images;
  // those of a number missing from the patient list are indexed but counted for nobody.
  for (size_t i = 0; i < ind->imgs.size(); ++i) {
    ind->porChave[ind->imgs[i].Chave] = i;
    if (auto p = ind->pacs.find(ind->imgs[i].Pac); p != ind->pacs.end()) ++p->second.N;
  }
  atual = ind;
  return std::shared_ptr<const soproIndice>(ind);
}

}  // namespace

Resultado<std::shared_ptr<const soproIndice>> soproIndexar() {
  std::lock_guard g(indiceTrava);
  std::string raiz = soproRaiz();
  if (raiz.empty()) return falha(TipoErro::naoExiste, "não encontrei a pasta de imagens do SOPRO Imaging neste computador");
  auto agora = relogio::agoraSistema();
  using namespace std::chrono;
  // An age below zero means the clock was set back; without that test the old index would be
  // served until the clock caught up again.
  if (atual && atual->raiz == raiz && agora - atual->quando >= 0s && agora - atual->quando < 20s) return atual;
  return construir(raiz, agora);
}

void soproDescartarIndice() {
  std::lock_guard g(indiceTrava);
  atual.reset();
}

// A shorter limit than the 20 s of soproIndexar, for callers that need recent data: the next
// soproIndexar rebuilds, while calls close together still share one index. It does not build
// anything itself.
void soproFrescar() {
  std::lock_guard g(indiceTrava);
  if (atual && relogio::agoraSistema() - atual->quando > std::chrono::seconds(2)) atual.reset();
}

namespace {

// Depth first in lexical order, not into linked folders, regular files only; stops after the cap
// of entries. The listing's own entry types spare a stat per entry, and each folder's path is
// kept once for all its files.
void percorrer(const std::string& pasta, size_t& vistas, std::vector<std::string>& pastas,
               std::unordered_map<std::string, std::vector<std::pair<uint32_t, std::string>>>& tabela) {
  auto itens = listarPasta(pasta).value_or(std::vector<std::pair<std::string, TipoEntrada>>{});
  std::sort(itens.begin(), itens.end());
  // The folder's number is its position in pastas, so it must be taken before the push; the table
  // stores this number in place of the path.
  uint32_t esta = uint32_t(pastas.size());
  pastas.push_back(pasta);
  for (auto& [nome, tipo] : itens) {
    // The count runs across the whole walk, not per folder. Once it passes the cap, each level
    // returns in turn through the test after the recursive call.
    if (++vistas > tetoPercurso) return;
    if (tipo != TipoEntrada::pasta && tipo != TipoEntrada::desconhecido && !extensaoDeImagem(nome)) continue;
    if (tipo == TipoEntrada::desconhecido) {
      // lstat describes a link itself, so a linked folder is classed as a link and not entered,
      // which also keeps the walk out of loops.
      struct stat st{};
      if (::lstat((pasta + "/" + nome).c_str(), &st) != 0) continue;
      tipo = S_ISDIR(st.st_mode) ? TipoEntrada::pasta : S_ISREG(st.st_mode) ? TipoEntrada::arquivo : TipoEntrada::ligacao;
    }
    if (tipo == TipoEntrada::pasta) {
      percorrer(pasta + "/" + nome, vistas, pastas, tabela);
      if (vistas > tetoPercurso) return;
    } else if (tipo == TipoEntrada::arquivo && extensaoDeImagem(nome)) {
      // The key is lower case for searches without case, while the stored name keeps its own case,
      // as the local file system may need it to open the file.
      tabela[minusculas(nome)].emplace_back(esta, std::move(nome));
    }
  }
}

}  // namespace

std::string soproIndice::porNome(std::string_view nome, const std::vector<std::string>& partes) const {
  // The walk runs at the first search by name and once per index; other threads wait for it, and
  // afterwards the tables are only read. A file that appears later is found by name only through a
  // newer index.
  std::call_once(tabelaFeita_, [this] {
    ++percursos;
    size_t vistas = 0;
    percorrer(raizLocal, vistas, pastas_, tabela_);
  });
  auto it = tabela_.find(minusculas(nome));
  if (it == tabela_.end()) return "";
  auto caminho = [&](const std::pair<uint32_t, std::string>& a) { return pastas_[a.first] + "/" + a.second; };
  if (it->second.size() == 1) return caminho(it->second[0]);
  // With several files of one name, the parent folder in the stored path has to decide. If it is
  // missing or matches none, the result is empty instead of an arbitrary pick, which could be
  // another patient's image.
  if (partes.size() < 2) return "";
  const std::string& pai = partes[partes.size() - 2];
  for (const auto& a : it->second)
    if (iguaisSemCaixa(winUltimo(pastas_[a.first]), pai)) return caminho(a);
  return "";
}

std::string soproArquivo(const soproIndice& ind, const soproImg& img) {
  std::string guardado = aparado(img.caminho);
  if (winAbsoluto(guardado))
    if (std::string l = plataforma::arquivoLocal(guardado); arquivoComum(l)) return l;
  // "." and ".." are dropped so that the tail stays under the root
  std::vector<std::string> partes;
  for (auto p : dividir(guardado, '/'))
    for (auto q : dividir(p, '\\'))
      if (!q.empty() && q != "." && q != "..") partes.emplace_back(q);
  // Tries ever shorter tails under the root, the most specific first. For "D:\Fotos\2023\a.jpg"
  // the drive is skipped, then Fotos/2023/a.jpg, 2023/a.jpg and a.jpg are tried. This finds images
  // whose folder was moved or is reached under another drive.
  for (size_t i = 0; i < partes.size(); ++i) {
    if (i == 0 && partes[0].ends_with(':')) continue;
    std::string c = ind.raizLocal;
    for (size_t k = i; k < partes.size(); ++k) c += "/" + partes[k];
    if (arquivoComum(c)) return c;
  }
  if (partes.empty()) return "";
  return ind.porNome(partes.back(), partes);
}

std::string soproArquivoEsperando(const soproIndice& ind, const soproImg& img,
                                  const std::function<void(std::chrono::milliseconds)>& dormir) {
  std::string c = soproArquivo(ind, img);
  if (!c.empty()) return c;
  auto q = localDoTexto(img.Quando);
  // Only a recent image may still be on its way to the disk. An older one, or one without a
  // readable time, gets its answer at once; the others cost at most 8 waits of 500 ms, 4 s in all.
  if (!q || relogio::agoraSistema() - *q >= std::chrono::minutes(10)) return "";
  for (int i = 0; i < 8 && c.empty(); ++i) {
    dormir(std::chrono::milliseconds(500));
    c = soproArquivo(ind, img);
  }
  return c;
}

// Returns the first match with the byte offsets of its whole line, line feed included, so that
// soproLigar can replace the line in place. In "[A]\nk=1\n" the key k has inicio 4 and fim 8.
// Section and key compare without case.
soproIni soproIniValor(std::string_view texto, std::string_view secao, std::string_view chave) {
  bool dentro = false;
  size_t inicio = 0;
  while (inicio < texto.size()) {
    size_t k = texto.find('\n', inicio);
    size_t fim = k == std::string_view::npos ? texto.size() : k + 1;
    std::string_view l = aparar(texto.substr(inicio, fim - inicio));
    if (l.size() >= 2 && l.front() == '[' && l.back() == ']') {
      dentro = iguaisSemCaixa(l.substr(1, l.size() - 2), secao);
    } else if (dentro) {
      size_t igual = l.find('=');
      if (igual != std::string_view::npos && igual >= 1 && iguaisSemCaixa(aparar(l.substr(0, igual)), chave))
        return {aparado(l.substr(igual + 1)), long(inicio), long(fim)};
    }
    inicio = fim;
  }
  return {};
}

std::string soproArqIni() {
  std::string l = env("LOCALAPPDATA");
  if (l.empty()) return "";
  return winJuntar(winJuntar(l, sopro::pastaAjustes), sopro::arquivoAjustes);
}

// An empty result means the settings could not be located or read, which differs from "desligada",
// where they were read but the key is absent or has another value.
std::string soproLigacao() {
  std::string ini = plataforma::arquivoLocal(soproArqIni());
  if (ini.empty()) return "";
  auto t = lerArquivo(ini);
  if (!t) return "";
  return soproIniValor(*t, sopro::secaoLinhaDeComando, sopro::chaveMetodo).valor == sopro::metodoPacienteNaLinha
             ? "ok"
             : "desligada";
}

Resultado<void> soproLigar() {
  std::string ini = plataforma::arquivoLocal(soproArqIni());
  Resultado<std::string> lido = ini.empty() ? falha("") : lerArquivo(ini);
  if (!lido)
    return falha("não achei a configuração do SOPRO neste usuário do Windows: abra o SOPRO uma vez e feche, e tente "
                 "de novo");
  const std::string& antes = *lido;
  // New lines take the ending the file already uses, so that the two kinds are not mixed.
  std::string fimLinha = antes.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::string linha = std::string(sopro::chaveMetodo) + "=" + std::string(sopro::metodoPacienteNaLinha) + fimLinha;
  std::string secao = "[" + std::string(sopro::secaoLinhaDeComando) + "]";
  std::string novo = antes;
  auto v = soproIniValor(antes, sopro::secaoLinhaDeComando, sopro::chaveMetodo);
  if (v.inicio >= 0) {
    // The replaced range includes the old line ending, and linha brings its own. The rest of the
    // file is kept byte for byte.
    novo.replace(size_t(v.inicio), size_t(v.fim - v.inicio), linha);
  } else if (size_t s = minusculas(antes).find(minusculas(secao)); s != std::string::npos) {
    // The section exists without the key, so the line goes right below its header; at the end of
    // the file it could land in another section. The offset comes from the lowered copy, so
    // minusculas must keep byte positions.
    size_t k = antes.find('\n', s);
    if (k == std::string::npos) {
      novo += fimLinha + linha;
    } else {
      novo.insert(k + 1, linha);
    }
  } else {
    // Without this, a file whose last line is not ended would get the section header glued to that
    // line.
    if (!novo.empty() && novo.back() != '\n') novo += fimLinha;
    novo += secao + fimLinha + linha;
  }
  // the copy is written whole or not at all: a torn copy would stand for the original for good
  std::string copia = ini + ".antes-do-tavik";
  struct stat st{};
  // The copy is made only while nothing bears its name, so a second run does not replace the
  // original settings with changed ones. If it cannot be written, the function returns before
  // touching the INI.
  if (::lstat(copia.c_str(), &st) != 0) {
    if (falhaInjetada("soproCopiaIni")) return falha("falha de teste");
    if (auto g = escreverAtomico(copia, antes); !g) return g;
    ::chmod(copia.c_str(), 0644);
  }
  return escreverAtomico(ini, novo);
}
