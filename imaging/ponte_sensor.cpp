/*
 * Finds the sensor programs installed on the computer, keeps the saved choice of program and image
 * folder, and checks program and folder paths against the rules for using them. Detection joins
 * known paths, the registry's uninstall entries and the VDDS ini file, and caches the result
 * briefly. psAtivo combines the saved choice with that result into the program in use, which the
 * state route reports. The choice route checks the whole request before it writes, so a refused
 * one leaves the earlier choice in place. Paths are handled in Windows form and turned into local
 * ones to reach the disk.
 */
#include "imaging/ponte_sensor.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <set>

#include "base/arquivo.hpp"
#include "base/arquivo_sistema.hpp"
#include "base/config.hpp"
#include "base/relogio.hpp"
#include "base/resposta.hpp"
#include "base/texto.hpp"
#include "cloud/atualizacao.hpp"
#include "data/tomografias.hpp"
#include "imaging/caminho_windows.hpp"
#include "imaging/nanopix_cliques.hpp"
#include "imaging/plataforma_linux.hpp"
#include "imaging/ponte_abrir.hpp"
#include "imaging/ponte_esperas.hpp"
#include "imaging/ps_texto.hpp"
#include "imaging/sopro.hpp"
#include "plataforma/ganchos_plataforma.hpp"
#include "plataforma/sistema.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSoDisco =
    "o Tavik só usa programas e pastas de imagens de um disco deste computador (não de pasta de rede, unidade "
    "mapeada nem pendrive)";
constexpr const char* kNaoAchado = "esse programa do sensor não foi encontrado neste computador";

// An unset variable and an empty one look the same to the callers, which skip both.
std::string env(const char* nome) {
  const char* v = std::getenv(nome);
  return v ? std::string(v) : std::string();
}

