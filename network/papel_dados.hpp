#pragma once
// The reception's share of the clinic data: the cut of each record and of a whole document that a
// reception login receives (no clinical part of a patient, no private part of two settings records
// and, when the clinic limits it to income, no expense and no lab cost), and the merge that takes
// back what a reception saves while keeping everything withheld from it. Records are raw JSON
// texts; a record rebuilt here is compact with its members sorted, and the members it does not
// name pass through as they came.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/erro.hpp"
#include "data/json_exato.hpp"

class Banco;

// The members of a patient record the reception never sees.
inline constexpr std::array<std::string_view, 14> chavesClinicas = {
    "teeth", "evol", "anamnese", "anamAssin", "perio", "exames", "tomos",
    "tomoTpl", "rx", "rxFora", "midias", "posts", "fichas", "registro"};
// Patient lists of which only the estimates ("tipo": "orcamento") are the reception's.
inline constexpr std::array<std::string_view, 2> listasComOrcamento = {"docs", "fpLinks"};
// The clinic's Pix key, holder and city: the reception sees them and never changes them.
inline constexpr std::array<std::string_view, 3> chavesPix = {"pixChave", "pixNome", "pixCidade"};
// The clinic's letterhead in the config record "perfil": the reception sees it and never changes it.
inline constexpr std::array<std::string_view, 5> chavesDaClinica = {"clinica", "endereco", "cidade", "tel", "email"};
// Config records the reception sees and never changes: its own limits and the documents' logos.
inline constexpr std::array<std::string_view, 2> configSoLeitura = {"recepcao", "logos"};
// Collections the reception never changes: the materials and stock.
inline constexpr std::array<std::string_view, 1> colecoesSoLeitura = {"mat"};

// Member name → compact JSON text.
using MembrosJSON = std::map<std::string, std::string>;

// The members of an object; nothing for an absent value or a text that is not an object.
std::optional<MembrosJSON> pacObj(std::string_view registro);
// Blank, null, {}, [] or "".
bool vazioJSON(std::string_view valor);
// One entry of "_conflitos" may be shown to the reception.
bool conflitoDaRecepcao(std::string_view conflito);
std::string pacienteParaRecepcao(std::string_view paciente);
// The stored patient holds something the reception cannot see.
bool pacienteTemClinico(std::string_view guardado);
// The history entries of the saved list that the stored list lacks, in their saved order.
std::vector<std::string> registroNovas(std::string_view salvo, std::string_view guardado);
// A patient saved by the reception with the stored clinical part put back.
std::string pacienteDaRecepcao(std::string_view salvo, std::string_view guardado);
// Each lab item's "custo" as stored for its id, or none.
std::string labCustoGravado(std::string_view paciente, std::string_view guardado);
// The id as a JSON value written again (7 and 7.0 alike, 7 and "7" not); the raw text when it is
// not one.
std::string idCanon(std::string_view id);
std::string semConflitosDoLab(std::string_view paciente);
bool temPix(std::string_view config);
// Removes the member from every object at any depth.
void semChave(jsonExato::Valor& valor, std::string_view nome);

// Each gives the record and whether the reception gets it (cuts) or whether it may be written
// (merges; when not, the record is the stored one).
using RegistroDaRecepcao = std::pair<std::string, bool>;
RegistroDaRecepcao configParaRecepcao(std::string_view id, std::string_view registro);
// id: the key the record is stored under ("" when not known).
RegistroDaRecepcao registroParaRecepcao(std::string_view k, std::string_view id, std::string_view registro,
                                        bool limitado);
RegistroDaRecepcao registroDaRecepcao(std::string_view k, std::string_view id, std::string_view salvo, bool existia,
                                      bool limitado, std::string_view guardado);

// The stored option of the income limit; true when the data cannot be loaded. Takes b.trava.
bool recepcaoSoRecGravado(Banco& b);
// A whole document as the reception sees it; nothing when it cannot be read.
std::optional<std::string> dadosParaRecepcao(const std::string& doc);
// A whole document saved by a reception, merged with what b holds.
Resultado<std::string> dadosDaRecepcao(Banco& b, const std::string& doc);
// A whole document saved by a login that is neither the account holder nor the reception: its
// booking link is always the stored one.
Resultado<std::string> dadosComLinkGravado(Banco& b, const std::string& doc);
