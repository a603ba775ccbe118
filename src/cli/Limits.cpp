#include "cli/Limits.h"

#include "platform/Translation.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace vx::cli {

namespace {

// One line of /proc/self/cgroup: "ID:controllers:path".
struct TGroupLine {
    std::string Controllers;
    std::string Path;
};

std::vector<TGroupLine> ReadGroups(const std::string& procRoot) {
    std::vector<TGroupLine> groups;
    std::ifstream in(procRoot + "/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t a = line.find(':');
        const std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        groups.push_back({line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    }
    return groups;
}

// The folder of a group and those of every group above it, the group's
// own first. A limit set on any of them holds for the process. Inside a
// container the engine usually shows the container's own group as the
// controller's root, where the host's path does not exist: the root is
// always among the folders.
std::vector<std::string> GroupFolders(const std::string& mount, std::string path) {
    std::vector<std::string> folders;
    while (!path.empty() && path != "/") {
        folders.push_back(mount + path);
        const std::size_t slash = path.rfind('/');
        path = slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
    folders.push_back(mount);
    return folders;
}

bool HasController(const std::string& list, const std::string& name) {
    std::stringstream ss(list);
    std::string item;
    while (std::getline(ss, item, ','))
        if (item == name) return true;
    return false;
}

// The folders where a controller's files may be: for the unified tree
// (an empty controller list) the v2 mount and, on hybrid systems, its
// "unified" mount; for a v1 controller the folder named after it or after
// the list it is mounted with ("cpu,cpuacct").
std::vector<std::string> ControllerFolders(const TLimitProbe& probe, const std::vector<TGroupLine>& groups,
                                           const std::string& controller) {
    std::vector<std::string> folders;
    for (const TGroupLine& g : groups) {
        std::vector<std::string> mounts;
        if (g.Controllers.empty()) {
            mounts = {probe.CgroupRoot, probe.CgroupRoot + "/unified"};
        } else if (HasController(g.Controllers, controller)) {
            mounts = {probe.CgroupRoot + "/" + controller, probe.CgroupRoot + "/" + g.Controllers};
        }
        for (const std::string& m : mounts)
            for (const std::string& f : GroupFolders(m, g.Path)) folders.push_back(f);
    }
    return folders;
}

bool ReadWords(const std::string& file, std::string& a, std::string& b) {
    std::ifstream in(file);
    a.clear();
    b.clear();
    return bool(in >> a) && (in >> b, true);
}

// A whole decimal number of at most 19 digits; false for anything else
// ("max", "-1", an empty file).
bool ParseCount(const std::string& text, std::uint64_t& value) {
    if (text.empty() || text.size() > 19) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + std::uint64_t(c - '0');
    }
    return true;
}

const char* GetEnv(const TLimitProbe& probe, const char* name) {
    return probe.Env ? probe.Env(name) : std::getenv(name);
}

int AffinityCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n ? int(n) : 1;
}

}  // namespace

TProcessLimits DetectProcessLimits(const TLimitProbe& probe) {
    TProcessLimits limits;
    const std::vector<TGroupLine> groups = ReadGroups(probe.ProcRoot);

    // Processors.
    limits.Cpus = probe.AffinityCpus > 0 ? probe.AffinityCpus : AffinityCpus();
    limits.CpusFrom = VX_N("processeurs utilisables");
    auto lowerCpus = [&](std::uint64_t n, const std::string& from) {
        if (n >= 1 && n < std::uint64_t(limits.Cpus)) {
            limits.Cpus = int(n);
            limits.CpusFrom = from;
        }
    };
    std::string a, b;
    std::uint64_t quota = 0, period = 0;
    for (const std::string& f : ControllerFolders(probe, groups, "cpu")) {
        // v2: "max 100000" or "<quota> <period>"; v1: two files.
        if (ReadWords(f + "/cpu.max", a, b) && ParseCount(a, quota) && ParseCount(b, period) && period > 0)
            lowerCpus((quota + period - 1) / period, "cpu.max");
        std::string unused;
        if (ReadWords(f + "/cpu.cfs_quota_us", a, unused) && ParseCount(a, quota) &&
            ReadWords(f + "/cpu.cfs_period_us", b, unused) && ParseCount(b, period) && period > 0)
            lowerCpus((quota + period - 1) / period, "cpu.cfs_quota_us");
    }
    std::uint64_t n = 0;
    if (const char* s = GetEnv(probe, "SLURM_CPUS_PER_TASK"); s && ParseCount(s, n)) lowerCpus(n, "SLURM_CPUS_PER_TASK");

    // Memory.
    limits.MemoryBytes = probe.PhysicalBytes
                             ? probe.PhysicalBytes
                             : std::uint64_t(::sysconf(_SC_PHYS_PAGES)) * std::uint64_t(::sysconf(_SC_PAGESIZE));
    limits.MemoryFrom = VX_N("mémoire physique");
    auto lowerMemory = [&](std::uint64_t bytes, const std::string& from) {
        if (bytes > 0 && bytes < limits.MemoryBytes) {
            limits.MemoryBytes = bytes;
            limits.MemoryFrom = from;
        }
    };
    std::uint64_t bytes = 0;
    for (const std::string& f : ControllerFolders(probe, groups, "memory")) {
        if (ReadWords(f + "/memory.max", a, b) && ParseCount(a, bytes)) lowerMemory(bytes, "memory.max");
        if (ReadWords(f + "/memory.limit_in_bytes", a, b) && ParseCount(a, bytes))
            lowerMemory(bytes, "memory.limit_in_bytes");
    }
    constexpr std::uint64_t kMegabyte = std::uint64_t(1) << 20;
    constexpr std::uint64_t kMaxMegabytes = std::uint64_t(1) << 40;
    if (const char* s = GetEnv(probe, "SLURM_MEM_PER_NODE"); s && ParseCount(s, n) && n < kMaxMegabytes)
        lowerMemory(n * kMegabyte, "SLURM_MEM_PER_NODE");
    if (const char* s = GetEnv(probe, "SLURM_MEM_PER_CPU"); s && ParseCount(s, n) && n < kMaxMegabytes)
        lowerMemory(n * kMegabyte * std::uint64_t(limits.Cpus), "SLURM_MEM_PER_CPU");
    if (probe.ReadResourceLimits) {
        const struct {
            int Resource;
            const char* Name;
        } resources[] = {{RLIMIT_AS, "ulimit -v"}, {RLIMIT_DATA, "ulimit -d"}};
        for (const auto& r : resources) {
            rlimit rl{};
            if (::getrlimit(r.Resource, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
                lowerMemory(std::uint64_t(rl.rlim_cur), r.Name);
        }
    }
    return limits;
}

const TProcessLimits& ProcessLimits() {
    static const TProcessLimits limits = DetectProcessLimits();
    return limits;
}

std::string ByteSizeText(std::uint64_t bytes) {
    const char* const units[] = {"", VX_N("Kio"), VX_N("Mio"), VX_N("Gio"), VX_N("Tio")};
    int u = 0;
    double v = double(bytes);
    while (v >= 1024 && u < 4) {
        v /= 1024;
        ++u;
    }
    char text[32];
    if (u == 0) return TrFormat("%s octets", {std::to_string(bytes)});
    std::snprintf(text, sizeof text, v < 10 ? "%.1f %s" : "%.0f %s", v, Tr(units[u]));
    std::string s = text;
    // A decimal comma in French.
    if (const std::size_t dot = s.find('.'); dot != std::string::npos && !Translating()) s[dot] = ',';
    return s;
}

}  // namespace vx::cli
