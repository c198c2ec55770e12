// The program's icons, drawn at build time: a white tooth on a rounded teal square.
import { deflateSync } from "node:zlib";

export const TAMANHOS = [16, 24, 32, 48, 64, 96, 128, 192, 256] as const;

const tabelaCrc = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(dados: Uint8Array): number {
  let c = 0xffffffff;
  for (const b of dados) c = (tabelaCrc[(c ^ b) & 0xff] ?? 0) ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function bloco(tipo: string, dados: Uint8Array): Buffer {
  const cab = Buffer.alloc(8);
  cab.writeUInt32BE(dados.length, 0);
  cab.write(tipo, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([cab.subarray(4), dados])), 0);
  return Buffer.concat([cab, dados, crc]);
}

// RGBA pixels, row by row, as a PNG file.
function png(largura: number, altura: number, rgba: Uint8Array): Buffer {
  const linhas = Buffer.alloc((largura * 4 + 1) * altura);
  for (let y = 0; y < altura; y++) {
    linhas[y * (largura * 4 + 1)] = 0;
    linhas.set(rgba.subarray(y * largura * 4, (y + 1) * largura * 4), y * (largura * 4 + 1) + 1);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(largura, 0);
  ihdr.writeUInt32BE(altura, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    bloco("IHDR", ihdr),
    bloco("IDAT", deflateSync(linhas, { level: 9 })),
    bloco("IEND", new Uint8Array()),
  ]);
}

// Shapes in a unit square.
function noQuadrado(x: number, y: number): boolean {
  const r = 0.22;
  const dx = Math.max(Math.abs(x - 0.5) - (0.5 - r), 0);
  const dy = Math.max(Math.abs(y - 0.5) - (0.5 - r), 0);
  return dx * dx + dy * dy <= r * r;
}

function noDente(x: number, y: number): boolean {
  const dentro = (cx: number, cy: number, rx: number, ry: number) => ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1;
  // the crown: two cusps and the body between them, narrowing towards the neck
  if (dentro(0.4, 0.34, 0.15, 0.14) || dentro(0.6, 0.34, 0.15, 0.14)) return true;
  if (y >= 0.34 && y <= 0.56 && x >= 0.25 + (y - 0.34) * 0.25 && x <= 0.75 - (y - 0.34) * 0.25) return true;
  // two roots tapering down to rounded tips
  if (y > 0.55 && y <= 0.8) {
    const t = (y - 0.55) / 0.25;
    if (x >= 0.305 + t * 0.075 && x <= 0.47 - t * 0.045) return true;
    if (x >= 0.53 + t * 0.045 && x <= 0.695 - t * 0.075) return true;
  }
  return dentro(0.4025, 0.8, 0.0445, 0.035) || dentro(0.5975, 0.8, 0.0445, 0.035);
}

export function icone(tamanho: number): Buffer {
  const rgba = new Uint8Array(tamanho * tamanho * 4);
  const amostras = 4;
  for (let py = 0; py < tamanho; py++) {
    for (let px = 0; px < tamanho; px++) {
      let fundo = 0;
      let dente = 0;
      for (let sy = 0; sy < amostras; sy++) {
        for (let sx = 0; sx < amostras; sx++) {
          const x = (px + (sx + 0.5) / amostras) / tamanho;
          const y = (py + (sy + 0.5) / amostras) / tamanho;
          if (noQuadrado(x, y)) {
            fundo++;
            if (noDente(x, y)) dente++;
          }
        }
      }
      const n = amostras * amostras;
      const a = fundo / n;
      const branco = fundo ? dente / fundo : 0;
      // teal from top to bottom, the tooth white over it
      const g = py / tamanho;
      const [r0, g0, b0] = [20 + g * -5, 160 - g * 42, 150 - g * 40];
      const i = (py * tamanho + px) * 4;
      rgba[i] = Math.round(r0 + (255 - r0) * branco);
      rgba[i + 1] = Math.round(g0 + (255 - g0) * branco);
      rgba[i + 2] = Math.round(b0 + (255 - b0) * branco);
      rgba[i + 3] = Math.round(a * 255);
    }
  }
  return png(tamanho, tamanho, rgba);
}
