// The vectors that the desktop's code worked out (tests/vetores/sinc/): the phone's twin must give
// the same answers for the same inputs.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { abrir, derivarSegredos, MSG_BLOCO_ESTRAGADO, rotuloLote } from "../selado";
import { conflitoJSON } from "./conflitos";
import { cortes, tabelaGear } from "./cortador";
import { deUTF8 } from "./json";
import { juntar } from "./juntar";
import { loteDe, loteTexto } from "./lote";
import { Relogio } from "./marcas";
import { metaVazia, mudDeJSON, mudJSON, type Mapa, type Meta } from "./metadados";

const ler = (nome: string) => JSON.parse(readFileSync(new URL(`../../../../tests/vetores/sinc/${nome}`, import.meta.url), "utf8"));
const mapa = (o: Record<string, string> | undefined): Mapa => new Map(Object.entries(o ?? {}));
const meta = (o: Record<string, unknown>): Meta => ({
  ...metaVazia(),
  ...(o as object),
  p: mapa(o.p as Record<string, string>),
  q: mapa(o.q as Record<string, string>),
});
const metaJSON = (m: Meta) => ({ b: m.b, p: Object.fromEntries(m.p), q: Object.fromEntries(m.q), r: m.r, x: m.x, d: m.d });
const bytes = (hex: string) => Uint8Array.from(hex.match(/../g) ?? [], (h) => parseInt(h, 16));

describe("vetores gerados pelo programa", () => {
  it("junção de registros, casos A a F", () => {
    const v = ler("juntar.json");
    for (const c of v.casos) {
      const estado = { relMs: 0, relC: 0, desvio: 0, desvioEm: "" };
      const r = juntar(
        c.chave,
        c.local ?? undefined,
        c.chegou ?? undefined,
        mapa(c.a),
        { L: meta(c.L), M: meta(c.M), vistoPorNos: mapa(c.vistoPorNos), legado: !!c.legado, instantaneo: !!c.instantaneo },
        new Relogio(estado, () => v.agora),
      );
      const obtido = {
        valor: r.valor ?? null,
        meta: metaJSON(r.meta),
        mudou: r.mudou,
        reemitir: r.reemitir,
        conflitos: r.conflitos.map(conflitoJSON),
        relMs: estado.relMs,
        relC: estado.relC,
      };
      expect(obtido, c.nome).toEqual(c.resultado);
    }
  });

  it("textos dos lotes, escritos e lidos de volta", async () => {
    const v = ler("lotes.json");
    const seg = await derivarSegredos(bytes(v.chave));
    for (const c of v.lotes) {
      // sealed by the desktop, opened here under the label of the device that sent it only
      expect(deUTF8(await abrir(seg, bytes(c.selado), rotuloLote(v.computador, v.id)))).toBe(c.texto);
      await expect(abrir(seg, bytes(c.selado), rotuloLote("OutroComputadorDaConta0001", v.id))).rejects.toThrow(MSG_BLOCO_ESTRAGADO);
      const m = c.mudancas.map((t: string) => mudDeJSON(t)!);
      expect(m.map((mu: Parameters<typeof mudJSON>[0]) => mudJSON(mu))).toEqual(c.mudancas);
      expect(loteTexto({ m, q: c.q })).toBe(c.texto);
      const volta = loteDe(c.texto)!;
      expect(volta.q).toBe(c.q);
      expect(volta.m.map((mu) => mudJSON(mu))).toEqual(c.mudancas);
    }
  });

  it("cortes dos arquivos em blocos", () => {
    const v = ler("cortes.json");
    const g = bytes(v.gear);
    const gear = tabelaGear(new BigUint64Array(Array.from({ length: 256 }, (_, i) => new DataView(g.buffer).getBigUint64(8 * i, true))));
    for (const c of v.casos) {
      const dados = new Uint8Array(c.tamanho);
      if (!c.zeros) {
        let x = c.semente >>> 0;
        for (let i = 0; i < dados.length; i++) {
          x = (x ^ (x << 13)) >>> 0;
          x = (x ^ (x >>> 17)) >>> 0;
          x = (x ^ (x << 5)) >>> 0;
          dados[i] = x & 0xff;
        }
      }
      expect(cortes(dados, gear), `semente ${c.semente}`).toEqual(c.fins);
    }
  });
});
