// The phone's sync cycle (`celCiclo`): exam files up, queued changes out as sealed batches, the
// journal in, merged part by part, and a snapshot now and then when the account's cloud data
// started here. DOM-free: the page gives it the service client, the keys, the store and a clock.
import { ErroCelular, type CelApi } from "../api";
import { abrir, abrirBloco, idBloco, rotuloBloco, rotuloFotoParte, rotuloLote, selar, type Segredos } from "../selado";
import { cortes, tabelaGear } from "./cortador";
import { aplicarDeFora, type Aplicado, type EstadoSinc } from "./estado";
import { mudancasDaFoto } from "./foto";
import { deUTF8, paraUTF8, citarHTML as citar, cmp } from "./json";
import { idLote, loteDe, loteTexto } from "./lote";
import { Relogio } from "./marcas";
import type { Mud } from "./metadados";

export const MSG_SEM_INTERNET_SINC = "Sem internet: o que mudar aqui fica guardado e vai quando ela voltar.";
export const MSG_FALTOU_LOTE = "faltou um lote do diário; tento de novo";
export const MSG_LOTE_ESTRAGADO = "um lote da sincronização veio estragado ou adulterado; parei para não trazer nada errado";
export const MSG_FOTO_ESTRAGADA = "a foto da sincronização veio estragada ou adulterada; parei para não trazer nada errado";

export const CICLO_MS = 8_000;
export const CICLO_OCULTA_MS = 60_000;
const ORCAMENTO_LOTE = 3 * 1024 * 1024;
const CUSTO_MUDANCA = 200;
const MAIOR_LOTE_SELADO = 4 * 1024 * 1024;
const PARTE_FOTO = 6 * 1024 * 1024;
const LOTES_POR_FOTO = 500;
const FOTO_A_CADA_MS = 24 * 60 * 60 * 1000;
const FOTO_TENTATIVA_MS = 10 * 60 * 1000;
const BLOCOS_POR_VEZ = 8;

// The folders of exam files that the phone reads from the sync's file entries.
export const PASTAS_DO_CELULAR = ["Tomografias/", "Recebidos/", "Enviados pelo WhatsApp/", "Assinatura gov.br/Assinados/"];

export interface Situacao {
  travado: boolean;
  parado: boolean;
  recepcao: boolean;
  oculta: boolean;
}
// A reception login never runs the cycle, nor a locked or stopped page.
export const cicloPermitido = (s: Situacao): boolean => !s.travado && !s.parado && !s.recepcao;
export const intervaloCiclo = (s: Situacao): number => (s.oculta ? CICLO_OCULTA_MS : CICLO_MS);

// A file entry: its size, its blocks and its mark; x when deleted.
export interface EntradaArquivo {
  t: number;
  b: { i: string; t: number }[];
  h: string;
  x?: boolean;
}

export interface ArquivoNovo {
  caminho: string;
  dados: Uint8Array;
}

export interface CacheBlocos {
  ler(chave: string): Promise<Uint8Array | undefined>;
  gravar(chave: string, bytes: Uint8Array): Promise<void>;
}

export interface MeiosCiclo {
  api: CelApi;
  seg: Segredos;
  estado: EstadoSinc;
  arquivos: Map<string, EntradaArquivo>;
  // exam files added on this phone, not yet up
  pendentes: ArquivoNovo[];
  // sealed blocks as the cloud holds them, "b:" + id
  cache: CacheBlocos;
  salvar(): Promise<void>;
  // the plain "meta" entry: "ult" the time of the last good cycle, "pend" the unsent changes
  anotar(meta: { ult?: number; pend: number }): Promise<void>;
  agora(): number;
}

export interface FimDoCiclo {
  enviadas: number;
  recebidas: number;
  erro?: string;
  conflitos: Aplicado["conflitos"];
}

const b64 = (b: Uint8Array): string => {
  let s = "";
  for (let i = 0; i < b.length; i += 0x8000) s += String.fromCharCode(...b.subarray(i, i + 0x8000));
  return btoa(s);
};
const deB64 = (t: string): Uint8Array => Uint8Array.from(atob(t), (c) => c.charCodeAt(0));

const cabecalhos = (seg: Segredos) => ({ "X-Tavik-Sinc": "1", "X-Tavik-Prova": seg.prova });

