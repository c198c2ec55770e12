/*
 * Stores, lists, serves and deletes the files of exam folders under "Tomografias". A file is kept
 * as a number, "_" and a name, and the number is its identity: an upload fills a temporary file in
 * the exam folder, is renamed into place, and then another file with that number is removed.
 * tomoNovas remembers what was uploaded to folders this process created, which spares a folder
 * scan per upload; it is shared between requests and used under tomoTrava. The routes check the
 * exam id before building a path from it, and listings skip ".tmp" files.
 */
#include "data/tomografias.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data/ganchos_dados.hpp"
#include "data/pasta_conta.hpp"
#include "data/tomografias_servir.hpp"
#include "base/arquivo.hpp"
#include "base/arquivo_sistema.hpp"
#include "base/json.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"
#include "base/trava_ordenada.hpp"
#include "base/descritor.hpp"

namespace fs = std::filesystem;

// Held while the folder is created and while the finished file is put in place, but not while the
// body arrives, so a slow upload does not hold up the others.
TravaOrdenada tomoTrava{posto::folha, "tomoTrava"};

namespace {
// An exam folder this process created by an upload, while it is being filled: which file each
// number got, so an upload does not read the whole folder again.
struct TomoNova {
  std::map<int64_t, std::string> nomes;
  relogio::Instante ult;
};
// The key is the folder path exactly as pastaExame builds it; another spelling of the same folder
// would not be found.
std::map<std::string, TomoNova> tomoNovas;  // under tomoTrava

// Counted from the last upload into the folder. After that the remembered names are no longer
// relied on and the folder is read again.
constexpr auto tomoValidade = std::chrono::seconds(120);

bool velha(const TomoNova& t, relogio::Instante agora) { return agora - t.ult > tomoValidade; }

// In lower case, as nomeArqExame lowers the extension before looking it up. The empty entry lets a
// name without an extension stay as it is.
constexpr std::array<std::string_view, 26> extensoesConhecidas = {
    "",      ".dcm",  ".dicom", ".dic",  ".ima",  ".nii",  ".gz",   ".json", ".zip",
    ".rar",  ".png",  ".jpg",   ".jpeg", ".webp", ".heic", ".heif", ".pdf",  ".tif",
    ".tiff", ".gif",  ".bmp",   ".avif", ".mp4",  ".mov",  ".m4v",  ".webm"};

// Takes an unsigned char so that UTF-8 bytes from 0x80 up are not seen as negative and refused as
// control characters.
bool proibido(unsigned char c) {
  return c < 0x20 || std::string_view("\\/:*?\"<>|").find(char(c)) != std::string_view::npos;
}

// An optional sign and decimal digits; leading zeros allowed.
std::optional<int64_t> inteiro(std::string_view s) {
  std::string_view d = s;
  if (!d.empty() && (d[0] == '+' || d[0] == '-')) d.remove_prefix(1);
  // Checking the digits first refuses a second sign, as in "+-5". "00012" gives 12 and "-7" gives
  // -7, while a number too large for 64 bits gives nothing.
  if (d.empty() || !std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  int64_t v = 0;
  auto [fim, ec] = std::from_chars(d.data(), d.data() + d.size(), v);
  if (ec != std::errc() || fim != d.data() + d.size()) return std::nullopt;
  return s[0] == '-' ? -v : v;
}

std::string pastaExame(const std::string& ex) { return pastaTomografias() + "/" + ex; }

// 7 becomes "00007_". The fixed width and the "_" keep a prefix search for one number from
// matching another, as long as numbers stay within five digits.
std::string prefixo(int64_t n) { return fmt::format("{:05d}_", n); }

// A refusal given before the body was read: the body is read and dropped so the client gets
// the answer instead of a reset connection.
void recusar(Pedido& p, Resposta& r, int status, std::string_view msg) {
  if (p.metodo() != "GET" && p.metodo() != "HEAD") p.receber([](const char*, size_t) { return true; });
  textoResp(r, status, msg);
}

void avisarSinc() {
  if (gancho::scArquivosMudaram) gancho::scArquivosMudaram();
}

// "ex" first, then "n" where the route takes it.
std::optional<int64_t> numeroDoPedido(Pedido& p, Resposta& r) {
  // When this returns nothing the answer has already been given, so the caller just returns. The
  // upper limit is what fits the five digits of prefixo.
  auto n = inteiro(p.parametro("n"));
  if (!n || *n < 0 || *n > 99999) {
    recusar(p, r, 400, "número inválido");
    return std::nullopt;
  }
  return n;
}

void enviar(Pedido& p, Resposta& r, const std::string& ex, int64_t n) {
  std::string nome = nomeDoEnvio(p.parametro("nome"));
  if (auto c = criarPasta(pastaTomografias()); !c) return recusar(p, r, 500, c.error().msg);
  std::string pasta = pastaExame(ex);
  {
    std::lock_guard trava(tomoTrava);
    // The result of mkdir tells a new folder from an existing one. Only a new one gets an entry,
    // because its contents are known from the start; an existing one may hold files this process
    // never saw.
    if (::mkdir(pasta.c_str(), 0700) != 0) {
      if (errno != EEXIST) return recusar(p, r, 500, "mkdir " + pasta + ": " + textoErrno(errno));
    } else {
      auto agora = relogio::agoraSistema();
      // Old entries are cleared whenever a folder is created, which keeps the map from growing
      // with each exam.
      std::erase_if(tomoNovas, [&](const auto& par) { return velha(par.second, agora); });
      tomoNovas[pasta] = TomoNova{{}, agora};
    }
  }
  std::string final = pasta + "/" + prefixo(n) + nome;

  // In the same folder, so the later rename stays within one file system. The X's are replaced by
  // a unique text, so two uploads of one number do not share a file, and the 4 below is the length
  // of ".tmp".
  std::string temp = pasta + "/" + prefixo(n) + "XXXXXX.tmp";
  Descritor fd(::mkstemps(temp.data(), 4));  // mode 0600
  if (!fd) return recusar(p, r, 500, "open " + temp + ": " + textoErrno(errno));

  // one byte past the limit is enough to know the file is too large
  uint64_t total = 0;
  std::string erroCopia;
  bool leuTudo = p.receber([&](const char* d, size_t tam) {
    // total never exceeds the limit on entry, as going past it stops the reading, so the
    // subtraction cannot wrap. With a limit of 10, a total of 8 and a block of 5, 3 bytes are
    // written and the total of 11 ends the upload.
    size_t cabe = size_t(std::min<uint64_t>(tam, tomoLimite + 1 - total));
    if (auto w = escreverTudo(fd.get(), std::string_view(d, cabe), temp); !w) {
      erroCopia = w.error().msg;
      return false;
    }
    total += cabe;
    return total <= tomoLimite;
  });
  // Tested before leuTudo, because stopping at the limit also ends the reading early and would
  // look like an interrupted upload.
  if (total > tomoLimite) {
    fd.fechar();
    ::unlink(temp.c_str());
    return textoResp(r, 413, "arquivo grande demais (acima de 4 GB): não foi gravado");
  }
  if (erroCopia.empty() && !leuTudo) erroCopia = "o envio foi interrompido";
  // The data is flushed before the rename, so the final name is not given to content that failed
  // to reach the disk. The first error found is the one reported.
  if (erroCopia.empty() && ::fsync(fd.get()) != 0) erroCopia = "sync " + temp + ": " + textoErrno(errno);
  if (int e = fd.fechar(); e != 0 && erroCopia.empty()) erroCopia = "close " + temp + ": " + textoErrno(e);
  if (!erroCopia.empty()) {
    ::unlink(temp.c_str());
    return textoResp(r, 500, "não consegui gravar: " + erroCopia);
  }

  {
    std::lock_guard trava(tomoTrava);
    auto agora = relogio::agoraSistema();
    auto it = tomoNovas.find(pasta);
    // An entry may also be missing because the folder already existed, or because a deletion or
    // tomoPastaMudou dropped it; both cases lead to the scan below.
    if (it != tomoNovas.end() && velha(it->second, agora)) {
      tomoNovas.erase(it);
      it = tomoNovas.end();
    }
    // Replaces a file of the same name in one step. The previous file goes only after this
    // succeeds, so a failed upload leaves it in place.
    if (std::rename(temp.c_str(), final.c_str()) != 0) {
      std::string e = "rename " + temp + " " + final + ": " + textoErrno(errno);
      ::unlink(temp.c_str());
      return textoResp(r, 500, e);
    }
    std::string meu = prefixo(n) + nome;
    if (it != tomoNovas.end()) {
      if (auto antes = it->second.nomes.find(n); antes != it->second.nomes.end() && antes->second != meu)
        tirarAnterior(pasta, antes->second, final);
      it->second.nomes[n] = meu;
      // Renewed by each upload, so a long series keeps its entry as long as no gap passes the
      // limit.
      it->second.ult = agora;
    } else {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(caminhoFs(pasta), ec)) {
        std::string outro = textoDoCaminho(e.path().filename());
        std::error_code ec2;
        // A ".tmp" with this number may be another upload still being written, so it is left
        // alone.
        if (outro == meu || !outro.starts_with(prefixo(n)) || outro.ends_with(".tmp") || e.is_directory(ec2))
          continue;
        tirarAnterior(pasta, outro, final);
      }
    }
  }
  avisarSinc();
  textoResp(r, 200, "ok");
}

void baixar(Pedido& p, Resposta& r, const std::string& ex, int64_t n) {
  std::string pasta = pastaExame(ex);
  // A name that fits the stored file avoids reading the folder. If it is invalid or cannot be
  // served, the number alone decides, which still finds a file that was replaced under another
  // name.
  if (p.temParametro("nome")) {
    std::string nome = p.parametro("nome");
    if (nomeArqValido(nome) && servirArquivo(r, p, pasta + "/" + prefixo(n) + nome)) return;
  }
  if (auto lista = listarExame(ex)) {
    for (const auto& a : *lista)
      if (a.n == n && servirArquivo(r, p, pasta + "/" + prefixo(n) + a.nome)) return;
  }
  textoResp(r, 404, "404 page not found");
}

void arquivo(Pedido& p, Resposta& r) {
  std::string ex = p.parametro("ex");
  if (!exameValido(ex)) return recusar(p, r, 400, "exame inválido");
  auto n = numeroDoPedido(p, r);
  if (!n) return;
  if (p.metodo() == "POST") return enviar(p, r, ex, *n);
  if (p.metodo() == "GET") return baixar(p, r, ex, *n);
  recusar(p, r, 405, "use POST");
}

void lista(Pedido& p, Resposta& r) {
  std::string ex = p.parametro("ex");
  if (!exameValido(ex)) return recusar(p, r, 400, "exame inválido");
  auto arqs = listarExame(ex);
  auto v = json::array();
  // A folder that is missing or cannot be read gives an empty array with status 200, not an error.
  if (arqs)
    for (const auto& a : *arqs) v.push_back(json{{"n", a.n}, {"nome", a.nome}, {"tam", a.tam}});
  r.status = 200;
  r.set_content(jsonCompacto(v) + "\n", "application/json");
}

void apagar(Pedido& p, Resposta& r) {
  std::string ex = p.parametro("ex");
  if (!exameValido(ex)) return recusar(p, r, 400, "exame inválido");
  if (p.metodo() != "POST") return recusar(p, r, 405, "use POST");
  std::string pasta = pastaExame(ex);
  {
    std::lock_guard trava(tomoTrava);
    // Forgotten before the deletion starts, so a later upload does not rely on names that may be
    // gone.
    tomoNovas.erase(pasta);
  }
  Resultado<void> feito;
  if (gancho::scApagarPasta) {
    feito = gancho::scApagarPasta(pasta, std::chrono::seconds(10));
  } else {
    // the folder itself, never what a link inside it points to
    std::error_code ec;
    // A folder that does not exist is no error here, so deleting it twice answers "ok" both times.
    fs::remove_all(caminhoFs(pasta), ec);
    if (ec) feito = falha(ec.message());
  }
  if (!feito && feito.error().motivo == "baixando")
    return textoResp(r, 500,
                     "Os exames deste paciente ainda estão sendo baixados de outro computador para este. "
                     "Espere terminar (veja o andamento em Configurações → Cópia de segurança → Mesmos "
                     "dados em todos os computadores) e tente de novo.");
  if (!feito) return textoResp(r, 500, "não consegui apagar os arquivos: " + feito.error().msg);
  avisarSinc();
  textoResp(r, 200, "ok");
}
}  // namespace

