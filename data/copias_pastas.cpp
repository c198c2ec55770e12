/*
 * Chooses the folder each local backup goes to and proves it can be written before handing it out.
 * pastaBackupsPronta takes the choice of pastaBackups, tries it with provarGravacao and falls back
 * to the data folder when the proof fails. The second destination is built apart from that:
 * subpastaDaConta turns the account id into a folder name and pastaDoDestinoDe joins it under the
 * folder the user chose. Nothing is remembered between calls, so a changed account or environment
 * counts from the next call on.
 */
#include "data/copias_pastas.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "data/pasta_conta.hpp"
#include "base/arquivo.hpp"
#include "base/arquivo_sistema.hpp"
#include "base/computador.hpp"
#include "base/config.hpp"
#include "base/log.hpp"
#include "base/descritor.hpp"
#include "plataforma/sistema.hpp"
#include "base/resumo.hpp"
#include "base/texto.hpp"
#include "plataforma/unidades.hpp"

namespace fs = std::filesystem;

namespace {
// The error_code form makes a missing or unreachable path plain false instead of an exception.
bool pastaExiste(const std::string& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(caminhoFs(p), ec);
}
}  // namespace

Resultado<void> provarGravacao(const std::string& pasta) {
  if (auto r = criarPasta(pasta); !r) return r;
  // a name of its own: two proofs of one folder at once must not remove each other's file
  std::string teste = textoDoCaminho(caminhoFs(pasta) / ".teste-tavik-XXXXXX");
  // mkostemp writes the final name over the X's in teste, so the messages and the removals below
  // name the real file.
  Descritor fd(::mkostemp(teste.data(), O_CLOEXEC));
  if (!fd) return falha("open " + teste + ": " + textoErrno(errno));
  bool escreveu = ::write(fd.get(), "ok", 2) == 2;
  int erro = escreveu ? 0 : errno;
  // Some file systems report a failed write only at close, so that error counts too, but it never
  // replaces an earlier one from write.
  if (int e = fd.fechar(); e != 0 && erro == 0) erro = e;
  if (erro != 0) {
    apagarArquivo(teste);
    return falha("write " + teste + ": " + textoErrno(erro));
  }
  if (apagarArquivo(teste) != 0) return falha("remove " + teste + ": " + textoErrno(errno));
  return {};
}

namespace {
// the system's own separator: the normal form of a path writes every separator that way
const char separador = char(fs::path::preferred_separator);
}  // namespace

// Works on the text alone and follows no links: "/a/./b//c/.." becomes "/a/b/" and then "/a/b".
// The root keeps its single separator.
std::string limparCaminho(const std::string& caminho) {
  if (caminho.empty()) return caminho;
  std::string r = textoDoCaminho(caminhoFs(caminho).lexically_normal());
  while (r.size() > 1 && r.ends_with(separador)) r.pop_back();
  return r;
}

bool dentroDoOneDrive(const std::string& caminho, const std::vector<std::string>& raizes) {
  if (caminho.empty()) return false;
  std::string c = minusculas(limparCaminho(caminho));
  for (const auto& raiz : raizes) {
    // An empty root would give the prefix "/" below, and every absolute path would then seem to
    // lie in OneDrive.
    if (aparar(raiz).empty()) continue;
    std::string r = minusculas(limparCaminho(raiz));
    // The separator at the end keeps "/casa/OneDriveVelho" from counting as inside
    // "/casa/OneDrive".
    std::string prefixo = r.ends_with(separador) ? r : r + separador;
    if (c == r || c.starts_with(prefixo)) return true;
  }
  return false;
}

bool documentosNoOneDrive() {
  std::vector<std::string> raizes = {envSempre("OneDrive"), envSempre("OneDriveConsumer"),
                                     envSempre("OneDriveCommercial")};
  if (std::string casa = pastaPessoal(); !casa.empty()) raizes.push_back(textoDoCaminho(caminhoFs(casa) / "OneDrive"));
  return dentroDoOneDrive(pastaDocsTavik(), raizes);
}

std::string pastaBackups() {
  if (documentosNoOneDrive()) return textoDoCaminho(caminhoFs(pastaDados()) / caminhoFs(nomePastaBackups));
  return textoDoCaminho(caminhoFs(pastaDocsTavik()) / caminhoFs(pcSubpastaDocs()) / caminhoFs(nomePastaBackups));
}

std::string pastaBackupsPronta() {
  std::string pasta = pastaBackups();
  auto prova = provarGravacao(pasta);
  if (prova) return pasta;
  // A path comes back in every case, so callers have no error branch; trouble in this folder shows
  // when they write to it.
  std::string outra = textoDoCaminho(caminhoFs(pastaDados()) / caminhoFs(nomePastaBackups));
  (void)criarPasta(outra);
  logar("cópias em {} (não consegui usar {}: {})", outra, pasta, prova.error().msg);
  return outra;
}

Resultado<std::string> subpastaDaConta(const std::string& conta) {
  if (conta.empty()) return std::string();
  if (conta == "-") return falha("nenhuma conta aberta neste computador");
  return "conta-" + hexSHA256("tavik-copias:" + conta).substr(0, 12);
}

std::string pastaDoDestinoDe(const std::string& destino, const std::string& conta) {
  if (destino.empty()) return "";
  auto sub = subpastaDaConta(conta);
  if (!sub) return "";
  fs::path p = caminhoFs(destino) / caminhoFs(nomePastaDestino);
  // Joining an empty part would leave a separator at the end of the path.
  if (!sub->empty()) p /= caminhoFs(*sub);
  return textoDoCaminho(p);
}

// Uses the account open at the moment of the call; pastaDoDestinoDe takes one fixed earlier.
std::string pastaDoDestino(const std::string& destino) { return pastaDoDestinoDe(destino, idDaPasta()); }

std::vector<localCopia> locaisSugeridos() {
  std::vector<localCopia> candidatos;
  std::string casa = pastaPessoal();
  auto naCasa = [&](const char* nome) {
    return casa.empty() ? std::string() : textoDoCaminho(caminhoFs(casa) / caminhoFs(nome));
  };
  candidatos.push_back({"OneDrive", envSempre("OneDrive")});
  candidatos.push_back({"OneDrive (empresa)", envSempre("OneDriveCommercial")});
  candidatos.push_back({"OneDrive", envSempre("OneDriveConsumer")});
  candidatos.push_back({"OneDrive", naCasa("OneDrive")});
  candidatos.push_back({"Google Drive", naCasa("Google Drive")});
  candidatos.push_back({"Dropbox", naCasa("Dropbox")});
  candidatos.push_back({"iCloud Drive", naCasa("iCloudDrive")});
  for (const auto& raiz : unidadesRemoviveis()) {
    std::string semBarra = raiz.size() > 1 && raiz.ends_with('/') ? raiz.substr(0, raiz.size() - 1) : raiz;
    candidatos.push_back({"Pendrive ou HD externo (" + semBarra + ")", raiz});
  }

  // The first candidate for a folder gives it its name: when two variables point to one place, the
  // label listed earlier stays. Folders are compared in lower case, but returned in their own
  // spelling.
  std::vector<localCopia> r;
  std::vector<std::string> vistos;
  for (auto& c : candidatos) {
    if (c.caminho.empty()) continue;
    std::string limpo = limparCaminho(c.caminho);
    std::string chave = minusculas(limpo);
    if (!pastaExiste(limpo) || std::find(vistos.begin(), vistos.end(), chave) != vistos.end()) continue;
    vistos.push_back(chave);
    r.push_back({c.nome, limpo});
  }
  return r;
}
