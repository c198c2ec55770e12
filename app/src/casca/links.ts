// Guards of the page's links: nothing leaves the window for another site, and a WhatsApp
// click-to-chat link opens the conversation in the computer's WhatsApp.
import { soDigitos } from "../algoritmos/documentos-br";

export interface Conversa {
  para: string;
  texto: string;
}

/** The number and text of a click-to-chat link ("wa.me" or the WhatsApp API host), else null. */
export function linkDeConversa(href: string): Conversa | null {
  let u: URL;
  try {
    u = new URL(href);
  } catch {
    return null;
  }
  if (u.protocol !== "https:" && u.protocol !== "http:") return null;
  const host = u.hostname.toLowerCase();
  let numero: string;
  if (host === "wa.me") numero = u.pathname.slice(1).split("/")[0] ?? "";
  else if (host === "api.whatsapp.com") numero = u.searchParams.get("phone") ?? "";
  else return null;
  return { para: soDigitos(numero), texto: u.searchParams.get("text") ?? "" };
}

export const deOutraOrigem = (href: string, origem: string): boolean => {
  try {
    const u = new URL(href, origem);
    return (u.protocol === "http:" || u.protocol === "https:") && u.origin !== origem;
  } catch {
    return false;
  }
};

/** `abrirConversa` (desktop) hands a conversation to the program and says whether it took it. */
export function instalarGuardas(doc: Document, janela: Window, abrirConversa?: (c: Conversa) => Promise<boolean>): void {
  const origem = janela.location.origin;
  const abrirDoNavegador = janela.open.bind(janela);
  const abrirJanela = (href: string) => void abrirDoNavegador(href, "_blank", "noopener,noreferrer");
  const abrirFora = (href: string) => {
    const c = abrirConversa ? linkDeConversa(href) : null;
    if (!c || !abrirConversa) return abrirJanela(href);
    void abrirConversa(c).then((ok) => ok || abrirJanela(href), () => abrirJanela(href));
  };

  doc.addEventListener(
    "click",
    (e) => {
      const a = (e.target as Element | null)?.closest?.("a[href]") as HTMLAnchorElement | null;
      if (!a || !deOutraOrigem(a.href, origem)) return;
      e.preventDefault();
      abrirFora(a.href);
    },
    true,
  );
  doc.addEventListener(
    "submit",
    (e) => {
      const f = e.target as HTMLFormElement;
      if (f.action && deOutraOrigem(f.action, origem)) {
        e.preventDefault();
        console.warn("Tavik: navegação para fora barrada");
      }
    },
    true,
  );
  // the window itself never goes to another site
  janela.navigation?.addEventListener("navigate", (e: NavigateEvent) => {
    if (deOutraOrigem(e.destination.url, origem)) {
      e.preventDefault();
      console.warn("Tavik: navegação para fora barrada");
    }
  });
  // a refresh meta put into the body would move the window
  new MutationObserver((mudancas) => {
    for (const m of mudancas)
      for (const n of m.addedNodes)
        if (n instanceof HTMLMetaElement && n.httpEquiv.toLowerCase() === "refresh" && n.parentElement !== doc.head) n.remove();
  }).observe(doc.documentElement, { childList: true, subtree: true });
  // what the page itself opens goes through the same door
  janela.open = ((url?: string | URL, ...resto: [string?, string?]) => {
    const href = String(url ?? "");
    if (!href || !deOutraOrigem(href, origem)) return abrirDoNavegador(url, ...resto);
    abrirFora(new URL(href, origem).href);
    return null;
  }) as typeof janela.open;
}