std::string pastaTomografias() { return pastaDados() + "/Tomografias"; }

// No dot or slash can pass, so an id cannot lead out of "Tomografias". "ab_1" is accepted; "_ab1"
// is not, as the first character must be a lower-case letter or a digit.
bool exameValido(std::string_view ex) {
  auto ok = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (ex.size() < 4 || ex.size() > 41 || !ok(ex[0])) return false;
  return std::all_of(ex.begin() + 1, ex.end(), [&](char c) { return ok(c) || c == '_' || c == '-'; });
}

Resultado<std::vector<ArqExame>> listarExame(const std::string& ex) {
  std::string pasta = pastaExame(ex);
  std::error_code ec;
  fs::directory_iterator it(caminhoFs(pasta), ec);
  if (ec) return falha("open " + pasta + ": " + ec.message());
  struct Achado {
    ArqExame a;
    int64_t mod;
  };
  std::map<int64_t, Achado> porNumero;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return falha("readdir " + pasta + ": " + ec.message());
    std::string nome = textoDoCaminho(it->path().filename());
    // Split at the first "_": "00012_a_b.dcm" is number 12 with the name "a_b.dcm". The number is
    // read by value, so "12_x" counts as 12 as well.
    size_t sub = nome.find('_');
    if (sub == std::string::npos || sub == 0 || nome.ends_with(".tmp")) continue;
    auto n = inteiro(std::string_view(nome).substr(0, sub));
    if (!n) continue;
    struct stat st {};
    if (::stat(textoDoCaminho(it->path()).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    int64_t mod = modificadoNs(st);
    auto achado = porNumero.find(*n);
    // When two files share a number the one modified last wins; on a tie the first one met stays.
    if (achado != porNumero.end() && achado->second.mod >= mod) continue;
    porNumero[*n] = Achado{ArqExame{*n, nome.substr(sub + 1), uint64_t(st.st_size)}, mod};
  }
  std::vector<ArqExame> r;
  // The map is ordered by number, so the result is too, whatever order the folder was read in.
  for (auto& [n, a] : porNumero) r.push_back(std::move(a.a));
  return r;
}

// Judges a name without repairing it, unlike nomeDoEnvio. Without separators it cannot leave the
// exam folder, and refusing ".tmp" keeps unfinished uploads from being served.
bool nomeArqValido(std::string_view nome) {
  if (nome.empty() || nome.size() > 255 || nome == "." || nome == "..") return false;
  if (std::any_of(nome.begin(), nome.end(), [](char c) { return proibido((unsigned char)c); })) return false;
  return !nome.ends_with(".tmp") && !nome.ends_with('.') && !nome.ends_with(' ');
}

std::string nomeArqExame(std::string nome) {
  while (!nome.empty() && (nome.back() == '.' || nome.back() == ' ')) nome.pop_back();
  size_t barra = nome.find_last_of("/\\");
  size_t ponto = nome.rfind('.');
  std::string ext;
  // A dot before the last separator belongs to a folder name, not to the extension.
  if (ponto != std::string::npos && (barra == std::string::npos || ponto > barra)) ext = minusculas(nome.substr(ponto));
  bool numerica = ext.size() > 1 && std::all_of(ext.begin() + 1, ext.end(), [](char c) { return c >= '0' && c <= '9'; });
  bool conhecida = std::find(extensoesConhecidas.begin(), extensoesConhecidas.end(), ext) != extensoesConhecidas.end();
  // "scan.abc" becomes "scan.abc.dcm", while "IM.0012" stays, since an extension of digits is
  // accepted. A name ending in ".tmp" gets the suffix too, so listings do not skip a finished
  // upload.
  if (!nome.empty() && !conhecida && !numerica) nome += ".dcm";
  return nome;
}

std::string nomeDoEnvio(std::string_view bruto) {
  // Both kinds of separator are cut, as the client may run on another system: "C:\x\a:b.dcm"
  // leaves "a:b.dcm", and the loop below makes it "ab.dcm".
  if (size_t barra = bruto.find_last_of("/\\"); barra != std::string_view::npos) bruto.remove_prefix(barra + 1);
  std::string nome;
  for (char c : bruto)
    if (!proibido((unsigned char)c)) nome += c;
  nome = aparado(nome);
  // Keeping the end rather than the start preserves the extension.
  if (nome.size() > 120) {
    // the last 120 bytes, starting on a whole UTF-8 character
    size_t corte = nome.size() - 120;
    while (corte < nome.size() && (static_cast<unsigned char>(nome[corte]) & 0xC0) == 0x80) ++corte;
    nome.erase(0, corte);
  }
  nome = nomeArqExame(std::move(nome));
  // A name with nothing usable left still needs a text after the number.
  return nome.empty() ? "arquivo" : nome;
}

void tirarAnterior(const std::string& pasta, const std::string& anterior, const std::string& novo) {
  std::string velho = pasta + "/" + anterior;
  std::error_code ec1, ec2;
  // The old file is removed only when the new one is really there, so the number is not left
  // without a file.
  if (!std::filesystem::exists(caminhoFs(velho), ec1) || !std::filesystem::exists(caminhoFs(novo), ec2)) return;
  // a name that differs only in letter case may be the same file on some file systems
  if (mesmoArquivo(velho, novo)) return;
  ::unlink(velho.c_str());
}

// For changes made to a folder outside the upload path: the next upload into it then reads the
// folder instead of the remembered names.
void tomoPastaMudou(const std::string& pastaExame) {
  std::lock_guard trava(tomoTrava);
  tomoNovas.erase(pastaExame);
}

void tomografiasRotas(Roteador& r) {
  r.registrar("/tomografias/arquivo", arquivo);
  r.registrar("/tomografias/lista", lista);
  r.registrar("/tomografias/apagar", apagar);
}
