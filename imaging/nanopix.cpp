/*
 * Finds the folder of NanoPix's database by collecting candidate Windows paths and testing each
 * for a database file, and turns patient text into dates, CPF and sex. npRaiz walks npCandidatas,
 * which puts the stored folder and the environment variable ahead of the system's guesses. Those
 * guesses come from the registry, environment, drives and paths dug out of settings files, and
 * doSistema caches them under cacheTrava. Candidates stay unproven Windows paths until npValida
 * looks at the disk through estado. The field cleaners at the end share no state with the search.
 */
#include "imaging/nanopix.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <set>

#include "base/json.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"
#include "base/trava_ordenada.hpp"
#include "imaging/caminho_windows.hpp"
#include "imaging/cfg_sensor.hpp"
#include "imaging/plataforma_linux.hpp"
#include "imaging/programas_externos.hpp"
#include "imaging/sqlite_leitor.hpp"
#include "plataforma/ganchos_plataforma.hpp"

namespace {

// The entry's status through the drive map; nothing when it reaches no file here.
std::optional<struct stat> estado(std::string_view caminho) {
  std::string local = plataforma::arquivoLocal(caminho);
  struct stat st{};
  if (local.empty() || ::stat(local.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// False for a folder and also for a path that reaches nothing, so npNormalizar climbs only when
// the file is really there.
bool arquivoNaoPasta(std::string_view caminho) {
  auto st = estado(caminho);
  return st && !S_ISDIR(st->st_mode);
}

std::string env(const char* nome) {
  const char* v = std::getenv(nome);
  return v ? std::string(v) : std::string();
}

}  // namespace

// Before the program filled the hook (a caller outside the program) there is no stored setting.
std::string arqNpCfg() { return gancho::pastaDados ? gancho::pastaDados() + "/nanopix.json" : ""; }

std::string lerNpCfg() { return lerPastaSensor(arqNpCfg()); }

// Each step drops one level and the order matters: X\database\NanoPix.db3 becomes X\database, then
// X. The first goes by name alone; the second also needs the database on disk, so a folder that
// merely shares the name stays as typed.
std::string npNormalizar(std::string_view entrada) {
  std::string p = winAparar(entrada);
  if (p.empty()) return p;
  if (winIguais(winUltimo(p), nanopix::arquivoDoBanco)) p = winPai(p);
  if (winIguais(winUltimo(p), nanopix::pastaDoBanco) && arquivoNaoPasta(winJuntar(p, nanopix::arquivoDoBanco)))
    p = winPai(p);
  return p;
}

// Only the file's kind and size are looked at; the content is not opened, so true does not promise
// a readable database.
bool npValida(std::string_view pasta) {
  if (pasta.empty()) return false;
  auto st = estado(winJuntar(winJuntar(pasta, nanopix::pastaDoBanco), nanopix::arquivoDoBanco));
  return st && !S_ISDIR(st->st_mode) && std::uint64_t(st->st_size) >= nanopix::menorBanco;
}

namespace {

// A text of the file as characters, each kept as the bytes it is written back with.
using Texto = std::vector<std::pair<char32_t, std::string>>;

// One entry per byte: a two-byte UTF-8 letter becomes two entries, and joining their strings again
// restores it unchanged.
Texto comoBytes(std::string_view b) {
  Texto t;
  t.reserve(b.size());
  for (char c : b) t.emplace_back(static_cast<unsigned char>(c), std::string(1, c));
  return t;
}

// Reads little-endian pairs from inicio, 0 or 1, because text inside a binary file may start at an
// odd offset. A lone last byte is dropped.
Texto comoUTF16(std::string_view b, size_t inicio) {
  Texto t;
  for (size_t i = inicio; i + 1 < b.size(); i += 2) {
    char32_t u = static_cast<unsigned char>(b[i]) | (char32_t(static_cast<unsigned char>(b[i + 1])) << 8);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size()) {
      char32_t v = static_cast<unsigned char>(b[i + 2]) | (char32_t(static_cast<unsigned char>(b[i + 3])) << 8);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra step over i then skips the
        // low half.
        u = 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
        i += 2;
      }
    }
    // A surrogate left without its partner is replaced, so utf8Acrescentar is not handed half a
    // character.
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    std::string s;
    utf8Acrescentar(u, s);
    t.emplace_back(u, std::move(s));
  }
  return t;
}

// Control characters end a path, among them the NUL after a string in a binary file. A semicolon
// is legal in a Windows name but ends the path here, as it separates lists of paths.
bool cabeNoCaminho(char32_t c) {
  if (c < 32) return false;
  switch (c) {
    case '"': case '*': case '<': case '>': case '?': case '|': case ';': return false;
    default: return true;
  }
}

bool letraASCII(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Each stretch found gives its full path and then its parents: C:\A\B\c.ini yields itself, C:\A\B
// and C:\A, but not the bare drive. vistos is shared by the caller's three readings, so a path
// enters saida once.
void caminhosDoTexto(const Texto& t, std::vector<std::string>& saida, std::set<std::string>& vistos) {
  int trechos = 0;
  size_t i = 0;
  while (i + 2 < t.size() && trechos < 50) {
    if (!(letraASCII(t[i].first) && t[i + 1].first == ':' && (t[i + 2].first == '\\' || t[i + 2].first == '/'))) {
      ++i;
      continue;
    }
    // The drive prefix counts towards the 240 characters a stretch may have.
    size_t fim = i + 3;
    while (fim < t.size() && fim - i < 240 && cabeNoCaminho(t[fim].first)) ++fim;
    ++trechos;
    // Trailing punctuation usually belongs to the surrounding text, so it is cut; the bound i + 3
    // protects the drive prefix.
    size_t f = fim;
    while (f > i + 3) {
      char32_t c = t[f - 1].first;
      if (c != ' ' && c != '.' && c != ';' && c != ',' && c != '=') break;
      --f;
    }
    // Empty elements are skipped, so the doubled backslashes of an escaped C:\\A\\B lead to the
    // same path as single ones.
    std::vector<std::string> elementos;
    std::string atual;
    for (size_t k = i + 3; k < f; ++k) {
      if (t[k].first == '\\' || t[k].first == '/') {
        if (!atual.empty()) elementos.push_back(std::move(atual));
        atual.clear();
      } else {
        atual += t[k].second;
      }
    }
    if (!atual.empty()) elementos.push_back(std::move(atual));
    std::string unidade = t[i].second + t[i + 1].second;
    for (size_t n = elementos.size(); n >= 1; --n) {
      std::string c = unidade + "\\";
      for (size_t k = 0; k < n; ++k) {
        if (k) c += '\\';
        c += elementos[k];
      }
      if (vistos.insert(c).second) saida.push_back(std::move(c));
    }
    i = fim;
  }
}

}  // namespace

// The encoding is unknown, so the same content is read three ways: as single bytes, then as UTF-16
// from an even and from an odd offset.
std::vector<std::string> npCaminhosEmArquivo(std::string_view arquivo) {
  std::vector<std::string> r;
  std::string local = plataforma::arquivoLocal(arquivo);
  if (local.empty()) return r;
  auto b = lerComTeto(local, 4194304);
  if (!b) return r;
  std::set<std::string> vistos;
  caminhosDoTexto(comoBytes(*b), r, vistos);
  if (b->size() >= 2) caminhosDoTexto(comoUTF16(*b, 0), r, vistos);
  if (b->size() >= 3) caminhosDoTexto(comoUTF16(*b, 1), r, vistos);
  return r;
}

namespace {

// A value that begins with a double quote is what lies between it and the next one.
std::string semAspas(std::string v) {
  if (v.empty() || v[0] != '"') return v;
  size_t k = v.find('"', 1);
  return k == std::string::npos ? v : v.substr(1, k - 1);
}

// Looks in both the machine's and the user's hive, and under WOW6432Node too, where 32-bit
// installers are recorded on 64-bit Windows.
std::vector<std::string> pastasDosProgramas(const plataforma::Registro& reg) {
  std::vector<std::string> r;
  for (auto raiz : {plataforma::RaizRegistro::maquina, plataforma::RaizRegistro::usuario})
    for (std::string_view chave : {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                                   "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"}) {
      auto k = reg.abrir(raiz, chave);
      if (!k) continue;
      for (const auto& nome : k->subchaves()) {
        auto sub = k->abrir(nome);
        if (!sub) continue;
        std::string exibido = sub->valor("DisplayName").value_or("");
        if (minusculas(exibido + " " + nome).find("nanopix") == std::string::npos) continue;
        for (std::string_view valor : {"InstallLocation", "DisplayIcon", "UninstallString"}) {
          std::string v = semAspas(aparado(sub->valor(valor).value_or("")));
          if (v.empty()) continue;
          if (valor == "InstallLocation") {
            r.push_back(v);
          } else {
            // C:\A\np.exe,0 is cut at the comma and leads to C:\A; with no comma, npos keeps the
            // whole value.
            r.push_back(winPai(v.substr(0, v.find(','))));
          }
        }
      }
    }
  for (const char* var : {"ProgramFiles(x86)", "ProgramFiles", "ProgramW6432"})
    if (std::string v = env(var); !v.empty()) r.push_back(winJuntar(v, nanopix::pastaDoExecutavel));
  return r;
}

}  // namespace

// The order is the priority, since npRaiz stops at the first valid folder: paths named by settings
// files, then the program folders, the fixed drives and last the Documents folders.
std::vector<std::string> nanopixPastasDoSistema() {
  auto reg = plataforma::Registro::ler();
  auto programas = pastasDosProgramas(reg);
  std::vector<std::string> ajustes;
  auto doisArquivos = [&](const std::string& pasta) {
    ajustes.push_back(winJuntar(winJuntar(pasta, "metadata"), nanopix::ajustes));
    ajustes.push_back(winJuntar(pasta, nanopix::ajustes));
  };
  for (const auto& p : programas) doisArquivos(p);
  for (const char* var : {"APPDATA", "LOCALAPPDATA", "PROGRAMDATA"})
    if (std::string v = env(var); !v.empty()) doisArquivos(winJuntar(v, nanopix::pastaDoExecutavel));

  std::vector<std::string> r;
  for (const auto& a : ajustes)
    for (auto& c : npCaminhosEmArquivo(a)) r.push_back(std::move(c));
  for (const auto& p : programas) {
    r.push_back(winJuntar(p, nanopix::pastaDeDados));
    r.push_back(p);
  }
  if (auto us = plataforma::unidades())
    for (const auto& u : *us) {
      if (u.tipo != plataforma::TipoUnidade::fixa) continue;
      std::string raiz = std::string(1, u.letra) + ":\\";
      r.push_back(raiz + std::string(nanopix::pastaDeDados));
      r.push_back(raiz + std::string(nanopix::pastaDoExecutavel) + "\\" + std::string(nanopix::pastaDeDados));
    }
  for (const char* var : {"PUBLIC", "USERPROFILE"})
    if (std::string v = env(var); !v.empty()) r.push_back(winJuntar(winJuntar(v, "Documents"), nanopix::pastaDeDados));
  std::erase_if(r, [](const std::string& s) { return aparar(s).empty(); });
  return r;
}

namespace {

// The system's list and when it was made; rebuilt under the lock, so one scan serves the callers
// that arrive meanwhile.
TravaOrdenada cacheTrava{posto::ajustes, "npCacheTrava"};
// This list and cacheFeito change together, only inside doSistema and with cacheTrava held.
std::vector<std::string> cacheLista;
std::optional<relogio::Instante> cacheFeito;

// Returns a copy, so the caller can go on using the list after the lock is released.
std::vector<std::string> doSistema() {
  std::lock_guard g(cacheTrava);
  auto agora = relogio::agoraSistema();
  // An empty list is not kept, so the next call scans again. A time before cacheFeito means the
  // clock was set back; without that test the list would look fresh until the clock caught up.
  if (!cacheFeito || cacheLista.empty() || agora - *cacheFeito > std::chrono::seconds(60) || agora < *cacheFeito) {
    cacheLista = nanopixPastasDoSistema();
    cacheFeito = agora;
  }
  return cacheLista;
}

}  // namespace

// The first two may be typed by a person and so pass through npNormalizar; the system's list goes
// in as it is.
std::vector<std::string> npCandidatas() {
  std::vector<std::string> r;
  if (std::string c = npNormalizar(lerNpCfg()); !c.empty()) r.push_back(c);
  if (std::string e = env("TAVIK_NANOPIX"); !e.empty())
    if (std::string n = npNormalizar(e); !n.empty()) r.push_back(n);
  for (auto& c : doSistema()) r.push_back(std::move(c));
  return r;
}

// An invalid stored folder does not end the search; the next candidate is tried.
std::string npRaiz() {
  for (const auto& c : npCandidatas())
    if (npValida(c)) return c;
  return "";
}

namespace {

// The caller guarantees i + n is within s; lerLayout does so by its length test. After false, v
// may hold a partial number.
bool digitos(std::string_view s, size_t i, size_t n, int& v) {
  v = 0;
  for (size_t k = i; k < i + n; ++k) {
    if (s[k] < '0' || s[k] > '9') return false;
    v = v * 10 + (s[k] - '0');
  }
  return true;
}

// A layout: Y M D h m s mark the digits, any other character must be itself.
std::optional<std::chrono::sys_seconds> lerLayout(std::string_view t, std::string_view layout) {
  // Text beyond the layout is ignored, so fractions of a second after a full time do no harm.
  if (t.size() < layout.size()) return std::nullopt;
  int ano = 0, mes = 0, dia = 0, hora = 0, min = 0, seg = 0;
  size_t i = 0;
  while (i < layout.size()) {
    char c = layout[i];
    size_t n = 1;
    while (i + n < layout.size() && layout[i + n] == c) ++n;
    // Case matters: M is the month and m the minute. Fields the layout lacks stay 0, so a date
    // alone means midnight.
    int* alvo = c == 'Y' ? &ano : c == 'M' ? &mes : c == 'D' ? &dia : c == 'h' ? &hora : c == 'm' ? &min : c == 's' ? &seg : nullptr;
    if (alvo) {
      if (!digitos(t, i, n, *alvo)) return std::nullopt;
    } else if (t.substr(i, n) != layout.substr(i, n)) {
      return std::nullopt;
    }
    i += n;
  }
  using namespace std::chrono;
  year_month_day d{year(ano), month(unsigned(mes)), day(unsigned(dia))};
  if (!d.ok() || hora > 23 || min > 59 || seg > 59 || ano <= 1900) return std::nullopt;
  return sys_days(d) + hours(hora) + minutes(min) + seconds(seg);
}

}  // namespace

// Longer layouts must precede their own prefixes, or "2024-05-03 14:20" would match the bare date
// and lose its time. An impossible time such as 25:00:00 falls through to the bare date, at
// midnight.
std::optional<std::chrono::sys_seconds> npData(std::string_view texto) {
  texto = aparar(texto);
  for (std::string_view l : {"YYYY-MM-DD hh:mm:ss", "YYYY-MM-DDThh:mm:ss", "YYYY-MM-DD hh:mm", "YYYY-MM-DDThh:mm",
                             "YYYY-MM-DD", "YYYYMMDDhhmmss", "YYYYMMDD", "DD/MM/YYYY hh:mm:ss", "DD/MM/YYYY",
                             "YYYY/MM/DD hh:mm:ss", "YYYY/MM/DD"})
    if (auto d = lerLayout(texto, l)) return d;
  return std::nullopt;
}

std::string npCPF(std::string_view texto) {
  std::string d;
  for (char c : texto)
    if (c >= '0' && c <= '9') d += c;
  // Eleven equal digits would pass the check-digit sums, so they are refused here. The size test
  // runs first, which keeps d[0] valid.
  if (d.size() != 11 || d.find_first_not_of(d[0]) == std::string::npos) return "";
  // Weights run from n + 1 down to 2. For 123456789 the sum is 210, and 2100 % 11 = 10 becomes 0;
  // with that 0 appended it is 255, and 2550 % 11 = 9, so the CPF ends in 09.
  auto verificador = [&](size_t n) {
    int s = 0;
    for (size_t k = 0; k < n; ++k) s += (d[k] - '0') * int(n + 1 - k);
    return s * 10 % 11 % 10;
  };
  if (verificador(9) != d[9] - '0' || verificador(10) != d[10] - '0') return "";
  return d.substr(0, 3) + "." + d.substr(3, 3) + "." + d.substr(6, 3) + "-" + d.substr(9, 2);
}

// The whole text must equal a listed word, so "M" is Masculino while "MULHER" is Feminino;
// anything else gives "".
std::string npSexo(std::string_view texto) {
  std::string t = aparado(texto);
  for (char& c : t)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  for (std::string_view f : {"F", "WOMAN", "FEMALE", "MULHER", "FEMININO"})
    if (t == f) return "Feminino";
  for (std::string_view m : {"H", "M", "MAN", "MALE", "HOMEM", "MASCULINO"})
    if (t == m) return "Masculino";
  return "";
}
