// File facts shown by the information window.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace vx {

// Local date and time of a file's last write.
struct TFileDate {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

// Size in bytes of the named file or folder, 0 when it does not exist.
std::int64_t FileSizeOf(const std::string& fileName);
// Last-write time in local time, at the two-second precision of file
// date stamps. Raises EConvertError "Argument incorrect pour l'encodage de
// date" when the file cannot be opened.
TFileDate FileDateOf(const std::string& fileName);
// The system's short date format for France: dd/mm/yyyy.
std::string ShortDateString(const TFileDate& date);

// Name part (after the last "/") and folder part (before it, no trailing
// separator) of a path.
std::string ExtractFileName(const std::string& path);
std::string ExtractFileDir(const std::string& path);
// Extension from the last dot of the name part, dot included; empty if none.
std::string ExtractFileExt(const std::string& path);
// Replaces (or adds) the extension of the name part.
std::string ChangeFileExt(const std::string& path, const std::string& ext);

}  // namespace vx

namespace vx {
// Caption of the information window's format row for an extension (dot
// included, compared exactly: ".jpg" and ".JPG" match, ".Jpg" does not);
// empty when no row matches.
std::string FormatCaption(const std::string& extensionWithDot);
}  // namespace vx