// The status of a Windows (or local) path's file here; nothing when it reaches none.
std::optional<struct stat> estado(std::string_view caminho) {
  std::string local = plataforma::arquivoLocal(caminho);
  struct stat st{};
  if (local.empty() || ::stat(local.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// Whatever exists and isn't a folder passes; a path with no local counterpart doesn't.
bool ehArquivo(std::string_view caminho) {
  auto st = estado(caminho);
  return st && !S_ISDIR(st->st_mode);
}

// The dot is looked for in the last component alone, so "C:\Prog.1\abrir" has no extension. The
// result includes the dot.
std::string extensaoMinuscula(std::string_view caminho) {
  std::string nome = winUltimo(caminho);
  auto p = nome.rfind('.');
  return p == std::string::npos ? "" : minusculas(std::string_view(nome).substr(p));
}

// Each byte one character.
std::string deLatin1(std::string_view bytes) {
  std::string r;
  r.reserve(bytes.size());
  // A Latin-1 byte equals its code point: 0xE7 becomes the two UTF-8 bytes of "ç". The unsigned
  // type matters, as a signed char would make such bytes negative.
  for (unsigned char c : bytes) utf8Acrescentar(c, r);
  return r;
}

// Touches a to z alone, whatever the locale, so the bytes of accented UTF-8 letters stay whole.
// Ini sections and keys are stored and looked up in this form.
std::string maiusculasASCII(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return r;
}

// Removes quotes from either end even when they don't pair up.
std::string semAspasNasPontas(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

std::mutex detectarTrava;  // the detection and its cache; nothing else is taken under it
std::vector<PsProg> cacheProgs;
// Empty until the first detection, which tells "not searched yet" from "searched and found
// nothing".
std::optional<relogio::Instante> cacheQuando;

}  // namespace

ojson psProgJson(const PsProg& p) {
  ojson j{{"id", p.id}, {"nome", p.nome}};
  if (!p.marca.empty()) j["marca"] = p.marca;
  j["exe"] = p.exe;
  j["fonte"] = p.fonte;
  if (!p.modo.empty()) j["modo"] = p.modo;
  return j;
}

// Empty while the data folder hook isn't set; lerPsCfg then behaves as if nothing had been saved.
std::string arqPsCfg() { return gancho::pastaDados ? gancho::pastaDados() + "/ponte-sensor.json" : ""; }

// A missing or unreadable file gives the defaults instead of an error. An empty program there
// means automatic choice in psAtivo.
PsCfg lerPsCfg() {
  PsCfg c;
  std::string arq = arqPsCfg();
  if (arq.empty()) return c;
  auto j = lerJSONValor(arq);
  if (!j || !j->is_object()) return c;
  membroTolerante(*j, "programa", c.programa);
  membroTolerante(*j, "exe", c.exe);
  membroTolerante(*j, "sha256", c.sha256);
  membroTolerante(*j, "nome", c.nome);
  membroTolerante(*j, "pasta", c.pasta);
  return c;
}

// The hash goes into the saved file, where psConferir needs it, and is left out of the state
// route's answer. The program is written even when empty, since empty is itself a choice.
ojson psCfgJson(const PsCfg& c, bool comSha256) {
  ojson j{{"programa", c.programa}};
  if (!c.exe.empty()) j["exe"] = c.exe;
  if (comSha256 && !c.sha256.empty()) j["sha256"] = c.sha256;
  if (!c.nome.empty()) j["nome"] = c.nome;
  if (!c.pasta.empty()) j["pasta"] = c.pasta;
  return j;
}

// The columns are id, name, brand, image source, mode, paths below a program root, words sought in
// uninstall entries, and executable names. The order counts: detection keeps it, and the automatic
// choice takes the first program found. Words must be in lower case because the text they are
// sought in is lowered. A row with no executable names is found through its uninstall icon
// instead.
const std::vector<PsConhecido>& psConhecidos() {
  static const std::vector<PsConhecido> t{
      {"sopro", "SOPRO Imaging", "Acteon", "sopro", "sopro", {"Sopro Imaging\\SOPRO Imaging.exe"},
       {"sopro imaging", "sopro-imaging"}, {"SOPRO Imaging.exe"}},
      {"alliage", "Intraoral Sensor (Saevo / Dabi Atlante / Gnatus)", "Alliage", "alliage", "",
       {"Intraoral Sensor\\Intraoral Sensor.exe", "New_IDA\\Intraoral Sensor.exe", "Saevo\\Intraoral Sensor.exe",
        "Saevo Sensor\\Intraoral Sensor.exe"},
       {"intraoral sensor", "saevo", "dabi atlante", "new ida", "alliage", "gnatus timex"},
       {"Intraoral Sensor.exe"}},
      {"nanopix", "NanoPix", "Eighteeth / MK Life", "nanopix", "", {"NanoPix\\NanoPix.exe"}, {"nanopix"},
       {"NanoPix.exe"}},
      {"ais", "Acteon Imaging Suite", "Acteon", "pasta", "", {}, {"acteon imaging suite", "aissoftware"}, {}},
      {"romexis", "Planmeca Romexis", "Planmeca", "pasta", "romexis",
       {"Planmeca\\Romexis\\pmbridge\\Program\\DxStart.exe", "Planmeca\\Romexis\\pmbridge\\DxStart.exe",
        "Planmeca\\DxStart\\DxStart.exe"},
       {"pmbridge", "romexis", "dimaxis"}, {"DxStart.exe", "DxStartW_64.exe"}},
      {"ezdent", "EzDent-i", "Vatech", "pasta", "",
       {"VATECH\\EzDent-i\\Bin\\VTE2Loader32.exe", "VATECH\\EzDent-i\\Bin\\VTEzDent-iLoader32.exe"}, {"ezdent"},
       {"VTE2Loader32.exe", "VTEzDent-iLoader32.exe"}},
      {"csimaging", "CS Imaging", "Carestream", "pasta", "", {},
       {"cs imaging", "carestream dental imaging", "kodak dental imaging"}, {}},
      {"sidexis", "Sidexis", "Dentsply Sirona", "pasta", "",
       {"Sirona\\SIDEXIS4\\sidexis4.exe", "Sirona\\SIDEXIS4\\XG\\sidexis.exe", "Sirona\\Sidexis\\Sidexis.exe"},
       {"sidexis"}, {"sidexis4.exe", "sidexis.exe"}},
      {"vistasoft", "VistaSoft", "Dürr Dental", "pasta", "", {}, {"vistasoft"}, {}},
      {"dbswin", "DBSWIN", "Dürr Dental", "pasta", "", {}, {"dbswin"}, {}},
      {"handydentist", "HandyDentist", "Handy", "pasta", "", {"HandyDentist\\HandyDentist.exe"},
       {"handydentist", "handy dentist"}, {}},
  };
  return t;
}

// The order of the roots decides which copy wins when a program is installed twice: the Program
// Files variables come before the bare drives.
std::vector<std::string> psRaizesProgramas() {
  std::vector<std::string> r;
  // The variables can name the same folder, so repeats are dropped, ignoring case, to avoid
  // searching it twice.
  auto somar = [&](std::string v) {
    if (v.empty()) return;
    for (const auto& x : r)
      if (iguaisSemCaixa(x, v)) return;
    r.push_back(std::move(v));
  };
  for (const char* var : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"}) somar(aparado(env(var)));
  if (auto us = plataforma::unidades())
    for (const auto& u : *us)
      if (u.tipo == plataforma::TipoUnidade::fixa) somar(std::string(1, u.letra) + ":\\");
  return r;
}

// Reads the machine's and the user's entries, each in the plain key and in WOW6432Node, where
// 64-bit Windows keeps those of 32-bit programs. Keys that can't be opened are passed over.
std::vector<PsInst> psInstalados() {
  std::vector<PsInst> r;
  auto reg = plataforma::Registro::ler();
  for (auto raiz : {plataforma::RaizRegistro::maquina, plataforma::RaizRegistro::usuario})
    for (const char* k : {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                          "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"}) {
      auto chave = reg.abrir(raiz, k);
      if (!chave) continue;
      for (const auto& nome : chave->subchaves()) {
        auto sub = chave->abrir(nome);
        if (!sub) continue;
        std::string exibido = sub->valor("DisplayName").value_or("");
        if (aparado(exibido).empty()) continue;
        // The subkey's name is joined to the displayed one, so that a search word can match
        // either.
        r.push_back({exibido + " " + nome, sub->valor("Publisher").value_or(""),
                     sub->valor("InstallLocation").value_or(""), sub->valor("DisplayIcon").value_or("")});
      }
    }
  return r;
}

// Handles the forms an uninstall entry uses. A quoted path ends at its closing quote, so
// "C:\X\a.exe",0 gives C:\X\a.exe. Unquoted, a last comma with no separator after it starts an
// icon index: C:\X\a.exe,-101 loses its tail, while C:\A,B\c.exe stays whole.
std::string psLimparCaminho(std::string_view s) {
  std::string t = aparado(s);
  if (!t.empty() && t[0] == '"') {
    if (auto f = t.find('"', 1); f != std::string::npos) return aparado(std::string_view(t).substr(1, f - 1));
  }
  if (auto v = t.rfind(','); v != std::string::npos && v > 0 && t.find_first_of("\\/", v) == std::string::npos)
    t.resize(v);
  return aparado(t);
}

// An uninstall entry's icon may belong to its uninstaller, "unins000.exe" for example, which must
// not be taken for the sensor program.
bool psDesinstalador(std::string_view nomeArquivo) {
  std::string n = minusculas(nomeArquivo);
  return n.starts_with("unins") || n.find("uninst") != std::string::npos || n.find("setup") != std::string::npos ||
         n.find("install") != std::string::npos;
}

// Looks at a folder's own files before going into its subfolders, in name order, and stops at the
// first match. Depth 0 covers the folder itself and 3 reaches three levels down. The result keeps
// the spelling found on disk and is empty when nothing matches.
std::string psAcharArq(const std::string& pasta, const std::vector<std::string_view>& nomes, int profundidade) {
  if (pasta.empty() || profundidade < 0) return "";
  std::string local = plataforma::arquivoLocal(pasta);
  if (local.empty()) return "";
  std::vector<std::pair<std::string, bool>> itens;  // name, folder
  std::error_code ec;
  for (fs::directory_iterator it(caminhoFs(local), ec), fim; !ec && it != fim; it.increment(ec)) {
    // Its own error code, so an entry whose type can't be read counts as a file and doesn't end
    // the listing, as an error in ec would.
    std::error_code e2;
    itens.emplace_back(textoDoCaminho(it->path().filename()), it->is_directory(e2));
  }
  if (ec) return "";
  std::sort(itens.begin(), itens.end());
  for (const auto& [nome, pastaDentro] : itens)
    if (!pastaDentro)
      for (auto n : nomes)
        if (iguaisSemCaixa(nome, n)) return winJuntar(pasta, nome);
  // Bounds the search in a huge tree: with depth 3, at most 60 × 60 × 60 = 216,000 folders are
  // visited on the deepest level. Hidden folders aren't counted.
  int vistas = 0;
  for (const auto& [nome, pastaDentro] : itens) {
    if (!pastaDentro || nome.starts_with('.')) continue;
    if (++vistas > 60) break;
    if (auto r = psAcharArq(winJuntar(pasta, nome), nomes, profundidade - 1); !r.empty()) return r;
  }
  return "";
}

// With known executable names, the installation folder is searched first and then the icon's
// folder. Without them, the icon itself is the program if it is an existing .exe that isn't an
// uninstaller.
std::string psExeDaInstalacao(const PsInst& inst, const PsConhecido& linha) {
  std::string icone = psLimparCaminho(inst.icone);
  if (!linha.exes.empty()) {
    for (const std::string& c : {psLimparCaminho(inst.pasta), icone.empty() ? std::string() : winPai(icone)}) {
      if (c.empty() || c == ".") continue;
      if (auto r = psAcharArq(c, linha.exes, 3); !r.empty()) return r;
    }
    // No fallback to the icon here: where the names are known, an executable with another name
    // isn't accepted.
    return "";
  }
  if (extensaoMinuscula(icone) == ".exe" && !psDesinstalador(winUltimo(icone)) && ehArquivo(icone)) return icone;
  return "";
}

// Section and key names end up in upper case and values keep theirs: "[Bvs]" followed by "name1 =
// Foo" gives BVS, NAME1, "Foo". Repeated sections merge and a repeated key keeps its last value.
// Lines before the first section are ignored.
PsIniDados psIni(std::string_view texto) {
  PsIniDados r;
  std::string semCR;
  for (char c : texto)
    if (c != '\r') semCR += c;
  // Points at the current section's map. Adding sections to a std::map doesn't move the existing
  // ones, so the pointer stays valid.
  std::map<std::string, std::string>* chaves = nullptr;
  std::size_t i = 0;
  while (i <= semCR.size()) {
    std::size_t f = semCR.find('\n', i);
    if (f == std::string::npos) f = semCR.size();
    std::string linha = aparado(std::string_view(semCR).substr(i, f - i));
    // After the last line this passes the size, with or without a final newline, and the loop
    // ends.
    i = f + 1;
    if (linha.empty() || linha[0] == '#' || linha[0] == ';') continue;
    if (linha.front() == '[' && linha.back() == ']' && linha.size() >= 2) {
      chaves = &r[maiusculasASCII(aparado(std::string_view(linha).substr(1, linha.size() - 2)))];
      continue;
    }
    auto igual = linha.find('=');
    // The first "=" divides the line, so a value may contain more of them; a line without a key is
    // dropped.
    if (!chaves || igual == std::string::npos || igual == 0) continue;
    (*chaves)[maiusculasASCII(aparado(std::string_view(linha).substr(0, igual)))] =
        aparado(std::string_view(linha).substr(igual + 1));
  }
  return r;
}

// The BVS section lists the programs through its NAME entries, and each value names the section
// describing one. A program is kept if that section exists and its PATDATIMPORT is a file here. A
// missing or unreadable ini gives an empty list.
std::vector<PsProg> psLerVDDS() {
  std::string win = env("WINDIR");
  if (win.empty()) win = env("SystemRoot");
  if (win.empty()) win = "C:\\Windows";
  std::string local = plataforma::arquivoLocal(winJuntar(win, "VDDS_MMI.INI"));
  std::error_code ec;
  // Asks for a regular file first, then refuses more than 1,048,576 bytes (1 MiB), so an oversized
  // file isn't read into memory.
  if (local.empty() || !fs::is_regular_file(caminhoFs(local), ec) || fs::file_size(caminhoFs(local), ec) > 1048576 || ec) return {};
  std::ifstream f(local, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), {});
  if (!f.good() && !f.eof()) return {};
  PsIniDados ini = psIni(deLatin1(bytes));
  auto bvs = ini.find("BVS");
  if (bvs == ini.end()) return {};
  std::vector<std::pair<long long, std::string>> nomes;  // (number, value)
  for (const auto& [k, v] : bvs->second) {
    if (k.size() < 4 || !k.starts_with("NAME")) continue;
    // The numeric suffix gives the order: NAME2 comes before NAME10, which the map's text order
    // would reverse. Other suffixes count as 0. The limit of 17 digits keeps std::stoll within
    // range, so it can't throw.
    long long n = 0;
    std::string suf = k.substr(4);
    if (!suf.empty() && std::all_of(suf.begin(), suf.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        suf.size() < 18)
      n = std::stoll(suf);
    nomes.emplace_back(n, v);
  }
  // Stable, so entries with equal numbers keep the map's key order and the list is the same every
  // time.
  std::stable_sort(nomes.begin(), nomes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The same characters and length that escolhaRota accepts after "vdds:"; a wider pattern here
  // would list programs that can't be chosen.
  static const std::regex nomeSecao("^[A-Za-z0-9_ .-]{1,30}$");
  std::vector<PsProg> r;
  for (const auto& [n, v] : nomes) {
    std::string sec = aparado(v);
    if (!std::regex_match(sec, nomeSecao)) continue;
    auto s = ini.find(maiusculasASCII(sec));
    if (s == ini.end()) continue;
    auto valor = [&](const char* k) {
      auto it = s->second.find(k);
      return it == s->second.end() ? std::string() : aparado(it->second);
    };
    // An absent value passes; one that is present must be exactly "1".
    if (std::string os = valor("PATDATIMPORT_OS"); !os.empty() && os != "1") continue;
    std::string exe = semAspasNasPontas(valor("PATDATIMPORT"));
    if (exe.empty() || !ehArquivo(exe)) continue;
    std::string nome = valor("NAME");
    PsProg p;
    p.id = "vdds:" + sec;
    p.nome = psTexto(nome.empty() ? sec : nome, 60) + " (VDDS)";
    p.exe = exe;
    p.fonte = "pasta";
    p.modo = "vdds";
    p.vdds = sec;
    r.push_back(std::move(p));
  }
  return r;
}

// The lock covers the whole search, so requests arriving together don't all search: the later ones
// wait and, unless forced, use the fresh cache.
std::vector<PsProg> psDetectar(bool forcar) {
  std::lock_guard g(detectarTrava);
  auto agora = relogio::agoraSistema();
  // A cache dated in the future is ignored. Without that test, a clock set back an hour would keep
  // the old result for over an hour, since a negative age is also below 60 seconds.
  if (!forcar && cacheQuando && agora >= *cacheQuando && agora - *cacheQuando < std::chrono::seconds(60))
    return cacheProgs;
  const auto raizes = psRaizesProgramas();
  const auto instalados = psInstalados();
  std::vector<PsProg> r;
  for (const PsConhecido& l : psConhecidos()) {
    std::string exe;
    // Fixed paths come first, being cheap to test; the first root with any of the row's paths
    // wins.
    for (const auto& raiz : raizes) {
      for (auto c : l.caminhos)
        if (std::string p = winJuntar(raiz, c); ehArquivo(p)) {
          exe = p;
          break;
        }
      if (!exe.empty()) break;
    }
    // Reached with an empty exe only when no fixed path matched. An entry that matches a word but
    // leads to no program leaves it empty, so the next entry is tried.
    for (const PsInst& inst : instalados) {
      if (!exe.empty()) break;
      std::string texto = minusculas(inst.nome + " " + inst.editor);
      for (auto w : l.palavras)
        if (texto.find(w) != std::string::npos) {
          exe = psExeDaInstalacao(inst, l);
          // One matching word is enough, because another would search the same entry again with
          // the same result.
          break;
        }
    }
    if (exe.empty()) continue;
    r.push_back({std::string(l.id), std::string(l.nome), std::string(l.marca), exe, std::string(l.fonte),
                 std::string(l.modo), ""});
  }
  // VDDS programs go last, so the automatic choice takes one only when no table program was found.
  // A program may appear in both forms, under different ids.
  for (auto& p : psLerVDDS()) r.push_back(std::move(p));
  cacheProgs = r;
  cacheQuando = agora;
  return r;
}

// Four cases: "outro" uses the saved path, "nenhum" gives an empty program, an empty choice takes
// the first one detected, and any other id must be among those detected. A result without a
// program has an error text in the last case alone.
PsAtivo psAtivo() {
  PsCfg c = lerPsCfg();
  PsAtivo a;
  if (c.programa == "outro") {
    // The path is taken as saved, without looking at the disk; psConferir does the checking for
    // this kind.
    a.prog.id = "outro";
    a.prog.nome = c.nome;
    if (a.prog.nome.empty()) {
      std::string n = winUltimo(c.exe);
      // Without a saved name, the file name up to its last dot is shown: "Programa.exe" gives
      // "Programa".
      a.prog.nome = n.substr(0, n.rfind('.'));
    }
    a.prog.exe = c.exe;
    a.prog.fonte = "pasta";
    a.pasta = c.pasta;
    return a;
  }
  if (c.programa == "nenhum") return a;
  auto progs = psDetectar(false);
  if (c.programa.empty()) {
    // Set even when nothing was detected, so it tells how the choice is made and not that a
    // program exists.
    a.automatico = true;
    if (!progs.empty()) {
      a.prog = progs.front();
      a.pasta = c.pasta;
    }
    return a;
  }
  for (const auto& p : progs)
    if (p.id == c.programa) {
      a.prog = p;
      a.pasta = c.pasta;
      return a;
    }
  // A chosen program that has vanished is reported and not quietly replaced by another detected
  // one.
  a.erro = "o programa do sensor escolhido não foi encontrado neste computador; escolha de novo em Configurações → "
           "Radiografias do sensor";
  return a;
}

// Two leading separators of either kind, even mixed, mark a network path, as in \\servidor\rx or
// //servidor/rx.
bool psCaminhoDeRede(std::string_view s) {
  if (s.size() < 2) return false;
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  return sep(s[0]) && sep(s[1]);
}

// Needs a drive letter and a colon, and the drive must be listed as fixed. An unlisted drive, or a
// drive list that can't be read, counts as not fixed. The letter is raised first, so "d:\rx" is
// looked up as D.
bool psDiscoFixo(std::string_view caminho) {
  if (psCaminhoDeRede(caminho) || caminho.size() < 2 || caminho[1] != ':') return false;
  char l = char(std::toupper(static_cast<unsigned char>(caminho[0])));
  if (l < 'A' || l > 'Z') return false;
  if (auto us = plataforma::unidades())
    for (const auto& u : *us)
      if (u.letra == l) return u.tipo == plataforma::TipoUnidade::fixa;
  return false;
}

// Both must reach a local path; otherwise two unreachable ones, both empty, would count as the
// same file.
bool psMesmoArquivo(std::string_view a, std::string_view b) {
  std::string la = plataforma::arquivoLocal(a), lb = plataforma::arquivoLocal(b);
  return !la.empty() && !lb.empty() && mesmoArquivo(la, lb);
}

namespace {

// The cleaned text and, when different, the cleaned form with its links resolved.
std::vector<std::string> formas(std::string_view caminho) {
  std::vector<std::string> r{minusculas(winLimpar(caminho))};
  std::string local = plataforma::arquivoLocal(caminho);
  if (!local.empty()) {
    // The local form is added so that a folder given as a local path can match a program given as
    // a Windows one.
    r.push_back(minusculas(local));
    std::error_code ec;
    // Resolves links in the part that exists and tolerates a missing end. It lets a program
    // reached through a link be recognised by its real folder.
    auto real = fs::weakly_canonical(caminhoFs(local), ec);
    if (!ec) r.push_back(minusculas(winLimpar(textoDoCaminho(real))));
  }
  return r;
}

// p is q or lies below it.
bool abaixo(const std::string& p, const std::string& q) {
  if (q.empty()) return false;
  if (p == q) return true;
  // A folder such as "c:\" already ends in a separator, so the prefix is enough.
  if (q.back() == '\\' || q.back() == '/') return p.starts_with(q);
  // Demands a separator right after the prefix; otherwise "c:\dados2\x.exe" would count as below
  // "c:\dados".
  return p.size() > q.size() && p.starts_with(q) && (p[q.size()] == '\\' || p[q.size()] == '/');
}

}  // namespace

// Compares every form of one path with every form of the other, and a single match makes it
// inside. An empty folder contains nothing, so an unset one excludes no program.
bool psDentroDe(std::string_view caminho, std::string_view pasta) {
  if (caminho.empty() || pasta.empty()) return false;
  auto fp = formas(caminho), fq = formas(pasta);
  for (const auto& p : fp)
    for (const auto& q : fq)
      if (abaixo(p, q)) return true;
  return false;
}

// Both paths are cleaned and lowered before comparing, so case doesn't matter. An unset variable
// is skipped.
Resultado<void> psExeDoSistema(std::string_view caminho) {
  if (extensaoMinuscula(caminho) != ".exe") return falha("escolha o arquivo .exe do programa do sensor");
  std::string p = minusculas(winLimpar(caminho));
  for (const char* var : {"WINDIR", "SystemRoot"})
    if (std::string w = env(var); !w.empty() && abaixo(p, minusculas(winLimpar(w))))
      return falha("programas da pasta do Windows não podem ser usados como programa do sensor");
  return {};
}

Resultado<std::string> psSha256(std::string_view caminho) {
  std::string local = plataforma::arquivoLocal(caminho);
  if (local.empty()) return falha("não achei " + std::string(caminho));
  // The shift is done in 64 bits: 2,147,483,648 doesn't fit in a 32-bit int.
  return sha256Arquivo(local, std::uint64_t(1) << 31);
}

// Returns the cleaned path, the form to store and use from then on. The checks on the text come
// before those needing the disk, and the more specific messages before the general ones.
Resultado<std::string> psValidarExe(std::string_view texto) {
  std::string p = winAparar(texto);
  // A network path is refused on its text alone, before anything tries to reach it.
  if (psCaminhoDeRede(p)) return falha(kSoDisco);
  if (p.empty() || !winAbsoluto(p))
    return falha("informe o caminho completo do programa do sensor (ex.: C:\\Program Files\\Fabricante\\Programa.exe)");
  p = winLimpar(p);
  // A shortcut would also fail the .exe test below, but that message wouldn't tell the user how to
  // find the real program.
  if (extensaoMinuscula(p) == ".lnk")
    return falha("esse é o atalho do programa, não o programa: clique com o botão direito no atalho, em Abrir local "
                 "do arquivo, e copie o caminho do arquivo que vem marcado");
  auto st = estado(p);
  if (st && S_ISDIR(st->st_mode))
    return falha("esse caminho é de uma pasta: escolha o arquivo .exe do programa do sensor dentro dela");
  if (!st || st->st_size == 0) return falha("não achei esse programa neste computador; confira o caminho");
  if (!psDiscoFixo(p)) return falha(kSoDisco);
  // Shells, script hosts and launchers run whatever their arguments name, so accepting one would
  // amount to accepting any program. The comparison uses the lower-case file name alone, whatever
  // the folder.
  static const std::set<std::string> proibidos{"cmd.exe",      "powershell.exe", "pwsh.exe",    "wscript.exe",
                                               "cscript.exe",  "mshta.exe",      "rundll32.exe", "regsvr32.exe",
                                               "bash.exe",     "wsl.exe",        "explorer.exe", "msiexec.exe"};
  if (proibidos.contains(minusculas(winUltimo(p)))) return falha("esse programa não pode ser usado como programa do sensor");
  if (std::string proprio = caminhoPrograma(); !proprio.empty() && psMesmoArquivo(p, proprio))
    return falha("esse é o próprio Tavik; escolha o programa do sensor");
  if (auto s = psExeDoSistema(p); !s) return std::unexpected(s.error());
  // Programs inside the application's own folders are refused. The last two folders come from
  // hooks that may be unset, so each is tested before it is called.
  std::vector<std::string> pastas{pastaBaseSistema(), pastaTomografias(), pastaDocsTavik()};
  if (gancho::pastaBase) pastas.push_back(gancho::pastaBase());
  if (gancho::pastaDados) pastas.push_back(gancho::pastaDados());
  for (const auto& q : pastas)
    if (psDentroDe(p, q))
      return falha("programas dentro das pastas do Tavik (dados, contas, tomografias e cópias) não podem ser usados "
                   "como programa do sensor");
  return p;
}

// Empty text is valid and means no watched folder. Anything else must be an existing folder on a
// fixed disk, and comes back cleaned.
Resultado<std::string> psValidarPasta(std::string_view texto) {
  std::string p = winAparar(texto);
  if (p.empty()) return p;
  if (psCaminhoDeRede(p)) return falha(kSoDisco);
  if (!winAbsoluto(p)) return falha("informe o caminho completo da pasta das imagens");
  p = winLimpar(p);
  auto st = estado(p);
  if (!st || !S_ISDIR(st->st_mode)) return falha("não achei a pasta das imagens neste computador; confira o caminho");
  if (!psDiscoFixo(p)) return falha(kSoDisco);
  return p;
}

// For "outro" it reads the saved choice again and repeats every path check, since the file or the
// links on the way to it may have changed. A detected program need only still be there.
Resultado<void> psConferir(const PsProg& p) {
  if (p.id == "outro") {
    PsCfg c = lerPsCfg();
    auto v = psValidarExe(c.exe);
    if (!v) return falha("o programa do sensor escolhido não pode ser aberto: " + v.error().msg);
    auto sha = psSha256(*v);
    // A choice saved without a hash is refused like a changed file, because there is nothing to
    // compare with.
    if (!sha || c.sha256.empty() || *sha != c.sha256)
      return falha("o arquivo do programa do sensor mudou desde que foi escolhido (atualização ou troca); por "
                   "segurança, escolha de novo em Configurações → Radiografias do sensor");
    return {};
  }
  if (!ehArquivo(p.exe)) return falha("o " + p.nome + " não está mais em " + p.exe);
  return {};
}

namespace {

// With "procurar" as 1 the search is forced, and psAtivo below then normally finds that fresh
// result in the cache.
void estadoRota(Pedido& p, Resposta& r) {
  ojson progs = ojson::array();
  for (const auto& x : psDetectar(p.parametro("procurar") == "1")) progs.push_back(psProgJson(x));
  ojson j{{"programas", progs}, {"escolha", psCfgJson(lerPsCfg(), false)}};
  PsAtivo a = psAtivo();
  if (!a.erro.empty()) j["erro"] = a.erro;
  if (!a.prog.id.empty()) {
    // Shown as having no source when a folder program has no folder, the same rule psNovasRota
    // applies before it rebuilds a wait.
    std::string fonte = a.prog.fonte == "pasta" && a.pasta.empty() ? "" : a.prog.fonte;
    j["ativo"] = ojson{{"id", a.prog.id},       {"nome", a.prog.nome}, {"marca", a.prog.marca},
                       {"fonte", fonte},        {"modo", a.prog.modo}, {"auto", a.automatico},
                       {"pasta", a.pasta}};
    if (a.prog.modo == "sopro") j["ligacao"] = soproLigacao();
    if (a.prog.id == "nanopix") j["npCliques"] = npEstado();
  }
  jsonResp(r, 200, j);
}

void escolhaRota(Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  auto corpo = p.corpo(16384);
  std::optional<json> j;
  if (corpo) j = jsonDecodificar(*corpo);
  PsCfg pedido;
  bool ok = j && j->is_object();
  // A field may be absent and then stays empty, but one present with the wrong type rejects the
  // whole request.
  for (auto [k, d] : {std::pair<const char*, std::string*>{"programa", &pedido.programa}, {"exe", &pedido.exe},
                      {"nome", &pedido.nome}, {"pasta", &pedido.pasta}})
    if (ok && j->contains(k) && !membro(*j, k, *d)) ok = false;
  if (!ok) return jsonResp(r, 400, json{{"erro", "pedido inválido"}});
  PsCfg c;
  c.programa = aparado(pedido.programa);
  auto erro = [&](const std::string& m) { jsonResp(r, 400, json{{"erro", m}}); };
  if (c.programa == "outro") {
    auto v = psValidarExe(pedido.exe);
    if (!v) return erro(v.error().msg);
    c.exe = *v;
    // The hash is taken from the validated path at the moment of choosing; psConferir compares the
    // file with it later.
    auto sha = psSha256(c.exe);
    if (!sha) return erro(sha.error().msg);
    c.sha256 = *sha;
    c.nome = psTexto(pedido.nome, 60);
  } else if (!c.programa.empty() && c.programa != "nenhum") {
    static const std::regex id("^[a-z]{2,20}$|^vdds:[A-Za-z0-9_ .-]{1,30}$");
    bool achado = false;
    // The id's form is checked before the costly search. That search is forced, so a program
    // installed a moment ago can be chosen and one just removed can't.
    if (std::regex_match(c.programa, id))
      for (const auto& x : psDetectar(true)) achado = achado || x.id == c.programa;
    if (!achado) return erro(kNaoAchado);
  }
  // "nenhum" keeps no folder, while the automatic choice does, as psAtivo hands it on with the
  // program it finds.
  if (c.programa != "nenhum") {
    auto v = psValidarPasta(pedido.pasta);
    if (!v) return erro(v.error().msg);
    c.pasta = *v;
  }
  // Reached after every check has passed. The choice is replaced as a whole, so fields of an
  // earlier one, such as an old hash, don't linger.
  if (auto g = escreverAtomico(arqPsCfg(), jsonCompacto(psCfgJson(c, true))); !g)
    return jsonResp(r, 500, json{{"erro", g.error().msg}});
  jsonResp(r, 200, json{{"ok", true}});
}

}  // namespace

// Gathers the bridge's routes in one place: state and choice are handled above, opening and
// bringing windows forward in ponte_abrir, and the waits in ponte_esperas.
void ponteSensorRotas(Roteador& r) {
  r.registrar("/sensor/estado", estadoRota);
  r.registrar("/sensor/escolha", escolhaRota);
  r.registrar("/sensor/abrir", psAbrirRota);
  r.registrar("/sensor/tavik-frente", psTavikFrenteRota);
  r.registrar("/sensor/programa-frente", psProgramaFrenteRota);
  r.registrar("/sensor/sopro-ligar", psSoproLigarRota);
  r.registrar("/sensor/novas", psNovasRota);
  r.registrar("/sensor/arquivo", psArquivoRota);
  r.registrar("/sensor/parar", psPararRota);
}
