// Test fixture: a small uncompressed DICOM file (explicit VR little endian) with the grey-image
// attributes the viewer reads, written here so tests and benchmarks need no sample files.

export interface Img {
  bits: 8 | 16;
  guardados: number;
  assinado: boolean;
  foto: string;
  valores: ArrayLike<number>;
  colunas: number;
  janela?: [number, number];
  resc?: [number, number];
}

function elemento(grupo: number, el: number, vr: string, valor: Uint8Array): Uint8Array {
  const longo = vr === "OB" || vr === "OW";
  const cab = new Uint8Array(longo ? 12 : 8);
  const v = new DataView(cab.buffer);
  v.setUint16(0, grupo, true);
  v.setUint16(2, el, true);
  cab[4] = vr.charCodeAt(0);
  cab[5] = vr.charCodeAt(1);
  if (longo) v.setUint32(8, valor.length, true);
  else v.setUint16(6, valor.length, true);
  const r = new Uint8Array(cab.length + valor.length);
  r.set(cab);
  r.set(valor, cab.length);
  return r;
}
const texto = (s: string, pad = " ") => new TextEncoder().encode(s.length % 2 ? s + pad : s);
const us = (n: number) => new Uint8Array([n & 255, n >> 8]);

export function dicomTeste(i: Img): Uint8Array {
  const linhas = i.valores.length / i.colunas;
  const px = new Uint8Array(i.valores.length * (i.bits / 8));
  const dv = new DataView(px.buffer);
  for (let k = 0; k < i.valores.length; k++) {
    const x = i.valores[k]!;
    if (i.bits === 8) px[k] = x & 255;
    else dv.setUint16(k * 2, x & 0xffff, true);
  }
  const partes = [
    new Uint8Array(128),
    texto("DICM"),
    elemento(2, 0x10, "UI", texto("1.2.840.10008.1.2.1", "\0")),
    elemento(0x28, 0x02, "US", us(1)),
    elemento(0x28, 0x04, "CS", texto(i.foto)),
    elemento(0x28, 0x10, "US", us(linhas)),
    elemento(0x28, 0x11, "US", us(i.colunas)),
    elemento(0x28, 0x100, "US", us(i.bits)),
    elemento(0x28, 0x101, "US", us(i.guardados)),
    elemento(0x28, 0x102, "US", us(i.guardados - 1)),
    elemento(0x28, 0x103, "US", us(i.assinado ? 1 : 0)),
    ...(i.janela ? [elemento(0x28, 0x1050, "DS", texto(String(i.janela[0]))), elemento(0x28, 0x1051, "DS", texto(String(i.janela[1])))] : []),
    ...(i.resc ? [elemento(0x28, 0x1052, "DS", texto(String(i.resc[1]))), elemento(0x28, 0x1053, "DS", texto(String(i.resc[0])))] : []),
    elemento(0x7fe0, 0x10, i.bits === 8 ? "OB" : "OW", px),
  ];
  const total = partes.reduce((s, p) => s + p.length, 0);
  const r = new Uint8Array(total);
  let o = 0;
  for (const p of partes) r.set(p, (o += p.length) - p.length);
  return r;
}
