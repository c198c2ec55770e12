/*
 * Joins the patient and study tables of NanoPix's database with a walk of its data folder, and
 * keeps the result as one shared index. npIndexar decides by age and by the database's mark
 * whether the index in memory still serves; otherwise construir reads the tables while a second
 * thread lists the files, and npAchar then picks a file for each study. The lock is taken by
 * npIndexar, npDescartarIndice and npFrescar, and construir relies on its caller holding it. A
 * published index is replaced, not edited, so callers can go on reading the one they hold.
 */
#include "imaging/nanopix_imagem.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <mutex>
#include <span>
#include <thread>
#include <unordered_set>

#include "base/arquivo_sistema.hpp"
#include "base/memoria.hpp"
#include "base/pasta_listar.hpp"
#include "base/texto.hpp"
#include "base/trava_ordenada.hpp"
#include "imaging/caminho_windows.hpp"
#include "imaging/nanopix.hpp"
#include "imaging/plataforma_linux.hpp"
#include "imaging/programas_externos.hpp"

namespace {

// Rank of an image file's extension; the lower, the better.
int ordemExt(std::string_view ext) {
  // Takes the extension lower-cased and with its dot. -1 means "not an image" to listar and
  // npExtDoTipo, while a name without extension passes as a possible image.
  if (ext == ".iosb" || ext == ".dcm" || ext == ".dicom") return 0;
  if (ext.empty()) return 1;
  if (ext == ".png") return 2;
  if (ext == ".jpg" || ext == ".jpeg") return 3;
  if (ext == ".bmp") return 4;
  if (ext == ".tif" || ext == ".tiff") return 5;
  return -1;
}

// The result views the argument, dot included, so the argument must outlive it. Pass a bare name:
// in a path, a dot in a folder's name would count.
std::string_view extensao(std::string_view nomeMinusculo) {
  size_t k = nomeMinusculo.rfind('.');
  return k == std::string_view::npos ? "" : nomeMinusculo.substr(k);
}

std::string_view ultimoElemento(std::string_view s) {
  size_t k = s.find_last_of("\\/");
  return k == std::string_view::npos ? s : s.substr(k + 1);
}

// The first n characters of a UTF-8 text.
std::string cortar(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t c = 0; c < n && i < s.size(); ++c) {
    size_t t = sequenciaUTF8(s, i);
    // A length of 0 still advances one byte, or malformed text would hold the loop in place.
    i += t ? t : 1;
  }
  return std::string(s.substr(0, i));
}

std::string localDoBanco(const std::string& raiz) {
  return plataforma::arquivoLocal(winJuntar(winJuntar(raiz, nanopix::pastaDoBanco), nanopix::arquivoDoBanco));
}

}  // namespace

// Keeps 10 of the digest's 20 bytes as hex: "np:" plus 20 digits makes the 23 characters. The key
// depends on the identity alone, so a study keeps it from one index to the next.
std::string npChave(std::string_view identidade) {
  // fetched once: an index digests every study. The context is not kept per thread: a thread_local
  // with a destructor crashes the Windows build when the thread ends.
  static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestInit_ex2(ctx.get(), sha1, nullptr);
  EVP_DigestUpdate(ctx.get(), "nanopix|", 8);
  EVP_DigestUpdate(ctx.get(), identidade.data(), identidade.size());
  EVP_DigestFinal_ex(ctx.get(), d, &n);
  static const char digitos[] = "0123456789abcdef";
  std::string r = "np:";
  r.resize(23);
  for (int i = 0; i < 10; ++i) {
    r[3 + 2 * i] = digitos[d[i] >> 4];
    r[4 + 2 * i] = digitos[d[i] & 15];
  }
  return r;
}

// Numbers become plain decimal text without an exponent; other values go by their bytes, with runs
// of blanks made one space and both ends trimmed: "  Ana \t Maria " gives "Ana Maria".
std::string npTexto(const sqlVista& v) {
  if (v.tipo == sqlVista::Tipo::inteiro) return std::to_string(v.inteiro);
  if (v.tipo == sqlVista::Tipo::real) {
    // Fixed notation can need over 300 characters for very large or very small doubles; 400 holds
    // them.
    char b[400];
    auto r = std::to_chars(b, b + sizeof b, v.real, std::chars_format::fixed);
    return r.ec == std::errc{} ? std::string(b, r.ptr) : "";
  }
  std::string r;
  bool espaco = false;
  for (char c : v.bytes) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      espaco = true;
      continue;
    }
    // The space is written only once another character follows, which is what trims the end.
    if (espaco && !r.empty()) r += ' ';
    espaco = false;
    r += c;
  }
  return r;
}

