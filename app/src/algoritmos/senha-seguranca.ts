// Rules for the clinic's security password (it protects the backups and the cloud data).
import { semAcentos } from "./documentos-br";

export const SENHA_CURTA =
  "A senha de segurança precisa de 12 ou mais caracteres. Uma frase curta que só você saiba serve bem (ex.: três palavras separadas por espaço).";
export const SENHA_COMUM =
  "Essa senha é comum demais e se adivinha fácil. Escolha outra, de preferência uma frase que só você saiba.";
export const SENHA_SO_TITULAR =
  "Só o titular da conta troca a senha de segurança da clínica. Quando ele trocar, a senha nova chega sozinha aos computadores que sincronizam.";
export const SENHA_ATUAL_ERRADA = "A senha atual não confere.";

// Compared after lower-casing, removing accents and keeping only letters and digits.
export const SENHAS_COMUNS: readonly string[] = [
  // password words
  "senha", "minhasenha", "senhaforte", "senhasegura", "novasenha", "password", "passw0rd", "mypassword",
  "segredo", "secret", "iloveyou", "sunshine", "dragon", "monkey", "welcome", "bemvindo",
  // keyboard rows and the first letters
  "qwerty", "qwertyuiop", "asdfgh", "asdfghjkl", "zxcvbnm", "qazwsx", "1qaz2wsx", "qwe123", "abc123", "abcabc",
  // administrative words
  "admin", "administrador", "administrator", "root", "usuario", "user", "login", "acesso", "master",
  "sistema", "suporte", "teste", "padrao",
  // the product's name
  "tavik", "tavikapp",
  // dental and clinic words
  "dentista", "odonto", "odontologia", "clinica", "consultorio", "sorriso", "dente", "endodontia",
  "implante", "ortodontia", "paciente", "recepcao",
  // football clubs
  "flamengo", "corinthians", "palmeiras", "saopaulo", "vasco", "gremio", "internacional", "cruzeiro",
  "atletico", "santos", "botafogo", "fluminense",
  // religious, family and affection words
  "jesus", "deus", "deusefiel", "jesuscristo", "aleluia", "familia", "teamo", "meuamor", "amor",
  "princesa", "felicidade", "mamae", "papai",
  // changing or forgetting a password
  "mudar", "mudarsenha", "trocar", "trocarsenha", "esqueci", "esqueciasenha", "naosei", "changeme", "letmein",
];

const chave = (s: string): string => semAcentos(s.toLowerCase()).replace(/[^a-z0-9]/g, "");

const ALFABETO = "abcdefghijklmnopqrstuvwxyz";

/** Each character is the next (or, descending, the previous) one; digits wrap 9→0 and 0→9. */
function sequencia(s: string, passo: 1 | -1): boolean {
  for (let i = 1; i < s.length; i++) {
    const a = s[i - 1]!;
    const b = s[i]!;
    if (/\d/.test(a) && /\d/.test(b)) {
      if ((+a + passo + 10) % 10 !== +b) return false;
    } else {
      const ia = ALFABETO.indexOf(a);
      if (ia < 0 || ALFABETO.indexOf(b) !== ia + passo) return false;
    }
  }
  return true;
}

function pedacoRepetido(s: string): boolean {
  for (let n = 1; n <= s.length / 2; n++) {
    if (s.length % n === 0 && s.slice(0, n).repeat(s.length / n) === s) return true;
  }
  return false;
}

function senhaComum(senha: string): boolean {
  const s = chave(senha);
  if (!s) return true;
  const semDigitosNasPontas = s.replace(/^\d+|\d+$/g, "");
  if (!semDigitosNasPontas) return true;
  if (SENHAS_COMUNS.includes(s) || SENHAS_COMUNS.includes(semDigitosNasPontas)) return true;
  return pedacoRepetido(s) || sequencia(s, 1) || sequencia(s, -1);
}

/** The message that refuses a new security password, or null when it may be used. */
export function erroSenhaSeguranca(senha: string): string | null {
  if ([...senha].length < 12) return SENHA_CURTA;
  return senhaComum(senha) ? SENHA_COMUM : null;
}
