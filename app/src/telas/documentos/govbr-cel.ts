// Signing with gov.br on a phone or in a plain browser: no program here to check the signature,
// so the page downloads the PDF with this version's marker, the user signs it on the gov.br
// signer and attaches the signed file; the page does the light check and keeps the file, and the
// clinic's computer confirms the signature later.

import { html, nothing } from "lit-html";

import { BANCO_GOVBR, pedidoIDB } from "../../armazenamento";
import type { Documento } from "../../registros/tipos-paciente";
import type { Ctx } from "../tela";
import { controleEspecial, govAntesDoLeve, govFp, govLeve, govPrepDe, novaMarca, RECUSA_CONTROLE } from "./govbr";

export const ANEXADO = "PDF assinado anexado. O computador confere a assinatura quando o documento chegar a ele.";
const SEM_PDF = "Não consegui preparar o PDF para assinar.";
const SEM_GUARDAR = "Não consegui guardar o PDF assinado neste aparelho.";

/** Where the page runs: a phone ("cel") or a plain browser ("nav"). */
export type Onde = "cel" | "nav";

/** The document with the preparation of a new marker, its fingerprint and when. */
export function govCelPreparar(d: Documento, marca: string, em: string): Documento {
  return { ...d, govPrep: { marca, fp: govFp(d), em } };
}

/**
 * The signed PDF attached on the device: the document signed away from the desktop (the
 * preparation gone), or the text to show.
 */
export function govAnexar(d: Documento, pdf: Uint8Array, onde: Onde, em: string): { doc: Documento } | { erro: string } {
  const antes = govAntesDoLeve(d, pdf.length);
  const prep = govPrepDe(d);
  if (antes || !prep) return { erro: antes ?? SEM_PDF };
  const motivo = govLeve(pdf, prep.marca);
  if (motivo) return { erro: `Esse arquivo não serviu: ${motivo}.` };
  const { govPrep: _prep, ...resto } = d;
  return { doc: { ...resto, govbr: { em, fp: prep.fp, marca: prep.marca, [onde]: true } } };
}

/** The plain browser keeps the signed file in its IndexedDB under "govbr-assinado:" + the id. */
export const chaveAssinado = (id: string) => `govbr-assinado:${id}`;

export function guardarNoNavegador(idb: IDBFactory): (id: string, pdf: Uint8Array) => Promise<void> {
  return async (id, pdf) => {
    const req = idb.open(BANCO_GOVBR.nome, BANCO_GOVBR.versao);
    req.onupgradeneeded = () => req.result.createObjectStore(BANCO_GOVBR.loja);
    const db = await pedidoIDB(req);
    try {
      const tx = db.transaction(BANCO_GOVBR.loja, "readwrite");
      tx.objectStore(BANCO_GOVBR.loja).put(new Blob([pdf.slice().buffer as ArrayBuffer], { type: "application/pdf" }), chaveAssinado(id));
      await new Promise<void>((ok, falha) => {
        tx.oncomplete = () => ok();
        tx.onerror = tx.onabort = () => falha(tx.error);
      });
    } finally {
      db.close();
    }
  };
}

export interface PedidoCel {
  onde: Onde;
  /** The document as it is now in the data. */
  doc(): Documento | undefined;
  /** The PDF with the marker in its keywords; null when the PDF writer did not load. */
  fazerPdf(marca: string): Promise<Uint8Array | null>;
  /** Downloads the PDF to the device and notes it in the access log. */
  baixar(pdf: Uint8Array): void;
  gravar(d: Documento): void;
  /** Keeps the signed file on this device. */
  guardar(id: string, pdf: Uint8Array): Promise<void>;
}

type Fase = { f: "esperando"; aviso: string } | { f: "pronto" };

const folha: { pedido: PedidoCel | null; fase: Fase } = { pedido: null, fase: { f: "esperando", aviso: "" } };

function desenhar() {
  const fase = folha.fase;
  if (fase.f === "pronto") {
    return html`<h2>Assinar com gov.br</h2>
      <p role="status">${ANEXADO}</p>
      <div class="botoes"><button data-act="fechar-folha">Fechar</button></div>`;
  }
  return html`<h2>Assinar com gov.br</h2>
    <ol>
      <li>O PDF deste documento foi baixado neste aparelho.</li>
      <li>Abra o Assinador do gov.br, envie esse PDF, assine e baixe o arquivo assinado.</li>
      <li>Anexe aqui o PDF assinado.</li>
    </ol>
    <p class="discreto">É preciso uma conta gov.br de nível prata ou ouro.</p>
    ${fase.aviso ? html`<p class="erro" role="alert">${fase.aviso}</p>` : nothing}
    <div class="botoes">
      <label class="botao">Anexar o PDF assinado
        <input type="file" accept="application/pdf,.pdf" hidden data-campo="doc-govcel-anexar" />
      </label>
      <button data-act="fechar-folha">Fechar</button>
    </div>`;
}

/** Refuses a special-control prescription, else downloads the PDF with a new marker and waits for the signed one. */
export function govCel(ctx: Ctx, pedido: PedidoCel): void {
  const d = pedido.doc();
  if (!d?.id) return;
  if (controleEspecial(d)) return ctx.avisar(RECUSA_CONTROLE, 8000);
  const marca = novaMarca(d.id);
  void pedido.fazerPdf(marca).then(
    (pdf) => {
      const atual = pedido.doc();
      if (!pdf || !atual) return ctx.avisar(SEM_PDF);
      pedido.gravar(govCelPreparar(atual, marca, new Date(ctx.agora()).toISOString()));
      pedido.baixar(pdf);
      Object.assign(folha, { pedido, fase: { f: "esperando", aviso: "" } });
      ctx.abrirFolha("Assinar com gov.br", desenhar, () => {
        folha.pedido = null;
      });
    },
    () => ctx.avisar(SEM_PDF),
  );
}

function avisar(ctx: Ctx, pedido: PedidoCel, aviso: string) {
  if (folha.pedido !== pedido) return;
  folha.fase = { f: "esperando", aviso };
  ctx.desenhar();
}

export const camposGovCel = {
  "doc-govcel-anexar": (el: HTMLElement, ctx: Ctx) => {
    const pedido = folha.pedido;
    const arq = (el as HTMLInputElement).files?.[0];
    (el as HTMLInputElement).value = "";
    const d = pedido?.doc();
    if (!pedido || !arq || !d?.id) return;
    // the size is refused before the file is read
    const antes = govAntesDoLeve(d, arq.size);
    if (antes) return avisar(ctx, pedido, antes);
    void arq.arrayBuffer().then(async (b) => {
      const atual = pedido.doc();
      if (!atual?.id) return;
      const r = govAnexar(atual, new Uint8Array(b), pedido.onde, new Date(ctx.agora()).toISOString());
      if ("erro" in r) return avisar(ctx, pedido, r.erro);
      try {
        await pedido.guardar(atual.id, new Uint8Array(b));
      } catch {
        return avisar(ctx, pedido, SEM_GUARDAR);
      }
      pedido.gravar(r.doc);
      if (folha.pedido !== pedido) return;
      folha.fase = { f: "pronto" };
      ctx.desenhar();
    });
  },
};
