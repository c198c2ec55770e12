import { describe, expect, it } from "vitest";

import type { Dente } from "../../registros/tipos-paciente";
import { achadosPorFace, alternarAchado, alternarFace, comCampoDoDente, dentesDeControle, faceDoLado, nomeDoDente, type Lado } from "./dentes";

describe("faceDoLado", () => {
  // drawn sides: the upper arch shows its vestibular side on top, the lower arch at the bottom;
  // the side towards the midline of the drawing is mesial
  it.each<[number, Lado, string]>([
    [16, "cima", "V"], [16, "baixo", "L"], [16, "dir", "M"], [16, "esq", "D"], [16, "centro", "O"],
    [21, "esq", "M"], [21, "dir", "D"],
    [36, "cima", "L"], [36, "baixo", "V"], [36, "esq", "M"], [36, "dir", "D"],
    [46, "dir", "M"], [46, "esq", "D"],
    [55, "cima", "V"], [55, "dir", "M"], [75, "esq", "M"], [85, "baixo", "V"],
  ])("tooth %i, side %s → %s", (dente, lado, face) => expect(faceDoLado(dente, lado)).toBe(face));
});

describe("findings on surfaces", () => {
  it("two surfaces of one tooth and one of another, then one taken off again", () => {
    let t = alternarFace(undefined, "16", "Cárie", "O");
    t = alternarFace(t, "16", "Cárie", "M");
    t = alternarFace(t, "16", "Restauração", "D");
    t = alternarFace(t, "21", "Fratura", "V");
    expect(t).toEqual({ "16": { faces: { "Cárie": ["M", "O"], "Restauração": ["D"] } }, "21": { faces: { Fratura: ["V"] } } });
    expect(achadosPorFace(t["16"])).toEqual({ M: ["Cárie"], O: ["Cárie"], D: ["Restauração"], V: [], L: [] });
    t = alternarFace(t, "16", "Cárie", "O");
    expect(t["16"]!.faces).toEqual({ "Cárie": ["M"], "Restauração": ["D"] });
  });

  it("an emptied finding, surface map and tooth leave the chart; other data of the tooth stay", () => {
    const antes: Record<string, Dente> = { "11": { faces: { Selante: ["O"] } }, "12": { notas: "sensível", faces: { Selante: ["O"] } } };
    const t = alternarFace(alternarFace(antes, "11", "Selante", "O"), "12", "Selante", "O");
    expect(t).toEqual({ "12": { notas: "sensível" } });
    expect(antes["11"]!.faces).toEqual({ Selante: ["O"] });
  });

  it("whole-tooth findings and tooth fields switch on and off", () => {
    let t = alternarAchado(undefined, "36", "Coroa");
    t = comCampoDoDente(t, "36", "status", "indicado");
    expect(t).toEqual({ "36": { achados: ["Coroa"], status: "indicado" } });
    t = comCampoDoDente(alternarAchado(t, "36", "Coroa"), "36", "status", "");
    expect(t).toEqual({});
  });
});

describe("dentesDeControle", () => {
  it.each([
    ["11, 21 e 22", ["11", "21", "22"]],
    ["11 11 19 51 48", ["11", "48"]],
    ["", []],
  ])("%j → %j", (texto, dentes) => expect(dentesDeControle(texto)).toEqual(dentes));
});

describe("nomeDoDente", () => {
  it.each([
    [16, "primeiro molar superior direito"],
    [21, "incisivo central superior esquerdo"],
    [38, "terceiro molar inferior esquerdo"],
    [44, "primeiro pré-molar inferior direito"],
    [65, "segundo molar decíduo superior esquerdo"],
    [83, "canino decíduo inferior direito"],
  ])("%i → %s", (n, nome) => expect(nomeDoDente(n)).toBe(nome));
});
