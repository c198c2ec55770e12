#pragma once
// The page's patient-form routes "/formularios/...".
class Roteador;

// Starts the form poll once, then registers the five routes.
void formulariosRotas(Roteador& r);
// The routes alone (tests poll by hand).
void formRegistrarRotas(Roteador& r);
