/*
 * Finds the sensor program's image folder and turns its patient folders into one index of patients
 * and images held in memory. alIndexar takes the first valid folder from alCandidatas, then
 * returns the index it has, compares a digest of file times (alMarca) or rebuilds through
 * construir, depending on how long ago the index was checked. The index is guarded by indiceTrava
 * and the list of folders found on the system by sistemaTrava. alIndexar holds the first while
 * doSistema takes the second, so code holding sistemaTrava must not ask for the index.
 */
#include "imaging/alliage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <ctime>

#include "base/arquivo_sistema.hpp"
#include "base/hora_local.hpp"
#include "base/json.hpp"
#include "base/resumo.hpp"
#include "base/texto.hpp"
#include "base/trava_ordenada.hpp"
#include "imaging/caminho_windows.hpp"
#include "imaging/cfg_sensor.hpp"
#include "imaging/nanopix.hpp"
#include "imaging/plataforma_linux.hpp"
#include "imaging/programas_externos.hpp"
#include "imaging/sqlite_leitor.hpp"
#include "plataforma/ganchos_plataforma.hpp"

namespace {

constexpr std::string_view auxdata = "auxdata";
constexpr std::string_view listaDentes = "thtlst";
constexpr std::string_view executavel = "Intraoral Sensor.exe";

std::string loc(std::string_view p) { return plataforma::arquivoLocal(p); }

// An empty path and a failed stat both give nothing, so callers needn't tell a missing file from
// an unreadable one.
std::optional<struct stat> estado(const std::string& local) {
  struct stat st{};
  if (local.empty() || ::stat(local.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool arquivoNaoPasta(std::string_view p) {
  auto st = estado(loc(p));
  return st && !S_ISDIR(st->st_mode);
}


struct Entrada {
  std::string nome;
  bool pasta;
};

// The entries sorted by name; nothing when the folder cannot be listed.
std::optional<std::vector<Entrada>> listar(const std::string& local) {
  DIR* d = local.empty() ? nullptr : ::opendir(local.c_str());
  if (!d) return std::nullopt;
  std::vector<Entrada> r;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    auto st = estado(local + "/" + std::string(n));
    // An entry whose stat fails, such as a broken link, stays in the list as a non-folder.
    r.push_back({std::string(n), st && S_ISDIR(st->st_mode)});
  }
  ::closedir(d);
  // readdir promises no order, and alMarca hashes in list order, so without the sort an unchanged
  // folder could give a different mark.
  std::sort(r.begin(), r.end(), [](const Entrada& a, const Entrada& b) { return a.nome < b.nome; });
  return r;
}

// Gives the first n bytes of the digest as hex, so 2n characters; an n beyond the digest's size
// gives the whole digest.
std::string digest(std::string_view dados, const EVP_MD* md, size_t n) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int tam = 0;
  EVP_Digest(dados.data(), dados.size(), d, &tam, md, nullptr);
  return hexMinusculo(d, std::min<size_t>(n, tam));
}

// The name as UTF-16 code units (a byte that starts no UTF-8 sequence counts as its own unit).
std::vector<char16_t> unidades(std::string_view s) {
  std::vector<char16_t> r;
  for (size_t i = 0; i < s.size();) {
    size_t n = sequenciaUTF8(s, i);
    if (!n) {
      r.push_back(static_cast<unsigned char>(s[i++]));
      continue;
    }
    char32_t cp = static_cast<unsigned char>(s[i]);
    if (n > 1) {
      // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
      // for four.
      cp &= 0x7F >> n;
      for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    i += n;
    if (cp >= 0x10000) {
      // Above U+FFFF a character takes two units: U+1F600 leaves 0xF600, which gives D83D and
      // DE00.
      cp -= 0x10000;
      r.push_back(char16_t(0xD800 + (cp >> 10)));
      r.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      r.push_back(char16_t(cp));
    }
  }
  return r;
}

std::string colapsado(std::string_view s) {
  std::string r;
  bool espaco = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      espaco = true;
      continue;
    }
    // A space is written just before the next visible character, so leading and trailing white
    // space leaves nothing behind.
    if (espaco && !r.empty()) r += ' ';
    espaco = false;
    r += c;
  }
  return r;
}

// The first n characters of a UTF-8 text.
std::string cortar(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t c = 0; c < n && i < s.size(); ++c) {
    size_t t = sequenciaUTF8(s, i);
    // A malformed byte counts as one character, which keeps the loop moving; a valid sequence is
    // never cut in the middle.
    i += t ? t : 1;
  }
  return std::string(s.substr(0, i));
}

