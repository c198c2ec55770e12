#pragma once
// The one logger of the process: "tavik.log" in the system base folder, each line
// prefixed with the local date and time. Until the file is open it writes to stderr.
#include <fmt/format.h>

#include <string>
#include <string_view>

bool logAbrir(const std::string& caminho);
void logFechar();
void logLinha(std::string_view texto);

template <class... A>
void logar(fmt::format_string<A...> f, A&&... a) {
  logLinha(fmt::format(f, std::forward<A>(a)...));
}
