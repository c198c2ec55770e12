// Settings section "Equipe e acessos": on the holder's computer the account's members (add, new
// password, remove) and the other computers' requests for the clinic data key, approved by typing
// the code the other computer shows; on a member's computer the request for that key.

import { html, nothing } from "lit-html";

import { ehObjeto } from "../../registros/json";
import type { Cliente } from "../../servidor/estado";
import { contaGet, nvPost } from "../../servidor/pedidos";
import { textoDoErro } from "../conta/estado";
import { linhaDeErro } from "../partes";
import type { Ctx, SecaoConfig } from "../tela";

const LER_A_CADA = 5_000;
const CHEGOU_A_CADA = 3_000;

export interface Membro {
  id: string;
  usuario: string;
  nome: string;
  papel: string;
}

export interface PedidoChave {
  id: string;
  pub: string;
  quem: string;
  papel: string;
  computador: string;
  codigo: string;
}

const txt = (x: unknown): string => (typeof x === "string" ? x : "");
const lista = (x: unknown): unknown[] => (Array.isArray(x) ? x : []);

/** The members of "/conta/membros"; entries without an id are left out. */
export function lerMembros(j: unknown): Membro[] {
  const o = ehObjeto(j) ? j : {};
  return lista(o.membros)
    .filter(ehObjeto)
    .map((m) => ({ id: txt(m.id), usuario: txt(m.usuario), nome: txt(m.nome), papel: txt(m.papel) }))
    .filter((m) => m.id !== "");
}

/** The pending requests of "/sinc/pedidos"; entries without an id or a code are left out. */
export function lerPedidos(j: unknown): { pedidos: PedidoChave[]; temChave: boolean } {
  const o = ehObjeto(j) ? j : {};
  const pedidos = lista(o.pedidos)
    .filter(ehObjeto)
    .map((p) => ({
      id: txt(p.id),
      pub: txt(p.pub),
      quem: txt(p.quem),
      papel: txt(p.papel),
      computador: txt(p.computador),
      codigo: txt(p.codigo),
    }))
    .filter((p) => p.id !== "" && p.codigo !== "");
  return { pedidos, temChave: o.temChave === true };
}

/** The typed digits hold the 21 of a code, whatever was typed between them. */
export const codigoCompleto = (digitado: string): boolean => digitado.replace(/\D/g, "").length === 21;

export const nomeDoPapel = (papel: string): string =>
  ({ titular: "titular", dentista: "dentista", recepcao: "recepção" })[papel] ?? papel;

const v = {
  lidoEm: 0,
  lendo: false,
  erro: "",
  membros: [] as Membro[],
  pedidos: [] as PedidoChave[],
  temChave: false,
  /** What was typed for each request, by its id. */
  conf: {} as Record<string, string>,
  ocupado: false,
  /** The name of the member just removed: the page offers the data key change. */
  tirado: "",
  folha: { erro: "", id: "" },
  pedido: { codigo: "", pronta: false, erro: "", esperando: false, aviso: "" },
};

function ler(ctx: Ctx, c: Cliente): void {
  if (v.lendo) return;
  v.lendo = true;
  v.lidoEm = ctx.agora();
  void Promise.all([contaGet(c, "/conta/membros"), contaGet(c, "/sinc/pedidos")])
    .then(
      ([m, p]) => {
        v.membros = lerMembros(m);
        ({ pedidos: v.pedidos, temChave: v.temChave } = lerPedidos(p));
        v.erro = "";
      },
      (e: unknown) => {
        v.erro = textoDoErro(e);
      },
    )
    .finally(() => {
      v.lendo = false;
      ctx.pedirDesenho();
      // the drawing reads again when the list is old; the chain ends once the section is gone
      c.amb.setTimeout(() => ctx.pedirDesenho(), LER_A_CADA);
    });
}

/** Runs one request of the holder's lists; the lists are read again after it. */
async function acao(ctx: Ctx, f: (c: Cliente) => Promise<void>): Promise<void> {
  const c = ctx.programa();
  if (!c || v.ocupado) return;
  v.ocupado = true;
  v.erro = "";
  ctx.desenhar();
  try {
    await f(c);
  } catch (e) {
    v.erro = textoDoErro(e);
  } finally {
    v.ocupado = false;
    v.lidoEm = 0;
    ler(ctx, c);
    ctx.desenhar();
  }
}

