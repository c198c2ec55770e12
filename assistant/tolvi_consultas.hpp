#pragma once
// The assistant's six read operations; the router hands them the request envelope.
#include "assistant/tolvi_rele.hpp"

tolviResultado tolviBuscarPaciente(const tolviPed& ped);
tolviResultado tolviConsultas(const tolviPed& ped);
tolviResultado tolviUmaConsulta(const tolviPed& ped);
tolviResultado tolviDisponibilidade(const tolviPed& ped);
tolviResultado tolviRelatorioDia(const tolviPed& ped);
tolviResultado tolviRelatorioPeriodo(const tolviPed& ped);
