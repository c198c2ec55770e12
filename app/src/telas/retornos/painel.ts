// "Retornos e pendências" on the home screen (the first rows) and in a sheet (all of them):
// each row with its prepared WhatsApp message, "Agendar" and "Tirar da lista".

import { html, nothing } from "lit-html";

import { FATIADOR_DA_PAGINA, type Fatiador } from "../../casca/fatias";
import { ehObjeto } from "../../registros/json";
import { dataLocal } from "../../registros/relogio";
import { abrirNova } from "../agenda/folha";
import { profDoLogin } from "../clinica";
import { abrirFicha } from "../paciente/estado";
import { avisarDesfazer, type AcaoTela, type Ctx } from "../tela";
import { agenda, verDinheiro } from "./comum";
import { ListaRetornos, type EntradaLista } from "./incremental";
import { doProfissional, type ItemRetorno } from "./lista";
import { destinatario, linkWa } from "./mensagens";

export const NO_INICIO = 4;
export const TITULO = "Retornos e pendências";

const mantida = new ListaRetornos();

agenda.abrirNova = abrirNova;

function entrada(ctx: Ctx, db: NonNullable<ReturnType<Ctx["db"]>>): EntradaLista {
  return {
    hoje: dataLocal(ctx.agora()),
    pacientes: db.patients,
    appts: db.appts,
    config: db.config,
    dinheiro: verDinheiro(ctx),
    versoes: { patients: ctx.versao("patients"), appts: ctx.versao("appts"), config: ctx.versao("config") },
    mudados: (k, desde) => ctx.mudados(k, desde),
  };
}

/** The list for this user: every professional's, or only their own when they view one. */
export function listaDoUsuario(ctx: Ctx): ItemRetorno[] {
  const db = ctx.db();
  if (!db) return [];
  const todos = mantida.atualizar(entrada(ctx, db));
  const login = ctx.login();
  return doProfissional(todos, login.variosProfs ? profDoLogin(db.config, login.profAtual) : undefined);
}

let preparando = false;

const mesmaEntrada = (a: EntradaLista, b: EntradaLista): boolean =>
  a.hoje === b.hoje && a.pacientes === b.pacientes && a.appts === b.appts && a.config === b.config && a.dinheiro === b.dinheiro &&
  a.versoes.patients === b.versoes.patients && a.versoes.appts === b.versoes.appts && a.versoes.config === b.versoes.config;

/**
 * Whether the list is ready for the home screen. The first one (the whole clinic) is computed
 * between frames, and the page is drawn again once it is kept: the first home screen does not
 * wait for it. Later ones follow each change within the draw, so the panel never blinks out.
 */
export function listaPronta(ctx: Ctx, f: Fatiador): boolean {
  const db = ctx.db();
  if (!db || mantida.feita) return true;
  if (preparando) return false;
  preparando = true;
  const e = entrada(ctx, db);
  const mesma = (): boolean => {
    const agora = ctx.db();
    return !!agora && mesmaEntrada(entrada(ctx, agora), e);
  };
  void mantida.inteiraEmFatias(e, f, mesma).then(() => {
    preparando = false;
    // when the data changed meanwhile, the next draw starts again from them
    if (ctx.db()) ctx.pedirDesenho();
  });
  return false;
}

function linha(ctx: Ctx, i: ItemRetorno) {
  const p = ctx.db()!.patients[i.pid];
  if (!p) return nothing;
  const para = destinatario(p);
  return html`<li class="retorno" data-pid=${i.pid} data-k=${i.k}>
    <div class="quem">
      <button class="link" data-act="rt-ficha"><b>${p.nome}</b></button>
      <span class="rt-titulo">${i.titulo}</span>
      <span class="discreto rt-sub">${i.sub}</span>
    </div>
    <div class="botoes">
      ${para.tel
        ? html`<a class="botao pequeno" href=${linkWa(para.tel, i.msg)} target="_blank" rel="noopener noreferrer"
            aria-label="Mandar mensagem no WhatsApp para ${para.nome}">WhatsApp</a>`
        : nothing}
      <button class="pequeno" data-act="rt-agendar">Agendar</button>
      <button class="pequeno" data-act="rt-tirar">Tirar da lista</button>
    </div>
  </li>`;
}

export const linhas = (ctx: Ctx, itens: readonly ItemRetorno[]) => html`<ul class="lista-retornos">${itens.map((i) => linha(ctx, i))}</ul>`;

function folhaTodos(ctx: Ctx) {
  const itens = listaDoUsuario(ctx);
  return itens.length ? linhas(ctx, itens) : html`<p class="discreto">Ninguém para chamar agora.</p>`;
}

/** The home screen's section; nothing when the list is empty. */
export function secaoRetornos(ctx: Ctx) {
  if (!listaPronta(ctx, FATIADOR_DA_PAGINA)) return nothing;
  const itens = listaDoUsuario(ctx);
  if (!itens.length) return nothing;
  return html`<section class="painel retornos" aria-labelledby="retornos-titulo">
    <div class="cabeca-tela">
      <h2 id="retornos-titulo">${TITULO}</h2>
      ${itens.length > NO_INICIO ? html`<button data-act="rt-todos">Ver todos (${itens.length})</button>` : nothing}
    </div>
    ${linhas(ctx, itens.slice(0, NO_INICIO))}
  </section>`;
}

const itemDe = (ctx: Ctx, el: HTMLElement): ItemRetorno | undefined => {
  const li = el.closest<HTMLElement>("[data-k]");
  return listaDoUsuario(ctx).find((i) => i.pid === li?.dataset.pid && i.k === li?.dataset.k);
};

function mudarDisp(ctx: Ctx, f: (disp: Record<string, string>) => void): void {
  const atual = ctx.db()!.config.retornos;
  const r = ehObjeto(atual) ? atual : {};
  const disp = { ...(ehObjeto(r.disp) ? (r.disp as Record<string, string>) : {}) };
  f(disp);
  ctx.salvar("config", { ...r, id: "retornos", disp });
}

export const ACOES_RETORNOS: Readonly<Record<string, AcaoTela>> = {
  "rt-todos": (_el, ctx) => ctx.abrirFolha(TITULO, () => folhaTodos(ctx)),
  "rt-ficha": (el, ctx) => {
    const i = itemDe(ctx, el);
    if (!i) return;
    ctx.fecharFolha();
    abrirFicha(ctx, i.pid, i.tipo === "orc" ? "plano" : undefined);
  },
  "rt-agendar": (el, ctx) => {
    const i = itemDe(ctx, el);
    if (i) abrirNova(ctx, { pid: i.pid, prof: i.prof || undefined, proc: i.proc, dente: i.n });
  },
  "rt-tirar": (el, ctx) => {
    const i = itemDe(ctx, el);
    if (!i) return;
    const chave = `${i.pid}|${i.k}`;
    mudarDisp(ctx, (d) => (d[chave] = dataLocal(ctx.agora())));
    ctx.desenhar();
    avisarDesfazer(ctx, "Tirado da lista.", () => mudarDisp(ctx, (d) => delete d[chave]));
  },
};
