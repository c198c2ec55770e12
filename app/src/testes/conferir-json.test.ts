import { describe, expect, it } from "vitest";
import { conferirJSON, ERRO_JSON } from "./conferir-json";

const bytes = (t: string | Uint8Array): Uint8Array => (typeof t === "string" ? new TextEncoder().encode(t) : t);

// The oracle must itself refuse what the program refuses, or the tests that
// lean on it could never fail.
describe("backup checker oracle", () => {
  it.each<[string, string | Uint8Array]>([
    ["an empty object with whitespace", " \t{}\r\n"],
    ["an empty array with whitespace", "\n[ ]\n"],
    ["a string with bytes that are not UTF-8", new Uint8Array([0x22, 0xff, 0xfe, 0x22])],
    ["10000 nested arrays", "[".repeat(10000) + "]".repeat(10000)],
    ["a lone zero", "0"],
    ["a negative fraction with a negative exponent", "-0.5e-3"],
    ["a capital exponent", "1E5"],
    ["escapes", '"\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u00aF"'],
    ["nested members", '{"a":[1,{"b":null,"c":true,"d":false}],"e":"x"}'],
  ])("accepts %s", (_, t) => {
    expect(conferirJSON(bytes(t))).toBeNull();
  });

  it.each<[string, string]>([
    ["empty input", ""],
    ["only whitespace", "  \n"],
    ["a comma before the closing bracket", "[1,]"],
    ["a comma before the closing brace", '{"a":1,}'],
    ["a name without its colon", '{"a" 1}'],
    ["true cut after its third letter", "tru"],
    ["a raw line feed in a string", '"a\nb"'],
    ["a backslash and x", '"\\x41"'],
    ["a G among four hex digits", '"\\u00G1"'],
    ["10001 nested arrays", "[".repeat(10001) + "]".repeat(10001)],
    ["a lone minus", "-"],
    ["a number ending in a point", "1."],
    ["a number ending in its exponent letter", "1e"],
    ["a number ending in the exponent's sign", "1e+"],
    ["a zero followed by a digit", "[01]"],
    ["two values", "{}{}"],
    ["a string cut in the middle", '{"a":"abc'],
    ["a bare word", "nulo"],
  ])("refuses %s", (_, t) => {
    expect(conferirJSON(bytes(t))).toBe(ERRO_JSON);
  });
});
