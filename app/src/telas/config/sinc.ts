// "Mesmos dados em todos os computadores", in the "Cópia de segurança" section: the program's
// sync status, turning sync on (with the security password when this computer has no key yet)
// and off (here, or for every computer of the account), the conflict notices marked as seen, the
// account's computers and a round now.

import { html, nothing } from "lit-html";

import type { Cliente } from "../../servidor/estado";
import { ErroPedido, lerJSON, nvPost } from "../../servidor/pedidos";
import { textoDoErro } from "../conta/estado";
import { linhaDeErro } from "../partes";
import type { AcaoTela, Ctx } from "../tela";
import type { RespostaLigar } from "./copia-nuvem";
import {
  aposLigarSinc,
  lerEstadoSinc,
  linhasDaSinc,
  passoSincInicial,
  textoAviso,
  textoGrande,
  type EstadoSinc,
} from "./sinc-estado";

const LER_A_CADA = 15_000;
/** The account's computers come from the service: asked for less often than the status. */
const SERVICO_A_CADA = 60_000;

const s = {
  estado: undefined as EstadoSinc | undefined,
  erroEstado: "",
  lidoEm: 0,
  servicoEm: 0,
  lendo: false,
  ocupado: false,
  erro: "",
  passo: passoSincInicial(),
  /** Asking before turning sync off for every computer. */
  desligarTodos: false,
};

/** The status for a test: what the section drew from. */
export const estadoSinc = () => s;

function ler(ctx: Ctx, c: Cliente): void {
  if (s.lendo) return;
  s.lendo = true;
  s.lidoEm = ctx.agora();
  // "servico=1" also refreshes the account's computers from the service
  const servico = s.lidoEm - s.servicoEm >= SERVICO_A_CADA;
  if (servico) s.servicoEm = s.lidoEm;
  void lerJSON(c, servico ? "/sinc/estado?servico=1" : "/sinc/estado")
    .then(
      (j) => {
        s.estado = lerEstadoSinc(j);
        s.erroEstado = "";
      },
      (e: unknown) => {
        s.erroEstado = textoDoErro(e);
      },
    )
    .finally(() => {
      s.lendo = false;
      ctx.pedirDesenho();
      // the drawing reads again when the status is old; the chain ends once the section is gone
      c.amb.setTimeout(() => ctx.pedirDesenho(), LER_A_CADA);
    });
}

async function pedir(c: Cliente, rota: string, corpo?: unknown): Promise<RespostaLigar> {
  try {
    return { ok: true, corpo: await nvPost(c, rota, corpo) };
  } catch (e) {
    if (e instanceof ErroPedido) return { ok: false, status: e.status, corpo: e.resposta, texto: textoDoErro(e) };
    return { ok: false, status: 0, corpo: {}, texto: textoDoErro(e) };
  }
}

/**
 * One POST of the sync routes; every one of them answers the status page, which replaces the
 * one shown. Exported for its tests.
 */
export async function naSinc(ctx: Ctx, rota: string, corpo?: unknown): Promise<RespostaLigar | undefined> {
  const c = ctx.programa();
  if (!c || s.ocupado) return undefined;
  s.ocupado = true;
  s.erro = "";
  ctx.desenhar();
  try {
    const r = await pedir(c, rota, corpo);
    if (r.ok) s.estado = lerEstadoSinc(r.corpo);
    return r;
  } finally {
    s.ocupado = false;
    ctx.desenhar();
  }
}

/** Turns sync on; senha is empty on the first try. The typed password is not kept. Exported for its tests. */
export async function ligarSinc(ctx: Ctx, senha: string): Promise<void> {
  const r = await naSinc(ctx, "/sinc/ligar", { senha });
  if (!r) return;
  s.passo = aposLigarSinc(s.passo, r);
  if (r.ok) ctx.avisar("A sincronização está ligada neste computador. Os dados vão se acertar com os outros computadores em alguns instantes.", 8000);
}

/** Turns sync off here, or for every computer of the account. Exported for its tests. */
export async function desligarSinc(ctx: Ctx, todos: boolean): Promise<void> {
  const r = await naSinc(ctx, "/sinc/desligar", { apagar: todos });
  if (!r) return;
  s.desligarTodos = false;
  if (!r.ok) s.erro = r.texto;
  else
    ctx.avisar(
      todos ? "A sincronização foi desligada em todos os computadores da conta." : "A sincronização foi desligada neste computador.",
      8000,
    );
}

/** A round now; its outcome shows in the status. Exported for its tests. */
export async function sincronizarAgora(ctx: Ctx): Promise<void> {
  const r = await naSinc(ctx, "/sinc/agora");
  if (!r) return;
  if (!r.ok) {
    s.erro = r.texto;
    return;
  }
  const n = typeof r.corpo.recebidas === "number" ? r.corpo.recebidas : 0;
  if (!s.estado?.erro)
    ctx.avisar(n === 0 ? "Sincronizado. Nada novo dos outros computadores." : n === 1 ? "Sincronizado: 1 mudança recebida." : `Sincronizado: ${n} mudanças recebidas.`);
}

function formSenha() {
  return html`<form data-form="cfg-sinc-senha" class="formulario" aria-label="Senha de segurança para sincronizar" autocomplete="off" novalidate>
    <p>Este computador ainda não tem a chave dos dados da clínica. Digite a senha de segurança da conta (ou a chave de recuperação).</p>
    <label>Senha de segurança <input name="senha" type="password" autocomplete="off" /></label>
    ${linhaDeErro(s.passo.erro)}
    <div class="botoes"><button class="primario" type="submit" ?disabled=${s.ocupado}>Ligar a sincronização</button>
      <button type="button" data-act="cfg-sinc-cancelar">Cancelar</button></div>
  </form>`;
}

