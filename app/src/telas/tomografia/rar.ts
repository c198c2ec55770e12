// The files inside a RAR archive of an exam (RAR 4 or 5), read by the page's RAR extractor.

import type { Unrar } from "../../bibliotecas";

/** "Rar!" 1A 07 then 00 (RAR 4) or 01 00 (RAR 5). */
export function ehRar(b: Uint8Array): boolean {
  return b.length >= 7 && b[0] === 0x52 && b[1] === 0x61 && b[2] === 0x72 && b[3] === 0x21 && b[4] === 0x1a && b[5] === 0x07 && (b[6] === 0x00 || b[6] === 0x01);
}

interface Entrada {
  fileHeader: { name: string; flags: { directory: boolean } };
  extraction?: Uint8Array;
}

interface ExtratorRar {
  extract(): { files: Iterable<Entrada> };
}

const MOTIVOS: Record<string, string> = {
  ERAR_MISSING_PASSWORD: "o RAR tem senha: extraia os arquivos e importe-os",
  ERAR_BAD_PASSWORD: "o RAR tem senha: extraia os arquivos e importe-os",
};

/** Every file of the archive with its name (folders dropped); a damaged one is refused whole. */
export async function lerRar(unrar: Unrar, bytes: Uint8Array): Promise<{ nome: string; dados: Uint8Array }[]> {
  try {
    const copia = bytes.slice().buffer;
    const ex = (await unrar.extrator(copia)) as ExtratorRar;
    const r: { nome: string; dados: Uint8Array }[] = [];
    for (const f of ex.extract().files) {
      if (!f.fileHeader.flags.directory && f.extraction) r.push({ nome: f.fileHeader.name, dados: f.extraction });
    }
    return r;
  } catch (e) {
    const motivo = (e as { reason?: string } | null)?.reason;
    throw new Error(MOTIVOS[motivo ?? ""] ?? "o RAR está danificado ou não é um RAR");
  }
}