/** Asks every 3 s whether the holder's envelope arrived; once it did, sync is turned on. */
function esperarChave(ctx: Ctx, c: Cliente): void {
  c.amb.setTimeout(() => {
    if (!v.pedido.esperando) return;
    void contaGet(c, "/sinc/chave-chegou").then(
      async (j) => {
        const o = ehObjeto(j) ? j : {};
        if (o.pronta === true) {
          v.pedido = { ...v.pedido, pronta: true, esperando: false };
          try {
            await nvPost(c, "/sinc/ligar", {});
            v.pedido.aviso = "A sincronização foi ligada.";
          } catch (e) {
            v.pedido.aviso = `Ligue a sincronização: ${textoDoErro(e)}`;
          }
        } else if (typeof o.erro === "string" && o.erro) {
          v.pedido = { ...v.pedido, erro: o.erro, esperando: false };
        } else esperarChave(ctx, c);
        ctx.desenhar();
      },
      (e: unknown) => {
        v.pedido.erro = textoDoErro(e);
        esperarChave(ctx, c);
        ctx.desenhar();
      },
    );
  }, CHEGOU_A_CADA);
}

function blocoMembro() {
  const p = v.pedido;
  return html`<section class="painel" aria-labelledby="ace-chave"><h3 id="ace-chave">Chave dos dados da clínica</h3>
    <p class="discreto">Para ver os dados da clínica neste computador, ele precisa da chave dos dados. O titular da conta a entrega
      pelo computador dele, depois de conferir os números que aparecem aqui.</p>
    ${p.pronta
      ? html`<p class="bkp-ok" data-chave-pronta>A chave dos dados chegou a este computador. ${p.aviso}</p>`
      : html`${p.codigo
            ? html`<p>Leia estes números para o titular digitar no computador dele:</p>
                <p class="chave-recuperacao" data-codigo-chave>${p.codigo}</p>
                ${p.esperando ? html`<p class="discreto" aria-live="polite">Esperando o titular aprovar…</p>` : nothing}`
            : nothing}
          ${linhaDeErro(p.erro)}
          ${p.esperando
            ? nothing
            : html`<div class="botoes"><button class="primario" data-act="cfg-ace-pedir" ?disabled=${v.ocupado}>Pedir a chave ao titular</button></div>`}`}
  </section>`;
}

function blocoPedidos() {
  if (!v.pedidos.length) return nothing;
  return html`<section class="painel" aria-labelledby="ace-pedidos"><h3 id="ace-pedidos">Pedidos da chave dos dados</h3>
    ${v.temChave ? nothing : html`<p class="erro">Este computador não tem a chave dos dados: ligue a cópia na nuvem ou a sincronização nele antes.</p>`}
    ${v.pedidos.map(
      (p) => html`<div class="formulario" data-pedido-chave=${p.id}>
        <p><b>${p.quem}</b> (${nomeDoPapel(p.papel)})${p.computador ? html` no computador ${p.computador}` : nothing} pediu a chave dos dados.</p>
        <label>Os 21 números que aparecem na tela do outro computador
          <input data-campo="cfg-ace-conf" data-id=${p.id} inputmode="numeric" autocomplete="off" .value=${v.conf[p.id] ?? ""} /></label>
        <div class="botoes">
          <button class="primario" data-act="cfg-ace-aprovar" data-id=${p.id} ?disabled=${v.ocupado || !codigoCompleto(v.conf[p.id] ?? "")}>Aprovar</button>
          <button data-act="cfg-ace-recusar" data-id=${p.id} ?disabled=${v.ocupado}>Recusar</button>
        </div>
      </div>`,
    )}
  </section>`;
}

