// The application script: mounts the page and keeps its one state object.
import { html, nothing, render } from "lit-html";
import { unsafeHTML } from "lit-html/directives/unsafe-html.js";

import { BASE_AJUDA, VOCABULARIO_AJUDA } from "./ajuda/base";
import { criarBusca } from "./ajuda/busca";
import { configuracaoDaPagina, lerMetaDe, type Configuracao } from "./ambiente";
import { idDoAparelho, lerCopia } from "./armazenamento";
import { criarCarregador, meiosDoNavegador } from "./bibliotecas";
import { aplicarAparencia, escolher, OPCOES, preferencia, loja, type Preferencia } from "./casca/aparencia-pagina";
import { bloqueioLigado, conferirPin, PIN_ERRADO, type Entrada } from "./casca/bloqueio";
import { instalarClica } from "./casca/clica";
import { Folha } from "./casca/folha";
import { instalarGuardas, type Conversa } from "./casca/links";
import { abasVisiveis, dividirNoCelular, secoesVisiveis, type Papel, type Secao } from "./casca/navegacao";
import { Memo } from "./casca/memo";
import { instalarTeclado } from "./casca/teclado";
import { raAnotar } from "./registros/acessos";
import type { Obj } from "./registros/json";
import { dataLocal } from "./registros/relogio";
import type { Profissional, Seguranca } from "./registros/tipos-config";
import { ligarDesktop, type Desktop } from "./servidor/desktop";
import type { Pagina, Tela } from "./servidor/estado";
import { remove, save, saveSoon, saveVarios } from "./servidor/gravar";
import { POST_JSON } from "./servidor/pedidos";
import { saudacao } from "./telas/formato";
import { ABAS_PACIENTE, SECOES_CONFIG, TELAS, TELAS_A_PARTE, juntarTratadores, telaDaAba } from "./telas/indice";
import { indicePacientes } from "./telas/pacientes";
import type { Ctx, Desenho } from "./telas/tela";
import { blocoVideos } from "./telas/videos";

interface Aviso {
  id: number;
  texto: string;
  acao?: { rotulo: string; f: () => void };
}

/** The page's own sheets, or one a screen opened with its drawing. */
type Conteudo = "busca" | "novidades" | "secao" | (() => Desenho);

interface Estado {
  config: Configuracao;
  fase: "carregando" | "pronto";
  pacientesNaCopia: number;
  avisos: Aviso[];
  /** A tab id, "ajuda" or "config". */
  aba: string;
  secao: string;
  papel: Papel;
  /** The member's name the program gives for this login (the reception user's, on a reception login). */
  membro: string;
  whatsapp: boolean;
  entrada: Entrada | null;
  tela: Tela | null;
  pergunta: string;
  busca: string;
  maisAberto: boolean;
  folha: Conteudo | null;
  erroBloqueio: string;
}

const estado: Estado = {
  config: configuracaoDaPagina(lerMetaDe(document)),
  fase: "carregando",
  pacientesNaCopia: 0,
  avisos: [],
  aba: "inicio",
  secao: "clin",
  papel: "titular",
  membro: "",
  whatsapp: false,
  entrada: null,
  tela: null,
  pergunta: "",
  busca: "",
  maisAberto: false,
  folha: null,
  erroBloqueio: "",
};

const bibliotecas = criarCarregador(
  __TAVIK_BIBLIOTECAS__,
  estado.config,
  meiosDoNavegador(document, globalThis as unknown as Record<string, unknown>),
);
const ajuda = criarBusca(BASE_AJUDA, VOCABULARIO_AJUDA);
const folha = new Folha(document.getElementById("sheet")!);
let desktop: Desktop | null = null;

const memo = new Memo(() => dataLocal(Date.now()));
const dados = () => desktop?.c.db;
const seguranca = (): Seguranca | undefined => dados()?.config.seguranca as Seguranca | undefined;
const profissionais = (): Profissional[] => ((dados()?.config.equipe as { lista?: Profissional[] } | undefined)?.lista ?? []);
const papelAtual = (): Papel => (estado.entrada?.papel === "recepcao" ? "recepcao" : estado.papel);
const bloqueado = (): boolean => estado.fase === "pronto" && !estado.entrada && bloqueioLigado(seguranca());
const travado = (): boolean => estado.fase === "carregando" || bloqueado() || estado.tela !== null || !!desktop?.c.sobreposicao;

