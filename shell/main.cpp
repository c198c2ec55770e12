// The program's entry: from start to exit. The only place that knows every folder.
#include <signal.h>

#include <chrono>
#include <thread>

#include "assistant/tolvi.hpp"
#include "assistant/tolvi_fila.hpp"
#include "assistant/tolvi_webhook.hpp"
#include "backup/copia_nuvem.hpp"
#include "backup/copia_nuvem_agenda.hpp"
#include "backup/copia_nuvem_comparar.hpp"
#include "backup/copia_nuvem_raizes.hpp"
#include "backup/membros.hpp"
#include "backup/trocar_chave.hpp"
#include "backup/copia_nuvem_rotas.hpp"
#include "backup/senha_seguranca.hpp"
#include "base/memoria.hpp"
#include "calendar/gagenda_config.hpp"
#include "calendar/gagenda_tarefa.hpp"
#include "cloud/atualizacao.hpp"
#include "cloud/conta.hpp"
#include "cloud/conta_revalidar.hpp"
#include "calendar/gagenda_servico.hpp"
#include "cloud/conta_rotas.hpp"
#include "cloud/copia_nuvem_estado.hpp"
#include "cloud/nuvem.hpp"
#include "cloud/nuvem_laco.hpp"
#include "cloud/relatorios_enviar.hpp"
#include "data/copias.hpp"
#include "data/copias_pastas.hpp"
#include "data/ganchos_dados.hpp"
#include "data/pasta_conta.hpp"
#include "data/pasta_decidir.hpp"
#include "data/sair_apagar.hpp"
#include "imaging/nanopix.hpp"
#include "links/encaminhar_rotas.hpp"
#include "links/encaminhar_verificar.hpp"
#include "links/envio.hpp"
#include "imaging/nanopix_tela.hpp"
#include "imaging/plataforma_linux.hpp"
#include "imaging/sopro.hpp"
#include "network/ganchos_rede.hpp"
#include "network/papel_dados.hpp"
#include "network/papel_local.hpp"
#include "network/papel_rotas.hpp"
#include "network/rede.hpp"
#include "network/rede_base.hpp"
#include "network/rede_estacao.hpp"
#include "shell/app_web.hpp"
#include "plataforma/abrir.hpp"
#include "base/arquivo.hpp"
#include "plataforma/avisar.hpp"
#include "shell/bandeja.hpp"
#include "base/config.hpp"
#include "plataforma/encerrar.hpp"
#include "plataforma/ganchos_plataforma.hpp"
#include "dictation/ganchos_ditado.hpp"
#include "shell/ganchos.hpp"
#include "shell/guarda.hpp"
#include "plataforma/inicio.hpp"
#include "shell/janela.hpp"
#include "base/log.hpp"
#include "shell/porta.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/recuperar.hpp"
#include "plataforma/relatorios.hpp"
#include "shell/rotas_programa.hpp"
#include "plataforma/segredo.hpp"
#include "base/servidor.hpp"
#include "plataforma/sistema.hpp"
#include "base/tarefas.hpp"
#include "sync/desligada.hpp"
#include "sync/ligar.hpp"
#include "sync/pagina.hpp"
#include "sync/rotas.hpp"
#include "sync/segredos.hpp"
#include "sync/sinc_estado.hpp"
#include "sync/troca.hpp"
#include "sync/volta.hpp"
#include "whatsapp/whatsapp_central_envio.hpp"
#include "whatsapp/whatsapp_config.hpp"
#include "whatsapp/whatsapp_midia.hpp"
#include "whatsapp/whatsapp_fila_avisos.hpp"
#include "whatsapp/whatsapp_fila_enviar.hpp"
#include "whatsapp/whatsapp_resumo.hpp"
#include "whatsapp/whatsapp_modelos.hpp"
#include "whatsapp/whatsapp_receber.hpp"
#include "whatsapp/whatsapp_rotas.hpp"

// The server and its routes live until the process ends: a stuck request may outlast the stop.
// Globals of the program (not of this file alone) so that they stay reachable to a leak checker.
Servidor* servidorDoPrograma = nullptr;
Roteador* roteadorDoPrograma = nullptr;

