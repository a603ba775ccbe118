// The description of an ICC profile, read by our own bounded code: the
// 'desc' tag as a text description (ICC.1:2001, version 2 profiles) or a
// multi-localized Unicode text (ICC.1:2010, version 4). Every count and
// offset is checked against the tag's size, and the tag against the
// profile's, before a byte of text is read, so a profile of a few hundred
// bytes that declares millions of records costs nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vx {

// At most this many characters of a description are kept.
constexpr std::size_t kMaxIccDescriptionChars = 255;

// The description as UTF-8 (from a multi-localized text, the French record
// first, then English, then the first one), at most
// kMaxIccDescriptionChars characters; empty when the profile has no
// readable 'desc' tag.
std::string ReadIccDescription(std::span<const std::uint8_t> profile);

}  // namespace vx
