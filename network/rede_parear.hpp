#pragma once
// The base's side of pairing a station: the code the user reads on the base, the challenges the
// stations start, and the two handlers the gate hands "/rede/parear/inicio" and "/rede/parear".
// Nothing of it survives a restart.
#include <optional>
#include <string>

#include "base/erro.hpp"
#include "base/http.hpp"
#include "base/json.hpp"
#include "base/relogio.hpp"

// The two sides of pairing speak different versions of the exchange.
inline constexpr std::string_view textoVersoes =
    "O Tavik deste computador e o do computador base estão em versões diferentes e não se ligam "
    "assim. Atualize o Tavik nos dois computadores (Configurações → Conta e atualizações → Procurar "
    "agora) e ligue de novo.";

// The current code while it is valid. The caller holds redeTrava.
struct CodigoRede {
  std::string codigo;  // 12 characters
  relogio::Instante expira;
};
std::optional<CodigoRede> redeCodigoValendo();
// A new code for 15 minutes; the previous one, its count of wrong proofs and every pending
// challenge are dropped. The caller holds redeTrava.
Resultado<CodigoRede> redeCodigoNovo();
// Forgets the code and the challenges (the computer stops being the base). Caller holds redeTrava.
void redeCodigoEsquecer();
// "ABCD-EFGH-JKLM", as the user reads it.
std::string codigoEmGrupos(const std::string& codigo);

void baseParearInicio(Pedido& p, Resposta& r);
void baseParear(Pedido& p, Resposta& r);

// One JSON value of at most 4096 bytes into alvo; false when it does not decode. The server's body
// deadline (10 s to begin) bounds a slow sender.
bool lerPedidoLigacao(Pedido& p, json& alvo);
// True while a code exists and has not expired; otherwise answers 403 with the expiry text.
// The caller holds redeTrava.
bool codigoValendo(Resposta& r);
// Drops the challenges past their time. The caller holds redeTrava.
void desafiosVencidos();