const dente = html`<svg class="marca" viewBox="0 0 64 64" aria-hidden="true">
  <path
    d="M20 10c-7 0-12 6-12 14 0 7 3 11 5 16 2 6 2 16 7 16 4 0 4-9 6-14 1-3 2-4 6-4s5 1 6 4c2 5 2 14 6 14 5 0 5-10 7-16 2-5 5-9 5-16 0-8-5-14-12-14-5 0-8 3-12 3s-7-3-12-3z"
  />
</svg>`;

function telaCarregando() {
  return html`<section class="cartao" aria-busy="true">
    ${dente}
    <h1>Tavik</h1>
    <div class="roda" role="progressbar" aria-label="Carregando"></div>
    <p>Carregando seus dados</p>
  </section>`;
}

function cartaoNavegador() {
  const n = estado.pacientesNaCopia;
  return html`<section class="cartao">
    ${dente}
    <h2>Tavik no navegador</h2>
    <p>Aqui os dados ficam guardados só neste navegador, neste aparelho.</p>
    <p class="discreto">
      ${n === 0 ? "Nenhum paciente guardado neste navegador ainda." : n === 1 ? "1 paciente guardado neste navegador." : `${n} pacientes guardados neste navegador.`}
    </p>
  </section>`;
}

function telaBloqueio() {
  return html`<form class="cartao bloqueio" data-form="entrar" autocomplete="off">
    ${dente}
    <h1>Tela bloqueada</h1>
    <p class="discreto">Digite seu usuário e seu PIN para continuar.</p>
    <label>Usuário <input name="usuario" autocomplete="username" autofocus required /></label>
    <label>PIN <input name="pin" type="password" inputmode="numeric" autocomplete="current-password" maxlength="6" required /></label>
    ${estado.erroBloqueio ? html`<p class="erro" role="alert">${estado.erroBloqueio}</p>` : nothing}
    <button class="primario" type="submit">Entrar</button>
  </form>`;
}

function telaSobreposicao() {
  const s = desktop!.c.sobreposicao!;
  return html`<section class="cartao" role="alert"><h1>${s.titulo}</h1>${s.textos.map((t) => html`<p>${t}</p>`)}
    ${s.botao ? html`<button class="primario" data-act="recarregar">${s.botao}</button>` : nothing}</section>`;
}

function telaInicio() {
  const d = dados();
  const hoje = new Date().toLocaleDateString("pt-BR", { weekday: "long", day: "numeric", month: "long" });
  return html`<section class="tela">
    <header><h1>${saudacao(Date.now())}!</h1><p class="discreto">${hoje}</p></header>
    ${estado.config === "navegador" ? cartaoNavegador() : nothing}
    ${d
      ? html`<div class="numeros">
          <div class="numero"><b>${Object.keys(d.patients).length}</b><span>pacientes</span></div>
          <div class="numero"><b>${Object.keys(d.appts).length}</b><span>agendamentos</span></div>
        </div>`
      : nothing}
    <p class="discreto so-teclado">Aperte <kbd>Ctrl</kbd>+<kbd>K</kbd> para buscar e <kbd>F1</kbd> para a ajuda.</p>
  </section>`;
}

function telaAba() {
  const aba = abasVisiveis(contexto()).find((a) => a.id === estado.aba);
  const tela = aba && telaDaAba(aba.id);
  // the screens work on the clinic data; the plain browser has none here
  if (tela && ctx.db()) return tela.desenhar(ctx);
  if (!aba || aba.id === "inicio") return telaInicio();
  return html`<section class="tela">
    <header><h1>${aba.rotulo}</h1></header>
    <div class="painel vazio">
      <p>${aba.resumo}</p>
      <p class="discreto">Esta tela ainda não chegou a esta versão do Tavik.</p>
    </div>
  </section>`;
}

function telaAjuda() {
  const achados = estado.pergunta.trim() ? ajuda.buscar(estado.pergunta).slice(0, 8) : [];
  const lista = estado.pergunta.trim() ? achados.map((a) => a.artigo) : BASE_AJUDA;
  return html`<section class="tela ajuda">
    <header><h1>Ajuda</h1></header>
    <label class="campo-busca">O que você quer saber?
      <input type="search" data-campo="pergunta" .value=${estado.pergunta} placeholder="Ex.: como deixar a letra maior" autofocus />
    </label>
    ${estado.pergunta.trim() && !achados.length ? html`<p class="discreto">Nada encontrado. Tente com outras palavras.</p>` : nothing}
    <div class="artigos">
      ${lista.map(
        (a) => html`<article class="artigo">
          <h2>${a.t}</h2>
          ${unsafeHTML(a.r)}
          ${a.ir ? html`<button data-act="ir" data-aba=${a.ir.aba} data-secao=${a.ir.acao ?? ""}>Ir para lá</button>` : nothing}
        </article>`,
      )}
    </div>
    ${estado.pergunta.trim() ? nothing : blocoVideos(ctx)}
  </section>`;
}

