// Settings section "Cópia de segurança": the clinic's security password and, on the desktop,
// the cloud backup of this computer (turning it on, its status, the recovery key, turning it
// off and the wipe), and sync between the account's computers. The password's summary lives in
// the "seguranca" record; the cloud state is the program's, read from "/copias/nuvem/estado".

import { html, nothing } from "lit-html";

import { erroSenhaSeguranca, SENHA_ATUAL_ERRADA, SENHA_SO_TITULAR } from "../../algoritmos/senha-seguranca";
import { ehObjeto, type Obj } from "../../registros/json";
import type { Seguranca } from "../../registros/tipos-config";
import { chaveCopiasLocal, guardarChaveCopias } from "../../servidor/chave-copias";
import type { Temporizador } from "../../servidor/ambiente";
import { filaEnviada } from "../../servidor/conta";
import type { Cliente } from "../../servidor/estado";
import { ErroPedido, lerJSON, nvPost } from "../../servidor/pedidos";
import { textoDoErro } from "../conta/estado";
import { linhaDeErro } from "../partes";
import type { Ctx, SecaoConfig } from "../tela";
import {
  aposLigar,
  comSenhaNova,
  FRASE_APAGAR,
  fraseApagarConfere,
  lerEstadoNuvem,
  linhasDoEstado,
  passoInicial,
  senhaConfere,
  textoComparacao,
  type EstadoNuvem,
  type RespostaLigar,
} from "./copia-nuvem";
import { ACOES_TRAZER, BOTAO_TRAZER, FORMULARIOS_TRAZER } from "./copia-trazer";
import { ACOES_SINC, blocoSinc, FORMULARIOS_SINC } from "./sinc";

const LER_A_CADA = 15_000;
const LER_RODANDO = 1_500;
const CONFERIR_APOS = 500;

const v = {
  senha: { erro: "", ocupado: false, conferindo: 0, vivo: "" },
  /** Whether this computer holds the backup key of the record's salt ("copia"."s" it was asked for). */
  chave: { de: "", tem: true, erro: "" },
  estado: undefined as EstadoNuvem | undefined,
  erroEstado: "",
  lidoEm: 0,
  lendo: false,
  nuvem: { erro: "", ocupado: false, comparacao: "" },
  passo: passoInicial(),
  /** What the user typed to turn on, kept only until the steps end. */
  ligar: { senha: "", antiga: "" },
  apagar: { frase: "", erro: "", ocupado: false },
  trocar: { erro: "", ocupado: false },
};

let temporizador: Temporizador | undefined;

const seguranca = (ctx: Ctx): Seguranca => {
  const s = ctx.db()!.config.seguranca;
  return ehObjeto(s) ? (s as Seguranca) : {};
};

function lerEstado(ctx: Ctx, c: Cliente): void {
  if (v.lendo) return;
  v.lendo = true;
  v.lidoEm = ctx.agora();
  void lerJSON(c, "/copias/nuvem/estado")
    .then(
      (j) => {
        v.estado = lerEstadoNuvem(j);
        v.erroEstado = "";
      },
      (e: unknown) => {
        v.erroEstado = textoDoErro(e);
      },
    )
    .finally(() => {
      v.lendo = false;
      ctx.pedirDesenho();
      olharDepois(ctx, c, v.estado?.rodando ? LER_RODANDO : LER_A_CADA);
    });
}

/**
 * Draws again later; the drawing reads the status when it is old. A chain ends by itself once
 * the section is no longer on the screen (nothing reads then). While a run goes on, its
 * progress is followed closely.
 */
function olharDepois(ctx: Ctx, c: Cliente, ms: number): void {
  c.amb.setTimeout(() => ctx.pedirDesenho(), ms);
}

function lerSePreciso(ctx: Ctx, c: Cliente): void {
  if (ctx.agora() - v.lidoEm >= (v.estado?.rodando ? LER_RODANDO : LER_A_CADA)) lerEstado(ctx, c);
}

