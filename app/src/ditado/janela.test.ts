import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import * as ort from "onnxruntime-web";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { MotorJanela, type Ort } from "./janela";
import { Tokenizador } from "./tokens";

// The small Whisper-shaped set of the program's tests, made here with 80 bands; its decoder table
// scripts the text, so the test proves the runtime's feeding (window, encoder, cache, markers,
// suppression), not the words.
const FONTES = join(__dirname, "../../..");
const PY = existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
const dir = mkdtempSync(join(tmpdir(), "janela-"));
const conjunto = join(dir, "conjunto");
const ler = (n: string) => new Uint8Array(readFileSync(join(conjunto, n)));

function fala(texto: string): Float32Array {
  const wav = join(dir, "f.wav");
  const f32 = join(dir, "f.f32");
  execFileSync("espeak-ng", ["-v", "pt-br", "-w", wav, texto]);
  execFileSync("sox", [wav, "-r", "16000", "-c", "1", "-e", "floating-point", "-b", "32", "-t", "raw", f32]);
  const b = readFileSync(f32);
  return new Float32Array(b.buffer.slice(b.byteOffset, b.byteOffset + b.byteLength));
}

async function motor(texto: string): Promise<MotorJanela> {
  const tabela = join(dir, `tabela-${texto.length}.bin`);
  execFileSync(PY, [join(FONTES, "tests/e2e/voz_roteiro.py"), conjunto, tabela, texto]);
  return MotorJanela.abrir(ort as unknown as Ort, {
    encoder: ler("derivado-encoder.onnx"),
    externosEncoder: [{ path: "encoder_model_int8.onnx_data", data: ler("encoder_model_int8.onnx_data") }],
    decoder: ler("decoder_model_merged_q4.onnx"),
    externosDecoder: [{ path: "tabela.bin", data: new Uint8Array(readFileSync(tabela)) }],
    tokenizer: JSON.parse(readFileSync(join(conjunto, "tokenizer.json"), "utf8")),
    geracao: JSON.parse(readFileSync(join(conjunto, "generation_config.json"), "utf8")),
  });
}

beforeAll(() => {
  execFileSync(PY, [join(FONTES, "tests/dictation/voz_modelo.py"), conjunto, "80"]);
  ort.env.wasm.numThreads = 1;
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

describe("MotorJanela", () => {
  it("transcribes speech with the window set's encoder and cached decoder", async () => {
    const m = await motor("dente 16 canal MV 21 mm lima 25");
    const r = await m.transcrever(fala("Dente dezesseis, canal mesiovestibular."));
    expect(r.texto).toBe("dente 16 canal MV 21 mm lima 25");
    expect(r.semFala).toBeGreaterThan(0);
    expect(r.semFala).toBeLessThan(0.5);
    expect(r.lp).toBeLessThan(0);
    expect(r.lp).toBeGreaterThan(-1);
  });

  it("starts from the same clinical prompt ids the set was made for", () => {
    const tok = new Tokenizador(JSON.parse(readFileSync(join(conjunto, "tokenizer.json"), "utf8")));
    const esperado = JSON.parse(readFileSync(join(conjunto, "esperado.json"), "utf8")) as { prompt: number[] };
    // the prompt's pieces are single tokens of the set: a different text or encoding would not match
    expect(tok.codificar(
      " Ditado odontológico: dente 36, pulpite irreversível, periapical, mesiovestibular, distovestibular, odontometria, hipoclorito de sódio, hidróxido de cálcio, MTA, ionômero de vidro, mobilidade grau 1, lima K 25, sondagem, ibuprofeno, dipirona, amoxicilina, nimesulida, dexametasona, 500 mg, de 8 em 8 horas.",
    )).toEqual(esperado.prompt);
    expect(tok.decodificar(esperado.prompt)).toContain("hidróxido de cálcio");
  });

  it("cuts a copied tail of the scripted text", async () => {
    const frase = "Dente 16 com carie oclusal. ";
    const m = await motor(frase + frase + frase.trim());
    const r = await m.transcrever(fala("Dente dezesseis."));
    expect(r.texto).toBe(frase.trim());
  });
});
