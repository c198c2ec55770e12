#include "shell/rotas_programa.hpp"

#include <functional>
#include <vector>

#include "cloud/atualizacao.hpp"
#include "cloud/conta_rotas.hpp"
#include "cloud/uso.hpp"
#include "cloud/videos.hpp"
#include "data/copias.hpp"
#include "data/rotas_dados.hpp"
#include "data/sair_apagar.hpp"
#include "data/tomografias.hpp"
#include "dictation/ia_nativa_rotas.hpp"
#include "imaging/nanopix_rotas.hpp"
#include "network/rede_rotas.hpp"
#include "nfse/rotas.hpp"
#include "shell/instalar_modelo.hpp"
#include "shell/janela_linux.hpp"
#include "shell/porta.hpp"
#include "shell/relatorios.hpp"
#include "shell/rotas_sistema.hpp"
#include "signing/assinatura.hpp"

void registrarRotas(Roteador& r, const std::string& pastaBase, const ArvoreApp& arvore) {
  using Registrador = std::function<void(Roteador&)>;
  const std::vector<Registrador> tabela = {
      // the other instance's proof and the window's wait for the server: before any secret
      [&](Roteador& r) { r.registrar("/tavik-ping", tavikPing(pastaBase), Acesso::aberta); },
      sairApagarRotas,   // "/conta/sair-apagar"
      backupRota,        // "/backup", the secret also in "k"
      abrirBackupsRota,  // "/abrir-backups"
      [&](Roteador& r) { instalarModeloRota(r, pastaBase); },  // "/instalar-modelo"
      tomografiasRotas,  // "/tomografias/"
      copiasRotas,       // local backups "/copias/"
      dadosRotas,        // clinic data "/dados"
      janelaRotas,       // "/sistema/grafico"
      contaRotas,        // "/conta/": state, sign-in and out, password, computers, switches
      relatoriosRotas,   // "/conta/erro"
      usoRotas,          // "/uso/contar"
      atualizacaoRotas,  // "/atualizacao/": state, deferral, check, notes, install
      videosRotas,       // "/videos/lista"
      sistemaRotas,      // "/sistema/sessao", "/sistema/sair", "/sistema/inicio"
      nanopixRotas,      // "/nanopix/": NanoPix's radiographs
      // native AI: the page's image model run here, its files also from the base folder
      [&](Roteador& r) { iaNativaRotas(r, pastaBase); },  // "/ia/nativa/"
      assinaturaRotas,   // "/assinatura/": professionals' certificates and PDF signatures
      nfseRotas,         // "/nfse/": NFS-e setup, issuing, lookup, DANFSe and cancellation
  };
  for (const auto& registrar : tabela) registrar(r);
  appRotas(r, arvore, pastaBase);  // "/": the embedded web application
  redeRotas(r);                     // "/rede/": the clinic network
}
