#pragma once
// The session secret: made by the program, kept in the account folder, handed to the window
// only in the address fragment and sent back in "X-Tavik".
#include <string>
#include <string_view>

std::string segredoAtual();
void segredoDefinir(std::string s);
// The secret stored in the folder's "sessao.chave", or a new one when it has none.
std::string segredoSessao(const std::string& pasta);
// A new secret written to the folder's "sessao.chave".
std::string segredoRenovar(const std::string& pasta);
std::string urlDaJanela();
// On a terminal (make run), prints the address that opens the page with the current secret and
// the data folder, so a person can open it in any browser; nothing when the output is not a
// terminal, so the secret never lands in a redirected log.
void segredoAnunciar(const std::string& pastaDados);
// Constant-time comparison with the current secret; an empty secret never matches.
bool xTavikOK(std::string_view valor);
// What a request forwarded from inside the program carries in "X-Tavik".
std::string xTavikInterno();