// The value of a file entry as the desktop writes it: {"b":[{"i","t"}...],"t":size}.
export const valorDeArquivo = (t: number, b: { i: string; t: number }[]): string =>
  `{"b":[${b.map((x) => `{"i":${citar(x.i)},"t":${x.t}}`).join(",")}],"t":${t}}`;

const subirBloco = (m: MeiosCiclo, id: string, selado: Uint8Array) =>
  m.api("PUT", "/api/nuvem/bloco/" + id, selado, cabecalhos(m.seg), false, 300_000);

// The blocks a 409 "faltam" names, up again from the phone's own sealed copies.
async function subirFaltantes(m: MeiosCiclo, faltam: unknown): Promise<void> {
  if (!Array.isArray(faltam) || faltam.length === 0) throw new Error("o serviço recusou um lote por blocos que não disse quais");
  for (const id of faltam) {
    const selado = typeof id === "string" && /^[0-9a-f]{64}$/.test(id) ? await m.cache.ler("b:" + id) : undefined;
    if (!selado) throw new Error("faltam na nuvem blocos de um arquivo que não está mais neste celular");
    await subirBloco(m, id as string, selado);
  }
}

// Cuts a file as the desktop would, seals and uploads its blocks; its block list.
export async function subirArquivo(m: MeiosCiclo, dados: Uint8Array): Promise<{ i: string; t: number }[]> {
  const gear = tabelaGear(m.seg.gear);
  const r: { i: string; t: number }[] = [];
  let ini = 0;
  for (const fim of cortes(dados, gear)) {
    const bloco = dados.subarray(ini, fim);
    ini = fim;
    const id = await idBloco(m.seg, bloco);
    if (!r.some((x) => x.i === id)) {
      const selado = await selar(m.seg, bloco, rotuloBloco(id));
      // kept sealed: a block the service later reports missing goes up again from here
      await m.cache.gravar("b:" + id, selado);
      await subirBloco(m, id, selado);
    }
    r.push({ i: id, t: bloco.length });
  }
  return r;
}

async function enviarArquivos(m: MeiosCiclo): Promise<void> {
  const e = m.estado;
  const relogio = new Relogio(e.relogio, m.agora);
  while (m.pendentes.length) {
    const a = m.pendentes[0]!;
    const blocos = await subirArquivo(m, a.dados);
    const chave = "_arq/" + a.caminho;
    const marca = relogio.marcaDepois(e.comp, e.marcas.get(chave) ?? "");
    e.marcas.set(chave, marca);
    m.arquivos.set(a.caminho, { t: a.dados.length, b: blocos, h: marca });
    e.fila.set(chave, { k: "_arq", id: a.caminho, v: valorDeArquivo(a.dados.length, blocos), h: marca, n: 0, b: "", p: new Map(), q: new Map(), r: "", a: new Map(), d: "" });
    m.pendentes.shift();
    await m.salvar();
  }
}

// A file entry's value, {"t": size, "b": [{"i", "t"}...]}; undefined when it is not one (a block
// id not 64 hexadecimal digits, a size missing or negative).
export function conteudoDe(valor: string): { t: number; b: { i: string; t: number }[] } | undefined {
  let v: unknown;
  try {
    v = JSON.parse(valor);
  } catch {
    return undefined;
  }
  const o = v as { t?: unknown; b?: unknown };
  const tamanho = (x: unknown) => typeof x === "number" && Number.isInteger(x) && x >= 0;
  if (!o || typeof o !== "object" || !tamanho(o.t)) return undefined;
  if (o.b === undefined || o.b === null) return { t: o.t as number, b: [] };
  if (!Array.isArray(o.b)) return undefined;
  const b: { i: string; t: number }[] = [];
  for (const x of o.b as { i?: unknown; t?: unknown }[]) {
    if (!x || typeof x.i !== "string" || !/^[0-9a-f]{64}$/.test(x.i) || !tamanho(x.t)) return undefined;
    b.push({ i: x.i, t: x.t as number });
  }
  return { t: o.t as number, b };
}

// The block ids of a batch's file entries, in order.
function blocosDoLote(ms: Mud[]): string[] {
  const r: string[] = [];
  for (const mu of ms) {
    if (mu.k !== "_arq") continue;
    for (const b of conteudoDe(mu.v)?.b ?? []) r.push(b.i);
  }
  return r;
}

