// XLSX: the package's relationships lead to the workbook, the workbook to
// its sheets and shared strings. Cells by their type: "s" a shared string,
// "inlineStr" and "str" (a formula's text) text, "b" a truth value, "e" an
// error, "d" a date's text, anything else a number as stored in <v>.

#include <charconv>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sheet/SheetRows.h"

namespace sheet {

namespace {

// The text of an OOXML string with its _xHHHH_ escapes undone, as the
// writer escapes characters XML cannot hold ("_x000D_") and a literal
// "_x" ("_x005F_").
void AppendUnescaped(std::string& out, std::string_view text) {
    // Works in a single pass: "_x005F_x000D_" gives "_" for its first seven bytes, and the scan
    // resumes at "x000D_", which has lost its leading "_" and so stays as literal text.
    for (std::size_t i = 0; i < text.size();) {
        unsigned code = 0;
        // from_chars has to stop exactly at the closing "_", so all four characters must be hex
        // digits; "_x00G0_" stays as it is. Codes D800 to DFFF are surrogate halves, which have no
        // UTF-8 form of their own, and stay as text too.
        if (text[i] == '_' && i + 7 <= text.size() && text[i + 1] == 'x' && text[i + 6] == '_' &&
            std::from_chars(text.data() + i + 2, text.data() + i + 6, code, 16).ptr == text.data() + i + 6 &&
            (code < 0xD800 || code >= 0xE000)) {
            // UTF-8 by hand. Four hex digits reach FFFF at most, so three bytes are enough.
            // "_x0416_" takes the middle branch and gives D0 96.
            if (code < 0x80) {
                out += static_cast<char>(code);
            } else if (code < 0x800) {
                out += static_cast<char>(0xC0 | (code >> 6));
                out += static_cast<char>(0x80 | (code & 0x3F));
            } else {
                out += static_cast<char>(0xE0 | (code >> 12));
                out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (code & 0x3F));
            }
            i += 7;
        } else {
            out += text[i++];
        }
    }
}

// A part's path from a relationship's target: relative to the folder of the
// part that names it, or from the package's root when it starts with "/".
// Throws TableError for a path that climbs out of the package.
std::string Resolve(const std::string& name, const std::string& folder, std::string_view target) {
    std::vector<std::string> parts;
    // `folder` is empty or ends with "/", as FolderOfPart gives it, so plain joining works: "xl/"
    // and "worksheets/sheet1.xml" give "xl/worksheets/sheet1.xml", while "/xl/styles.xml" ignores
    // the folder.
    std::string path = target.starts_with("/") ? std::string(target.substr(1)) : folder + std::string(target);
    std::size_t from = 0;
    // The last piece has no "/" after it: `to` becomes the path's size and `from` one more than
    // that, which ends the loop. A path ending in "/" gives one empty last piece, which is
    // skipped.
    while (from <= path.size()) {
        std::size_t to = path.find('/', from);
        if (to == std::string::npos) to = path.size();
        const std::string part = path.substr(from, to - from);
        if (part == "..") {
            if (parts.empty())
                throw TableError(name + ": the workbook names a part outside its package (" + std::string(target) +
                                 "); the workbook is damaged or hostile");
            // ".." takes back the folder before it: "xl/../docProps/app.xml" becomes
            // "docProps/app.xml".
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        from = to + 1;
    }
    // Joined without a leading "/", the form of the entry names that OpenXlsx passes to Has, such
    // as "xl/workbook.xml".
    std::string resolved;
    for (const std::string& part : parts) resolved += (resolved.empty() ? "" : "/") + part;
    return resolved;
}

// The folder keeps its final "/": "xl/workbook.xml" gives "xl/". A part at the package's root
// gives an empty string, so Resolve can put either before a target.
std::string FolderOfPart(const std::string& part) {
    const std::size_t slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// A relationships part: Id, Type and Target of each.
struct Relationship {
    std::string id;
    std::string type;
    std::string target;
};
class RelationshipsPart final : public XmlHandler {
public:
    std::vector<Relationship> relationships;
    // The target of the first relationship whose type ends with `/kind`.
    const Relationship* OfType(std::string_view kind) const {
        // Compares just the last segment of the type, since strict and transitional OOXML use
        // different namespaces before it. The size test keeps the index of the "/" in range, and
        // the "/" keeps a longer word with the same ending from matching. The pointer leads into
        // the vector and holds until that changes.
        for (const Relationship& r : relationships)
            if (r.type.size() > kind.size() && r.type.ends_with(kind) && r.type[r.type.size() - kind.size() - 1] == '/')
                return &r;
        return nullptr;
    }

private:
    void Start(std::string_view, std::string_view local, const char** attributes) override {
        if (local != "Relationship") return;
        const char* id = Attribute(attributes, {}, "Id");
        const char* type = Attribute(attributes, {}, "Type");
        const char* target = Attribute(attributes, {}, "Target");
        const char* mode = Attribute(attributes, {}, "TargetMode");
        // An incomplete relationship is skipped rather than reported here; if a sheet needed it,
        // OpenXlsx fails when it looks up that sheet's id.
        if (id == nullptr || type == nullptr || target == nullptr) return;
        // An external target is an address outside the package, not an entry's path, so Resolve
        // must not see it.
        if (mode != nullptr && std::string_view(mode) == "External") return;
        relationships.push_back({id, type, target});
    }
    void End(std::string_view, std::string_view) override {}
    void Text(std::string_view) override {}
};

// The workbook part: its sheets' names and relationship ids, in order.
class WorkbookPart final : public XmlHandler {
public:
    // Pairs of name and relationship id. Their order gives the sheet numbers a user can choose by,
    // so it must stay the document's.
    std::vector<std::pair<std::string, std::string>> sheets;

private:
    void Start(std::string_view, std::string_view local, const char** attributes) override {
        if (local != "sheet") return;
        const char* name = Attribute(attributes, {}, "name");
        const char* id = nullptr;
        // The id is recognized by its local name in whatever namespace it has, so neither the
        // prefix nor the exact namespace matters. An "id" without a namespace does not count.
        for (const char** a = attributes; a[0] != nullptr; a += 2) {
            const XmlName n = SplitName(a[0]);
            if (n.local == "id" && !n.space.empty()) id = a[1];
        }
        if (name != nullptr && id != nullptr) sheets.emplace_back(name, id);
    }
    void End(std::string_view, std::string_view) override {}
    void Text(std::string_view) override {}
};

// The shared strings: every <si>'s runs of text, phonetic runs left out.
class SharedStrings final : public XmlHandler {
public:
    std::string pool;
    // Has one entry more than there are strings, the last one closing the final string. For "ab",
    // "" and "c" the pool is "abc" and the starts are 0, 2, 2, 3.
    std::vector<std::size_t> starts;  // string k is [starts[k], starts[k + 1])

private:
    void Start(std::string_view, std::string_view local, const char**) override {
        // The pool grows at </si>, not before, so its size here is where this string will begin.
        if (local == "si") {
            starts.push_back(pool.size());
            text_.clear();
        } else if (local == "rPh") {
            ++phonetic_;
        } else if (local == "t" && phonetic_ == 0 && !starts.empty()) {
            inText_ = true;
        }
    }
    void End(std::string_view, std::string_view local) override {
        if (local == "si") {
            // Escapes are undone once the whole string is together, so one that is split between
            // runs or between calls of Text is still recognized.
            AppendUnescaped(pool, text_);
        } else if (local == "rPh") {
            --phonetic_;
        } else if (local == "t") {
            inText_ = false;
        } else if (local == "sst") {
            // The closing entry: without it the last string would have no end, and EndCell, which
            // counts one string fewer than there are entries, would refuse it.
            starts.push_back(pool.size());
        }
    }
    void Text(std::string_view text) override {
        if (inText_) text_ += text;
    }
    std::string text_;
    int phonetic_ = 0;
    bool inText_ = false;
};

// The column of a cell reference ("BC12"), or -1 when it has none.
long ColumnOfReference(std::string_view reference) {
    // Letters are digits 1 to 26 in base 26: "BC12" gives 2 * 26 + 3 = 55, so column 54 counted
    // from 0. The limit of four letters keeps the number small. Lower-case letters are not taken,
    // so "b2" gives -1.
    long column = 0;
    std::size_t i = 0;
    for (; i < reference.size() && reference[i] >= 'A' && reference[i] <= 'Z' && i < 4; ++i)
        column = column * 26 + (reference[i] - 'A' + 1);
    if (i == 0) return -1;
    return column - 1;
}

// Turns the XML events of one sheet into SheetRows' calls: Start opens a row or cell and works out
// its position, Text gathers the value, and End hands it on. The flags tell which element the
// events are in, as Text is not told.
class XlsxSheet final : public SheetRows {
public:
    XlsxSheet(std::unique_ptr<ZipPackage> zip, const std::string& sheet, const std::string& entry,
              SharedStrings strings)
        : SheetRows(std::move(zip), sheet), strings_(std::move(strings)), sheet_(sheet) {
        // Called from the body, when strings_ and the state fields below are already initialized,
        // because the events rely on them.
        Parse(entry);
    }

private:
    void Start(std::string_view, std::string_view local, const char** attributes) override {
        if (local == "sheetData") {
            inData_ = true;
        } else if (!inData_) {
            return;
        } else if (local == "row") {
            const char* r = Attribute(attributes, {}, "r");
            // "r" is optional: a row without it follows the one before. from_chars leaves `number`
            // alone when it fails, so an unreadable "r" has the same effect.
            std::uint64_t number = row_ + 1;
            if (r != nullptr) std::from_chars(r, r + std::char_traits<char>::length(r), number);
            row_ = number;
            // Set back so that a row's first cell, if it has no reference, lands in column 0.
            column_ = -1;
            BeginRow(number);
        } else if (local == "c") {
            const char* r = Attribute(attributes, {}, "r");
            const long column = r != nullptr ? ColumnOfReference(r) : -1;
            // A cell without a usable reference stands right after the previous one: after "C3"
            // (column 2) it gets column 3.
            column_ = column >= 0 ? column : column_ + 1;
            const char* t = Attribute(attributes, {}, "t");
            type_ = t != nullptr ? t : "n";
            value_.clear();
            inCell_ = true;
        } else if (!inCell_) {
            // Within a cell, just <v> and <t> outside phonetic runs switch the gathering on. A
            // formula's <f> does not, so its source stays out of the value.
            return;
        } else if (local == "v") {
            inValue_ = true;
        } else if (local == "rPh") {
            ++phonetic_;
        } else if (local == "t" && phonetic_ == 0) {
            inValue_ = true;
        }
    }

    void End(std::string_view, std::string_view local) override {
        if (local == "sheetData") {
            inData_ = false;
            EndSheet();
        } else if (!inData_) {
            return;
        } else if (local == "row") {
            EndRow();
        } else if (local == "c") {
            inCell_ = false;
            // By now <v> or <t> has closed, so value_ is complete. It is cleared at the next <c>,
            // so the cell has to be handed on here.
            EndCell();
        } else if (local == "v" || local == "t") {
            inValue_ = false;
        } else if (local == "rPh") {
            --phonetic_;
        }
    }

    void Text(std::string_view text) override {
        if (inValue_) value_ += text;
    }

    void EndCell() {
        // A <c> has set column_ to 0 or more, so the cast cannot wrap.
        const auto column = static_cast<std::uint64_t>(column_);
        if (type_ == "s") {
            std::size_t index = 0;
            const auto [end, error] = std::from_chars(value_.data(), value_.data() + value_.size(), index);
            const std::size_t count = strings_.starts.empty() ? 0 : strings_.starts.size() - 1;
            // The whole value has to be one index below the count; an empty value fails as well.
            // With no shared strings part the count is 0 and every index is refused.
            if (error != std::errc() || end != value_.data() + value_.size() || index >= count)
                throw TableError(Name() + ":" + sheet_ + "!" + ColumnLetters(column) + std::to_string(row_) +
                                 ": the cell names shared string \"" + value_.substr(0, 20) +
                                 "\", and the workbook has " + std::to_string(count) +
                                 "; the workbook is damaged or hostile");
            // This text lies in strings_.pool, which stays unchanged for as long as this object
            // lives. The other branches pass a literal, a local string or value_, which the next
            // cell overwrites.
            AddKeptCell(column,
                        std::string_view(strings_.pool)
                            .substr(strings_.starts[index], strings_.starts[index + 1] - strings_.starts[index]));
        } else if (type_ == "inlineStr" || type_ == "str") {
            std::string text;
            AppendUnescaped(text, value_);
            AddCell(column, CellKind::kText, text);
        } else if (type_ == "b") {
            AddCell(column, CellKind::kBoolean, value_ == "1" || value_ == "true" ? "TRUE" : "FALSE");
        } else if (type_ == "e") {
            AddCell(column, CellKind::kError, value_);
        } else if (type_ == "d") {
            AddCell(column, CellKind::kText, value_);
        } else if (!value_.empty()) {
            // A cell without a value, such as one that merely carries a format, adds nothing. The
            // number goes on as the file's text, so no digits are lost to a conversion.
            AddCell(column, CellKind::kNumber, value_);
        }
    }

    SharedStrings strings_;
    std::string sheet_;
    bool inData_ = false;
    bool inCell_ = false;
    bool inValue_ = false;
    int phonetic_ = 0;
    // The current row's number, from 1; it starts at 0 so that a first row without "r" becomes 1.
    std::uint64_t row_ = 0;
    long column_ = -1;
    std::string type_;
    std::string value_;
};

// Returns once the whole part is parsed, so the handler's results can be used right after it.
void ReadPart(ZipPackage& zip, const std::string& entry, XmlHandler& handler) {
    XmlStream(zip, entry, handler).ToEnd();
}

}  // namespace

std::unique_ptr<TableSource> OpenXlsx(std::unique_ptr<ZipPackage> zip, const std::string& sheet) {
    const std::string& name = zip->Name();
    // The usual place, used when the package has no relationships part or that part names no
    // office document.
    std::string workbook = "xl/workbook.xml";
    if (zip->Has("_rels/.rels")) {
        RelationshipsPart package;
        ReadPart(*zip, "_rels/.rels", package);
        if (const Relationship* office = package.OfType("officeDocument")) workbook = Resolve(name, "", office->target);
    }
    if (!zip->Has(workbook)) {
        // An ODS package keeps its table in content.xml, which is enough to suggest the right
        // format in the error.
        const bool ods = zip->Has("content.xml");
        throw TableError(name + ": the file is no XLSX workbook" +
                         (ods ? std::string(" (it is an ODS one: --format ods)") : std::string()));
    }
    const std::string folder = FolderOfPart(workbook);
    RelationshipsPart relationships;
    // A part's relationships lie in "_rels" beside it: "xl/workbook.xml" has
    // "xl/_rels/workbook.xml.rels". If that entry is absent the list stays empty, and the search
    // for the sheet's entry below reports it.
    const std::string relsPart = folder + "_rels/" + workbook.substr(folder.size()) + ".rels";
    if (zip->Has(relsPart)) ReadPart(*zip, relsPart, relationships);
    WorkbookPart book;
    ReadPart(*zip, workbook, book);
    if (book.sheets.empty()) throw TableError(name + ": the workbook has no sheet");

    // By name first, then by number.
    std::size_t chosen = book.sheets.size();
    // The count of sheets stands for "none chosen yet". With no sheet asked for, the first one is
    // taken, which exists because an empty list has already thrown.
    if (sheet.empty()) chosen = 0;
    // The name comes first, so "2" picks a sheet named "2" before the second sheet. The loop stops
    // at the first match.
    for (std::size_t k = 0; k < book.sheets.size() && chosen == book.sheets.size(); ++k)
        if (book.sheets[k].first == sheet) chosen = k;
    std::size_t number = 0;
    // The text must be a number to its end, so "2a" is refused. A number too large for size_t
    // leaves `number` at 0, which the range test turns down.
    if (chosen == book.sheets.size() &&
        std::from_chars(sheet.data(), sheet.data() + sheet.size(), number).ptr == sheet.data() + sheet.size() &&
        number >= 1 && number <= book.sheets.size())
        chosen = number - 1;
    if (chosen == book.sheets.size()) {
        std::string names;
        for (const auto& s : book.sheets) names += (names.empty() ? "\"" : ", \"") + s.first + "\"";
        throw TableError(name + ": the workbook has no sheet \"" + sheet + "\"; its sheets: " + names +
                         " (--sheet takes a name or a number from 1)");
    }
    const std::string& id = book.sheets[chosen].second;
    std::string entry;
    // The search does not stop at a match, so if an id occurs twice the last one counts.
    for (const Relationship& r : relationships.relationships)
        if (r.id == id) entry = Resolve(name, folder, r.target);
    if (entry.empty())
        throw TableError(name + ": the workbook does not say where sheet \"" + book.sheets[chosen].first +
                         "\" is; the workbook is damaged");
    // A workbook without shared strings is valid and leaves this empty; EndCell throws if a cell
    // refers to one all the same.
    SharedStrings strings;
    if (const Relationship* shared = relationships.OfType("sharedStrings")) {
        const std::string part = Resolve(name, folder, shared->target);
        if (zip->Has(part)) ReadPart(*zip, part, strings);
    }
    // Passes the sheet's own name rather than the text asked for, so that error messages name the
    // sheet even when it was chosen by number. The package now belongs to the returned object.
    return std::make_unique<XlsxSheet>(std::move(zip), book.sheets[chosen].first, entry, std::move(strings));
}

}  // namespace sheet
