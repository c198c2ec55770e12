// Putting the page file together: inlined code must never end or open a script element early,
// and every script tag must be one the program can give its nonce to.
import { Script } from "node:vm";

// "<script" and "</script" (any case) inside inlined code become "\x3Cscript": the same text in
// strings, templates and regular expressions, and nothing the HTML parser stops at. Outside
// those the escape is a syntax error, which the parse that follows reports.
export function escaparScript(codigo: string): string {
  return codigo.replace(/<(\/?)(script)/gi, "\\x3C$1$2");
}

// JSON inlined in a script (the import map): "<" written as its Unicode escape.
export function escaparJson(texto: string): string {
  return texto.replace(/</g, "\\u003c");
}

// The escaped code must still be a valid classic script.
export function conferirSintaxe(nome: string, codigo: string): void {
  try {
    new Script(codigo, { filename: nome });
  } catch (e) {
    throw new Error(`construção: o script ${nome} ficou inválido depois de escapar "<script": ${String(e)}`);
  }
}

const espaco = /[ \t\n\r\f\v]/;

// Mirrors the program's rule: a tag with a white-space character, "src", optional white space
// and "=" keeps no nonce.
function temSrc(tag: string): boolean {
  return /[ \t\n\r\f\v]src[ \t\n\r\f\v]*=/i.test(tag);
}

// Every "<script" in the page, and whether the program's nonce step covers it: an inline
// script must get the nonce; a script with a source must have no inline code.
export function conferirScripts(html: string): string[] {
  const problemas: string[] = [];
  const baixo = html.toLowerCase();
  let i = baixo.indexOf("<script");
  while (i >= 0) {
    const depois = html[i + 7] ?? "";
    const fim = html.indexOf(">", i);
    const trecho = html.slice(i, Math.min(html.length, i + 60));
    if (depois !== ">" && !espaco.test(depois)) {
      problemas.push(`"<script" que não é uma tag de script não recebe o nonce: ${trecho}`);
    } else if (fim < 0) {
      problemas.push(`tag de script sem fim: ${trecho}`);
    } else {
      const tag = html.slice(i, fim + 1);
      const corpoFim = baixo.indexOf("</script", fim);
      if (corpoFim < 0) {
        problemas.push(`script sem "</script>": ${trecho}`);
      } else if (temSrc(tag) && corpoFim !== fim + 1) {
        problemas.push(`script com src e código inline não recebe o nonce: ${trecho}`);
      }
    }
    // the next tag starts after this element's end (its code holds no "<script" once escaped)
    const proximo = baixo.indexOf("</script", i);
    i = baixo.indexOf("<script", proximo < 0 ? i + 7 : proximo + 8);
  }
  return problemas;
}

export interface PartesDaPagina {
  marcador: string;
  politica: string;
  tema: string;
  pdf: string;
  estilo: string;
  mapa: string;
  unrar: string;
  app: string;
}

const inlinePorScript = new Set<keyof PartesDaPagina>(["politica", "tema", "unrar", "app"]);

// Fills the page template; the scripts' code is escaped and checked here.
export function montarPagina(modelo: string, partes: PartesDaPagina): string {
  const html = modelo.replace(/\{\{(\w+)\}\}/g, (_, nome: string) => {
    if (!(nome in partes)) throw new Error(`construção: o modelo da página pede {{${nome}}}, que não existe`);
    const chave = nome as keyof PartesDaPagina;
    if (!inlinePorScript.has(chave)) return partes[chave];
    const codigo = escaparScript(partes[chave]);
    conferirSintaxe(nome, codigo);
    return codigo;
  });
  const problemas = conferirScripts(html);
  if (problemas.length) throw new Error("construção: a página tem scripts sem nonce:\n" + problemas.join("\n"));
  return html;
}
