// Pictures that come row by row: a reader that gives its rows in order, top
// to bottom, as 24-bit rows (blue, green, red, Width() * 3 bytes each), so
// a conversion can hold a band of rows instead of the picture.
#pragma once

#include <cstdint>
#include <exception>

namespace vx {

class IRowSource {
public:
    virtual ~IRowSource() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // The next count rows (at most the rows left), into count buffers of
    // Width() * 3 bytes. Raises the reader's error on damaged data.
    virtual void Read(std::uint8_t* const* rows, int count) = 0;
    // After the last row: the file ended inside the picture's data and the
    // reader filled the rest (as its whole-picture reader does).
    virtual bool Truncated() const { return false; }
};

// Raised by a row source that finds, after giving rows, that the file must
// be read whole after all (the conversion is then made again from the whole
// picture).
class ERowsNotStreamable : public std::exception {
public:
    const char* what() const noexcept override { return "rows not streamable"; }
};

}  // namespace vx
