#include "cli/Cli.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <new>
#include <thread>

#include "cli/Help.h"
#include "cli/Options.h"
#include "cli/Resources.h"
#include "cli/Text.h"
#include "convert/BatchRun.h"
#include "convert/Engine.h"
#include "convert/JpegOptions.h"
#include "convert/JpegOutput.h"
#include "convert/MetadataCopy.h"
#include "convert/OutputFile.h"
#include "convert/Pipeline.h"
#include "formats/OleGraphic.h"
#include "formats/Registry.h"
#include "platform/Bitmap.h"
#include "platform/FileInfo.h"
#include "platform/Orientation.h"
#include "platform/SafeMath.h"
#include "platform/Streams.h"

#ifndef VELOXIMAG_VERSION
#define VELOXIMAG_VERSION "0.1.0"
#endif

namespace vx::cli {

int ProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n ? int(n) : 1;
}

namespace {

const char* const kProgram = "veloximag-cli";

// One line for stderr: the program's name, then the message with every
// control character escaped.
std::string ErrorLine(const std::string& message) { return std::string(kProgram) + ": " + Printable(message) + "\n"; }

// The folder of a file as the information window shows it: without the
// trailing separator, made absolute for a name given relative to the
// working folder ("photo.jpg" is in the folder the command runs in).
std::string FolderOf(const std::string& name) {
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(name, ec);
    if (ec) return ExtractFileDir(name);
    return ExtractFileDir(full.lexically_normal().string());
}

// --- Reading pictures ---------------------------------------------------------------

// The main window's working picture of a file, or of standard input ("-"),
// whose format is recognised by its first bytes and whose size is held to
// the picture limit. When metadata is given it receives the blocks the
// reader found (EXIF, XMP, ICC profile): taken from the loaded graphic before
// its pixels are moved out, since a drawn working picture does not carry them.
TBitmap LoadWorkingPicture(const std::string& fileName) { return ReadWorkingPicture(fileName); }

void WritePpm(const TBitmap& bmp, const std::string& fileName) {
    const std::string header = "P6\n" + std::to_string(bmp.Width()) + " " + std::to_string(bmp.Height()) + "\n255\n";
    const std::size_t rowBytes = std::size_t(bmp.Width()) * 3;
    std::vector<std::uint8_t> out(header.size() + rowBytes * std::size_t(bmp.Height()));
    std::copy(header.begin(), header.end(), out.begin());
    std::uint8_t* d = out.data() + header.size();
    for (int y = 0; y < bmp.Height(); ++y, d += rowBytes) {
        const std::uint8_t* row = bmp.ScanLine(y);
        for (std::size_t i = 0; i < rowBytes; i += 3) {
            d[i] = row[i + 2];
            d[i + 1] = row[i + 1];
            d[i + 2] = row[i];
        }
    }
    WriteOutputFile(fileName, out.data(), out.size());
}

// "-" is standard output, written directly like any descriptor.
std::string OutputName(const std::string& name) { return name == "-" ? std::string("/dev/stdout") : name; }

// A name that is not written as a new regular file: standard output, a
// descriptor, a FIFO or a device. Its extension says nothing.
bool IsStreamOutput(const std::string& name) {
    if (name == "-" || name == "/dev/stdout" || name == "/dev/stderr" || name.compare(0, 8, "/dev/fd/") == 0 ||
        name.compare(0, 14, "/proc/self/fd/") == 0)
        return true;
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode));
}

bool IsJpegName(const std::string& name) {
    const std::string ext = LowerCase(PictureExtension(name));
    return ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif";
}

TCollisionRule ParseCollisionRule(const TParsedCommand& p) {
    const std::string v = p.Value("on-collision", "number");
    if (v == "number") return TCollisionRule::Number;
    if (v == "skip") return TCollisionRule::Skip;
    if (v == "overwrite") return TCollisionRule::Overwrite;
    throw UsageError{"valeur incorrecte pour --on-collision : " + Printable(v) + " (attendu number, skip ou overwrite)",
                     ""};
}

void ApplyOrientOption(const TParsedCommand& p) { SetAutoOrient(!p.Has("no-auto-orient")); }

// A command's own options followed by every JPEG output option (the
// reduction, which the command lists with its short form, excepted).
std::vector<TOptionSpec> WithOutputOptions(std::vector<TOptionSpec> specs) {
    for (const TOutputOptionInfo& info : TOutputOptionParser::Known())
        if (std::string(info.Name) != "reduction") specs.push_back({info.Name, 0, info.TakesValue});
    return specs;
}