// Reads whole runs of digits and keeps the two-digit tooth numbers, 11 to 48 and 51 to 85 within
// each quadrant's range, without repeats. "11;21;11" gives "11, 21"; "118" is one run of three
// digits and gives nothing. More than three teeth give "", as none do.
std::string npDentes(std::string_view texto) {
  std::vector<std::string> dentes;
  size_t i = 0;
  while (i <= texto.size()) {
    size_t j = i;
    while (j < texto.size() && texto[j] >= '0' && texto[j] <= '9') ++j;
    std::string_view p = texto.substr(i, j - i);
    bool fdi = p.size() == 2 && ((p[0] >= '1' && p[0] <= '4' && p[1] >= '1' && p[1] <= '8') ||
                                 (p[0] >= '5' && p[0] <= '8' && p[1] >= '1' && p[1] <= '5'));
    if (fdi && std::find(dentes.begin(), dentes.end(), p) == dentes.end()) dentes.emplace_back(p);
    // Steps over the one character that ended the run; at the end of the text this makes i pass
    // size() and stops the loop.
    i = j + 1;
  }
  if (dentes.empty() || dentes.size() > 3) return "";
  std::string r = dentes[0];
  for (size_t k = 1; k < dentes.size(); ++k) r += ", " + dentes[k];
  return r;
}

// Size and modification time of the database and of its write-ahead log, as "size.time;" for each
// one present. The log counts because SQLite can hold new rows there while the main file stays
// unchanged.
std::string npMarca(const std::string& raiz) {
  std::string r;
  std::string banco = localDoBanco(raiz);
  if (banco.empty()) return r;
  for (const std::string& c : {banco, banco + std::string(externos::sufixoWal)}) {
    struct stat st{};
    if (::stat(c.c_str(), &st) != 0) continue;
    long long ns = modificadoNs(st);
    r += std::to_string(st.st_size) + "." + std::to_string(ns) + ";";
  }
  return r;
}

// Turns a study's type into an extension in the form the file list uses: "JPEG" gives ".jpg", "
// .PNG " gives ".png". An empty or unranked type gives "".
std::string npExtDoTipo(std::string_view tipo) {
  std::string_view t = aparar(tipo);
  while (!t.empty() && (t.front() == '.' || t.front() == ' ')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == '.' || t.back() == ' ')) t.remove_suffix(1);
  t = aparar(t);
  std::string m = minusculas(t);
  if (m == "jpeg") return ".jpg";
  if (m == "tiff") return ".tif";
  if (m == "dicom") return ".dcm";
  if (m.empty() || ordemExt("." + m) < 0) return "";
  return "." + m;
}

