#include "imaging/nanopix_tela.hpp"

// Driving another program's window has no equivalent here: the routes say so.
std::shared_ptr<NpTela> npTelaDoSistema() { return nullptr; }

// nor bringing another program's window forward
bool psProgramaFrente(const std::string&) { return false; }