std::string env(const char* nome) {
  const char* v = std::getenv(nome);
  return v ? std::string(v) : std::string();
}

// Year first and zero-padded, so comparing the texts orders them by time, as the sort in construir
// relies on. Seconds are left out, so images of one minute compare equal.
std::string formatar(const std::tm& t) {
  char b[64];
  std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min);
  return b;
}

}  // namespace

// With no data folder hook set the path is empty.
std::string arqAlCfg() { return gancho::pastaDados ? gancho::pastaDados() + "/alliage.json" : ""; }

std::string lerAlCfg() { return lerPastaSensor(arqAlCfg()); }

// Each unit is written without padding: "Ana" gives "416e61", and U+0141 gives the three digits
// "141".
std::string alHex(std::string_view nome) {
  std::string r;
  char b[8];
  for (char16_t u : unidades(nome)) {
    std::snprintf(b, sizeof b, "%x", unsigned(u));
    r += b;
  }
  return r;
}

std::string alMD5(std::string_view nome) {
  std::string bytes;
  // Units outside ASCII become a question mark, so "José" is hashed as "Jos?", and a character
  // above U+FFFF counts as two marks.
  for (char16_t u : unidades(nome)) bytes += u < 128 ? char(u) : '?';
  std::string h = digest(bytes, EVP_md5(), 16);
  for (char& c : h) c = char(std::toupper(static_cast<unsigned char>(c)));
  return h;
}

std::string alTexto(std::string_view b) {
  if (b.starts_with("\xEF\xBB\xBF")) b.remove_prefix(3);
  // One malformed sequence anywhere turns the whole text into Latin-1, including parts that would
  // have been valid UTF-8. A byte E9 then comes out as C3 A9.
  size_t i = 0;
  while (i < b.size()) {
    size_t n = sequenciaUTF8(b, i);
    if (!n) break;
    i += n;
  }
  if (i == b.size()) return std::string(b);
  std::string r;
  for (unsigned char c : b) utf8Acrescentar(c, r);
  return r;
}

// The first line is skipped. "#ptnm#Ana" sets ptnm to "Ana"; a line without that shape continues
// the field before it, or is dropped when there is none yet. A repeated key keeps its last value.
std::map<std::string, std::string> alCampos(std::string_view texto) {
  std::map<std::string, std::string> r;
  // Points into the map, which is sound because inserting into a std::map doesn't move its other
  // elements.
  std::string* ultimo = nullptr;
  bool primeira = true;
  size_t i = 0;
  while (i <= texto.size()) {
    size_t k = texto.find('\n', i);
    std::string_view l = texto.substr(i, k == std::string_view::npos ? std::string_view::npos : k - i);
    // Going one past the end stops the loop even when the text doesn't finish with a line break.
    i = k == std::string_view::npos ? texto.size() + 1 : k + 1;
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (primeira) {
      primeira = false;
      continue;
    }
    if (l.size() >= 6 && l[0] == '#' && l[5] == '#') {
      ultimo = &r[std::string(l.substr(1, 4))];
      *ultimo = std::string(l.substr(6));
    } else if (ultimo) {
      *ultimo += " " + std::string(l);
    }
  }
  for (auto& [k, v] : r) v = colapsado(v);
  return r;
}

