#pragma once
// Error reports: filed by every module, scrubbed of personal data, merged when identical, kept
// in "Conta/relatorios.json" of the base folder and sent to the vendor's service a few seconds
// later (the upload itself lives in cloud/ and reaches us through gancho::relatoriosEnviar).
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/http.hpp"
#include "base/json.hpp"
#include "base/trava_ordenada.hpp"

// The kind of the program's own failures and panics (the page files "js", "3d", "ia", "voz"
// and "ajuda").
inline constexpr std::string_view relTipoPrograma = "tavik";

struct relItem {
  std::string hash;      // 16 hex digits: the report's identity
  std::string tipo;
  std::string area;
  std::string mensagem;
  std::string pilha;
  std::string placa;
  std::string windows;
  std::string versao;
  long long build = 0;
  long long vezes = 1;
  std::string quando;    // first filing, RFC 3339 UTC
  std::string conta;     // picks the upload's token; never sent
};
// The members in their fixed order; "conta" only when asked (the queue file keeps it).
ojson relItemJSON(const relItem& r, bool comConta);
relItem relItemDe(const json& j);

struct relFila {
  std::vector<relItem> fila;
  std::map<std::string, std::string> enviados;  // identity -> when it went out, RFC 3339 UTC
};

// The report-queue lock: every read-modify-write of the queue file, the filing times and the
// send-pending flag.
extern TravaOrdenada relTrava;
// A send is marked and waits its few seconds; read under relTrava.
bool relEnvioMarcado();

std::string arqRelatorios();
// A missing, unreadable or malformed file gives an empty queue.
relFila relLer();
Resultado<void> relGravar(const relFila& f);

// A vendor service is configured and the user did not switch reports off.
bool relatoriosLigados();
void relatoriosLimparFila();

// Removes invalid UTF-8, the user's folders and name, paths, e-mail addresses, query strings
// and long numbers; cuts to limite code points with "…"; trims.
std::string relLimpar(const std::string& texto, size_t limite);
// 16 lowercase hex digits of SHA-256 over the scrubbed texts, line numbers left out.
std::string relResumo(const std::string& tipo, const std::string& area,
                      const std::string& mensagem, const std::string& pilha);

// Files a report; never fails visibly.
void relatar(const std::string& tipo, const std::string& area, const std::string& mensagem,
             const std::string& pilha, const std::string& placa);

// "/" and the first two segments of the path.
std::string areaDaRota(const std::string& caminho);

// "/conta/erro": the web application's own reports.
void relatoriosRotas(Roteador& r);