/** A POST of the cloud routes, as a reply the steps understand. */
async function pedir(c: Cliente, rota: string, corpo?: unknown): Promise<RespostaLigar> {
  try {
    return { ok: true, corpo: await nvPost(c, rota, corpo) };
  } catch (e) {
    if (e instanceof ErroPedido) return { ok: false, status: e.status, corpo: e.resposta, texto: textoDoErro(e) };
    return { ok: false, status: 0, corpo: {}, texto: textoDoErro(e) };
  }
}

/** Runs one cloud request; the status is read again after it. */
async function naNuvem(ctx: Ctx, f: (c: Cliente) => Promise<void>): Promise<void> {
  const c = ctx.programa();
  if (!c || v.nuvem.ocupado) return;
  v.nuvem.ocupado = true;
  v.nuvem.erro = "";
  ctx.desenhar();
  try {
    await f(c);
  } finally {
    v.nuvem.ocupado = false;
    lerEstado(ctx, c);
    // a run the request started shows up in a moment
    v.lidoEm = 0;
    olharDepois(ctx, c, LER_RODANDO);
    ctx.desenhar();
  }
}

function mostrarRecuperacao(ctx: Ctx, chave: string): void {
  ctx.abrirFolha(
    "Chave de recuperação",
    () => html`<h2>Chave de recuperação</h2>
      <p>Imprima ou anote esta chave e guarde longe do computador. Ela abre a cópia na nuvem se a senha de segurança for esquecida.
        <b>Ela aparece só agora</b>: o Tavik não guarda a chave para mostrar de novo.</p>
      <p class="chave-recuperacao" data-chave-recuperacao>${chave}</p>
      <div class="botoes">
        <button data-act="cfg-bkp-imprimir">Imprimir</button>
        <button class="primario" data-act="fechar-folha">Já guardei a chave</button>
      </div>`,
    () => {
      v.passo.recuperacao = "";
    },
  );
}

function ligar(ctx: Ctx, assumir: boolean): void {
  void naNuvem(ctx, async (c) => {
    const comAntiga = v.ligar.antiga !== "";
    const r = await pedir(c, "/copias/nuvem/ligar", { senha: v.ligar.senha, antiga: v.ligar.antiga, assumir });
    const antes = v.passo.recuperacao;
    v.passo = aposLigar(v.passo, r, comAntiga);
    if (v.passo.fase === "ligada" || v.passo.fase === "esgotado") v.ligar = { senha: "", antiga: "" };
    if (v.passo.fase === "ligada") ctx.avisar("A cópia na nuvem está ligada neste computador.");
    if (v.passo.recuperacao && v.passo.recuperacao !== antes) mostrarRecuperacao(ctx, v.passo.recuperacao);
  });
}

/** Asks once per backup-key salt whether this computer holds the key; the answer redraws. */
function conferirChave(ctx: Ctx, c: Cliente, seg: Seguranca): void {
  const de = seg.copia?.s ?? "";
  if (v.chave.de === de) return;
  v.chave = { de, tem: true, erro: "" };
  void chaveCopiasLocal(c.amb.local, c.amb.cofre, seg).then((k) => {
    if (v.chave.de !== de) return;
    v.chave.tem = !!k;
    ctx.pedirDesenho();
  });
}

/** The protected backups need the key on this computer: the password typed here once derives it. */
function formDigitar(ctx: Ctx) {
  const c = ctx.programa();
  const seg = seguranca(ctx);
  if (!c || !seg.senha) return nothing;
  conferirChave(ctx, c, seg);
  if (v.chave.tem) return nothing;
  return html`<form data-form="cfg-bkp-digitar" class="formulario" aria-label="Senha de segurança neste computador" autocomplete="off" novalidate>
    <p>Este computador ainda não tem a chave das cópias protegidas: digite a senha de segurança da clínica uma vez aqui.</p>
    <label>Senha de segurança <input name="senha" type="password" autocomplete="off" /></label>
    ${linhaDeErro(v.chave.erro)}
    <div class="botoes"><button class="primario" type="submit">Usar neste computador</button></div>
  </form>`;
}

