#pragma once
// What the restore, the comparison and the file-folder sync fetch from the cloud: the account's
// key file, one version's manifest with its checks, and the one downloader of a file, which
// writes "<final>.parcial" and moves it over the final path only when every block opened and
// the size is right. Also the restore state the page polls, whose progress the downloader feeds.
#include <cstdint>
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "backup/copia_nuvem.hpp"
#include "cloud/copia_nuvem_chaves.hpp"
#include "cloud/copia_nuvem_cripto.hpp"
#include "base/arquivo_sistema.hpp"
#include "base/descritor.hpp"
#include "base/erro.hpp"
#include "base/json.hpp"

inline constexpr std::string_view msgSemCopiaNaNuvem = "Esta conta ainda não tem cópia na nuvem.";
inline constexpr std::string_view msgManifestoNaoAbre =
    "a lista de arquivos desta versão não abre (estragada ou adulterada)";
inline constexpr std::string_view msgManifestoEstragado = "a lista de arquivos desta versão está estragada";
inline constexpr std::string_view msgManifestoCaminho = "a lista de arquivos desta versão tem um caminho inválido";
inline constexpr std::string_view msgPedacoEstragado =
    "um pedaço de um arquivo veio estragado ou adulterado da nuvem; a restauração parou para não "
    "trazer nada errado";
inline constexpr std::string_view msgTamanhoDiferente =
    "um arquivo veio com tamanho diferente do esperado; tente de novo";
inline constexpr std::string_view msgPedacoPerdido =
    "um pedaço de um arquivo sumiu da nuvem do Tavik; esse arquivo não dá para trazer";

// The detail of a stored object that is lost or damaged for good (the service said so, or it
// does not open): asking again brings nothing, so nobody retries it.
struct cnPerdido {};
bool cnEPerdido(const Erro& e);

// "20261213T203912Z-" and 8 lowercase hex characters, as the backup run names versions.
bool cnVersaoValida(std::string_view id);
// 64 lowercase hex characters: the only block ids that go into a request's path.
bool cnIdBlocoValido(std::string_view id);

// A version's manifest as the restore reads it.
struct cnManifesto {
  std::string formato;
  std::string criado;
  std::string computador;
  std::vector<cnArq> arquivos;
  std::map<std::string, std::string> raizes;  // root name to the folder it was on that computer
  std::vector<std::string> faltaram;         // files left out when the version was made
};

// GET "/api/nuvem/chaves", one attempt; 404 becomes 404 msgSemCopiaNaNuvem.
Resultado<cnChaves> cnBaixarChaves(std::stop_token ctx = {});
// Fetches, opens and checks the manifest of version vid.
Resultado<cnManifesto> cnBaixarManifesto(std::stop_token ctx, const cnSegredos& seg, const std::string& vid);

// Answers true when the file at the final path should not be placed after all.
using cnDescartar = std::function<bool(const std::string& final)>;

// Downloads one file to base/raiz/caminho (raiz "." for the base folder itself): placed, or not
// placed when descartar said so. On any error the final file is untouched and no ".parcial"
// stays. Folders are made 0700 and the file 0600; no link on the way is followed. The file and
// its folder are flushed.
Resultado<bool> cnBaixarArquivoSe(std::stop_token ctx, const cnSegredos& seg, const std::string& base,
                                  const cnDescartar& descartar, const std::string& raiz,
                                  const std::string& caminho, int64_t tamanho, int64_t mtime,
                                  const std::vector<cnRef>& blocos);

// The restore state (GET "/sistema/nuvem/restaurar").
struct cnRestauro {
  bool Rodando = false;
  std::string Fase;
  int64_t Feito = 0;
  int64_t Total = 0;
  int64_t Arquivos = 0;
  int64_t Prontos = 0;
  std::string Erro;
  bool Pronto = false;
  std::vector<std::string> Avisos;
  std::string Versao;
  bool Base = false;
  std::string BaseNome;
  std::string Proxima;
  std::vector<std::string> Perdidos;  // root/path of each file lost or damaged at the service
};
ojson cnRestauroJSON(const cnRestauro& r);
// Applies the change under the restore lock; the change must not block.
void cnRestMudar(const std::function<void(cnRestauro&)>& mudar);
cnRestauro cnRestLer();

// The folder (open, reached without following links) where the ".parcial" of one download was
// written in full: of the expected size, with its time set, and flushed unless the caller flushes
// many files at once (sincronizar false: the file is then handed back open). On error nothing
// stays.
struct cnParcial {
  Diretorio pasta;
  std::string nome;   // the final file's name in that folder
  std::string final;  // the final path, for messages and the discard check
  Descritor arquivo;  // the written file, still open, when it was not flushed here
};
Resultado<cnParcial> cnBaixarArquivoTmp(std::stop_token ctx, const cnSegredos& seg, const std::string& base,
                                        const std::string& raiz, const std::string& caminho,
                                        int64_t tamanho, int64_t mtime, const std::vector<cnRef>& blocos,
                                        bool sincronizar = true);
// Moves the ".parcial" over the final name (a link there is replaced, never followed); on error
// the ".parcial" goes.
Resultado<void> cnPorNoLugar(const cnParcial& p);