function painelAparencia() {
  const grupo = (p: Preferencia, rotulo: string) => html`<fieldset class="opcoes">
    <legend>${rotulo}</legend>
    ${OPCOES[p].opcoes.map(
      ([v, r]) => html`<label><input type="radio" name=${p} data-act="preferencia" data-pref=${p} value=${v}
        .checked=${preferencia(p) === v} />${r}</label>`,
    )}
  </fieldset>`;
  return html`${grupo("tema", "Tema")}${grupo("letra", "Tamanho da letra")}${grupo("animacoes", "Animações")}${grupo("densidade", "Densidade das listas")}
    <p class="discreto">Vale só para este computador e muda na hora.</p>`;
}

function secaoAtual(): Secao {
  const secoes = secoesVisiveis(papelAtual());
  return secoes.find((s) => s.id === estado.secao) ?? secoes[0]!;
}

const conteudoDaSecao = (s: Secao) => {
  const daTela = SECOES_CONFIG.find((x) => x.id === s.id);
  if (daTela && ctx.db()) return daTela.desenhar(ctx);
  return s.id === "tema"
    ? painelAparencia()
    : html`<div class="painel vazio"><p class="discreto">Esta parte ainda não chegou a esta versão do Tavik. Quando chegar, esta seção vai cuidar d${/^(o|a)s? /.test(s.guarda) ? "" : "e "}${s.guarda}.</p></div>`;
};

/** On a phone a settings section opens in the sheet. */
const telaEstreita = (): boolean => matchMedia("(max-width: 700px)").matches;

function telaConfig() {
  const secoes = secoesVisiveis(papelAtual());
  const atual = secaoAtual();
  const grupos = [...new Set(secoes.map((s) => s.grupo))];
  return html`<section class="tela config">
    <header><h1>Configurações</h1></header>
    <div class="config-corpo">
      <nav class="secoes" aria-label="Seções das configurações">
        ${grupos.map(
          (g) => html`<h2>${g}</h2>
            ${secoes.filter((s) => s.grupo === g).map(
              (s) => html`<button data-act="secao" data-secao=${s.id} aria-current=${s.id === atual.id ? "page" : "false"}>${s.titulo}</button>`,
            )}`,
        )}
      </nav>
      <section class="secao" aria-labelledby="secao-titulo">
        <h2 id="secao-titulo">${atual.titulo}</h2>
        ${conteudoDaSecao(atual)}
      </section>
    </div>
  </section>`;
}

function contexto() {
  return { papel: papelAtual(), whatsapp: estado.whatsapp, recebimentos: false };
}

function barra() {
  const abas = abasVisiveis(contexto());
  const { mais } = dividirNoCelular(abas);
  const noMais = new Set(mais.map((a) => a.id));
  const botaoAba = (a: (typeof abas)[number], extra: boolean) =>
    html`<button role="tab" class="aba ${extra ? "extra" : ""}" data-act="aba" data-aba=${a.id}
      aria-selected=${estado.aba === a.id ? "true" : "false"} tabindex=${estado.aba === a.id ? 0 : -1}>${a.rotulo}</button>`;
  const lock = bloqueioLigado(seguranca());
  const quem = estado.entrada?.nome ?? profissionais()[0]?.nome ?? "";
  return html`<div class="abas" role="tablist" aria-label="Telas">
      ${(["Clínica", "Gestão"] as const).map((g) => {
        const doGrupo = abas.filter((a) => a.grupo === g);
        return doGrupo.length
          ? html`<div class="grupo" role="presentation"><span class="grupo-nome">${g}</span>${doGrupo.map((a) => botaoAba(a, noMais.has(a.id)))}</div>`
          : nothing;
      })}
      <button class="mais" data-act="mais" aria-haspopup="menu" aria-expanded=${estado.maisAberto ? "true" : "false"}>Mais</button>
    </div>
    ${estado.maisAberto
      ? html`<div class="menu-mais" role="menu">
          ${mais.map((a) => html`<button role="menuitem" data-act="aba" data-aba=${a.id}>${a.rotulo}</button>`)}
          <button role="menuitem" data-act="ajuda">Ajuda</button>
          <button role="menuitem" data-act="config">Configurações</button>
          ${lock ? html`<button role="menuitem" data-act="sair">Sair</button>` : nothing}
        </div>`
      : nothing}
    <div class="rodape">
      ${quem ? html`<span class="quem" title="Quem está usando">${quem}</span>` : nothing}
      <button data-act="ditar" title="Ditar (F8)">Ditar</button>
      ${lock ? html`<button data-act="sair">Sair</button>` : nothing}
      <button data-act="novidades">O que tem de novo</button>
      <button data-act="ajuda" title="Ajuda (F1)" aria-current=${estado.aba === "ajuda" ? "page" : "false"}>Ajuda</button>
      <button data-act="config" aria-current=${estado.aba === "config" ? "page" : "false"}>Configurações</button>
      <span class="versao">Versão ${__TAVIK_VERSAO__}</span>
    </div>`;
}