// One of three files in auxdata is enough: the tooth list, or a registration file named by the hex
// or the MD5 form of the folder's name.
bool alEhPaciente(const std::string& pasta) {
  std::string aux = winJuntar(pasta, auxdata), nome = winUltimo(pasta);
  return arquivoNaoPasta(winJuntar(aux, listaDentes)) || arquivoNaoPasta(winJuntar(aux, alHex(nome))) ||
         arquivoNaoPasta(winJuntar(aux, alMD5(nome)));
}

// One patient subfolder makes the folder valid. Without one, it must be called Images, in either
// case, and have the program's executable beside it, so a new installation with no patients yet is
// accepted as well.
bool alValida(const std::string& pasta) {
  if (pasta.empty()) return false;
  auto l = listar(loc(pasta));
  if (!l) return false;
  int outras = 0;
  for (const auto& e : *l) {
    if (!e.pasta) continue;
    if (alEhPaciente(winJuntar(pasta, e.nome))) return true;
    // Ends the search at the 3001st folder that isn't a patient, since each one costs up to three
    // file lookups.
    if (++outras >= 3001) break;
  }
  return iguaisSemCaixa(winUltimo(pasta), "Images") && arquivoNaoPasta(winJuntar(winPai(pasta), executavel));
}

// Brings the folders a user is likely to pick to the base folder. From "C:\X\Images\Ana\auxdata"
// it goes up to Ana, sees a patient and returns "C:\X\Images"; "C:\X" becomes "C:\X\Images" if
// that is valid. Another path comes back tidied but unchecked, so callers still need alValida.
std::string alNormalizar(std::string_view entrada) {
  std::string p = winAparar(entrada);
  if (p.empty()) return p;
  p = winLimpar(p);
  if (iguaisSemCaixa(winUltimo(p), auxdata)) p = winPai(p);
  if (alEhPaciente(p)) return winPai(p);
  if (!alValida(p) && alValida(winJuntar(p, "Images"))) return winJuntar(p, "Images");
  return p;
}