/** Keeps this computer's backup key after the password is checked against its summary. Exported for its tests. */
export async function usarSenhaAqui(ctx: Ctx, senha: string): Promise<void> {
  const seg = seguranca(ctx);
  const c = ctx.programa();
  if (!c) return;
  if (!(await senhaConfere(seg, senha))) throw new Error("A senha de segurança não confere.");
  await guardarChaveCopias(c.amb.local, c.amb.cofre, senha, seg);
  v.chave = { de: seg.copia?.s ?? "", tem: true, erro: "" };
  ctx.avisar("Pronto: este computador volta a salvar as cópias protegidas.");
}

function blocoSenha(ctx: Ctx) {
  const seg = seguranca(ctx);
  const tem = !!seg.senha;
  if (tem && ctx.papel() !== "titular")
    return html`<section class="painel" aria-labelledby="bkp-senha"><h3 id="bkp-senha">Senha de segurança</h3>
      <p>A clínica tem senha de segurança. ${SENHA_SO_TITULAR}</p>${formDigitar(ctx)}</section>`;
  return html`<section class="painel" aria-labelledby="bkp-senha">
    <h3 id="bkp-senha">Senha de segurança</h3>
    <p class="discreto">Ela protege as cópias de segurança e os dados da clínica na nuvem. Use 12 ou mais caracteres; uma frase curta que só você saiba serve bem.
      Guarde-a bem: sem ela (ou sem a chave de recuperação), a cópia não abre.</p>
    <form data-form="cfg-bkp-senha" class="formulario" aria-label="Senha de segurança" autocomplete="off" novalidate>
      <div class="campos">
        ${tem ? html`<label>Senha atual <input name="atual" type="password" autocomplete="current-password" /></label>` : nothing}
        <label>${tem ? "Senha nova" : "Senha de segurança"}
          <input name="nova" type="password" autocomplete="new-password" data-campo="cfg-bkp-nova" /></label>
        <label>Repita a senha <input name="repete" type="password" autocomplete="new-password" /></label>
      </div>
      ${v.senha.vivo && !v.senha.erro ? html`<p class="discreto" role="status">${v.senha.vivo}</p>` : nothing}
      ${linhaDeErro(v.senha.erro)}
      <div class="botoes"><button class="primario" type="submit" ?disabled=${v.senha.ocupado}>${tem ? "Trocar a senha de segurança" : "Criar a senha de segurança"}</button></div>
    </form>
    ${formDigitar(ctx)}
  </section>`;
}

/** The program's own rules (rule 3 needs the account password's digest); empty when it accepts. */
async function conferirNoPrograma(c: Cliente, senha: string): Promise<string> {
  const j = await nvPost(c, "/copias/senha-nova/conferir", { senha });
  return typeof j.erro === "string" ? j.erro : "";
}

/**
 * Creates or changes the clinic's security password; a refusal throws its text and changes
 * nothing. Exported for its tests.
 */
export async function trocarSenha(ctx: Ctx, { atual, nova, repete }: { atual: string; nova: string; repete: string }): Promise<void> {
  const seg = seguranca(ctx);
  const c = ctx.programa();
  if (seg.senha && !(await senhaConfere(seg, atual))) throw new Error(SENHA_ATUAL_ERRADA);
  const regra = erroSenhaSeguranca(nova) ?? (c ? await conferirNoPrograma(c, nova) : "");
  if (regra) throw new Error(regra);
  if (nova !== repete) throw new Error("As duas senhas não são iguais.");
  // the cloud key file changes first: a refusal there leaves the clinic's password as it was
  if (seg.senha && c) {
    const r = await pedir(c, "/copias/nuvem/senha", { senha: nova, atual });
    if (!r.ok) throw new Error(r.texto);
  }
  const novo = await comSenhaNova(seg, nova);
  ctx.salvar("config", { ...novo, id: "seguranca" });
  if (c) await guardarChaveCopias(c.amb.local, c.amb.cofre, nova, novo).then(
    () => (v.chave = { de: novo.copia?.s ?? "", tem: true, erro: "" }),
    () => undefined,
  );
  v.senha.vivo = "";
  ctx.avisar(seg.senha ? "Senha de segurança trocada." : "Senha de segurança criada. Guarde-a bem.", 8000);
}

