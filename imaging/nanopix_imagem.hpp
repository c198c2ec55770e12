#pragma once
// NanoPix's patients and radiographs as one in-memory index: read from its database, each study's
// file found in its data folder. An index once returned is never changed.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/erro.hpp"
#include "base/relogio.hpp"
#include "imaging/sqlite_leitor.hpp"

struct npPac {
  std::string ID, Ficha, Nome, Inv, Nasc, Sexo, Tel, Email, CPF, CEP, End;
  int N = 0;
};

struct npImg {
  std::string Chave, Pac, Quando, Dente, Arquivo;
  std::string caminho;  // the file here; never sent to the page
};

struct npIndice {
  std::string raiz;
  std::map<std::string, npPac> pacs;
  std::vector<npImg> imgs;  // by Quando as text, table order among equals
  std::unordered_map<std::string, size_t> porChave;
  int semArq = 0;
  std::string marca;
  relogio::Instante quando;
};

// The current index: reused, or built anew from npRaiz's folder.
Resultado<std::shared_ptr<const npIndice>> npIndexar(const sqlAmbiente& amb = {});
// The next npIndexar builds a new index (the folder setting changed).
void npDescartarIndice();
// The sensor bridge's freshness step: an index missing files and older than 10 s counts as 6
// minutes old; one made 2 to 20 s ago as 21 s old, so the next npIndexar looks again.
void npFrescar();

// "image/png", "image/jpeg", "image/bmp", "application/dicom", "image/tiff", or "" for no image.
std::string npTipoArquivo(std::string_view cabeca, std::string_view caminho);

// The parts of a build, for their tests.
std::string npChave(std::string_view identidade);
std::string npTexto(const sqlVista& v);
std::string npDentes(std::string_view texto);
std::string npMarca(const std::string& raiz);
std::string npExtDoTipo(std::string_view tipo);
// The image files of a data folder, as one walk found them: for each file its folder and its
// name as found and lower-cased; the files of each lower-cased name, and of each such name
// without its extension, chained in the walk's order.
struct npLista {
  static constexpr std::uint32_t fim = UINT32_MAX;
  struct Arquivo {
    const char* nomes;  // the name as found and then lower-cased, in the list's own blocks
    std::uint32_t pasta;
    std::uint16_t tamanho, base;  // of the name, and of the name without its extension
    std::uint32_t proxNome = fim, proxBase = fim;  // the next file with the same name, base
    std::string_view nome() const { return {nomes, tamanho}; }
    std::string_view minusculo() const { return {nomes + tamanho, tamanho}; }
    std::string_view semExtensao() const { return {nomes + tamanho, base}; }
  };
  // The first file of each key by open addressing, the others chained from it: a walk of
  // hundreds of thousands of files allocates nothing per file.
  struct Cadeias {
    struct Vaga {
      std::uint32_t primeiro = fim, ultimo = fim, hash = 0;
    };
    std::string_view (Arquivo::*chave)() const;
    std::uint32_t Arquivo::*prox;
    std::vector<Vaga> vagas = std::vector<Vaga>(1 << 12);  // a power of two, at most half full
    std::size_t usadas = 0;
  };
  std::vector<std::string> pastas;
  std::vector<std::string> marcasDasPastas;  // lower-cased, "\\" between elements and at the end
  std::vector<Arquivo> arquivos;
  Cadeias porNome{&Arquivo::minusculo, &Arquivo::proxNome}, porBase{&Arquivo::semExtensao, &Arquivo::proxBase};
  std::vector<std::unique_ptr<char[]>> blocos;  // the names; a block never moves
  char* cursor = nullptr;
  std::size_t resta = 0;

  // the first file of a lower-cased name (or of a name without extension) in the walk, or fim
  std::uint32_t primeiro(const Cadeias& c, std::string_view chave) const;
};
npLista npListar(const std::string& raiz);
// The file of a study: "" when none. pastas: the names of the patient's own folders.
std::string npAchar(const npLista& lista, std::string_view nome, std::string_view tipo,
                    std::initializer_list<std::string_view> pastas);
