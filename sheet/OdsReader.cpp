// ODS: content.xml holds every sheet (table:table) in order. A cell's value
// is in its attributes (office:value for numbers, percentages and currency,
// office:boolean-value, office:date-value...), its displayed text in its
// paragraphs; repeated rows and columns are written once with a count, and
// the cells a merge covers are table:covered-table-cell.

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sheet/SheetRows.h"

namespace sheet {

namespace {

// Streams one table out of content.xml into the row and cell calls inherited from SheetRows.
// OpenOds checks the package and runs Begin, which parses just far enough to find the wanted
// table. From there the parser's events drive everything: Start records what a row or cell
// declares in its attributes, Text gathers displayed characters, and End hands the finished cell
// or row on. Attributes are not there at an element's end, so repeat counts, kind and value wait
// in members between the two. The depth counters tie Start and End together and must change in
// step.
constexpr std::string_view kOffice = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr std::string_view kTable = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr std::string_view kText = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr std::string_view kCalcExtension = "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0";

// A repeat count, 1 when the attribute is missing. from_chars leaves count untouched for text that
// is no number or is too big, so those give 1 as well, and a written 0 is raised to 1: each row or
// cell element stands for at least one.
std::uint64_t CountOf(const char** attributes, std::string_view local) {
    const char* text = Attribute(attributes, kTable, local);
    std::uint64_t count = 1;
    if (text != nullptr) std::from_chars(text, text + std::char_traits<char>::length(text), count);
    return count == 0 ? 1 : count;
}

// Positions advance by the repeat counts, even over cells that are not handed on; rows count from
// 1 and columns from 0.
class OdsSheet final : public SheetRows {
public:
    OdsSheet(std::unique_ptr<ZipPackage> zip, const std::string& sheet)
        : SheetRows(std::move(zip), sheet), wanted_(sheet) {}

    // Parses up to the wanted sheet's start; throws when the file has none.
    void Begin() {
        // The loop stops once the wanted table has started, perhaps with some of its rows already
        // handled in the same step. If it runs out of input instead, names_ holds each sheet
        // passed, which the message then lists.
        Parse("content.xml");
        while (!found_ && !finished_ && ParseSome()) {
        }
        if (found_) return;
        std::string names;
        for (const std::string& s : names_) names += (names.empty() ? "\"" : ", \"") + s + "\"";
        if (names_.empty()) throw TableError(Name() + ": the workbook has no sheet");
        throw TableError(Name() + ": the workbook has no sheet \"" + wanted_ + "\"; its sheets: " + names +
                         " (--sheet takes a name or a number from 1)");
    }

    const std::string& SheetName() const { return chosen_; }

private:
    bool ParseSome() { return ParseMore(); }

    // Called after the sheet's name went into names_, so names_.size() is its position from 1: "2"
    // matches the second table. The whole string must be digits, so "2x" matches by name only; a
    // number too big leaves `number` at 0, which no position equals. An empty wish takes the first
    // sheet.
    bool Wanted(const std::string& name) const {
        if (wanted_.empty()) return true;
        if (name == wanted_) return true;
        std::size_t number = 0;
        return std::from_chars(wanted_.data(), wanted_.data() + wanted_.size(), number).ptr ==
                   wanted_.data() + wanted_.size() &&
               number == names_.size();
    }

    void Start(std::string_view space, std::string_view local, const char** attributes) override {
        if (inTable_ == 0) {
            if (space == kTable && local == "table" && !found_) {
                const char* name = Attribute(attributes, kTable, "name");
                names_.emplace_back(name != nullptr ? name : "");
                if (Wanted(names_.back())) {
                    // A number names the sheet only when no sheet has that name;
                    // sheets after it are not read, so it is taken as found.
                    found_ = true;
                    chosen_ = names_.back();
                    inTable_ = 1;
                    Rename(chosen_);
                }
            }
            return;
        }
        // Counted before the annotation check, because End lowers it before its own check;
        // swapping either order would lose track of where the table ends.
        ++inTable_;
        // A cell's note has paragraphs of its own; while inside it, elements are only counted, so
        // that they add neither text nor line breaks to the cell.
        if (annotation_ > 0) {
            ++annotation_;
            return;
        }
        if (space == kTable && local == "table-row") {
            rowRepeat_ = CountOf(attributes, "number-rows-repeated");
            column_ = 0;
            BeginRow(row_);
        } else if (space == kTable && (local == "table-cell" || local == "covered-table-cell")) {
            inCell_ = true;
            covered_ = local == "covered-table-cell";
            columnRepeat_ = CountOf(attributes, "number-columns-repeated");
            paragraphs_ = 0;
            text_.clear();
            kind_ = CellKind::kText;
            value_.reset();
            const char* type = Attribute(attributes, kOffice, "value-type");
            const char* extension = Attribute(attributes, kCalcExtension, "value-type");
            const std::string_view t = type != nullptr ? type : "";
            // Tested ahead of the declared type, so an error cell keeps its displayed text and
            // takes no value.
            if (extension != nullptr && std::string_view(extension) == "error") {
                kind_ = CellKind::kError;
            } else if (t == "float" || t == "percentage" || t == "currency") {
                // Without the attribute the cell stays text and shows what its paragraphs say.
                const char* value = Attribute(attributes, kOffice, "value");
                if (value != nullptr) {
                    kind_ = CellKind::kNumber;
                    value_ = value;
                }
            } else if (t == "boolean") {
                const char* value = Attribute(attributes, kOffice, "boolean-value");
                kind_ = CellKind::kBoolean;
                value_ = value != nullptr && std::string_view(value) == "true" ? "TRUE" : "FALSE";
            } else if (t == "date" || t == "time") {
                // The kind stays kText: a date is passed on as the attribute's string, not as the
                // displayed form.
                const char* value = Attribute(attributes, kOffice, t == "date" ? "date-value" : "time-value");
                if (value != nullptr) value_ = value;
            } else if (t == "string") {
                if (const char* value = Attribute(attributes, kOffice, "string-value")) value_ = value;
            }
        } else if (!inCell_) {
            return;
        } else if (space == kOffice && local == "annotation") {
            annotation_ = 1;
        } else if (space == kText && local == "p") {
            // The break goes before each paragraph but the first, so "a" and "b" become "a\nb"
            // with none at the end.
            if (paragraphs_++ > 0) text_ += '\n';
        } else if (space == kText && local == "s") {
            const char* count = Attribute(attributes, kText, "c");
            std::size_t blanks = 1;
            if (count != nullptr) std::from_chars(count, count + std::char_traits<char>::length(count), blanks);
            // A run of blanks is written as one element with a count; the cap of 65536 keeps a
            // huge count from taking as much memory.
            text_.append(std::min<std::size_t>(blanks, 1u << 16), ' ');
        } else if (space == kText && local == "tab") {
            text_ += '\t';
        } else if (space == kText && local == "line-break") {
            text_ += '\n';
        }
    }

