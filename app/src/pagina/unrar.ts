// The RAR extractor's glue, carried inline by the page; its WebAssembly is "ia/unrar.wasm".
import { createExtractorFromData } from "node-unrar-js";

(globalThis as Record<string, unknown>).tavikUnrar = { createExtractorFromData };
