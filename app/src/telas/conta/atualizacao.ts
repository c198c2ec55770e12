// The update part of "Conta e atualizações": the program's update state,
// a check on request, deferring, installing and the release notes.

import { html, nothing } from "lit-html";

import { ehObjeto, type Obj } from "../../registros/json";
import { filaEnviada } from "../../servidor/conta";
import type { Cliente } from "../../servidor/estado";
import { lerJSON, nvPost } from "../../servidor/pedidos";
import { linhaDeErro } from "../partes";
import type { AcaoTela, Ctx } from "../tela";
import { duracaoCurta, fazerPedido, resumoAtualizacao } from "./estado";

const LER_A_CADA = 30_000;
const LER_BAIXANDO = 2000;
const PROCURAR_ATE = 20_000;
const FECHAR_APOS = 3000;

const v = {
  estado: undefined as Obj | undefined,
  lidoEm: 0,
  lendo: false,
  /** A redraw is already set to read again. */
  agendado: false,
  /** Until when a check asked here is followed closely, and when the state had been checked before it. */
  procurandoAte: 0,
  vistoAntes: "",
  aviso: "",
  erro: "",
  ocupado: false,
};

async function ler(ctx: Ctx, c: Cliente): Promise<void> {
  if (v.lendo) return;
  v.lendo = true;
  try {
    v.estado = await lerJSON(c, "/atualizacao/estado");
    // the check asked here is done: its note gives way to the state
    if (v.procurandoAte && v.estado.verificado !== v.vistoAntes) {
      v.procurandoAte = 0;
      v.aviso = "";
    }
  } catch {
    // the last state read stays on the screen
  } finally {
    v.lendo = false;
    v.lidoEm = ctx.agora();
    ctx.pedirDesenho();
  }
}

/** Read when the part is drawn: often while a download or a check runs, else every 30 s. */
function lerSePreciso(ctx: Ctx, c: Cliente): void {
  if (v.procurandoAte && ctx.agora() >= v.procurandoAte) {
    v.procurandoAte = 0;
    v.aviso = "";
  }
  const seguindo = v.estado?.baixando === true || ctx.agora() < v.procurandoAte;
  const idade = ctx.agora() - v.lidoEm;
  if (idade >= (seguindo ? LER_BAIXANDO : LER_A_CADA)) void ler(ctx, c);
  else if (seguindo && !v.agendado) {
    v.agendado = true;
    setTimeout(() => {
      v.agendado = false;
      ctx.pedirDesenho();
    }, LER_BAIXANDO - idade);
  }
}

/** Runs an action on the update: its answer is the note shown, and the state is read again after it. */
const agir = (ctx: Ctx, f: (c: Cliente) => Promise<string>): Promise<void> =>
  fazerPedido(ctx, v, async (c) => {
    try {
      v.aviso = await f(c);
    } finally {
      v.lidoEm = 0;
    }
  });

export function blocoAtualizacao(ctx: Ctx, c: Cliente) {
  lerSePreciso(ctx, c);
  const r = resumoAtualizacao(v.estado);
  return html`<section class="painel conta-parte" aria-labelledby="conta-atualizacao">
    <h3 id="conta-atualizacao">Atualizações</h3>
    <p class=${r.tipo === "erro" ? "erro" : ""} role="status">${r.texto}</p>
    ${r.progresso !== undefined
      ? html`<progress max="1" .value=${r.progresso} aria-label="Download da atualização"></progress>`
      : nothing}
    ${r.detalhes.map((d) => html`<p class="discreto">${d}</p>`)}
    ${v.aviso ? html`<p class="sucesso" role="status">${v.aviso}</p>` : nothing}
    ${linhaDeErro(v.erro)}
    <div class="botoes">
      ${r.instalar ? html`<button class="primario" data-act="atu-instalar" ?disabled=${v.ocupado}>Instalar agora</button>` : nothing}
      ${r.adiar ? html`<button data-act="atu-adiar" ?disabled=${v.ocupado}>Lembrar mais tarde</button>` : nothing}
      ${r.notas ? html`<button data-act="atu-notas">Ver as novidades</button>` : nothing}
      ${r.verificar ? html`<button data-act="atu-verificar" ?disabled=${v.ocupado}>Procurar atualização agora</button>` : nothing}
    </div>
  </section>`;
}

export const ACOES_ATUALIZACAO: Readonly<Record<string, AcaoTela>> = {
  "atu-verificar": (_el, ctx) =>
    void agir(ctx, async (c) => {
      await nvPost(c, "/atualizacao/verificar");
      v.vistoAntes = typeof v.estado?.verificado === "string" ? v.estado.verificado : "";
      v.procurandoAte = ctx.agora() + PROCURAR_ATE;
      return "Procurando uma versão nova…";
    }),
  "atu-adiar": (_el, ctx) =>
    void agir(ctx, async (c) => {
      const r = await nvPost(c, "/atualizacao/adiar");
      const falta = typeof r.adiarFalta === "number" ? r.adiarFalta : 0;
      return falta > 0 ? `Combinado: o Tavik lembra de novo em ${duracaoCurta(falta)}.` : "Combinado: o Tavik lembra de novo mais tarde.";
    }),
  "atu-instalar": (_el, ctx) =>
    void agir(ctx, async (c) => {
      // what this window still has to send goes before the installer closes the program
      await filaEnviada(c);
      await nvPost(c, "/atualizacao/instalar?como=clique");
      c.amb.setTimeout(() => c.pagina.fecharJanela(), FECHAR_APOS);
      return "O instalador do Tavik abriu. Esta janela se fecha em instantes.";
    }),
  "atu-notas": (_el, ctx) => {
    const c = ctx.programa();
    if (!c) return;
    void c.amb
      .fetch("/atualizacao/notas", { cache: "no-store" })
      .then((r) => (r.ok ? r.text() : Promise.reject(new Error(String(r.status)))))
      .then(
        (notas) => {
          const versao = ehObjeto(v.estado) && typeof v.estado.versao === "string" ? v.estado.versao : "";
          // the notes come from the vendor: a sandboxed frame with no scripts and an origin of its own
          ctx.abrirFolha(`Novidades da versão ${versao}`, () => html`<h2>Novidades da versão ${versao}</h2>
            <iframe class="notas" sandbox="" srcdoc=${notas} title="Novidades da versão ${versao}"></iframe>
            <button data-act="fechar-folha">Fechar</button>`);
        },
        () => ctx.avisar("As novidades desta versão não estão neste computador."),
      );
  },
};
