// The elevated command that replaces the firewall rule: the executable's path reaches netsh as
// one quoted value, and nothing in it leaves PowerShell's quoted text or reaches cmd as syntax.
#include <gtest/gtest.h>

#include "plataforma/inicio.hpp"

TEST(ComandoFirewall, LinhaDoNetshDentroDoScriptElevado) {
  auto c = comandoFirewall("C:\\Program Files\\Tavik\\tavik.exe");
  ASSERT_EQ(c.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(c.begin(), c.end() - 1),
            (std::vector<std::string>{"powershell.exe", "-NoProfile", "-WindowStyle", "Hidden", "-Command"}));
  EXPECT_EQ(c[5],
            "Start-Process -FilePath cmd.exe -Verb RunAs -WindowStyle Hidden -ArgumentList '"
            "/c netsh advfirewall firewall delete rule name=\"Tavik rede da clinica\" & "
            "netsh advfirewall firewall add rule name=\"Tavik rede da clinica\" dir=in action=allow "
            "program=\"C:\\Program Files\\Tavik\\tavik.exe\" enable=yes profile=private,domain'");
}

TEST(ComandoFirewall, AspasECaracteresDoCmdNoCaminho) {
  struct {
    std::string exe;
    std::string noScript;  // how the path appears in the script; empty: no command at all
  } casos[] = {
      {"C:\\D'Ávila & Filhos (1)\\tavik.exe", "program=\"C:\\D''Ávila & Filhos (1)\\tavik.exe\""},
      // PowerShell closes a quoted text at the typographic quotes as well
      {"C:\\\u2018x\u2019\\tavik.exe", "program=\"C:\\\u2018\u2018x\u2019\u2019\\tavik.exe\""},
      // cmd would expand a variable even between double quotes
      {"C:\\%PATH%\\tavik.exe", ""},
      {"C:\\a\"b\\tavik.exe", ""},
      {"C:\\a\nb\\tavik.exe", ""},
      {"", ""},
  };
  for (const auto& c : casos) {
    auto cmd = comandoFirewall(c.exe);
    if (c.noScript.empty()) {
      EXPECT_TRUE(cmd.empty()) << c.exe;
      continue;
    }
    ASSERT_EQ(cmd.size(), 6u) << c.exe;
    EXPECT_NE(cmd[5].find(c.noScript), std::string::npos) << cmd[5];
    // between the opening and the closing quote every single quote comes in pairs
    std::string corpo = cmd[5].substr(cmd[5].find('\'') + 1);
    ASSERT_TRUE(corpo.ends_with('\''));
    corpo.pop_back();
    for (std::string a : {"'", "\u2018", "\u2019"}) {
      size_t n = 0;
      for (size_t i = corpo.find(a); i != std::string::npos; i = corpo.find(a, i + a.size())) ++n;
      EXPECT_EQ(n % 2, 0u) << a << " em " << corpo;
    }
  }
}
