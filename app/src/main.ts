// The application script: mounts the page, wires the screens to its one state object and starts
// the talk with the program.
import { nothing, render } from "lit-html";

import { idDoAparelho, lerCopia, loja } from "./armazenamento";
import { criarCarregador, meiosDoNavegador } from "./bibliotecas";
import { aplicarAparencia, escolher, preferencia, type Preferencia } from "./casca/aparencia-pagina";
import { conferirPin, PIN_ERRADO } from "./casca/bloqueio";
import { instalarClica } from "./casca/clica";
import { Avisos, Redesenho } from "./casca/desenho";
import { bloqueado, estado, papelAtual, profissionais, seguranca, travado, type Conteudo } from "./casca/estado";
import { Folha } from "./casca/folha";
import { instalarGuardas, type Conversa } from "./casca/links";
import { Memo } from "./casca/memo";
import { instalarTeclado } from "./casca/teclado";
import { Ditado } from "./ditado/ditado";
import { raAnotar } from "./registros/acessos";
import type { Obj } from "./registros/json";
import { dataLocal } from "./registros/relogio";
import { iniciarCelular } from "./celular/pagina";
import { ligarDesktop } from "./servidor/desktop";
import { daConta, idsMudados, type Pagina } from "./servidor/estado";
import { ligarAutomaticas } from "./servidor/wa-automaticas";
import { lerWaEstado } from "./servidor/whatsapp";
import type { CriarPdf } from "./telas/documentos/pdf";
import { remove, removeVarios, save, saveSoon, saveVarios } from "./servidor/gravar";
import { telaAba } from "./telas/aba";
import { telaAjuda } from "./telas/ajuda";
import { listaDeAvisos } from "./telas/avisos";
import { barra } from "./telas/barra";
import { telaBloqueio, telaCarregando, telaSobreposicao } from "./telas/cartoes";
import { secaoAtual, telaConfig, telaEstreita } from "./telas/config";
import { conteudoDaFolha } from "./telas/folha-pagina";
import { TELAS, TELAS_A_PARTE, juntarTratadores } from "./telas/indice";
import { ABAS_PACIENTE } from "./telas/paciente/abas";
import { govConfTodos } from "./telas/documentos/govbr";
import { nfsePronta } from "./telas/nfse/servico";
import { pixConfigurado } from "./telas/paciente/pagamentos";
import type { Ctx } from "./telas/tela";
import { pdfDoRelatorio } from "./telas/documentos/ver";
import { imagensDasPaginas } from "./telas/documentos/relatorio-link";
import { definirPaginasRelatorio, definirPdfRelatorio } from "./servidor/area-colega-ciclo";
import { salvarPaciente } from "./telas/paciente/estado";
import { rodadaImagens, type MeiosPoll } from "./telas/radiografias/poll-programas";
import { fecharVisor } from "./telas/radiografias/visor";
import { fecharTomografia } from "./telas/tomografia/aba";
import type { Paciente } from "./registros/tipos-paciente";

const bibliotecas = criarCarregador(
  __TAVIK_BIBLIOTECAS__,
  estado.config,
  meiosDoNavegador(document, globalThis as unknown as Record<string, unknown>),
);
const folha = new Folha(document.getElementById("sheet")!);

const memo = new Memo(() => dataLocal(Date.now()));

const digitando = (): boolean => {
  const a = document.activeElement;
  return (a instanceof HTMLInputElement || a instanceof HTMLTextAreaElement) && !!document.getElementById("app")?.contains(a);
};

/** Redraws are held while the user types or a sheet is open. */
// a settings section shown in the sheet stays live: it shows state that changes while it is open
const desenho = new Redesenho(desenharPagina, () => digitando() || (folha.aberta && estado.folha !== "secao"));
const desenhar = () => desenho.agora();
const pedirDesenho = () => desenho.pedir();

/** Notices show at once in their own region; the rest of the page follows the rule above. */
function desenharAvisos() {
  const regiao = document.getElementById("avisos");
  if (regiao) render(listaDeAvisos(avisos.lista), regiao);
}
const avisos = new Avisos(desenharAvisos, desenho);
const avisar: Ctx["avisar"] = (texto, ms, acao) => avisos.avisar(texto, ms, acao);