function blocoEquipe() {
  return html`<section class="painel" aria-labelledby="ace-equipe"><h3 id="ace-equipe">Pessoas da conta</h3>
    ${v.tirado
      ? html`<div class="painel bkp-pergunta"><p>${v.tirado} saiu da conta. Os computadores dessa pessoa podem ainda ter a chave dos dados da clínica:
            troque a chave para que as cópias e a sincronização daqui em diante fiquem fora do alcance deles.</p>
          <div class="botoes"><button data-act="cfg-ace-trocar">Trocar a chave dos dados…</button></div></div>`
      : nothing}
    <ul class="lista-simples">
      ${v.membros.map(
        (m) => html`<li>${m.nome} · ${m.usuario} · ${nomeDoPapel(m.papel)}
          ${m.papel === "titular"
            ? nothing
            : html`<button data-act="cfg-ace-senha" data-id=${m.id} ?disabled=${v.ocupado}>Senha nova</button>
                <button class="perigo" data-act="cfg-ace-tirar" data-id=${m.id} ?disabled=${v.ocupado}>Tirar da conta</button>`}
        </li>`,
      )}
    </ul>
    <form data-form="cfg-ace-novo" class="formulario" aria-label="Pessoa nova" autocomplete="off">
      <fieldset><legend>Pessoa nova</legend>
        <div class="campos">
          <label>Nome <input name="nome" required /></label>
          <label>Usuário <input name="usuario" required autocomplete="off" /></label>
          <label>Papel <select name="papel"><option value="dentista">Dentista</option><option value="recepcao">Recepção</option></select></label>
          <label>Senha <input name="senha" type="password" required autocomplete="new-password" /></label>
        </div>
        <div class="botoes"><button class="primario" type="submit" ?disabled=${v.ocupado}>Pôr na conta</button></div>
      </fieldset>
    </form>
  </section>`;
}

function folhaSenha(ctx: Ctx, m: Membro): void {
  v.folha = { erro: "", id: m.id };
  ctx.abrirFolha(
    "Senha nova",
    () => html`<h2>Senha nova de ${m.nome}</h2>
      <form data-form="cfg-ace-senha" class="formulario" autocomplete="off">
        <label>Senha nova <input name="senha" type="password" required autocomplete="new-password" /></label>
        <p class="discreto">Os computadores dessa pessoa pedem a senha nova na próxima vez.</p>
        ${linhaDeErro(v.folha.erro)}
        <div class="botoes"><button class="primario" type="submit">Trocar a senha</button>
          <button type="button" data-act="fechar-folha">Cancelar</button></div>
      </form>`,
  );
}

function folhaTirar(ctx: Ctx, m: Membro): void {
  v.folha = { erro: "", id: m.id };
  ctx.abrirFolha(
    "Tirar da conta",
    () => html`<h2>Tirar ${m.nome} da conta</h2>
      <p>Os computadores dessa pessoa saem da conta e ela não entra mais com o usuário ${m.usuario}.</p>
      ${linhaDeErro(v.folha.erro)}
      <div class="botoes"><button class="perigo" data-act="cfg-ace-tirar-sim">Tirar da conta</button>
        <button data-act="fechar-folha">Cancelar</button></div>`,
  );
}

const membroDe = (el: HTMLElement): Membro | undefined => v.membros.find((m) => m.id === el.dataset.id);
const pedidoDe = (el: HTMLElement): PedidoChave | undefined => v.pedidos.find((p) => p.id === el.dataset.id);

/** The members are the account's: without one the section says what the clinic needs, and asks the program nothing. */
const SEM_CONTA =
  "Para dar acessos separados à recepção e aos outros dentistas, a clínica precisa de uma conta do Tavik; este Tavik trabalha sem conta, e quem usa este computador tem o acesso do titular.";

const semConta = (c: Cliente): boolean => c.conta?.usar !== true || typeof c.conta.usuario !== "string" || !c.conta.usuario;

function desenhar(ctx: Ctx) {
  const c = ctx.programa();
  if (!c) return html`<div class="painel vazio"><p class="discreto">A equipe e os acessos ficam no programa Tavik do computador.</p></div>`;
  if (semConta(c)) return html`<div class="painel vazio"><p>${SEM_CONTA}</p></div>`;
  if (ctx.papel() !== "titular") return html`<div class="config-ace">${blocoMembro()}</div>`;
  if (ctx.agora() - v.lidoEm >= LER_A_CADA) ler(ctx, c);
  return html`<div class="config-ace">${linhaDeErro(v.erro)}${blocoPedidos()}${blocoEquipe()}</div>`;
}

