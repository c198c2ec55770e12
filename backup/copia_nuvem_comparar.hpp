#pragma once
// What this computer holds against what a cloud version holds: patients on each side, when each
// was last saved, patients only here, and which computer makes the account's backups. The page
// shows it before a restore; turning the backup on and the backup-now route refuse with it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

#include "backup/copia_nuvem.hpp"
#include "cloud/copia_nuvem_cripto.hpp"
#include "base/erro.hpp"
#include "base/http.hpp"
#include "base/json.hpp"
#include "base/relogio.hpp"

namespace gancho {
// Sync engine: the sub-keys of the data key it received for sync; empty slot: no such key.
inline std::function<Resultado<std::shared_ptr<const cnSegredos>>()> scSegredos;
}  // namespace gancho

// One side of the comparison.
struct cnLado {
  int64_t pacientes = 0;
  int64_t mudou = 0;  // "salvo_em", milliseconds since 1970
  bool tem = false;   // the bytes are a clinic data file
};

struct cnComparacao {
  cnLado Aqui;
  std::optional<cnLado> Nuvem;  // none when the account has no version
  std::string Versao, Criada, Computador;
  int64_t Versoes = 0;
  std::string Ultima, BaseNome;
  bool BaseEste = false, BaseAtivo = false;
  bool MenosAqui = false, MaisAqui = false;
  int64_t SoAqui = 0;
  std::string dadosAqui;  // the bytes of this computer's data file that were compared; never in JSON
};
ojson cnComparacaoJSON(const cnComparacao& c);

// The sub-keys to read the cloud with: from the key file opened by the secret, or, when it is
// empty, this computer's backup key or the sync's key (428 "senha" when there is neither).
Resultado<std::shared_ptr<const cnSegredos>> cnSegredosPara(const std::string& segredo);
// Fills out; on error out keeps what was filled so far. versao empty: the newest version.
Resultado<void> cnComparar(const cnSegredos& seg, const std::string& versao, cnComparacao& out);
// The version's "tavik/dados.json"; empty bytes when the version has none.
Resultado<std::string> cnDadosDaVersao(std::stop_token ctx, const cnSegredos& seg, const std::string& versao);

cnLado cnLadoDeDados(std::string_view bytes);
// Ids of the patient records that are not null.
std::set<std::string> cnIDsPacientes(std::string_view bytes);
int64_t cnPacientesSoAqui(std::string_view aqui, std::string_view versao);

// The later of the service's "ultima" and "baseVisto"; none when neither parses.
std::optional<relogio::Instante> cnBaseSinal(const cnEstadoServico& s);
// The base computer gave a sign of life less than 14 days ago.
bool cnBaseAtivoSt(const cnEstadoServico& s);
// The open folder's account id, or the signed-in account's.
std::string cnContaDaPasta();

// "sem data" for 0 or less, else local "dd/mm/aaaa às hh:mm".
std::string cnDataMs(int64_t ms);
std::string cnMsgDesatualizado(const cnComparacao& c);

// POST "/sistema/nuvem/comparar".
void cnCompararRota(Pedido& p, Resposta& r);