function conteudoDaFolha(c: Conteudo) {
  if (typeof c === "function") return c();
  if (c === "secao") {
    const s = secaoAtual();
    return html`<h2>${s.titulo}</h2>${conteudoDaSecao(s)}<button data-act="fechar-folha">Fechar</button>`;
  }
  if (c === "novidades")
    return html`<h2>O que tem de novo</h2><p>Você está na versão ${__TAVIK_VERSAO__} do Tavik.</p>
      <p class="discreto">As novidades de cada versão aparecem aqui quando ela chega.</p>
      <button data-act="fechar-folha">Fechar</button>`;
  const q = estado.busca.trim();
  const db = ctx.db();
  const pacientes = q && db ? indicePacientes(ctx).buscar(q, 8).ids.map((id) => db.patients[id]!) : [];
  const artigos = q ? ajuda.buscar(q).slice(0, 5) : [];
  return html`<h2>Buscar</h2>
    <label class="campo-busca">Pacientes, documentos e ajuda
      <input type="search" data-campo="busca" .value=${estado.busca} autofocus placeholder="Nome do paciente ou sua dúvida" />
    </label>
    ${pacientes.length ? html`<h3>Pacientes</h3>${pacientes.map((p) => html`<button class="resultado" data-act="pac-abrir" data-id=${p.id}>${p.nome}</button>`)}` : nothing}
    ${artigos.length
      ? html`<h3>Ajuda</h3>${artigos.map((a) => html`<button class="resultado" data-act="artigo" data-pergunta=${q}>${a.artigo.t}</button>`)}`
      : nothing}
    ${q && !pacientes.length && !artigos.length ? html`<p class="discreto">Nada encontrado para “${q}”.</p>` : nothing}
    <button data-act="fechar-folha">Fechar</button>`;
}

let desenhoPendente = false;
const digitando = (): boolean => {
  const a = document.activeElement;
  return (a instanceof HTMLInputElement || a instanceof HTMLTextAreaElement) && !!document.getElementById("app")?.contains(a);
};

function desenhar() {
  const app = document.getElementById("app");
  const avisos = document.getElementById("avisos");
  const nav = document.querySelector<HTMLElement>("nav.tabs");
  if (!app || !avisos || !nav) return;
  desenhoPendente = false;
  if (!app.dataset.montado) {
    // the skeleton of the page file stays until the first draw replaces it
    app.replaceChildren();
    app.dataset.montado = "1";
  }
  const carregando = estado.fase === "carregando";
  app.toggleAttribute("aria-busy", carregando);
  app.toggleAttribute("inert", carregando && !folha.aberta);
  const semBarra = carregando || bloqueado() || estado.tela !== null || !!desktop?.c.sobreposicao;
  // the program's overlays (session refused, program closed) come even before the data
  render(
    desktop?.c.sobreposicao ? telaSobreposicao()
    : carregando ? telaCarregando()
    : estado.tela ? TELAS_A_PARTE[estado.tela].desenhar(ctx)
    : bloqueado() ? telaBloqueio()
    : estado.aba === "ajuda" ? telaAjuda()
    : estado.aba === "config" ? telaConfig()
    : telaAba(),
    app,
  );
  render(semBarra ? nothing : barra(), nav);
  nav.hidden = semBarra;
  app.classList.toggle("com-barra", !semBarra);
  if (estado.folha) render(conteudoDaFolha(estado.folha), folha.dentro);
  render(
    html`${estado.avisos.map(
      (a) => html`<div class="aviso" role="status"><span>${a.texto}</span>${a.acao
        ? html`<button data-act="aviso" data-id=${a.id}>${a.acao.rotulo}</button>` : nothing}</div>`,
    )}`,
    avisos,
  );
}

