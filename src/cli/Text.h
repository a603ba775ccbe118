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

// An error message of the program as Printable writes it, but for the line
// break its messages hold (a carriage return and a line feed, as in the PNG
// reader's texts), which becomes one line feed.
std::string PrintableMessage(const std::string& text);

// An error's message as the command line prints it: the message, then the
// system's reason when the error carries one ("Impossible d'ouvrir le
// fichier x.png : aucun fichier ou dossier de ce type").
std::string ErrorMessage(const std::exception& error);

// A JSON string literal, quotes included. Bytes that are not UTF-8 become
// U+FFFD.
std::string JsonString(const std::string& text);

// Whether every byte of text belongs to a well-formed UTF-8 sequence (a
// name JsonString gives back exactly).
bool IsUtf8(const std::string& text);

// The bytes in base64 (RFC 4648, with padding).
std::string Base64(const std::string& bytes);

// A JSON member for a file name: "key":"name", followed by
// ,"key_b64":"..." when the name is not UTF-8, so that a reader of the
// report can name the file exactly while the first stays readable.
std::string JsonName(const std::string& key, const std::string& name);

// A time as ISO 8601 in local time with its offset: 2024-05-01T12:34:56+02:00.
std::string IsoTime(std::time_t t);

// Closest command to word among the known ones, or "" when none is close
// (edit distance at most 2, or a prefix).
std::string ClosestCommand(const std::string& word);

}  // namespace vx::cli