async function selarLote(m: MeiosCiclo, ms: Mud[], q: number): Promise<{ id: string; objeto: Uint8Array } | undefined> {
  const texto = loteTexto({ m: ms, q });
  if (texto === undefined) throw new Error("uma mudança da fila não é JSON válido");
  const id = idLote();
  const objeto = await selar(m.seg, paraUTF8(texto), rotuloLote(m.estado.comp, id));
  return objeto.length > MAIOR_LOTE_SELADO ? undefined : { id, objeto };
}

// Queued changes out, in the order of their marks, as sealed batches.
async function enviar(m: MeiosCiclo): Promise<{ enviadas: number; grande: string }> {
  const e = m.estado;
  const resto = [...e.fila.values()].sort((a, b) => cmp(a.h, b.h));
  let enviadas = 0;
  let grande = "";
  while (resto.length) {
    const lote: Mud[] = [];
    let total = 0;
    while (resto.length && (lote.length === 0 || total + resto[0]!.v.length + CUSTO_MUDANCA <= ORCAMENTO_LOTE)) {
      total += resto[0]!.v.length + CUSTO_MUDANCA;
      lote.push(resto.shift()!);
    }
    const q = e.num + 1;
    let selado = await selarLote(m, lote, q);
    // a batch that seals too large is halved while it holds more than one change
    while (!selado && lote.length > 1) {
      resto.unshift(...lote.splice(Math.floor(lote.length / 2)));
      selado = await selarLote(m, lote, q);
    }
    if (!selado) {
      // one change too large for any batch waits here; the others still go
      grande = lote[0]!.k;
      continue;
    }
    const pedido = { blocos: blocosDoLote(lote), dados: b64(selado.objeto), id: selado.id };
    const postar = () => m.api<{ seq?: number; diario?: string; agora?: number }>("POST", "/api/sinc/lote", pedido, cabecalhos(m.seg), false, 120_000);
    let enviadoEm = m.agora();
    let r: Awaited<ReturnType<typeof postar>>;
    try {
      r = await postar();
    } catch (x) {
      // the service lacks blocks of this batch's files: they go up again, then the batch once more
      if (!(x instanceof ErroCelular && x.status === 409 && "faltam" in x.corpo)) throw x;
      await subirFaltantes(m, x.corpo["faltam"]);
      enviadoEm = m.agora();
      r = await postar();
    }
    if (r?.agora) new Relogio(e.relogio, m.agora).medir(r.agora, enviadoEm, m.agora());
    for (const mu of lote) {
      const chave = mu.k + "/" + mu.id;
      // a newer change of the record made meanwhile stays queued
      if (e.fila.get(chave)?.h === mu.h) e.fila.delete(chave);
    }
    if (r?.seq === e.seq + 1 && (!r.diario || r.diario === e.diario)) e.seq = r.seq;
    e.num = Math.max(e.num, q);
    enviadas += lote.length;
    await m.salvar();
  }
  return { enviadas, grande };
}

interface Foto {
  id: string;
  seq: number;
  partes: number;
}

interface Pagina {
  diario?: string;
  mais?: boolean;
  agora?: number;
  refazer?: boolean;
  recomecou?: boolean;
  foto?: Foto;
  lotes?: { s: number; c: string; i: string; d: string }[];
}

// The file entries that came in, into the phone's file list.
function anotarArquivos(m: MeiosCiclo, vindos: Mud[]): void {
  for (const mu of vindos) {
    if (mu.v.trim() === "null" || mu.v.trim() === "") m.arquivos.set(mu.id, { t: 0, b: [], h: mu.h, x: true });
    else {
      const c = conteudoDe(mu.v);
      if (c) m.arquivos.set(mu.id, { ...c, h: mu.h });
    }
  }
}