// The output options of a command line, applied in the order given, so that
// the parser sees contradictions (two resize modes) as the user wrote them.
// given tells whether any option other than the reduction was used.
TOutputOptionParser ParseOutputOptions(const TParsedCommand& p, bool& given) {
    TOutputOptionParser parser;
    given = false;
    for (const TParsedOption& option : p.Options) {
        if (!TOutputOptionParser::Find(option.Name)) continue;
        try {
            parser.Apply(option.Name, option.Value);
        } catch (const EOptionError& e) {
            throw UsageError{Printable(e.what()), ""};
        }
        if (option.Name != "reduction") given = true;
    }
    return parser;
}

// Without --quality, a size target searches the qualities up to 100; a
// quality given is the search's ceiling.
int QualityOption(const TParsedCommand& p, const TJpegOutputOptions& options) {
    return p.Int("quality", options.MaxBytes > 0 ? 100 : 80, 0, 100);
}

// --- Commands -----------------------------------------------------------------------

const std::vector<TOptionSpec> kConvertOptions = WithOutputOptions({
    {"quality", 'q', true},  {"reduction", 'r', true}, {"dpi", 'd', true},
    {"output", 'o', true},   {"force", 'f', false},    {"on-collision", 0, true},
    {"no-auto-orient", 0, false}, {"verbose", 'v', false}, {"quiet", 0, false},
    {"help", 'h', false},
});

int RunConvert(const TParsedCommand& p, std::ostream& out, std::ostream& err) {
    bool optionsGiven = false;
    const TOutputOptionParser parser = ParseOutputOptions(p, optionsGiven);
    TJpegOutputOptions options = parser.Options();
    options.Quality = QualityOption(p, options);
    options.Dpi = p.Int("dpi", 200, 0, 1200);
    const TCollisionRule rule = ParseCollisionRule(p);
    const bool force = p.Has("force"), verbose = p.Has("verbose"), quiet = p.Has("quiet");
    ApplyOrientOption(p);

    // The pairs (input, output) this call converts.
    std::vector<std::pair<std::string, std::string>> jobs;
    std::vector<std::string> warnings;
    if (p.Has("output")) {
        const std::string folder = p.Value("output");
        if (p.Operands.empty()) throw UsageError{"convert -o attend au moins une ENTREE", "convert"};
        TNameSet taken;
        for (const std::string& in : p.Operands) {
            if (in == "-") throw UsageError{"l'entrée standard demande une SORTIE nommée, sans -o", "convert"};
            const std::string stem = ChangeFileExt(ExtractFileName(in), "");
            std::string chosen;
            bool collided = false;
            const bool keep = ChooseStem(taken, stem, rule, chosen, collided);
            if (collided)
                warnings.push_back(in + " : nom de sortie déjà pris (" + stem + ".jpg), " +
                                   (keep ? (rule == TCollisionRule::Number ? "écrit sous " + chosen + ".jpg"
                                                                           : std::string("remplacé"))
                                         : std::string("ignoré")));
            if (keep) jobs.emplace_back(in, CollapseBackslashes(folder + "/" + chosen + ".jpg"));
            else jobs.emplace_back(in, std::string());
        }
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 && ::mkdir(folder.c_str(), 0777) != 0) {
            err << ErrorLine(FormatMessage(msg::FCreateError, folder));
            return kExitFailure;
        }
    } else {
        if (p.Operands.size() < 2) throw UsageError{"convert attend une ENTREE et une SORTIE", "convert"};
        if (p.Operands.size() > 2)
            throw UsageError{"plusieurs ENTREES demandent -o DOSSIER pour les sorties", "convert"};
        jobs.emplace_back(p.Operands[0], p.Operands[1]);
    }
    for (const auto& [in, outName] : jobs)
        if (!outName.empty() && !force && !IsStreamOutput(outName) && !IsJpegName(outName))
            throw UsageError{"la sortie " + Printable(outName) +
                                 " ne finit pas par .jpg, .jpeg, .jpe ou .jfif (--force pour l'accepter)",
                             "convert"};

    if (!quiet)
        for (const std::string& w : warnings) err << ErrorLine("avertissement : " + w);
    int status = kExitOk;
    for (const auto& [in, outName] : jobs) {
        if (outName.empty()) continue;
        const auto start = std::chrono::steady_clock::now();
        TJpegOutput jpeg;
        try {
            TPipeline pipeline;
            pipeline.Source = in == "-" ? TPictureSource::FromStandardInput() : TPictureSource::FromFile(in);
            pipeline.Output = options;
            // One picture at a time: its decoding overlaps its encoding.
            pipeline.TwoThreads = true;
            // The bytes carry the resolution already: they are written as they are.
            jpeg = RunPipeline(pipeline);
            if (!quiet)
                for (const std::string& w : jpeg.Warnings)
                    err << ErrorLine("avertissement : " + (jobs.size() > 1 ? in + " : " : std::string()) + w);
            WriteOutputFile(OutputName(outName), jpeg.Bytes.data(), jpeg.Bytes.size());
        } catch (const std::bad_alloc&) {
            err << ErrorLine(in + ": " + msg::OutOfMemory);
            status = kExitFailure;
            continue;
        } catch (const std::exception& e) {
            // One input: the message alone, as the program's error box shows it.
            err << ErrorLine(jobs.size() > 1 ? in + ": " + e.what() : std::string(e.what()));
            status = kExitFailure;
            continue;
        }
        if (verbose && outName != "-") {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            out << Printable(in) << " -> " << Printable(outName) << " (" << (in == "-" ? 0 : FileSizeOf(in))
                << " -> " << jpeg.Bytes.size() << " octets, ";
            if (options.MaxBytes > 0) out << "qualité " << jpeg.Quality << ", ";
            out << ms.count() << " ms)\n";
        }
    }
    return status;
}

