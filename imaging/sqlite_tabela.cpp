// Reading tables: pages, the walk of a table b-tree, payloads with their overflow chains, the
// table lookup in the schema, and the rows' values.
#include <algorithm>
#include <exception>
#include <fmt/format.h>
#include <unordered_set>

#include "imaging/sqlite_colunas.hpp"
#include "imaging/sqlite_leitor.hpp"
#include "imaging/sqlite_registro.hpp"

namespace {

std::uint32_t be16(std::string_view s, std::size_t pos) {
  return std::uint32_t(static_cast<unsigned char>(s[pos])) << 8 | static_cast<unsigned char>(s[pos + 1]);
}

std::unexpected<Erro> ilegivel(std::string_view causa) {
  return falha(fmt::format("banco ilegível ({})", causa));
}

// Pages seen: one bit per page of the file copy, a set for the log's pages past its end.
// limpar() forgets only the marks made, so one set serves every overflow chain of a table.
class Vistas {
 public:
  explicit Vistas(std::uint64_t paginasNoArquivo) : noArquivo_(paginasNoArquivo) {}
  // false when n was seen already
  bool marcar(std::uint32_t n) {
    if (n <= noArquivo_) {
      // Allocated at the first mark, so reads that meet no overflow chain never pay for the
      // chain's bits. The extra word is for the last page: with 64 pages, page 64 is bit 0 of word
      // 1.
      if (bits_.empty()) bits_.assign(std::size_t(noArquivo_ / 64 + 1), 0);
      std::uint64_t& palavra = bits_[n / 64];
      std::uint64_t bit = std::uint64_t(1) << (n % 64);
      if (palavra & bit) return false;
      palavra |= bit;
    } else if (!alem_.insert(n).second) {
      return false;
    }
    marcadas_.push_back(n);
    return true;
  }
  void limpar() {
    // Undoes the marks one by one, so clearing costs the length of the last chain and not the size
    // of the file.
    for (std::uint32_t n : marcadas_)
      if (n <= noArquivo_) bits_[n / 64] &= ~(std::uint64_t(1) << (n % 64));
    alem_.clear();
    marcadas_.clear();
  }

 private:
  std::uint64_t noArquivo_;
  std::vector<std::uint64_t> bits_;
  std::unordered_set<std::uint32_t> alem_;
  std::vector<std::uint32_t> marcadas_;
};

// Walks table b-trees and puts payloads together, in buffers reused from row to row. The view a
// visitor gets points into them and ends with its call, and a visitor must not start another walk
// on the same object, as that would overwrite the page being read. banco is held by reference and
// must outlive it.
class Leitura {
 public:
  explicit Leitura(const sqlBanco& banco) : banco_(banco), cadeia_(banco.paginasNoArquivo) {}

  // Visits every row of the table b-tree at raiz in ascending rowid order.
  template <class Visitante>
  Resultado<void> percorrer(std::uint32_t raiz, Visitante&& visitar) {
    struct Item {
      std::uint32_t pagina;
      int profundidade;
    };
    Vistas vistas(banco_.paginasNoArquivo);
    std::vector<Item> pilha{{raiz, 0}};
    while (!pilha.empty()) {
      Item item = pilha.back();
      // Marking each page on entry means no page is walked twice, so a child pointer back to an
      // ancestor ends in an error instead of an endless loop. item is a copy because the pushes
      // below may move the stack's elements.
      if (item.profundidade > 40 || !vistas.marcar(item.pagina)) return falha("árvore do banco com laço");
      auto pagina = banco_.pagina(item.pagina, pagina_);
      if (!pagina) return std::unexpected(pagina.error());
      std::string_view p = *pagina;
      // Page 1 starts with the 100-byte file header, so its b-tree header comes after it; cell
      // pointers still count from the start of the page.
      std::size_t h = item.pagina == 1 ? 100 : 0;
      if (p.size() < h + 8) return ilegivel("cabeçalho de página fora da página");
      unsigned tipo = static_cast<unsigned char>(p[h]);
      std::size_t celulas = be16(p, h + 3);
      if (tipo == 5) {
        if (p.size() < h + 12 + 2 * celulas) return ilegivel("ponteiros de célula fora da página");
        // The rightmost child takes this page's place and the cells' children go on top from last
        // to first, so the smallest rowids come off first: cells pointing to 4 and 7 with
        // rightmost 9 leave 9, 7, 4 on the stack, read as 4, 7, 9.
        pilha.back() = {sqlBe32(p, h + 8), item.profundidade + 1};
        for (std::size_t i = celulas; i-- > 0;) {
          std::size_t c = be16(p, h + 12 + 2 * i);
          if (c + 4 > p.size()) return ilegivel("célula fora da página");
          pilha.push_back({sqlBe32(p, c), item.profundidade + 1});
        }
      } else if (tipo == 13) {
        if (p.size() < h + 8 + 2 * celulas) return ilegivel("ponteiros de célula fora da página");
        for (std::size_t i = 0; i < celulas; ++i) {
          std::size_t c = be16(p, h + 8 + 2 * i);
          // A leaf cell holds the payload size, the rowid, then the payload. c needs no check of
          // its own: sqlLerVarint returns nothing past the page's end, and carga checks the rest.
          auto tamanho = sqlLerVarint(p, c);
          auto rowid = tamanho ? sqlLerVarint(p, c + tamanho->n) : std::nullopt;
          if (!rowid) return falha("célula ilegível");
          auto dados = carga(p, c + tamanho->n + rowid->n, tamanho->v);
          if (!dados) return std::unexpected(dados.error());
          if (auto r = visitar(std::int64_t(rowid->v), *dados); !r) return r;
        }
        pilha.pop_back();
      } else {
        return falha(fmt::format("página {} não é de tabela", item.pagina));
      }
    }
    return {};
  }