namespace {
std::string pastaBase;

// Each later folder fills its slots here as it lands.
void preencherGanchos() {
  tarefaGuardada = recuperarTarefa;
  gancho::pastaDados = pastaDados;
  gancho::pastaPerfil = pastaPerfil;
  gancho::idDaPasta = idDaPasta;
  gancho::contaPorteiro = contaPorteiro;
  gancho::contaPastaAberta = contaPastaAberta;
  gancho::contaPastaIniciar = [](bool travar) { contaPastaIniciar(pastaBase, travar); };
  gancho::contaDaBase = contaDaBase;
  gancho::apagarPendentes = apagarPendentes;
  gancho::apagarEsquecerConta = apagarEsquecerConta;
  gancho::scEsquecer = scEsquecer;
  gancho::cnConferirEstragados = cnConferirEstragados;
  resumoContaGuardar = guardarResumoConta;
  whatsappCentralGanchos();
  gancho::cnAoSair = cnAoSair;
  gancho::scChaveProtegida = [] {
    json j;
    lerJSON(arqScEstado(), j);
    return j.is_object() && j.value("chave", json()).is_string() ? j["chave"].get<std::string>() : std::string();
  };
  gancho::cnLer = [] {
    cnEstado e = cnLer();
    return CnSituacao{e.ligada, e.parada, e.erro};
  };
  gancho::cnCopiar = cnCopiar;
  // the headless run: the network role decides whether this computer receives
  gancho::resumoSemJanela = [] {
    redeLer();
    waRetirarQR(pastaDaContaMarcador);
    logar("agenda do dia seguinte: enviadas {}", rsProcessar(pastaDaContaMarcador));
    if (int n = wfProcessar(pastaDaContaMarcador); n > 0) logar("whatsapp automático: enviadas {}", n);
    waPuxarUmaVez(pastaDaContaMarcador);
  };
  encPreencherGanchos();  // the referral cards WhatsApp reads
  // a received referral's notice to the colleague: outside the referral lock, which ranks after the queue's
  encGancho::wfEncRecebido = [](const std::string& id, const std::string&, const ojson& dados) {
    emSegundoPlano("whatsapp automático", [id, conteudo = dados.dump()](std::stop_token) { wfEncRecebido(id, conteudo); });
  };
  gancho::cnAssinatura = [] { return cnAssinatura(cnLer()); };
  gancho::cnAssinaturaCopiada = cnAssinaturaCopiada;
  gancho::cnEsquecerAssinatura = cnEsquecerAssinatura;
  // the backup reads NanoPix's folder as a local one: a drive-letter path maps through the layer
  gancho::npRaiz = [] { return plataforma::arquivoLocal(npRaiz()); };
  gancho::janelasDoTavik = [] { return janelasDoTavik(pidsDoTavik(pastaPerfil())); };
  gancho::soproRaiz = [] { return plataforma::arquivoLocal(soproRaiz()); };
  auto locais = [](std::vector<std::string> v) {
    for (auto& p : v) p = plataforma::arquivoLocal(p);
    return v;
  };
  gancho::soproCandidatas = [locais] { return locais(soproCandidatas()); };
  gancho::npCandidatas = [locais] { return locais(npCandidatas()); };
  scPreencherGanchos();
  gancho::scSegredos = scSegredos;
  gancho::scParPriv = [] {
    std::lock_guard g(sincTrava);
    scCarregar();
    return scEstado.parPriv;
  };
  gancho::scGuardarParPriv = [](const std::string& protegida) {
    std::lock_guard g(sincTrava);
    scCarregar();
    scEstado.parPriv = protegida;
    return scGravarEstado();
  };
  gancho::scGuardarChaveRecebida = [](const std::string& chave) {
    std::lock_guard g(sincTrava);
    scCarregar();
    scEstado.chave = chave;
    scEstado.parPriv.clear();
    return scGravarEstado();
  };
  gancho::gravarDadosTroca = gravarDadosTroca;
  gancho::aplicarMudancasDaPaginaComo = aplicarMudancasDaPaginaComo;
  gancho::avisar = [](const std::string& titulo, const std::string& texto) { avisar(texto, titulo); };
  gancho::provarPorta = [](const std::string& e, const std::string& b) { return provarPorta(e, b); };
  gancho::abrirJanela = [](const std::string& url, const std::string& p) { ::abrirJanela(url, p); };
  gancho::janelasFechar = janelasFechar;
  gancho::abrirPasta = abrirPasta;
  gancho::inicioComSistema = inicioComWindows;
  gancho::definirInicioComSistema = definirInicioComWindows;
  gancho::reabrirPrograma = reabrirPrograma;
  gancho::pastaBackupsPronta = pastaBackupsPronta;
  gancho::pastaBase = [] { return ::pastaBase(); };
  gancho::nuvemServidor = nuvemServidor;
  gancho::relatar = relatar;
  gancho::semRelatorios = contaSemRelatorios;
  gancho::contaComToken = contaComToken;
  gancho::relatoriosEnviar = relatoriosEnviar;
  gancho::buildAtual = buildAtual;
  contaRevogadoAviso = contaRevogadoConferir;
  papelConferidoAnotar = papelAnotar;
  papelDoLogin = papelDoLoginConferido;
  gancho::papel = papel;
  gancho::tolviTravarTroca = tolviTravarTroca;
  gancho::tolviWebhooksAtivos = [] { return tolviWebAtivo.load(); };
  gancho::arqTolviFila = arqTolviFila;
  gancho::tolviEventosDe = tolviEventosDe;
  gancho::tolviEnfileirar = tolviEnfileirar;
  gancho::redePapelLocal = redePapelLocal;
  gancho::papelDoPedido = papelDoPedido;
  gancho::loginTitular = loginTitular;
  gancho::recusarPeloLoginLocal = recusarPeloLoginLocal;
  gancho::recusarClinicaDaRecepcao = recusarClinicaDaRecepcao;
  gancho::recepcaoSemBase = recepcaoSemBase;
  gancho::registroDaRecepcao = [](const std::string& k, const std::string& id, const std::string& salvo, bool existia,
                                  bool soReceitas, const std::string& guardado) {
    return registroDaRecepcao(k, id, salvo, existia, soReceitas, guardado);
  };
  gancho::registroParaRecepcao = [](const std::string& k, const std::string& id, const std::string& registro,
                                    bool soReceitas) -> std::optional<std::string> {
    auto [v, fica] = registroParaRecepcao(k, id, registro, soReceitas);
    if (!fica) return std::nullopt;
    return v;
  };
  gancho::recepcaoSoRecGravado = recepcaoSoRecGravado;
  gancho::dadosParaRecepcao = dadosParaRecepcao;
  gancho::dadosDaRecepcao = dadosDaRecepcao;
  gancho::dadosComLinkGravado = dadosComLinkGravado;
  gancho::gaLargarNaConfig = gaLargarNaConfig;
  gancho::gaAcordar = gaPassadaAcordar;
  gancho::gaAoTrocarPasta = gaAoTrocarPasta;
  gancho::scLigadaArquivo = scLigadaArquivo;  // the file alone: a status poll never waits on sincTrava
  gancho::scDesligar = [] { return scDesligar(false); };  // this computer only: the journal stays
  gancho::scLigar = scLigar;
  gancho::scSegurarVarredura = scSegurar;
  gancho::gaSincBoa = gaSincBoa;
  gancho::scVoltaJa = [](std::stop_token) -> Resultado<bool> {
    ScFeito r = scVolta(false);
    if (r.erro && ehScEmAndamento(*r.erro)) return false;
    if (r.erro) return std::unexpected(*r.erro);
    return true;
  };
  gancho::scDadosTrocadosSoAqui = [] {
    scDadosTrocadosSoAqui();
    return Resultado<void>{};
  };
  gancho::tolviConfigLigada = [] {
    auto c = tolviCfgAtual();
    return c && c->ligado;
  };
  waGancho::avisos = [] {
    auto v = wfAvisosTela();
    return v.empty() ? json(nullptr) : json(v);
  };
  // the per-minute work of the later folders, in its order
  gancho::minuto = [] {
    rsProcessar(pastaDaContaMarcador);
    wfProcessar(pastaDaContaMarcador);
    waModelosNovos(pastaDaContaMarcador);
    waMidiaVarrer(false);
  };
}

// The open folder's network configuration decides: its base opens, any other closes, and a
// station's proxy is built anew from its record.
void redeConformePasta() {
  redeLer();
  estacaoProxyEsquecer();
  baseParar();
  if (papel() != "base" || !roteadorDoPrograma) return;
  auto* roteador = roteadorDoPrograma;
  if (auto r = baseIniciar([roteador](Pedido& p, Resposta& r) { roteador->servir(p, r); }); !r)
    logar("rede: {}", r.error().msg);
}

std::string perfil() { return gancho::pastaPerfil ? gancho::pastaPerfil() : pastaBase + "/perfil"; }

void abrirJanela() {
  if (gancho::abrirJanela) gancho::abrirJanela(urlDaJanela(), perfil());
}

// The per-minute task: the automatic senders, when an account is open here.
void tarefaDoMinuto() {
  emSegundoPlano("envios de cada minuto", [](std::stop_token st) {
    while (dormir(st, std::chrono::seconds(60))) {
      bool semConta = gancho::contaPorteiro && gancho::contaPorteiro();
      bool recepcao = gancho::recepcaoSemBase && gancho::recepcaoSemBase();
      if (!semConta && !recepcao && gancho::minuto)
        recuperarTarefa("envios de cada minuto", gancho::minuto);
    }
  });
}

int resumoSemJanela() {
  if (gancho::provarPorta && gancho::provarPorta(endereco(), pastaBase) == 1) return 0;
  if (gancho::contaPastaIniciar) gancho::contaPastaIniciar(true);
  if (gancho::contaPastaAberta && !gancho::contaPastaAberta()) {
    logar("agenda do dia seguinte: sem conta aberta neste computador");
    return 0;
  }
  if (gancho::resumoSemJanela) gancho::resumoSemJanela();
  return 0;
}

// Another instance of the program already serves the port: it opens the window instead.
bool jaAberto() {
  if (!gancho::provarPorta) return false;
  switch (gancho::provarPorta(endereco(), pastaBase)) {
    case 1:
      logar("já estava aberto; nova janela");
      if (gancho::contaPastaIniciar) gancho::contaPastaIniciar(false);
      segredoDefinir(segredoSessao(gancho::pastaDados()));
      abrirJanela();
      return true;
    case 2:
      logar("porta: outro programa respondeu na porta {} sem a prova do Tavik; janela não aberta",
            porta());
      gancho::avisar("Tavik",
                     "Outro programa está usando a porta do Tavik neste computador (pode ser o Tavik "
                     "aberto por outro usuário do Windows). Por segurança, o Tavik não abriu a "
                     "janela.\n\nSe for o Tavik de outro usuário, peça para ele sair do Tavik (ícone "
                     "perto do relógio → Sair do Tavik). Se não souber o que é, reinicie o computador "
                     "e abra o Tavik de novo.");
      return true;
    default:
      return false;
  }
}

Resultado<void> abrirOuvinte(Servidor& srv, bool reaberto) {
  int numero = 0;
  try {
    numero = std::stoi(porta());
  } catch (const std::exception&) {
    return falha("porta inválida: " + porta());
  }
  Resultado<void> r;
  for (int tentativa = 0; tentativa < (reaberto ? 61 : 1); ++tentativa) {
    if (tentativa > 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    r = srv.abrir("127.0.0.1", numero);
    if (r) break;
  }
  return r;
}

int principal(int argc, char** argv) {
  pastaBase = migrarNome(pastaBaseSistema());
  (void)criarPasta(pastaBase);
  bool logAberto = logAbrir(pastaBase + "/tavik.log");
  preencherGanchos();
  // the program's background tasks: stopped and joined before principal returns, while every
  // static they read still stands
  Tarefas tarefas;

  // the page's script nonce is made once; without a random source the program cannot start
  if (auto nonce = iniciarNonce(); !nonce) {
    logar("{}", nonce.error().msg);
    return 1;
  }

  std::string modo = argc > 1 ? argv[1] : "";
  if (modo == "--resumo") return resumoSemJanela();
  bool reaberto = modo == "--reaberto";
  if (!reaberto && jaAberto()) return 0;

  // never deleted: request threads may still run while the process exits
  auto* srv = servidorDoPrograma = new Servidor(limitesLocais());
  if (auto r = abrirOuvinte(*srv, reaberto); !r) {
    gancho::avisar("Tavik", "O Tavik não conseguiu abrir: a porta " + porta() +
                                " deste computador está sendo usada por outro programa.\n\n" +
                                r.error().msg);
    return 1;
  }

  if (gancho::contaPastaIniciar) gancho::contaPastaIniciar(true);
  if (gancho::apagarPendentes) gancho::apagarPendentes(pastaBase);
  segredoDefinir(reaberto ? segredoSessao(gancho::pastaDados()) : segredoRenovar(gancho::pastaDados()));

  // every hook is in place before the first request can arrive
  gancho::aoAbrirConta = [] {
    segredoDefinir(segredoSessao(gancho::pastaDados()));
    redeConformePasta();
    waRetirarQR(pastaDaContaMarcador);
    if (waGancho::receberAcordar) waGancho::receberAcordar();
    segredoAnunciar(gancho::pastaDados());
    tolviRecarregar();
    tolviAcordar.acordar();
    emSegundoPlano("janela", [](std::stop_token st) {
      if (dormir(st, std::chrono::milliseconds(900))) abrirJanela();
    });
  };
  gancho::aoSairDaConta = [](bool tomarSegredo) {
    redeConformePasta();  // the folder left for has a network configuration of its own
    if (!tomarSegredo) return;
    segredoDefinir(segredoSessao(gancho::pastaDados()));
    segredoAnunciar(gancho::pastaDados());
  };

  // the clinic network's configuration of the open folder, before its routes exist
  redeLer();
  auto* roteador = roteadorDoPrograma = new Roteador;
  registrarRotas(*roteador, pastaBase, arvoreEmbutida());
  gancho::servirDaBase = [roteador](Pedido& p, Resposta& r) { return servirDaBase(*roteador, p, r); };
  redeConformePasta();

  std::vector<std::string> origens = {"http://" + endereco(), "http://localhost:" + porta()};
  srv->iniciar(protegido(origens, *roteador, recuperar(despachante(*roteador))));

  // the background tasks of the other subsystems, in their order
  envioIniciar();
  std::jthread laco = nuvemIniciar();
  std::jthread copias = cnIniciar();
  scIniciar();
  gaIniciar();

  logar("Tavik iniciado em http://{}/", endereco());
  segredoAnunciar(gancho::pastaDados());
  abrirJanela();
  tarefaDoMinuto();

  lacoBandeja([srv] {
    if (gancho::janelasFechar) gancho::janelasFechar(perfil());
    baseParar();
    if (reinicioPedido().load()) {
      srv->parar(std::chrono::seconds(5));
    } else {
      if (gancho::cnAoSair) gancho::cnAoSair();
      // the requests in flight end before the state they use goes; a stuck one is not waited for
      srv->parar(std::chrono::seconds(2));
    }
  });

  copias = std::jthread();  // stops and joins the backup scheduler
  laco = std::jthread();  // stops and joins the cloud loop, when it runs
  tarefas.parar();

  if (reinicioPedido().load() && gancho::reabrirPrograma) {
    (void)gancho::reabrirPrograma();
  } else {
    logar("Tavik encerrado");
  }
  if (logAberto) logFechar();
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  // Left alone, glibc raises its threshold for mapping a block by itself to the largest block
  // freed (loading a large clinic frees pieces of tens of MB) and from then on keeps up to twice
  // that unused in every thread's arena: the program's resident size would grow with every
  // request thread that once served the document. A fixed threshold gives large buffers back
  // as they are freed.
  mapearBuffersGrandesAParte();
  try {
    return principal(argc, argv);
  } catch (const std::exception& e) {
    logar("pânico: {}", e.what());
    if (gancho::relatar) gancho::relatar(std::string(relTipoPrograma), "principal", e.what(), pilhaCurta(), "");
    throw;
  }
}
