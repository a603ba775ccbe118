// What this process may use of the machine: processors and memory, taken
// from every place a scheduler or a container engine states them. A batch
// run started by a cluster's job, or in a container limited to two
// processors and 4 GB, sizes its jobs and its memory budget from those
// limits instead of from the whole machine.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vx::cli {

// Where the figures are read. Tests point the roots at fake trees and give
// their own environment; the program uses the real ones.
struct TLimitProbe {
    std::string ProcRoot = "/proc";              // holds self/cgroup
    std::string CgroupRoot = "/sys/fs/cgroup";   // the v2 tree, or the v1 controllers below it
    std::function<const char*(const char*)> Env; // getenv when empty
    int AffinityCpus = 0;                        // 0: ask sched_getaffinity
    std::uint64_t PhysicalBytes = 0;             // 0: ask sysconf
    bool ReadResourceLimits = true;              // RLIMIT_AS / RLIMIT_DATA
};

struct TProcessLimits {
    int Cpus = 1;
    std::string CpusFrom;   // "processeurs utilisables", "cpu.max", "SLURM_CPUS_PER_TASK"...
    std::uint64_t MemoryBytes = 0;
    std::string MemoryFrom; // "mémoire physique", "memory.max", "SLURM_MEM_PER_NODE", "ulimit -v"...
};

// The smallest of each kind of limit, with the name of the one that won:
// processors from the affinity mask, the cgroup v2 cpu.max quota (or v1
// cpu.cfs_quota_us / cpu.cfs_period_us), rounded up, and
// SLURM_CPUS_PER_TASK; memory from the physical memory, the cgroup v2
// memory.max (or v1 memory.limit_in_bytes) of the process's group and every
// group above it, SLURM_MEM_PER_NODE or SLURM_MEM_PER_CPU (megabytes, the
// latter times the processors), and the address-space and data limits.
TProcessLimits DetectProcessLimits(const TLimitProbe& probe = {});

// The limits of this process, read once.
const TProcessLimits& ProcessLimits();

// "2 Gio", "512 Mio", "900 Kio": a size for the user, in binary units.
std::string ByteSizeText(std::uint64_t bytes);

}  // namespace vx::cli
