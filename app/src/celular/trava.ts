// Only one window of the app holds the local store: two could each delete what the other had
// not yet sent.
export const NOME_TRAVA = "tavik-celular";
export const TENTATIVAS = 8;
export const INTERVALO_MS = 250;

export const MSG_ABERTO_TITULO = "O Tavik já está aberto";
export const MSG_ABERTO = "O Tavik já está aberto em outra janela ou aba deste aparelho. Feche a outra para continuar.";
export const MSG_ABERTO_PORQUE = "Assim nenhuma das duas apaga o que a outra ainda não enviou.";

/**
 * Asks for the exclusive lock, up to 8 times 250 ms apart; once held it stays held until the
 * window closes. False when another window keeps it.
 */
export async function pegarTrava(locks: LockManager, esperar: (ms: number) => Promise<void>): Promise<boolean> {
  for (let i = 0; i < TENTATIVAS; i++) {
    if (i > 0) await esperar(INTERVALO_MS);
    const pegou = await new Promise<boolean>((ok) => {
      void locks.request(NOME_TRAVA, { mode: "exclusive", ifAvailable: true }, (trava) => {
        ok(trava !== null);
        // held for the window's life
        return trava ? new Promise<void>(() => {}) : undefined;
      });
    });
    if (pegou) return true;
  }
  return false;
}
