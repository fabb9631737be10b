#pragma once
// A part of a workbook's package parsed as it inflates, by expat, with the
// guards a file from anywhere needs: no document type declaration (so no
// entity of its own, and no entity bomb), expat's amplification limit on
// besides, and no element nested deeper than kDeepestNesting.

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "sheet/ZipPackage.h"

namespace sheet {

// What a part's elements and text go to. Names come split into their
// namespace and local name; `attributes` are pairs of expat's full names
// and values, ended by a null.
class XmlHandler {
public:
    virtual ~XmlHandler() = default;
    virtual void Start(std::string_view space, std::string_view local, const char** attributes) = 0;
    virtual void End(std::string_view space, std::string_view local) = 0;
    virtual void Text(std::string_view text) = 0;
};

// The namespace and local name of one of expat's full names.
struct XmlName {
    std::string_view space;
    std::string_view local;
};
XmlName SplitName(const char* name);

// The value of the attribute `local` in namespace `space` (any namespace
// when `space` is empty), null when absent.
const char* Attribute(const char** attributes, std::string_view space, std::string_view local);

class XmlStream {
public:
    // Opens `entry` of `zip` and a parser for it.
    XmlStream(ZipPackage& zip, const std::string& entry, XmlHandler& handler);
    ~XmlStream();
    XmlStream(const XmlStream&) = delete;
    XmlStream& operator=(const XmlStream&) = delete;

    // Parses the next piece of the part; false once it is all parsed.
    // Throws TableError for XML that is not well-formed or not allowed, or
    // what the handler throws.
    bool Next();
    // Parses the rest.
    void ToEnd() {
        while (Next()) {
        }
    }
    // Stops parsing for good: the handler has what it wanted.
    void Stop() { done_ = true; }

private:
    static void OnStart(void* self, const char* name, const char** attributes);
    static void OnEnd(void* self, const char* name);
    static void OnText(void* self, const char* text, int size);
    static void OnDoctype(void* self, const char*, const char*, const char*, int);
    [[noreturn]] void Fail(const std::string& what) const;
    void Abandon();

    ZipPackage& zip_;
    std::string entry_;
    XmlHandler& handler_;
    void* parser_ = nullptr;  // XML_Parser
    int depth_ = 0;
    bool done_ = false;
    std::size_t calls_ = 0;         // handler calls so far
    std::size_t piece_ = 1u << 16;  // bytes fed at a time
    std::string failure_;           // why the guards stopped the parser
    std::exception_ptr error_;      // what a handler threw
};

}  // namespace sheet
