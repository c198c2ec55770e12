#pragma once
// The relay of the vendor's booking-link API: "/agendar/srv" forwards the allowed calls, only the
// account holder creates, changes, pauses or switches off the link; "/agendar/servidor" gives the
// service address the public link addresses are built on.
#include <string_view>

class Roteador;

struct AgRegra {
  bool permitido = false;
  bool soTitular = false;  // the rule that matched is one for the account holder only
};
AgRegra agPodeRepassar(std::string_view metodo, std::string_view caminho, bool titular);

void agendarRotas(Roteador& r);