const std::vector<TOptionSpec> kDecodeOptions = {{"no-auto-orient", 0, false}, {"help", 'h', false}};

int RunDecode(const TParsedCommand& p, std::ostream&, std::ostream&) {
    if (p.Operands.size() != 2) throw UsageError{"decode attend une ENTREE et une SORTIE", "decode"};
    ApplyOrientOption(p);
    const std::string& output = p.Operands[1];
    const std::string ext = LowerCase(PictureExtension(output));
    if (output != "-" && ext != "ppm" && ext != "pnm" && ext != "bmp")
        throw UsageError{"la sortie de decode doit se terminer par .ppm ou .bmp", "decode"};
    TBitmap working = LoadWorkingPicture(p.Operands[0]);
    if (ext == "bmp") {
        TMemoryStream mem;
        working.SaveToStream(mem);
        WriteOutputFile(output, mem.Data().data(), mem.Data().size());
    } else {
        WritePpm(working, OutputName(output));
    }
    return kExitOk;
}

const std::vector<TOptionSpec> kInfoOptions = {{"json", 0, false}, {"help", 'h', false}};

// The format row of a file of this extension: the information window's
// caption, else the format list's description.
std::string FormatName(const std::string& extension) {
    std::string name = FormatCaption("." + extension);
    if (!name.empty()) return name;
    const std::string lower = LowerCase(extension);
    const std::vector<TFileFormat>& formats = FileFormats();
    for (auto it = formats.rbegin(); it != formats.rend(); ++it)
        if (it->Extension == lower) return it->Description;
    return {};
}

// What info reports of one file.
struct TInfoFormat {
    std::string Format;
    std::string ClassName;
};

// A name without an extension is read by the reader its first bytes point
// to: that format and that reader are the file's, not the sniffing loader's.
TInfoFormat FileFormat(const std::string& name, const TPictureProbe& probe) {
    if (probe.GraphicClass == &TOleGraphic::StaticClass()) {
        TFileStream stream(name, fmOpenRead | fmShareDenyWrite);
        const TOleSignature signature = ReadOleSignature(stream);
        return {FormatName(SniffPictureExtension(signature.Bytes.data(), signature.Count)),
                CheckOleSignature(signature).Name};
    }
    std::string format = FormatCaption(ExtractFileExt(name));
    if (format.empty()) format = probe.Description;
    return {format, probe.GraphicClass->Name};
}

std::string JsonBool(bool b) { return b ? "true" : "false"; }

// "EXIF, XMP, profil ICC" or "aucune".
std::string MetadataList(const TMetadataSummary& m) {
    std::string list;
    auto add = [&](const char* what) { list += (list.empty() ? "" : ", ") + std::string(what); };
    if (m.HasExif) add("EXIF");
    if (m.HasXmp) add("XMP");
    if (m.HasIcc) add("profil ICC");
    return list.empty() ? "aucune" : list;
}

