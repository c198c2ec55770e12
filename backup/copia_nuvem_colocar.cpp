/*
 * Ends a restore by moving a staged version into the account's data folder. cnColocarNoLugar takes
 * the staged "tavik" entries in name order, moves what stands in the way into a dated folder, then
 * hands "dados.json" to cnTrocarDados and finally places the image trees. The clinic data comes
 * after the other entries, so a failed move returns before that data is replaced. Moves go through
 * moverOuCopiar, which tries a rename first. Nothing is rolled back on failure, and the notices
 * reach the caller only on success.
 */
#include "backup/copia_nuvem_colocar.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "backup/copia_nuvem_raizes.hpp"
#include "backup/copia_nuvem_rotas.hpp"
#include "data/dados.hpp"
#include "data/ganchos_dados.hpp"
#include "data/json_exato.hpp"
#include "base/arquivo.hpp"
#include "base/arquivo_sistema.hpp"
#include "base/descritor.hpp"
#include "base/falhas.hpp"
#include "base/relogio.hpp"

namespace fs = std::filesystem;

namespace {
const char* const msgWhatsApp =
    "WhatsApp: conecte de novo em Configurações → WhatsApp. O token fica protegido só no computador onde foi "
    "colado.";
const char* const msgCertificado =
    "Certificado digital: digite de novo a senha do certificado (em Configurações). O Windows protege essa "
    "senha só no computador antigo.";
const char* const msgSemDados =
    "Esta versão da nuvem não tem os dados do Tavik (pacientes, agenda, financeiro): só os arquivos vieram, e "
    "os dados deste computador ficaram como estavam. Para trazer os dados, escolha uma versão mais antiga.";

// Uses lstat, so a link counts as present even when its target is gone. With stat, a broken link
// would look like a free name and would be replaced instead of set aside.
bool existe(const fs::path& p) {
  struct stat st {};
  return ::lstat(textoDoCaminho(p).c_str(), &st) == 0;
}

// A name of the data folder equal to nome in any case.
bool temNaPasta(const fs::path& pasta, std::string_view nome) {
  // A folder that cannot be listed gives false, so the caller shows its notice rather than
  // dropping it.
  std::error_code ec;
  std::string procurado = minusculasUnicode(nome);
  for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec))
    if (minusculasUnicode(textoDoCaminho(it->path().filename())) == procurado) return true;
  return false;
}

// The recorded folder is put back only when it is one where the imaging program is looked for
// here: a version's "raizes" must not choose where files land on this computer.
bool pastaDoPrograma(const std::string& raiz, const std::string& gravada) {
  // Any root other than "sopro" uses the npCandidatas hook. With the hook unset no recorded folder
  // is accepted, and the images go under the data folder instead.
  const auto& f = raiz == "sopro" ? gancho::soproCandidatas : gancho::npCandidatas;
  if (!f) return false;
  auto normal = [](const std::string& p) {
    fs::path n = caminhoFs(p).lexically_normal();
    // "/a/b/" normalises to a path with an empty filename, so its parent "/a/b" is taken and
    // equals a candidate written without the slash. A bare root also has no filename but is kept
    // as it is. The comparison is of text only: links are not resolved.
    return n.has_filename() || n == n.root_path() ? n : n.parent_path();  // no trailing separator
  };
  const fs::path alvo = normal(gravada);
  for (const auto& c : f())
    if (!c.empty() && normal(c) == alvo) return true;
  return false;
}

