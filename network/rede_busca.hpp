#pragma once
// Discovery of bases on the local network: a base answers a fixed UDP datagram with its name, and
// a computer about to join collects the answers for a moment.
#include <optional>
#include <string>
#include <vector>

struct BaseAchada {
  std::string endereco;
  std::string nome;
};

// The discovery port: 47633, or TAVIK_PORTA_BUSCA in a development build.
int portaBusca();
// Opens the responder's socket and starts its task; a port already taken is only logged. The
// caller holds redeTrava (the base is opening).
void buscaResponder();
// Closes the responder's socket, which ends its task. The caller holds redeTrava.
void buscaParar();
// The bases that answered within 1.5 s of the last request sent, one per address in the order
// they answered; nothing when the search's own socket could not be opened.
std::optional<std::vector<BaseAchada>> procurarBases();
