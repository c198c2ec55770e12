import { describe, expect, it } from "vitest";

import { conferirScripts, conferirSintaxe, escaparScript, montarPagina, type PartesDaPagina } from "./html";

describe("escaparScript", () => {
  // the escaped code computes the same values and holds nothing the HTML parser stops at
  it.each([
    ['"</script>"', "</script>"],
    ["'<SCRIPT src=x>'", "<SCRIPT src=x>"],
    ["`a<Script>${1}</sCrIpT>`", "a<Script>1</sCrIpT>"],
    ['/<script[^>]*>/i.exec("a <SCRIPT defer> b")[0]', "<SCRIPT defer>"],
    ['/<\\/script>/i.test("</script>")', true],
    ['"<scripts> e <p>"', "<scripts> e <p>"],
  ])("%s", (codigo, valor) => {
    const escapado = escaparScript(codigo);
    expect(escapado).not.toMatch(/<\/?script/i);
    expect(new Function(`return (${escapado});`)()).toEqual(valor);
  });

  it("recusa o código que o escape quebraria", () => {
    expect(() => conferirSintaxe("x", escaparScript("var script = 1; var a = 0 <script;"))).toThrow(/inválido/);
  });
});

describe("conferirScripts", () => {
  it.each([
    ["<script>a()</script>", 0],
    ["<SCRIPT>a()</SCRIPT>", 0],
    ['<script type="importmap">{}</script>', 0],
    ['<script defer src="b.js"></script>', 0],
    ['<script src="b.js">a()</script>', 1],
    ["<scripts>texto</scripts>", 1],
    ["<script/>a()</script>", 1],
    ["<script>a()", 1],
    ["<script>a()</script><script>b()</script>", 0],
  ])("%s tem %i problema(s)", (html, n) => {
    expect(conferirScripts(html)).toHaveLength(n);
  });
});

describe("montarPagina", () => {
  const partes: PartesDaPagina = {
    marcador: "",
    politica: "1",
    tema: "2",
    pdf: "",
    estilo: "",
    mapa: "",
    unrar: "3",
    app: 'document.title = "</script><script>alert(1)</script>";',
  };

  it("escapa o código inline e confere as tags", () => {
    const html = montarPagina("<head><script>{{politica}}</script></head><body><script>{{app}}</script></body>", partes);
    expect(html.match(/<script>/g)).toHaveLength(2);
    expect(html).toContain('"\\x3C/script>\\x3Cscript>alert(1)\\x3C/script>"');
  });

  it("falha quando o modelo tem um script que não receberia o nonce", () => {
    expect(() => montarPagina('<script src="x.js">{{app}}</script>', partes)).toThrow(/sem nonce/);
  });

  it("falha com um espaço do modelo que não existe", () => {
    expect(() => montarPagina("{{outro}}", partes)).toThrow(/outro/);
  });
});