// Copies the content and modification time of one file; a destination created here gets mode 0600.
// O_NOFOLLOW makes both opens fail on a link in the last part of the path. On error the source is
// untouched, but a partly written destination stays.
Resultado<void> copiarArquivo(const fs::path& de, const fs::path& para) {
  Descritor in(abrirArquivo(textoDoCaminho(de), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) return falha(fmt::format("não consegui ler {}: {}", textoDoCaminho(de), textoErrno(errno)));
  // Read from the open descriptor, so the time belongs to the very file being copied even if the
  // name is changed meanwhile. A negative value is taken as a failure.
  const int64_t m = modificadoNsDoAberto(in.get());
  if (m < 0) return falha(fmt::format("não consegui ler {}: {}", textoDoCaminho(de), textoErrno(errno)));
  Descritor out(abrirArquivo(textoDoCaminho(para), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return falha(fmt::format("não consegui gravar {}: {}", textoDoCaminho(para), textoErrno(errno)));
  std::string buf(1 << 20, '\0');
  for (;;) {
    ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return falha(fmt::format("não consegui ler {}: {}", textoDoCaminho(de), textoErrno(errno)));
    if (n == 0) break;
    if (auto w = escreverTudo(out.get(), std::string_view(buf.data(), size_t(n)), textoDoCaminho(para)); !w) return w;
  }
  // Set after the last write, because a later write would move the time again. For example,
  // 1'700'000'000'250'000'000 ns splits into 1'700'000'000 s and 250'000'000 ns.
  struct timespec t[2];
  t[0].tv_sec = t[1].tv_sec = time_t(m / 1'000'000'000);
  t[0].tv_nsec = t[1].tv_nsec = long(m % 1'000'000'000);
  if (::futimens(out.get(), t) != 0)
    return falha(fmt::format("não consegui datar {}: {}", textoDoCaminho(para), textoErrno(errno)));
  // Closed by hand because some write errors are reported only at close, and moverOuCopiar deletes
  // the source once the copy succeeds.
  if (int e = out.fechar(); e != 0) return falha(fmt::format("não consegui gravar {}: {}", textoDoCaminho(para), textoErrno(e)));
  return {};
}

// Handles one entry without descending: a folder is only created, and one that already exists is
// accepted, so a copy can merge into it. Anything that is neither a regular file nor a folder, a
// link included, is an error that stops the whole copy.
Resultado<void> copiarItem(const fs::path& de, const fs::path& para) {
  struct stat st {};
  if (::lstat(textoDoCaminho(de).c_str(), &st) != 0) return falha(fmt::format("não consegui ler {}: {}", textoDoCaminho(de), textoErrno(errno)));
  if (S_ISREG(st.st_mode)) return copiarArquivo(de, para);
  if (!S_ISDIR(st.st_mode)) return falha(fmt::format("{} não é arquivo nem pasta", textoDoCaminho(de)));
  if (criarUmaPasta(textoDoCaminho(para)) != 0 && errno != EEXIST)
    return falha(fmt::format("não consegui criar a pasta {}: {}", textoDoCaminho(para), textoErrno(errno)));
  return {};
}
}  // namespace

// Any rename failure leads to the copy, not just a move across volumes. The source tree is removed
// only after the whole walk succeeded, so a failure midway leaves it complete beside a partial
// destination.
Resultado<void> moverOuCopiar(const std::string& de, const std::string& para) {
  if (::rename(de.c_str(), para.c_str()) == 0) return {};
  if (auto r = copiarItem(caminhoFs(de), caminhoFs(para)); !r) return r;
  std::error_code ec;
  // links are copied as nothing and never followed: the staging folder holds none
  for (fs::recursive_directory_iterator it(caminhoFs(de), fs::directory_options::none, ec), fim; !ec && it != fim;
       it.increment(ec)) {
    // With de "/p/sopro", the entry "/p/sopro/a/b" gives "a/b" and lands in para/"a/b". The walk
    // yields a folder before its contents, so the parent already exists.
    fs::path rel = it->path().lexically_relative(caminhoFs(de));
    if (auto r = copiarItem(it->path(), caminhoFs(para) / rel); !r) return r;
  }
  if (ec) return falha(fmt::format("não consegui copiar {}: {}", de, ec.message()));
  fs::remove_all(caminhoFs(de), ec);
  if (ec) return falha(fmt::format("não consegui apagar {} depois de copiar: {}", de, ec.message()));
  return {};
}

// An occupied folder must give false, since cnColocarNoLugar uses this to avoid mixing restored
// images with ones already there.
bool vaziaOuAusente(const std::string& pasta) {
  DIR* d = ::opendir(pasta.c_str());
  if (!d) return errno == ENOENT;
  bool vazia = true;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") {
      vazia = false;
      break;
    }
  }
  ::closedir(d);
  return vazia;
}

Resultado<void> cnTrocarDados(Banco& b, std::string dados, bool todos) {
  if (!dadosValidos(dados)) return falha("os dados do Tavik vieram estragados");
  // the members' bytes stay as they came (numbers keep their literals); only the names are sorted
  if (auto ms = jsonExato::membros(dados, true)) {
    // "salvo_em" is overwritten or added, so the restored data counts as saved now. If the members
    // cannot be split, the bytes go on unchanged with the time they came with.
    auto porNome = jsonExato::porNome(std::move(*ms));
    porNome["salvo_em"] = std::to_string(relogio::milis());
    std::vector<jsonExato::Membro> ordenados;
    for (auto& [n, v] : porNome) ordenados.push_back({n, std::move(v)});
    dados = jsonExato::objeto(ordenados);
  }
  // Sync is asked about at the moment of the swap, because it may have been turned on during the
  // download. A choice made for this computer alone is then refused rather than spread to the
  // account.
  if (gancho::scLigada && gancho::scLigada()) {
    if (!todos) return falha(std::string(msgSincLigouNoMeio));
    if (!gancho::gravarDadosTroca) return falha("a sincronização não está disponível; nada foi trocado");
    return gancho::gravarDadosTroca(b, dados, true);
  }
  if (auto r = trocarDadosRestaurados(b, dados); !r) return r;
  if (gancho::scDadosTrocadosSoAqui) return gancho::scDadosTrocadosSoAqui();
  return {};
}

Resultado<std::vector<std::string>> cnColocarNoLugar(Banco& b, const std::string& preparo, bool todos,
                                                     const cnManifesto& m) {
  const fs::path pasta = caminhoFs(b.pasta);
  const fs::path tavik = caminhoFs(preparo) / "tavik";
  // Taken once, so everything set aside in this run shares one folder, such as "Antes da
  // restauração 2026-03-05 09h07". A second run within the same minute reuses it.
  DataHora d = localDe(relogio::agoraSistema());
  const std::string nomeAparte =
      fmt::format("Antes da restauração {:04}-{:02}-{:02} {:02}h{:02}", d.ano, d.mes, d.dia, d.hora, d.minuto);
  const fs::path aparte = pasta / caminhoFs(nomeAparte);
  bool guardou = false;
  std::vector<std::string> avisos;

  // The names are collected before anything moves, because the loop below takes entries out of the
  // folder being listed. Sorting makes the order of moves and notices repeatable.
  std::vector<std::string> nomes;
  std::error_code ec;
  for (fs::directory_iterator it(tavik, ec), fim; !ec && it != fim; it.increment(ec))
    nomes.push_back(textoDoCaminho(it->path().filename()));
  std::sort(nomes.begin(), nomes.end());

  for (const auto& nome : nomes) {
    if (nome == "dados.json") continue;
    std::string minusculo = minusculasUnicode(nome);
    // Entries excluded from the backup are not placed even if the version holds them. A staged
    // "whatsapp.json" raises its notice only when this computer has none of its own.
    if (cnForaDaCopia(nome)) {
      if (minusculo == "whatsapp.json" && !temNaPasta(pasta, "whatsapp.json")) avisos.push_back(msgWhatsApp);
      continue;
    }
    if (existe(pasta / caminhoFs(nome))) {
      // The dated folder is created only once something needs setting aside, and guardou then adds
      // the notice that names it.
      if (criarUmaPasta(textoDoCaminho(aparte)) != 0 && errno != EEXIST)
        return falha(fmt::format("não consegui guardar {} antes de restaurar: {}", nome, textoErrno(errno)));
      if (auto r = moverOuCopiar(textoDoCaminho(pasta / caminhoFs(nome)), textoDoCaminho(aparte / caminhoFs(nome))); !r)
        return falha(fmt::format("não consegui guardar {} antes de restaurar: {}", nome, r.error().msg));
      guardou = true;
    }
    if (auto r = moverOuCopiar(textoDoCaminho(tavik / caminhoFs(nome)), textoDoCaminho(pasta / caminhoFs(nome))); !r) return std::unexpected(r.error());
    if (falhaInjetada("colocar-entrada")) return falha("falha injetada depois de colocar " + nome);
    if (minusculo == "nfse" || minusculo == "assinatura") avisos.push_back(msgCertificado);
  }

  if (auto dados = lerArquivo(textoDoCaminho(tavik / "dados.json")); !dados) {
    avisos.push_back(msgSemDados);
  } else if (auto r = cnTrocarDados(b, std::move(*dados), todos); !r) {
    return std::unexpected(r.error());
  }

  if (!m.faltaram.empty())
    avisos.push_back(fmt::format(
        "Esta versão ficou incompleta quando foi feita: {} arquivo(s) não entraram nela (estavam abertos em "
        "outro programa). Se faltar algum exame, escolha uma versão mais nova ou mais antiga.",
        m.faltaram.size()));
  if (guardou)
    avisos.push_back("O que já havia neste computador foi guardado na pasta \"" + nomeAparte +
                     "\", dentro da pasta de dados do Tavik.");

  for (const std::string raiz : {"sopro", "nanopix"}) {
    const fs::path origem = caminhoFs(preparo) / caminhoFs(raiz);
    struct stat st {};
    if (::lstat(textoDoCaminho(origem).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const std::string nomeVisto = raiz == "sopro" ? "SOPRO" : "NanoPix";
    auto gravada = m.raizes.find(raiz);
    fs::path alvo;
    // The recorded folder is used only if it is absolute, empty or absent, and a known location of
    // the program; failing one test sends the images under the data folder.
    if (gravada != m.raizes.end() && caminhoFs(gravada->second).is_absolute() &&
        vaziaOuAusente(gravada->second) && pastaDoPrograma(raiz, gravada->second)) {
      alvo = caminhoFs(gravada->second);
      avisos.push_back("As radiografias do " + nomeVisto + " voltaram para " + textoDoCaminho(alvo) + ". Instale o " +
                       nomeVisto + " de novo neste computador apontando para essa pasta.");
    } else {
      const fs::path base = pasta / caminhoFs(nomeRadiografiasDaNuvem);
      alvo = base / caminhoFs(raiz);
      // Looks for a free name: with "sopro" and "sopro 2" taken, the images go to "sopro 3".
      for (int n = 2; existe(alvo); ++n) alvo = base / caminhoFs(raiz + " " + std::to_string(n));
      avisos.push_back("As radiografias do " + nomeVisto + " foram para a pasta " + textoDoCaminho(alvo) +
                       ". Para o Tavik mostrá-las, escolha essa pasta em Configurações → Radiografias do " +
                       nomeVisto + " (ou copie-as para a pasta do " + nomeVisto + ").");
    }
    (void)::rmdir(textoDoCaminho(alvo).c_str());  // only an empty folder goes
    // The rename does not create parents, so they are made first. The target itself is left
    // uncreated so the whole tree can move in one step.
    if (auto r = criarPasta(textoDoCaminho(alvo.parent_path())); !r) return std::unexpected(r.error());
    if (auto r = moverOuCopiar(textoDoCaminho(origem), textoDoCaminho(alvo)); !r) return std::unexpected(r.error());
  }
  return avisos;
}
