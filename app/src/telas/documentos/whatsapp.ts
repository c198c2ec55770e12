// "Enviar pelo WhatsApp" of a document: through the clinic's own number when the program says it
// is connected, otherwise the PDF is saved, put on the clipboard and the patient's chat opened with
// it ready to paste.

import { corpoJSON } from "../../servidor/pedidos";
import type { PdfPronto } from "./ver";

export interface EnvioDoc {
  pdf: PdfPronto;
  pid: string;
  nome: string;
  tel: string;
  /** What the document is, as the clinic's message names it ("Receita", "Orçamento" ...). */
  descricao: string;
}

const FALHOU = "Não consegui entregar o PDF ao WhatsApp.";

/** The notice for the user: what happened, or the program's sentence of refusal. */
export async function enviarPeloWhatsApp(busca: typeof fetch, e: EnvioDoc): Promise<{ ok: boolean; texto: string }> {
  const est = await busca("/whatsapp/estado", { cache: "no-store" });
  const api = est.ok && (await corpoJSON(est)).api === true;
  const q = api
    ? new URLSearchParams({ para: e.tel, arquivo: e.pdf.arquivo, nome: e.nome, descricao: e.descricao, pid: e.pid })
    : new URLSearchParams({ para: e.tel, arquivo: e.pdf.arquivo });
  const r = await busca(`/whatsapp/${api ? "enviar" : "abrir"}?${q.toString()}`, {
    method: "POST",
    headers: { "Content-Type": "application/pdf" },
    body: e.pdf.bytes.slice().buffer as ArrayBuffer,
  });
  const j = await corpoJSON(r);
  if (!r.ok) return { ok: false, texto: typeof j.erro === "string" && j.erro ? j.erro : FALHOU };
  if (api) return { ok: true, texto: "PDF enviado pelo WhatsApp." };
  return {
    ok: true,
    texto: j.copiado === true
      ? "PDF copiado: cole-o na conversa do WhatsApp que se abriu."
      : "PDF salvo em Enviados pelo WhatsApp: anexe-o na conversa que se abriu.",
  };
}