function formLigar() {
  const p = v.passo;
  const ocupado = v.nuvem.ocupado;
  if (p.fase === "antiga")
    return html`<form data-form="cfg-bkp-antiga" class="formulario" aria-label="Senha antiga" autocomplete="off" novalidate>
      <p>Esta conta já tem uma cópia na nuvem feita com outra senha de segurança. Digite a senha antiga ou a chave de recuperação:
        a cópia passa a abrir com a senha nova.</p>
      <label>Senha antiga ou chave de recuperação <input name="antiga" type="password" autocomplete="off" /></label>
      ${linhaDeErro(p.erro)}
      <div class="botoes"><button class="primario" type="submit" ?disabled=${ocupado}>Continuar</button>
        <button type="button" data-act="cfg-bkp-cancelar">Cancelar</button></div>
    </form>`;
  if (p.fase === "assumir")
    return html`<div class="painel bkp-pergunta" role="group" aria-label="Outro computador faz a cópia">
      <p>A cópia na nuvem desta conta é feita pelo computador <b>${p.baseNome || "outro computador"}</b>.</p>
      ${p.comparacao ? html`<p>${p.comparacao}</p>` : nothing}
      <p>Este computador passa a fazer a cópia na nuvem? O outro deixa de fazer.</p>
      <div class="botoes"><button class="primario" data-act="cfg-bkp-assumir" ?disabled=${ocupado}>Sim, este computador faz a cópia</button>
        <button data-act="cfg-bkp-cancelar">Cancelar</button></div>
    </div>`;
  if (p.fase === "desatualizado" || p.fase === "esgotado")
    return html`<div class="painel bkp-pergunta">${linhaDeErro(p.erro)}${p.comparacao ? html`<p>${p.comparacao}</p>` : nothing}
      <div class="botoes">${p.fase === "desatualizado" ? BOTAO_TRAZER : nothing}<button data-act="cfg-bkp-cancelar">Voltar</button></div></div>`;
  return html`<form data-form="cfg-bkp-ligar" class="formulario" aria-label="Ligar a cópia na nuvem" autocomplete="off" novalidate>
    <p class="discreto">A cópia na nuvem guarda os dados e os exames da clínica no serviço do Tavik, fechados com a senha de segurança:
      nem o Tavik consegue abrir.</p>
    <label>Senha de segurança <input name="senha" type="password" autocomplete="off" /></label>
    ${linhaDeErro(p.erro)}
    <div class="botoes"><button class="primario" type="submit" ?disabled=${ocupado}>Ligar a cópia na nuvem</button></div>
  </form>`;
}

