#include "shell/rotas_programa.hpp"

#include <functional>
#include <vector>

#include "assistant/tolvi_painel.hpp"
#include "backup/copia_nuvem_rotas.hpp"
#include "backup/membros.hpp"
#include "calendar/gagenda_rotas.hpp"
#include "cloud/atualizacao.hpp"
#include "cloud/conta_rotas.hpp"
#include "cloud/uso.hpp"
#include "cloud/videos.hpp"
#include "data/copias.hpp"
#include "data/rotas_dados.hpp"
#include "data/sair_apagar.hpp"
#include "data/tomografias.hpp"
#include "dictation/ia_nativa_rotas.hpp"
#include "dictation/voz_rotas.hpp"
#include "imaging/alliage_rotas.hpp"
#include "imaging/nanopix_cliques.hpp"
#include "imaging/nanopix_rotas.hpp"
#include "imaging/ponte_sensor.hpp"
#include "imaging/sopro_rotas.hpp"
#include "links/agendar.hpp"
#include "links/area_colega.hpp"
#include "links/contrarref.hpp"
#include "links/encaminhar_rotas.hpp"
#include "links/envio_rotas.hpp"
#include "links/formularios_rotas.hpp"
#include "links/ia_nuvem.hpp"
#include "links/instagram_nuvem.hpp"
#include "links/notif.hpp"
#include "network/rede_rotas.hpp"
#include "nfse/rotas.hpp"
#include "plataforma/ganchos_plataforma.hpp"
#include "shell/instalar_modelo.hpp"
#include "shell/janela.hpp"
#include "shell/porta.hpp"
#include "plataforma/relatorios.hpp"
#include "shell/rotas_sistema.hpp"
#include "signing/assinatura.hpp"
#include "sync/rotas.hpp"
#include "signing/govbr.hpp"
#include "whatsapp/whatsapp_resumo_rotas.hpp"
#include "whatsapp/whatsapp_rotas.hpp"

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
      copiaNuvemRotas,   // cloud backup: "/copias/nuvem/", "/copias/senha-nova/conferir", "/sistema/nuvem/comparar"
      membrosRotas,      // members "/conta/membros…" and the data key's hand-over "/sinc/pedir-chave…"
      sincronizarRotas,  // sync: "/sinc/estado", "/sinc/ligar", "/sinc/desligar", "/sinc/conta", "/sinc/agora"…
      usoRotas,          // "/uso/contar"
      atualizacaoRotas,  // "/atualizacao/": state, deferral, check, notes, install
      videosRotas,       // "/videos/lista"
      sistemaRotas,      // "/sistema/sessao", "/sistema/sair", "/sistema/inicio"
      // WhatsApp: settings, sending, and what later parts of the module register
      [](Roteador& r) { whatsappRotas(r, pastaDaContaMarcador); },  // "/whatsapp/"
      // next-day digest: "/whatsapp/resumos", "/whatsapp/texto"
      [](Roteador& r) { resumoRotas(r, pastaDaContaMarcador); },
      nanopixRotas,      // "/nanopix/": NanoPix's radiographs
      soproRotas,        // "/sopro/": SOPRO Imaging's radiographs
      alliageRotas,      // "/alliage/": Intraoral Sensor's radiographs
      nanopixCliquesRotas,  // "/sensor/nanopix/": where NanoPix is clicked, its teaching
      ponteSensorRotas,     // "/sensor/": the acquisition program in use and its choice
      // native AI: the page's image model run here, its files also from the base folder
      [&](Roteador& r) { iaNativaRotas(r, pastaBase); },  // "/ia/nativa/"
      vozRotas,          // "/voz/": dictation
      tolviRotas,        // "/tolvi/": the assistant's panel; the first call starts its relay
      encaminharRotas,   // referrals "/encaminhar/": cards, received referrals, opt-ins; starts their poll
      contrarrefRotas,   // counter-referrals "/encaminhar/contrarref/": sealed reports by secure link
      areaColegaRotas,   // colleague area "/encaminhar/area-estado" and the relay "/encaminhar/area/"
      formulariosRotas,  // patient forms "/formularios/": sealed packages, answers; starts their poll
      envioRotas,        // exam delivery "/envio/": settings, orders and their links, received exams
      iaNuvemRotas,      // cloud AI "/ia/nuvem/": the page's objects to the vendor's AI steps
      instagramRotas,    // "/instagram/": the clinic's Instagram link through the vendor's service
      notifRotas,        // notifications "/notif/srv": the vendor's notice queue, stations read only
      agendarRotas,      // booking links "/agendar/": the vendor's booking-link API, its address
      assinaturaRotas,   // "/assinatura/": professionals' certificates and PDF signatures
      govbrRotas,        // "/assinatura/govbr/": documents signed by hand in the gov.br signer
      gagendaRotas,      // Google Calendar "/gagenda/": status, sign-in and its return, bindings
      nfseRotas,         // "/nfse/": NFS-e setup, issuing, lookup, DANFSe and cancellation
  };
  for (const auto& registrar : tabela) registrar(r);
  appRotas(r, arvore, pastaBase);  // "/": the embedded web application
  redeRotas(r);                     // "/rede/": the clinic network
}
