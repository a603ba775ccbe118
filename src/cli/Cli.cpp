#include "cli/Cli.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <thread>

#include "cli/Help.h"
#include "cli/Limits.h"
#include "cli/Options.h"
#include "cli/Presets.h"
#include "cli/Resources.h"
#include "cli/Text.h"
#include "cli/Watch.h"
#include "platform/Translation.h"
#include "convert/BatchRun.h"
#include "convert/Distance.h"
#include "convert/Engine.h"
#include "convert/JpegOptions.h"
#include "convert/JpegOutput.h"
#include "convert/MetadataCopy.h"
#include "convert/OutputFile.h"
#include "convert/Pipeline.h"
#include "formats/ole/OleGraphic.h"
#include "formats/Registry.h"
#include "platform/Bitmap.h"
#include "platform/FileInfo.h"
#include "platform/Orientation.h"
#include "platform/SafeMath.h"
#include "platform/Streams.h"

#ifndef VELOXIMAG_VERSION
// A fallback: a build that defines the macro itself keeps its own value.
#define VELOXIMAG_VERSION "0.1.0"
#endif

namespace vx::cli {

int ProcessorCount() { return ProcessLimits().Cpus; }

namespace {

const char* const kProgram = "veloximag-cli";

// One line for stderr: the program's name, then the message with every
// control character escaped.
std::string ErrorLine(const std::string& message) { return std::string(kProgram) + ": " + Printable(message) + "\n"; }

// The line of an error raised while working on a file: the file's name (when
// given) escaped, the error's message with its line breaks.
std::string ErrorLine(const std::string& name, const std::string& message) {
    return std::string(kProgram) + ": " + (name.empty() ? std::string() : Printable(name) + ": ") +
           PrintableMessage(message) + "\n";
}

// The folder of a file as the information window shows it: without the
// trailing separator, made absolute for a name given relative to the
// working folder ("photo.jpg" is in the folder the command runs in).
std::string FolderOf(const std::string& name) {
    // The error_code form keeps a failure, such as a working folder that has been deleted, from
    // throwing. The folder part of the name as typed is then shown instead.
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(name, ec);
    if (ec) return ExtractFileDir(name);
    // Dots are folded in the text alone, without following links on disk: "/a/b/../c.jpg" becomes
    // "/a/c.jpg", so its folder is "/a".
    return ExtractFileDir(full.lexically_normal().string());
}

// --- Reading pictures ---------------------------------------------------------------

// The main window's working picture of a file, or of standard input ("-"),
// whose format is recognised by its first bytes and whose size is held to
// the picture limit. When metadata is given it receives the blocks the
// reader found (EXIF, XMP, ICC profile): taken from the loaded graphic before
// its pixels are moved out, since a drawn working picture does not carry them.
// warnings receives what the load noticed (a file whose contents are another
// format than its ending, a picture whose file is cut short).
std::vector<std::string> LoadWarnings(const std::string& fileName, const TOpenedPicture& opened) {
    return opened.Warnings(fileName == "-" ? fileName : Printable(fileName));
}

TBitmap LoadWorkingPicture(const std::string& fileName, TPictureMetadata* metadata = nullptr,
                           std::vector<std::string>* warnings = nullptr) {
    TOpenedPicture opened;
    TBitmap working = ReadWorkingPicture(fileName, metadata, &opened);
    if (warnings)
        for (const std::string& w : LoadWarnings(fileName, opened)) warnings->push_back(w);
    return working;
}

// Builds a binary PPM in one buffer and writes it in one call. The bitmap must be 24-bit. A 2 x 2
// picture has the 11-byte header "P6\n2 2\n255\n" and two rows of 6 bytes, 23 bytes in all.
void WritePpm(const TBitmap& bmp, const std::string& fileName) {
    const std::string header = "P6\n" + std::to_string(bmp.Width()) + " " + std::to_string(bmp.Height()) + "\n255\n";
    // Widened before multiplying, because the byte count can pass the range of int: 30000 x 30000
    // pixels need 2,700,000,000 bytes.
    const std::size_t rowBytes = std::size_t(bmp.Width()) * 3;
    std::vector<std::uint8_t> out(header.size() + rowBytes * std::size_t(bmp.Height()));
    std::copy(header.begin(), header.end(), out.begin());
    std::uint8_t* d = out.data() + header.size();
    // Rows go out top to bottom with no padding between them, as PPM requires. Fetching each
    // source row through ScanLine keeps the bitmap's own row layout out of the file.
    for (int y = 0; y < bmp.Height(); ++y, d += rowBytes) {
        const std::uint8_t* row = bmp.ScanLine(y);
        for (std::size_t i = 0; i < rowBytes; i += 3) {
            // The bitmap holds blue, green, red and PPM wants red, green, blue, so the outer two
            // bytes change places.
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
    // Descriptor names are recognised by their text before any stat, because stat follows them to
    // their target: with output redirected to a file, /dev/stdout would look like a regular file.
    // The numbers 8 and 14 are the lengths of the prefixes and must change with them.
    if (name == "-" || name == "/dev/stdout" || name == "/dev/stderr" || name.compare(0, 8, "/dev/fd/") == 0 ||
        name.compare(0, 14, "/proc/self/fd/") == 0)
        return true;
    // A name that does not exist yet makes stat fail and counts as an ordinary file, so its
    // extension is still checked. /dev/null is a character device and passes as a stream.
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode));
}

// Case does not matter, so "A.JPG" passes. The extension is compared without its dot.
bool IsJpegName(const std::string& name) {
    const std::string ext = LowerCase(PictureExtension(name));
    return ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif";
}

TCollisionRule ParseCollisionRule(const TParsedCommand& p) {
    const std::string v = p.Value("on-collision", "number");
    if (v == "number") return TCollisionRule::Number;
    if (v == "skip") return TCollisionRule::Skip;
    if (v == "overwrite") return TCollisionRule::Overwrite;
    throw UsageError{TrFormat("valeur incorrecte pour --on-collision : %s (attendu number, skip ou overwrite)", {Printable(v)}),
                     ""};
}

// Must run before a picture is loaded or probed, since the readers do the turning. Info does not
// list the option, so there the call switches turning on.
void ApplyOrientOption(const TParsedCommand& p) { SetAutoOrient(!p.Has("no-auto-orient")); }

// A command's own options followed by every JPEG output option (the
// reduction, which the command lists with its short form, excepted).
std::vector<TOptionSpec> WithOutputOptions(std::vector<TOptionSpec> specs) {
    // The 0 means no short letter. Adding "reduction" here would list it twice, as the callers
    // already give it with -r. The lists are built during static initialization, so Known() has to
    // be usable before Main runs.
    for (const TOutputOptionInfo& info : TOutputOptionParser::Known())
        if (std::string(info.Name) != "reduction") specs.push_back({info.Name, 0, info.TakesValue});
    return specs;
}

// The output options of a command line, applied in the order given, so that
// the parser sees contradictions (two resize modes) as the user wrote them.
// given tells whether any option other than the reduction was used.
TOutputOptionParser ParseOutputOptions(const TParsedCommand& p, bool& given) {
    // Walks the parsed options once and feeds the parser those it knows; the command's own, such
    // as --output, are passed over and read by the command itself.
    TOutputOptionParser parser;
    given = false;
    for (const TParsedOption& option : p.Options) {
        if (!TOutputOptionParser::Find(option.Name)) continue;
        // Converted to a UsageError so that a bad value ends with the usage exit code and a help
        // hint. Left as it is, it would not be reported as a wrong command line.
        try {
            parser.Apply(option.Name, option.Value);
        } catch (const EOptionError& e) {
            throw UsageError{Printable(e.what()), ""};
        }
        // The reduction is left out because batch passes it on separately and uses this flag to
        // decide whether full output options are needed.
        if (option.Name != "reduction") given = true;
    }
    return parser;
}

// Without --quality, a size or distance target searches the qualities up to
// 100; a quality given is the search's ceiling.
int QualityOption(const TParsedCommand& p, const TJpegOutputOptions& options) {
    return p.Int("quality", options.MaxBytes > 0 || options.MaxDistance > 0 ? 100 : 80, 0, 100);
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
        if (p.Operands.empty()) throw UsageError{Tr("convert -o attend au moins une ENTREE"), "convert"};
        TNameSet taken;
        for (const std::string& in : p.Operands) {
            if (in == "-") throw UsageError{Tr("l'entrée standard demande une SORTIE nommée, sans -o"), "convert"};
            const std::string stem = ChangeFileExt(ExtractFileName(in), "");
            std::string chosen;
            bool collided = false;
            const bool keep = ChooseStem(taken, stem, rule, chosen, collided);
            if (collided)
                warnings.push_back(
                    keep ? (rule == TCollisionRule::Number
                                ? TrFormat("%s : nom de sortie déjà pris (%s.jpg), écrit sous %s.jpg", {in, stem, chosen})
                                : TrFormat("%s : nom de sortie déjà pris (%s.jpg), remplacé", {in, stem}))
                         : TrFormat("%s : nom de sortie déjà pris (%s.jpg), ignoré", {in, stem}));
            if (keep) jobs.emplace_back(in, CollapseBackslashes(folder + "/" + chosen + ".jpg"));
            else jobs.emplace_back(in, std::string());
        }
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 && ::mkdir(folder.c_str(), 0777) != 0) {
            err << ErrorLine(FormatMessage(msg::FCreateError, folder));
            return kExitFailure;
        }
    } else {
        if (p.Operands.size() < 2) throw UsageError{Tr("convert attend une ENTREE et une SORTIE"), "convert"};
        if (p.Operands.size() > 2)
            throw UsageError{Tr("plusieurs ENTREES demandent -o DOSSIER pour les sorties"), "convert"};
        jobs.emplace_back(p.Operands[0], p.Operands[1]);
    }
    for (const auto& [in, outName] : jobs)
        if (!outName.empty() && !force && !IsStreamOutput(outName) && !IsJpegName(outName))
            throw UsageError{TrFormat("la sortie %s ne finit pas par .jpg, .jpeg, .jpe ou .jfif (--force pour l'accepter)",
                                      {Printable(outName)}),
                             "convert"};