int RunInfo(const TParsedCommand& p, std::ostream& out, std::ostream& err) {
    if (p.Operands.empty()) throw UsageError{"info attend au moins un FICHIER", "info"};
    ApplyOrientOption(p);  // sizes are the upright picture's, as the readers turn it
    const bool json = p.Has("json");
    int status = kExitOk;
    bool first = true;
    for (const std::string& name : p.Operands) {
        try {
            if (name == "-") throw UsageError{"info lit des fichiers, pas l'entrée standard", "info"};
            const TPictureProbe probe = ProbePicture(name);
            struct stat st {};
            if (::stat(name.c_str(), &st) != 0) throw EFOpenError(name);
            const TInfoFormat format = FileFormat(name, probe);
            const TPictureInfo& info = probe.Info;
            const TMetadataSummary m = SummarizeMetadata(info.Metadata);
            if (json) {
                out << "{\"path\":" << JsonString(name) << ",\"format\":" << JsonString(format.Format)
                    << ",\"class\":" << JsonString(format.ClassName) << ",\"width\":" << info.Width
                    << ",\"height\":" << info.Height << ",\"bits\":" << info.BitsPerPixel << ",\"size\":" << st.st_size
                    << ",\"modified\":" << JsonString(IsoTime(st.st_mtime)) << ",\"metadata\":{\"exif\":"
                    << JsonBool(m.HasExif) << ",\"xmp\":" << JsonBool(m.HasXmp) << ",\"icc\":" << JsonBool(m.HasIcc)
                    << ",\"orientation\":" << m.Orientation << ",\"gps\":" << JsonBool(m.HasGps)
                    << ",\"icc_description\":" << (m.IccDescription.empty() ? "null" : JsonString(m.IccDescription))
                    << "},\"header_only\":" << JsonBool(probe.HeaderOnly) << "}\n";
            } else {
                if (!first) out << "\n";
                out << "Nom: " << Printable(ExtractFileName(name)) << "\n"
                    << "Répertoire: " << Printable(FolderOf(name)) << "\n"
                    << "Format: " << format.Format << "\n"
                    << "Date de modification: " << ShortDateString(FileDateOf(name)) << "\n"
                    << "Largeur: " << info.Width << " pixels\n"
                    << "Hauteur: " << info.Height << " pixels\n"
                    << "Taille: " << st.st_size << " octets\n"
                    << "Métadonnées: " << MetadataList(m) << "\n";
                if (m.Orientation > 0) out << "Orientation EXIF: " << m.Orientation << "\n";
                if (m.HasGps) out << "Coordonnées GPS: oui\n";
                if (m.HasIcc)
                    out << "Profil ICC: "
                        << (m.IccDescription.empty() ? std::string("(sans description)") : Printable(m.IccDescription))
                        << "\n";
            }
            first = false;
        } catch (const UsageError&) {
            throw;
        } catch (const std::bad_alloc&) {
            err << ErrorLine(name + ": " + msg::OutOfMemory);
            status = kExitFailure;
        } catch (const std::exception& e) {
            err << ErrorLine(name + ": " + e.what());
            status = kExitFailure;
        }
    }
    return status;
}

const std::vector<TOptionSpec> kBatchOptions = WithOutputOptions({
    {"quality", 'q', true},      {"reduction", 'r', true},     {"dpi", 'd', true},     {"jobs", 'j', true},
    {"recursive", 'R', false},   {"follow-symlinks", 0, false}, {"on-collision", 0, true},
    {"skip-existing", 0, false}, {"keep-going", 'k', false},   {"dry-run", 'n', false},
    {"keep-dates", 0, false},    {"report", 0, true},          {"shard", 0, true},
    {"memory", 0, true},         {"no-auto-orient", 0, false}, {"verbose", 'v', false},
    {"quiet", 0, false},         {"help", 'h', false},
});

