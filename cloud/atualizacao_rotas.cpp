// The five routes under "/atualizacao/": the state, a deferral, a check on request, the release
// notes and the install.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "cloud/atualizacao.hpp"
#include "cloud/instalador.hpp"
#include "cloud/nuvem.hpp"
#include "base/arquivo.hpp"
#include "base/config.hpp"
#include "base/log.hpp"
#include "base/resposta.hpp"

namespace fs = std::filesystem;

namespace {

// Withdraws the offer to install: from then on adiar and instalar answer 409 until Pronto is set
// again.
void naoPronto() {
  atuSet([](atuEstado& s) { s.Pronto = false; });
}

int64_t adiarFalta(const atuEstado& s) {
  auto agora = relogio::agoraSistema();
  if (!s.Pronto || !s.AdiarAte || *s.AdiarAte <= agora) return 0;
  // The cast drops the fraction and the added second makes up for it, so a running deferral never
  // shows as 0: 0.4 s left gives 1, and 90.5 s gives 91.
  return std::chrono::duration_cast<std::chrono::seconds>(*s.AdiarAte - agora).count() + 1;
}

// The fields of atuEstado come from one copy taken at the start, so they belong to the same moment
// even if the state changes while the JSON is built.
ojson estadoJSON() {
  atuEstado s = atuLer();
  return ojson{{"atual", TAVIK_VERSAO},
               {"buildAtual", buildAtual()},
               {"usar", !nuvemServidor().empty()},
               {"edicao", std::string(edicao)},
               {"build", s.Build},
               {"versao", s.Versao},
               {"pronto", s.Pronto},
               {"baixando", s.Baixando},
               {"baixado", s.Baixado},
               {"tamanho", s.Tamanho},
               {"erro", s.Erro},
               {"notas", s.Notas},
               {"verificado", s.Visto},
               {"recusada", s.Recusada},
               {"motivo", s.Motivo},
               {"pausada", s.Pausada},
               {"prontaDesde", s.ProntaDesde},
               {"adiou", s.Adiou},
               {"adiarMax", atuAdiarMax},
               {"adiarFalta", adiarFalta(s)},
               {"tentou", s.Tentou},
               {"vendaPublicada", atuVendaPublicada()}};
}

// The count comes from the notice kept in the build's folder, not from the state in memory. It is
// raised and stored there first and then mirrored in the state, so the limit belongs to the build.
void adiar(Resposta& r) {
  atuEstado s = atuLer();
  if (!s.Pronto) return jsonResp(r, 409, json{{"erro", "não há atualização pronta"}});
  std::string dir = dirDoBuild(s.Build);
  atuAviso aviso = atuAvisoLer(dir);
  if (aviso.adiou >= atuAdiarMax)
    return jsonResp(r, 409, json{{"erro", "esta atualização já foi adiada o máximo de vezes"}});
  aviso.adiou++;
  aviso.adiarAte = relogio::agoraSistema() + atuAdiarPor();
  atuAvisoGravar(dir, aviso);
  atuSet([&](atuEstado& e) {
    // Another build may have taken over since atuLer; its counters must not receive this build's
    // deferral.
    if (e.Build != s.Build) return;
    e.Adiou = aviso.adiou;
    e.AdiarAte = aviso.adiarAte;
  });
  logar("atualização: build {} adiada ({} de {})", s.Build, aviso.adiou, atuAdiarMax);
  jsonResp(r, 200, json{{"adiou", aviso.adiou}, {"adiarFalta", atuAdiarPor().count()}});
}

void notas(Resposta& r) {
  atuEstado s = atuLer();
  // Build 0 means there is no package, so no path is formed and the answer is the same 404 as for
  // a missing file.
  auto html = s.Build ? lerArquivo(arqNotas(dirDoBuild(s.Build))) : falha("sem build");
  if (!html) return textoResp(r, 404, "404 page not found");
  r.status = 200;
  // The notes are HTML shown from the program's own address. The bare sandbox gives them an opaque
  // origin and stops scripts and forms; only inline styles and data: images still load.
  r.set_header("Content-Security-Policy", "sandbox; default-src 'none'; style-src 'unsafe-inline'; img-src data:");
  // The address stays the same from build to build, so a stored copy could show the notes of an
  // earlier one.
  r.set_header("Cache-Control", "no-store");
  r.set_content(*html, "text/html; charset=utf-8");
}

// Goes from the cheap refusals to the costly checks: the state, the build number, atuReconferir,
// the package on disk, and last the private copy. Each refusal returns before the installer
// starts, and which ones also call naoPronto or atuNovoCiclo decides whether the user may retry or
// a new cycle begins.
void instalar(Pedido& p, Resposta& r) {
  atuEstado s = atuLer();
  if (!s.Pronto) return jsonResp(r, 409, json{{"erro", "a atualização ainda não está pronta"}});
  // An equal build is refused as well: with 412 installed, a ready 412 is withdrawn and 413 goes
  // on.
  if (buildAtual() >= s.Build) {
    naoPronto();
    return jsonResp(r, 409, json{{"erro", "esta versão não é mais nova que a instalada"}});
  }
  std::string resposta = atuReconferir(s);
  // The answers are matched by their exact text, here and below, so a change of wording in
  // atuReconferir must be made here too. Whatever other text comes back lets the install go on to
  // the local checks.
  if (resposta == "atualização suspensa") {
    atuSet([](atuEstado& e) {
      e.Pronto = false;
      e.Pausada = true;
    });
    return jsonResp(r, 409, json{{"erro", "o Tavik suspendeu esta atualização por enquanto; os dados continuam como estão"}});
  }
  if (resposta == "outra versão publicada") {
    naoPronto();
    atuNovoCiclo();
    return jsonResp(r, 409, json{{"erro", "saiu outra versão; o Tavik vai baixá-la e avisar"}});
  }

  std::string dir = dirDoBuild(s.Build);
  auto chaves = chavesTavik();
  // A failure to obtain the keys takes the same path as a failed check, so there is one place that
  // answers errors.
  auto digest = chaves ? atuConferirEExtrair(dir, s.SHA256, s.Assinatura, s.Build, *chaves)
                       : Resultado<std::string>(std::unexpected(chaves.error()));
  if (!digest) {
    const Erro& e = digest.error();
    // The package passed its checks and only the unpacking failed, for example on a full disk.
    // Pronto stays set, so the user can try again without a new download.
    if (erroComo<errExtracao>(e)) return jsonResp(r, 500, json{{"erro", e.msg}});
    if (erroComo<errAssinatura>(e)) {
      // Only the build and the version are filled in; they tell atuRecusar which package the
      // refusal is about.
      atuAnuncio a;
      a.build = s.Build;
      a.versao = s.Versao;
      atuRecusar(e, a);
      return jsonResp(r, 409, json{{"erro", "A atualização baixada não tem a assinatura do Tavik; não foi instalada. Avise o suporte."}});
    }
    // What remains is mostly a file that is missing or no longer matches its digest, which a new
    // download can replace.
    naoPronto();
    atuNovoCiclo();
    return jsonResp(r, 409, json{{"erro", "o arquivo da atualização mudou no disco; vou baixar de novo"}});
  }

  // what gets started is a private copy checked after it was made, never the shared file
  auto copia = atuCopiaPrivada(arqInstalador(dir), *digest);
  if (!copia) {
    naoPronto();
    atuNovoCiclo();
    return jsonResp(r, 409, json{{"erro", "o instalador mudou no disco depois de conferido; vou baixar de novo"}});
  }

  atuAviso aviso = atuAvisoLer(dir);
  // Counted and stored before the start, because the program is about to close for the installer.
  // An installer that fails to open therefore counts as an attempt too.
  aviso.tentou++;
  atuAvisoGravar(dir, aviso);
  atuSet([&](atuEstado& e) {
    if (e.Build == s.Build) e.Tentou = aviso.tentou;
  });
  logar("atualização: instalando a {}, build {} (a {}, build {}, fecha agora; {})", s.Versao, s.Build, TAVIK_VERSAO,
        buildAtual(), cortarLog(p.parametro("como")));
  if (auto ok = executarInstalador(*copia); !ok) {
    std::error_code ec;
    // The parent is the folder made by mkdtemp for this one copy. After a successful start it
    // stays, since the installer runs from it.
    fs::remove_all(caminhoFs(*copia).parent_path(), ec);
    return jsonResp(r, 500, json{{"erro", "não consegui abrir o instalador: " + ok.error().msg}});
  }
  jsonResp(r, 200, json{{"ok", true}});
}

// Takes a plain function pointer, so handlers given as lambdas must not capture anything.
Manipulador soPost(void (*f)(Pedido&, Resposta&)) {
  return [f](Pedido& p, Resposta& r) {
    if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
    f(p, r);
  };
}
}  // namespace

