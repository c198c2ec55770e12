// The page's keys. While the data loads or the lock screen is up they do nothing at all.

export interface Teclas {
  /** The data set is loading, or the lock or account screen is up. */
  travado(): boolean;
  ajuda(): void;
  busca(): void;
  ditar(): void;
  /** Closes the sheet or viewer on top; false when nothing was open. */
  fechar(): boolean;
}

const DA_PAGINA = (e: KeyboardEvent): boolean =>
  e.key === "F1" || e.key === "F8" || e.key === "Escape" || ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "k");

export function instalarTeclado(doc: Document, t: Teclas): void {
  doc.addEventListener(
    "keydown",
    (e) => {
      if (!DA_PAGINA(e)) {
        if (!t.travado()) moverEntreAbas(e);
        return;
      }
      e.preventDefault();
      if (t.travado()) {
        e.stopImmediatePropagation();
        return;
      }
      if (e.key === "F1") t.ajuda();
      else if (e.key === "F8") t.ditar();
      else if (e.key === "Escape") t.fechar();
      else t.busca();
    },
    true,
  );
}

/** Arrow keys, Home and End move between the tabs of a tab list. */
function moverEntreAbas(e: KeyboardEvent): void {
  const aba = (e.target as Element | null)?.closest?.<HTMLElement>('[role="tab"]');
  const lista = aba?.closest('[role="tablist"]');
  if (!aba || !lista) return;
  const abas = [...lista.querySelectorAll<HTMLElement>('[role="tab"]')].filter((a) => a.offsetParent !== null);
  const i = abas.indexOf(aba);
  const vai =
    e.key === "ArrowRight" || e.key === "ArrowDown" ? abas[(i + 1) % abas.length]
    : e.key === "ArrowLeft" || e.key === "ArrowUp" ? abas[(i - 1 + abas.length) % abas.length]
    : e.key === "Home" ? abas[0]
    : e.key === "End" ? abas[abas.length - 1]
    : undefined;
  if (!vai) return;
  e.preventDefault();
  vai.focus();
  vai.click();
}