int RunBatchCommand(const TParsedCommand& p, std::ostream& out, std::ostream& err) {
    TBatchOptions o;
    if (p.Operands.empty() || p.Operands.size() > 2)
        throw UsageError{"batch attend une SOURCE et au plus une DESTINATION", "batch"};
    o.Source = p.Operands[0];
    if (p.Operands.size() == 2) o.Destination = p.Operands[1];
    bool optionsGiven = false;
    const TOutputOptionParser parser = ParseOutputOptions(p, optionsGiven);
    o.Quality = QualityOption(p, parser.Options());
    o.Reduction = parser.Options().Resize.Percent;
    // The batch window's run stamps no resolution; --dpi asks for one.
    const int dpi = p.Int("dpi", -1, 0, 1200);
    if (optionsGiven || dpi >= 0) {
        o.Output = parser.Options();
        o.Output->Dpi = dpi;
    }
    o.Jobs = p.Int("jobs", ProcessorCount(), 1, 256);
    o.Recursive = p.Has("recursive");
    o.FollowSymlinks = p.Has("follow-symlinks");
    o.Collision = ParseCollisionRule(p);
    o.SkipExisting = p.Has("skip-existing");
    o.KeepGoing = p.Has("keep-going");
    o.DryRun = p.Has("dry-run");
    o.KeepDates = p.Has("keep-dates");
    o.Report = p.Value("report");
    o.Quiet = p.Has("quiet");
    o.Verbose = p.Has("verbose");
    if (p.Has("shard")) {
        const std::string v = p.Value("shard");
        const std::size_t slash = v.find('/');
        char* end = nullptr;
        long k = -1, n = -1;
        if (slash != std::string::npos && slash > 0 && slash + 1 < v.size()) {
            const std::string ks = v.substr(0, slash), ns = v.substr(slash + 1);
            k = std::strtol(ks.c_str(), &end, 10);
            if (*end != '\0') k = -1;
            n = std::strtol(ns.c_str(), &end, 10);
            if (*end != '\0') n = -1;
        }
        if (k < 0 || n < 1 || k >= n || n > 1000000)
            throw UsageError{"valeur incorrecte pour --shard : " + Printable(v) + " (attendu K/N avec 0 <= K < N)",
                             "batch"};
        o.ShardIndex = int(k);
        o.ShardCount = int(n);
    }
    if (p.Has("memory") && !ParseByteSize(p.Value("memory"), o.Memory))
        throw UsageError{"valeur incorrecte pour --memory : " + Printable(p.Value("memory")) + " (attendu 512M, 2G...)",
                         "batch"};
    if (p.Has("report") && o.Report.empty()) throw UsageError{"valeur manquante pour --report", "batch"};
    ApplyOrientOption(p);
    return RunBatch(o, out, err);
}

struct TCommand {
    const char* Name;
    const std::vector<TOptionSpec>* Options;
    int (*Run)(const TParsedCommand&, std::ostream&, std::ostream&);
};

const TCommand kCommands[] = {
    {"convert", &kConvertOptions, RunConvert},
    {"decode", &kDecodeOptions, RunDecode},
    {"info", &kInfoOptions, RunInfo},
    {"batch", &kBatchOptions, RunBatchCommand},
};

int RunCommand(const std::string& cmd, const std::vector<std::string>& rest, std::ostream& out, std::ostream& err) {
    if (cmd == "--help" || cmd == "-h") {
        out << kUsage;
        return kExitOk;
    }
    if (cmd == "help") {
        if (rest.empty()) {
            out << kUsage;
            return kExitOk;
        }
        if (const char* page = CommandHelp(rest[0])) {
            out << page;
            return kExitOk;
        }
        throw UsageError{"commande inconnue : " + Printable(rest[0]), ""};
    }
    if (cmd == "--version" || cmd == "-V") {
        out << kProgram << " " << VELOXIMAG_VERSION << "\n";
        return kExitOk;
    }
    for (const TCommand& c : kCommands) {
        if (cmd != c.Name) continue;
        TParsedCommand parsed = ParseCommand(cmd, rest, *c.Options);
        if (parsed.Has("help")) {
            out << CommandHelp(cmd);
            return kExitOk;
        }
        try {
            return c.Run(parsed, out, err);
        } catch (UsageError& e) {
            if (e.Command.empty()) e.Command = cmd;
            throw;
        }
    }
    std::string message = "commande inconnue : " + Printable(cmd);
    const std::string close = ClosestCommand(cmd);
    if (!close.empty()) message += " (vouliez-vous dire « " + close + " » ?)";
    throw UsageError{message, ""};
}

}  // namespace

int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    InitializeFormats();
    if (args.empty()) {
        err << kUsage;
        return kExitUsage;
    }
    const std::string& cmd = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    try {
        return RunCommand(cmd, rest, out, err);
    } catch (const UsageError& e) {
        err << kProgram << ": " << e.Message << "\n";
        if (e.Command.empty()) err << "Voir « " << kProgram << " --help ».\n";
        else err << "Voir « " << kProgram << " " << e.Command << " --help ».\n";
        return kExitUsage;
    } catch (const std::bad_alloc&) {
        err << ErrorLine(msg::OutOfMemory);
        return kExitFailure;
    } catch (const std::exception& e) {
        err << ErrorLine(e.what());
        return kExitFailure;
    }
}

}  // namespace vx::cli