 private:
  // The payload of P bytes whose local part begins at pos of the page: a view of the page, or of
  // carga_ when it spills into overflow pages.
  Resultado<std::string_view> carga(std::string_view p, std::size_t pos, std::uint64_t P) {
    if (P > 1073741824) return falha("célula grande demais");
    std::uint64_t U = banco_.util;
    std::uint64_t local = P;
    // Up to U - 35 bytes stay whole in the leaf. A larger payload keeps K bytes, chosen so that
    // the overflow pages fill exactly, or the minimum M when K does not fit. With U = 4096 and P =
    // 10000, M is 489 and K is 489 + 9511 % 4092 = 1816, which leaves 8184 bytes, two pages of
    // 4092. util is at least 480 here, so no subtraction wraps.
    if (P > U - 35) {
      std::uint64_t M = (U - 12) * 32 / 255 - 23;
      std::uint64_t K = M + (P - M) % (U - 4);
      local = K <= U - 35 ? K : M;
    }
    if (pos > p.size() || local > p.size() - pos) return ilegivel("carga fora da página");
    if (local == P) return p.substr(pos, std::size_t(P));
    if (p.size() - pos - local < 4) return ilegivel("carga fora da página");
    // a damaged size must not reserve memory the file could never fill
    std::uint64_t faltam = (P - local + U - 5) / (U - 4);
    // A chain may not repeat a page, so it cannot be longer than the pages the file and log hold
    // together, nor than npag.
    std::uint64_t existentes = std::min<std::uint64_t>(banco_.npag, banco_.paginasNoArquivo + banco_.wal.size());
    if (faltam > existentes) return falha("transbordo interrompido");
    // The caller goes on reading p after this returns, so overflow pages are loaded into
    // transbordo_ and never into pagina_.
    carga_.assign(p.substr(pos, std::size_t(local)));
    std::uint32_t proxima = sqlBe32(p, pos + std::size_t(local));
    cadeia_.limpar();
    while (carga_.size() < P) {
      if (proxima == 0 || !cadeia_.marcar(proxima)) return falha("transbordo interrompido");
      auto pagina = banco_.pagina(proxima, transbordo_);
      if (!pagina) return std::unexpected(pagina.error());
      std::size_t parte = std::size_t(std::min<std::uint64_t>(U - 4, P - carga_.size()));
      if (pagina->size() < 4 + parte) return ilegivel("transbordo fora da página");
      carga_.append(pagina->substr(4, parte));
      proxima = sqlBe32(*pagina, 0);
    }
    return std::string_view(carga_);
  }

