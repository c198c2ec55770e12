// Linux: with a desktop that shows status-notifier icons the tray is a real icon
// (libayatana-appindicator3, loaded at run time); without one the loop just waits.
#include "shell/bandeja.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "plataforma/avisar.hpp"
#include "base/config.hpp"
#include "plataforma/encerrar.hpp"
#include "shell/ganchos.hpp"
#include "shell/janela.hpp"
#include "base/log.hpp"
#include "plataforma/segredo.hpp"
#include "base/tarefas.hpp"

namespace {
// The few GLib, GTK and AppIndicator calls the tray needs, looked up at run time so that the
// program builds and runs where these libraries are missing. Objects are opaque pointers.
struct GErro {
  unsigned dominio;
  int codigo;
  char* mensagem;
};
using Ptr = void*;
struct Gtk {
  int (*gtk_init_check)(int*, char***);
  Ptr (*gtk_menu_new)();
  Ptr (*gtk_menu_item_new_with_label)(const char*);
  Ptr (*gtk_separator_menu_item_new)();
  void (*gtk_menu_shell_append)(Ptr, Ptr);
  void (*gtk_widget_set_tooltip_text)(Ptr, const char*);
  void (*gtk_widget_show_all)(Ptr);
  void (*gtk_main)();
  void (*gtk_main_quit)();
  unsigned long (*g_signal_connect_data)(Ptr, const char*, void (*)(Ptr, Ptr), Ptr, Ptr, int);
  unsigned (*g_idle_add)(int (*)(Ptr), Ptr);
  Ptr (*g_bus_get_sync)(int, Ptr, GErro**);
  Ptr (*g_variant_new)(const char*, ...);
  Ptr (*g_dbus_connection_call_sync)(Ptr, const char*, const char*, const char*, const char*, Ptr, const char*, int,
                                     int, Ptr, GErro**);
  void (*g_variant_get)(Ptr, const char*, ...);
  int (*g_variant_get_boolean)(Ptr);
  void (*g_variant_unref)(Ptr);
  void (*g_error_free)(GErro*);
  Ptr (*app_indicator_new)(const char*, const char*, int);
  void (*app_indicator_set_status)(Ptr, int);
  void (*app_indicator_set_title)(Ptr, const char*);
  void (*app_indicator_set_menu)(Ptr, Ptr);
};

template <class F>
bool simbolo(void* lib, const char* nome, F& destino) {
  destino = reinterpret_cast<F>(::dlsym(lib, nome));
  return destino != nullptr;
}

std::optional<Gtk> carregarGtk() {
  void* ind = ::dlopen("libayatana-appindicator3.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!ind) return std::nullopt;
  // GTK and GLib come with it; the same handles are found again by name
  void* gtk = ::dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
  void* gob = ::dlopen("libgobject-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  void* gli = ::dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  void* gio = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!gtk || !gob || !gli || !gio) return std::nullopt;
  Gtk g{};
  bool ok = simbolo(gtk, "gtk_init_check", g.gtk_init_check) && simbolo(gtk, "gtk_menu_new", g.gtk_menu_new) &&
            simbolo(gtk, "gtk_menu_item_new_with_label", g.gtk_menu_item_new_with_label) &&
            simbolo(gtk, "gtk_separator_menu_item_new", g.gtk_separator_menu_item_new) &&
            simbolo(gtk, "gtk_menu_shell_append", g.gtk_menu_shell_append) &&
            simbolo(gtk, "gtk_widget_set_tooltip_text", g.gtk_widget_set_tooltip_text) &&
            simbolo(gtk, "gtk_widget_show_all", g.gtk_widget_show_all) && simbolo(gtk, "gtk_main", g.gtk_main) &&
            simbolo(gtk, "gtk_main_quit", g.gtk_main_quit) &&
            simbolo(gob, "g_signal_connect_data", g.g_signal_connect_data) &&
            simbolo(gli, "g_idle_add", g.g_idle_add) &&
            simbolo(gli, "g_variant_new", g.g_variant_new) && simbolo(gli, "g_variant_get", g.g_variant_get) &&
            simbolo(gli, "g_variant_get_boolean", g.g_variant_get_boolean) &&
            simbolo(gli, "g_variant_unref", g.g_variant_unref) && simbolo(gli, "g_error_free", g.g_error_free) &&
            simbolo(gio, "g_bus_get_sync", g.g_bus_get_sync) &&
            simbolo(gio, "g_dbus_connection_call_sync", g.g_dbus_connection_call_sync) &&
            simbolo(ind, "app_indicator_new", g.app_indicator_new) &&
            simbolo(ind, "app_indicator_set_status", g.app_indicator_set_status) &&
            simbolo(ind, "app_indicator_set_title", g.app_indicator_set_title) &&
            simbolo(ind, "app_indicator_set_menu", g.app_indicator_set_menu);
  if (!ok) return std::nullopt;
  return g;
}

// Some program of the session shows status-notifier icons.
bool temHospedeiro(const Gtk& g) {
  GErro* erro = nullptr;
  Ptr bus = g.g_bus_get_sync(2 /* session */, nullptr, &erro);
  if (!bus) {
    if (erro) g.g_error_free(erro);
    return false;
  }
  Ptr resp = g.g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g.g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"), "(v)", 0, 2000,
      nullptr, &erro);
  bool tem = false;
  if (resp) {
    Ptr valor = nullptr;
    g.g_variant_get(resp, "(v)", &valor);
    tem = valor && g.g_variant_get_boolean(valor);
    if (valor) g.g_variant_unref(valor);
    g.g_variant_unref(resp);
  }
  if (erro) g.g_error_free(erro);
  // the bus stays referenced: the indicator takes the same shared connection, which must not
  // be closing under it
  return tem;
}

const Gtk* gtk = nullptr;

void aoAbrir(Ptr, Ptr) {
  // the click must not wait on the browser or a message box
  emSegundoPlano("bandeja", [](std::stop_token) { bandejaAbrir(); });
}
void aoSairClique(Ptr, Ptr) { bandejaSair(); }
int pararGtk(Ptr) {
  gtk->gtk_main_quit();
  return 0;
}

// A session bus is named; without one GLib would try to launch a bus of its own.
bool temBarramento() {
  const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* r = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return (a && *a) || (r && *r == '/' && std::filesystem::exists(std::string(r) + "/bus", ec));
}

}  // namespace

// Shows the icon and runs the GTK loop until the program quits; false when there is no tray.
bool lacoDoIcone() {
  if (!temTela() || !temBarramento()) return false;
  static std::optional<Gtk> g = carregarGtk();
  if (!g) {
    logar("bandeja: sem libayatana-appindicator3; o Tavik segue sem ícone");
    return false;
  }
  if (!temHospedeiro(*g)) {
    logar("bandeja: a área de trabalho não mostra ícones de bandeja; o Tavik segue sem ícone");
    return false;
  }
  if (!g->gtk_init_check(nullptr, nullptr)) return false;
  gtk = &*g;
  Ptr menu = g->gtk_menu_new();
  Ptr abrir = g->gtk_menu_item_new_with_label("Abrir o Tavik");
  Ptr sair = g->gtk_menu_item_new_with_label("Sair do Tavik");
  g->gtk_widget_set_tooltip_text(abrir, "Abre a janela do Tavik");
  g->gtk_widget_set_tooltip_text(sair, "Fecha o Tavik de vez");
  g->g_signal_connect_data(abrir, "activate", aoAbrir, nullptr, nullptr, 0);
  g->g_signal_connect_data(sair, "activate", aoSairClique, nullptr, nullptr, 0);
  g->gtk_menu_shell_append(menu, abrir);
  g->gtk_menu_shell_append(menu, g->gtk_separator_menu_item_new());
  g->gtk_menu_shell_append(menu, sair);
  g->gtk_widget_show_all(menu);

  std::string icone = pastaPrograma() + "/tavik-icone.png";
  std::error_code ec;
  if (!std::filesystem::exists(icone, ec)) icone = "application-x-executable";
  Ptr ind = g->app_indicator_new("tavik", icone.c_str(), 0 /* application status */);
  g->app_indicator_set_title(ind, "Tavik");
  g->app_indicator_set_menu(ind, menu);
  g->app_indicator_set_status(ind, 1 /* active */);

  // the ordinary end of the loop (tray, "/sistema/sair", account switch) stops GTK too
  std::jthread fim([g = &*g] {
    lacoPrincipal({});
    g->g_idle_add(pararGtk, nullptr);
  });
  g->gtk_main();
  return true;
}

void barraAcompanhar(const std::string&) {
  static std::once_flag uma;
  std::call_once(uma, [] { logar("janela: identidade na barra de tarefas não existe neste sistema; nada a fazer"); });
}
