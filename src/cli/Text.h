// Text the command line prints: file names made safe for a terminal and for
// a log read line by line, and JSON strings.
#pragma once

#include <cstdint>
#include <ctime>
#include <exception>
#include <string>

namespace vx::cli {

// The text with every control character written as an escape (\n, \r, \t,
// \xHH), so a file name holding a line feed cannot forge a message line.
std::string Printable(const std::string& text);

// An error's message as the command line prints it: the message, then the
// system's reason when the error carries one ("Impossible d'ouvrir le
// fichier x.png : aucun fichier ou dossier de ce type").
std::string ErrorMessage(const std::exception& error);

// A JSON string literal, quotes included. Bytes that are not UTF-8 become
// U+FFFD.
std::string JsonString(const std::string& text);

// A time as ISO 8601 in local time with its offset: 2024-05-01T12:34:56+02:00.
std::string IsoTime(std::time_t t);

// Closest command to word among the known ones, or "" when none is close
// (edit distance at most 2, or a prefix).
std::string ClosestCommand(const std::string& word);

}  // namespace vx::cli
