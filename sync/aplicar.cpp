/*
 * Merges a list of changes made on other computers into the local records, the file table and the
 * queue of changes. scAplicarDeForaDe reads the current records once, then takes the list in
 * order: file entries go to arquivoDeFora, and records go through scJuntar, whose result updates
 * the metadata, the queue and the list of writes. The tables are changed in memory before the
 * database is written, so a Copia taken beforehand puts them back if that write fails. Warnings
 * about conflicts wait until the write has succeeded.
 */
#include "sync/aplicar.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "base/arquivo.hpp"
#include "base/arquivo_sistema.hpp"
#include "base/falhas.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "cloud/copia_nuvem_estado.hpp"
#include "data/dados.hpp"
#include "data/json_exato.hpp"
#include "data/pasta_conta.hpp"
#include "sync/arquivos.hpp"
#include "sync/avisos.hpp"
#include "sync/juntar.hpp"
#include "sync/local.hpp"
#include "sync/lote.hpp"
#include "sync/marcas.hpp"
#include "sync/sinc_estado.hpp"

namespace fs = std::filesystem;

namespace {
// Everything a merge may change, copied before it and put back when the list cannot be written.
struct Copia {
  // The initialisers take the copy at construction, so a Copia must exist before the first change.
  // devolver moves the contents out and can serve only once.
  ScEstado estado = scEstado;
  std::map<std::string, ScMud> fila = scFila;
  ScTabelas tabelas = scTabelas;
  std::map<std::string, ScArq> arquivos = scArquivos;
  std::map<std::string, ScGrande> grandes = scGrandes;
  void devolver() {
    scEstado = std::move(estado);
    scFila = std::move(fila);
    scTabelas = std::move(tabelas);
    scArquivos = std::move(arquivos);
    // Compared before the move empties grandes. This table is also saved during the merge, so
    // putting it back in memory is not enough; it is saved again only if it differs.
    const bool grandesMudaram = scGrandes != grandes;
    scGrandes = std::move(grandes);
    if (grandesMudaram) (void)scGravarGrandes();
  }
};

// An unknown key gives an empty text, which sorts before any mark, so the first change to arrive
// counts as newer.
std::string marcaDe(const std::string& chave) {
  auto m = scTabelas.marcas.find(chave);
  return m == scTabelas.marcas.end() ? std::string() : m->second;
}

// Unix nanoseconds of the file's modification, as the files table records them.
long long nanosDe(const struct stat& st) { return modificadoNs(st); }

// The file at caminho inside the data folder may be deleted: a regular file, not reached through
// a symbolic link, whose folder resolves inside the data folder.
bool podeApagar(const fs::path& dados, const fs::path& arquivo, const ScArq& a) {
  struct stat st {};
  if (::lstat(textoDoCaminho(arquivo).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // A size or time other than the recorded one means the file changed since, and it is then kept.
  if ((long long)st.st_size != a.t || nanosDe(st) != a.m) return false;
  std::error_code ec;
  fs::path pasta = fs::canonical(arquivo.parent_path(), ec);
  if (ec) return false;
  fs::path raiz = fs::canonical(dados, ec);
  if (ec) return false;
  // Compared part by part, not as text: with the root /d/tavik, the folder /d/tavik2/x stops at
  // "tavik2" and is refused, though its text begins with the root's.
  auto [fimRaiz, fimPasta] = std::mismatch(raiz.begin(), raiz.end(), pasta.begin(), pasta.end());
  return fimRaiz == raiz.end();
}

// One file entry: only a newer one, on a safe path, not older than a deletion of its folder here.
void arquivoDeFora(const ScMud& mud) {
  const std::string chave = "_arq/" + mud.id;
  if (!(mud.h > marcaDe(chave)) || !scCaminhoOk(mud.id)) return;
  // a folder deleted here after the entry was made stays deleted
  std::string pastaApagada;
  // For "a/b/c.pdf" this looks up "_arq/a/" and "_arq/a/b/", slash included, and keeps the newest
  // mark. An entry with the same mark as the deletion loses too.
  for (size_t i = mud.id.find('/'); i != std::string::npos; i = mud.id.find('/', i + 1))
    pastaApagada = std::max(pastaApagada, marcaDe("_arq/" + mud.id.substr(0, i + 1)));
  if (!pastaApagada.empty() && !(mud.h > pastaApagada)) return;
  scTabelas.marcas[chave] = mud.h;
  scArquivoDeFora(mud.id, scMudApaga(mud) ? std::nullopt : std::optional(mud.v), mud.h);
}
}  // namespace

bool scCaminhoOk(std::string_view c) {
  if (c.empty() || c.front() == '/') return false;
  // Unsigned, so that the bytes of accented UTF-8 letters are not negative and taken for control
  // characters.
  for (unsigned char x : c)
    if (x < 0x20 || x == 0x7f || x == '\\' || x == ':') return false;
  size_t ini = 0;
  for (;;) {
    size_t fim = c.find('/', ini);
    std::string_view parte = c.substr(ini, fim == std::string_view::npos ? std::string_view::npos : fim - ini);
    // Refuses "a//b", a trailing slash, "." and "..", and hidden names as well.
    if (parte.empty() || parte.front() == '.') return false;
    if (fim == std::string_view::npos) break;
    ini = fim + 1;
  }
  // The slash must follow the folder's whole name: for a folder "x", "x/a" passes and "x2/a" does
  // not.
  for (auto p : scPastasSincronizadas)
    if (c.size() > p.size() + 1 && c.starts_with(p) && c[p.size()] == '/') return true;
  return false;
}

// Brings the table entry of one file up to date. New content is not written here: the entry gets
// the new size and blocks with falta set. A value that cannot be read leaves the table as it was.
void scArquivoDeFora(const std::string& caminho, const std::optional<std::string>& valor, const std::string& marca) {
  auto velho = scArquivos.find(caminho);
  const bool presente = velho != scArquivos.end() && !velho->second.x && !velho->second.falta;
  if (valor && !jsonExato::vazioOuNulo(*valor)) {
    auto c = scConteudoDe(*valor);
    if (!c) return;
    std::vector<ScBloco> blocos;
    for (const auto& b : c->b) blocos.push_back({b.i, b.t});
    if (presente && velho->second.t == c->t && velho->second.b == blocos) {
      velho->second.h = marca;  // the file here already has that content
      return;
    }
    ScArq novo;
    novo.t = c->t;
    novo.b = std::move(blocos);
    novo.h = marca;
    novo.falta = true;
    novo.m = presente ? velho->second.m : 0;
    scArquivos[caminho] = std::move(novo);
    return;
  }
  if (presente) {
    const fs::path dados = caminhoFs(pastaDados());
    const fs::path arquivo = dados / caminhoFs(caminho).make_preferred();
    if (podeApagar(dados, arquivo, velho->second)) {
      std::error_code ec;
      fs::remove(arquivo, ec);
      if (ec) logar("sincronização: não consegui apagar um arquivo apagado em outro computador: {}", ec.message());
    }
  }
  // The deletion is recorded even when podeApagar refused and the file stayed on disk.
  ScArq apagado;
  apagado.h = marca;
  apagado.x = true;
  scArquivos[caminho] = std::move(apagado);
}

Resultado<long long> scAplicarDeForaDe(const std::vector<ScMud>& lista, bool instantaneo) {
  std::shared_ptr<Banco> banco = bancoAberto();
  if (!banco) return falha("os dados da clínica não estão abertos");
  if (auto r = bancoPronto(*banco); !r) return std::unexpected(r.error());
  std::vector<Mudanca> lidos;
  for (const auto& mud : lista)
    if (mud.k != "_arq" && !mud.id.empty()) lidos.push_back({mud.k, mud.id, ""});
  ScAntes atuais = scLerRegistros(*banco, lidos);
  const std::string computador = cnLer().computador;

  Copia copia;
  std::vector<Mudanca> escrever;
  std::vector<std::pair<ScMud, std::vector<ScConflito>>> avisos;
  for (const auto& mud : lista) {
    if (mud.h.empty() || mud.id.empty()) continue;
    scVer(mud.h);
    if (mud.k == "_arq") {
      arquivoDeFora(mud);
      continue;
    }
    if (!colecaoConhecida(mud.k) || scConfigLocal(mud.k, mud.id)) continue;
    const std::string chave = mud.k + "/" + mud.id;
    const bool apaga = scMudApaga(mud);

    if (auto g = scGrandes.find(chave); g != scGrandes.end()) {
      bool exclusaoVence = false;
      if (apaga) {
        const ScMeta L = scLerMeta(scTabelas, chave), M = scMetaDaMudanca(mud);
        // When the arriving deletion wins, the set-aside version is dropped and the normal merge
        // below goes on; otherwise the marks decide, as for any other change.
        exclusaoVence = L.d.empty() || L.d < M.b;
      }
      if (exclusaoVence) {
        scGrandes.erase(g);
        if (auto r = scGravarGrandes(); !r)
          logar("sincronização: não consegui tirar a mudança separada de um registro excluído em outro computador "
                "({}): {}",
                mud.k, r.error().texto());
      } else {
        // Say the mark here is 5. An arriving 4 or 5 is ignored. A 7 waits in fora if the
        // set-aside version is also at 5, replacing only an older one there. If that version is at
        // 3, it is resolved first and the 7 is merged below.
        const std::string aqui = marcaDe(chave);
        if (!(mud.h > aqui)) continue;
        if (g->second.h == aqui) {
          // the set-aside version is still the newest here: the other one waits beside it
          if (!g->second.fora || g->second.fora->h < mud.h) {
            g->second.fora = mud;
            (void)scGravarGrandes();
          }
          continue;
        }
        scGrandeResolver(chave);
      }
    }

    const ScMeta L = scLerMeta(scTabelas, chave);
    ScJuntarCom com;
    com.L = L;
    com.M = scMetaDaMudanca(mud);
    auto fila = scFila.find(chave);
    if (fila != scFila.end() && fila->second.n >= 1) com.vistoPorNos = fila->second.a;
    com.legado = mud.n < 1 && !instantaneo;
    com.instantaneo = instantaneo;
    std::optional<std::string> local;
    // An empty text stands for a record that does not exist, so local stays without a value.
    if (auto a = atuais.find(chave); a != atuais.end() && !a->second.empty()) local = a->second;
    std::optional<std::string> chegou;
    if (!apaga) chegou = mud.v;
    ScJuntado j = scJuntar(chave, local, chegou, mud.n >= 1 ? mud.a : ScMapa{}, com);
    scGuardarMeta(scTabelas, chave, j.meta);
    const std::string valor = j.valor ? *j.valor : std::string("null");
    if (j.mudou) {
      escrever.push_back({mud.k, mud.id, valor});
      // A later change to the same record in this list must merge with this result, not with what
      // was read at the start.
      atuais[chave] = j.valor ? *j.valor : std::string();
    }
    if (j.reemitir) {
      scReemitir(chave, mud.k, mud.id, valor, computador, std::max(L.max(), com.M.max()));
    } else if (fila != scFila.end()) {
      // A change still in the queue is rebuilt from the merged value, since its old one lacks what
      // just arrived. If both sides deleted the record nothing is left to send; if the deletion
      // here won over an arriving value, it stays queued as "null".
      const ScMeta guardada = scLerMeta(scTabelas, chave);
      if (!j.valor && apaga) {
        scFila.erase(fila);
      } else if (!j.valor) {
        fila->second = scMudDe(mud.k, mud.id, "null", scAntesDaExclusao(chave, guardada.x), guardada);
      } else {
        ScMapa a = fila->second.n >= 1 ? fila->second.a : ScMapa{};
        fila->second = scMudDe(mud.k, mud.id, valor, a, guardada);
      }
    }
    std::erase_if(j.conflitos, [&](const ScConflito& c) { return c.excluido && c.de != computador; });
    if (!j.conflitos.empty()) avisos.emplace_back(mud, std::move(j.conflitos));
  }

  if (!escrever.empty()) {
    Resultado<int64_t> r = falhaInjetada("sinc-aplicar-dados")
                               ? falha("falha de teste em sinc-aplicar-dados")
                               : aplicarMudancasDe(*banco, escrever, relogio::milis(), "tavik");
    if (!r) {
      // Without this the marks would already count as seen, and the same list tried again would be
      // taken for old.
      copia.devolver();
      return std::unexpected(r.error());
    }
  }
  // after the write: a list that failed is merged again and would only repeat them
  for (const auto& [mud, conflitos] : avisos) scAvisar(mud.k, mud.id, conflitos);
  // Counts writes, not records: two changes to one record count twice, and file entries do not
  // count.
  return (long long)escrever.size();
}
