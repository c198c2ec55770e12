// Damaged files, made by hand byte for byte: each fault ends as its own text, never as a crash
// or a read outside the snapshot; and a file past the cap is refused before it is read.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "imaging/sqlite_leitor.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/imaging/apoio_sqlite.hpp"
#include "tests/imaging/arquivos_teste.hpp"

namespace {

using namespace std::string_literals;

// below 2^56: the nine-byte form is never needed here
std::string varint(std::uint64_t v) {
  std::string r;
  do {
    r.insert(r.begin(), char((v & 0x7f) | (r.empty() ? 0 : 0x80)));
    v >>= 7;
  } while (v);
  return r;
}

std::string be(std::uint64_t v, int n) {
  std::string r(std::size_t(n), '\0');
  for (int i = n - 1; i >= 0; --i, v >>= 8) r[std::size_t(i)] = char(v & 0xff);
  return r;
}

struct Campo {
  std::uint64_t tipo;
  std::string bytes;
};
Campo texto(const std::string& s) { return {13 + 2 * s.size(), s}; }
Campo inteiro(std::int64_t v) { return {6, be(std::uint64_t(v), 8)}; }

std::string registro(const std::vector<Campo>& campos) {
  std::string tipos, valores;
  for (auto& c : campos) {
    tipos += varint(c.tipo);
    valores += c.bytes;
  }
  return varint(tipos.size() + 1) + tipos + valores;  // header sizes below 128 take one byte
}

std::string celula(std::int64_t rowid, const std::string& carga) {
  return varint(carga.size()) + varint(std::uint64_t(rowid)) + carga;
}

// A page of a table b-tree: the cells at its end, their pointers after the header at h.
std::string pagina(int tam, int tipo, const std::vector<std::string>& celulas, std::uint32_t direita = 0,
                   std::size_t h = 0) {
  std::string p(std::size_t(tam), '\0');
  p[h] = char(tipo);
  std::memcpy(&p[h + 3], be(celulas.size(), 2).data(), 2);
  std::size_t ponteiros = h + (tipo == 5 ? 12 : 8), fim = std::size_t(tam);
  if (tipo == 5) std::memcpy(&p[h + 8], be(direita, 4).data(), 4);
  for (std::size_t i = 0; i < celulas.size(); ++i) {
    fim -= celulas[i].size();
    std::memcpy(&p[fim], celulas[i].data(), celulas[i].size());
    std::memcpy(&p[ponteiros + 2 * i], be(fim, 2).data(), 2);
  }
  return p;
}

constexpr int T = 512;

// A database of pages of T bytes: page 1 holds the header and the schema's rows.
std::string bancoComEsquema(const std::vector<std::string>& esquema, const std::vector<std::string>& outras) {
  std::vector<std::string> celulas;
  for (std::size_t i = 0; i < esquema.size(); ++i) celulas.push_back(celula(std::int64_t(i + 1), esquema[i]));
  std::string p1 = pagina(T, 13, celulas, 0, 100);
  std::string cab = std::string("SQLite format 3\0", 16) + be(T, 2) + "\x01\x01" + std::string(1, '\0') +
                    "\x40\x20\x20" + be(1, 4) + be(1 + outras.size(), 4);
  cab.resize(100, '\0');
  std::memcpy(&cab[44], be(4, 4).data(), 4);
  std::memcpy(&cab[56], be(1, 4).data(), 4);
  std::memcpy(&cab[92], be(1, 4).data(), 4);
  std::memcpy(&p1[0], cab.data(), 100);
  std::string r = p1;
  for (auto& p : outras) r += p;
  return r;
}

// ... with one table "t".
std::string banco(std::uint32_t raiz, const std::string& create, const std::vector<std::string>& outras) {
  return bancoComEsquema({registro({texto("table"), texto("t"), texto("t"), inteiro(raiz), texto(create)})}, outras);
}

const std::string criar = "CREATE TABLE t(id INTEGER PRIMARY KEY, v)";

// A leaf with one row whose payload of P bytes spills from its local part into page primeira.
std::string folhaTransbordada(std::uint64_t P, std::uint32_t primeira) {
  std::uint64_t U = T, M = (U - 12) * 32 / 255 - 23, K = M + (P - M) % (U - 4);
  std::uint64_t local = K <= U - 35 ? K : M;
  // a record of a null and a blob that fills the rest of the payload
  std::uint64_t blob = P;
  for (int i = 0; i < 3; ++i) blob = P - 2 - varint(12 + 2 * blob).size();
  std::string carga = registro({{0, ""}, {12 + 2 * blob, ""}});
  carga.resize(std::size_t(local), 'x');
  return pagina(T, 13, {varint(P) + varint(1) + carga + be(primeira, 4)});
}
std::string transbordo(std::uint32_t proxima) { return be(proxima, 4) + std::string(T - 4, 'y'); }

struct Caso {
  const char* nome;
  std::string arquivo;
  std::string erro;  // empty: reads without error
};

std::vector<Caso> casos() {
  std::vector<Caso> r;
  std::string vazia = pagina(T, 13, {});
  r.push_back({"tabela vazia", banco(2, criar, {vazia}), ""});
  r.push_back({"página que aponta para si", banco(2, criar, {pagina(T, 5, {}, 2)}), "árvore do banco com laço"});
  r.push_back({"filho que volta à raiz",
               banco(2, criar, {pagina(T, 5, {be(3, 4) + varint(1)}, 3), vazia}), "árvore do banco com laço"});
  // a chain of interior pages: the leaf at depth 40 is read, at depth 41 it is refused
  for (int profundidade : {40, 41}) {
    std::vector<std::string> ps;
    for (int i = 0; i < profundidade; ++i) ps.push_back(pagina(T, 5, {}, std::uint32_t(3 + i)));
    ps.push_back(vazia);
    r.push_back({profundidade == 40 ? "profundidade 40" : "profundidade 41", banco(2, criar, ps),
                 profundidade == 40 ? "" : "árvore do banco com laço"});
  }
  r.push_back({"página de tipo 2", banco(2, criar, {pagina(T, 2, {})}), "página 2 não é de tabela"});
  r.push_back({"página de índice", banco(2, criar, {pagina(T, 10, {})}), "página 2 não é de tabela"});
  r.push_back({"raiz fora do banco", banco(9, criar, {vazia}), "página 9 fora do banco"});
  r.push_back({"raiz zero", banco(0, criar, {vazia}), "o banco não tem a tabela T"  /* the name as asked */});
  r.push_back({"tipo de valor 10", banco(2, criar, {pagina(T, 13, {celula(1, "\x03\x00\x0a"s)})}),
               "tipo de valor desconhecido"});
  r.push_back({"tipo de valor 11", banco(2, criar, {pagina(T, 13, {celula(1, "\x02\x0b"s)})}),
               "tipo de valor desconhecido"});
  r.push_back({"cabeçalho além da carga", banco(2, criar, {pagina(T, 13, {celula(1, "\x32\x01\x01"s)})}),
               "registro ilegível"});
  r.push_back({"tipo que passa do cabeçalho", banco(2, criar, {pagina(T, 13, {celula(1, std::string("\x02\x81", 2))})}),
               "registro ilegível"});
  r.push_back({"inteiro curto", banco(2, criar, {pagina(T, 13, {celula(1, "\x03\x00\x04\x01\x02"s)})}),
               "banco ilegível (registro curto)"});
  r.push_back({"texto curto", banco(2, criar, {pagina(T, 13, {celula(1, "\x03\x00\x21\x41"s)})}),
               "registro curto"});
  r.push_back({"célula com varint cortado",
               banco(2, criar, {[&] {
                       std::string p = pagina(T, 13, {celula(1, "\x02\x00"s)});
                       p[8] = char(T >> 8 >> 1), p[9] = char(0xff);  // the pointer to the page's last byte
                       p[size_t(T) - 1] = char(0xff);
                       return p;
                     }()}),
               "célula ilegível"});
  r.push_back({"ponteiros além da página", banco(2, criar, {[&] {
                                                   std::string p = pagina(T, 13, {});
                                                   p[3] = char(0x7f), p[4] = char(0xff);
                                                   return p;
                                                 }()}),
               "banco ilegível (ponteiros de célula fora da página)"});
  // overflow chains: whole, looping back, ending early, longer than the file
  r.push_back({"transbordo inteiro", banco(2, criar, {folhaTransbordada(1000, 3), transbordo(4), transbordo(0)}), ""});
  r.push_back({"transbordo que volta", banco(2, criar, {folhaTransbordada(3000, 3), transbordo(4), transbordo(3)}),
               "transbordo interrompido"});
  r.push_back({"transbordo que acaba cedo", banco(2, criar, {folhaTransbordada(3000, 3), transbordo(0)}),
               "transbordo interrompido"});
  r.push_back({"transbordo maior que o banco", banco(2, criar, {folhaTransbordada(1000000000, 3), transbordo(4)}),
               "transbordo interrompido"});
  r.push_back({"carga acima de 1 GiB", banco(2, criar, {folhaTransbordada(1073741825, 3), transbordo(0)}),
               "célula grande demais"});
  r.push_back({"transbordo fora do banco", banco(2, criar, {folhaTransbordada(1000, 7), transbordo(0)}),
               "página 7 fora do banco"});
  // the CREATE statement
  r.push_back({"CREATE sem )", banco(2, "CREATE TABLE t(id INTEGER, v", {vazia}), "definição de tabela ilegível"});
  r.push_back({"CREATE sem (", banco(2, "CREATE TABLE t", {vazia}), "definição de tabela ilegível"});
  r.push_back({"WITHOUT ROWID", banco(2, "CREATE TABLE t(id INTEGER PRIMARY KEY, v) without rowid", {vazia}),
               "tabela WITHOUT ROWID não é suportada"});
  r.push_back({"sem colunas", banco(2, "CREATE TABLE t(PRIMARY KEY (id))", {vazia}), "tabela sem colunas"});
  // the header
  auto comCabecalho = [&](std::size_t pos, std::string bytes) {
    std::string b = banco(2, criar, {vazia});
    b.replace(pos, bytes.size(), bytes);
    return b;
  };
  r.push_back({"magic errado", comCabecalho(0, "SQLite format 4"), "o arquivo não é um banco SQLite"});
  r.push_back({"página de 1000 bytes", comCabecalho(16, be(1000, 2)), "tamanho de página inválido no banco"});
  r.push_back({"página de 256 bytes", comCabecalho(16, be(256, 2)), "tamanho de página inválido no banco"});
  r.push_back({"reserva de 40 em 512", comCabecalho(20, "\x28"), "reserva de página inválida no banco"});
  r.push_back({"arquivo de 99 bytes", banco(2, criar, {vazia}).substr(0, 99),
               "arquivo curto demais para ser um banco SQLite"});
  return r;
}

TEST(SqliteDanificado, CadaFalhaComSeuTexto) {
  for (auto& c : casos()) {
    SCOPED_TRACE(c.nome);
    apoio::ArquivosNaMemoria arquivos;
    arquivos.arquivos["/b.db"] = c.arquivo;
    sqlAmbiente amb;
    amb.arquivos = &arquivos;
    auto b = sqlAbrir("/b.db", amb);
    Resultado<sqlTabela> t = b ? b->tabela("T") : std::unexpected(b.error());
    if (c.erro.empty()) {
      EXPECT_TRUE(t) << t.error().msg;
    } else {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().msg, c.erro);
    }
  }
}