    if (!quiet)
        for (const std::string& w : warnings) err << ErrorLine(TrFormat("avertissement : %s", {w}));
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
            pipeline.Loaded = [&](const TOpenedPicture& opened) {
                if (!quiet)
                    for (const std::string& w : LoadWarnings(in, opened)) err << ErrorLine(TrFormat("avertissement : %s", {w}));
            };
            // The bytes carry the resolution already: they are written as
            // they are. A picture that flows in bands writes them as they
            // come into the output's temporary; its write error waits for the
            // end of the run, so that a damaged picture and the warnings are
            // reported as when the bytes are written after the run.
            std::optional<TPendingFile> streamed;
            std::exception_ptr writeError;
            try {
                streamed.emplace(OutputName(outName), TOutputOptions{});
            } catch (const std::exception&) {
                streamed.reset();  // the write after the run reports it
            }
            if (streamed && !streamed->Holds())
                pipeline.Write = [&](const std::uint8_t* data, std::size_t size) {
                    if (writeError) return;
                    try {
                        streamed->Append(data, size);
                    } catch (...) {
                        writeError = std::current_exception();
                    }
                };
            jpeg = RunPipeline(pipeline);
            if (!quiet)
                for (const std::string& w : jpeg.Warnings)
                    err << ErrorLine(TrFormat("avertissement : %s", {(jobs.size() > 1 ? in + " : " : std::string()) + w}));
            if (jpeg.Written) {
                if (writeError) std::rethrow_exception(writeError);
                streamed->Commit();
            } else {
                streamed.reset();
                WriteOutputFile(OutputName(outName), jpeg.Bytes.data(), jpeg.Bytes.size());
            }
        } catch (const std::bad_alloc&) {
            err << ErrorLine(in + ": " + Tr(msg::OutOfMemory));
            status = kExitFailure;
            continue;
        } catch (const std::exception& e) {
            // One input: the message alone, as the program's error box shows it.
            err << ErrorLine(jobs.size() > 1 ? in : std::string(), ErrorMessage(e));
            status = kExitFailure;
            continue;
        }
        if (verbose && outName != "-") {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            out << Printable(in) << " -> " << Printable(outName) << " (" << (in == "-" ? 0 : FileSizeOf(in))
                << " -> " << TrFormat("%s octets", {std::to_string(jpeg.Size())}) << ", ";
            if (options.MaxBytes > 0 || options.MaxDistance > 0)
                out << TrFormat("qualité %s", {std::to_string(jpeg.Quality)}) << ", ";
            if (jpeg.Distance >= 0)
                out << (jpeg.DistanceReduced ? TrFormat("différence perçue %s sur une copie réduite", {FormatDistance(jpeg.Distance)})
                                             : TrFormat("différence perçue %s", {FormatDistance(jpeg.Distance)}))
                    << ", ";
            out << ms.count() << " ms)\n";
        }
    }
    return status;
}

