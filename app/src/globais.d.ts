// Values the build writes into the page's scripts.
declare const __TAVIK_BIBLIOTECAS__: import("./bibliotecas-tipos").BibliotecaPagina[];
declare const __TAVIK_VERSAO__: string;
