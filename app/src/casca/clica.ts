// Every click on an element with "data-act" goes to its handler by name (the page's policy
// allows no inline handlers).

export type Acao = (el: HTMLElement, e: MouseEvent) => void;

export function instalarClica(raiz: Document, acoes: Readonly<Record<string, Acao>>): void {
  raiz.addEventListener("click", (e) => {
    const el = (e.target as Element | null)?.closest?.<HTMLElement>("[data-act]");
    const f = el ? acoes[el.dataset.act ?? ""] : undefined;
    if (!el || !f) return;
    // a radio or checkbox keeps its own click: it must still get checked
    if (!(el instanceof HTMLInputElement)) e.preventDefault();
    f(el, e);
  });
}