// Each entry holds the long name, the short letter or 0, and whether a value follows. Every
// command's list includes "help", which RunCommand tests for after parsing.
const std::vector<TOptionSpec> kDecodeOptions = {{"no-auto-orient", 0, false}, {"help", 'h', false}};

int RunDecode(const TParsedCommand& p, std::ostream&, std::ostream& err) {
    if (p.Operands.size() != 2) throw UsageError{Tr("decode attend une ENTREE et une SORTIE"), "decode"};
    ApplyOrientOption(p);
    const std::string& output = p.Operands[1];
    const std::string ext = LowerCase(PictureExtension(output));
    if (output != "-" && ext != "ppm" && ext != "pnm" && ext != "bmp")
        throw UsageError{Tr("la sortie de decode doit se terminer par .ppm ou .bmp"), "decode"};
    std::vector<std::string> warnings;
    TBitmap working = LoadWorkingPicture(p.Operands[0], nullptr, &warnings);
    for (const std::string& w : warnings) err << ErrorLine(TrFormat("avertissement : %s", {w}));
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
    // FormatCaption is given the extension with its dot, while the format list is searched without
    // it and in lower case.
    std::string name = FormatCaption("." + extension);
    if (!name.empty()) return name;
    const std::string lower = LowerCase(extension);
    const std::vector<TFileFormat>& formats = FileFormats();
    // Searched from the end, so when two entries share an extension the later one wins. An
    // extension found nowhere gives an empty string.
    for (auto it = formats.rbegin(); it != formats.rend(); ++it)
        if (it->Extension == lower) return it->Description;
    return {};
}

