#pragma once
// The errors the core throws. Each carries the text the user is shown in the
// error box (before the box's full-stop rule, see ErrorBoxText).

#include <stdexcept>
#include <string>

namespace statement {

// Base of every error the core raises on purpose.
class StatementError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A text that is not integer or real text. Its wording is never shown:
// the commands that convert catch it and show their own message.
class ConvertError : public StatementError {
public:
    using StatementError::StatementError;
};

// "Floating point overflow": a value too large for a double.
class OverflowError : public StatementError {
public:
    OverflowError();
};

// "Invalid floating point operation": e.g. loading a signalling NaN.
class InvalidOperationError : public StatementError {
public:
    InvalidOperationError();
};

// "Out of memory": a text too large for the memory left, e.g. a table line
// that never ends.
class OutOfMemoryError : public StatementError {
public:
    OutOfMemoryError();
};

// "List index out of bounds (%d)": a cell write to a negative row.
class ListError : public StatementError {
public:
    explicit ListError(long long index);
};

// A failed file operation, with the I/O error code its text follows from:
// each named code below has its own text, any other code reads "I/O error %d".
class InOutError : public StatementError {
public:
    static constexpr int kFileNotFound = 2;           // "File not found"
    static constexpr int kInvalidFilename = 3;        // "Invalid filename"
    static constexpr int kTooManyOpenFiles = 4;       // "Too many open files"
    static constexpr int kFileAccessDenied = 5;       // "File access denied"
    static constexpr int kReadBeyondEndOfFile = 100;  // "Read beyond end of file"
    static constexpr int kDiskFull = 101;             // "Disk full"

    explicit InOutError(int code);
    // An operating-system error number with no code of its own: "I/O error
    // %d" with the number, also where the number means something else above
    // (Linux's EIO is 5, which is not "File access denied").
    static InOutError System(int error);
    int code() const noexcept { return code_; }

    static std::string TextOf(int code);

private:
    InOutError(int code, const std::string& text) : StatementError(text), code_(code) {}

    int code_;
};

// The text the error box shows for an error's text: a "." is added when the
// last character's code is above that of ".".
std::string ErrorBoxText(std::string text);

}  // namespace statement
