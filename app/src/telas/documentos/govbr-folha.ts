// The sheet "Assinar com gov.br" on the desktop: the program keeps the PDF with this version's
// marker, opens the gov.br signer and the folder, and the page asks it every 2 s whether the
// signed file came down to Downloads; the user may also pick the signed file by hand.

import { html, nothing } from "lit-html";

import { ehObjeto } from "../../registros/json";
import type { Documento } from "../../registros/tipos-paciente";
import type { Ctx } from "../tela";
import { controleEspecial, govFp, nomeTitular, novaMarca, RECUSA_CONTROLE } from "./govbr";

const CADA = 2000;
const LIMITE = 30 * 60 * 1000;
const SEM_PROGRAMA = "Não foi possível falar com o programa Tavik.";

export type Achado = { pronto: true; titular: string } | { pronto: false; erro?: string };

/** Hands the PDF to the program; null when kept, else the text to show. */
export async function govPreparar(busca: typeof fetch, id: string, nome: string, marca: string, pdf: Uint8Array): Promise<string | null> {
  const q = new URLSearchParams({ doc: id, nome, marca });
  try {
    const r = await busca(`/assinatura/govbr/preparar?${q.toString()}`, {
      method: "POST",
      headers: { "Content-Type": "application/pdf" },
      body: pdf.slice().buffer as ArrayBuffer,
    });
    if (r.ok) return null;
    const texto = (await r.text()).trim();
    return `Não consegui preparar o PDF para assinar${texto ? `: ${texto}` : "."}`;
  } catch {
    return `Não consegui preparar o PDF para assinar: ${SEM_PROGRAMA}`;
  }
}

function lerAchado(j: unknown): Achado {
  if (ehObjeto(j) && j.pronto === true) return { pronto: true, titular: typeof j.titular === "string" ? j.titular : "" };
  return ehObjeto(j) && typeof j.erro === "string" ? { pronto: false, erro: j.erro } : { pronto: false };
}

/** The program's search of the Downloads folders. */
export async function govProcurar(busca: typeof fetch, id: string): Promise<Achado> {
  const r = await busca(`/assinatura/govbr/procurar?doc=${encodeURIComponent(id)}`, { cache: "no-store" });
  return lerAchado(await r.json().catch(() => null));
}

/** The program's check of a file the user picked. */
export async function govConferirArquivo(busca: typeof fetch, id: string, pdf: Uint8Array): Promise<Achado> {
  try {
    const r = await busca(`/assinatura/govbr/conferir?doc=${encodeURIComponent(id)}`, {
      method: "POST",
      headers: { "Content-Type": "application/pdf" },
      body: pdf.slice().buffer as ArrayBuffer,
    });
    const a = lerAchado(await r.json().catch(() => null));
    return a.pronto || a.erro ? a : { pronto: false, erro: `o programa respondeu ${r.status}` };
  } catch {
    return { pronto: false, erro: SEM_PROGRAMA };
  }
}

export interface PedidoGovbr {
  /** The document as it is now in the data. */
  doc(): Documento | undefined;
  /** The document's name in messages. */
  nome: string;
  /** The file's name, without ".pdf". */
  arquivo: string;
  /** The PDF with the marker in its keywords; null when the PDF writer did not load. */
  fazerPdf(marca: string): Promise<Uint8Array | null>;
  gravar(d: Documento): void;
}

type Fase = { f: "preparando" } | { f: "esperando"; aviso: string } | { f: "pronto"; texto: string } | { f: "recusado"; texto: string };

const folha: { pedido: PedidoGovbr | null; id: string; fp: string; fase: Fase; timer?: ReturnType<typeof setInterval> } = {
  pedido: null,
  id: "",
  fp: "",
  fase: { f: "preparando" },
};

/** "Pronto: Receita com a assinatura do gov.br de Ana Souza." */
export const textoPronto = (nome: string, titular: string) => `Pronto: ${nome} com a assinatura do gov.br${titular ? ` de ${titular}` : ""}.`;

function desenhar() {
  const fase = folha.fase;
  return html`<h2>Assinar com gov.br</h2>
    ${fase.f === "preparando" ? html`<p class="discreto" role="status">Preparando o PDF para assinar…</p>` : nothing}
    ${fase.f === "esperando"
      ? html`<ol>
            <li>Entre no Assinador do gov.br que o programa abriu no navegador.</li>
            <li>Arraste para ele o arquivo da pasta que o programa abriu.</li>
            <li>Assine e baixe o arquivo assinado: o Tavik o encontra em Downloads.</li>
          </ol>
          <p class="discreto">É preciso uma conta gov.br de nível prata ou ouro.</p>
          ${fase.aviso ? html`<p class="erro" role="alert">${fase.aviso}</p>` : html`<p class="discreto" role="status">Esperando o arquivo assinado…</p>`}
          <div class="botoes">
            <button data-act="doc-gov-site">Abrir o Assinador de novo</button>
            <button data-act="doc-gov-mostrar">Mostrar o arquivo</button>
            <label class="botao">Escolher o arquivo assinado
              <input type="file" accept="application/pdf,.pdf" hidden data-campo="doc-gov-escolher" />
            </label>
          </div>`
      : nothing}
    ${fase.f === "pronto" ? html`<p role="status">${fase.texto}</p>` : nothing}
    ${fase.f === "recusado" ? html`<p class="erro" role="alert">${fase.texto}</p>` : nothing}
    <div class="botoes"><button data-act="fechar-folha">Fechar</button></div>`;
}

