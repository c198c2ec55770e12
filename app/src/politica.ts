// The fallback security policy: what the page puts in force itself when the program is not
// there to send its header (the phone and the plain browser).

export const CDN_BIBLIOTECAS = "https://cdn.jsdelivr.net";

// " scheme://host" of the vendor's service, or empty when the address could break out of a
// source list (blank, ";", ",", quotes) or is not http(s).
export function origemDaNuvem(endereco: string): string {
  const sep = endereco.indexOf("://");
  if (sep < 0) return "";
  const esquema = endereco.slice(0, sep).toLowerCase();
  if (esquema !== "https" && esquema !== "http") return "";
  let host = endereco.slice(sep + 3);
  const corte = host.search(/[/?#]/);
  if (corte >= 0) host = host.slice(0, corte);
  host = host.slice(host.lastIndexOf("@") + 1);
  if (!host || /[\x00-\x20;,'"\x7f]/.test(host)) return "";
  return ` ${esquema}://${host}`;
}

// The program's policy with 'unsafe-inline' in place of the nonce, the CDN allowed for scripts,
// any https connection allowed and the vendor's origin allowed for images and media.
export function politicaReserva(enderecoNuvem: string): string {
  const origem = origemDaNuvem(enderecoNuvem);
  return (
    "default-src 'self'; frame-ancestors 'self'; script-src 'self' 'unsafe-inline' " +
    CDN_BIBLIOTECAS +
    " blob: 'unsafe-eval' 'wasm-unsafe-eval'; script-src-attr 'none'; " +
    "object-src 'none'; worker-src 'self' blob:; connect-src 'self' blob: data: https:" +
    "; img-src 'self' data: blob:" +
    origem +
    "; media-src 'self' data: blob:" +
    origem +
    "; style-src 'self' 'unsafe-inline'; font-src 'self' data:; frame-src 'self' blob: data:; " +
    "base-uri 'none'; form-action 'self'"
  );
}
