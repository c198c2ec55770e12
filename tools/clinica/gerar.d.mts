// Types of the clinic maker, for the web app's tests that read its records.
export function gerarDados(opcoes?: { pacientes?: number; consultas?: number; hoje?: string; semente?: number }): string;
