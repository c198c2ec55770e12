#pragma once
// The vendor's update-signing keys: the two built into the program (principal, then reserve) and
// the list of revoked ones, "chaves-revogadas.txt" in the system base folder.
#include <set>
#include <string>
#include <string_view>
#include <vector>

// What `ssh-keygen -Y sign -n` is given on the vendor's signing side; a signature for one use
// never passes for the other.
inline constexpr std::string_view nsAtualizacao = "tavik-atualizacao";  // 17 bytes
inline constexpr std::string_view nsRevogacao = "tavik-revogacao";      // 15 bytes
// A revocation signs this prefix followed by the fingerprint of the revoked key.
inline constexpr std::string_view prefixoRevogacao = "revogar:";  // 8 bytes

// The built-in key lines, principal first, separated by line feeds or ";". They are a setting of
// the build; a development build takes "TAVIK_CHAVES_ATUALIZACAO" in their place.
std::string chavesEmbutidas();

std::string arqRevogadas();
// The revoked fingerprints; empty when the file is missing or unreadable.
std::set<std::string> chavesRevogadas();
// Records the principal key as revoked when one of the armoured revocations is valid: signed by
// the reserve key over the prefix and the principal key's fingerprint.
void atuAplicarRevogacoes(const std::vector<std::string>& revogacoes);
