// Derived lists computed once per state of the collections they depend on.

const MAX_MEMO = 300;

export class Memo {
  private tabela = new Map<string, { deps: readonly unknown[]; valor: unknown }>();
  private dia = "";

  constructor(private readonly hoje: () => string) {}

  /** `deps` are the collections (compared by identity); a new day computes everything again. */
  pegar<T>(chave: string, deps: readonly unknown[], calcular: () => T): T {
    const d = this.hoje();
    if (d !== this.dia) {
      this.tabela.clear();
      this.dia = d;
    }
    const e = this.tabela.get(chave);
    if (e && e.deps.length === deps.length && e.deps.every((x, i) => x === deps[i])) return e.valor as T;
    if (!e && this.tabela.size >= MAX_MEMO) this.tabela.clear();
    const valor = calcular();
    this.tabela.set(chave, { deps, valor });
    return valor;
  }
}
