// Derived lists computed once per state of the collections they depend on.

const MAX_MEMO = 300;

export class Memo {
  private tabela = new Map<string, { deps: readonly unknown[]; valor: unknown }>();
  private dia = "";

  constructor(private readonly hoje: () => string) {}

  /** `deps` are the collections (compared by identity); a new day computes everything again. */
  pegar<T>(chave: string, deps: readonly unknown[], calcular: () => T): T {
    const e = this.ja<T>(chave, deps);
    if (e) return e.valor;
    const valor = calcular();
    this.guardar(chave, deps, valor);
    return valor;
  }

  /** The value kept for these deps, if any, without computing it. */
  ja<T>(chave: string, deps: readonly unknown[]): { valor: T } | undefined {
    const d = this.hoje();
    if (d !== this.dia) {
      this.tabela.clear();
      this.dia = d;
    }
    const e = this.tabela.get(chave);
    return e && e.deps.length === deps.length && e.deps.every((x, i) => x === deps[i]) ? { valor: e.valor as T } : undefined;
  }

  /** A value computed elsewhere (in slices, between frames) for these deps. */
  guardar(chave: string, deps: readonly unknown[], valor: unknown): void {
    if (!this.tabela.has(chave) && this.tabela.size >= MAX_MEMO) this.tabela.clear();
    this.tabela.set(chave, { deps, valor });
  }
}
