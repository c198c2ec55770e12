// Test support: a scripted stand-in for the program behind the page's real
// fetch wrapper, in-memory storages and a page that notes what it was told.
// Timers and the clock are the global ones, so that Vitest's fake timers
// drive them.

import { afterEach, beforeEach, vi } from "vitest";

import type { Login } from "../registros/auditoria";
import type { Obj } from "../registros/json";
import type { Ambiente } from "./ambiente";
import { instalarBusca } from "./busca";
import type { CofreChaves } from "./chave-copias";
import { cabecalhosDe, criarCliente, type Cliente, type Pagina, type Sobreposicao, type Tela } from "./estado";
import type { EstadoUso } from "./uso";

export const ORIGEM = "http://127.0.0.1:47631";
export const SEGREDO = "ab".repeat(32);
/** Noon of a Monday in São Paulo: a whole multiple of 10 s, so that the hidden window's poll slots are easy to see. */
export const T0 = Date.UTC(2025, 2, 10, 15, 0, 0);

/** Vitest's fake timers for every test of the calling file or block, with the clock set at `agora`. */
export function relogioFalso(agora = T0): void {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(agora);
  });
  afterEach(() => vi.useRealTimers());
}

/** Web Storage in memory; `recusar` makes writes fail as a full store does. */
export class ArmazemMemoria implements Storage {
  [nome: string]: unknown;
  readonly m = new Map<string, string>();
  recusar = false;
  get length(): number {
    return this.m.size;
  }
  key(i: number): string | null {
    return [...this.m.keys()][i] ?? null;
  }
  clear(): void {
    this.m.clear();
  }
  getItem(k: string): string | null {
    return this.m.get(k) ?? null;
  }
  setItem(k: string, v: string): void {
    if (this.recusar) throw new DOMException("cheio", "QuotaExceededError");
    this.m.set(k, v);
  }
  removeItem(k: string): void {
    this.m.delete(k);
  }
}

export interface Pedido {
  metodo: string;
  rota: string;
  consulta: URLSearchParams;
  cabecalhos: Record<string, string>;
  corpo: unknown;
  init: RequestInit | undefined;
}

type Responder = (p: Pedido) => Response | Promise<Response>;

export const json = (v: unknown, status = 200, headers: Record<string, string> = {}): Response =>
  new Response(JSON.stringify(v), { status, headers: { "content-type": "application/json", ...headers } });
export const texto = (t: string, status = 200): Response => new Response(t, { status });
/** The program does not answer (a refused connection). */
export const semResposta: Responder = () => Promise.reject(new TypeError("Failed to fetch"));

/** The program as the page sees it: answers by "METHOD /path", a 404 for anything unscripted. */
export class ProgramaFalso {
  readonly pedidos: Pedido[] = [];
  private readonly rotas = new Map<string, Responder>();

  ao(rota: string, r: Responder): this {
    this.rotas.set(rota, r);
    return this;
  }

  feitos(rota: string): Pedido[] {
    return this.pedidos.filter((p) => `${p.metodo} ${p.rota}` === rota);
  }

  readonly fetch: typeof fetch = async (entrada, init) => {
    const url = new URL(String(entrada), ORIGEM);
    const cabecalhos: Record<string, string> = {};
    new Headers(init?.headers).forEach((v, k) => (cabecalhos[k] = v));
    let corpo: unknown = init?.body instanceof Blob ? await init.body.text() : init?.body;
    if (typeof corpo === "string") {
      try {
        corpo = JSON.parse(corpo);
      } catch {
        // kept as text
      }
    }
    const p: Pedido = { metodo: init?.method ?? "GET", rota: url.pathname, consulta: url.searchParams, cabecalhos, corpo, init };
    this.pedidos.push(p);
    const r = this.rotas.get(`${p.metodo} ${p.rota}`);
    return r ? r(p) : texto("404 page not found", 404);
  };
}

export class CofreMemoria implements CofreChaves {
  chave: CryptoKey | undefined;
  async ler(): Promise<CryptoKey | undefined> {
    return this.chave;
  }
  async gravar(chave: CryptoKey): Promise<void> {
    this.chave = chave;
  }
}

export class PaginaFalsa implements Pagina {
  readonly avisos: { texto: string; ms: number | undefined }[] = [];
  readonly telas: Tela[] = [];
  readonly estadosConta: Obj[] = [];
  desenhos = 0;
  mudancas = 0;
  fechou = 0;
  recarregou = 0;
  substituida = "";
  estados: EstadoUso[] = [];
  sobreposicoes: (Sobreposicao | null)[] = [];
  constructor(private readonly cliente: () => Cliente) {}
  desenhar(): void {
    this.desenhos++;
    this.sobreposicoes.push(this.cliente().sobreposicao);
  }
  dadosMudaram(): void {
    this.mudancas++;
  }
  avisar(texto: string, ms?: number): void {
    this.avisos.push({ texto, ms });
  }
  tela(nome: Tela): void {
    this.telas.push(nome);
  }
  contaEstado(r: Obj): void {
    this.estadosConta.push(r);
  }
  fecharJanela(): void {
    this.fechou++;
  }
  recarregar(): void {
    this.recarregou++;
  }
  substituir(t: string): void {
    this.substituida = t;
  }
  login(): Login {
    return { papel: "titular", variosProfs: false };
  }
  area(): string {
    return "agenda";
  }
  estadosUso(): EstadoUso[] {
    return this.estados;
  }
}

export interface Montagem {
  c: Cliente;
  prog: ProgramaFalso;
  pagina: PaginaFalsa;
  local: ArmazemMemoria;
  sessao: ArmazemMemoria;
  cofre: CofreMemoria;
  amb: Ambiente;
  beacons: { url: string; corpo: string }[];
  oculta: { valor: boolean };
}

/** A desktop page bound to folder "c1" (unless told), talking to a scripted program. */
export function montar(op: { pasta?: string; segredo?: string; local?: ArmazemMemoria } = {}): Montagem {
  const prog = new ProgramaFalso();
  const local = op.local ?? new ArmazemMemoria();
  const sessao = new ArmazemMemoria();
  const cofre = new CofreMemoria();
  const beacons: { url: string; corpo: string }[] = [];
  const oculta = { valor: false };
  let fragmento = "";
  let c: Cliente | undefined;
  const amb: Ambiente = {
    fetch: instalarBusca(prog.fetch, ORIGEM, () => cabecalhosDe(c!)),
    agora: () => Date.now(),
    setTimeout: (f, ms) => setTimeout(f, ms),
    clearTimeout: (t) => clearTimeout(t),
    depoisDoQuadro: (f) => setTimeout(f),
    local,
    sessao,
    oculta: () => oculta.valor,
    beacon: (url, corpo) => (beacons.push({ url, corpo }), true),
    placa: () => "ANGLE (Teste)",
    fragmento: () => fragmento,
    trocarFragmento: (f) => (fragmento = f),
    cofre,
  };
  const pagina = new PaginaFalsa(() => c!);
  c = criarCliente(amb, pagina, op.segredo ?? SEGREDO);
  c.PASTA.id = op.pasta ?? "c1";
  return { c, prog, pagina, local, sessao, cofre, amb, beacons, oculta };
}