TEST(SqliteDanificado, TransbordoInteiroDaACargaToda) {
  apoio::ArquivosNaMemoria arquivos;
  arquivos.arquivos["/b.db"] = banco(2, criar, {folhaTransbordada(1000, 3), transbordo(4), transbordo(0)});
  sqlAmbiente amb;
  amb.arquivos = &arquivos;
  auto t = sqlAbrir("/b.db", amb)->tabela("t");
  ASSERT_TRUE(t) << t.error().msg;
  ASSERT_EQ(t->Linhas.size(), 1u);
  auto& blob = std::get<sqlBlob>(t->Linhas[0][1]).bytes;
  ASSERT_EQ(blob.size(), 1000u - 4u);
  // after the local part come the bytes of the overflow pages, in the chain's order
  EXPECT_EQ(blob.substr(blob.size() - 10), std::string(10, 'y'));
  EXPECT_EQ(blob[0], 'x');
}

TEST(SqliteDanificado, PaginaDe65536PeloValor1) {
  std::string b = banco(2, criar, {});
  b.replace(16, 2, be(1, 2));
  b.replace(28, 4, be(2, 4));
  b.resize(65536 * 2, '\0');
  apoio::ArquivosNaMemoria arquivos;
  arquivos.arquivos["/b.db"] = b;
  sqlAmbiente amb;
  amb.arquivos = &arquivos;
  auto r = sqlAbrir("/b.db", amb);
  ASSERT_TRUE(r) << r.error().msg;
  EXPECT_EQ(r->tam, 65536u);
  EXPECT_EQ(r->npag, 2u);
}

