#pragma once
// The program's self-update: the announcement of the latest build at the vendor's service, the
// signed package (a ZIP holding the Windows installer), its download and verification, the
// in-memory update state the page shows, and the per-build deferral record "aviso.json".
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/sshsig.hpp"
#include "base/erro.hpp"
#include "base/http.hpp"
#include "base/json.hpp"
#include "base/relogio.hpp"
#include "base/tarefas.hpp"

// The announcement the service answers at "/api/versao".
struct atuAnuncio {
  int64_t build = 0;
  std::string versao;
  int64_t tamanho = 0;
  std::string sha256;
  std::string notas;   // address of the release notes; may be empty
  std::string baixar;  // address of the package
  std::string assinatura;
  bool pausada = false;
  std::optional<ojson> vendaPublicada;  // passed through to the page
  std::vector<std::string> revogacoes;
};
// Reads an announcement; a member of the wrong type is an error, as a strict decoder has it.
Resultado<atuAnuncio> atuAnuncioDe(const json& j);

// A build may be deferred this many times.
inline constexpr int atuAdiarMax = 2;

// The deferral record of one build.
struct atuAviso {
  std::string prontaDesde;                     // local time to the minute, as Visto
  int adiou = 0;                               // 0 to 2
  std::optional<relogio::Instante> adiarAte;  // none: never deferred
  int tentou = 0;
};

struct atuEstado {
  int64_t Build = 0;
  std::string Versao;
  int64_t Tamanho = 0;
  std::string SHA256;
  bool Pronto = false;
  bool Baixando = false;
  int64_t Baixado = 0;
  std::string Erro;
  bool Notas = false;
  std::string Visto;
  std::string Assinatura;
  bool Recusada = false;
  std::string Motivo;
  std::string ProntaDesde;
  int Adiou = 0;
  std::optional<relogio::Instante> AdiarAte;
  int Tentou = 0;
  bool Pausada = false;
};
atuEstado atuLer();
// The change runs under the update-state lock, so a download's progress never overwrites what
// another task wrote.
void atuSet(const std::function<void(atuEstado&)>& mudar);
// The kept "vendaPublicada" of the last announcement, or null.
ojson atuVendaPublicada();
// Forgets the kept "vendaPublicada", as when the service announces nothing.
void atuEsquecerAnuncio();

// The detail of a refusal: every check of the package's origin or content fails with it, and only
// such a failure refuses a build. Its text is the motivo.
struct errAssinatura {
  std::string motivo;
};
Erro erroAssinatura(std::string motivo);
// The detail of a failed extraction of a verified package.
struct errExtracao {};

void atualizacaoVerificar();
// Starts a cycle in a task of its own (the routes ask for one); tests put a counter in its place.
inline std::function<void()> atuNovoCiclo = [] {
  emSegundoPlano("atualização", [](std::stop_token) { atualizacaoVerificar(); });
};
int64_t buildAtual();

std::string pastaAtualizacao();
std::string arqZip(const std::string& dir);
std::string arqInstalador(const std::string& dir);
std::string arqNotas(const std::string& dir);
std::string arqAviso(const std::string& dir);
// "b" followed by the build number.
std::string dirDoBuild(int64_t build);

struct atuCanalInfo {
  std::string caminho;
  std::string token;
  bool pode = false;
};
atuCanalInfo atuCanal();
// The address resolved against the service; only https, or the service's own host.
Resultado<std::string> atuURL(const std::string& endereco);
bool atuDoServico(const std::string& endereco);

Resultado<std::vector<std::string>> chavesTavik();
Resultado<Sshsig> atuAssinatura(const std::string& texto, const std::vector<std::string>& chaves);

// A verified package open for reading; closing it closes the file.
class PacoteAberto {
 public:
  explicit PacoteAberto(struct zip* z) : zip_(z) {}
  PacoteAberto(PacoteAberto&& o) noexcept : zip_(o.zip_) { o.zip_ = nullptr; }
  PacoteAberto(const PacoteAberto&) = delete;
  PacoteAberto& operator=(const PacoteAberto&) = delete;
  ~PacoteAberto();
  struct zip* zip() const { return zip_; }

 private:
  struct zip* zip_;
};
Resultado<PacoteAberto> atuAbrirConferido(const std::string& dir, const std::string& sha256,
                                          const std::string& assinatura, int64_t build,
                                          const std::vector<std::string>& chaves);
// The lowercase hexadecimal SHA-256 of the extracted installer.
Resultado<std::string> atuConferirEExtrair(const std::string& dir, const std::string& sha256,
                                           const std::string& assinatura, int64_t build,
                                           const std::vector<std::string>& chaves);
Resultado<std::string> atuExtrair(const PacoteAberto& pacote, const std::string& dir);
// The build of the ZIP comment's first "tavik-build=" line, or 0.
int64_t buildDoZip(std::string_view comentario);
// The comment's "tavik-edicao=" value, or empty.
std::string edicaoDoZip(std::string_view comentario);

void atuRecusar(const Erro& erro, const atuAnuncio& anuncio);

atuAviso atuAvisoLer(const std::string& dir);
void atuAvisoGravar(const std::string& dir, const atuAviso& aviso);
std::chrono::seconds atuAdiarPor();
// The local time to the minute, "2026-03-07 14:05".
std::string atuMinuto();

std::string atuResumo();
// Asked right before installing: empty, "atualização suspensa" or "outra versão publicada".
std::string atuReconferir(const atuEstado& estado);
// Removes from the update folder everything that does not belong to the build folder `manter`.
void atuLimpar(const std::string& manter);

// The digest of the file's first `limite` bytes (the whole file by default).
Resultado<std::string> sha256Arquivo(const std::string& caminho, std::uint64_t limite = UINT64_MAX);
bool arquivoExiste(const std::string& caminho);

// Downloads the package of build dir to its final name, resuming a ".parcial" file.
Resultado<void> atuBaixar(const std::string& endereco, const std::string& token, const std::string& dir,
                          int64_t tamanho, const std::string& sha256);
// Fetches the release notes of a build once.
void atuNotas(const std::string& dir, const std::string& endereco);

// The waits of the download; tests shorten them.
struct AtuTempos {
  std::chrono::milliseconds cabecalhos{60000};  // for the answer's headers
  std::chrono::milliseconds parado{120000};     // without a piece of the body: cut
  std::chrono::milliseconds pausa{5000};        // before attempt k: k × k × pausa
};
AtuTempos& atuTempos();

// A private copy of the installer whose content has the digest, in a new folder of its own; the
// copy is what gets started, so a file swapped after the check is never run.
Resultado<std::string> atuCopiaPrivada(const std::string& instalador, const std::string& sha256);

std::string cortarLog(std::string_view texto);
void atualizacaoRotas(Roteador& r);
