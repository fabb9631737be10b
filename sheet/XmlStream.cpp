/*
 * Feeds one zip entry to expat piece by piece and hands the elements and text to an XmlHandler.
 * Each call of Next reads a piece into expat's own buffer and parses it, during which expat calls
 * OnStart, OnEnd and OnText, which forward to the handler. A callback can't throw through expat,
 * so it leaves its trouble in failure_ or error_ and stops the parser, and Next throws once expat
 * has returned.
 */
#include "sheet/XmlStream.h"

// Debian's expat is built with DTD support, whose amplification limits
// the header declares only where XML_DTD is defined.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>

#include <cstring>
#include <exception>

#include "sheet/TableSource.h"
#include "sheet/WorkbookReader.h"

namespace sheet {

namespace {

// Expat's separator between a name's namespace and its local part: a
// character neither may hold.
constexpr char kSeparator = '\x01';

XML_Parser Parser(void* parser) {
    return static_cast<XML_Parser>(parser);
}

}  // namespace

XmlName SplitName(const char* name) {
    const std::string_view full(name);
    // With namespaces on, expat gives "uri\x01local" for a name in a namespace and plain "local"
    // for one in none, which then gets an empty space. Both views point into expat's string and
    // last no longer than it does.
    const std::size_t at = full.rfind(kSeparator);
    if (at == std::string_view::npos) return {{}, full};
    return {full.substr(0, at), full.substr(at + 1)};
}

const char* Attribute(const char** attributes, std::string_view space, std::string_view local) {
    for (const char** a = attributes; a[0] != nullptr; a += 2) {
        const XmlName name = SplitName(a[0]);
        if (name.local == local && (space.empty() || name.space == space)) return a[1];
    }
    return nullptr;
}

XmlStream::XmlStream(ZipPackage& zip, const std::string& entry, XmlHandler& handler)
    : zip_(zip), entry_(entry), handler_(handler) {
    zip_.Open(entry);
    parser_ = XML_ParserCreateNS(nullptr, kSeparator);
    if (parser_ == nullptr) throw std::bad_alloc();
    XML_Parser p = Parser(parser_);
    XML_SetUserData(p, this);
    XML_SetElementHandler(p, &XmlStream::OnStart, &XmlStream::OnEnd);
    XML_SetCharacterDataHandler(p, &XmlStream::OnText);
    XML_SetStartDoctypeDeclHandler(p, &XmlStream::OnDoctype);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
#if XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 4)
    // Refused with the declaration already; this is the second wall.
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(p, 20.0f);
    XML_SetBillionLaughsAttackProtectionActivationThreshold(p, 1u << 20);
#endif
}

XmlStream::~XmlStream() {
    XML_ParserFree(Parser(parser_));
}

void XmlStream::Fail(const std::string& what) const {
    throw TableError(zip_.Name() + ": " + entry_ + " " + what + "; the workbook is damaged or hostile");
}

// XML_FALSE makes the stop final rather than a pause, so XML_ParseBuffer returns an error and Next
// throws with failure_ as the reason.
void XmlStream::OnDoctype(void* self, const char*, const char*, const char*, int) {
    auto* stream = static_cast<XmlStream*>(self);
    stream->failure_ = "holds a document type declaration, which no workbook has";
    XML_StopParser(Parser(stream->parser_), XML_FALSE);
}

void XmlStream::OnStart(void* self, const char* name, const char** attributes) {
    auto* stream = static_cast<XmlStream*>(self);
    // Counted before the checks below, since Next compares calls_ to see whether a piece completed
    // anything.
    ++stream->calls_;
    // Expat may still make a callback or two after XML_StopParser; they must not reach the handler
    // or replace the first error.
    if (!stream->failure_.empty() || stream->error_) return;
    if (++stream->depth_ > kDeepestNesting) {
        stream->failure_ = "nests its elements more than " + std::to_string(kDeepestNesting) + " deep";
        XML_StopParser(Parser(stream->parser_), XML_FALSE);
        return;
    }
    const XmlName split = SplitName(name);
    try {
        stream->handler_.Start(split.space, split.local, attributes);
    } catch (...) {
        stream->Abandon();
    }
}

void XmlStream::OnEnd(void* self, const char* name) {
    auto* stream = static_cast<XmlStream*>(self);
    ++stream->calls_;
    if (!stream->failure_.empty() || stream->error_) return;
    --stream->depth_;
    const XmlName split = SplitName(name);
    try {
        stream->handler_.End(split.space, split.local);
    } catch (...) {
        stream->Abandon();
    }
}

void XmlStream::OnText(void* self, const char* text, int size) {
    auto* stream = static_cast<XmlStream*>(self);
    ++stream->calls_;
    if (!stream->failure_.empty() || stream->error_) return;
    try {
        stream->handler_.Text(std::string_view(text, static_cast<std::size_t>(size)));
    } catch (...) {
        stream->Abandon();
    }
}

// What a handler threw waits, with the parser stopped, until expat has
// returned: no exception crosses its C frames.
void XmlStream::Abandon() {
    error_ = std::current_exception();
    XML_StopParser(Parser(parser_), XML_FALSE);
}

bool XmlStream::Next() {
    if (done_) return false;
    XML_Parser p = Parser(parser_);
    void* buffer = XML_GetBuffer(p, static_cast<int>(piece_));
    if (buffer == nullptr) throw std::bad_alloc();
    const std::size_t got = zip_.Read(static_cast<char*>(buffer), piece_);
    const std::size_t callsBefore = calls_;
    const XML_Status status = XML_ParseBuffer(p, static_cast<int>(got), got == 0);
    // A stopped parser also reports a bad status, so the stored causes come first; otherwise a
    // handler's own exception would show up as malformed XML.
    if (error_) std::rethrow_exception(error_);
    if (!failure_.empty()) Fail(failure_);
    if (status != XML_STATUS_OK) {
        Fail("is not well-formed XML (line " + std::to_string(XML_GetCurrentLineNumber(p)) + ": " +
             XML_ErrorString(XML_GetErrorCode(p)) + ")");
    }
    // A token longer than a piece is parsed again from its start with every
    // piece; pieces that grow while nothing is parsed keep that linear.
    piece_ = calls_ == callsBefore ? std::min<std::size_t>(piece_ * 2, 1u << 26) : (1u << 16);
    if (got == 0) done_ = true;
    // Also false when the handler called Stop during this piece, though the rest of the piece has
    // still been parsed and delivered to it.
    return !done_;
}

}  // namespace sheet