// The journal's snapshot, fetched part by part, opened and merged as the desktop merges one; the
// position moves to its number.
async function aplicarFoto(m: MeiosCiclo, f: Foto, fim: FimDoCiclo): Promise<void> {
  if (!/^[A-Za-z0-9_-]{20}$/.test(f.id) || !Number.isInteger(f.partes) || f.partes < 1 || !Number.isInteger(f.seq) || f.seq < 0)
    throw new Error("o serviço anunciou uma foto fora da forma");
  const partes: Uint8Array[] = [];
  for (let n = 0; n < f.partes; n++) {
    const objeto = await m.api<Uint8Array>("GET", `/api/sinc/foto/${f.id}/${n}`, undefined, cabecalhos(m.seg), true, 300_000);
    try {
      partes.push(await abrir(m.seg, objeto, rotuloFotoParte(f.id, n)));
    } catch {
      throw new Error(MSG_FOTO_ESTRAGADA);
    }
  }
  const bytes = new Uint8Array(partes.reduce((n, p) => n + p.length, 0));
  partes.reduce((pos, p) => (bytes.set(p, pos), pos + p.length), 0);
  const lista = mudancasDaFoto(deUTF8(bytes), f.seq);
  if (!lista) throw new Error("a foto da sincronização veio estragada");
  const e = m.estado;
  const a = aplicarDeFora(e, lista, true, m.agora);
  anotarArquivos(m, a.arquivos);
  fim.recebidas += a.n;
  fim.conflitos.push(...a.conflitos);
  e.seq = f.seq;
  await m.salvar();
}

// The first cycle on this phone: from the journal's snapshot when there is one; with no snapshot
// and no entry yet, the account's cloud data start here.
async function entrar(m: MeiosCiclo, fim: FimDoCiclo): Promise<void> {
  const e = m.estado;
  const pedidoEm = m.agora();
  const s = await m.api<{ seq?: number; diario?: string; agora?: number; foto?: Foto }>("GET", "/api/sinc/estado", undefined, cabecalhos(m.seg), false, 60_000);
  if (s?.agora) new Relogio(e.relogio, m.agora).medir(s.agora, pedidoEm, m.agora());
  // a desktop that starts the journal snapshots it at 0: its records are in the snapshot only
  if (s?.foto && e.seq <= s.foto.seq) await aplicarFoto(m, s.foto, fim);
  else if (!s?.foto && !s?.seq) e.origem = true;
  if (s?.diario) e.diario = s.diario;
  await m.salvar();
}

// The journal in, in order; a gap or a batch that does not open stops it where it was.
async function puxar(m: MeiosCiclo, fim: FimDoCiclo): Promise<void> {
  const e = m.estado;
  for (let pagina = 0; pagina < 20; pagina++) {
    const pedidoEm = m.agora();
    const p = await m.api<Pagina>("GET", "/api/sinc/lotes?desde=" + e.seq, undefined, cabecalhos(m.seg), false, 120_000);
    if (p?.agora) new Relogio(e.relogio, m.agora).medir(p.agora, pedidoEm, m.agora());
    if (p?.recomecou || (p?.refazer && !p.foto)) throw new Error("o diário da nuvem recomeçou; entre de novo na sincronização");
    // the entries after this position are gone from the service: its snapshot takes their place
    if (p?.refazer && p.foto) {
      if (p.foto.seq <= e.seq) throw new Error("o diário da nuvem recomeçou; entre de novo na sincronização");
      await aplicarFoto(m, p.foto, fim);
      continue;
    }
    if (!e.diario && p?.diario) e.diario = p.diario;
    for (const l of p?.lotes ?? []) {
      if (l.s <= e.seq) continue; // applied already: a page repeated after a lost reply
      if (l.s > e.seq + 1) throw new Error(MSG_FALTOU_LOTE);
      if (l.c !== e.comp) {
        let texto: string;
        try {
          // opened only under the label of the device that the journal names
          texto = deUTF8(await abrir(m.seg, deB64(l.d), rotuloLote(l.c, l.i)));
        } catch {
          throw new Error(MSG_LOTE_ESTRAGADO);
        }
        const lote = loteDe(texto);
        if (!lote) throw new Error("um lote da sincronização veio estragado");
        const a = aplicarDeFora(e, lote.m, false, m.agora);
        anotarArquivos(m, a.arquivos);
        fim.recebidas += a.n;
        fim.conflitos.push(...a.conflitos);
      }
      e.seq = l.s;
      await m.salvar();
    }
    if (!p?.mais) return;
  }
}

