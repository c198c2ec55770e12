#pragma once
// The scheduled task of the headless next-day run. The task definition is the Windows
// scheduler's own XML; the scheduler is reached through a runner of its command line: schtasks
// on Windows, a translation into a systemd user timer elsewhere.
#include <functional>
#include <string>
#include <vector>

#include "base/erro.hpp"

inline const std::string nomeTarefaResumo = "Tavik\\Agenda do dia seguinte";
inline const std::string descricaoTarefaResumo =
    "Tavik: envia pelo WhatsApp a agenda do dia seguinte aos profissionais e as mensagens "
    "automáticas aos pacientes (confirmação, lembrete), mesmo com o Tavik fechado.";

// Runs the scheduler with the arguments.
using Agendador = std::function<Resultado<void>(const std::vector<std::string>&)>;

// The task definition: UTF-16LE with the byte-order mark; hora is "HH:MM".
std::string tarefaXML(const std::string& hora, const std::string& executavel);

// The scheduler. Windows: runs "schtasks" with the arguments, hidden, and waits; a failure reads
// "<why>: <trimmed output>". Elsewhere: "/Create /TN <task> /XML <file> /F" writes and enables
// "tavik-resumo.timer" and "tavik-resumo.service" under the user's systemd folder,
// "/Delete /TN <task> /F" disables and removes them.
Resultado<void> schtasks(const std::vector<std::string>& argumentos);

// Creates or replaces the task: the definition goes to "tavik-tarefa.xml" in the user's
// temporary folder, the runner gets "/Create", and the file is removed afterwards.
Resultado<void> agendarResumo(const std::string& hora, const std::string& executavel,
                              const Agendador& agendador = schtasks);