export const SECAO_ACESSOS: SecaoConfig = {
  id: "acessos",
  desenhar,
  acoes: {
    "cfg-ace-pedir": (_el, ctx) => {
      const c = ctx.programa();
      if (!c || v.ocupado) return;
      v.ocupado = true;
      v.pedido = { codigo: v.pedido.codigo, pronta: false, erro: "", esperando: false, aviso: "" };
      ctx.desenhar();
      void nvPost(c, "/sinc/pedir-chave", {})
        .then(
          (j) => {
            v.pedido.codigo = txt(j.codigo);
            v.pedido.esperando = true;
            esperarChave(ctx, c);
          },
          (e: unknown) => {
            v.pedido.erro = textoDoErro(e);
          },
        )
        .finally(() => {
          v.ocupado = false;
          ctx.desenhar();
        });
    },
    "cfg-ace-aprovar": (el, ctx) => {
      const p = pedidoDe(el);
      if (!p) return;
      void acao(ctx, async (c) => {
        await nvPost(c, "/sinc/aprovar", { id: p.id, pub: p.pub, conf: v.conf[p.id] ?? "" });
        delete v.conf[p.id];
        ctx.avisar(`A chave dos dados foi entregue a ${p.quem}.`);
      });
    },
    "cfg-ace-recusar": (el, ctx) => {
      const p = pedidoDe(el);
      if (!p) return;
      void acao(ctx, async (c) => {
        await nvPost(c, "/sinc/aprovar", { id: p.id, recusar: true });
        ctx.avisar("Pedido recusado.");
      });
    },
    "cfg-ace-senha": (el, ctx) => {
      const m = membroDe(el);
      if (m) folhaSenha(ctx, m);
    },
    "cfg-ace-tirar": (el, ctx) => {
      const m = membroDe(el);
      if (m) folhaTirar(ctx, m);
    },
    "cfg-ace-tirar-sim": (_el, ctx) => {
      const m = v.membros.find((x) => x.id === v.folha.id);
      const c = ctx.programa();
      if (!m || !c) return;
      void nvPost(c, `/conta/membros/tirar?id=${encodeURIComponent(m.id)}`).then(
        () => {
          v.tirado = m.nome;
          v.lidoEm = 0;
          ctx.fecharFolha();
          ctx.desenhar();
        },
        (e: unknown) => {
          v.folha.erro = textoDoErro(e);
          ctx.desenhar();
        },
      );
    },
    "cfg-ace-trocar": (_el, ctx) => {
      v.tirado = "";
      ctx.irPara("config", "bkp");
    },
  },
  formularios: {
    "cfg-ace-novo": (f, ctx) => {
      const d = new FormData(f as HTMLFormElement);
      const campo = (n: string) => String(d.get(n) ?? "");
      void acao(ctx, async (c) => {
        await nvPost(c, "/conta/membros", { usuario: campo("usuario"), nome: campo("nome"), papel: campo("papel"), senha: campo("senha") });
        (f as HTMLFormElement).reset();
        ctx.avisar("A pessoa foi posta na conta.");
      });
    },
    "cfg-ace-senha": (f, ctx) => {
      const c = ctx.programa();
      if (!c) return;
      const senha = String(new FormData(f as HTMLFormElement).get("senha") ?? "");
      void nvPost(c, `/conta/membros/senha?id=${encodeURIComponent(v.folha.id)}`, { senha }).then(
        () => {
          ctx.fecharFolha();
          ctx.avisar("Senha trocada.");
        },
        (e: unknown) => {
          v.folha.erro = textoDoErro(e);
          ctx.desenhar();
        },
      );
    },
  },
  campos: {
    "cfg-ace-conf": (el, ctx) => {
      const id = el.dataset.id;
      if (!id) return;
      v.conf[id] = (el as HTMLInputElement).value;
      ctx.desenhar();
    },
  },
};
