// The session secret: the program gives it to its own window only in the
// address fragment; the tab keeps it in session storage so that a reload
// without the fragment keeps working.

import { SESSAO } from "../armazenamento";

const NO_FRAGMENTO = /[#&]k=([0-9a-f]{64})/;
const SEGREDO = /^[0-9a-f]{64}$/;

export const segredoValido = (s: unknown): s is string => typeof s === "string" && SEGREDO.test(s);

/** The secret of the fragment, else the one kept for this tab, else the empty text. */
export function tomarSegredo(fragmento: string, sessao: Storage | undefined): string {
  const doFragmento = NO_FRAGMENTO.exec(fragmento)?.[1];
  try {
    if (doFragmento) {
      sessao?.setItem(SESSAO, doFragmento);
      return doFragmento;
    }
    const guardado = sessao?.getItem(SESSAO);
    return segredoValido(guardado) ? guardado : "";
  } catch {
    return doFragmento ?? "";
  }
}

/** The header set of the page: without a secret it sends "1", which the guard refuses. */
export function cabecalhosDaSessao(segredo: string): Record<string, string> {
  return { "X-Tavik": segredo || "1" };
}

/** The fragment with a new secret in place of the old one (or added). */
export function fragmentoCom(fragmento: string, segredo: string): string {
  const f = fragmento.replace(/^#/, "");
  if (/(^|&)k=[^&]*/.test(f)) return "#" + f.replace(/(^|&)k=[^&]*/, `$1k=${segredo}`);
  return f ? `#${f}&k=${segredo}` : `#k=${segredo}`;
}