TEST(SqliteDanificado, ArquivoDe600MiBRecusadoSemLer) {
  std::string arquivo = apoio::pastaTemporaria("sqlite-grande") + "/grande.db";
  {
    std::string cab = banco(2, criar, {pagina(T, 13, {})});
    int fd = ::open(arquivo.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, cab.data(), cab.size()), ssize_t(cab.size()));
    ASSERT_EQ(::ftruncate(fd, 600LL << 20), 0);  // sparse: nothing is written past the header
    ::close(fd);
  }
  apoio::ArquivosContados arquivos;
  auto direto = lerComTeto(arquivo, sqlTeto, arquivos);
  ASSERT_FALSE(direto);
  EXPECT_TRUE(ehArquivoGrande(direto.error()));
  EXPECT_EQ(direto.error().msg, "o arquivo do programa do sensor passa de 512 MB: o Tavik não o lê");
  EXPECT_EQ(arquivos.leituras.load(), 0);

  sqlAmbiente amb;
  amb.arquivos = &arquivos;
  auto r = sqlAbrir(arquivo, amb);
  ASSERT_FALSE(r);
  EXPECT_TRUE(ehArquivoGrande(r.error()));
  EXPECT_EQ(arquivos.bytesLidos.load(), 100);  // the change counter's header, nothing of the copy
  std::filesystem::remove(arquivo);
}

