#pragma once
// What the native AI asks of the system: memory, cores, processor features and the priority of
// a model run. Zero stands for "unknown"; none of these fails loudly.
#include <cstdint>
#include <functional>
#include <string>

struct MemoriaSistema {
  uint64_t total = 0;   // bytes of physical memory
  uint64_t livre = 0;   // bytes available without swapping
};
// From /proc/meminfo (MemTotal, MemAvailable); zeros when it cannot be read.
MemoriaSistema memoriaSistema();
// Same, from the text of a meminfo file (tests feed their own).
MemoriaSistema memoriaDeMeminfo(const std::string& texto);

struct MemoriaProcesso {
  uint64_t atualMB = 0;  // resident set
  uint64_t picoMB = 0;   // its peak
};
// From /proc/self/status (VmRSS, VmHWM), in MiB.
MemoriaProcesso memoriaProcesso();
MemoriaProcesso memoriaDeStatus(const std::string& texto);

// Physical cores: distinct (package, core) pairs of the processors under the given sysfs folder;
// 0 when none can be read.
int nucleosFisicos(const std::string& pastaCpus = "/sys/devices/system/cpu");

struct RecursosCpu {
  bool avx = false, avx2 = false, fma = false, avx512 = false;  // avx512: the foundation set
};
RecursosCpu recursosCpu();

// The process's priority for one model run; the action puts it back.
std::function<void()> prioridadeBaixa();