function blocoNuvem(ctx: Ctx, c: Cliente) {
  lerSePreciso(ctx, c);
  const e = v.estado;
  const titular = ctx.papel() === "titular";
  const corpo = () => {
    if (!e) return v.erroEstado ? linhaDeErro(v.erroEstado) : html`<p class="discreto">Lendo…</p>`;
    const pode = e.disponivel && e.conta && !e.estacao;
    return html`<ul class="bkp-estado" aria-live="polite">
        ${linhasDoEstado(e).map((l) => html`<li class=${`bkp-${l.tom}`}>${l.texto}</li>`)}
      </ul>
      ${e.aviso
        ? html`<div class="painel bkp-pergunta"><p>${e.aviso}</p>${e.reparar ? nothing : html`<button data-act="cfg-bkp-aviso-visto">Entendi</button>`}</div>`
        : nothing}
      ${linhaDeErro(v.nuvem.erro)}${v.nuvem.comparacao ? html`<p>${v.nuvem.comparacao}</p><div class="botoes">${BOTAO_TRAZER}</div>` : nothing}
      ${pode && !e.ligada ? (titular ? formLigar() : html`<p class="discreto">Só o titular da conta liga a cópia na nuvem.</p>`) : nothing}
      ${pode && e.ligada
        ? html`<div class="botoes">
              <button class="primario" data-act="cfg-bkp-agora" ?disabled=${v.nuvem.ocupado || e.rodando}>
                ${e.parada ? "Fazer a cópia por este computador" : "Fazer a cópia agora"}</button>
              ${titular
                ? html`<button data-act="cfg-bkp-recuperacao" ?disabled=${v.nuvem.ocupado}>Nova chave de recuperação</button>
                    <button data-act="cfg-bkp-desligar" ?disabled=${v.nuvem.ocupado}>Desligar</button>
                    <button data-act="cfg-bkp-trocar" ?disabled=${v.nuvem.ocupado || e.rodando}>Trocar a chave dos dados…</button>`
                : nothing}
            </div>
            ${e.sensores.length && titular
              ? html`<label class="marca-caixa"><input type="checkbox" data-act="cfg-bkp-sensores" .checked=${e.semSensores} />
                  Deixar as imagens dos sensores (${e.sensores.join(", ")}) fora da cópia na nuvem</label>`
              : nothing}`
        : nothing}
      ${pode && !v.nuvem.comparacao ? html`<p>${BOTAO_TRAZER}</p>` : nothing}
      ${pode && titular ? html`<p><button class="perigo" data-act="cfg-bkp-apagar">Apagar a cópia na nuvem…</button></p>` : nothing}`;
  };
  return html`<section class="painel" aria-labelledby="bkp-nuvem"><h3 id="bkp-nuvem">Cópia na nuvem</h3>${corpo()}</section>`;
}

function folhaApagar(ctx: Ctx): void {
  v.apagar = { frase: "", erro: "", ocupado: false };
  ctx.abrirFolha(
    "Apagar a cópia na nuvem",
    () => html`<h2>Apagar a cópia na nuvem</h2>
      <p>Todas as versões da cópia na nuvem da clínica vão para a lixeira da conta, e a sincronização deste computador é desligada.
        Os dados deste computador ficam como estão.</p>
      <div class="formulario"><label>Para confirmar, digite: ${FRASE_APAGAR}
        <input data-campo="cfg-bkp-frase" autocomplete="off" .value=${v.apagar.frase} /></label></div>
      ${linhaDeErro(v.apagar.erro)}
      <div class="botoes">
        <button class="perigo" data-act="cfg-bkp-apagar-sim" ?disabled=${v.apagar.ocupado || !fraseApagarConfere(v.apagar.frase)}>Apagar</button>
        <button data-act="fechar-folha">Cancelar</button>
      </div>`,
  );
}

function folhaTrocar(ctx: Ctx): void {
  v.trocar = { erro: "", ocupado: false };
  ctx.abrirFolha(
    "Trocar a chave dos dados",
    () => html`<h2>Trocar a chave dos dados</h2>
      <p>Depois que alguém sai da clínica, ou se a senha de segurança ou a chave de recuperação podem ter vazado, a chave dos dados
        é trocada: a cópia na nuvem e a sincronização feitas com a chave antiga vão para a lixeira da conta, e a cópia recomeça com
        a chave nova a partir dos dados deste computador. Os outros computadores da clínica recebem a chave nova pelo titular.</p>
      <form data-form="cfg-bkp-trocar" class="formulario" autocomplete="off" novalidate>
        <label>Senha de segurança nova (pelo menos 12 caracteres, não uma senha comum)
          <input name="nova" type="password" required autocomplete="new-password" /></label>
        <label>Repita a senha nova <input name="repete" type="password" required autocomplete="new-password" /></label>
        <label class="marca-caixa"><input name="confirmo" type="checkbox" required /> Entendi que a cópia antiga vai para a lixeira da conta</label>
        ${linhaDeErro(v.trocar.erro)}
        <div class="botoes"><button class="perigo" type="submit" ?disabled=${v.trocar.ocupado}>Trocar a chave</button>
          <button type="button" data-act="fechar-folha">Cancelar</button></div>
      </form>`,
  );
}

