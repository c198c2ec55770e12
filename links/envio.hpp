#pragma once
// Exams from radiology services: the delivery settings and orders of the open data folder
// ("Envio/envio.json", "Envio/pedidos.json"), the client of the delivery service with its token
// renewal through the vendor account, and the poll that downloads, checks and files a delivered
// exam into "Recebidos/<id>". The order key lives only in "pedidos.json" (as "dpapi:" text) and in
// the link the radiology service gets; the service sees sealed bytes only.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/erro.hpp"
#include "base/http_cliente.hpp"
#include "base/json.hpp"
#include "base/trava_ordenada.hpp"

// Guards every read and read-modify-write of the two files; never held across a network call.
extern TravaOrdenada envioTrava;
// One poll at a time, taken with a try-lock: a second poll fails at once as busy.
extern TravaOrdenada envioVerTrava;
// One token renewal (or account linking) at a time.
extern TravaOrdenada envioRenovaTrava;

struct EnvioCfg {
  std::string servidor, tokenCifrado, clinica, nome, ultima, erro, conta, recusou, recusa;
  bool configurado() const { return !servidor.empty() && !tokenCifrado.empty(); }
  ojson json() const;
  static EnvioCfg de(const nlohmann::json& j);
};

struct EnvioPedido {
  std::string id, chave, pid, doc, rotulo, exame, criado, estado, chegou;
  long long arquivos = 0, bytes = 0;
  std::string apagar;  // "partes", "tudo" or empty
  ojson json() const;
  static EnvioPedido de(const nlohmann::json& j);
};
using EnvioPedidos = std::map<std::string, EnvioPedido>;

std::string pastaEnvio();      // "Envio" of the open data folder
std::string pastaRecebidos();  // "Recebidos" of the open data folder

// Callers hold envioTrava. A missing or malformed file reads empty.
EnvioCfg envioCfgLer();
Resultado<void> envioCfgGravar(const EnvioCfg& c);
EnvioPedidos envioPedidosLer();
Resultado<void> envioPedidosGravar(const EnvioPedidos& p);

// ^[A-Za-z0-9_-]{22}$
bool envioIdValido(std::string_view id);

// One call to the delivery service with the settings' token. Without an answer value the
// response comes back whatever its status; with one, a status of 300 or more fails with the
// service's "erro" (or the status line) and the Erro's status set to the response's.
Resultado<RespostaHTTP> envioAPIt(std::string_view metodo, std::string_view caminho,
                                  const std::optional<nlohmann::json>& corpo, nlohmann::json* resposta,
                                  std::chrono::milliseconds tempo, const EnvioCfg& cfg, size_t limite = 8u << 20);

// envioAPIt with 60 s that renews the token once on a 401: the settings in force afterwards.
std::pair<EnvioCfg, Resultado<void>> envioAPIRenovando(std::string_view metodo, std::string_view caminho,
                                                        const std::optional<nlohmann::json>& corpo,
                                                        nlohmann::json* resposta, const EnvioCfg& cfg);

struct EnvioRenovacao {
  bool renovado = false;
  EnvioCfg cfg;
};
// A new delivery token through the vendor account, for the token cfg failed with.
Resultado<EnvioRenovacao> envioRenovar(const EnvioCfg& cfg);

// Opens a sealed part: 8 bytes of nonce prefix, then AES-256-GCM under the order key, bound to the
// order id, the part index and the number of parts.
Resultado<std::string> decifrarParte(std::string_view chave, std::string_view id, uint32_t indice,
                                     uint32_t partes, std::string_view corpo);
// The same, opened in the fetched body itself (a part is megabytes): the body becomes the text.
Resultado<void> decifrarParteNoLugar(std::string_view chave, std::string_view id, uint32_t indice, uint32_t partes,
                                     std::string& corpo);
// The index that stands for the manifest.
inline constexpr uint32_t envioIndiceManifesto = 4294967295u;

// The name a manifest entry gets on disk after "%05d_": no folders, only letters, digits and
// ". _ -", at most the last 100 bytes; "arquivo" when nothing usable is left.
std::string envioNomeLimpo(std::string_view nome);

struct EnvioBaixado {
  long long arquivos = 0, bytes = 0;
};
// Downloads, opens and files the order's exam into "Recebidos/<id>", through "<id>.parcial".
Resultado<EnvioBaixado> envioBaixar(const EnvioPedido& p, uint32_t partes, const EnvioCfg& cfg);

// The wait between fetch attempts; false when the program is stopping. Tests put another in.
extern std::function<bool(std::chrono::milliseconds)> envioPausa;

// One poll: the number of exams received. On a station it does nothing.
Resultado<int> envioVerificar();
// The busy error's text of a poll that found another running.
inline constexpr std::string_view envioOcupado = "já estou baixando um exame";

// Deletes the order's parts (or the whole order) at the service; failures are logged.
void envioApagarServico(const std::string& id, const EnvioCfg& cfg);

// Starts the polling task once per process (20 s, then every 180 s).
void envioIniciar();
