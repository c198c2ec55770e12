// The decorative faces of the post screens' titles: open-licence faces from npm packages, which
// the build embeds in the page's style as data: URLs (the page's policy takes fonts from data:).

export const FONTES = {
  playfair: { nome: "Playfair Display", pacote: "@fontsource/playfair-display" },
  montserrat: { nome: "Montserrat", pacote: "@fontsource/montserrat" },
  poppins: { nome: "Poppins", pacote: "@fontsource/poppins" },
  lora: { nome: "Lora", pacote: "@fontsource/lora" },
  merriweather: { nome: "Merriweather", pacote: "@fontsource/merriweather" },
  raleway: { nome: "Raleway", pacote: "@fontsource/raleway" },
  oswald: { nome: "Oswald", pacote: "@fontsource/oswald" },
  bebas: { nome: "Bebas Neue", pacote: "@fontsource/bebas-neue" },
  abril: { nome: "Abril Fatface", pacote: "@fontsource/abril-fatface" },
  pacifico: { nome: "Pacifico", pacote: "@fontsource/pacifico" },
  dancing: { nome: "Dancing Script", pacote: "@fontsource/dancing-script" },
  caveat: { nome: "Caveat", pacote: "@fontsource/caveat" },
  lobster: { nome: "Lobster", pacote: "@fontsource/lobster" },
  comfortaa: { nome: "Comfortaa", pacote: "@fontsource/comfortaa" },
  nunito: { nome: "Nunito", pacote: "@fontsource/nunito" },
  josefin: { nome: "Josefin Sans", pacote: "@fontsource/josefin-sans" },
} as const;
export type IdFonte = keyof typeof FONTES;

export const FONTE_PADRAO: IdFonte = "montserrat";

/** The face's file in its package: the Latin subset (Portuguese included), regular weight. */
export const arquivoDaFonte = (id: IdFonte): string => `files/${FONTES[id].pacote.slice("@fontsource/".length)}-latin-400-normal.woff2`;

export const ehFonte = (v: unknown): v is IdFonte => typeof v === "string" && Object.hasOwn(FONTES, v);

/** The canvas font of a title in the face, with the system's face behind it. */
export const fonteDoTitulo = (id: IdFonte, px: number): string => `400 ${px}px "${FONTES[id].nome}", system-ui, sans-serif`;
