// Which engine transcribes: the program's native one when it can serve, unless a measurement on
// this computer found the window's model faster ("tavik-voz-melhor-fora"); the window's model
// when only it can.

export type Motor = "nativo" | "janela";

export function motorDoDitado(nativoServe: boolean, janelaAberta: boolean, melhorFora: string | null): Motor | undefined {
  if (nativoServe && (!janelaAberta || melhorFora !== "1")) return "nativo";
  return janelaAberta ? "janela" : undefined;
}

/** "1" when the window's model took less time per second of the sample than the program's engine. */
export const medidaMelhorFora = (nativoPorSegundo: number, janelaMs: number, amostraSegundos: number): "1" | "0" =>
  amostraSegundos > 0 && janelaMs / 1000 / amostraSegundos < nativoPorSegundo ? "1" : "0";
