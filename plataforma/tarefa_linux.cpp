/*
 * Carries out the scheduler's create and delete command lines with systemd user units. For a
 * creation it reads the XML file, decodes the UTF-16 and picks out the start time, program and
 * arguments by their tags, without an XML parser, so it depends on the exact form tarefaXML
 * writes. From these come a oneshot service and the timer that triggers it. Whether a user manager
 * is running decides if systemctl is called or the files and the link are handled alone.
 */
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
const char* unidade = "tavik-resumo";

// Undoes escaparXML and also knows the named quote entities. It makes a single pass over the
// input, so "&amp;lt;" becomes "&lt;" and is not decoded a second time; an unknown entity stays as
// written.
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

std::optional<std::string> deUtf16le(const std::string& b) {
  // The even size checked here is what lets the loop read b[i + 1] without a further test.
  if (b.size() % 2 != 0 || !b.starts_with("\xFF\xFE")) return std::nullopt;
  std::string r;
  auto poe = [&](unsigned cp) { utf8Acrescentar(cp, r); };
  for (size_t i = 2; i < b.size(); i += 2) {
    unsigned u = (unsigned char)b[i] | ((unsigned char)b[i + 1] << 8);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < b.size()) {
      unsigned v = (unsigned char)b[i + 2] | ((unsigned char)b[i + 3] << 8);
      if (v >= 0xDC00 && v < 0xE000) {
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
        // extra step below skips the second unit.
        poe(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        i += 2;
        continue;
      }
    }
    // A surrogate without its partner becomes U+FFFD, and the unit after it is decoded on its own.
    poe(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
  }
  return r;
}

// Takes the first match of a tag without attributes and returns the text still escaped. A missing
// opening or closing tag gives an empty string.
std::string entre(const std::string& xml, const std::string& elemento) {
  std::string a = "<" + elemento + ">", f = "</" + elemento + ">";
  auto i = xml.find(a);
  if (i == std::string::npos) return "";
  i += a.size();
  auto j = xml.find(f, i);
  return j == std::string::npos ? "" : xml.substr(i, j - i);
}

std::string argumento(const std::vector<std::string>& a, const std::string& nome) {
  // The bound leaves out a name in last place, which has no value after it.
  for (size_t i = 0; i + 1 < a.size(); ++i)
    if (a[i] == nome) return a[i + 1];
  return "";
}

// ExecStart= of a unit: one quoted word, with systemd's specifiers and variables kept literal.
Resultado<std::string> palavraSystemd(const std::string& s) {
  std::string r = "\"";
  for (char c : s) {
    // A line end would close the ExecStart line and start another setting, and is refused rather
    // than escaped.
    if (c == '\n' || c == '\r') return falha("caminho do programa impróprio para o agendamento");
    if (c == '"' || c == '\\') r += '\\';
    // systemd reads "%" as a specifier and "$" as a variable; doubled, each stands for itself, so
    // /opt/a%b is written /opt/a%%b.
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
  // Looks for the path of the manager's private socket, without connecting to it.
  return r && *r == '/' && fs::exists(fs::path(r) / "systemd" / "private", ec);
}

Resultado<void> criarUnidades(const std::string& xml) {
  std::string hora = entre(xml, "StartBoundary");  // 2026-01-01THH:MM:00
  std::string exe = desescaparXML(entre(xml, "Command"));
  // Checked before anything is written. The fixed length and the "T" at index 10 place the minutes
  // at indexes 14 and 15.
  if (hora.size() != 19 || hora[10] != 'T' || exe.empty() || entre(xml, "Arguments") != "--resumo")
    return falha("tarefa inválida");
  int minuto = std::atoi(hora.substr(14, 2).c_str());
  auto palavra = palavraSystemd(exe);
  if (!palavra) return std::unexpected(palavra.error());

  fs::path pasta = pastaUnidades();
  std::string cabeca = "[Unit]\nDescription=" + descricaoTarefaResumo + "\n\n";
  if (auto r = escreverAtomico((pasta / (std::string(unidade) + ".service")).string(),
                               cabeca + "[Service]\nType=oneshot\nExecStart=" + *palavra +
                                   " --resumo\nTimeoutStartSec=10min\n");
      !r)
    return r;
  // The task starts at the digest time every day and repeats every 15 minutes for a whole day:
  // every quarter of an hour, in step with that time, all day long. A run still going when the
  // next one is due is left alone; a time missed while off runs when the computer is back.
  char quando[64];
  // Only the minute's place within the quarter matters: 07:50 gives 50 % 15 = 5, hence
  // "*:05/15:00", which fires at minutes 5, 20, 35 and 50 of every hour.
  std::snprintf(quando, sizeof quando, "*-*-* *:%02d/15:00", minuto % 15);
  // The timer names no unit, so systemd triggers the service of the same base name; the two file
  // names must stay equal.
  fs::path timer = pasta / (std::string(unidade) + ".timer");
  if (auto r = escreverAtomico(timer.string(), cabeca + "[Timer]\nOnCalendar=" + quando +
                                                   "\nPersistent=true\n\n[Install]\nWantedBy=timers.target\n");
      !r)
    return r;

  if (gerenteRodando()) {
    // The manager must reread the unit files before it can enable a timer just written or changed.
    // If either call fails, the files stay on disk.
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
  // Creating a symlink fails when the path exists, so a link from an earlier run goes first. Its
  // error is ignored, as the creation reports what matters.
  fs::remove(link, ec);
  fs::create_symlink(timer, link, ec);
  if (ec) return falha("symlink " + link.string() + ": " + ec.message());
  return {};
}

Resultado<void> removerUnidades() {
  std::string timer = std::string(unidade) + ".timer";
  // Comes before the files are deleted, while the manager can still find the unit to stop. The
  // result is dropped so that a failure does not prevent the removal.
  if (gerenteRodando()) (void)executar({"systemctl", "--user", "disable", "--now", timer});
  fs::path pasta = pastaUnidades();
  std::error_code ec;
  // The link goes first, so it is not left pointing at a deleted timer. A file that is already
  // missing is no error, which makes a repeated removal succeed.
  for (fs::path p : {pasta / "timers.target.wants" / timer, pasta / timer,
                     pasta / (std::string(unidade) + ".service")}) {
    fs::remove(p, ec);
    if (ec) return falha("remove " + p.string() + ": " + ec.message());
  }
  // Makes the manager forget the units whose files are gone.
  if (gerenteRodando()) (void)executar({"systemctl", "--user", "daemon-reload"});
  return {};
}
}  // namespace

Resultado<void> schtasks(const std::vector<std::string>& a) {
  // The units have one fixed name, so no other task can be represented; this holds for deletion as
  // well.
  if (argumento(a, "/TN") != nomeTarefaResumo) return falha("schtasks: tarefa desconhecida");
  if (!a.empty() && a[0] == "/Delete") return removerUnidades();
  if (a.empty() || a[0] != "/Create") return falha("schtasks: pedido desconhecido");
  auto bytes = lerArquivo(argumento(a, "/XML"));
  if (!bytes) return std::unexpected(bytes.error());
  auto xml = deUtf16le(*bytes);
  if (!xml) return falha("schtasks: a tarefa não está em UTF-16");
  return criarUnidades(*xml);
}

