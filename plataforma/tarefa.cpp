/*
 * Builds the XML definition of the daily task and hands it to a scheduler runner through a
 * temporary file. The text is put together in UTF-8 with its inserted values escaped, and is
 * converted to UTF-16 as the last step, to agree with the encoding its first line declares. The
 * runner is a parameter, so the same steps serve any scheduler that takes these arguments.
 */
#include "plataforma/tarefa.hpp"

#include <filesystem>

#include "base/arquivo.hpp"
#include "plataforma/sistema.hpp"

namespace fs = std::filesystem;

namespace {
// Works character by character, so the "&" of a replacement is not escaped again. Tabs and line
// ends become character references because an XML parser may otherwise normalise them.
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
    // The lead byte gives the sequence length; 0 marks a byte that cannot start one, such as a
    // stray continuation byte.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = n > 0 && i + n <= s.size();
    if (ok) {
      // The mask keeps the payload bits of the lead byte. For C3 A9, n is 2 and the mask 0x1F,
      // leaving 3; the next byte adds 0x29, so cp is (3 << 6) | 0x29 = 0xE9.
      cp = n == 1 ? c : c & (0x7F >> n);
      for (size_t k = 1; k < n && ok; ++k) {
        unsigned char d = s[i + k];
        ok = (d >> 6) == 2;
        cp = (cp << 6) | (d & 0x3F);
      }
      // The smallest code point each length may carry, indexed by n. It rejects overlong forms: C0
      // 80 decodes to 0, below the 0x80 that two bytes require.
      static const unsigned minimo[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = ok && cp >= minimo[n] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    }
    if (!ok) {
      cp = 0xFFFD;
      // Only the offending byte is skipped, so decoding resumes at the next one. A text cut off
      // after E2 82 yields two U+FFFD.
      n = 1;
    }
    if (cp >= 0x10000) {
      // Splits the code point into a surrogate pair: 0x1F600 leaves 0xF600, whose upper bits give
      // D83D and whose lower ten give DE00.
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
}  // namespace

std::string tarefaXML(const std::string& hora, const std::string& executavel) {
  // The start time "07:30" becomes "2026-01-01T07:30:00". The Linux scheduler finds these elements
  // by their literal tags and checks that 19-character length, so a change here must be matched
  // there.
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
      "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
      "  <RegistrationInfo>\n"
      "    <Description>" + escaparXML(descricaoTarefaResumo) + "</Description>\n"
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

Resultado<void> agendarResumo(const std::string& hora, const std::string& executavel,
                              const Agendador& agendador) {
  std::string arq = textoDoCaminho(caminhoFs(pastaTemporariaUsuario()) / "tavik-tarefa.xml");
  if (auto r = escreverAtomico(arq, tarefaXML(hora, executavel)); !r) return r;
  // "/F" replaces an existing task without asking. The result is kept until the file is gone, so
  // the file is removed after a failure too.
  auto r = agendador({"/Create", "/TN", nomeTarefaResumo, "/XML", arq, "/F"});
  std::error_code ec;
  fs::remove(caminhoFs(arq), ec);
  return r;
}
