#pragma once
// Where this system keeps the native AI's figures: the kernel's files, read by parsers that tests
// feed their own texts and folders.
#include <string>

#include "dictation/ia_nativa_sistema.hpp"

// From the text of a meminfo file (MemTotal, MemAvailable); zeros when absent.
MemoriaSistema memoriaDeMeminfo(const std::string& texto);
// From the text of a process status file (VmRSS, VmHWM), in MiB.
MemoriaProcesso memoriaDeStatus(const std::string& texto);
// Distinct (package, core) pairs of the processors under a sysfs folder; 0 when none can be read.
int nucleosFisicos(const std::string& pastaCpus);
