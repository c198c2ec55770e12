// The tray on Windows, under Wine with a display: the icon is in the notification area with its
// menu and comes back when Explorer starts anew, and "Sair do Tavik" from that menu ends the loop,
// runs the exit action and removes the icon. The loop ends once per process, so this is the binary's only tray test.
#include "shell/bandeja.hpp"

#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <thread>

#include "tests/apoio/processo.hpp"

namespace {
// Asks the notification area about our icon without changing it: true while it is there.
bool iconePresente(HWND j) {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = j;
  d.uID = 1;
  return ::Shell_NotifyIconW(NIM_MODIFY, &d);
}

std::wstring textoDoItem(HMENU m, int i) {
  wchar_t buf[64] = {};
  ::GetMenuStringW(m, UINT(i), buf, 64, MF_BYPOSITION);
  return buf;
}
}  // namespace

TEST(Bandeja, MenuComSairEncerraOLaco) {
  std::atomic<bool> saiu{false};
  std::thread laco([&] { lacoBandeja([&] { saiu = true; }); });
  HWND janela = nullptr;
  ASSERT_TRUE(apoio::esperar([&] { return (janela = ::FindWindowW(L"TavikBandeja", L"Tavik")) != nullptr; }));
  ASSERT_TRUE(apoio::esperar([&] { return iconePresente(janela); }));
  EXPECT_FALSE(::IsWindowVisible(janela));

  // Explorer started anew has forgotten the icon: it comes back
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = janela;
  d.uID = 1;
  ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &d));
  ASSERT_FALSE(iconePresente(janela));
  ::PostMessageW(janela, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(apoio::esperar([&] { return iconePresente(janela); })) << "o ícone não voltou";

  // a right click on the icon opens its menu
  ::PostMessageW(janela, WM_APP + 1, 1, WM_RBUTTONUP);
  HWND menuJanela = nullptr;
  ASSERT_TRUE(apoio::esperar([&] { return (menuJanela = ::FindWindowW(L"#32768", nullptr)) != nullptr; }));
  HMENU menu = reinterpret_cast<HMENU>(::SendMessageW(menuJanela, 0x01E1 /* MN_GETHMENU */, 0, 0));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(::GetMenuItemCount(menu), 3);
  EXPECT_EQ(textoDoItem(menu, 0), L"Abrir o Tavik");
  EXPECT_EQ(::GetMenuState(menu, 1, MF_BYPOSITION) & MF_SEPARATOR, UINT(MF_SEPARATOR));
  EXPECT_EQ(textoDoItem(menu, 2), L"Sair do Tavik");
  UINT sair = ::GetMenuItemID(menu, 2);

  // the menu is closed and its command reaches the tray's window, as a click on the item would
  ::PostMessageW(menuJanela, WM_CANCELMODE, 0, 0);
  ASSERT_TRUE(apoio::esperar([&] { return ::FindWindowW(L"#32768", nullptr) == nullptr || !::IsWindowVisible(menuJanela); }));
  ::PostMessageW(janela, WM_COMMAND, sair, 0);
  ASSERT_TRUE(apoio::esperar([&] { return saiu.load(); })) << "o laço não terminou";
  laco.join();
  EXPECT_FALSE(::IsWindow(janela));
  EXPECT_FALSE(iconePresente(janela));
}