function desenharPagina() {
  const app = document.getElementById("app");
  const nav = document.querySelector<HTMLElement>("nav.tabs");
  if (!app || !nav) return;
  if (!app.dataset.montado) {
    // the skeleton of the page file stays until the first draw replaces it
    app.replaceChildren();
    app.dataset.montado = "1";
  }
  const desktop = estado.desktop;
  const carregando = estado.fase === "carregando";
  app.toggleAttribute("aria-busy", carregando);
  app.toggleAttribute("inert", carregando && !folha.aberta);
  const semBarra = carregando || bloqueado() || estado.tela !== null || !!desktop?.c.sobreposicao;
  // the program's overlays (session refused, program closed) come even before the data
  render(
    desktop?.c.sobreposicao ? telaSobreposicao(desktop.c.sobreposicao)
    : carregando ? telaCarregando()
    : estado.tela ? TELAS_A_PARTE[estado.tela].desenhar(ctx)
    : bloqueado() ? telaBloqueio()
    : estado.aba === "ajuda" ? telaAjuda(ctx)
    : estado.aba === "config" ? telaConfig(ctx)
    : telaAba(ctx),
    app,
  );
  render(semBarra ? nothing : barra(), nav);
  nav.hidden = semBarra;
  app.classList.toggle("com-barra", !semBarra);
  if (estado.folha) render(conteudoDaFolha(estado.folha, ctx), folha.dentro);
  desenharAvisos();
}

function abrirFolha(c: Conteudo, titulo: string, aoFechar?: () => void) {
  // a new sheet is drawn on new fields: nothing typed into the one before is shown again
  render(nothing, folha.dentro);
  estado.folha = c;
  folha.abrir(titulo, () => {
    estado.folha = null;
    // a closed sheet keeps nothing it showed (a recovery key, a typed password) in the page
    render(nothing, folha.dentro);
    aoFechar?.();
    desenho.liberar();
  });
  desenhar();
  folha.focarPrimeiro();
}

function irPara(aba: string, secao?: string) {
  estado.aba = aba;
  if (secao) estado.secao = secao;
  estado.maisAberto = false;
  folha.fechar();
  desenhar();
  const alvo = document.querySelector<HTMLElement>(`nav.tabs [data-aba="${aba}"][role="tab"]`);
  if (alvo?.offsetParent) alvo.focus();
  else document.getElementById("app")?.focus();
}

/** The program behind the page; undefined in the plain browser. */
const programa = () => estado.desktop?.c;

const ctx: Ctx = {
  db: () => (estado.fase === "pronto" ? programa()?.db : undefined),
  versao: (k) => programa()?.versoes[k] ?? 0,
  mudados: (k, desde) => {
    const c = programa();
    return c ? idsMudados(c, k, desde) : null;
  },
  salvar: (k, rec) => estado.desktop && save(estado.desktop.c, k, rec),
  salvarVarios: (k, recs, o) => estado.desktop && saveVarios(estado.desktop.c, k, recs, o),
  salvarLogo: (k, rec) => estado.desktop && saveSoon(estado.desktop.c, k, rec),
  apagar: (k, id) => estado.desktop && remove(estado.desktop.c, k, id),
  apagarVarios: (k, ids) => estado.desktop && removeVarios(estado.desktop.c, k, ids),
  desenhar: () => desenhar(),
  pedirDesenho: () => pedirDesenho(),
  avisar,
  irPara: (aba, secao) => irPara(aba, secao),
  abrirFolha: (titulo, conteudo, aoFechar) => abrirFolha(conteudo, titulo, aoFechar),
  fecharFolha: () => folha.fechar(),
  memo,
  papel: () => papelAtual(),
  profissionais: () => profissionais(),
  login: () => pagina.login(),
  agora: () => Date.now(),
  biblioteca: (nome) => usarBiblioteca(nome),
  anotarAcesso: (e) => anotarAcesso(e),
  situacao: () => ({
    copiaErro: programa()?.BKP.estado ?? "",
    copiaUltima: programa()?.BKP.ult ?? 0,
    envioErro: programa()?.RD.erro ?? "",
    soCopia: !!programa()?.DADOS.copia,
  }),
  programa,
};
definirPdfRelatorio(pdfDoRelatorio(ctx));
definirPaginasRelatorio((pdf, folga) => imagensDasPaginas(ctx, pdf, folga));

/** An event of this device's access log; nothing while the data is a saved copy. */
function anotarAcesso(e: Parameters<Ctx["anotarAcesso"]>[0]) {
  const c = programa();
  if (!c) return;
  const rec = raAnotar(c.db.acessos, e, {
    agora: Date.now(),
    aparelho: idDoAparelho(loja()),
    nomeAparelho: c.RD.nome || "Computador",
    dadosProntos: c.DADOS.ok && !c.DADOS.copia,
  });
  if (rec) save(c, "acessos", rec);
}

/** The screens' handlers, given the context. */
const comCtx = (tabela: ReturnType<typeof juntarTratadores>) =>
  Object.fromEntries(Object.entries(tabela).map(([n, f]) => [n, (el: HTMLElement, e: Event) => f(el, ctx, e)]));
