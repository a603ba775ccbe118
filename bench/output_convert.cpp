// One conversion through the output options, as a whole process, so that
// its time can be compared with another's (a --max-size run against a plain
// one) and its files looked at:
//   bench_output_convert [--quality Q] [--dpi D] [--batch] [OPTION...] IN OUT.jpg
// OPTION is any output option (--progressive, --max-size 200k, --fit 800x600,
// --keep-metadata...). Prints the quality, size and warnings on stderr.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "convert/Engine.h"
#include "convert/JpegOptions.h"
#include "convert/OutputFile.h"
#include "formats/Registry.h"
#include "platform/Graphics.h"

using namespace vx;

int main(int argc, char** argv) {
    try {
        InitializeFormats();
        TOutputOptionParser parser;
        TJpegOutputOptions& o = parser.Options();
        o.Dpi = 200;
        TScalingPath path = TScalingPath::Convert;
        std::vector<std::string> files;
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            if (a.rfind("--", 0) != 0) {
                files.push_back(a);
                continue;
            }
            const std::string name = a.substr(2);
            if (name == "batch") {
                path = TScalingPath::Batch;
                o.Dpi = -1;
                continue;
            }
            const TOutputOptionInfo* info = TOutputOptionParser::Find(name);
            const bool value = name == "quality" || name == "dpi" || (info && info->TakesValue);
            if (value && i + 1 >= argc) throw EOptionError("valeur manquante pour " + a);
            const std::string v = value ? argv[++i] : "";
            if (name == "quality") o.Quality = std::atoi(v.c_str());
            else if (name == "dpi") o.Dpi = std::atoi(v.c_str());
            else if (!parser.Apply(name, v)) throw EOptionError("option inconnue : " + a);
        }
        if (files.size() != 2) {
            std::cerr << "utilisation : bench_output_convert [OPTION...] ENTREE SORTIE.jpg\n";
            return 2;
        }
        TPicture picture;
        picture.LoadFromFile(files[0]);
        const TPictureMetadata metadata = picture.Graphic()->Metadata;
        const TJpegOutput out = BuildOutputJpeg(MakeWorkingBitmap(*picture.Graphic()), metadata, o, path);
        WriteFileAtomically(files[1], out.Bytes.data(), out.Bytes.size());
        std::cerr << out.Width << " x " << out.Height << ", qualité " << out.Quality << ", " << out.Bytes.size()
                  << " octets, " << out.Encodings << " encodage(s)\n";
        for (const std::string& w : out.Warnings) std::cerr << "avertissement : " << w << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "bench_output_convert: " << e.what() << "\n";
        return 1;
    }
}
