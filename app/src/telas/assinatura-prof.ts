// "Assinatura digital" of each professional in the settings: the certificate the program keeps
// for them (an A1 file with its password, or one of a token or card), installed, chosen or removed.

import { html, nothing } from "lit-html";

import { paraBase64 } from "../registros/base64";
import { ehObjeto } from "../registros/json";
import type { Profissional } from "../registros/tipos-config";
import type { Ctx } from "./tela";

type Obj = Record<string, unknown>;

/** After this a choice still running is probably the token waiting for its PIN. */
const ESPERA_PIN_APOS = 1200;
/** How long the PIN notice may stay (the program's own wait for a device ends before). */
const ESPERA_PIN_ATE = 125_000;

interface ListaTokens {
  prof: string;
  disponivel: boolean;
  mensagem: string;
  certs: Obj[];
}

const est: {
  pedido: boolean;
  profs: Record<string, Obj>;
  erro: string;
  avisos: Record<string, { texto: string; erro: boolean }>;
  tokens: ListaTokens | null;
  esperandoPin: string;
  ocupado: string;
} = { pedido: false, profs: {}, erro: "", avisos: {}, tokens: null, esperandoPin: "", ocupado: "" };

const txt = (v: unknown): string => (typeof v === "string" ? v : "");

async function textoOuJSON(r: Response): Promise<Obj | string> {
  if (!r.ok) return (await r.text()).trim() || `O programa respondeu ${r.status}.`;
  const j: unknown = await r.json();
  return ehObjeto(j) ? j : "Resposta inesperada do programa.";
}

async function lerEstado(ctx: Ctx): Promise<void> {
  const c = ctx.programa();
  if (!c) return;
  try {
    const r = await textoOuJSON(await c.amb.fetch("/assinatura/estado", { cache: "no-store" }));
    if (typeof r === "string") est.erro = r;
    else {
      est.profs = ehObjeto(r.profs) ? (r.profs as Record<string, Obj>) : {};
      est.erro = "";
    }
  } catch {
    est.erro = "Não foi possível ler os certificados no programa Tavik.";
  }
  ctx.desenhar();
}

function avisar(ctx: Ctx, prof: string, texto: string, erro: boolean): void {
  est.avisos[prof] = { texto, erro };
  ctx.desenhar();
}

function resumo(s: Obj) {
  const dias = typeof s.dias === "number" ? s.dias : undefined;
  const origem = s.origem === "windows" ? `token ou cartão (${txt(s.tipo) || "A3"})` : "arquivo A1";
  return html`<p class="assin-estado">
    <b>${txt(s.titular)}</b>${txt(s.cpf) ? html` · CPF ${txt(s.cpf)}` : nothing}<br />
    Emitido por ${txt(s.emissor)} · válido até ${txt(s.validoAte)}${dias === undefined ? nothing : dias < 0 ? html` · <span class="erro">vencido</span>` : html` · faltam ${dias} dias`}<br />
    Certificado em ${origem}
  </p>`;
}

function listaTokens(t: ListaTokens) {
  if (!t.disponivel) return html`<p class="erro" role="alert">${t.mensagem || "Nenhum token ou cartão foi encontrado."}</p>`;
  if (!t.certs.length) return html`<p class="discreto">Nenhum certificado foi encontrado nos tokens e cartões conectados.</p>`;
  return html`<ul class="assin-tokens">
    ${t.certs.map(
      (c) => html`<li>
        <b>${txt(c.titular)}</b> ${txt(c.documento)} · ${txt(c.emissor)} · até ${txt(c.validoAte)}
        ${Array.isArray(c.avisos) ? c.avisos.map((a) => html`<br /><span class="discreto">${txt(a)}</span>`) : nothing}
        ${c.serve === true
          ? html`<button type="button" data-act="cfg-assin-usar" data-prof=${t.prof} data-sha1=${txt(c.sha1)}>Usar este</button>`
          : nothing}
      </li>`,
    )}
  </ul>`;
}

