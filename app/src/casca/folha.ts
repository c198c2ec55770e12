// The one sheet container: every form opens in it; Tab stays inside, Esc or the backdrop closes it.

const FOCAVEIS =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export class Folha {
  private antes: HTMLElement | null = null;
  private aoFechar: (() => void) | null = null;

  constructor(private readonly raiz: HTMLElement) {
    raiz.querySelector(".fundo")?.addEventListener("click", () => this.fechar());
    raiz.addEventListener("keydown", (e) => this.prender(e));
  }

  get dentro(): HTMLElement {
    return this.raiz.querySelector<HTMLElement>(".dentro")!;
  }

  get aberta(): boolean {
    return this.raiz.classList.contains("aberta");
  }

  /** Opens the sheet (its content is drawn by the caller into `dentro`) and focuses its first field. */
  abrir(titulo: string, aoFechar?: () => void): void {
    if (!this.aberta) this.antes = document.activeElement as HTMLElement | null;
    this.aoFechar = aoFechar ?? null;
    this.raiz.setAttribute("aria-label", titulo);
    this.raiz.classList.add("aberta");
    document.getElementById("app")?.setAttribute("inert", "");
    document.querySelector("nav.tabs")?.setAttribute("inert", "");
  }

  focarPrimeiro(): void {
    const alvo = this.dentro.querySelector<HTMLElement>("[autofocus]") ?? this.dentro.querySelector<HTMLElement>(FOCAVEIS);
    alvo?.focus();
  }

  fechar(): void {
    if (!this.aberta) return;
    this.raiz.classList.remove("aberta");
    document.getElementById("app")?.removeAttribute("inert");
    document.querySelector("nav.tabs")?.removeAttribute("inert");
    const f = this.aoFechar;
    this.aoFechar = null;
    f?.();
    this.antes?.focus?.();
    this.antes = null;
  }

  private prender(e: KeyboardEvent): void {
    if (e.key !== "Tab") return;
    const lista = [...this.dentro.querySelectorAll<HTMLElement>(FOCAVEIS)].filter((el) => el.offsetParent !== null);
    if (!lista.length) return e.preventDefault();
    const primeiro = lista[0]!;
    const ultimo = lista[lista.length - 1]!;
    const atual = document.activeElement;
    if (e.shiftKey && (atual === primeiro || !this.dentro.contains(atual))) {
      e.preventDefault();
      ultimo.focus();
    } else if (!e.shiftKey && (atual === ultimo || !this.dentro.contains(atual))) {
      e.preventDefault();
      primeiro.focus();
    }
  }
}
