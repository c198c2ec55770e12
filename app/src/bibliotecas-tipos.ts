// How the build tells the page where each browser library lies.

// "classico": a script that sets a global name; "modulo": an ES module, imported;
// "cola": glue the page carries inline, with its WebAssembly in "ia/".
export type TipoBiblioteca = "classico" | "modulo" | "cola";

export interface BibliotecaPagina {
  nome: string;
  versao: string;
  global: string; // dotted path on globalThis ("tf.wasm")
  tipo: TipoBiblioteca;
  local: string; // the main file in the embedded tree, relative to the page
  cdn: string; // the same file on the public CDN
  integridade: string; // of the main file
  depende: string[];
  pastaLocal: string; // where its companion files lie in the embedded tree
  pastaCdn: string; // and on the CDN
  ia: Record<string, string>; // companion files in "ia/" and their integrity
}
