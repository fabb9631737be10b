// libFuzzer target: RealToFixedText on arbitrary doubles and every number of
// decimals. The fast path must give the exact path's text, byte for byte,
// whichever separator is set, and both forms of the call must agree.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "statement/NumberText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9) return 0;
    using namespace statement;
    SetDecimalSeparator((data[8] & 0x80) ? ',' : '.');
    for (std::size_t at = 0; at + 9 <= size; at += 9) {
        double value;
        std::memcpy(&value, data + at, sizeof value);
        const int decimals = (data[at + 8] & 0x7F) % 20;  // 19 stands for "more than 18"
        const std::string fast = RealToFixedText(value, decimals);
        char buffer[32];
        char* end = RealToFixedText(value, decimals, buffer);
        if (fast != detail::RealToFixedTextExact(value, decimals) ||
            fast != std::string(buffer, static_cast<std::size_t>(end - buffer)))
            std::abort();
    }
    return 0;
}
