#include "plataforma/inicio.hpp"

namespace {
// The quotes that PowerShell takes as a single quote: the typographic ones close a quoted
// text too, so each is doubled like the plain one.
const char* aspasSimples[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};

std::string dobrarAspas(const std::string& s) {
  std::string r;
  for (size_t i = 0; i < s.size();) {
    bool achou = false;
    for (std::string_view a : aspasSimples)
      if (s.compare(i, a.size(), a) == 0) {
        r.append(a).append(a);
        i += a.size();
        achou = true;
        break;
      }
    if (!achou) r += s[i++];
  }
  return r;
}
}  // namespace

std::vector<std::string> comandoFirewall(const std::string& executavel) {
  // cmd expands %names% even inside double quotes, and a double quote or a line break would end
  // the path: such a path is not written into the line at all
  if (executavel.empty() || executavel.find_first_of("%\"") != std::string::npos) return {};
  for (unsigned char c : executavel)
    if (c < 0x20 || c == 0x7F) return {};
  std::string nome = "name=\"" + nomeRegraFirewall + "\"";
  std::string linha = "/c netsh advfirewall firewall delete rule " + nome +
                      " & netsh advfirewall firewall add rule " + nome +
                      " dir=in action=allow program=\"" + executavel + "\" enable=yes profile=private,domain";
  std::string script =
      "Start-Process -FilePath cmd.exe -Verb RunAs -WindowStyle Hidden -ArgumentList '" + dobrarAspas(linha) + "'";
  return {"powershell.exe", "-NoProfile", "-WindowStyle", "Hidden", "-Command", script};
}
