#pragma once
// The dictation engine's settings from the environment, read in every build.
#include <chrono>
#include <optional>
#include <string_view>

// A duration written as one or more decimal numbers (a fraction and a leading sign allowed), each
// followed by a unit (ns, us, µs, ms, s, m, h): "180s", "1m30s", "1.5h"; "0" alone is zero.
std::optional<std::chrono::nanoseconds> vozDuracao(std::string_view texto);
// The variable's duration; padrao when unset, unparsable or below one nanosecond.
std::chrono::nanoseconds vozDuracaoEnv(const char* nome, std::chrono::nanoseconds padrao);
// "TAVIK_VOZ_LIVRE_MB" as an integer; 1,500 when unset or unparsable.
long long vozNatLimiteMB();
// Intra-op threads: "TAVIK_VOZ_NUCLEOS" when above 0; else one less than the physical cores (or
// half the logical processors when those cannot be read), at least 1.
int vozNatThreads();
