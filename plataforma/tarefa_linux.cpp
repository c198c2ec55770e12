#include "plataforma/tarefa.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "base/arquivo.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/sistema.hpp"
#include "base/texto.hpp"

namespace fs = std::filesystem;

namespace {
const char* descricao =
    "Tavik: envia pelo WhatsApp a agenda do dia seguinte aos profissionais e as mensagens "
    "automáticas aos pacientes (confirmação, lembrete), mesmo com o Tavik fechado.";
const char* unidade = "tavik-resumo";

std::string escaparXML(const std::string& s) {
  std::string r;
  for (char c : s) {
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&#34;"; break;
      case '\'': r += "&#39;"; break;
      case '\t': r += "&#x9;"; break;
      case '\n': r += "&#xA;"; break;
      case '\r': r += "&#xD;"; break;
      default: r += c;
    }
  }
  return r;
}

std::string desescaparXML(const std::string& s) {
  static const std::pair<const char*, char> tabela[] = {
      {"&amp;", '&'}, {"&lt;", '<'},   {"&gt;", '>'},   {"&#34;", '"'}, {"&quot;", '"'},
      {"&#39;", '\''}, {"&apos;", '\''}, {"&#x9;", '\t'}, {"&#xA;", '\n'}, {"&#xD;", '\r'}};
  std::string r;
  for (size_t i = 0; i < s.size();) {
    bool achou = false;
    for (auto& [e, c] : tabela)
      if (s.compare(i, std::strlen(e), e) == 0) {
        r += c;
        i += std::strlen(e);
        achou = true;
        break;
      }
    if (!achou) r += s[i++];
  }
  return r;
}

// UTF-8 to UTF-16LE with the byte-order mark; a broken sequence becomes U+FFFD.
std::string utf16le(const std::string& s) {
  std::string r = "\xFF\xFE";
  auto unidade16 = [&](unsigned u) {
    r += char(u & 0xFF);
    r += char(u >> 8);
  };
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    unsigned cp = 0xFFFD;
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = n > 0 && i + n <= s.size();
    if (ok) {
      cp = n == 1 ? c : c & (0x7F >> n);
      for (size_t k = 1; k < n && ok; ++k) {
        unsigned char d = s[i + k];
        ok = (d >> 6) == 2;
        cp = (cp << 6) | (d & 0x3F);
      }
      static const unsigned minimo[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = ok && cp >= minimo[n] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    }
    if (!ok) {
      cp = 0xFFFD;
      n = 1;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unidade16(0xD800 + (cp >> 10));
      unidade16(0xDC00 + (cp & 0x3FF));
    } else {
      unidade16(cp);
    }
    i += n;
  }
  return r;
}

std::optional<std::string> deUtf16le(const std::string& b) {
  if (b.size() % 2 != 0 || !b.starts_with("\xFF\xFE")) return std::nullopt;
  std::string r;
  auto poe = [&](unsigned cp) { utf8Acrescentar(cp, r); };
  for (size_t i = 2; i < b.size(); i += 2) {
    unsigned u = (unsigned char)b[i] | ((unsigned char)b[i + 1] << 8);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < b.size()) {
      unsigned v = (unsigned char)b[i + 2] | ((unsigned char)b[i + 3] << 8);
      if (v >= 0xDC00 && v < 0xE000) {
        poe(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        i += 2;
        continue;
      }
    }
    poe(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
  }
  return r;
}

std::string entre(const std::string& xml, const std::string& elemento) {
  std::string a = "<" + elemento + ">", f = "</" + elemento + ">";
  auto i = xml.find(a);
  if (i == std::string::npos) return "";
  i += a.size();
  auto j = xml.find(f, i);
  return j == std::string::npos ? "" : xml.substr(i, j - i);
}

std::string argumento(const std::vector<std::string>& a, const std::string& nome) {
  for (size_t i = 0; i + 1 < a.size(); ++i)
    if (a[i] == nome) return a[i + 1];
  return "";
}

// ExecStart= of a unit: one quoted word, with systemd's specifiers and variables kept literal.
Resultado<std::string> palavraSystemd(const std::string& s) {
  std::string r = "\"";
  for (char c : s) {
    if (c == '\n' || c == '\r') return falha("caminho do programa impróprio para o agendamento");
    if (c == '"' || c == '\\') r += '\\';
    if (c == '%') r += '%';
    if (c == '$') r += '$';
    r += c;
  }
  return r + "\"";
}

fs::path pastaUnidades() { return fs::path(pastaConfigUsuario()) / "systemd" / "user"; }

// A user manager of systemd runs for this session.
bool gerenteRodando() {
  const char* r = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return r && *r == '/' && fs::exists(fs::path(r) / "systemd" / "private", ec);
}

Resultado<void> criarUnidades(const std::string& xml) {
  std::string hora = entre(xml, "StartBoundary");  // 2026-01-01THH:MM:00
  std::string exe = desescaparXML(entre(xml, "Command"));
  if (hora.size() != 19 || hora[10] != 'T' || exe.empty() || entre(xml, "Arguments") != "--resumo")
    return falha("tarefa inválida");
  int minuto = std::atoi(hora.substr(14, 2).c_str());
  auto palavra = palavraSystemd(exe);
  if (!palavra) return std::unexpected(palavra.error());

  fs::path pasta = pastaUnidades();
  std::string cabeca = std::string("[Unit]\nDescription=") + descricao + "\n\n";
  if (auto r = escreverAtomico((pasta / (std::string(unidade) + ".service")).string(),
                               cabeca + "[Service]\nType=oneshot\nExecStart=" + *palavra +
                                   " --resumo\nTimeoutStartSec=10min\n");
      !r)
    return r;
  // The task starts at the digest time every day and repeats every 15 minutes for a whole day:
  // every quarter of an hour, in step with that time, all day long. A run still going when the
  // next one is due is left alone; a time missed while off runs when the computer is back.
  char quando[64];
  std::snprintf(quando, sizeof quando, "*-*-* *:%02d/15:00", minuto % 15);
  fs::path timer = pasta / (std::string(unidade) + ".timer");
  if (auto r = escreverAtomico(timer.string(), cabeca + "[Timer]\nOnCalendar=" + quando +
                                                   "\nPersistent=true\n\n[Install]\nWantedBy=timers.target\n");
      !r)
    return r;

  if (gerenteRodando()) {
    if (auto r = executar({"systemctl", "--user", "daemon-reload"}); !r) return std::unexpected(r.error());
    if (auto r = executar({"systemctl", "--user", "enable", "--now", std::string(unidade) + ".timer"}); !r)
      return std::unexpected(r.error());
    return {};
  }
  // no manager now: enabled the way systemctl would, so the next session starts it
  fs::path quer = pasta / "timers.target.wants";
  if (auto r = criarPasta(quer.string()); !r) return r;
  fs::path link = quer / timer.filename();
  std::error_code ec;
  fs::remove(link, ec);
  fs::create_symlink(timer, link, ec);
  if (ec) return falha("symlink " + link.string() + ": " + ec.message());
  return {};
}

Resultado<void> removerUnidades() {
  std::string timer = std::string(unidade) + ".timer";
  if (gerenteRodando()) (void)executar({"systemctl", "--user", "disable", "--now", timer});
  fs::path pasta = pastaUnidades();
  std::error_code ec;
  for (fs::path p : {pasta / "timers.target.wants" / timer, pasta / timer,
                     pasta / (std::string(unidade) + ".service")}) {
    fs::remove(p, ec);
    if (ec) return falha("remove " + p.string() + ": " + ec.message());
  }
  if (gerenteRodando()) (void)executar({"systemctl", "--user", "daemon-reload"});
  return {};
}
}  // namespace

