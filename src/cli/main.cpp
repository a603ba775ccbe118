#include <iostream>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/Language.h"
#include "platform/Bitmap.h"

int main(int argc, char** argv) {
    // Most commands convert one picture: its large buffers are mapped for
    // their use and given back when freed (the batch command keeps them
    // from one picture to the next instead).
    vx::SetPixelStorage(vx::TPixelStorage::psMapped);
    // French, or English from the catalogue, as the environment asks.
    vx::cli::SetUpLanguage();
    std::vector<std::string> args(argv + 1, argv + argc);
    return vx::cli::Main(args, std::cout, std::cerr);
}
