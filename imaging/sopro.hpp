#pragma once
// SOPRO Imaging's image folder (the one that holds "PATFILE.IDX"), its patients and acquisitions as
// one in-memory index, where each image file lies now, and the command-line link in its INI file.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/erro.hpp"
#include "base/relogio.hpp"

struct soproPac {
  long long ID = 0;
  std::string Nome, Sobrenome, Nasc;
  int N = 0;
};

struct soproImg {
  std::string Chave;
  long long Pac = 0;
  std::string Quando, Sensor, Arquivo;
  std::string caminho;  // as the acquisition list holds it; never sent to the page
};

struct soproIndice {
  std::string raiz;       // as found (may be a Windows path)
  std::string raizLocal;  // the same folder here
  std::map<long long, soproPac> pacs;
  std::vector<soproImg> imgs;  // by Quando as text, list order among equals
  std::unordered_map<std::string, size_t> porChave;
  relogio::Instante quando;

  // The image files under the root by lower-cased name, walked once on first need (also when
  // several requests need it together); then the one path that fits the stored path, or "".
  std::string porNome(std::string_view nome, const std::vector<std::string>& partes) const;
  mutable std::atomic<int> percursos{0};  // walks made, for the tests

 private:
  mutable std::once_flag tabelaFeita_;
  mutable std::vector<std::string> pastas_;  // the folders walked
  mutable std::unordered_map<std::string, std::vector<std::pair<uint32_t, std::string>>> tabela_;  // folder, name
};

// "sopro.json" in the open account's data folder, and the folder stored there ("" for none).
std::string arqSoproCfg();
std::string lerSoproCfg();

// The stored folder, "TAVIK_SOPRO", the registry's PUBLIC_DOC (and its "Images SOPRO-Imaging"),
// %PUBLIC%'s and the usual folder, in that order.
std::vector<std::string> soproCandidatas();
// The first candidate holding a file "PATFILE.IDX", or "".
std::string soproRaiz();

// The current index: reused for 20 s, else read again from soproRaiz's folder.
Resultado<std::shared_ptr<const soproIndice>> soproIndexar();
// The next soproIndexar reads the lists again (the folder setting changed).
void soproDescartarIndice();
// The sensor bridge's freshness step: an index built more than 2 s ago is dropped.
void soproFrescar();

// Where the image file lies here now, or "": the stored path, the path's tail under the root,
// then the file name anywhere under the root.
std::string soproArquivo(const soproIndice& ind, const soproImg& img);
// The same, searched up to 8 more times 500 ms apart (through dormir) while the image is less
// than 10 minutes old: the acquisition may still be writing it. Takes no lock.
std::string soproArquivoEsperando(const soproIndice& ind, const soproImg& img,
                                  const std::function<void(std::chrono::milliseconds)>& dormir);

// The parts of a build, for their tests.
std::string utf16Texto(std::string_view bytes);
std::string soproChave(std::string_view caminho);
std::map<long long, soproPac> soproLerPacientes(std::string_view bytes, relogio::Instante agora);
// The acquisitions of one year's list appended to imgs, skipping keys already in vistas.
void soproLerAquisicoes(std::string_view bytes, std::string_view ano, std::vector<soproImg>& imgs,
                        std::unordered_set<std::string>& vistas);

// The command-line link in SOPRO Imaging's per-user INI file.
struct soproIni {
  std::string valor;
  long inicio = -1, fim = -1;  // the line that holds the key and where the next one starts
};
soproIni soproIniValor(std::string_view texto, std::string_view secao, std::string_view chave);
std::string soproArqIni();
// "ok", "desligada", or "" when the INI file cannot be read.
std::string soproLigacao();
// Sets [CMDLINE] Methode=3, after keeping the file's former bytes in ".antes-do-tavik" once.
Resultado<void> soproLigar();