std::string tarefaXML(const std::string& hora, const std::string& executavel) {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
      "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
      "  <RegistrationInfo>\n"
      "    <Description>" + escaparXML(descricao) + "</Description>\n"
      "  </RegistrationInfo>\n"
      "  <Triggers>\n"
      "    <CalendarTrigger>\n"
      "      <Repetition>\n"
      "        <Interval>PT15M</Interval>\n"
      "        <Duration>P1D</Duration>\n"
      "        <StopAtDurationEnd>false</StopAtDurationEnd>\n"
      "      </Repetition>\n"
      "      <StartBoundary>2026-01-01T" + escaparXML(hora) + ":00</StartBoundary>\n"
      "      <Enabled>true</Enabled>\n"
      "      <ScheduleByDay>\n"
      "        <DaysInterval>1</DaysInterval>\n"
      "      </ScheduleByDay>\n"
      "    </CalendarTrigger>\n"
      "  </Triggers>\n"
      "  <Principals>\n"
      "    <Principal id=\"Author\">\n"
      "      <LogonType>InteractiveToken</LogonType>\n"
      "      <RunLevel>LeastPrivilege</RunLevel>\n"
      "    </Principal>\n"
      "  </Principals>\n"
      "  <Settings>\n"
      "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n"
      "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
      "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
      "    <StartWhenAvailable>true</StartWhenAvailable>\n"
      "    <RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>\n"
      "    <IdleSettings>\n"
      "      <StopOnIdleEnd>false</StopOnIdleEnd>\n"
      "      <RestartOnIdle>false</RestartOnIdle>\n"
      "    </IdleSettings>\n"
      "    <AllowStartOnDemand>true</AllowStartOnDemand>\n"
      "    <Enabled>true</Enabled>\n"
      "    <Hidden>false</Hidden>\n"
      "    <ExecutionTimeLimit>PT10M</ExecutionTimeLimit>\n"
      "  </Settings>\n"
      "  <Actions Context=\"Author\">\n"
      "    <Exec>\n"
      "      <Command>" + escaparXML(executavel) + "</Command>\n"
      "      <Arguments>--resumo</Arguments>\n"
      "    </Exec>\n"
      "  </Actions>\n"
      "</Task>\n";
  return utf16le(x);
}

Resultado<void> schtasks(const std::vector<std::string>& a) {
  if (argumento(a, "/TN") != nomeTarefaResumo) return falha("schtasks: tarefa desconhecida");
  if (!a.empty() && a[0] == "/Delete") return removerUnidades();
  if (a.empty() || a[0] != "/Create") return falha("schtasks: pedido desconhecido");
  auto bytes = lerArquivo(argumento(a, "/XML"));
  if (!bytes) return std::unexpected(bytes.error());
  auto xml = deUtf16le(*bytes);
  if (!xml) return falha("schtasks: a tarefa não está em UTF-16");
  return criarUnidades(*xml);
}

Resultado<void> agendarResumo(const std::string& hora, const std::string& executavel,
                              const Agendador& agendador) {
  std::string arq = (fs::path(pastaTemporariaUsuario()) / "tavik-tarefa.xml").string();
  if (auto r = escreverAtomico(arq, tarefaXML(hora, executavel)); !r) return r;
  auto r = agendador({"/Create", "/TN", nomeTarefaResumo, "/XML", arq, "/F"});
  ::unlink(arq.c_str());
  return r;
}
