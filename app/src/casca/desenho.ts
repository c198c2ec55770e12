// When the page draws. A redraw asked for while the user types in a field of the page or a
// sheet is open waits until the field loses focus or the sheet closes, so that what the user
// is typing is never drawn over; a notice shows at once in its own region and follows the same
// rule for the rest of the page.

import type { AcaoAviso } from "../telas/tela";

export interface Aviso {
  id: number;
  texto: string;
  acao?: AcaoAviso;
}

export class Redesenho {
  private pendente = false;

  /** `ocupado`: the user is typing in the page or a sheet is open. */
  constructor(
    private readonly desenharPagina: () => void,
    private readonly ocupado: () => boolean,
  ) {}

  /** Draws the whole page now. */
  agora(): void {
    this.pendente = false;
    this.desenharPagina();
  }

  /** Draws now, or once the user is done typing and the sheet is closed. */
  pedir(): void {
    if (this.ocupado()) this.pendente = true;
    else this.agora();
  }

  /** A field lost focus or the sheet closed: a held redraw goes now. */
  liberar(): void {
    if (this.pendente && !this.ocupado()) this.agora();
  }
}

export class Avisos {
  lista: Aviso[] = [];
  private proximo = 1;

  /** `mostrar` draws the notices' region alone. */
  constructor(
    private readonly mostrar: () => void,
    private readonly desenho: Redesenho,
  ) {}

  avisar(texto: string, ms = 8000, acao?: AcaoAviso): void {
    const id = this.proximo++;
    this.lista = [...this.lista, { id, texto, acao }];
    this.mostrar();
    this.desenho.pedir();
    setTimeout(() => this.tirar(id), ms);
  }

  tirar(id: number): void {
    this.lista = this.lista.filter((a) => a.id !== id);
    this.mostrar();
  }

  /** The notice's button: the notice goes and its action runs. */
  acionar(id: number): void {
    const a = this.lista.find((x) => x.id === id);
    if (!a) return;
    this.tirar(a.id);
    a.acao?.f();
  }
}