// Copies first and computes the digest of the copy, never of the source: a change to the shared
// file before or during the copy then shows as a mismatch. The caller owns the new folder and
// removes it if the installer does not start.
Resultado<std::string> atuCopiaPrivada(const std::string& instalador, const std::string& sha256) {
  std::string modelo = textoDoCaminho(caminhoFs(instalador).parent_path() / "instalar-XXXXXX");
  // mkdtemp replaces the six X's in modelo itself and creates the folder for its owner alone. The
  // parent folder must already exist.
  if (!::mkdtemp(modelo.data())) return falha("mkdtemp: " + textoErrno(errno));
  std::string copia = modelo + "/Tavik-Instalador.exe";
  // Each failure after mkdtemp leaves through here, so no half-made folder is left behind by an
  // early return.
  auto apagar = [&](Erro e) {
    std::error_code ec;
    fs::remove_all(caminhoFs(modelo), ec);
    return std::unexpected(std::move(e));
  };
  std::error_code ec;
  if (!fs::copy_file(caminhoFs(instalador), caminhoFs(copia), fs::copy_options::none, ec)) return apagar(Erro(ec.message()));
  // The extracted file was created with 0600, without execute permission; the copy needs it to be
  // started.
  fs::permissions(caminhoFs(copia), fs::perms::owner_all, ec);
  auto resumo = sha256Arquivo(copia);
  if (!resumo) return apagar(resumo.error());
  if (*resumo != sha256) return apagar(Erro("o instalador mudou no disco depois de conferido"));
  return copia;
}

// The text comes from the request, so only one to twelve lower-case letters reach the log and a
// line break cannot forge a second entry. "aviso" passes; "Aviso" and an empty value become
// "clique".
std::string cortarLog(std::string_view texto) {
  bool ok = !texto.empty() && texto.size() <= 12 &&
            texto.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string_view::npos;
  return ok ? std::string(texto) : "clique";
}

void atualizacaoRotas(Roteador& r) {
  r.registrar("/atualizacao/estado", [](Pedido&, Resposta& res) { jsonResp(res, 200, estadoJSON()); });
  r.registrar("/atualizacao/adiar", soPost([](Pedido&, Resposta& res) { adiar(res); }));
  // The answer says only that a new cycle was requested; what came of it is read from
  // "/atualizacao/estado".
  r.registrar("/atualizacao/verificar", soPost([](Pedido&, Resposta& res) {
                atuNovoCiclo();
                jsonResp(res, 200, json{{"ok", true}});
              }));
  r.registrar("/atualizacao/notas", [](Pedido&, Resposta& res) { notas(res); });
  r.registrar("/atualizacao/instalar", soPost(instalar));
}