/** The new password's rules here; the saves of this window go out first (waiting up to 10 s). */
async function trocarChave(ctx: Ctx, c: Cliente, nova: string, repete: string, confirmo: boolean): Promise<void> {
  const local = erroSenhaSeguranca(nova);
  if (local) throw new Error(local);
  if (nova !== repete) throw new Error("As duas senhas novas não são iguais.");
  if (!confirmo) throw new Error("Marque que entendeu o que acontece com a cópia antiga.");
  if (!(await filaEnviada(c))) throw new Error("As últimas mudanças desta janela ainda não chegaram ao programa. Espere um pouco e tente de novo.");
  const r = await pedir(c, "/copias/nuvem/trocar-chave", { senha: nova, confirmo: true });
  if (!r.ok) throw new Error(r.texto);
  ctx.fecharFolha();
  if (typeof r.corpo.recuperacao === "string") mostrarRecuperacao(ctx, r.corpo.recuperacao);
}

function desenhar(ctx: Ctx) {
  const c = ctx.programa();
  return html`<div class="config-bkp">
    ${blocoSenha(ctx)}
    ${c ? blocoNuvem(ctx, c) : nothing}
    ${c ? blocoSinc(ctx, c) : nothing}
  </div>`;
}

const simples = (rota: string, feito: string, corpo?: Obj) => (_el: HTMLElement, ctx: Ctx) =>
  void naNuvem(ctx, async (c) => {
    const r = await pedir(c, rota, corpo);
    if (r.ok) ctx.avisar(feito);
    else v.nuvem.erro = r.texto;
  });

