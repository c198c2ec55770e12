// Base64 of byte arrays, in pieces so that large documents do not overflow the call stack.

const PEDACO = 0x8000;

export function paraBase64(bytes: Uint8Array): string {
  let bin = "";
  for (let i = 0; i < bytes.length; i += PEDACO) {
    bin += String.fromCharCode(...bytes.subarray(i, i + PEDACO));
  }
  return btoa(bin);
}

/** The bytes of a Base64 text; throws on anything that is not Base64. */
export function deBase64(texto: string): Uint8Array<ArrayBuffer> {
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(texto) || texto.length % 4 !== 0) throw new Error("Base64 inválido");
  const bin = atob(texto);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return bytes;
}