function parar() {
  if (folha.timer !== undefined) clearInterval(folha.timer);
  folha.timer = undefined;
}

/**
 * The document signed: "govbr" with the holder's name and the fingerprint of the version
 * prepared (an edit made meanwhile leaves it unsigned), the preparation gone.
 */
function concluir(ctx: Ctx, pedido: PedidoGovbr, titular: string) {
  const d = pedido.doc();
  if (!d || folha.pedido !== pedido) return;
  parar();
  const nome = nomeTitular(titular);
  const { govPrep: _prep, ...resto } = d;
  pedido.gravar({ ...resto, govbr: { em: new Date(ctx.agora()).toISOString(), titular: nome, fp: folha.fp } });
  folha.fase = { f: "pronto", texto: textoPronto(pedido.nome, nome) };
  ctx.desenhar();
}

function vigiar(ctx: Ctx, pedido: PedidoGovbr, busca: typeof fetch) {
  const inicio = ctx.agora();
  let ocupado = false;
  folha.timer = setInterval(() => {
    if (folha.pedido !== pedido || ctx.agora() - inicio > LIMITE) return parar();
    if (ocupado) return;
    ocupado = true;
    void govProcurar(busca, folha.id)
      .then((a) => {
        if (folha.pedido !== pedido || folha.fase.f !== "esperando") return;
        if (a.pronto) return concluir(ctx, pedido, a.titular);
        const aviso = a.erro ? `Achei um PDF assinado em Downloads, mas ele não serviu: ${a.erro}.` : "";
        if (aviso !== folha.fase.aviso) {
          folha.fase = { f: "esperando", aviso };
          ctx.desenhar();
        }
      })
      .catch(() => undefined)
      .finally(() => {
        ocupado = false;
      });
  }, CADA);
}

/** Refuses a special-control prescription, else prepares the PDF and waits for its signed copy. */
export function abrirGovbr(ctx: Ctx, pedido: PedidoGovbr): void {
  const c = ctx.programa();
  const d = pedido.doc();
  if (!c || !d?.id) return ctx.avisar("A assinatura pelo gov.br precisa do programa Tavik aberto neste computador.");
  if (controleEspecial(d)) return ctx.avisar(RECUSA_CONTROLE, 8000);
  const busca = c.amb.fetch;
  parar();
  const fp = govFp(d);
  Object.assign(folha, { pedido, id: d.id, fp, fase: { f: "preparando" } });
  ctx.abrirFolha("Assinar com gov.br", desenhar, () => {
    parar();
    folha.pedido = null;
  });
  const marca = novaMarca(d.id);
  const falhar = (texto: string) => {
    if (folha.pedido !== pedido) return;
    folha.fase = { f: "recusado", texto };
    ctx.desenhar();
  };
  void pedido.fazerPdf(marca).then(async (pdf) => {
    if (!pdf) return falhar("Não consegui preparar o PDF para assinar.");
    const erro = await govPreparar(busca, d.id!, pedido.arquivo, marca, pdf);
    if (erro) return falhar(erro);
    const atual = pedido.doc();
    if (atual) pedido.gravar({ ...atual, govPrep: { marca, fp, em: new Date(ctx.agora()).toISOString() } });
    if (folha.pedido !== pedido) return;
    folha.fase = { f: "esperando", aviso: "" };
    ctx.desenhar();
    vigiar(ctx, pedido, busca);
  }, () => falhar("Não consegui preparar o PDF para assinar."));
}

function abrirPasta(ctx: Ctx, site: boolean) {
  const c = ctx.programa();
  if (!c || !folha.id) return;
  void c.amb.fetch(`/assinatura/govbr/abrir-pasta?doc=${encodeURIComponent(folha.id)}${site ? "&site=1" : ""}`).catch(() => ctx.avisar(SEM_PROGRAMA));
}

export const acoesGovbr = {
  "doc-gov-site": (_el: HTMLElement, ctx: Ctx) => abrirPasta(ctx, true),
  "doc-gov-mostrar": (_el: HTMLElement, ctx: Ctx) => abrirPasta(ctx, false),
};

export const camposGovbr = {
  "doc-gov-escolher": (el: HTMLElement, ctx: Ctx) => {
    const pedido = folha.pedido;
    const arq = (el as HTMLInputElement).files?.[0];
    const c = ctx.programa();
    (el as HTMLInputElement).value = "";
    if (!pedido || !arq || !c) return;
    void arq.arrayBuffer().then(async (b) => {
      const a = await govConferirArquivo(c.amb.fetch, folha.id, new Uint8Array(b));
      if (folha.pedido !== pedido) return;
      if (a.pronto) return concluir(ctx, pedido, a.titular);
      folha.fase = { f: "esperando", aviso: `Esse arquivo não serviu: ${a.erro ?? "recusado"}.` };
      ctx.desenhar();
    });
  },
};