export const SECAO_COPIA: SecaoConfig = {
  id: "bkp",
  desenhar,
  acoes: {
    ...ACOES_TRAZER,
    ...ACOES_SINC,
    "cfg-bkp-assumir": (_el, ctx) => ligar(ctx, true),
    "cfg-bkp-cancelar": (_el, ctx) => {
      v.passo = { ...passoInicial(), recuperacao: v.passo.recuperacao };
      v.ligar = { senha: "", antiga: "" };
      ctx.desenhar();
    },
    "cfg-bkp-agora": (_el, ctx) =>
      void naNuvem(ctx, async (c) => {
        v.nuvem.comparacao = "";
        const r = await pedir(c, "/copias/nuvem/agora");
        if (r.ok) return;
        v.nuvem.erro = r.texto;
        v.nuvem.comparacao = textoComparacao(r.corpo.comparacao);
      }),
    "cfg-bkp-recuperacao": (_el, ctx) =>
      void naNuvem(ctx, async (c) => {
        const r = await pedir(c, "/copias/nuvem/recuperacao");
        if (!r.ok) v.nuvem.erro = r.texto;
        else if (typeof r.corpo.recuperacao === "string") mostrarRecuperacao(ctx, r.corpo.recuperacao);
      }),
    "cfg-bkp-desligar": simples("/copias/nuvem/desligar", "A cópia na nuvem foi desligada neste computador. As versões que estão na nuvem continuam lá."),
    "cfg-bkp-aviso-visto": simples("/copias/nuvem/aviso-visto", "Aviso guardado."),
    "cfg-bkp-sensores": (el, ctx) =>
      simples("/copias/nuvem/opcoes", "Opção salva.", { semSensores: (el as HTMLInputElement).checked })(el, ctx),
    "cfg-bkp-imprimir": () => window.print(),
    "cfg-bkp-apagar": (_el, ctx) => folhaApagar(ctx),
    "cfg-bkp-trocar": (_el, ctx) => folhaTrocar(ctx),
    "cfg-bkp-apagar-sim": (_el, ctx) => {
      const c = ctx.programa();
      if (!c || v.apagar.ocupado) return;
      v.apagar.ocupado = true;
      v.apagar.erro = "";
      ctx.desenhar();
      void pedir(c, "/copias/nuvem/apagar-tudo", { confirmo: v.apagar.frase }).then((r) => {
        v.apagar.ocupado = false;
        if (r.ok) {
          ctx.fecharFolha();
          ctx.avisar("A cópia na nuvem da clínica foi apagada.", 8000);
        } else v.apagar.erro = r.texto;
        lerEstado(ctx, c);
        ctx.desenhar();
      });
    },
  },
  formularios: {
    ...FORMULARIOS_TRAZER,
    ...FORMULARIOS_SINC,
    "cfg-bkp-trocar": (f, ctx) => {
      const c = ctx.programa();
      if (!c || v.trocar.ocupado) return;
      const d = new FormData(f as HTMLFormElement);
      v.trocar = { erro: "", ocupado: true };
      ctx.desenhar();
      void trocarChave(ctx, c, String(d.get("nova") ?? ""), String(d.get("repete") ?? ""), d.get("confirmo") !== null)
        .catch((e: unknown) => {
          v.trocar.erro = e instanceof Error ? e.message : String(e);
        })
        .finally(() => {
          v.trocar.ocupado = false;
          v.lidoEm = 0;
          lerEstado(ctx, c);
          ctx.desenhar();
        });
    },
    "cfg-bkp-senha": (f, ctx) => {
      if (v.senha.ocupado) return;
      v.senha.ocupado = true;
      v.senha.erro = "";
      ctx.desenhar();
      const d = new FormData(f as HTMLFormElement);
      const campo = (n: string) => String(d.get(n) ?? "");
      void trocarSenha(ctx, { atual: campo("atual"), nova: campo("nova"), repete: campo("repete") })
        .then(() => (f as HTMLFormElement).reset())
        .catch((e: unknown) => {
          v.senha.erro = e instanceof ErroPedido || !(e instanceof Error) ? textoDoErro(e) : e.message;
        })
        .finally(() => {
          v.senha.ocupado = false;
          ctx.desenhar();
        });
    },
    "cfg-bkp-digitar": (f, ctx) => {
      v.chave.erro = "";
      void usarSenhaAqui(ctx, String(new FormData(f as HTMLFormElement).get("senha") ?? "")).then(
        () => ctx.desenhar(),
        (e: unknown) => {
          v.chave.erro = e instanceof Error ? e.message : String(e);
          ctx.desenhar();
        },
      );
    },
    "cfg-bkp-ligar": (f, ctx) => {
      v.ligar = { senha: String(new FormData(f as HTMLFormElement).get("senha") ?? ""), antiga: "" };
      v.passo = passoInicial();
      ligar(ctx, false);
    },
    "cfg-bkp-antiga": (f, ctx) => {
      v.ligar.antiga = String(new FormData(f as HTMLFormElement).get("antiga") ?? "");
      ligar(ctx, false);
    },
  },
  campos: {
    "cfg-bkp-frase": (el, ctx) => {
      v.apagar.frase = (el as HTMLInputElement).value;
      ctx.desenhar();
    },
    // the local rules at once; the program's (one Argon2id each) once the typing pauses
    "cfg-bkp-nova": (el, ctx) => {
      const senha = (el as HTMLInputElement).value;
      const c = ctx.programa();
      c?.amb.clearTimeout(temporizador);
      const local = senha ? (erroSenhaSeguranca(senha) ?? "") : "";
      const vez = ++v.senha.conferindo;
      v.senha.vivo = local;
      // drawn at once: the field keeps its text and focus, and the line follows the typing
      ctx.desenhar();
      if (local || !senha || !c) return;
      temporizador = c.amb.setTimeout(() => {
        void conferirNoPrograma(c, senha).then(
          (erro) => {
            if (vez !== v.senha.conferindo) return;
            v.senha.vivo = erro;
            ctx.desenhar();
          },
          () => undefined,
        );
      }, CONFERIR_APOS);
    },
  },
};