    void End(std::string_view space, std::string_view local) override {
        if (inTable_ == 0) return;
        if (--inTable_ == 0) {
            finished_ = true;
            EndSheet();
            return;
        }
        // The annotation's own end brings this to 0 and returns too, so the cell around it goes on
        // from there.
        if (annotation_ > 0) {
            --annotation_;
            return;
        }
        if (space == kTable && local == "table-row") {
            EndRow(rowRepeat_);
            // A row at 1 repeated 3 times covers 1 to 3, and the next one begins at 4.
            row_ += rowRepeat_;
        } else if (space == kTable && (local == "table-cell" || local == "covered-table-cell")) {
            inCell_ = false;
            EndCell();
            column_ += columnRepeat_;
        }
    }

    void Text(std::string_view text) override {
        // Characters before the cell's first paragraph, such as indentation in the XML, are not
        // part of its text.
        if (inTable_ > 0 && inCell_ && annotation_ == 0 && paragraphs_ > 0) text_ += text;
    }

    void EndCell() {
        if (covered_) return;  // under a merge: the merged cell holds the value
        std::string_view text = text_;
        // Numbers and booleans have value_ set by Start; errors never do.
        if (kind_ == CellKind::kNumber || kind_ == CellKind::kBoolean || value_) text = *value_;
        // Comes before the column limit, so that a long repeated run of empty filler cells is
        // passed over instead of refused. Errors are kept even when blank.
        if (kind_ == CellKind::kText && text.find_first_not_of(" \t") == std::string_view::npos) return;
        if (column_ + columnRepeat_ > kMostColumns) AddCell(kMostColumns, kind_, text);  // refused there
        // At column 2 with a count of 3 this fills 2, 3 and 4; End then moves column_ to 5.
        for (std::uint64_t k = 0; k < columnRepeat_; ++k) AddCell(column_ + k, kind_, text);
    }

    std::string wanted_;
    std::string chosen_;
    std::vector<std::string> names_;
    bool found_ = false;
    bool finished_ = false;
    int inTable_ = 0;  // depth inside the wanted table, 0 outside it
    // Depth inside a cell's annotation, 0 outside one.
    int annotation_ = 0;
    bool inCell_ = false;
    bool covered_ = false;
    std::uint64_t row_ = 1;
    std::uint64_t rowRepeat_ = 1;
    std::uint64_t column_ = 0;
    std::uint64_t columnRepeat_ = 1;
    int paragraphs_ = 0;
    std::string text_;
    CellKind kind_ = CellKind::kText;
    // Set when an attribute gives the value; it then wins over text_, even if it is an empty
    // string.
    std::optional<std::string> value_;
};

}  // namespace

// Looks into the package before ownership moves to the sheet, and runs Begin before returning, so
// a missing sheet is reported here and not at the first read.
std::unique_ptr<TableSource> OpenOds(std::unique_ptr<ZipPackage> zip, const std::string& sheet) {
    if (!zip->Has("content.xml")) {
        const bool xlsx = zip->Has("xl/workbook.xml") || zip->Has("_rels/.rels");
        throw TableError(zip->Name() + ": the file is no ODS workbook" +
                         (xlsx ? std::string(" (it is an XLSX one: --format xlsx)") : std::string()));
    }
    auto source = std::make_unique<OdsSheet>(std::move(zip), sheet);
    source->Begin();
    return source;
}

}  // namespace sheet