// The snapshot's content as the desktop writes it: {"seq","registros","marcas","arquivos","metas"}.
export function conteudoDaFoto(e: EstadoSinc, arquivos: Map<string, EntradaArquivo>): { texto: string; blocos: string[] } {
  const porColecao = new Map<string, [string, string][]>();
  for (const [chave, v] of e.registros) {
    const barra = chave.indexOf("/");
    const k = chave.slice(0, barra);
    if (!porColecao.has(k)) porColecao.set(k, []);
    porColecao.get(k)!.push([chave.slice(barra + 1), v]);
  }
  const registros = [...porColecao.keys()]
    .sort(cmp)
    .map((k) => citar(k) + ":{" + porColecao.get(k)!.sort((a, b) => cmp(a[0], b[0])).map(([id, v]) => citar(id) + ":" + v).join(",") + "}")
    .join(",");
  const obj = (pares: [string, string][]) => "{" + pares.sort((a, b) => cmp(a[0], b[0])).map(([k, v]) => citar(k) + ":" + v).join(",") + "}";
  const marcas = obj([...e.marcas].filter(([k]) => !k.startsWith("_arq/")).map(([k, v]) => [k, citar(v)]));
  const blocos: string[] = [];
  const arqs = obj(
    [...arquivos].filter(([, a]) => a.h).map(([c, a]) => {
      for (const b of a.b) blocos.push(b.i);
      const campos: string[] = [];
      if (a.b.length) campos.push(`"b":[${a.b.map((x) => `{"i":${citar(x.i)},"t":${x.t}}`).join(",")}]`);
      campos.push(`"h":${citar(a.h)}`, `"t":${a.t}`);
      if (a.x) campos.push(`"x":true`);
      return [c, "{" + campos.join(",") + "}"];
    }),
  );
  const metas = [...e.meta].map(([k, mt]): [string, string] => {
    const campos: string[] = [];
    const mapa = (mp: Map<string, string>) => obj([...mp].map(([c, v]) => [c, citar(v)]));
    if (mt.b) campos.push(`"b":${citar(mt.b)}`);
    if (mt.d) campos.push(`"d":${citar(mt.d)}`);
    if (mt.p.size) campos.push(`"p":${mapa(mt.p)}`);
    if (mt.q.size) campos.push(`"q":${mapa(mt.q)}`);
    if (mt.r) campos.push(`"r":${citar(mt.r)}`);
    if (mt.x) campos.push(`"x":${citar(mt.x)}`);
    return [k, "{" + campos.join(",") + "}"];
  });
  let texto = `{"seq":${e.seq},"registros":{${registros}},"marcas":${marcas},"arquivos":${arqs}`;
  if (metas.length) texto += `,"metas":${obj(metas)}`;
  return { texto: texto + "}", blocos };
}

// A snapshot after 500 journal entries or a day, tried at most every 10 minutes; a 409 from the service
// (it keeps another one) ends the attempt without an error.
async function talvezFoto(m: MeiosCiclo): Promise<void> {
  const e = m.estado;
  const agora = m.agora();
  if (!e.origem || e.fila.size > 0) return;
  // a snapshot is due after 500 journal entries, or a day after the last one when anything came since
  if (!(e.seq - e.fotoSeq >= LOTES_POR_FOTO || (e.fotoSeq < e.seq && agora - e.fotoEm >= FOTO_A_CADA_MS))) return;
  if (agora - e.fotoTentada < FOTO_TENTATIVA_MS) return;
  e.fotoTentada = agora;
  const seq = e.seq;
  const { texto, blocos } = conteudoDaFoto(e, m.arquivos);
  const bytes = paraUTF8(texto);
  const id = idLote();
  const partes = Math.max(1, Math.ceil(bytes.length / PARTE_FOTO));
  const cab = { ...cabecalhos(m.seg), "Content-Type": "application/octet-stream" };
  for (let n = 0; n < partes; n++) {
    const selado = await selar(m.seg, bytes.subarray(n * PARTE_FOTO, (n + 1) * PARTE_FOTO), rotuloFotoParte(id, n));
    await m.api("PUT", `/api/sinc/foto/${id}/${n}`, selado, cab, false, 300_000);
  }
  try {
    await m.api("POST", "/api/sinc/foto/" + id, { seq, partes, blocos }, cabecalhos(m.seg), false, 120_000);
  } catch (x) {
    if (x instanceof ErroCelular && x.status === 409) return;
    throw x;
  }
  e.fotoEm = agora;
  e.fotoSeq = seq;
  await m.salvar();
}

