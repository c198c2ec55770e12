import { describe, expect, it } from "vitest";
import { json, montar, relogioFalso, texto } from "../../servidor/apoio-teste";
import type { RecebidoEnvio } from "../../servidor/envio";
import { chaveDoRecebido, juntarRecebido, juntavel } from "./envio-juntar";

relogioFalso();

const ID = "AbCdEfGhIjKlMnOpQrSt_-";
const recebido = (exame: RecebidoEnvio["exame"] = "panoramica"): RecebidoEnvio => ({ id: ID, pid: "p1", doc: "d1", rotulo: "", exame, criado: "", chegou: "", arquivos: 4, bytes: 0 });

const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);
const JPEG = new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 9, 9]);
const PDF = new TextEncoder().encode("%PDF-1.7 laudo");

function programa(arquivos: [string, Uint8Array][], guardar = () => json({ ok: true })) {
  const m = montar();
  m.prog
    .ao("GET /envio/recebido", (p) => {
      if (!p.consulta.has("n")) return json(arquivos.map(([arq, b]) => ({ nome: arq.slice(6), tam: b.length, arq })));
      const [arq, b] = arquivos[Number(p.consulta.get("n"))] ?? [];
      return arq === p.consulta.get("arq") && b ? new Response(b.slice().buffer as ArrayBuffer) : texto("404 page not found", 404);
    })
    .ao("POST /tomografias/arquivo", guardar);
  return m;
}

describe("taking a received exam into the chart", () => {
  it("stores each image not yet taken as a radiograph and leaves what is not an image", async () => {
    const m = programa([
      ["00001_pan.png", PNG],
      ["00002_laudo.pdf", PDF],
      ["00004_antes.jpg", JPEG],
    ]);
    const j = await juntarRecebido(m.c, recebido(), new Set([chaveDoRecebido(ID, "00004_antes.jpg")]));
    expect(j.ficaram).toEqual(["laudo.pdf"]);
    expect(j.novas).toHaveLength(1);
    expect(j.novas[0]).toMatchObject({ nome: "pan.png", desc: "Panorâmica", chave: chaveDoRecebido(ID, "00001_pan.png"), onde: "radiologia", n: 0 });
    const guardados = m.prog.feitos("POST /tomografias/arquivo");
    expect(guardados).toHaveLength(1);
    expect(guardados[0]!.consulta.get("ex")).toBe(j.novas[0]!.ex);
    expect(new Uint8Array(await new Response(guardados[0]!.init!.body as BodyInit).arrayBuffer())).toEqual(PNG);
    // every file was asked by its position and its name together
    expect(m.prog.feitos("GET /envio/recebido").filter((p) => p.consulta.has("n")).map((p) => [p.consulta.get("n"), p.consulta.get("arq")])).toEqual([
      ["0", "00001_pan.png"],
      ["1", "00002_laudo.pdf"],
    ]);
    expect(m.prog.feitos("POST /envio/concluir")).toEqual([]);
  });

  it("counts a file the store refused as left out, so the exam is not concluded", async () => {
    const m = programa([["00001_pan.png", PNG]], () => texto("disco cheio", 500));
    const j = await juntarRecebido(m.c, recebido("periapical"), new Set());
    expect(j).toEqual({ novas: [], ficaram: ["pan.png"] });
    expect(m.prog.feitos("POST /tomografias/arquivo")).toHaveLength(1);
  });

  it("takes radiographs only; a CT scan stays with the program, untouched", async () => {
    expect([juntavel(recebido("panoramica")), juntavel(recebido("periapical")), juntavel(recebido("tomografia"))]).toEqual([true, true, false]);
    const m = programa([["00001_fatia.dcm", PNG]]);
    await expect(juntarRecebido(m.c, recebido("tomografia"), new Set())).rejects.toThrow("Uma tomografia não entra pelas radiografias.");
    expect(m.prog.pedidos).toEqual([]);
  });
});
