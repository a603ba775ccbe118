/* Writes lcms2's built-in sRGB profile to the file named. */
#include <lcms2.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsMD5computeID(profile);
    const int ok = cmsSaveProfileToFile(profile, argv[1]);
    cmsCloseProfile(profile);
    return ok ? 0 : 1;
}