const acoesDasTelas = comCtx(juntarTratadores("acoes"));
const formulariosDasTelas = comCtx(juntarTratadores("formularios"));
const camposDasTelas = comCtx(juntarTratadores("campos"));

const ditado = new Ditado({
  ctx,
  programa,
  celular: () => estado.config === "celular",
  recepcao: () => papelAtual() === "recepcao",
  ort: () => bibliotecas.endereco("onnxruntime"),
});
const ditar = () => void ditado.alternar();

const nomesDeTema: Record<string, string> = { "": "Tema igual ao do sistema", claro: "Tema claro", escuro: "Tema escuro" };

const acoesDaPagina: Record<string, (el: HTMLElement, e: MouseEvent) => void> = {
  aba: (el) => irPara(el.dataset.aba ?? "inicio"),
  mais: () => {
    estado.maisAberto = !estado.maisAberto;
    desenhar();
    document.querySelector<HTMLElement>(".menu-mais button")?.focus();
  },
  ajuda: () => irPara("ajuda"),
  config: () => irPara("config"),
  secao: (el) => {
    irPara("config", el.dataset.secao);
    if (telaEstreita()) abrirFolha("secao", secaoAtual().titulo);
  },
  ir: (el) => irPara(el.dataset.aba ?? "inicio", el.dataset.secao || undefined),
  artigo: (el) => {
    estado.pergunta = el.dataset.pergunta ?? "";
    irPara("ajuda");
  },
  ditar,
  novidades: () => abrirFolha("novidades", "O que tem de novo"),
  "fechar-folha": () => folha.fechar(),
  recarregar: () => location.reload(),
  sair: () => {
    estado.entrada = null;
    estado.erroBloqueio = "";
    folha.fechar();
    desenhar();
  },
  aviso: (el) => avisos.acionar(Number(el.dataset.id)),
  preferencia: (el) => {
    const p = el.dataset.pref as Preferencia;
    const valor = (el as HTMLInputElement).value;
    if (preferencia(p) === valor) return;
    const antes = escolher(p, valor);
    desenhar();
    if (p === "tema")
      avisar(`${nomesDeTema[valor]} escolhido.`, 8000, {
        rotulo: "Desfazer",
        f: () => {
          escolher("tema", antes);
          desenhar();
        },
      });
  },
};
for (const nome of [...Object.keys(acoesDasTelas), ...Object.keys(ditado.acoes)])
  if (nome in acoesDaPagina) throw new Error(`tratador repetido: ${nome}`);
instalarClica(document, { ...acoesDaPagina, ...acoesDasTelas, ...ditado.acoes });
// an edit of dictated words teaches the corrections
document.addEventListener("change", (e) => ditado.campoMudou(e.target));

document.addEventListener("input", (e) => {
  const el = e.target as HTMLInputElement;
  const daTela = camposDasTelas[el.dataset.campo ?? ""];
  if (daTela) return daTela(el, e);
  if (el.dataset.campo === "pergunta") estado.pergunta = el.value;
  else if (el.dataset.campo === "busca") estado.busca = el.value;
  else return;
  desenhar();
});
document.addEventListener("focusout", () => setTimeout(() => desenho.liberar()));
document.addEventListener("submit", (e) => {
  const f = e.target as HTMLFormElement;
  const daTela = formulariosDasTelas[f.dataset.form ?? ""];
  if (daTela) {
    e.preventDefault();
    return daTela(f, e);
  }
  if (f.dataset.form !== "entrar") return;
  e.preventDefault();
  const dadosForm = new FormData(f);
  void conferirPin(seguranca(), String(dadosForm.get("usuario") ?? ""), String(dadosForm.get("pin") ?? "")).then((quem) => {
    estado.entrada = quem;
    estado.erroBloqueio = quem ? "" : PIN_ERRADO;
    if (!quem) f.querySelector<HTMLInputElement>('[name="pin"]')!.value = "";
    desenhar();
    if (quem) document.getElementById("app")?.focus();
  });
});

instalarTeclado(document, {
  travado,
  ajuda: () => irPara("ajuda"),
  busca: () => abrirFolha("busca", "Buscar"),
  ditar,
  fechar: () => {
    if (folha.aberta) {
      folha.fechar();
      return true;
    }
    if (fecharVisor() || fecharTomografia()) {
      desenhar();
      return true;
    }
    if (estado.maisAberto) {
      estado.maisAberto = false;
      desenhar();
      return true;
    }
    return false;
  },
});

// A library for a feature: on failure the user reads why.
async function usarBiblioteca(nome: string): Promise<unknown> {
  try {
    return await bibliotecas.carregar(nome);
  } catch (e) {
    avisar(e instanceof Error ? e.message : String(e));
    return null;
  }
}