TEST(SqliteDanificado, LerComTetoRecusaOQuePassaDoTeto) {
  std::string arquivo = apoio::pastaTemporaria("sqlite-teto") + "/a";
  std::ofstream(arquivo) << "0123456789";
  EXPECT_EQ(*lerComTeto(arquivo, 10), "0123456789");
  EXPECT_TRUE(ehArquivoGrande(lerComTeto(arquivo, 9).error()));
  auto ausente = lerComTeto(arquivo + "-nao", 10);
  ASSERT_FALSE(ausente);
  EXPECT_EQ(ausente.error().tipo, TipoErro::naoExiste);
}

}  // namespace

namespace {

TEST(SqliteDanificado, NoEsquemaValeAUltimaLinhaDaTabela) {
  std::string umaLinha = pagina(T, 13, {celula(9, registro({texto("um"), texto("dois")}))});
  std::string vazia = pagina(T, 13, {});
  auto linha = [](const char* tipo, const char* nome, std::int64_t raiz, const char* create) {
    return registro({texto(tipo), texto(nome), texto(nome), inteiro(raiz), texto(create)});
  };
  std::string b = bancoComEsquema(
      {linha("table", "t", 2, "CREATE TABLE t(a, b)"), registro({texto("table"), texto("T"), texto("T"), inteiro(3)}),
       linha("index", "T", 3, "CREATE INDEX T ON t(a)"), linha("table", "T", 2, "CREATE TABLE T(x INTEGER PRIMARY KEY, y)"),
       linha("table", "u", 3, "CREATE TABLE u(z)")},
      {umaLinha, vazia});
  apoio::ArquivosNaMemoria arquivos;
  arquivos.arquivos["/b.db"] = b;
  sqlAmbiente amb;
  amb.arquivos = &arquivos;
  auto t = sqlAbrir("/b.db", amb)->tabela("t");
  ASSERT_TRUE(t) << t.error().msg;
  // the last table row named t in any case: its columns, and the rowid in its alias column
  EXPECT_EQ(t->Cols, (std::vector<std::string>{"x", "y"}));
  ASSERT_EQ(t->Linhas.size(), 1u);
  EXPECT_EQ(t->Linhas[0][0], sqlValor(std::int64_t(9)));
  EXPECT_EQ(t->Linhas[0][1], sqlValor(std::string("dois")));
}

TEST(SqliteDanificado, TamanhoDoCabecalhoSoValeComSeuContador) {
  // three pages in the file; the header says two, valid only while offset 92 equals the counter
  for (std::uint32_t validoPara : {1u, 7u}) {
    std::string b = banco(3, criar, {pagina(T, 13, {}), pagina(T, 13, {})});
    b.replace(28, 4, be(2, 4));
    b.replace(92, 4, be(validoPara, 4));
    apoio::ArquivosNaMemoria arquivos;
    arquivos.arquivos["/b.db"] = b;
    sqlAmbiente amb;
    amb.arquivos = &arquivos;
    auto r = sqlAbrir("/b.db", amb);
    ASSERT_TRUE(r) << r.error().msg;
    auto t = r->tabela("t");
    if (validoPara == 1) {
      EXPECT_EQ(r->npag, 2u);
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().msg, "página 3 fora do banco");
    } else {
      EXPECT_EQ(r->npag, 3u);
      EXPECT_TRUE(t) << t.error().msg;
    }
  }
}

}  // namespace