// One round. Nothing is lost on a failure: what was not sent stays queued, the pull resumes from
// the last batch applied.
export async function celCiclo(m: MeiosCiclo): Promise<FimDoCiclo> {
  const fim: FimDoCiclo = { enviadas: 0, recebidas: 0, conflitos: [] };
  try {
    if (!m.estado.diario) await entrar(m, fim);
    await enviarArquivos(m);
    const { enviadas, grande } = await enviar(m);
    fim.enviadas = enviadas;
    await puxar(m, fim);
    await talvezFoto(m);
    await m.anotar({ ult: m.agora(), pend: m.estado.fila.size });
    if (grande) fim.erro = `uma mudança (${grande}) ficou grande demais para a sincronização; ela espera neste celular e as outras seguiram`;
  } catch (x) {
    fim.erro = x instanceof ErroCelular && x.rede ? MSG_SEM_INTERNET_SINC : x instanceof Error ? x.message : String(x);
    await m.salvar();
    await m.anotar({ pend: m.estado.fila.size });
  }
  return fim;
}

// The file entries of the phone's folders, by path.
export function arquivosDasPastas(arquivos: Map<string, EntradaArquivo>): [string, EntradaArquivo][] {
  return [...arquivos].filter(([c, a]) => !a.x && PASTAS_DO_CELULAR.some((p) => c.startsWith(p))).sort((a, b) => cmp(a[0], b[0]));
}

// A file of the cloud: its blocks fetched 8 at a time, kept sealed as "b:" + id, each opened
// with the block check.
export async function baixarArquivo(m: Pick<MeiosCiclo, "api" | "seg">, cache: CacheBlocos, a: EntradaArquivo): Promise<Uint8Array> {
  const partes: Uint8Array[] = new Array(a.b.length);
  for (let ini = 0; ini < a.b.length; ini += BLOCOS_POR_VEZ) {
    await Promise.all(
      a.b.slice(ini, ini + BLOCOS_POR_VEZ).map(async (b, k) => {
        // opened with the block check at every read: the store keeps only the sealed object
        const guardado = await cache.ler("b:" + b.i);
        if (guardado) return void (partes[ini + k] = await abrirBloco(m.seg, b.i, guardado));
        const objeto = await m.api<Uint8Array>("GET", "/api/nuvem/bloco/" + b.i, undefined, {}, true, 120_000);
        partes[ini + k] = await abrirBloco(m.seg, b.i, objeto);
        await cache.gravar("b:" + b.i, objeto);
      }),
    );
  }
  if (partes.reduce((n, p) => n + p.length, 0) !== a.t) throw new Error("o arquivo da nuvem não confere com os seus blocos");
  const r = new Uint8Array(a.t);
  let pos = 0;
  for (const p of partes) {
    r.set(p, pos);
    pos += p.length;
  }
  return r;
}

// Runs the cycle every 8 s (60 s while the page is hidden), one round at a time, only while the
// situation allows it; the page gives it its timers and its situation.
export class Agendador {
  private marcado: ReturnType<typeof setTimeout> | undefined;
  private rodando = false;
  private ativo = false;
  constructor(
    private readonly rodada: () => Promise<void>,
    private readonly situacao: () => Situacao,
    private readonly timers: { setTimeout: typeof setTimeout; clearTimeout: typeof clearTimeout } = globalThis,
  ) {}

  iniciar(emMs = 0): void {
    this.parar();
    this.ativo = true;
    this.marcado = this.timers.setTimeout(() => void this.volta(), emMs);
  }

  parar(): void {
    this.ativo = false;
    if (this.marcado !== undefined) this.timers.clearTimeout(this.marcado);
    this.marcado = undefined;
  }

  private async volta(): Promise<void> {
    this.marcado = undefined;
    const s = this.situacao();
    if (cicloPermitido(s) && !this.rodando) {
      this.rodando = true;
      try {
        await this.rodada();
      } finally {
        this.rodando = false;
      }
    }
    if (this.ativo && this.marcado === undefined) this.marcado = this.timers.setTimeout(() => void this.volta(), intervaloCiclo(this.situacao()));
  }
}