// What info reports of one file: the format's short id for scripts
// ("jpeg", "png", "heif"...) and its description for people.
struct TInfoFormat {
    std::string Format;
    std::string Id;
};

// The short id of a reader's format. The extension tells apart the formats
// one reader serves (AVIF beside HEIF, EMF beside WMF).
std::string FormatId(const std::string& className, const std::string& extension) {
    static const std::pair<const char*, const char*> kIds[] = {
        {"TJPEGImage", "jpeg"},      {"TPNGObject", "png"},         {"TBitmap", "bmp"},       {"TGIFGraphic", "gif"},
        {"TGIFImage", "gif"},        {"TPCXGraphic", "pcx"},        {"TPCXImage", "pcx"},     {"TTargaGraphic", "tga"},
        {"TTIFFGraphic", "tiff"},    {"TPSDGraphic", "psd"},        {"TPCDGraphic", "pcd"},   {"TSGIGraphic", "sgi"},
        {"TRLAGraphic", "rla"},      {"TPPMGraphic", "netpbm"},     {"TAutodeskGraphic", "autodesk"},
        {"TCUTGraphic", "cut"},      {"THEIFImage", "heif"},        {"TWebPImage", "webp"},   {"TJXLImage", "jxl"},
        {"TMetafile", "wmf"},        {"TIcon", "ico"},              {"TRawImage", "raw"},     {"TJpeg2000Image", "jpeg2000"},
    };
    const std::string ext = LowerCase(extension);
    if (className == "THEIFImage" && ext == "avif") return "avif";
    if (className == "TMetafile" && ext == "emf") return "emf";
    for (const auto& [name, id] : kIds)
        if (className == name) return id;
    return ext.empty() ? std::string("inconnu") : ext;
}

// A name without an extension is read by the reader its first bytes point
// to: that format and that reader are the file's, not the sniffing loader's.
TInfoFormat FileFormat(const std::string& name, const TPictureProbe& probe) {
    if (probe.GraphicClass == &TOleGraphic::StaticClass()) {
        TFileStream stream(name, fmOpenRead | fmShareDenyWrite);
        const TOleSignature signature = ReadOleSignature(stream);
        const char* sniffed = SniffPictureExtension(signature.Bytes.data(), signature.Count);
        return {FormatName(sniffed), FormatId(CheckOleSignature(signature).Name, sniffed ? sniffed : "")};
    }
    std::string format = FormatCaption(ExtractFileExt(name));
    if (format.empty()) format = probe.Description;
    return {format, FormatId(probe.GraphicClass->Name, PictureExtension(name))};
}

// The probe of a picture given on standard input: its reader chosen by its
// first bytes, its header read alone when the reader can, else decoded.
TPictureProbe ProbeStandardInput(std::uint64_t& size, TInfoFormat& format, std::vector<std::uint8_t>& head) {
    TMemoryStream in(ReadDescriptor(STDIN_FILENO, MaxPictureBytes()));
    size = in.Size();
    head.assign(in.Data().begin(), in.Data().begin() + std::ptrdiff_t(std::min<std::size_t>(in.Data().size(), kJfifHeadBytes)));
    const TOleSignature signature = ReadOleSignature(in);
    const TGraphicClass& cls = CheckOleSignature(signature);
    const char* sniffed = SniffPictureExtension(signature.Bytes.data(), signature.Count);
    format = {FormatName(sniffed ? sniffed : ""), FormatId(cls.Name, sniffed ? sniffed : "")};
    TPictureProbe probe;
    probe.GraphicClass = &cls;
    std::unique_ptr<TGraphic> g = cls.Create();
    in.SetPosition(0);
    probe.HeaderOnly = g->ReadInfo(in, probe.Info);
    if (!probe.HeaderOnly) {
        probe.Info = TPictureInfo{};
        in.SetPosition(0);
        g->LoadFromStream(in);
        probe.Info.Width = g->Width();
        probe.Info.Height = g->Height();
        if (const auto* b = dynamic_cast<const TBitmap*>(g.get())) probe.Info.BitsPerPixel = int(b->Bpp());
        probe.Info.Metadata = g->Metadata;
    }
    return probe;
}

