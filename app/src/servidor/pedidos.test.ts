import { describe, expect, it } from "vitest";

import { corpoJSON } from "./pedidos";

/** A reply whose body arrives in the given byte pieces. */
function emPedacos(pedacos: Uint8Array[]): Response {
  const corpo = new ReadableStream<Uint8Array>({
    start(c) {
      for (const p of pedacos) c.enqueue(p);
      c.close();
    },
  });
  return new Response(corpo);
}

const bytes = (t: string): Uint8Array => new TextEncoder().encode(t);

/** The bytes cut at every n-th byte, multi-byte characters included. */
function cortado(b: Uint8Array, n: number): Uint8Array[] {
  const r: Uint8Array[] = [];
  for (let i = 0; i < b.length; i += n) r.push(b.subarray(i, i + n));
  return r;
}

describe("corpoJSON", () => {
  const doc = { nome: "Conceição Müller", obs: "dor → alívio · “ok” 😀", n: [1, 2.5, null] };

  it.each([1, 2, 3, 7, 1000])("a body cut every %i bytes reads as the whole one", (n) => {
    return expect(corpoJSON(emPedacos(cortado(bytes(JSON.stringify(doc)), n)))).resolves.toEqual(doc);
  });

  it("takes the byte order mark off and replaces bytes that are not UTF-8, as the browser's json() does", async () => {
    const b = new Uint8Array([0xef, 0xbb, 0xbf, ...bytes('{"a":"x'), 0xff, ...bytes('y"}')]);
    const esperado = await new Response(b).json();
    expect(await corpoJSON(emPedacos(cortado(b, 2)))).toEqual(esperado);
    expect(esperado).toEqual({ a: "x\uFFFDy" });
  });

  it.each([
    ["text that is not JSON", "<html>"],
    ["a list", "[1,2]"],
    ["an empty body", ""],
    ["a body cut short", '{"dados":{"patients":'],
  ])("%s counts as {}", (_, t) => expect(corpoJSON(emPedacos([bytes(t)]))).resolves.toEqual({}));

  it("a connection cut while the body arrives counts as {}", () => {
    const corpo = new ReadableStream<Uint8Array>({
      start(c) {
        c.enqueue(bytes('{"a":1'));
        c.error(new TypeError("network error"));
      },
    });
    return expect(corpoJSON(new Response(corpo))).resolves.toEqual({});
  });

  it("a reply without a body counts as {}", () => expect(corpoJSON(new Response(null, { status: 204 }))).resolves.toEqual({}));
});
