// The update module as a later build: the program linked with it stands for the newer release
// that the installer test takes through the update routes.
#define TAVIK_BUILD "2"
#include "cloud/atualizacao.cpp"