std::string JsonBool(bool b) { return b ? "true" : "false"; }

// "EXIF, XMP, profil ICC" or "aucune".
std::string MetadataList(const TMetadataSummary& m) {
    std::string list;
    auto add = [&](const char* what) { list += (list.empty() ? "" : ", ") + std::string(what); };
    if (m.HasExif) add("EXIF");
    if (m.HasIptc) add("IPTC");
    if (m.HasXmp) add("XMP");
    if (m.HasIcc) add(Tr("profil ICC"));
    return list.empty() ? Tr("aucune") : list;
}

// A resolution as info prints it: whole numbers without decimals, others
// with at most two.
std::string ResolutionNumber(double v) {
    if (v == std::floor(v) && v < 1e9) return std::to_string(std::int64_t(v));
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    std::string s = text;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// "300 x 300 ppp" per inch, "118 x 118 points par cm" per centimetre,
// "proportions 1:1" without a unit.
std::string ResolutionText(double x, double y, TResolutionUnit unit) {
    const std::string xy = ResolutionNumber(x) + " x " + ResolutionNumber(y);
    switch (unit) {
        case TResolutionUnit::Inch: return TrFormat("%s ppp", {xy});
        case TResolutionUnit::Centimetre: return TrFormat("%s points par cm", {xy});
        case TResolutionUnit::None: break;
    }
    return TrFormat("proportions %s:%s", {ResolutionNumber(x), ResolutionNumber(y)});
}

const char* ResolutionUnitName(TResolutionUnit unit) {
    switch (unit) {
        case TResolutionUnit::Inch: return "dpi";
        case TResolutionUnit::Centimetre: return "dpcm";
        case TResolutionUnit::None: break;
    }
    return "none";
}

// The JFIF and EXIF resolutions of a file, each absent when the file has none.
struct TInfoResolution {
    bool Jfif = false, Exif = false;
    double JfifX = 0, JfifY = 0, ExifX = 0, ExifY = 0;
    TResolutionUnit JfifUnit = TResolutionUnit::None, ExifUnit = TResolutionUnit::None;
};

// The JFIF density from the file's first bytes (name empty: from head).
TInfoResolution FileResolution(const std::string& name, const std::vector<std::uint8_t>& head,
                               const TMetadataSummary& m) {
    TInfoResolution r;
    std::vector<std::uint8_t> bytes = head;
    if (!name.empty()) {
        bytes.assign(kJfifHeadBytes, 0);
        std::size_t got = 0;
        try {
            TFileStream stream(name, fmOpenRead | fmShareDenyWrite);
            got = std::size_t(stream.Read(bytes.data(), bytes.size()));
        } catch (const std::exception&) {
            got = 0;
        }
        bytes.resize(got);
    }
    const TJfifDensity d = ReadJfifDensity(bytes);
    if (d.Present) {
        r.Jfif = true;
        r.JfifX = d.X;
        r.JfifY = d.Y;
        r.JfifUnit = d.Unit;
    }
    if (m.ExifXResolution > 0 && m.ExifYResolution > 0) {
        r.Exif = true;
        r.ExifX = m.ExifXResolution;
        r.ExifY = m.ExifYResolution;
        r.ExifUnit = m.ExifResolutionUnit == 3   ? TResolutionUnit::Centimetre
                     : m.ExifResolutionUnit == 1 ? TResolutionUnit::None
                                                 : TResolutionUnit::Inch;
    }
    return r;
}

std::string ResolutionJson(bool present, double x, double y, TResolutionUnit unit) {
    if (!present) return "null";
    return "{\"x\":" + ResolutionNumber(x) + ",\"y\":" + ResolutionNumber(y) + ",\"unit\":\"" +
           ResolutionUnitName(unit) + "\"}";
}

int RunInfo(const TParsedCommand& p, std::ostream& out, std::ostream& err) {
    if (p.Operands.empty()) throw UsageError{Tr("info attend au moins un FICHIER"), "info"};
    ApplyOrientOption(p);  // sizes are the upright picture's, as the readers turn it
    const bool json = p.Has("json");
    int status = kExitOk;
    bool first = true;
    for (const std::string& name : p.Operands) {
        try {
            const bool standardInput = name == "-";
            TPictureProbe probe;
            TInfoFormat format;
            std::vector<std::uint8_t> head;  // standard input's first bytes
            struct stat st {};
            if (standardInput) {
                std::uint64_t size = 0;
                probe = ProbeStandardInput(size, format, head);
                st.st_size = off_t(size);
            } else {
                std::string contentFormat;
                probe = ProbePictureFile(name, &contentFormat);
                if (::stat(name.c_str(), &st) != 0) throw EFOpenError(name, errno);
                if (contentFormat.empty()) {
                    format = FileFormat(name, probe);
                } else {
                    // Contents of another format than the ending's: named as that format.
                    TFileStream stream(name, fmOpenRead | fmShareDenyWrite);
                    const TOleSignature signature = ReadOleSignature(stream);
                    const char* sniffed = SniffPictureExtension(signature.Bytes.data(), signature.Count);
                    format = {FormatName(sniffed), FormatId(probe.GraphicClass->Name, sniffed)};
                    TOpenedPicture opened;
                    opened.ContentFormat = contentFormat;
                    for (const std::string& w : opened.Warnings(Printable(name)))
                        err << ErrorLine(TrFormat("avertissement : %s", {w}));
                }
            }
            const TPictureInfo& info = probe.Info;
            const TMetadataSummary m = SummarizeMetadata(info.Metadata);
            // Standard input is read once, by the probe, which keeps its first bytes.
            const TInfoResolution res = FileResolution(standardInput ? std::string() : name, head, m);
            if (json) {
                out << "{\"path\":" << JsonString(name) << ",\"format\":" << JsonString(format.Id)
                    << ",\"description\":" << JsonString(Tr(format.Format)) << ",\"width\":" << info.Width
                    << ",\"height\":" << info.Height << ",\"bits\":" << info.BitsPerPixel << ",\"size\":" << st.st_size
                    << ",\"modified\":" << (standardInput ? std::string("null") : JsonString(IsoTime(st.st_mtime)))
                    << ",\"metadata\":{\"exif\":"
                    << JsonBool(m.HasExif) << ",\"iptc\":" << JsonBool(m.HasIptc) << ",\"xmp\":" << JsonBool(m.HasXmp)
                    << ",\"icc\":" << JsonBool(m.HasIcc)
                    << ",\"orientation\":" << m.Orientation << ",\"gps\":" << JsonBool(m.HasGps)
                    << ",\"icc_description\":" << (m.IccDescription.empty() ? "null" : JsonString(m.IccDescription))
                    << "},\"resolution\":{\"jfif\":" << ResolutionJson(res.Jfif, res.JfifX, res.JfifY, res.JfifUnit)
                    << ",\"exif\":" << ResolutionJson(res.Exif, res.ExifX, res.ExifY, res.ExifUnit)
                    << "},\"header_only\":" << JsonBool(probe.HeaderOnly) << "}\n";
            } else {
                if (!first) out << "\n";
                if (standardInput) {
                    out << Tr("Nom: (entrée standard)") << "\n"
                        << Tr("Format: ") << Tr(format.Format) << "\n";
                } else {
                    out << Tr("Nom: ") << Printable(ExtractFileName(name)) << "\n"
                        << Tr("Répertoire: ") << Printable(FolderOf(name)) << "\n"
                        << Tr("Format: ") << Tr(format.Format) << "\n"
                        << Tr("Date de modification: ") << ShortDateString(FileDateOf(name)) << "\n";
                }
                out << TrFormat("Largeur: %s pixels", {std::to_string(info.Width)}) << "\n"
                    << TrFormat("Hauteur: %s pixels", {std::to_string(info.Height)}) << "\n"
                    << TrFormat("Taille: %s octets", {std::to_string(st.st_size)}) << "\n"
                    << Tr("Métadonnées: ") << MetadataList(m) << "\n";
                if (m.Orientation > 0) out << Tr("Orientation EXIF: ") << m.Orientation << "\n";
                if (m.HasGps) out << Tr("Coordonnées GPS: oui") << "\n";
                if (m.HasIcc)
                    out << Tr("Profil ICC: ")
                        << (m.IccDescription.empty() ? std::string(Tr("(sans description)")) : Printable(m.IccDescription))
                        << "\n";
                if (res.Jfif || res.Exif) {
                    std::string line;
                    if (res.Jfif) line = ResolutionText(res.JfifX, res.JfifY, res.JfifUnit) + " (JFIF)";
                    if (res.Exif)
                        line += (line.empty() ? "" : ", ") + ResolutionText(res.ExifX, res.ExifY, res.ExifUnit) + " (EXIF)";
                    out << Tr("Résolution : ") << line << "\n";
                }
            }
            first = false;
        } catch (const UsageError&) {
            throw;
        } catch (const std::bad_alloc&) {
            err << ErrorLine(name + ": " + Tr(msg::OutOfMemory));
            status = kExitFailure;
        } catch (const std::exception& e) {
            err << ErrorLine(name, ErrorMessage(e));
            status = kExitFailure;
        }
    }
    return status;
}

const std::vector<TOptionSpec> kBatchOptions = WithOutputOptions({
    {"quality", 'q', true},      {"reduction", 'r', true},     {"dpi", 'd', true},     {"jobs", 'j', true},
    {"recursive", 'R', false},   {"follow-symlinks", 0, false}, {"on-collision", 0, true},
    {"all-formats", 0, false},
    {"skip-existing", 0, false}, {"keep-going", 'k', false},   {"dry-run", 'n', false},
    {"keep-dates", 0, false},    {"report", 0, true},          {"shard", 0, true},
    {"memory", 0, true},         {"no-auto-orient", 0, false}, {"verbose", 'v', false},
    {"quiet", 0, false},         {"help", 'h', false},        {"files-from", 0, true}, {"null", '0', false},
    {"base", 0, true},           {"name", 0, true},           {"progress", 0, false},
});

// The options of a command line that shape the JPEG written, each with the
// last value given, sorted by name, the quality and the reduction always
// present (so "-q 80" and nothing record the same). Options that only say
// where and how the run goes (jobs, names, reports) are not part of it.
std::string OutputOptionsRecord(const TParsedCommand& p, int quality, int reduction) {
    std::map<std::string, std::string> shaping;
    for (const TParsedOption& option : p.Options)
        if (option.Name == "dpi" || option.Name == "no-auto-orient" ||
            (TOutputOptionParser::Find(option.Name) && option.Name != "reduction"))
            shaping[option.Name] = option.Value;
    shaping["quality"] = std::to_string(quality);
    shaping["reduction"] = std::to_string(reduction);
    std::string record;
    for (const auto& [name, value] : shaping) {
        if (!record.empty()) record += ' ';
        record += name;
        if (!value.empty()) record += "=" + value;
    }
    return record;
}

TBatchOptions BatchOptionsOf(const TParsedCommand& p) {
    TBatchOptions o;
    if (p.Has("files-from")) {
        if (p.Operands.size() != 1)
            throw UsageError{Tr("batch --files-from LISTE attend une seule DESTINATION"), "batch"};
        o.FilesFrom = p.Value("files-from");
        if (o.FilesFrom.empty()) throw UsageError{TrFormat("valeur manquante pour %s", {"--files-from"}), "batch"};
        o.Destination = p.Operands[0];
        o.NulSeparated = p.Has("null");
        o.Base = p.Value("base");
    } else {
        if (p.Operands.empty() || p.Operands.size() > 2)
            throw UsageError{Tr("batch attend une SOURCE et au plus une DESTINATION"), "batch"};
        if (p.Has("null") || p.Has("base"))
            throw UsageError{TrFormat("%s va avec --files-from", {p.Has("null") ? "-0" : "--base"}), "batch"};
        o.Source = p.Operands[0];
        if (p.Operands.size() == 2) o.Destination = p.Operands[1];
    }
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
    o.JobsGiven = p.Has("jobs");
    o.Recursive = p.Has("recursive");
    o.FollowSymlinks = p.Has("follow-symlinks");
    o.AllFormats = p.Has("all-formats");
    o.Collision = ParseCollisionRule(p);
    o.SkipExisting = p.Has("skip-existing");
    o.KeepGoing = p.Has("keep-going");
    o.DryRun = p.Has("dry-run");
    o.KeepDates = p.Has("keep-dates");
    o.Report = p.Value("report");
    o.Quiet = p.Has("quiet");
    o.Verbose = p.Has("verbose");
    o.Progress = p.Has("progress");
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
            throw UsageError{TrFormat("valeur incorrecte pour --shard : %s (attendu K/N avec 0 <= K < N)", {Printable(v)}),
                             "batch"};
        o.ShardIndex = int(k);
        o.ShardCount = int(n);
    }
    if (p.Has("memory") && !ParseByteSize(p.Value("memory"), o.Memory))
        throw UsageError{TrFormat("valeur incorrecte pour --memory : %s (attendu 512M, 2G...)", {Printable(p.Value("memory"))}),
                         "batch"};
    if (p.Has("report") && o.Report.empty()) throw UsageError{TrFormat("valeur manquante pour %s", {"--report"}), "batch"};
    if (p.Has("name")) {
        TNameTemplate name;
        std::string problem;
        if (!TNameTemplate::Parse(p.Value("name"), name, problem))
            throw UsageError{TrFormat("valeur incorrecte pour --name : %s (%s)", {Printable(p.Value("name")), problem}), "batch"};
        if (name.Late() && o.SkipExisting)
            throw UsageError{Tr("--skip-existing ne va pas avec un --name qui contient {width}, {height} ou {quality}"),
                             "batch"};
        o.Name = std::move(name);
    }
    o.OptionsRecord = OutputOptionsRecord(p, o.Quality, o.Reduction);
    ApplyOrientOption(p);
    return o;
}

