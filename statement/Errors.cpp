/*
 * Builds the message of each error before handing it to StatementError, with InOutError looking
 * its text up by code.
 */
#include "statement/Errors.h"

namespace statement {

OverflowError::OverflowError() : StatementError("Floating point overflow") {}

InvalidOperationError::InvalidOperationError() : StatementError("Invalid floating point operation") {}

OutOfMemoryError::OutOfMemoryError() : StatementError("Out of memory") {}

ListError::ListError(long long index) : StatementError("List index out of bounds (" + std::to_string(index) + ")") {}

InOutError::InOutError(int code) : StatementError(TextOf(code)), code_(code) {}

InOutError InOutError::System(int error) {
    // Uses the private constructor to bypass TextOf: System(5) reads "I/O error 5", InOutError(5)
    // "File access denied", and code() is 5 for both.
    return InOutError(error, "I/O error " + std::to_string(error));
}

std::string InOutError::TextOf(int code) {
    switch (code) {
        case kFileNotFound:
            return "File not found";
        case kInvalidFilename:
            return "Invalid filename";
        case kTooManyOpenFiles:
            return "Too many open files";
        case kFileAccessDenied:
            return "File access denied";
        case kReadBeyondEndOfFile:
            return "Read beyond end of file";
        case kDiskFull:
            return "Disk full";
        default:
            return "I/O error " + std::to_string(code);
    }
}

std::string ErrorBoxText(std::string text) {
    // Compared as unsigned, so that bytes from 0x80 up count as above "." and get the full stop.
    // "Disk full" gains one; a text ending in ")" or "!" does not, and an empty text stays empty.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) text += '.';
    return text;
}

}  // namespace statement