namespace {

// Counts every non-folder entry, image or not. Past it the walk stops and the list stays partial,
// without an error.
constexpr long maxArquivos = 400000;

// Changes ASCII letters only, byte for byte, so the lower-cased name has the original's length.
// Arquivo::minusculo depends on that, finding it at nomes + tamanho.
char minuscula(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// n bytes in the list's blocks, which never move: the tables' keys view them
std::string_view guardar(npLista& l, std::string_view a, std::string_view b) {
  std::size_t n = a.size() + b.size();
  if (l.resta < n) {
    // What was left of the previous block is given up. A pair longer than 8 MiB would get a block
    // of its own size.
    l.resta = std::max<std::size_t>(8 << 20, n);
    l.blocos.push_back(std::make_unique_for_overwrite<char[]>(l.resta));
    l.cursor = l.blocos.back().get();
    paginasGrandes(l.cursor, l.resta);
  }
  // The inner copy runs first and returns the place where b begins, so "Foto.PNG" is stored as
  // "Foto.PNGfoto.png" in one run.
  char* p = std::copy(b.begin(), b.end(), std::copy(a.begin(), a.end(), l.cursor));
  std::string_view r(l.cursor, n);
  l.cursor = p;
  l.resta -= n;
  return r;
}

// The hash is kept in each slot: it spares most name comparisons while probing and lets the table
// grow without reading the names again.
std::uint32_t espalhar(std::string_view k) { return std::uint32_t(std::hash<std::string_view>{}(k)); }

// the slot of a key: its own, or the empty one where it would go
std::size_t vaga(const npLista& l, const npLista::Cadeias& c, std::string_view k, std::uint32_t h) {
  // The mask works because the size is a power of two: with 4096 slots, a key whose slot 4095 is
  // taken goes on at 0. The loop ends because encadear keeps at least half the slots empty.
  std::size_t m = c.vagas.size() - 1;
  for (std::size_t v = h & m;; v = (v + 1) & m) {
    const auto& x = c.vagas[v];
    if (x.primeiro == npLista::fim || (x.hash == h && (l.arquivos[x.primeiro].*c.chave)() == k)) return v;
  }
}

// Adds file i to the chain of its key. The slot remembers the chain's last file, so appending
// needs no walk and keeps the order in which files were found.
void encadear(npLista& l, npLista::Cadeias& c, std::uint32_t i) {
  std::string_view k = (l.arquivos[i].*c.chave)();
  std::uint32_t h = espalhar(k);
  auto& x = c.vagas[vaga(l, c, k, h)];
  if (x.primeiro != npLista::fim) {
    l.arquivos[x.ultimo].*c.prox = i;
    x.ultimo = i;
    return;
  }
  x = {i, i, h};
  // Only new keys fill slots. With 4096 slots the 2048th key still fits and the 2049th doubles the
  // table.
  if (++c.usadas * 2 <= c.vagas.size()) return;
  std::vector<npLista::Cadeias::Vaga> antes;
  reservarGrande(antes, c.vagas.size() * 2);
  antes.resize(c.vagas.size() * 2);
  antes.swap(c.vagas);
  std::size_t m = c.vagas.size() - 1;
  for (const auto& y : antes) {
    if (y.primeiro == npLista::fim) continue;
    // The old slots hold distinct keys, so the first empty place will do and no names are
    // compared.
    std::size_t v = y.hash & m;
    while (c.vagas[v].primeiro != npLista::fim) v = (v + 1) & m;
    c.vagas[v] = y;
  }
}

}  // namespace

std::uint32_t npLista::primeiro(const Cadeias& c, std::string_view chave) const {
  // For an unknown key vaga gives an empty slot, whose primeiro is fim.
  return c.vagas[vaga(*this, c, chave, espalhar(chave))].primeiro;
}

namespace {

// raiz: the length of the walk's root in pasta, whose own names mark nothing
void listar(const std::string& pasta, size_t raiz, int separadores, bool topo, npLista& l, long& conta) {
  EntradasDaPasta e;
  if (!listarPasta(pasta, e)) return;
  // Sorting makes the walk's order independent of how the system lists a folder; npAchar settles
  // equal ranks by that order.
  std::sort(e.itens.begin(), e.itens.end(), [&](const auto& a, const auto& b) { return e.nome(a) < e.nome(b); });
  std::uint32_t esta = npLista::fim;  // the folder's place in the list, once it holds an image file
  std::string min;
  for (const auto& item : e.itens) {
    // A subfolder may have used up the limit, so its parent stops here too.
    if (conta > maxArquivos) return;
    std::string_view n = e.nome(item);
    bool ehPasta = item.tipo == TipoEntrada::pasta;
    // the entry's kind as the folder gives it; a status query only where it does not (links,
    // some file systems)
    if (item.tipo == TipoEntrada::desconhecido || item.tipo == TipoEntrada::ligacao) {
      struct stat st{};
      // stat follows links, so one whose target is gone is dropped here.
      if (::stat((pasta + "/").append(n).c_str(), &st) != 0) continue;
      ehPasta = S_ISDIR(st.st_mode);
    }
    if (ehPasta) {
      // Folders directly under the root count as 0, and 5 is the last level read: in a/b/c/d/e/f,
      // f is read but not its subfolders. This also bounds links that lead back up. The database's
      // folder is skipped only directly under the root.
      int abaixo = separadores + (topo ? 0 : 1);
      if ((topo && iguaisSemCaixa(n, nanopix::pastaDoBanco)) || abaixo > 5) continue;
      listar((pasta + "/").append(n), raiz, abaixo, false, l, conta);
      continue;
    }
    if (++conta > maxArquivos) return;
    min.assign(n);
    for (char& c : min) c = minuscula(c);
    std::string_view ext = extensao(min);
    if (ordemExt(ext) < 0) continue;
    if (esta == npLista::fim) {
      esta = std::uint32_t(l.pastas.size());
      l.pastas.push_back(pasta);
      // the folder below the root: a root under a "Temp" folder makes no image a temporary one
      std::string marca = "\\" + minusculas(std::string_view(pasta).substr(raiz)) + "\\";
      // For "/Ana/2024" below the root this gives "\ana\2024\", and for the root itself "\". The
      // doubled first separator is cut because the remainder begins with its own.
      std::replace(marca.begin(), marca.end(), '/', '\\');
      if (marca.starts_with("\\\\")) marca.erase(0, 1);
      l.marcasDasPastas.push_back(std::move(marca));
    }
    std::string_view nomes = guardar(l, n, min);
    auto i = std::uint32_t(l.arquivos.size());
    if (l.arquivos.size() == l.arquivos.capacity()) reservarGrande(l.arquivos, 2 * l.arquivos.size());
    l.arquivos.push_back({.nomes = nomes.data(), .pasta = esta, .tamanho = std::uint16_t(n.size()),
                          .base = std::uint16_t(n.size() - ext.size())});
    encadear(l, l.porNome, i);
    // A name without extension is already found under the same key in porNome.
    if (!ext.empty()) encadear(l, l.porBase, i);
  }
}

}  // namespace

npLista npListar(const std::string& raiz) {
  npLista l;
  // listar grows the vector by asking for twice its size, which needs a start above zero.
  l.arquivos.reserve(1 << 12);
  long conta = 0;
  std::string local = plataforma::arquivoLocal(raiz);
  if (!local.empty()) listar(local, local.size(), 0, true, l, conta);
  return l;
}

// Looks a study's file up by name, then ranks the candidates, lowest first: ten points per
// extension rank, 100 more for a thumbnail, temporary or preview path, 1000 less inside one of the
// patient's folders. A temporary .png in the patient's folder scores 20 + 100 - 1000 = -880 and
// beats a .dcm elsewhere at 0.
std::string npAchar(const npLista& lista, std::string_view nome, std::string_view tipo,
                    std::initializer_list<std::string_view> pastas) {
  std::string n = aparado(nome);
  if (n.empty()) return "";
  // A full path to an existing file wins outright; otherwise only its last element is searched
  // for.
  if (winAbsoluto(n) || winTemDoisPontosBarra(n)) {
    std::string local = plataforma::arquivoLocal(n);
    struct stat st{};
    if (!local.empty() && ::stat(local.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return local;
  }
  std::string el = minusculas(ultimoElemento(n));
  // The separators on both sides keep folder "12" from matching "\123\".
  std::vector<std::string> marcas;  // "\\" + the folder's lower-cased name + "\\"
  for (std::string_view p : pastas)
    if (!p.empty()) marcas.push_back("\\" + minusculas(p) + "\\");
  std::uint32_t melhor = npLista::fim;
  int melhorRank = 0;
  std::string m;  // the candidate's lower-cased path, "\\" between elements
  auto avaliar = [&](std::uint32_t i) {
    const npLista::Arquivo& a = lista.arquivos[i];
    m.assign(lista.marcasDasPastas[a.pasta]).append(a.minusculo());
    int rank = 10 * std::max(0, ordemExt(extensao(ultimoElemento(a.minusculo()))));
    if (m.find("thumb") != std::string::npos || m.find("temp") != std::string::npos ||
        m.find("preview") != std::string::npos)
      rank += 100;
    for (const auto& marca : marcas)
      if (m.find(marca) != std::string::npos) {
        rank -= 1000;
        break;
      }
    // Strictly less, so among equals the file met first stays.
    if (melhor == npLista::fim || rank < melhorRank) {
      melhor = i;
      melhorRank = rank;
    }
  };
  // every file of a table's chain, in the walk's order; false when the table has none
  auto cadeia = [&](const npLista::Cadeias& c, std::string_view chave) {
    std::uint32_t i = lista.primeiro(c, chave);
    if (i == npLista::fim) return false;
    for (; i != npLista::fim; i = lista.arquivos[i].*c.prox) avaliar(i);
    return true;
  };
  bool achou = cadeia(lista.porNome, el);
  std::string ext = npExtDoTipo(tipo);
  // Both names compete: "foto" of type "JPEG" also tries "foto.jpg". cadeia stands left of || so
  // that it runs even when the first name was found.
  if (!ext.empty() && !el.ends_with(ext)) achou = cadeia(lista.porNome, el + ext) || achou;
  if (!achou) {
    // Only when no full name matched: first the whole name as a base, then without its extension,
    // so "foto.bmp" can find "foto.iosb".
    cadeia(lista.porBase, el);
    if (std::string_view e = extensao(el); !e.empty()) cadeia(lista.porBase, std::string_view(el).substr(0, el.size() - e.size()));
  }
  if (melhor == npLista::fim) return "";
  const npLista::Arquivo& a = lista.arquivos[melhor];
  return (lista.pastas[a.pasta] + "/").append(a.nome());
}

std::string npTipoArquivo(std::string_view c, std::string_view caminho) {
  auto u = [&](size_t i) { return static_cast<unsigned char>(c[i]); };
  if (c.size() >= 8 && c.substr(1, 3) == "PNG") return "image/png";
  if (c.size() >= 3 && u(0) == 0xFF && u(1) == 0xD8 && u(2) == 0xFF) return "image/jpeg";
  if (c.size() >= 2 && c.substr(0, 2) == "BM") return "image/bmp";
  // A DICOM file has a 128-byte preamble before its "DICM" mark, so the head passed in needs at
  // least 132 bytes.
  if (c.size() >= 132 && c.substr(128, 4) == "DICM") return "application/dicom";
  if (c.size() >= 4 && (c.substr(0, 4) == std::string_view("II*\0", 4) || c.substr(0, 4) == std::string_view("MM\0*", 4)))
    return "image/tiff";
  // Copied into a string because the view points into a temporary. The extension decides for DICOM
  // alone, which may lack the preamble; other formats must show their signature.
  std::string ext(extensao(minusculas(ultimoElemento(caminho))));
  if (ext == ".dcm" || ext == ".dicom") return "application/dicom";
  return "";
}

namespace {

// Held for a whole build, so callers arriving meanwhile wait and can then reuse its result.
TravaOrdenada indiceTrava{posto::modulo, "npIndiceTrava"};
std::shared_ptr<const npIndice> atual;

// The cells of a row by the names of the columns asked; a column the table lacks reads as "".
struct Linha {
  std::span<const std::string_view> nomes;
  std::span<const sqlVista> valores;
  std::string operator()(std::string_view nome) const {
    for (size_t i = 0; i < nomes.size(); ++i)
      if (nomes[i] == nome) return npTexto(valores[i]);
    return "";
  }
};

// A column read through Linha must be listed here, or it comes back as "".
constexpr std::string_view colunasPaciente[] = {"id", "pk", "first_name", "last_name", "birthdate", "sex",
                                                "phone", "email", "social_id", "zipcode", "address"};
constexpr std::string_view colunasEstudo[] = {"patient_id", "image_name", "sop_instance_uid", "pk", "image_type",
                                              "datetime", "created_datetime", "body_part_examined"};

std::string dataISO(std::chrono::sys_seconds t, bool hora) {
  // Rounds down, not towards zero, so times before 1970 fall on the right day: one hour before the
  // epoch is 1969-12-31T23:00. The zero-padded fields let construir sort by the text.
  auto dia = std::chrono::floor<std::chrono::days>(t);
  std::chrono::year_month_day d{dia};
  std::chrono::hh_mm_ss h{t - dia};
  char b[64];
  if (hora)
    std::snprintf(b, sizeof b, "%04d-%02u-%02uT%02ld:%02ld", int(d.year()), unsigned(d.month()), unsigned(d.day()),
                  long(h.hours().count()), long(h.minutes().count()));
  else
    std::snprintf(b, sizeof b, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
  return b;
}

npPac paciente(const Linha& c, relogio::Instante agora) {
  npPac p;
  p.Ficha = c("id");
  p.ID = c("pk");
  // Without a pk the record number stands in, as "f:123", the prefix keeping it apart from a pk of
  // 123.
  if (p.ID.empty()) p.ID = "f:" + p.Ficha;
  std::string nome = c("first_name"), sobrenome = c("last_name");
  p.Nome = aparado(nome + " " + sobrenome);
  if (!nome.empty() && !sobrenome.empty()) p.Inv = sobrenome + " " + nome;
  // An unreadable birth date, or one not before now, leaves the field empty.
  if (auto d = npData(c("birthdate")); d && *d < agora) p.Nasc = dataISO(*d, false);
  p.Sexo = npSexo(c("sex"));
  p.Tel = cortar(c("phone"), 40);
  std::string email = c("email");
  if (email.find('@') != std::string::npos && email.find(' ') == std::string::npos) p.Email = cortar(email, 120);
  p.CPF = npCPF(c("social_id"));
  std::string cep;
  for (char x : c("zipcode"))
    if (x >= '0' && x <= '9') cep += x;
  // Exactly eight digits, or none is kept: "01310100" becomes "01310-100".
  if (cep.size() == 8) p.CEP = cep.substr(0, 5) + "-" + cep.substr(5);
  p.End = cortar(c("address"), 200);
  return p;
}

Resultado<std::shared_ptr<const npIndice>> construir(const std::string& raiz, std::string marca,
                                                      relogio::Instante agora, const sqlAmbiente& amb) {
  // a writer at work, met when opening or while reading: the index built before serves meanwhile
  auto ocupado = [&](const Erro& e, std::string texto) -> Resultado<std::shared_ptr<const npIndice>> {
    // Only a busy database falls back, and only to an index of the same folder; with none yet, the
    // caller gets the error. The old index keeps its time, so it does not pass for fresh.
    if (ehBancoOcupado(e) && atual && atual->raiz == raiz) return atual;
    return falha(std::move(texto) + e.msg);
  };
  auto banco = sqlAbrir(localDoBanco(raiz), amb);
  if (!banco) return ocupado(banco.error(), "não consegui ler o banco do NanoPix: ");
  // the folder walk runs beside the reading of the tables: neither needs the other
  npLista lista;
  std::exception_ptr falhaDaCaminhada;
  // Declared after lista and falhaDaCaminhada, so on an early return its destructor joins the
  // thread before they are destroyed. The exception is caught inside because one leaving a
  // thread's function ends the program.
  std::jthread caminhada([&] {
    try {
      lista = npListar(raiz);
    } catch (...) {
      falhaDaCaminhada = std::current_exception();
    }
  });

  auto ind = std::make_shared<npIndice>();
  ind->raiz = raiz;
  ind->marca = std::move(marca);
  ind->quando = agora;
  // The pointers stay valid while pacs grows, since a std::map does not move its elements.
  std::unordered_map<std::string, npPac*> porFicha;  // a later patient of the same ID takes the place
  auto pacientes = banco->percorrer(nanopix::tabelaPacientes, colunasPaciente,
                                    [&](std::span<const sqlVista> vs) -> Resultado<void> {
    npPac p = paciente(Linha{colunasPaciente, vs}, agora);
    if (p.Nome.empty()) return {};
    // Copied before p is moved into the map.
    std::string id = p.ID, ficha = p.Ficha;
    npPac& lugar = ind->pacs[id] = std::move(p);
    if (!ficha.empty()) porFicha[ficha] = &lugar;
    return {};
  });
  if (!pacientes) return ocupado(pacientes.error(), "banco do NanoPix: ");
  // From here on npAchar reads lista, so the walk must be finished.
  caminhada.join();
  if (falhaDaCaminhada) std::rethrow_exception(falhaDaCaminhada);
  // the keys seen: those with an image where the index keeps them, those without file apart
  std::unordered_set<std::string> semArquivo;
  auto estudos = banco->percorrer(nanopix::tabelaEstudos, colunasEstudo,
                                  [&](std::span<const sqlVista> vs) -> Resultado<void> {
    Linha l{colunasEstudo, vs};
    auto f = porFicha.find(l("patient_id"));
    std::string nome = l("image_name");
    if (f == porFicha.end() || nome.empty()) return {};
    npPac& p = *f->second;
    std::string ident = l("sop_instance_uid");
    // Without a UID the row's own key and file name identify the study, as in "pk7|foto.png".
    if (ident.empty()) ident = "pk" + l("pk") + "|" + nome;
    std::string chave = npChave(ident);
    // The first study with an identity wins, and a repeated one without file is counted once in
    // semArq.
    if (ind->porChave.contains(chave) || semArquivo.contains(chave)) return {};
    std::string caminho = npAchar(lista, nome, l("image_type"), {p.Ficha, p.ID});
    if (caminho.empty()) {
      ++ind->semArq;
      semArquivo.insert(std::move(chave));
      return {};
    }
    // The size before the insertion is the position the new image gets.
    ind->porChave.emplace(chave, ind->imgs.size());
    npImg& img = ind->imgs.emplace_back();
    img.Chave = std::move(chave);
    img.Pac = p.ID;
    auto d = npData(l("datetime"));
    if (!d) d = npData(l("created_datetime"));
    if (d) img.Quando = dataISO(*d, true);
    // Only the name shown gets ".dcm" in place of extensaoImagem; caminho keeps the real one.
    img.Arquivo = ultimoElemento(caminho);
    // compared within one expression: the extension is a view into the lower-case name
    if (extensao(minusculas(img.Arquivo)) == nanopix::extensaoImagem)
      img.Arquivo = img.Arquivo.substr(0, img.Arquivo.size() - nanopix::extensaoImagem.size()) + ".dcm";
    img.Dente = npDentes(l("body_part_examined"));
    img.caminho = std::move(caminho);
    ++p.N;
    return {};
  });
  if (!estudos) return ocupado(estudos.error(), "banco do NanoPix: ");
  // NanoPix adds its studies as they are taken: as a rule they come in order already
  auto antes = [](const npImg& a, const npImg& b) { return a.Quando < b.Quando; };
  if (!std::is_sorted(ind->imgs.begin(), ind->imgs.end(), antes)) {
    std::stable_sort(ind->imgs.begin(), ind->imgs.end(), antes);
    // Sorting moved the images, so the positions in porChave are written again.
    for (size_t i = 0; i < ind->imgs.size(); ++i) ind->porChave[ind->imgs[i].Chave] = i;
  }
  // Reached only when both tables were read, so a failed build leaves the previous index in place.
  atual = ind;
  return std::shared_ptr<const npIndice>(ind);
}

}  // namespace

Resultado<std::shared_ptr<const npIndice>> npIndexar(const sqlAmbiente& amb) {
  std::lock_guard g(indiceTrava);
  std::string raiz = npRaiz();
  if (raiz.empty()) return falha(TipoErro::naoExiste, "não encontrei a pasta de dados do NanoPix neste computador");
  // Taken before the tables are read: a write during the build then makes the next mark differ.
  std::string marca = npMarca(raiz);
  auto agora = relogio::agoraSistema();
  if (atual && atual->raiz == raiz) {
    using namespace std::chrono;
    auto idade = agora - atual->quando;
    // Under 20 s the index serves whatever the mark says. A negative age, from a clock set back,
    // leads to a new build.
    if (idade >= 0s && idade < 20s) return atual;
    // With the mark unchanged the index serves up to 30 minutes, but only 5 when studies lack
    // their file, since a file can arrive without the database changing.
    if (idade >= 0s && marca == atual->marca && idade < 30min && !(atual->semArq > 0 && idade >= 5min)) return atual;
  }
  return construir(raiz, std::move(marca), agora, amb);
}

// Callers already holding the old index keep it alive through their own pointer.
void npDescartarIndice() {
  std::lock_guard g(indiceTrava);
  atual.reset();
}

void npFrescar() {
  std::lock_guard g(indiceTrava);
  if (!atual) return;
  using namespace std::chrono;
  auto agora = relogio::agoraSistema();
  auto idade = agora - atual->quando;
  std::optional<relogio::Instante> novo;
  // Six minutes lies past the 5-minute limit and forces a build; 21 s lies just past the 20 s of
  // free reuse, so the mark is compared and an unchanged database still costs no build.
  if (atual->semArq > 0 && idade > 10s) novo = agora - 6min;
  else if (idade > 2s && idade < 20s) novo = agora - 21s;
  if (!novo) return;
  // the index is shared read-only: its copy carries the older time
  auto c = std::make_shared<npIndice>(*atual);
  c->quando = *novo;
  atual = std::move(c);
}