  const sqlBanco& banco_;
  Vistas cadeia_;
  std::string pagina_, transbordo_, carga_;  // the tree page walked, an overflow page, a spilled payload
};

struct Alvo {
  std::uint32_t raiz = 0;
  sqlDefinicao def;
};

// The root and columns of the last table row of the schema named nome.
Resultado<Alvo> acharTabela(Leitura& leitura, int texto, std::string_view nome) {
  std::int64_t raiz = 0;
  std::string create;
  bool achou = false;
  // The schema is itself a table rooted at page 1, with the columns type, name, tbl_name, rootpage
  // and sql. The walk runs to its end, so a later row of the same name replaces an earlier one.
  auto esquema = leitura.percorrer(1, [&](std::int64_t, std::string_view dados) -> Resultado<void> {
    auto v = registro(dados, texto);
    if (!v) return std::unexpected(v.error());
    if (v->size() < 5) return {};
    auto* tipo = std::get_if<std::string>(&(*v)[0]);
    auto* nomeDaLinha = std::get_if<std::string>(&(*v)[1]);
    if (!tipo || *tipo != "table" || !nomeDaLinha || !sqlMesmoNome(*nomeDaLinha, nome)) return {};
    achou = true;
    auto* r = std::get_if<std::int64_t>(&(*v)[3]);
    raiz = r ? *r : 0;
    auto* s = std::get_if<std::string>(&(*v)[4]);
    create = s ? *s : std::string();
    return {};
  });
  if (!esquema) return std::unexpected(esquema.error());
  // A root that is 0, negative or not an integer is treated like a missing table; a virtual table
  // has root 0.
  if (!achou || raiz <= 0) return falha(fmt::format("o banco não tem a tabela {}", nome));
  if (raiz > std::int64_t(UINT32_MAX)) return falha(fmt::format("página {} fora do banco", raiz));
  auto def = sqlColunas(create);
  if (!def) return std::unexpected(def.error());
  return Alvo{std::uint32_t(raiz), std::move(*def)};
}

// Visits the table's rows with the values of the columns at quais (-1: a column it lacks).
template <class Visitante>
Resultado<void> visitarLinhas(Leitura& leitura, int texto, const Alvo& alvo, const std::vector<int>& quais,
                              Visitante&& visitar) {
  std::vector<sqlCampo> campos;
  std::vector<sqlVista> vistas(quais.size());
  // One buffer per column: the views of a row are handed over together, and a shared buffer would
  // lose all converted texts but the last.
  std::vector<std::string> textos(quais.size());  // texts that had to be converted
  return leitura.percorrer(alvo.raiz, [&](std::int64_t rowid, std::string_view dados) -> Resultado<void> {
    if (auto r = sqlCampos(dados, campos); !r) return r;
    for (std::size_t i = 0; i < quais.size(); ++i) {
      int c = quais[i];
      if (c < 0) {
        vistas[i] = {};
      } else if (c == alvo.def.rowid) {
        // Tested before the stored field, since SQLite stores null in the record for such a
        // column. The view copies the integer, so the temporary may go.
        vistas[i] = sqlVistaDe(sqlValor(rowid));
      } else if (std::size_t(c) < campos.size()) {
        vistas[i] = sqlVistaDoCampo(dados, campos[std::size_t(c)], texto, textos[i]);
      } else {
        // a row written before a column was added holds the column's default
        vistas[i] = sqlVistaDe(alvo.def.padroes[std::size_t(c)]);
      }
    }
    return visitar(std::span<const sqlVista>(vistas));
  });
}

Resultado<sqlTabela> lerTabela(const sqlBanco& banco, std::string_view nome) {
  Leitura leitura(banco);
  auto alvo = acharTabela(leitura, banco.texto, nome);
  if (!alvo) return std::unexpected(alvo.error());
  sqlTabela t;
  std::vector<int> todas(alvo->def.cols.size());
  for (std::size_t i = 0; i < todas.size(); ++i) todas[i] = int(i);
  auto linhas = visitarLinhas(leitura, banco.texto, *alvo, todas, [&](std::span<const sqlVista> vs) -> Resultado<void> {
    auto& linha = t.Linhas.emplace_back();
    linha.reserve(vs.size());
    for (const sqlVista& v : vs) linha.push_back(sqlValorDe(v));
    return {};
  });
  if (!linhas) return std::unexpected(linhas.error());
  t.Cols = std::move(alvo->def.cols);
  return t;
}

Resultado<void> lerLinhas(const sqlBanco& banco, std::string_view nome, std::span<const std::string_view> colunas,
                          const sqlVisitante& visitar) {
  Leitura leitura(banco);
  auto alvo = acharTabela(leitura, banco.texto, nome);
  if (!alvo) return std::unexpected(alvo.error());
  std::vector<int> quais;
  for (std::string_view c : colunas) {
    auto& cols = alvo->def.cols;
    // Takes the first column that matches. With columns id and nome, asking for nome and x gives 1
    // and -1, and the visitor gets its values in that order.
    auto i = std::find_if(cols.begin(), cols.end(), [&](const std::string& col) { return sqlMesmoNome(col, c); });
    quais.push_back(i == cols.end() ? -1 : int(i - cols.begin()));
  }
  return visitarLinhas(leitura, banco.texto, *alvo, quais, visitar);
}

// A read that failed or ran while a writer was at work: busy wins over what the read saw.
template <class T>
Resultado<T> conferido(const sqlBanco& banco, Resultado<T> r) {
  // r is complete before this runs, so the check covers the whole read.
  if (auto c = banco.conferir(); !c) return std::unexpected(c.error());
  return r;
}

}  // namespace

