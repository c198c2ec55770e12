/*
 * Holds the one shared record of which data folder is open and derives paths, ids, headers and the
 * account-state reply from it. The state changes under the exclusive side of pcEstadoTrava; short
 * getters read it under the shared side, while functions that list folders first take a copy and
 * let the lock go. Until a decision is published modo is 0, and the folder getters answer the
 * system's base folder. The remaining functions name and mark account folders under "Contas" and
 * tell clinic data from the computer's own files.
 */
#include "data/pasta_conta.hpp"

#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/arquivo.hpp"
#include "plataforma/sistema.hpp"
#include "base/resumo.hpp"
#include "base/texto.hpp"

namespace fs = std::filesystem;

TravaOrdenadaCompartilhada pcEstadoTrava{posto::pasta, "pcEstadoTrava"};
PcEstado pcEstado;

namespace {
std::string pastaContas(const std::string& base) { return textoDoCaminho(caminhoFs(base) / "Contas"); }

// The first 4 bytes of SHA-256 of the id, as 8 lowercase hexadecimal digits.
std::string resumo8(const std::string& conta) { return hexSHA256(conta).substr(0, 8); }

// An account folder holds data when it has anything besides its marker, session key, cloud
// state and browser profiles.
bool temDados(const fs::path& pasta) {
  std::error_code ec;
  // A missing or unreadable folder sets ec, which ends the loop and counts as no data.
  for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec)) {
    std::string n = minusculas(textoDoCaminho(it->path().filename()));
    if (n == ".conta" || n == "sessao.chave" || n == "nuvem" || n.starts_with("perfil-")) continue;
    return true;
  }
  return false;
}
}  // namespace

void pcPublicar(PcEstado novo) {
  std::unique_lock g(pcEstadoTrava);
  pcEstado = std::move(novo);
}

PcEstado pcEstadoCopia() {
  std::shared_lock g(pcEstadoTrava);
  return pcEstado;
}

std::string pastaBase() {
  std::shared_lock g(pcEstadoTrava);
  return pcEstado.modo == 0 ? pastaBaseSistema() : pcEstado.base;
}

std::string pastaDados() {
  std::shared_lock g(pcEstadoTrava);
  return pcEstado.modo == 0 ? pastaBaseSistema() : pcEstado.pasta;
}

std::string pastaPerfil() {
  std::shared_lock g(pcEstadoTrava);
  switch (pcEstado.modo) {
    case 0: return pastaBaseSistema();
    case 2: return pcEstado.perfil;
    default: return pcEstado.pasta;
  }
}

namespace {
// Takes the state as a parameter and no lock, so callers that already hold pcEstadoTrava can use
// it.
std::string idDe(const PcEstado& e) {
  switch (e.modo) {
    case 2: return e.conta;
    case 3: return "-";
    default: return "";
  }
}
}  // namespace

std::string idDaPasta() {
  std::shared_lock g(pcEstadoTrava);
  return idDe(pcEstado);
}

PastaAberta pastaAberta() {
  // One lock covers both values; calling pastaDados and idDaPasta separately could pair the old
  // folder with the new id if a switch came between.
  std::shared_lock g(pcEstadoTrava);
  return {pcEstado.modo == 0 ? pastaBaseSistema() : pcEstado.pasta, idDe(pcEstado)};
}

bool contaPorteiro() {
  std::shared_lock g(pcEstadoTrava);
  return pcEstado.modo == 3;
}

bool contaPastaAberta() {
  std::shared_lock g(pcEstadoTrava);
  return pcEstado.modo != 3;
}

bool contaConfereComPasta(const std::string& conta) {
  std::shared_lock g(pcEstadoTrava);
  switch (pcEstado.modo) {
    case 2: return !conta.empty() && conta == pcEstado.conta;
    case 3: return false;
    // Modes 0 and 1 are bound to no account, so any id matches, even an empty one.
    default: return true;
  }
}