// The number and text go in the query; the body would be a file to save and put on the clipboard.
async function abrirConversa(c: Conversa): Promise<boolean> {
  const q = new URLSearchParams({ para: c.para, texto: c.texto });
  const r = await fetch(`/whatsapp/abrir?${q.toString()}`, { method: "POST" });
  return r.ok;
}

const pagina: Pagina = {
  desenhar() {
    if (programa()?.DADOS.ok) estado.fase = "pronto";
    desenhar();
  },
  dadosMudaram: pedirDesenho,
  avisar: (texto, ms) => avisar(texto, ms),
  tela(nome) {
    estado.tela = nome;
    estado.fase = "pronto";
    desenhar();
  },
  contaEstado(r: Obj) {
    const p = r.papel;
    estado.papel = p === "recepcao" || p === "dentista" ? p : "titular";
    estado.membro = typeof r.membroNome === "string" ? r.membroNome : "";
    desenhar();
  },
  fecharJanela: () => window.close(),
  recarregar: () => location.reload(),
  substituir(texto) {
    document.body.replaceChildren(document.createTextNode(texto));
  },
  login: () => ({
    papel: papelAtual(),
    usuario: estado.entrada?.papel === "recepcao" ? estado.entrada.nome : papelAtual() === "recepcao" ? estado.membro || undefined : undefined,
    profAtual: estado.entrada?.papel === "dentista" ? estado.entrada.nome : undefined,
    variosProfs: profissionais().length > 1,
    membro: estado.membro || undefined,
  }),
  area: () => estado.aba,
  estadosUso: () => [
    ...(pixConfigurado(programa()?.db.config) ? (["estado.pix"] as const) : []),
    ...(nfsePronta(programa()) ? (["estado.nfse"] as const) : []),
  ],
};

function iniciar() {
  aplicarAparencia();
  // the phone talks to the vendor's service itself: its own screens until it is unlocked
  if (estado.config === "celular") {
    void iniciarCelular(document, (nome) => bibliotecas.carregar(nome));
    return;
  }
  for (const t of [...TELAS, ...ABAS_PACIENTE]) t.instalar?.(ctx);
  instalarGuardas(document, window, estado.config === "desktop" ? abrirConversa : undefined);
  if (estado.config === "desktop") {
    const d = ligarDesktop(pagina);
    estado.desktop = d;
    void ditado.ligarChamada();
    // the Conversas tab and the AI alarm follow the program's WhatsApp state
    d.c.rotinas.definir("waEstado", daConta(d.c, () => lerWaEstado(d.c).then(() => desenhar())));
    void d.c.rotinas.agora("waEstado");
    // the automatic messages and the digests: the page computes them, the program sends them
    ligarAutomaticas(d.c, { pdf: async () => ((await bibliotecas.carregar("jspdf")) as { jsPDF: CriarPdf } | null)?.jsPDF ?? null });
    d.c.rotinas.definir("govbrConferir", async () => {
      const mudados = await govConfTodos(d.c.amb.fetch, () => Object.values(d.c.db.patients), new Date(d.c.amb.agora()).toISOString());
      if (mudados.length) saveVarios(d.c, "patients", mudados);
    });
    const meiosImagens: MeiosPoll = {
      buscar: d.c.amb.fetch,
      agora: () => d.c.amb.agora(),
      config: (f) => d.c.db.config[f] as Record<string, unknown> | undefined,
      pacientes: () => d.c.db.patients as Record<string, Paciente>,
      salvar: (p) => salvarPaciente(ctx, p),
    };
    const rodadaSePronta = async (antigas: boolean) => {
      if (!d.c.DADOS.ok || d.c.DADOS.copia) return;
      if (await rodadaImagens(meiosImagens, antigas)) desenhar();
    };
    d.c.rotinas.definir("imagens", () => rodadaSePronta(false));
    d.c.rotinas.definir("imagensAntigas", () => rodadaSePronta(true));
  } else {
    // the plain browser never talks to a local program: its data live in this browser
    const copia = lerCopia(loja());
    const pacientes = copia?.patients;
    estado.pacientesNaCopia = pacientes && typeof pacientes === "object" ? Object.keys(pacientes).length : 0;
    estado.fase = "pronto";
  }
  desenhar();
}

// For the console and the end-to-end tests.
(globalThis as Record<string, unknown>).tavik = {
  versao: __TAVIK_VERSAO__,
  configuracao: estado.config,
  bibliotecas: bibliotecas.nomes,
  carregarBiblioteca: bibliotecas.carregar,
  usarBiblioteca,
};


iniciar();
