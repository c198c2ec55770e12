// What the user is told about backup documents.

export const MSG_NAO_E_COPIA = "Este arquivo não é uma cópia de segurança do Tavik.";
export const MSG_SENHA_ERRADA = "Senha errada.";
export const MSG_ITERACOES = "Arquivo com parâmetro de senha fora do normal: não dá para abrir.";
export const MSG_SEM_CHAVE =
  "Digite a senha de segurança em Configurações → Cópia de segurança para salvar a cópia protegida.";

/** An error whose message is meant for the user as it is. */
export class ErroCopia extends Error {
  override name = "ErroCopia";
}
