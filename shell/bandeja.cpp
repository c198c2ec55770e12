// The tray's menu actions and its loop, the same on both systems; the icon is each system's.
#include "shell/bandeja.hpp"

#include "base/log.hpp"
#include "plataforma/encerrar.hpp"
#include "plataforma/segredo.hpp"
#include "shell/ganchos.hpp"
#include "shell/janela.hpp"

void bandejaAbrir() {
  if (gancho::pastaPerfil) abrirJanela(urlDaJanela(), gancho::pastaPerfil());
}

void bandejaSair() {
  logar("sair pelo ícone");
  encerrarLaco();
}

void lacoBandeja(const std::function<void()>& aoSair) {
  if (lacoDoIcone()) {
    if (aoSair) aoSair();
    return;
  }
  lacoPrincipal(aoSair);
}