namespace {

// Files the sqlite3 tool made, then damaged: each read ends in the reader's own text.
TEST(SqliteDanificado, FeitosPeloSqlite3EDanificados) {
  std::string pasta = apoio::pastaTemporaria("sqlite-danificado");
  auto fazer = [&](const std::string& nome, const std::string& sql) {
    std::string arquivo = pasta + "/" + nome;
    apoio::sqlite3(arquivo, "PRAGMA page_size=512; CREATE TABLE t(id INTEGER PRIMARY KEY, v);" + sql);
    return apoio::lerTudo(arquivo);
  };
  std::string arvore = fazer("arvore.db",
                             "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 3000)"
                             "INSERT INTO t SELECT i, 'linha ' || i FROM c;");
  std::string grande = fazer("transbordo.db", "INSERT INTO t VALUES (1, randomblob(3000));");
  // every page after the root points its overflow chain back at itself
  std::string emLaco = grande;
  for (std::size_t p = 2; (p + 1) * T <= emLaco.size(); ++p) emLaco.replace(p * T, 4, be(p + 1, 4));

  struct Caso {
    const char* nome;
    std::string arquivo;
    std::function<void(std::string&)> depoisDeAbrir;  // the file changed under the open reader
    std::string erro;
  } casos[] = {
      {"cortado ao meio", arvore.substr(0, arvore.size() / 2 / T * T), {}, "fora do banco"},
      {"cortado depois de aberto", arvore, [](std::string& a) { a.resize(3 * T); }, "além do fim do arquivo"},
      {"transbordo em laço", emLaco, {}, "transbordo interrompido"},
      {"transbordo inteiro", grande, {}, ""},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    apoio::ArquivosNaMemoria arquivos;
    arquivos.arquivos["/b.db"] = c.arquivo;
    sqlAmbiente amb;
    amb.arquivos = &arquivos;
    auto b = sqlAbrir("/b.db", amb);
    ASSERT_TRUE(b) << b.error().msg;
    if (c.depoisDeAbrir) c.depoisDeAbrir(arquivos.arquivos["/b.db"]);
    auto t = b->tabela("t");
    if (c.erro.empty()) {
      EXPECT_TRUE(t) << t.error().msg;
    } else {
      ASSERT_FALSE(t);
      EXPECT_TRUE(t.error().msg.ends_with(c.erro)) << t.error().msg;
    }
  }
}

}  // namespace
