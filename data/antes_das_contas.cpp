/*
 * Moves data that lay directly in a base folder into the folder of one account, and can hand it
 * back later. pcMigrar makes the move, pcRetomar retries what had to stay behind, and pcDevolver
 * returns the items when the journal names an account in devolver. They share pcMigracao, the
 * journal stored in "Contas/migracao.json", where movidos lists items taken into the account
 * folder and naBase those still to be moved. The remaining functions look for signs of whose data
 * it is, describe its contents, or tell whether it has already been uploaded.
 */
#include "data/antes_das_contas.hpp"

#include <algorithm>
#include <filesystem>
#include <thread>

#include "base/arquivo.hpp"
#include "data/pasta_conta.hpp"
#include "base/falhas.hpp"
#include "plataforma/ganchos_plataforma.hpp"
#include "base/http_cliente.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "plataforma/sistema.hpp"
#include "base/texto.hpp"

namespace fs = std::filesystem;

namespace {
constexpr const char* dadosDeAntes = "Dados de antes das contas";
constexpr const char* subpastasDocs[] = {"Cópias de segurança", "Enviados pelo WhatsApp"};
constexpr std::string_view prefixoDocs = "docs:";
constexpr size_t limiteSinc = 1u << 20;

std::string arqMigracao(const std::string& base) {
  return textoDoCaminho(caminhoFs(base) / "Contas" / "migracao.json");
}

// Links are not followed, so a link whose target is gone still counts as present and its name as
// taken.
bool existe(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

bool contem(const std::vector<std::string>& l, const std::string& v) {
  return std::find(l.begin(), l.end(), v) != l.end();
}

void acrescentar(std::vector<std::string>& l, const std::string& v) {
  if (!contem(l, v)) l.push_back(v);
}

// A journal entry that names a documents subfolder, or an item of the base folder.
bool entradaSegura(const std::string& e) {
  // pcRetomar joins what follows "docs:" to the documents folder, so only the exact names in
  // subpastasDocs pass; "docs:../x" is refused.
  if (!e.starts_with(prefixoDocs)) return pcNomeSeguro(e);
  std::string_view sub = std::string_view(e).substr(prefixoDocs.size());
  return std::any_of(std::begin(subpastasDocs), std::end(subpastasDocs),
                     [&](const char* s) { return sub == s; });
}

// An empty value is accepted and means no account. A malformed id leaves destino as it was, so it
// is never used to build a folder path.
void lerId(const json& j, const char* nome, std::string& destino) {
  std::string v;
  membroTolerante(j, nome, v);
  if (v.empty() || contaIdValido(v)) {
    destino = v;
    return;
  }
  logar("contas: migracao.json traz em {} uma conta fora da forma; ignorada", nome);
}

// Each element is judged alone, so one bad name costs only itself. Repeated names collapse into
// one, and values that are not strings are skipped without a log line.
void lerLista(const json& j, const char* nome, bool (*valida)(const std::string&),
              std::vector<std::string>& destino) {
  auto it = j.find(nome);
  if (it == j.end() || !it->is_array()) return;
  for (const auto& v : *it) {
    if (!v.is_string()) continue;
    std::string s = v.get<std::string>();
    if (valida(s))
      acrescentar(destino, s);
    else
      logar("contas: migracao.json traz em {} um nome fora da forma; ignorado", nome);
  }
}

// The first of "dados.json" and "dados-anterior.json" of the base folder that is clinic data;
// lido tells whether some file could be read at all.
std::optional<json> dadosDeAntesDoc(const std::string& base, bool& lido) {
  lido = false;
  for (const char* nome : {"dados.json", "dados-anterior.json"}) {
    auto bytes = lerArquivo(textoDoCaminho(caminhoFs(base) / caminhoFs(nome)));
    if (!bytes) continue;
    // Set before the content is checked, so that the caller can tell a folder without data files
    // from one whose files were read but not recognised.
    lido = true;
    auto v = jsonDecodificar(*bytes);
    if (!v || !v->is_object()) continue;
    auto f = v->find("formato");
    if (f == v->end() || !f->is_string() || f->get<std::string>() != "tavik-dados") continue;
    return v;
  }
  return std::nullopt;
}

size_t registros(const json& doc, const char* colecao) {
  auto d = doc.find("dados");
  if (d == doc.end() || !d->is_object()) return 0;
  auto c = d->find(colecao);
  return c != d->end() && c->is_object() ? c->size() : 0;
}

bool perfilPreenchido(const json& doc) {
  auto d = doc.find("dados");
  if (d == doc.end() || !d->is_object()) return false;
  auto c = d->find("config");
  if (c == d->end() || !c->is_object()) return false;
  auto p = c->find("perfil");
  if (p == c->end() || !p->is_object()) return false;
  for (const char* k : {"nome", "clinica", "cro", "cpf", "cnpj", "telefone", "endereco"}) {
    auto v = p->find(k);
    if (v != p->end() && v->is_string() && !aparar(v->get_ref<const std::string&>()).empty()) return true;
  }
  return false;
}

bool temEntradas(const fs::path& pasta) {
  std::error_code ec;
  fs::directory_iterator it(pasta, ec);
  return !ec && it != fs::directory_iterator();
}

// "<n> <one>" or "<n> <many>".
std::string contagem(size_t n, const char* um, const char* varios) {
  return std::to_string(n) + " " + (n == 1 ? um : varios);
}

// A missing or malformed file gives an empty object, so callers can look up members without
// checking first and keep their own defaults.
json lerEstadoNuvem(const std::string& pasta, const char* arquivo) {
  auto v = lerJSONValor(textoDoCaminho(caminhoFs(pasta) / "Nuvem" / caminhoFs(arquivo)));
  return v && v->is_object() ? *v : json::object();
}

// Reuses the last part of the account folder's path: for a pastaConta ending in "Contas/abc" the
// result is "Contas/abc" under docs.
std::string pastaDocsDaConta(const std::string& docs, const std::string& pastaConta) {
  return textoDoCaminho(caminhoFs(docs) / "Contas" / caminhoFs(pastaConta).filename());
}

// One item of the base folder into the account folder; a development build can make it fail
// there, as an item in use would.
Resultado<void> moverItem(const std::string& base, const std::string& item, const std::string& para) {
  if (falhaInjetada("migrar:" + item)) return falha("falha de teste");
  return pcRenomear(textoDoCaminho(caminhoFs(base) / caminhoFs(item)), para);
}

// " (devolvido 2024-05-02 14h07)"
std::string sufixoDevolvido() {
  DataHora d = localDe(relogio::agoraSistema());
  return fmt::format(" (devolvido {:04}-{:02}-{:02} {:02}h{:02})", d.ano, d.mes, d.dia, d.hora, d.minuto);
}

// The account's own data once the handed-back data file has left its folder: none, written down.
// A window that still holds a browser copy of the handed-back data would otherwise take the
// missing data file for a new computer's and send that copy in as the account's data, on to its
// cloud backup.
void dadosProprios(const std::string& pastaConta) {
  std::string arq = textoDoCaminho(caminhoFs(pastaConta) / "dados.json");
  // An existing file is left alone. This also covers a data file whose hand-back has just failed:
  // it is still here, and writing the empty one would destroy its records.
  if (existe(caminhoFs(arq))) return;
  ojson vazio = {{"formato", "tavik-dados"}, {"versao", 1}, {"dados", ojson::object()}};
  if (auto r = gravarJSON(arq, vazio); !r)
    logar("contas: não consegui gravar os dados vazios da conta depois da devolução: {}", r.error().msg);
}

// The files the data store writes beside "dados.json", with its records in them.
bool copiaDosDados(std::string_view n) {
  // pcDevolver picks the copies by name alone, so a new kind of copy must be matched here too, or
  // it stays behind in the account folder with the handed-back records.
  return n == "dados.json" || n == "dados-anterior.json" || (n.starts_with("dados-antes-") && n.ends_with(".json")) ||
         n.starts_with("dados.json.estragado-");
}
}  // namespace

// Accepts a single path component, since the names are joined to folder paths and a separator or
// ".." would lead out of them. The explicit length 3 keeps the NUL in the searched set; without it
// the literal would end after the backslash.
bool pcNomeSeguro(std::string_view nome) {
  return !nome.empty() && nome != "." && nome != ".." &&
         nome.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

pcMigracao pcLerMigracao(const std::string& base) {
  pcMigracao m;
  auto v = lerJSONValor(arqMigracao(base));
  if (!v || !v->is_object()) return m;
  const json& j = *v;
  lerId(j, "dono", m.dono);
  membroTolerante(j, "pista", m.pista);
  membroTolerante(j, "em", m.em);
  // lerLista takes a plain function pointer with a std::string parameter, while pcNomeSeguro takes
  // a string_view; the lambda without captures bridges the two.
  lerLista(j, "movidos", [](const std::string& s) { return pcNomeSeguro(s); }, m.movidos);
  lerLista(j, "naBase", entradaSegura, m.naBase);
  lerLista(j, "recusaram", [](const std::string& s) { return contaIdValido(s); }, m.recusaram);
  lerId(j, "devolver", m.devolver);
  // The hint only explains why dono was chosen, so it is dropped when there is no valid owner.
  if (m.dono.empty()) m.pista.clear();
  return m;
}

Resultado<void> pcGravarMigracao(const std::string& base, const pcMigracao& m) {
  ojson j = ojson::object();
  campoSeHouver(j, "dono", m.dono);
  campoSeHouver(j, "pista", m.pista);
  campoSeHouver(j, "em", m.em);
  campoSeHouver(j, "movidos", m.movidos);
  campoSeHouver(j, "naBase", m.naBase);
  campoSeHouver(j, "recusaram", m.recusaram);
  campoSeHouver(j, "devolver", m.devolver);
  return gravarJSON(arqMigracao(base), j);
}

PcConta pcLerConta(const std::string& base) {
  return gancho::contaDaBase ? gancho::contaDaBase(base) : PcConta{};
}

std::string pcPistaNuvem(const std::string& base) {
  std::string conta;
  membroTolerante(lerEstadoNuvem(base, "estado.json"), "conta", conta);
  return contaIdValido(conta) ? conta : "";
}

// Asks the service whether this computer is on the sync list of the signed-in account. Every
// failure gives false, so false means that there is no proof, not that the data belongs to someone
// else.
bool pcPistaSinc(const std::string& base, const PcConta& conta) {
  json sinc = lerEstadoNuvem(base, "sinc.json");
  bool ligada = false;
  std::string chave, computador;
  membroTolerante(sinc, "ligada", ligada);
  membroTolerante(sinc, "chave", chave);
  membroTolerante(lerEstadoNuvem(base, "estado.json"), "computador", computador);
  std::string servidor = gancho::nuvemServidor ? gancho::nuvemServidor() : "";
  // Without a trace of sync, a computer id, a token and a service address the question cannot be
  // put, so no request is made. Sync that is switched off but still has a key counts as a trace.
  if ((!ligada && chave.empty()) || computador.empty() || conta.token.empty() || servidor.empty())
    return false;

  PedidoHTTP p;
  p.url = servidor + "/api/sinc/estado";
  p.cabecalhos = {{"Authorization", "Bearer " + conta.token}, {"X-Tavik-Computador", computador}};
  p.tempoTotal = std::chrono::seconds(10);
  p.limiteResposta = limiteSinc;
  auto r = pedirHTTP(p);
  if (!r) {
    if (r.error().codigo == "resposta-grande") return false;
    logar("contas: sem resposta do serviço para conferir a sincronização deste computador: {}",
          r.error().msg);
    return false;
  }
  if (r->status != 200) return false;
  auto v = jsonDecodificar(r->corpo);
  if (!v || !v->is_object()) return false;
  auto l = v->find("computadores");
  if (l == v->end() || !l->is_array()) return false;
  return std::any_of(l->begin(), l->end(), [](const json& c) {
    bool este = false;
    return c.is_object() && membro(c, "este", este) && este;
  });
}

// There are three kinds of answer: the number of patients in the recognised file, 0 when no file
// could be read, and -1 when one was read but none was recognised. A damaged "dados.json" with no
// previous copy gives -1, which callers must not take for a count.
int64_t pcPacientes(const std::string& base) {
  bool lido = false;
  auto doc = dadosDeAntesDoc(base, lido);
  if (doc) return int64_t(registros(*doc, "patients"));
  return lido ? -1 : 0;
}

std::string pcOQueHa(const std::string& base) {
  std::vector<std::string> partes;
  bool lido = false;
  if (auto doc = dadosDeAntesDoc(base, lido)) {
    if (size_t n = registros(*doc, "patients")) partes.push_back(contagem(n, "paciente", "pacientes"));
    if (size_t n = registros(*doc, "appts"))
      partes.push_back(contagem(n, "consulta na agenda", "consultas na agenda"));
    if (size_t n = registros(*doc, "fin"))
      partes.push_back(contagem(n, "lançamento no financeiro", "lançamentos no financeiro"));
    if (perfilPreenchido(*doc)) partes.push_back("o perfil da clínica");
  }
  // Either folder is enough, and the word is added once even when both have content.
  if (temEntradas(caminhoFs(base) / "Tomografias") || temEntradas(caminhoFs(base) / "Recebidos"))
    partes.push_back("exames");

  if (partes.empty()) return "";
  std::string r = partes.front();
  // The last part is joined with " e " and the ones before it with commas: three parts become "12
  // pacientes, 3 consultas na agenda e exames".
  for (size_t i = 1; i < partes.size(); ++i) r += (i + 1 == partes.size() ? " e " : ", ") + partes[i];
  return r;
}

// Tries up to five times, waiting 150, 300, 450 and 600 ms in between, so the calling thread can
// be held for 1.5 seconds of waiting. A missing source ends the attempts at once. A file already
// at para can be replaced by the rename, so finding a free name is up to the caller.
Resultado<void> pcRenomear(const std::string& de, const std::string& para) {
  std::error_code ec;
  for (int tentativa = 1;; ++tentativa) {
    fs::rename(caminhoFs(de), caminhoFs(para), ec);
    if (!ec) return {};
    if (!existe(caminhoFs(de)) || tentativa == 5) return falha(ec.message());
    std::this_thread::sleep_for(std::chrono::milliseconds(150 * tentativa));
  }
}

// Tries the item's own name in the account folder, then the same name under dadosDeAntes, then "2
// - Tomografias", "3 - Tomografias" and so on there. It only picks a path and reserves nothing, so
// the move should follow directly.
std::string pcDestino(const std::string& pastaConta, const std::string& nome) {
  fs::path direto = caminhoFs(pastaConta) / caminhoFs(nome);
  if (!existe(direto)) return textoDoCaminho(direto);
  fs::path antes = caminhoFs(pastaConta) / caminhoFs(dadosDeAntes);
  (void)criarPasta(textoDoCaminho(antes));
  if (!existe(antes / caminhoFs(nome))) return textoDoCaminho(antes / caminhoFs(nome));
  for (int n = 2;; ++n) {
    fs::path p = antes / caminhoFs(std::to_string(n) + " - " + nome);
    if (!existe(p)) return textoDoCaminho(p);
  }
}

// True means that nothing is left at de, which includes a folder that never existed. A rename of
// the whole folder is tried first; if para exists or that fails, the items are moved one by one.
bool pcJuntarPasta(const std::string& de, const std::string& para) {
  if (!existe(caminhoFs(de))) return true;
  (void)criarPasta(textoDoCaminho(caminhoFs(para).parent_path()));
  if (!existe(caminhoFs(para)) && pcRenomear(de, para)) return true;
  (void)criarPasta(para);
  bool ficou = false;
  std::error_code ec;
  for (fs::directory_iterator it(caminhoFs(de), ec), fim; !ec && it != fim; it.increment(ec)) {
    fs::path alvo = caminhoFs(para) / it->path().filename();
    // An item whose name is taken in para stays where it is, so the merge overwrites nothing and
    // the caller learns that something remains.
    if (existe(alvo) || !pcRenomear(textoDoCaminho(it->path()), textoDoCaminho(alvo))) ficou = true;
  }
  if (ec || ficou) return false;
  // fs::remove deletes a folder only when it is empty, so an item that arrived during the loop is
  // kept and the result is false.
  return fs::remove(caminhoFs(de), ec);
}

Resultado<void> pcMigrar(const std::string& base, const std::string& dono, const std::string& pista,
                         const std::vector<std::string>& itens, pcMigracao& m) {
  std::string pastaConta = pcPastaDaConta(base, dono);
  if (auto r = pcMarcar(pastaConta, dono); !r) return r;
  // A repeated run for the same owner keeps the first hint and time.
  if (m.dono != dono) {
    m.dono = dono;
    m.pista = pista;
    m.em = textoRFC3339(relogio::agoraSistema(), false);
  }
  // every item is listed before it moves, so that a hand-back after a crash in the middle of the
  // move still finds the items that moved before it
  std::vector<std::string> movidosAntes = m.movidos;
  for (const auto& item : itens) acrescentar(m.movidos, item);
  // If the journal cannot be written nothing is moved, and the caller's list goes back to what it
  // held before.
  if (auto r = pcGravarMigracao(base, m); !r) {
    m.movidos = movidosAntes;
    return r;
  }

  std::vector<std::pair<std::string, std::string>> feitos;  // the item and where it went
  std::vector<std::string> ficaram;
  for (const auto& item : itens) {
    std::string para = pcDestino(pastaConta, item);
    auto r = moverItem(base, item, para);
    if (r) {
      feitos.emplace_back(item, para);
      continue;
    }
    // An item that pcNaoCritico accepts may stay behind for pcRetomar to move later. Failure of
    // any other item undoes the whole run, so that the main data is not split between two folders.
    if (pcNaoCritico(item)) {
      logar("contas: {} fica na pasta do computador por enquanto (em uso): {}", item, r.error().msg);
      ficaram.push_back(item);
      continue;
    }
    // Undone from the latest to the earliest: if A and B moved and C failed, B goes back first,
    // then A. An item that cannot go back is logged and the others are still tried.
    for (auto it = feitos.rbegin(); it != feitos.rend(); ++it)
      if (auto v = pcRenomear(it->second, textoDoCaminho(caminhoFs(base) / caminhoFs(it->first))); !v)
        logar("contas: não consegui devolver {}: {}", it->second, v.error().msg);
    logar("contas: não consegui mover {} para a pasta da conta (fica tudo como estava): {}", item,
          r.error().msg);
    m.movidos = movidosAntes;
    (void)pcGravarMigracao(base, m);
    return std::unexpected(r.error());
  }

  // Replaces the provisional list with what really happened: if A moved and B was in use, A is
  // added to movidos and B to naBase.
  m.movidos = movidosAntes;
  for (const auto& f : feitos) acrescentar(m.movidos, f.first);
  for (const auto& item : ficaram) acrescentar(m.naBase, item);
  for (const auto& e : pcMigrarDocumentos(pastaConta, m.naBase)) acrescentar(m.naBase, e);
  logar("contas: dados de antes ({} itens) agora na pasta da conta (pista: {})", feitos.size(), m.pista);
  return pcGravarMigracao(base, m);
}

// Returns only the subfolders that need another try, as "docs:" entries. Those already in naBase
// are passed over, since pcRetomar deals with them, and a subfolder that does not exist counts as
// done.
std::vector<std::string> pcMigrarDocumentos(const std::string& pastaConta,
                                            const std::vector<std::string>& naBase) {
  std::vector<std::string> r;
  std::string docs = pastaDocsTavik();
  if (docs.empty()) return r;
  for (const char* sub : subpastasDocs) {
    std::string entrada = std::string(prefixoDocs) + sub;
    if (contem(naBase, entrada)) continue;
    if (!pcJuntarPasta(textoDoCaminho(caminhoFs(docs) / caminhoFs(sub)),
                       textoDoCaminho(caminhoFs(pastaDocsDaConta(docs, pastaConta)) / caminhoFs(sub))))
      r.push_back(entrada);
  }
  return r;
}

void pcRetomar(const std::string& base, const std::string& pastaConta, pcMigracao& m) {
  // With nothing pending the journal is not rewritten.
  if (m.naBase.empty()) return;
  std::string docs = pastaDocsTavik();
  std::vector<std::string> ficam;
  for (const auto& e : m.naBase) {
    if (e.starts_with(prefixoDocs)) {
      std::string sub = e.substr(prefixoDocs.size());
      if (!docs.empty() && !pcJuntarPasta(textoDoCaminho(caminhoFs(docs) / caminhoFs(sub)),
                                          textoDoCaminho(caminhoFs(pastaDocsDaConta(docs, pastaConta)) / caminhoFs(sub))))
        ficam.push_back(e);
      continue;
    }
    fs::path para = caminhoFs(pastaConta) / caminhoFs(e);
    // An item that is no longer in the base folder has nothing left to move, so it drops off the
    // list.
    if (!existe(caminhoFs(base) / caminhoFs(e))) continue;
    // Unlike pcMigrar, no other name is sought here: while the account folder has an item of this
    // name, the one in the base folder waits.
    if (existe(para) || !moverItem(base, e, textoDoCaminho(para))) {
      ficam.push_back(e);
      continue;
    }
    // From now on the item counts as moved, which lets pcDevolver return it under another name if
    // its old one is taken.
    acrescentar(m.movidos, e);
    logar("contas: {} entrou na pasta da conta", e);
  }
  m.naBase = std::move(ficam);
  (void)pcGravarMigracao(base, m);
}

// A single sign is enough: backup or sync switched on, or any record of an earlier upload, even if
// both are off now. Missing state files count as no sign.
bool pcDadosSairam(const std::string& pasta) {
  json estado = lerEstadoNuvem(pasta, "estado.json");
  json sinc = lerEstadoNuvem(pasta, "sinc.json");
  bool ligada = false, sincLigada = false;
  std::string ultima, versao, enviada;
  int64_t fotoSeq = 0, seq = 0;
  membroTolerante(estado, "ligada", ligada);
  membroTolerante(estado, "ultima", ultima);
  membroTolerante(estado, "versao", versao);
  membroTolerante(sinc, "ligada", sincLigada);
  membroTolerante(sinc, "enviada", enviada);
  membroTolerante(sinc, "fotoSeq", fotoSeq);
  membroTolerante(sinc, "seq", seq);
  return ligada || !ultima.empty() || !versao.empty() || sincLigada || !enviada.empty() ||
         fotoSeq > 0 || seq > 0;
}

// The journal is read from e.base, but the backup and sync state from e.pasta. The empty answer is
// given when another account owns the data, when the hint is not "resposta", or when a hand-back
// is already pending.
PcResposta pcRespondeuSim() {
  PcEstado e = pcEstadoCopia();
  if (e.modo != 2 || e.conta.empty()) return {};
  pcMigracao m = pcLerMigracao(e.base);
  if (m.dono != e.conta || m.pista != "resposta" || !m.devolver.empty()) return {};
  return {true, !pcDadosSairam(e.pasta)};
}

// Needs m.devolver to be set, as it selects the account folder. Items that fail stay in the
// journal, so a later call with it continues where this one stopped.
void pcDevolver(const std::string& base, pcMigracao& m) {
  std::string pastaConta = pcPastaDaConta(base, m.devolver);
  std::vector<std::string> candidatos = m.movidos;
  // naBase is searched too, because pcRetomar saves the journal only at its end: an item it moved
  // just before a crash is still listed there.
  for (const auto& e : m.naBase) acrescentar(candidatos, e);

  std::vector<std::string> falharam;
  auto devolver = [&](const fs::path& onde, const std::string& nome, bool aoLado) {
    fs::path alvo = caminhoFs(base) / caminhoFs(nome);
    if (existe(alvo)) {
      // Only an item recorded as moved comes back beside one of the same name, as "Tomografias
      // (devolvido 2024-05-02 14h07)". Any other stays in the account folder, as the base folder
      // already has its own.
      if (!aoLado) return;
      alvo = caminhoFs(base) / caminhoFs(nome + sufixoDevolvido());
      logar("contas: {} já existe na pasta do computador; o dos dados de antes volta como {}", nome,
            textoDoCaminho(alvo.filename()));
    }
    if (auto r = pcRenomear(textoDoCaminho(onde), textoDoCaminho(alvo)); !r) {
      logar("contas: não consegui devolver {} à pasta do computador: {}", nome, r.error().msg);
      falharam.push_back(nome);
    }
  };
  bool dadosDaRaiz = false;
  for (const auto& nome : candidatos) {
    if (nome.starts_with(prefixoDocs) || pcDoComputador(nome)) continue;
    // an item that met one of the account's own goes under "Dados de antes das contas": look
    // there first, or the account's own item would be the one handed over
    fs::path onde = caminhoFs(pastaConta) / caminhoFs(dadosDeAntes) / caminhoFs(nome);
    if (!existe(onde)) onde = caminhoFs(pastaConta) / caminhoFs(nome);
    if (!existe(onde)) continue;
    // Stays false when the data file came from dadosDeAntes: the account then has its own
    // "dados.json", and that file and its copies must not leave with the old data.
    if (nome == "dados.json" && onde.parent_path() == caminhoFs(pastaConta)) dadosDaRaiz = true;
    devolver(onde, nome, contem(m.movidos, nome));
  }
  // The data file went back from the account's own place: every copy of it written there since
  // the move (the previous copy, the copies before replacements, a damaged file set aside) holds
  // the same records and goes back with it.
  if (dadosDaRaiz) {
    std::error_code ec;
    // The names are collected before anything is renamed, because a directory iterator may or may
    // not notice changes made while it runs.
    std::vector<std::string> copias;
    for (fs::directory_iterator it(caminhoFs(pastaConta), ec), fim; !ec && it != fim; it.increment(ec))
      if (std::string n = textoDoCaminho(it->path().filename()); copiaDosDados(n)) copias.push_back(n);
    for (const auto& n : copias) devolver(caminhoFs(pastaConta) / caminhoFs(n), n, true);
    // Must come after the copies have moved: an empty "dados.json" written earlier would match
    // copiaDosDados and be carried off with them.
    dadosProprios(pastaConta);
  }
  if (std::string docs = pastaDocsTavik(); !docs.empty())
    for (const char* sub : subpastasDocs)
      (void)pcJuntarPasta(textoDoCaminho(caminhoFs(pastaDocsDaConta(docs, pastaConta)) / caminhoFs(sub)),
                          textoDoCaminho(caminhoFs(docs) / caminhoFs(sub)));
  // The refusal is recorded even when some items could not go back.
  acrescentar(m.recusaram, m.devolver);

  if (!falharam.empty()) {
    logar("contas: {} itens dos dados de antes continuam na pasta da conta por enquanto; tento de novo "
          "ao abrir",
          falharam.size());
    // Only the failures remain listed, and devolver stays set so that the next attempt knows which
    // account folder to take them from.
    m.movidos = falharam;
    m.naBase.clear();
  } else {
    // Everything is back, so the journal forgets the owner and the move; only recusaram is kept.
    m.dono.clear();
    m.pista.clear();
    m.em.clear();
    m.movidos.clear();
    m.naBase.clear();
    m.devolver.clear();
  }
  if (auto r = pcGravarMigracao(base, m); !r)
    logar("contas: não consegui gravar a devolução dos dados de antes: {}", r.error().msg);
  else if (falharam.empty())
    logar("contas: os dados de antes das contas voltaram para a pasta do computador");
}
