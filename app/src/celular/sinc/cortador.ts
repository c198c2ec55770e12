// Content-defined cuts of a file into cloud blocks, the same as the desktop's: no cut before
// 512 KiB, none longer than 8 MiB, a cut where the rolling gear hash has its top 21 bits zero.
export const corteMinimo = 512 * 1024;
export const corteMaximo = 8 * 1024 * 1024;

// The account's gear table (256 64-bit words) as high and low 32-bit halves: the hash runs on
// plain numbers, never on BigInt.
export function tabelaGear(gear: BigUint64Array): Uint32Array {
  if (gear.length !== 256) throw new Error("tabela de corte com tamanho errado");
  const t = new Uint32Array(512);
  gear.forEach((g, i) => {
    t[2 * i] = Number(g >> 32n);
    t[2 * i + 1] = Number(g & 0xffffffffn);
  });
  return t;
}

// The length of the chunk that starts the given bytes (at most 8 MiB of them are looked at).
export function proximoCorte(b: Uint8Array, gear: Uint32Array): number {
  const n = Math.min(b.length, corteMaximo);
  if (n <= corteMinimo) return n;
  let hi = 0, lo = 0;
  for (let i = corteMinimo; i < n; i++) {
    // h = (h << 1) + gear[b] in 64 bits, kept as two 32-bit halves
    hi = ((hi << 1) | (lo >>> 31)) >>> 0;
    lo = (lo << 1) >>> 0;
    const g = 2 * b[i]!;
    const soma = lo + gear[g + 1]!;
    hi = (hi + gear[g]! + (soma > 0xffffffff ? 1 : 0)) >>> 0;
    lo = soma >>> 0;
    if (hi < 2048) return i + 1;
  }
  return n;
}

// The cut points of a whole file: the end offset of each block.
export function cortes(b: Uint8Array, gear: Uint32Array): number[] {
  const r: number[] = [];
  for (let ini = 0; ini < b.length; ) {
    ini += proximoCorte(b.subarray(ini), gear);
    r.push(ini);
  }
  return r;
}