int RunBatchCommand(const TParsedCommand& p, std::ostream& out, std::ostream& err) {
    return RunBatch(BatchOptionsOf(p), out, err);
}

int RunWatchCommand(const TParsedCommand& p, std::ostream& out, std::ostream& err) {
    for (const char* refused : {"files-from", "dry-run", "shard"})
        if (p.Has(refused)) throw UsageError{TrFormat("watch ne prend pas --%s", {refused}), "watch"};
    if (p.Operands.empty() || p.Operands.size() > 2)
        throw UsageError{Tr("watch attend une SOURCE et au plus une DESTINATION"), "watch"};
    const TBatchOptions o = BatchOptionsOf(p);
    if (o.Name && o.Name->Late())
        throw UsageError{Tr("watch ne va pas avec un --name qui contient {width}, {height} ou {quality}"), "watch"};
    return RunWatch(o, out, err);
}

// One row of the command table. Options points to a list instead of holding it, so that list must
// live as long as the program, as those at namespace level do. Run returns the exit code.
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
    {"watch", &kBatchOptions, RunWatchCommand},
};

// veloximag-cli presets: every preset with its options and where it comes
// from; the problems found in the files on stderr.
int RunPresets(const std::vector<std::string>& rest, std::ostream& out, std::ostream& err) {
    if (!rest.empty() && (rest[0] == "--help" || rest[0] == "-h")) {
        out << CommandHelp("presets");
        return kExitOk;
    }
    if (!rest.empty()) throw UsageError{Tr("presets ne prend pas d'argument"), "presets"};
    std::vector<std::string> warnings;
    const std::vector<TPreset> presets = LoadPresets({}, &warnings);
    for (const std::string& w : warnings) err << ErrorLine(TrFormat("avertissement : %s", {w}));
    for (const TPreset& p : presets) {
        out << Printable(p.Name) << "\n";
        if (!p.Description.empty()) out << "    " << Printable(Tr(p.Description)) << "\n";
        out << "    " << Printable(p.Options) << "\n"
            << "    (" << Printable(p.Origin == kBuiltInPresetOrigin ? std::string(Tr(kBuiltInPresetOrigin)) : p.Origin) << ")\n";
    }
    return kExitOk;
}