std::string alCaminhoNoUserConfig(const std::string& arquivo) {
  auto b = lerComTeto(loc(arquivo), 1048576);
  if (!b) return "";
  // The value can't contain "<", so the match ends at its own closing tag; (?s) lets the dot match
  // line breaks.
  static const RE2 padrao("(?s)<setting\\s+name=\"Caminho\"[^>]*>\\s*<value>([^<]*)</value>");
  std::string v;
  if (!RE2::PartialMatch(*b, padrao, &v)) return "";
  std::string r;
  static constexpr std::pair<std::string_view, char> ents[] = {
      {"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'}, {"&lt;", '<'}, {"&gt;", '>'}};
  // Entities are decoded in a single pass and their output isn't read again, so "&amp;lt;" becomes
  // "&lt;" and not "<".
  for (size_t i = 0; i < v.size();) {
    bool trocou = false;
    for (const auto& [e, c] : ents)
      if (std::string_view(v).substr(i).starts_with(e)) {
        r += c;
        i += e.size();
        trocou = true;
        break;
      }
    if (!trocou) r += v[i++];
  }
  return aparado(r);
}

namespace {

// The user.config files below LOCALAPPDATA where the program keeps its chosen folder.
std::vector<std::string> arquivosUserConfig(const std::string& l) {
  std::vector<std::string> r;
  auto pastas = [](const std::string& p) {
    std::vector<std::string> s;
    if (auto e = listar(loc(p)))
      for (const auto& x : *e)
        if (x.pasta) s.push_back(x.nome);
    return s;
  };
  for (const auto& a : pastas(winJuntar(l, "Alliage")))
    for (const auto& b : pastas(winJuntar(winJuntar(l, "Alliage"), a)))
      r.push_back(winJuntar(winJuntar(winJuntar(winJuntar(l, "Alliage"), a), b), "user.config"));
  for (const auto& a : pastas(l))
    for (const auto& b : pastas(winJuntar(l, a))) {
      if (!minusculas(b).starts_with("intraoral")) continue;
      for (const auto& c : pastas(winJuntar(winJuntar(l, a), b)))
        r.push_back(winJuntar(winJuntar(winJuntar(winJuntar(l, a), b), c), "user.config"));
    }
  std::erase_if(r, [](const std::string& f) { return !arquivoNaoPasta(f); });
  std::vector<std::pair<long long, std::string>> t;
  for (auto& f : r) {
    auto st = estado(loc(f));
    // A file that vanished since the check above gets time 0 and sorts last; the newest file comes
    // first, so the most recently saved choice is tried first.
    t.emplace_back(st ? modificadoNs(*st) : 0, std::move(f));
  }
  std::stable_sort(t.begin(), t.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  r.clear();
  for (auto& [n, f] : t) r.push_back(std::move(f));
  return r;
}

std::string semAspas(std::string v) {
  if (v.empty() || v[0] != '"') return v;
  size_t k = v.find('"', 1);
  return k == std::string::npos ? v : v.substr(1, k - 1);
}

}  // namespace

// The order is a ranking, because alRaiz stops at the first valid folder: the program's own
// settings, then installed programs, then fixed paths. Nothing here is checked for existence.
std::vector<std::string> alliagePastasDoSistema() {
  std::vector<std::string> r;
  if (std::string l = env("LOCALAPPDATA"); !l.empty())
    for (const auto& f : arquivosUserConfig(l)) r.push_back(alCaminhoNoUserConfig(f));
  auto reg = plataforma::Registro::ler();
  // Must be lower case, as they are searched for in the lower-cased name and publisher.
  static constexpr std::string_view palavras[] = {"saevo", "dabi", "eagle", "new ida", "new_ida", "newida",
                                                  "timex", "gnatus", "intraoral sensor", "alliage", "prexion",
                                                  "marathon"};
  for (auto raiz : {plataforma::RaizRegistro::maquina, plataforma::RaizRegistro::usuario})
    for (std::string_view chave : {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                                   "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"}) {
      auto k = reg.abrir(raiz, chave);
      if (!k) continue;
      for (const auto& nome : k->subchaves()) {
        auto sub = k->abrir(nome);
        if (!sub) continue;
        std::string t = minusculas(sub->valor("DisplayName").value_or("") + " " + sub->valor("Publisher").value_or(""));
        if (std::none_of(std::begin(palavras), std::end(palavras),
                         [&](std::string_view p) { return t.find(p) != std::string::npos; }))
          continue;
        for (std::string_view valor : {"InstallLocation", "DisplayIcon", "UninstallString"}) {
          std::string v = semAspas(aparado(sub->valor(valor).value_or("")));
          if (v.empty()) continue;
          // InstallLocation is already a folder, while the other two name a file. "C:\X\app.exe,0"
          // loses the icon index after the comma and then the file name, leaving C:\X.
          std::string pasta = valor == "InstallLocation" ? v : winPai(v.substr(0, v.find(',')));
          r.push_back(winJuntar(pasta, "Images"));
        }
      }
    }
  for (const char* f : {"C:\\New_IDA\\Pacientes", "C:\\New_IDA\\Images", "C:\\Saevo\\Images", "C:\\Saevo Sensor\\Images"})
    r.push_back(f);
  // Drops the empty texts that alCaminhoNoUserConfig returns for files without a usable setting.
  std::erase_if(r, [](const std::string& s) { return aparar(s).empty(); });
  return r;
}

namespace {

TravaOrdenada sistemaTrava{posto::ajustes, "alSistemaTrava"};
std::vector<std::string> sistemaLista;
// When sistemaLista was last filled; empty until the first scan.
std::optional<relogio::Instante> sistemaFeito;

std::vector<std::string> doSistema() {
  std::lock_guard g(sistemaTrava);
  auto agora = relogio::agoraSistema();
  // The list is kept for 60 seconds. A clock set back also forces a new scan, as the age would
  // otherwise stay negative until the clock caught up.
  if (!sistemaFeito || agora - *sistemaFeito > std::chrono::seconds(60) || agora < *sistemaFeito) {
    sistemaLista = alliagePastasDoSistema();
    sistemaFeito = agora;
  }
  return sistemaLista;
}

}  // namespace

// The stored choice comes first, then the environment variable, then the folders found on the
// system. Entries are normalised but may be invalid or repeated.
std::vector<std::string> alCandidatas() {
  std::vector<std::string> r;
  auto somar = [&](std::string_view p) {
    if (std::string n = alNormalizar(p); !n.empty()) r.push_back(std::move(n));
  };
  if (std::string c = lerAlCfg(); !c.empty()) somar(c);
  if (const char* e = std::getenv("TAVIK_ALLIAGE")) somar(e);
  for (const auto& c : doSistema()) somar(c);
  return r;
}

// A stored folder that is no longer valid doesn't end the search; the next candidate is tried.
std::string alRaiz() {
  for (const auto& c : alCandidatas())
    if (alValida(c)) return c;
  return "";
}

// Hashes modification times, with sizes for the patient folders and their tooth lists. Adding,
// removing or renaming a file moves its folder's time and so changes the mark. Anything that can't
// be read adds nothing to the text.
std::string alMarca(const std::string& raiz, const std::vector<std::string>& listagem) {
  std::string t;
  std::string local = loc(raiz);
  if (auto st = estado(local)) t += std::to_string(modificadoNs(*st)) + ";";
  auto somar = [&](const std::string& p) {
    if (auto st = estado(p)) t += std::to_string(st->st_size) + "." + std::to_string(modificadoNs(*st)) + ";";
  };
  for (const auto& n : listagem) {
    somar(local + "/" + n);
    somar(local + "/" + n + "/auxdata/thtlst");
  }
  return digest(t, EVP_sha1(), 20);
}

namespace {

// Checks the first two characters as an FDI number: quadrants 1 to 4 have teeth 1 to 8, quadrants
// 5 to 8 have teeth 1 to 5. So 48 and 55 pass, 49 and 56 don't.
bool dente(std::string_view d) {
  if (d.size() < 2 || d[0] < '1' || d[0] > '8' || d[1] < '1') return false;
  return d[0] <= '4' ? d[1] <= '8' : d[1] <= '5';
}

}  // namespace

std::map<std::string, std::vector<std::string>> alLerDentes(const std::string& pasta,
                                                            const std::vector<std::string>& nomes) {
  std::map<std::string, std::vector<std::string>> r;
  // O_NONBLOCK keeps the open from hanging on a pipe of that name; fstat then lets just regular
  // files be read.
  int fd = ::open((pasta + "/auxdata/thtlst").c_str(), externos::modoLeitura | O_NONBLOCK);
  if (fd < 0) return r;
  std::string b;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // At most 4 MiB is read, and a read error keeps what came before it.
    b.resize(4194304);
    size_t n = 0;
    while (n < b.size()) {
      ssize_t k = ::read(fd, b.data() + n, b.size() - n);
      if (k <= 0) break;
      n += size_t(k);
    }
    b.resize(n);
  }
  ::close(fd);
  std::unordered_set<std::string> conhecidos;
  for (const auto& n : nomes) conhecidos.insert(minusculas(n));
  size_t i = 0;
  for (int linha = 0; i < b.size(); ++linha) {
    size_t k = b.find('\n', i);
    size_t fim = k == std::string::npos ? b.size() : k;
    // A line over 1 MiB ends the reading, and the teeth found so far are still returned.
    if (fim - i > 1048576) break;
    std::string_view cru(b.data() + i, fim - i);
    i = fim + 1;
    if (!cru.empty() && cru.back() == '\r') cru.remove_suffix(1);
    // The first two lines are skipped, and a line needs two digits plus at least one more byte.
    if (linha < 2 || cru.size() < 3) continue;
    std::string l = alTexto(cru);
    if (!dente(l)) continue;
    std::string parte;
    // With a \x02 in the line, the file name runs from there to the next tab or the line's end.
    if (size_t m = l.find('\x02'); m != std::string::npos) {
      size_t t = l.find('\t', m + 1);
      parte = l.substr(m + 1, t == std::string::npos ? std::string::npos : t - m - 1);
    } else {
      std::string_view ate = std::string_view(l).substr(0, l.find('\t'));
      // Without the marker, the longest ending that is a known file name wins. For "11Foo a.jpg"
      // with "a.jpg" known, the match comes at p = 6.
      for (size_t p = 2; p < ate.size(); ++p)
        if (conhecidos.contains(minusculas(ate.substr(p)))) {
          parte = std::string(ate.substr(p));
          break;
        }
    }
    std::string chave = minusculas(aparar(parte));
    if (chave.empty() || !conhecidos.contains(chave)) continue;
    auto& lista = r[chave];
    std::string d = l.substr(0, 2);
    // One file may have several teeth; they keep the order of the list, each once.
    if (std::find(lista.begin(), lista.end(), d) == lista.end()) lista.push_back(d);
  }
  return r;
}

std::string alQuando(std::string_view nome, std::optional<relogio::Instante> modificado) {
  // Day, month, year, then the time: "x_5_3_2021__14_7_9.jpg" gives 2021-03-05T14:07.
  static const RE2 padrao("_(\\d{1,2})_(\\d{1,2})_(\\d{4})__(\\d{1,2})_(\\d{1,2})_(\\d{1,2})");
  std::optional<std::tm> mod;
  if (modificado) {
    std::time_t t = std::chrono::system_clock::to_time_t(*modificado);
    std::tm tm{};
    if (::localtime_r(&t, &tm)) mod = tm;
  }
  int d = 0, mo = 0, a = 0, h = 0, mi = 0, s = 0;
  if (RE2::PartialMatch(nome, padrao, &d, &mo, &a, &h, &mi, &s)) {
    std::tm tm{};
    tm.tm_year = a - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h % 24;
    tm.tm_min = mi % 60;
    // Leaves it to the time conversion to decide whether daylight saving applied on that date.
    tm.tm_isdst = -1;
    std::time_t agoraT = std::chrono::system_clock::to_time_t(relogio::agoraSistema());
    std::tm agora{};
    ::localtime_r(&agoraT, &agora);
    // An impossible date such as 31 February is rolled over into March, so a changed day exposes
    // it. Such dates, and years outside 1991 to next year, fall back to the file's time.
    if (tempoLocal(&tm) != -1 && tm.tm_mday == d && a > 1990 && a <= agora.tm_year + 1900 + 1) {
      // If name and file agree on the day, the file's hour and minute are used.
      if (mod && mod->tm_year == tm.tm_year && mod->tm_mon == tm.tm_mon && mod->tm_mday == tm.tm_mday)
        return formatar(*mod);
      return formatar(tm);
    }
  }
  return mod ? formatar(*mod) : "";
}

namespace {

TravaOrdenada indiceTrava{posto::modulo, "alIndiceTrava"};
// Read and replaced under indiceTrava. Callers hold a shared pointer, so an index they already
// have outlives its replacement or removal here.
std::shared_ptr<const alIndice> atual;

// Here pasta is the folder's name, not its path. The ID is a hash of that name in lower case, so
// it survives a rebuild but changes if the folder is renamed.
alPac paciente(const std::string& pasta, const std::map<std::string, std::string>& c, relogio::Instante agora) {
  auto campo = [&](const char* k) {
    auto it = c.find(k);
    return it == c.end() ? std::string() : it->second;
  };
  alPac p;
  p.ID = digest("alliage-pac|" + minusculas(pasta), EVP_sha1(), 8);
  p.Ficha = campo("idnb");
  std::string dado = campo("ptnm"), sobrenome = campo("scnm");
  // With no name on record the folder's name serves: "123 - Ana Lima" gives file number 123 and
  // the name Ana Lima, and a name without that shape is used whole.
  if (dado.empty() && sobrenome.empty()) {
    std::string nome = colapsado(pasta);
    static const RE2 comFicha("^\\s*(\\S{1,20})\\s+-\\s+(.+)$");
    std::string ficha, resto;
    if (RE2::FullMatch(nome, comFicha, &ficha, &resto)) {
      p.Ficha = ficha;
      dado = resto;
    } else {
      dado = nome;
    }
  }
  p.Nome = aparado(dado + " " + sobrenome);
  if (!dado.empty() && !sobrenome.empty()) p.Inv = sobrenome + " " + dado;
  // A birth date that isn't in the past is left out.
  if (auto d = npData(campo("dtna")); d && *d < agora) {
    std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(*d)};
    char b[32];
    std::snprintf(b, sizeof b, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
    p.Nasc = b;
  }
  std::string sexo = aparado(campo("sexo"));
  p.Sexo = sexo == "0" ? "Masculino" : sexo == "1" ? "Feminino" : npSexo(sexo);
  p.Tel = cortar(campo("teln"), 40);
  std::string email = campo("emai");
  // An address without an at sign, or with a space inside, is dropped rather than shown.
  if (email.find('@') != std::string::npos && email.find(' ') == std::string::npos) p.Email = cortar(email, 120);
  p.CPF = npCPF(campo("docn"));
  p.End = cortar(campo("addr"), 200);
  return p;
}

// The hex name is tried before the MD5 one, and the first file that can be read is used.
std::optional<std::string> cadastro(const std::string& pasta, const std::string& nome) {
  for (const auto& arq : {alHex(nome), alMD5(nome)})
    if (auto b = lerComTeto(pasta + "/auxdata/" + arq, 65536)) return alTexto(*b);
  return std::nullopt;
}

bool imagemPorExtensao(std::string_view nome) {
  std::string n = minusculas(nome);
  if (n == "odontogram.png") return false;
  size_t k = n.rfind('.');
  if (k == std::string::npos) return false;
  std::string_view e = std::string_view(n).substr(k);
  for (std::string_view x : {".tif", ".tiff", ".jpg", ".jpeg", ".png", ".bmp", ".dcm"})
    if (e == x) return true;
  return false;
}

// The caller must hold indiceTrava, because the finished index is stored in atual at the end.
std::shared_ptr<const alIndice> construir(const std::string& raiz, const std::vector<Entrada>& lista,
                                          std::string marca, relogio::Instante agora) {
  auto ind = std::make_shared<alIndice>();
  ind->raiz = raiz;
  ind->marca = std::move(marca);
  ind->quando = ind->checado = agora;
  std::string local = loc(raiz);
  for (const auto& e : lista) {
    if (!e.pasta || e.nome.starts_with(".")) continue;
    std::string pasta = local + "/" + e.nome;
    auto cad = cadastro(pasta, e.nome);
    // A folder without a readable registration still counts if alEhPaciente finds one of its
    // files; the patient is then named after the folder.
    if (!cad && !alEhPaciente(pasta)) continue;
    alPac p = paciente(e.nome, cad ? alCampos(*cad) : std::map<std::string, std::string>{}, agora);
    if (p.Nome.empty()) continue;
    std::string id = p.ID;
    ind->pacs[id] = std::move(p);
    std::vector<std::string> nomes;
    if (auto arqs = listar(pasta))
      for (const auto& a : *arqs)
        if (!a.pasta && imagemPorExtensao(a.nome)) nomes.push_back(a.nome);
    auto dentes = alLerDentes(pasta, nomes);
    for (const auto& n : nomes) {
      std::string caminho = pasta + "/" + n;
      auto st = estado(caminho);
      if (!st || st->st_size < 64) continue;
      alImg img;
      // The key depends on folder and file name alone, in lower case, so links to an image stay
      // good across rebuilds.
      img.Chave = "al:" + digest("alliage|" + minusculas(e.nome + "|" + n), EVP_sha1(), 10);
      img.Pac = id;
      img.Quando = alQuando(n, relogio::Instante(std::chrono::duration_cast<relogio::Instante::duration>(
                                   std::chrono::nanoseconds(modificadoNs(*st)))));
      // A file listed under more than three teeth gets no tooth at all.
      if (auto d = dentes.find(minusculas(n)); d != dentes.end() && d->second.size() <= 3) {
        for (const auto& x : d->second) img.Dente += (img.Dente.empty() ? "" : ", ") + x;
      }
      img.Arquivo = n;
      img.caminho = std::move(caminho);
      ind->imgs.push_back(std::move(img));
    }
  }
  std::stable_sort(ind->imgs.begin(), ind->imgs.end(), [](const alImg& a, const alImg& b) { return a.Quando < b.Quando; });
  // Positions are recorded after the sort; taken earlier, they would point at other images.
  for (size_t i = 0; i < ind->imgs.size(); ++i) {
    ind->porChave[ind->imgs[i].Chave] = i;
    ++ind->pacs[ind->imgs[i].Pac].N;
  }
  atual = ind;
  return ind;
}

}  // namespace

Resultado<std::shared_ptr<const alIndice>> alIndexar() {
  std::lock_guard g(indiceTrava);
  // The root is worked out on every call, so a newly chosen folder takes effect even while the old
  // index is recent.
  std::string raiz = alRaiz();
  if (raiz.empty())
    return falha(TipoErro::naoExiste,
                 "não encontrei a base de dados do programa do sensor (Saevo, Dabi Atlante, Gnatus) neste computador");
  using namespace std::chrono;
  auto agora = relogio::agoraSistema();
  // Within 20 seconds of the last check the disk isn't compared. A negative age, after the clock
  // was set back, doesn't qualify.
  if (atual && atual->raiz == raiz && agora - atual->checado >= 0s && agora - atual->checado < 20s) return atual;
  std::string local = loc(raiz);
  // Opened just to learn whether and why it fails, since listar gives no reason.
  DIR* d = local.empty() ? nullptr : ::opendir(local.c_str());
  if (!d) return falha("não consegui abrir a base de dados do programa do sensor: " + std::string(std::strerror(errno)));
  ::closedir(d);
  auto lista = listar(local).value_or(std::vector<Entrada>{});
  std::vector<std::string> pastas;
  for (const auto& e : lista)
    if (e.pasta) pastas.push_back(e.nome);
  std::string marca = alMarca(raiz, pastas);
  // An equal mark renews the check time, so an index in steady use is kept; one left unchecked for
  // 30 minutes is rebuilt whatever its mark.
  if (atual && atual->raiz == raiz && atual->marca == marca && agora - atual->checado >= 0s &&
      agora - atual->checado < 30min) {
    atual->checado = agora;
    return atual;
  }
  return construir(raiz, lista, std::move(marca), agora);
}

void alDescartarIndice() {
  std::lock_guard g(indiceTrava);
  atual.reset();
}

void alFrescar() {
  std::lock_guard g(indiceTrava);
  using namespace std::chrono;
  if (!atual) return;
  auto idade = relogio::agoraSistema() - atual->checado;
  // 21 seconds is past the 20 second shortcut but well inside the 30 minutes, so alIndexar
  // compares marks and rebuilds only on a difference.
  if (idade > 2s && idade < 20s) atual->checado = relogio::agoraSistema() - 21s;
}
