// What the browser benchmarks share: the large clinic data set served by the real tavik to one
// Chromium page at 1366×768, and the plain JSON.parse of that data set each ratio is taken against.
import { dataLocal, fecharNavegador, limparTudo, novaPagina } from "../tests/e2e/apoio.mjs";
import { iniciarTavikComDados } from "../tests/e2e/telas.mjs";
import { gerarDados } from "../tools/clinica/gerar.mjs";

export const mediana = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Runs corpo({ json, tavik, pagina }) with the program and the page up; everything is closed after.
// extras go to the data set's generator (more payments, entries ...).
export async function comClinicaGrande(corpo, extras = {}) {
  const json = gerarDados({ hoje: dataLocal(), ...extras });
  try {
    const tavik = await iniciarTavikComDados(json);
    const pagina = await novaPagina();
    await pagina.setViewportSize({ width: 1366, height: 768 });
    await corpo({ json, tavik, pagina });
  } finally {
    await limparTudo();
    await fecharNavegador();
  }
}

// The median of vezes JSON.parse of the "/dados" text, in the page itself.
export function parseNaPagina(pagina, vezes = 5) {
  return pagina.evaluate(async (n) => {
    const texto = await (await fetch("/dados")).text();
    const r = [];
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      JSON.parse(texto);
      r.push(performance.now() - t0);
    }
    return r.sort((a, b) => a - b)[Math.floor(n / 2)];
  }, vezes);
}