bool contaIdValido(std::string_view conta) {
  if (conta.empty() || conta.size() > 64) return false;
  // No dot, separator or parenthesis passes, so a valid id stays a single folder name and can
  // never be "(sem conta)".
  return std::all_of(conta.begin(), conta.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

std::string pcPastaDaConta(const std::string& base, const std::string& conta) {
  fs::path contas = caminhoFs(pastaContas(base)), pasta = contas / caminhoFs(conta);
  auto marca = lerArquivo(textoDoCaminho(pasta / ".conta"));
  // Two ids can meet in one folder where file names ignore case: if "Ana" marked it, "ana" gets
  // "ana-" plus its 8 digits. Without a marker the plain folder is used.
  if (marca && aparar(*marca) != conta) return textoDoCaminho(contas / caminhoFs(conta + "-" + resumo8(conta)));
  return textoDoCaminho(pasta);
}

Resultado<void> pcMarcar(const std::string& pasta, const std::string& conta) {
  if (auto r = criarPasta(pasta); !r) return r;
  std::string marca = textoDoCaminho(caminhoFs(pasta) / ".conta");
  std::error_code ec;
  // symlink_status looks at the entry itself, so even a dangling link counts as an existing
  // marker.
  if (fs::exists(fs::symlink_status(caminhoFs(marca), ec))) return {};
  return escreverAtomico(marca, conta);
}

const std::array<std::string_view, 11> itensDoComputador = {
    "conta", "contas", "atualizacao", "janela.json", "tavik.log", "ia",
    "voz", "iniciar-com-windows", "consultorio-proprio", "gagenda-computador.id", "instalacao.id"};

bool pcDoComputador(std::string_view nome) {
  return std::find(itensDoComputador.begin(), itensDoComputador.end(), minusculas(nome)) !=
         itensDoComputador.end();
}

std::vector<std::string> pcItensDaClinica(const std::string& base) {
  std::vector<std::string> r;
  std::error_code ec;
  for (fs::directory_iterator it(caminhoFs(base), ec), fim; !ec && it != fim; it.increment(ec)) {
    std::string nome = textoDoCaminho(it->path().filename());
    if (!pcDoComputador(nome)) r.push_back(nome);
  }
  std::sort(r.begin(), r.end());
  return r;
}

bool pcNaoCritico(std::string_view nome) {
  return nome.size() >= 7 && minusculas(nome).starts_with("perfil-");
}

int pcOutrasContas() {
  PcEstado e = pcEstadoCopia();
  if (e.modo != 2 && e.modo != 3) return 0;
  int n = 0;
  std::error_code ec;
  fs::path aberta = caminhoFs(e.pasta);
  for (fs::directory_iterator it(caminhoFs(pastaContas(e.base)), ec), fim; !ec && it != fim; it.increment(ec)) {
    std::error_code ed;
    // This also passes over ".trava" and "(sem conta)", neither of which is a valid id.
    if (!contaIdValido(textoDoCaminho(it->path().filename())) || !it->is_directory(ed)) continue;
    // compared as paths: the open account's folder may be written with other separators
    if (it->path() != aberta && temDados(it->path())) ++n;
  }
  return n;
}

std::string pcSubpastaDocs() {
  PcEstado e = pcEstadoCopia();
  if (e.modo == 3) return "Contas/(sem conta)";
  if (e.modo != 2) return "";
  // After a failed move the account works in the base folder, whose own name would be wrong here,
  // so the name of the account's folder is worked out instead.
  std::string pasta = e.pasta == e.base ? pcPastaDaConta(e.base, e.conta) : e.pasta;
  return "Contas/" + textoDoCaminho(caminhoFs(pasta).filename());
}

void pcCabecalhos(httplib::Response& r) {
  PcEstado e = pcEstadoCopia();
  std::string id = e.modo == 2 ? e.conta : e.modo == 3 ? "-" : "";
  if (id.empty()) return;
  r.set_header("X-Tavik-Pasta", id);
  if (e.modo == 2 && e.legado) r.set_header("X-Tavik-Legado", "1");
}

void pcEstadoPagina(nlohmann::json& resposta, const std::string& contaDoRegistro) {
  PcEstado e = pcEstadoCopia();
  if (e.modo != 2 && e.modo != 3) return;
  resposta["pasta"] = e.modo == 2 ? e.conta : "-";
  resposta["dadosDaConta"] = e.modo == 2 && contaDoRegistro == e.conta;
  resposta["outrasContas"] = pcOutrasContas();
  resposta["semDono"] = e.semDono;
  auto liberado = resposta.find("liberado");
  // Everything below applies only to a reply that already grants access; a missing, false or
  // non-boolean "liberado" stays as it came.
  if (liberado == resposta.end() || !liberado->is_boolean() || !liberado->get<bool>()) return;

  if (contaDoRegistro == e.conta) {
    PcResposta r = pcRespondeuSim();
    if (r.respondeu) {
      resposta["antigosResposta"] = true;
      resposta["antigosDevolver"] = r.devolver;
    }
  }
  if (e.modo == 3) {
    resposta["liberado"] = false;
    // Only the account that was asked sees the question; any other is told "entrar".
    if (e.motivo == "pergunta" && e.conta == contaDoRegistro) {
      resposta["motivo"] = "pergunta";
      resposta["pergunta"] = e.pergunta;
      resposta["perguntaOQue"] = e.oQue;
    } else {
      resposta["motivo"] = "entrar";
    }
  } else if (contaDoRegistro != e.conta) {
    resposta["liberado"] = false;
    resposta["motivo"] = "reiniciando";
  }
}

void contaPastaSaiu() {
  std::unique_lock g(pcEstadoTrava);
  if (pcEstado.modo != 3) return;
  pcEstado.conta.clear();
  // With motivo no longer "pergunta", contaPastaResponder refuses a late answer. semDono keeps its
  // count, since signing out moves no data.
  pcEstado.motivo = "entrar";
  pcEstado.pergunta = 0;
}