function listaConflitos(e: EstadoSinc) {
  if (!e.conflitos.length && !e.lacuna) return nothing;
  return html`<div class="painel bkp-pergunta" aria-label="Avisos da sincronização">
    ${e.conflitos.length
      ? html`<p>Mudanças feitas ao mesmo tempo em computadores diferentes; a que perdeu fica guardada na ficha do paciente:</p>
          <ul class="sinc-conflitos">${e.conflitos.map((a) => html`<li>${textoAviso(a)}</li>`)}</ul>`
      : nothing}
    <button data-act="cfg-sinc-vistos" ?disabled=${s.ocupado}>Já vi</button>
  </div>`;
}

function listaGrandes(e: EstadoSinc) {
  if (!e.grandes.length) return nothing;
  return html`<div class="painel"><p>Estas mudanças são grandes demais para ir aos outros computadores; elas ficam só aqui:</p>
    <ul class="sinc-grandes">${e.grandes.map((g) => html`<li>${textoGrande(g)}</li>`)}</ul></div>`;
}

function listaComputadores(e: EstadoSinc) {
  if (!e.ligada || !e.computadores?.length) return nothing;
  return html`<p class="discreto">Computadores da conta:</p>
    <ul class="sinc-computadores">${e.computadores.map((c) => html`<li>${c.nome || c.id}${c.este ? " (este computador)" : ""}</li>`)}</ul>`;
}

function botoes(ctx: Ctx, e: EstadoSinc) {
  const pode = ctx.papel() !== "recepcao";
  if (e.estacao) return nothing;
  if (!e.ligada) {
    if (!pode) return html`<p class="discreto">Só o titular da conta ou um dentista liga a sincronização.</p>`;
    if (s.passo.fase === "senha") return formSenha();
    return html`<p class="discreto">Com a sincronização ligada, os pacientes, a agenda e os exames ficam iguais em todos os computadores da conta que a ligarem.
        Os dados vão fechados com a senha de segurança.</p>
      ${linhaDeErro(s.passo.erro)}
      <div class="botoes"><button class="primario" data-act="cfg-sinc-ligar" ?disabled=${s.ocupado}>Ligar a sincronização</button></div>`;
  }
  if (s.desligarTodos)
    return html`<div class="painel bkp-pergunta" role="group" aria-label="Desligar em todos os computadores">
      <p>A sincronização para em todos os computadores da conta e o histórico dela na nuvem é apagado. Os dados de cada computador ficam como estão.</p>
      <div class="botoes"><button class="perigo" data-act="cfg-sinc-desligar-todos-sim" ?disabled=${s.ocupado}>Desligar em todos</button>
        <button data-act="cfg-sinc-cancelar">Cancelar</button></div></div>`;
  return html`<div class="botoes">
    <button class="primario" data-act="cfg-sinc-agora" ?disabled=${s.ocupado}>Sincronizar agora</button>
    ${pode
      ? html`<button data-act="cfg-sinc-desligar" ?disabled=${s.ocupado}>Desligar neste computador</button>
          <button class="perigo" data-act="cfg-sinc-desligar-todos" ?disabled=${s.ocupado}>Desligar em todos…</button>`
      : nothing}
  </div>`;
}

/** The block, drawn by the "Cópia de segurança" section on the desktop. */
export function blocoSinc(ctx: Ctx, c: Cliente) {
  if (ctx.agora() - s.lidoEm >= LER_A_CADA) ler(ctx, c);
  const e = s.estado;
  const corpo = () => {
    if (!e) return s.erroEstado ? linhaDeErro(s.erroEstado) : html`<p class="discreto">Lendo…</p>`;
    return html`<ul class="bkp-estado" aria-live="polite" data-sinc-estado>
        ${linhasDaSinc(e).map((l) => html`<li class=${`bkp-${l.tom}`}>${l.texto}</li>`)}
      </ul>
      ${linhaDeErro(s.erro)}${listaConflitos(e)}${listaGrandes(e)}${listaComputadores(e)}${botoes(ctx, e)}`;
  };
  return html`<section class="painel" aria-labelledby="bkp-sinc"><h3 id="bkp-sinc">Mesmos dados em todos os computadores</h3>${corpo()}</section>`;
}

export const ACOES_SINC: Readonly<Record<string, AcaoTela>> = {
  "cfg-sinc-ligar": (_el, ctx) => void ligarSinc(ctx, ""),
  "cfg-sinc-cancelar": (_el, ctx) => {
    s.passo = passoSincInicial();
    s.desligarTodos = false;
    ctx.desenhar();
  },
  "cfg-sinc-agora": (_el, ctx) => void sincronizarAgora(ctx),
  "cfg-sinc-desligar": (_el, ctx) => void desligarSinc(ctx, false),
  "cfg-sinc-desligar-todos": (_el, ctx) => {
    s.desligarTodos = true;
    ctx.desenhar();
  },
  "cfg-sinc-desligar-todos-sim": (_el, ctx) => void desligarSinc(ctx, true),
  "cfg-sinc-vistos": (_el, ctx) =>
    void naSinc(ctx, "/sinc/conflitos/vistos").then((r) => {
      if (r && !r.ok) s.erro = r.texto;
    }),
};

export const FORMULARIOS_SINC: Readonly<Record<string, AcaoTela>> = {
  "cfg-sinc-senha": (f, ctx) => void ligarSinc(ctx, String(new FormData(f as HTMLFormElement).get("senha") ?? "")),
};