int RunCommand(const std::string& cmd, const std::vector<std::string>& rest, std::ostream& out, std::ostream& err) {
    if (cmd == "--help" || cmd == "-h") {
        out << Usage();
        return kExitOk;
    }
    if (cmd == "help") {
        if (rest.empty()) {
            out << Usage();
            return kExitOk;
        }
        if (const char* page = CommandHelp(rest[0])) {
            out << page;
            return kExitOk;
        }
        throw UsageError{TrFormat("commande inconnue : %s", {Printable(rest[0])}), ""};
    }
    if (cmd == "--version" || cmd == "-V") {
        out << kProgram << " " << VELOXIMAG_VERSION << "\n";
        return kExitOk;
    }
    if (cmd == "presets") return RunPresets(rest, out, err);
    for (const TCommand& c : kCommands) {
        if (cmd != c.Name) continue;
        std::vector<std::string> words = rest;
        if (cmd == "convert" || cmd == "batch" || cmd == "watch") {
            try {
                words = ExpandPresets(rest, LoadPresets());
            } catch (UsageError& e) {
                e.Command = cmd;
                throw;
            }
        }
        TParsedCommand parsed = ParseCommand(cmd, words, *c.Options);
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
    const std::string close = ClosestCommand(cmd);
    const std::string message =
        close.empty() ? TrFormat("commande inconnue : %s", {Printable(cmd)})
                      : TrFormat("commande inconnue : %s (vouliez-vous dire « %s » ?)", {Printable(cmd), close});
    throw UsageError{message, ""};
}

}  // namespace

int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    InitializeFormats();
    if (args.empty()) {
        err << Usage();
        return kExitUsage;
    }
    const std::string& cmd = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    try {
        return RunCommand(cmd, rest, out, err);
    } catch (const UsageError& e) {
        err << kProgram << ": " << e.Message << "\n";
        if (e.Command.empty()) err << TrFormat("Voir « %s --help ».", {kProgram}) << "\n";
        else err << TrFormat("Voir « %s %s --help ».", {kProgram, e.Command}) << "\n";
        return kExitUsage;
    } catch (const std::bad_alloc&) {
        err << ErrorLine(Tr(msg::OutOfMemory));
        return kExitFailure;
    } catch (const std::exception& e) {
        err << ErrorLine(std::string(), ErrorMessage(e));
        return kExitFailure;
    }
}

}  // namespace vx::cli
