// The fixtures are drawn by Chromium's own canvas (real font rendering with its smoothing), once
// for the file: a radiograph-like image with and without a name and date burned in.

import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { acharTextoGravado, recortar, type Pixels } from "./texto-gravado";

const W = 640;
const H = 480;

// Each fixture: a gradient with soft tooth-like shapes and sensor noise, then what the case adds.
const PAGINA = `<!doctype html><meta charset="utf-8"><pre id="saida"></pre><script>
function radiografia(extra) {
  const c = document.createElement("canvas"); c.width = ${W}; c.height = ${H};
  const g = c.getContext("2d");
  const fundo = g.createLinearGradient(0, 0, ${W}, ${H});
  fundo.addColorStop(0, "#1c1c1c"); fundo.addColorStop(0.6, "#6a6a6a"); fundo.addColorStop(1, "#3a3a3a");
  g.fillStyle = fundo; g.fillRect(0, 0, ${W}, ${H});
  g.filter = "blur(10px)"; g.fillStyle = "#c8c8c8";
  g.beginPath(); g.ellipse(260, 200, 70, 150, 0.1, 0, 2 * Math.PI); g.fill();
  g.beginPath(); g.ellipse(420, 220, 60, 140, -0.1, 0, 2 * Math.PI); g.fill();
  g.filter = "none";
  extra(g);
  const d = g.getImageData(0, 0, ${W}, ${H}).data;
  let s = 12345;
  const cinza = new Uint8Array(${W * H});
  for (let i = 0; i < cinza.length; i++) {
    s = (s * 1103515245 + 12345) & 0x7fffffff;
    cinza[i] = Math.max(0, Math.min(255, d[i * 4] + ((s >> 8) % 17) - 8));
  }
  let b = ""; for (let i = 0; i < cinza.length; i += 8192) b += String.fromCharCode(...cinza.subarray(i, i + 8192));
  return btoa(b);
}
const nome = (g) => { g.fillStyle = "#ffffff"; g.font = "15px sans-serif"; g.fillText("MARIA S. SOUZA  12/03/2024", 12, 462); };
// dark text on the bright tooth, and a small light date at the top right
const escuro = (g) => { g.fillStyle = "#000000"; g.font = "13px sans-serif"; g.fillText("ID 004512", 230, 210); };
const pequeno = (g) => { g.fillStyle = "#d0d0d0"; g.font = "10px sans-serif"; g.fillText("12/03/2024", 560, 16); };
const metal = (g) => { g.fillStyle = "#f4f4f4"; g.fillRect(380, 120, 70, 45); };
document.getElementById("saida").textContent = JSON.stringify({
  nome: radiografia(nome), escuro: radiografia(escuro), pequeno: radiografia(pequeno), limpa: radiografia(() => {}), metal: radiografia(metal),
});
</script>`;

let fixtures: Record<string, Pixels> = {};
let pasta = "";

function pixels(b64: string): Pixels {
  const cinza = Buffer.from(b64, "base64");
  const data = new Uint8ClampedArray(W * H * 4);
  for (let i = 0; i < W * H; i++) data.fill(cinza[i]!, i * 4, i * 4 + 3), (data[i * 4 + 3] = 255);
  return { width: W, height: H, data };
}

beforeAll(() => {
  pasta = mkdtempSync(join(tmpdir(), "tavik-texto-"));
  writeFileSync(join(pasta, "f.html"), PAGINA);
  const dom = execFileSync(
    "/usr/bin/chromium",
    ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", `--user-data-dir=${join(pasta, "perfil")}`, "--dump-dom", `file://${join(pasta, "f.html")}`],
    { maxBuffer: 64 << 20, encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] },
  );
  const json = /<pre id="saida">([^<]*)<\/pre>/.exec(dom)?.[1]?.replace(/&quot;/g, '"');
  if (!json) throw new Error("Chromium não desenhou as imagens de teste");
  fixtures = Object.fromEntries(Object.entries(JSON.parse(json) as Record<string, string>).map(([k, v]) => [k, pixels(v)]));
}, 180_000);

afterAll(() => rmSync(pasta, { recursive: true, force: true }));

describe("burned-in text on a radiograph", () => {
  it("finds a name and date in the corner, where they are", () => {
    const achados = acharTextoGravado(fixtures.nome!);
    expect(achados.length).toBeGreaterThan(0);
    for (const r of achados) {
      expect(r.y).toBeGreaterThanOrEqual(440);
      expect(r.x).toBeLessThan(300);
    }
  });

  it.each(["escuro", "pequeno"])("finds the %s text", (k) => expect(acharTextoGravado(fixtures[k]!).length).toBeGreaterThan(0));

  it("passes the same image once the corner is cropped away", () => {
    expect(acharTextoGravado(recortar(fixtures.nome!, { x: 0, y: 0, w: W, h: 430 }))).toEqual([]);
  });

  it.each(["limpa", "metal"])("finds nothing on the %s image", (k) => expect(acharTextoGravado(fixtures[k]!)).toEqual([]));

  it("keeps the crop's pixels", () => {
    const r = recortar(fixtures.nome!, { x: 10, y: 20, w: 3, h: 2 });
    expect(r.width).toBe(3);
    expect(r.height).toBe(2);
    expect([...r.data.subarray(4, 8)]).toEqual([...fixtures.nome!.data.subarray((20 * W + 11) * 4, (20 * W + 11) * 4 + 4)]);
  });
});