sqlValor sqlValorDe(const sqlVista& v) {
  switch (v.tipo) {
    case sqlVista::Tipo::nulo: return std::monostate{};
    case sqlVista::Tipo::inteiro: return v.inteiro;
    case sqlVista::Tipo::real: return v.real;
    case sqlVista::Tipo::texto: return std::string(v.bytes);
    case sqlVista::Tipo::blob: return sqlBlob{std::string(v.bytes)};
  }
  return std::monostate{};
}

// v must outlive the view when it is a text or blob. A null matches no branch and keeps the
// default nulo.
sqlVista sqlVistaDe(const sqlValor& v) {
  sqlVista r;
  if (auto* i = std::get_if<std::int64_t>(&v)) {
    r.tipo = sqlVista::Tipo::inteiro;
    r.inteiro = *i;
  } else if (auto* d = std::get_if<double>(&v)) {
    r.tipo = sqlVista::Tipo::real;
    r.real = *d;
  } else if (auto* s = std::get_if<std::string>(&v)) {
    r.tipo = sqlVista::Tipo::texto;
    r.bytes = *s;
  } else if (auto* b = std::get_if<sqlBlob>(&v)) {
    r.tipo = sqlVista::Tipo::blob;
    r.bytes = b->bytes;
  }
  return r;
}

Resultado<std::string_view> sqlBanco::pagina(std::uint32_t n, std::string& buf) const {
  if (n == 0 || n > npag) return falha(fmt::format("página {} fora do banco", n));
  auto w = wal.find(n);
  if (w == wal.end() && n > paginasNoArquivo) return falha(fmt::format("página {} além do fim do arquivo", n));
  buf.resize(tam);
  // The log wins over the main file, and its offset is already past the 24-byte frame header.
  // Pages count from 1, so page 3 of 4096 bytes starts at 8192 in the main file.
  auto lidos = w != wal.end() ? log->ler(w->second, buf.data(), tam)
                              : arquivo->ler(std::uint64_t(n - 1) * tam, buf.data(), tam);
  if (!lidos) return std::unexpected(lidos.error());
  // the file shrank since it was opened
  if (*lidos < tam) return falha(fmt::format("página {} além do fim do arquivo", n));
  return std::string_view(buf);
}

Resultado<sqlTabela> sqlBanco::tabela(std::string_view nome) const {
  // The lower bounds also keep the size arithmetic in carga from wrapping.
  if (tam < 512 || util < 480 || util > tam || !arquivo) return ilegivel("banco sem páginas");  // not made by sqlAbrir
  try {
    return conferido(*this, lerTabela(*this, nome));
  } catch (const std::exception& e) {
    return conferido<sqlTabela>(*this, falha(fmt::format("banco ilegível ({})", e.what())));
  }
}

Resultado<void> sqlBanco::percorrer(std::string_view nome, std::span<const std::string_view> colunas,
                                    const sqlVisitante& visitar) const {
  if (tam < 512 || util < 480 || util > tam || !arquivo) return ilegivel("banco sem páginas");  // not made by sqlAbrir
  try {
    // The check comes after the visitor has seen the rows, so on an error the caller must discard
    // what it gathered. A std::exception thrown by the visitor is caught below and comes back as
    // an error too.
    return conferido(*this, lerLinhas(*this, nome, colunas, visitar));
  } catch (const std::exception& e) {
    return conferido<void>(*this, falha(fmt::format("banco ilegível ({})", e.what())));
  }
}