/** The block of one professional; nothing on a reception login or outside the program. */
export function blocoAssinatura(ctx: Ctx, p: Profissional) {
  if (ctx.papel() === "recepcao" || !ctx.programa()) return nothing;
  if (!est.pedido) {
    est.pedido = true;
    void lerEstado(ctx);
  }
  const s = est.profs[p.id];
  const aviso = est.avisos[p.id];
  const ocupado = est.ocupado === p.id;
  return html`<div class="assin-prof" data-prof=${p.id}>
    <h3>Assinatura digital</h3>
    ${est.erro ? html`<p class="erro" role="alert">${est.erro}</p>` : nothing}
    ${s ? resumo(s) : html`<p class="discreto">Sem certificado digital neste computador.</p>`}
    <div class="campos">
      <label>Arquivo do certificado A1 <input type="file" name="pfx" accept=".pfx,.p12,application/x-pkcs12" /></label>
      <label>Senha do certificado <input type="password" name="senha" autocomplete="off" /></label>
    </div>
    <div class="botoes">
      <button type="button" data-act="cfg-assin-a1" data-prof=${p.id} ?disabled=${ocupado}>Instalar certificado A1</button>
      <button type="button" data-act="cfg-assin-tokens" data-prof=${p.id} ?disabled=${ocupado}>Usar certificado do token ou cartão</button>
      ${s ? html`<button type="button" data-act="cfg-assin-remover" data-prof=${p.id} ?disabled=${ocupado}>Remover</button>` : nothing}
    </div>
    ${est.esperandoPin === p.id ? html`<p class="discreto" role="status">O token ou cartão pode estar esperando o PIN: digite-o na janela que ele abriu.</p>` : nothing}
    ${est.tokens?.prof === p.id ? listaTokens(est.tokens) : nothing}
    ${aviso ? html`<p class=${aviso.erro ? "erro" : "ok"} role=${aviso.erro ? "alert" : "status"}>${aviso.texto}</p>` : nothing}
  </div>`;
}

/** Runs one change of a professional's certificate and shows its answer. */
async function mudar(ctx: Ctx, prof: string, rota: string, corpo: string | undefined, feito: string): Promise<boolean> {
  const c = ctx.programa();
  if (!c) return false;
  est.ocupado = prof;
  ctx.desenhar();
  try {
    const r = await textoOuJSON(
      await c.amb.fetch(`${rota}?prof=${encodeURIComponent(prof)}`, {
        method: "POST",
        headers: corpo === undefined ? {} : { "Content-Type": "application/json" },
        body: corpo,
      }),
    );
    if (typeof r === "string" && r !== "ok") {
      avisar(ctx, prof, r, true);
      return false;
    }
    const completa = typeof r === "object" && r.cadeiaCompleta === false;
    avisar(ctx, prof, completa ? `${feito} A cadeia da certificadora não foi completada; a assinatura pode aparecer sem a cadeia.` : feito, false);
    return true;
  } catch {
    avisar(ctx, prof, "Não foi possível falar com o programa Tavik.", true);
    return false;
  } finally {
    est.ocupado = "";
    await lerEstado(ctx);
  }
}

export const acoesAssinaturaProf = {
  "cfg-assin-a1": (el: HTMLElement, ctx: Ctx) => {
    const prof = el.dataset.prof ?? "";
    const bloco = el.closest<HTMLElement>(".assin-prof");
    const arquivo = bloco?.querySelector<HTMLInputElement>('input[name="pfx"]')?.files?.[0];
    const senha = bloco?.querySelector<HTMLInputElement>('input[name="senha"]');
    if (!arquivo) return avisar(ctx, prof, "Escolha o arquivo do certificado (.pfx ou .p12).", true);
    void arquivo.arrayBuffer().then(async (b) => {
      const corpo = JSON.stringify({ pfx: paraBase64(new Uint8Array(b)), senha: senha?.value ?? "" });
      if (senha) senha.value = "";
      await mudar(ctx, prof, "/assinatura/instalar", corpo, "Certificado instalado.");
    });
  },
  "cfg-assin-remover": (el: HTMLElement, ctx: Ctx) => void mudar(ctx, el.dataset.prof ?? "", "/assinatura/remover", undefined, "Certificado removido deste computador."),
  "cfg-assin-tokens": (el: HTMLElement, ctx: Ctx) => {
    const prof = el.dataset.prof ?? "";
    const c = ctx.programa();
    if (!c) return;
    void c.amb
      .fetch("/assinatura/certificados-windows", { cache: "no-store" })
      .then(textoOuJSON)
      .then(
        (r) => {
          if (typeof r === "string") return avisar(ctx, prof, r, true);
          est.tokens = { prof, disponivel: r.disponivel === true, mensagem: txt(r.mensagem), certs: Array.isArray(r.certs) ? r.certs.filter(ehObjeto) : [] };
          ctx.desenhar();
        },
        () => avisar(ctx, prof, "Não foi possível falar com o programa Tavik.", true),
      );
  },
  "cfg-assin-usar": (el: HTMLElement, ctx: Ctx) => {
    const prof = el.dataset.prof ?? "";
    const c = ctx.programa();
    if (!c) return;
    let terminou = false;
    const pin = c.amb.setTimeout(() => {
      if (terminou) return;
      est.esperandoPin = prof;
      ctx.desenhar();
      c.amb.setTimeout(() => {
        if (est.esperandoPin === prof) est.esperandoPin = "";
        ctx.desenhar();
      }, ESPERA_PIN_ATE);
    }, ESPERA_PIN_APOS);
    void mudar(ctx, prof, "/assinatura/usar-windows", JSON.stringify({ sha1: el.dataset.sha1 ?? "" }), "Certificado escolhido.").then((ok) => {
      terminou = true;
      c.amb.clearTimeout(pin);
      est.esperandoPin = "";
      if (ok) est.tokens = null;
      ctx.desenhar();
    });
  },
};