/** Redraws are held while the user types or a form's sheet is open (a settings section shown in the sheet stays live). */
function pedirDesenho() {
  if (digitando() || (folha.aberta && estado.folha !== "secao")) desenhoPendente = true;
  else desenhar();
}

let proximoAviso = 1;
function avisar(texto: string, ms = 8000, acao?: Aviso["acao"]) {
  const id = proximoAviso++;
  estado.avisos = [...estado.avisos, { id, texto, acao }];
  desenhar();
  setTimeout(() => tirarAviso(id), ms);
}
function tirarAviso(id: number) {
  estado.avisos = estado.avisos.filter((a) => a.id !== id);
  desenhar();
}

function abrirFolha(c: Conteudo, titulo: string, aoFechar?: () => void) {
  // a new sheet is drawn on new fields: nothing typed into the one before is shown again
  render(nothing, folha.dentro);
  estado.folha = c;
  folha.abrir(titulo, () => {
    estado.folha = null;
    aoFechar?.();
    if (desenhoPendente) desenhar();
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

const ctx: Ctx = {
  db: () => (estado.fase === "pronto" ? dados() : undefined),
  versao: (k) => desktop?.c.versoes[k] ?? 0,
  salvar: (k, rec) => desktop && save(desktop.c, k, rec),
  salvarVarios: (k, recs) => desktop && saveVarios(desktop.c, k, recs),
  salvarLogo: (k, rec) => desktop && saveSoon(desktop.c, k, rec),
  apagar: (k, id) => desktop && remove(desktop.c, k, id),
  desenhar: () => desenhar(),
  pedirDesenho: () => pedirDesenho(),
  avisar: (texto, ms, acao) => avisar(texto, ms, acao),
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
    copiaErro: desktop?.c.BKP.estado ?? "",
    copiaUltima: desktop?.c.BKP.ult ?? 0,
    envioErro: desktop?.c.RD.erro ?? "",
    soCopia: !!desktop?.c.DADOS.copia,
  }),
  programa: () => desktop?.c,
};

/** An event of this device's access log; nothing while the data is a saved copy. */
function anotarAcesso(e: Parameters<Ctx["anotarAcesso"]>[0]) {
  const c = desktop?.c;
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

const ditar = () => avisar("O ditado ainda não chegou a esta versão do Tavik.");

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
  aviso: (el) => {
    const a = estado.avisos.find((x) => String(x.id) === el.dataset.id);
    if (!a) return;
    tirarAviso(a.id);
    a.acao?.f();
  },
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
for (const nome of Object.keys(acoesDasTelas))
  if (nome in acoesDaPagina) throw new Error(`tratador repetido: ${nome}`);
instalarClica(document, { ...acoesDaPagina, ...acoesDasTelas });

document.addEventListener("input", (e) => {
  const el = e.target as HTMLInputElement;
  const daTela = camposDasTelas[el.dataset.campo ?? ""];
  if (daTela) return daTela(el, e);
  if (el.dataset.campo === "pergunta") estado.pergunta = el.value;
  else if (el.dataset.campo === "busca") estado.busca = el.value;
  else return;
  desenhar();
});
document.addEventListener("focusout", () => setTimeout(() => desenhoPendente && !digitando() && !folha.aberta && desenhar()));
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

async function abrirConversa(c: Conversa): Promise<boolean> {
  const r = await fetch("/whatsapp/abrir", { ...POST_JSON, body: JSON.stringify(c) });
  return r.ok;
}

const pagina: Pagina = {
  desenhar() {
    if (desktop?.c.DADOS.ok) estado.fase = "pronto";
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
  estadosUso: () => [],
};

function iniciar() {
  aplicarAparencia();
  for (const t of [...TELAS, ...ABAS_PACIENTE]) t.instalar?.(ctx);
  instalarGuardas(document, window, estado.config === "desktop" ? abrirConversa : undefined);
  if (estado.config === "desktop") desktop = ligarDesktop(pagina);
  else {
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
