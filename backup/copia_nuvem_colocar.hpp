#pragma once
// The end of a restore: the staged files of a version swapped into the account's data folder and
// the sensors' image folders, what was here set aside in a dated folder, the clinic data replaced
// here alone or for the whole account, and the notices of what needs the user afterwards.
#include <string>
#include <vector>

#include "backup/copia_nuvem_baixar.hpp"
#include "base/erro.hpp"

class Banco;

inline constexpr std::string_view msgSincLigouNoMeio =
    "A sincronização deste computador foi ligada enquanto os dados vinham da nuvem. Nada foi trocado; "
    "traga os dados de novo e escolha se a versão vale para todos os computadores ou só para este.";
inline constexpr std::string_view msgDiferencasParaTodos =
    "As diferenças desta versão foram para os outros computadores da conta pela sincronização.";
inline constexpr std::string_view nomeRadiografiasDaNuvem = "Radiografias do sensor (da nuvem)";

// The placement of the staging folder (inside the account data folder that b holds); todos: the
// sync mode "todos". The notices in the order they arose, or the failure that stopped it (what
// was moved by then stays moved).
Resultado<std::vector<std::string>> cnColocarNoLugar(Banco& b, const std::string& preparo, bool todos,
                                                     const cnManifesto& m);
// Replaces b's clinic data with the version's bytes ("salvo_em" set to now).
Resultado<void> cnTrocarDados(Banco& b, std::string dados, bool todos);
// A rename; across volumes a copy of the tree (content and modification time) and then the
// removal of the source.
Resultado<void> moverOuCopiar(const std::string& de, const std::string& para);
// The folder does not exist or holds nothing (false when it cannot be listed for another reason).
bool vaziaOuAusente(const std::string& pasta);
