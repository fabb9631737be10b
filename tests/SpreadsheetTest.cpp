// A statement typed into a spreadsheet, saved as text by LibreOffice Calc and
// by Gnumeric's ssconvert the ways users save it, under a Russian and an
// English locale, and imported: every export must give the typed records.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "statement/Cp1251.h"
#include "statement/StatementFile.h"
#include "tests/Locales.h"
#include "tests/Skip.h"
#include "tests/Support.h"

namespace fs = std::filesystem;

namespace {

using statement::support::MakeUtf8Locale;
using statement::support::RunCapturing;
using statement::support::ScratchFolder;
using statement::support::Slurp;

// Checks the import against files that real spreadsheet programs write. kTable is the one source:
// FlatSpreadsheet and FlatWorkbook render it as OpenDocument XML, soffice and ssconvert turn that
// into text files or workbooks, statement-tool imports those into s.dat, and ExpectRecords
// compares the bytes with TableRecords. The first test expects the typed amounts and the second
// those of a formula, so TableRecords takes the amount as a function. Conversions run in list
// order, because Gnumeric reads an ODS file that Calc made earlier in the list.
struct Typed {
    int number;
    const char* name;
    int grade;
    const char* gradeStyle;  // the cell's number format, "" for none
    double coefficient;
    double accrued;
    const char* accruedStyle;
};

// Formats that make the shown text differ from the raw one: a decimal on a
// whole number ("5,0") and grouping ("1 234 567,50", "−1 500,00").
const Typed kTable[] = {
    {1, "Иванов Иван", 5, "one-decimal", 1.5, 1234567.5, "grouped"},
    {2, "Рога; \"и\", копыта", 12, "", 2.25, -1500, "grouped"},
    {3, "Ёлкина Ж.", 3, "", 0.125, 72000, ""},
    {4, "Smith, J.", 18, "one-decimal", 10, 0, ""},
};

// The statement file an import of kTable writes, each amount `accrued`.
std::vector<std::string> TableRecords(double (*accrued)(const Typed&)) {
    // The wanted records go through the same encoding as a file and are split again, so they
    // compare with an import byte for byte.
    std::vector<statement::TStatementRecord> records;
    for (const Typed& t : kTable)
        records.push_back(statement::support::Named(
            t.name, {.Number = t.number, .Grade = t.grade, .Coefficient = t.coefficient, .Accrued = accrued(t)}));
    return statement::support::RecordsOf(statement::support::Encoded(records));
}

// The records of `bytes`, shown as a load shows them where they differ.
void ExpectRecords(const std::string& bytes, const std::vector<std::string>& wanted) {
    const std::vector<std::string> got = statement::support::RecordsOf(bytes);
    // The size is checked before got is indexed: kTable's four rows need exactly four records. A
    // failed ASSERT leaves this function only, and the calling test goes on to its next file.
    ASSERT_EQ(bytes.size(), wanted.size() * statement::kRecordSize);
    for (std::size_t i = 0; i < wanted.size(); ++i)
        EXPECT_EQ(got[i], wanted[i]) << "row " << i + 1 << ": " << statement::support::ShownRecord(got[i])
                                     << "\nwanted " << statement::support::ShownRecord(wanted[i]);
}

std::string Escaped(const std::string& text) {
    std::string out;
    // Going byte by byte is sound for UTF-8, as the bytes of a Cyrillic letter never equal an
    // ASCII character. The ampersands this adds are not escaped again, since they go to out and
    // not to text.
    for (const char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

std::string Cell(const std::string& text) {
    return "<table:table-cell office:value-type=\"string\"><text:p>" + Escaped(text) + "</text:p></table:table-cell>";
}
std::string Cell(double value, const std::string& style) {
    char number[64];
    // 17 significant digits bring any double back exactly, and the longest result, 24 characters,
    // fits the buffer. 1234567.5 prints as it stands.
    std::snprintf(number, sizeof number, "%.17g", value);
    // The cell holds a value and no text, which leaves the shown form to the style and the program
    // that opens it.
    return std::string("<table:table-cell office:value-type=\"float\" office:value=\"") + number + "\"" +
           (style.empty() ? "" : " table:style-name=\"" + style + "\"") + "/>";
}

// The typed table as a flat OpenDocument spreadsheet: values with types
// and formats, as a user leaves them after typing.
std::string FlatSpreadsheet() {
    std::string rows = "<table:table-row>" + Cell("№") + Cell("ФИО") + Cell("Разряд") + Cell("Коэф. ставки") +
                       Cell("Начислено") + "</table:table-row>\n";
    for (const Typed& t : kTable) {
        rows += "<table:table-row>" + Cell(t.number, "") + Cell(t.name) + Cell(t.grade, t.gradeStyle) +
                Cell(t.coefficient, "") + Cell(t.accrued, t.accruedStyle) + "</table:table-row>\n";
    }
    // The style names must match the words in kTable: "grouped" gives two decimals with grouping,
    // "one-decimal" shows a grade of 5 with one decimal.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:automatic-styles>
<number:number-style style:name="N1"><number:number number:decimal-places="2" number:min-decimal-places="2"
 number:min-integer-digits="1" number:grouping="true"/></number:number-style>
<number:number-style style:name="N2"><number:number number:decimal-places="1" number:min-decimal-places="1"
 number:min-integer-digits="1"/></number:number-style>
<style:style style:name="grouped" style:family="table-cell" style:data-style-name="N1"/>
<style:style style:name="one-decimal" style:family="table-cell" style:data-style-name="N2"/>
</office:automatic-styles>
<office:body><office:spreadsheet><table:table table:name="Sheet1">
)" + rows + "</table:table></office:spreadsheet></office:body></office:document>\n";
}

class Spreadsheet : public statement::support::FolderTest {
protected:
    Spreadsheet() : FolderTest("statement-spreadsheet-test") {}

    // Runs `command` in the folder under `locale` (made in the folder's own
    // LOCPATH), with nothing else of the environment but the sanitizers'
    // suppressions; whether it succeeded.
    bool Shell(const std::string& locale, const std::string& command) const {
        // The outer shell expands PATH and LSAN_OPTIONS before env -i empties the environment.
        // HOME points into the test's folder, so the user's own settings neither affect the
        // programs nor get changed.
        const std::string line = "cd " + dir.string() +
                                 " && env -i PATH=\"$PATH\" LSAN_OPTIONS=\"$LSAN_OPTIONS\" HOME=" + dir.string() +
                                 " LOCPATH=" + Path("loc") + " LANG=" + locale + " LC_ALL=" + locale + " " + command +
                                 " >" + Path("log") + " 2>&1";
        // Zero means a normal exit with status 0. Commands of two steps are joined by &&, so a
        // failed conversion is not hidden by the mv after it.
        return std::system(line.c_str()) == 0;
    }
};

TEST_F(Spreadsheet, EveryExportImportsToTheTypedRecords) {
    SKIP_UNLESS_TOOL("soffice", "libreoffice-calc") << "LibreOffice Calc's exports untested";
    SKIP_UNLESS_TOOL("ssconvert", "gnumeric") << "Gnumeric's exports untested";
    // This also builds the two locales in the folder that Shell passes as LOCPATH, so it has to
    // come before the first Shell call.
    SKIP_UNLESS_PROVIDED(MakeUtf8Locale(dir / "loc", "ru_RU") && MakeUtf8Locale(dir / "loc", "en_US"),
                         "ru_RU and en_US from localedef", "locales")
        << "the exports untested";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // soffice reads it.
    std::ofstream(Path("typed.fods")) << FlatSpreadsheet();

    struct Export {
        std::string name;     // of the file to import
        std::string command;  // makes it from typed.fods or typed.ods
    };
    for (const std::string language : {"ru_RU", "en_US"}) {
        SCOPED_TRACE(language);
        const std::string locale = language + ".UTF-8";
        // Calc gets a profile of its own for each language, so settings from one run do not carry
        // over to the next. Path is absolute, which gives the URL its third slash.
        const std::string profile = "-env:UserInstallation=file://" + Path("profile-" + language);
        // Calc's text filter: delimiter, quote, character set, first line,
        // (import only), language, quote all text, (import only), as shown.
        const auto calc = [&](const std::string& out, const std::string& options) {
            // Calc names its result typed.csv whatever the options, so it goes to a separate
            // folder and is then moved: calc-raw.tsv starts as calc-calc-raw.tsv/typed.csv. The
            // filter is quoted for its spaces and parentheses, and timeout ends a conversion that
            // hangs.
            const std::string folder = "calc-" + out;
            return "timeout 300 soffice --headless " + profile + " --convert-to 'csv" +
                   (options.empty() ? "" : ":Text - txt - csv (StarCalc):" + options) + "' --outdir " + folder +
                   " typed.fods && mv " + folder + "/typed.csv " + out;
        };
        const auto gnumeric = [&](const std::string& out, const std::string& options) {
            return "timeout 300 ssconvert " +
                   (options.empty() ? "" : "-T Gnumeric_stf:stf_assistant -O '" + options + "' ") + "typed.ods " + out;
        };
        // Calc takes the delimiter as a character code, Gnumeric as the character itself: 59 is
        // the semicolon, 44 the comma. The second name in kTable holds both of them and quotes
        // too, so its field needs quoting in either language.
        const std::string csvDelimiter = language == "ru_RU" ? "59" : "44";
        const std::string gnumericDelimiter = language == "ru_RU" ? ";" : ",";
        // The shown and raw variants differ in whether cells are written as formatted or as
        // stored, so a grade can arrive as "5,0" or as "5". typed.ods must stay ahead of the
        // Gnumeric entries, which read it.
        const std::vector<Export> exports = {
            // The save dialog's defaults ("," and UTF-8, as shown); with no
            // options at all the headless conversion writes Cyrillic as "?",
            // which no reader can undo.
            {"calc-default.csv", calc("calc-default.csv", "44,34,76,1,,0,false,true,true")},
            {"calc-shown.csv", calc("calc-shown.csv", csvDelimiter + ",34,76,1,,0,false,true,true")},
            {"calc-raw.csv", calc("calc-raw.csv", csvDelimiter + ",34,76,1,,0,false,true,false")},
            {"calc-quoted.csv", calc("calc-quoted.csv", csvDelimiter + ",34,76,1,,0,true,true,true")},
            {"calc-shown.tsv", calc("calc-shown.tsv", "9,34,76,1,,0,false,true,true")},
            {"calc-raw.tsv", calc("calc-raw.tsv", "9,34,76,1,,0,false,true,false")},
            {"calc-unicode.txt", calc("calc-unicode.txt", "9,34,65535,1,,0,false,true,true")},
            {"typed.ods", "timeout 300 soffice --headless " + profile + " --convert-to ods typed.fods"},
            {"gnumeric-default.csv", gnumeric("gnumeric-default.csv", "")},
            {"gnumeric-shown.csv",
             gnumeric("gnumeric-shown.csv", "separator=" + gnumericDelimiter + " format=preserve")},
            {"gnumeric-raw.csv", gnumeric("gnumeric-raw.csv", "separator=" + gnumericDelimiter + " format=raw")},
            {"gnumeric-shown.tsv", gnumeric("gnumeric-shown.tsv", "separator=\"\t\" format=preserve")},
            {"gnumeric-raw.tsv", gnumeric("gnumeric-raw.tsv", "separator=\"\t\" format=raw")},
        };
        for (const Export& e : exports) {
            SCOPED_TRACE(e.name);
            ASSERT_TRUE(Shell(locale, e.command)) << e.command << "\n" << Slurp(Path("log"));
            // An intermediate file for ssconvert, not an export to import.
            if (e.name == "typed.ods") continue;
            // Imported as its user would: under the same locale, the name
            // telling CSV from TSV.
            fs::remove(Path("s.dat"));
            // With the old s.dat removed, the comparison below can see only what this import
            // wrote.
            const std::string args = std::string(STATEMENT_TOOL) + " import " + e.name + " s.dat";
            ASSERT_TRUE(Shell(locale, args)) << Slurp(Path("log")) << "\n" << Slurp(Path(e.name));
            SCOPED_TRACE(Slurp(Path(e.name)));
            ExpectRecords(Slurp(Path("s.dat")), TableRecords([](const Typed& t) { return t.accrued; }));
        }
    }
}

// The typed table as a user lays it out in a workbook: a merged title row
// above the header, a hidden column, a date column, a blank row, the
// amount a formula of the grade with a currency format.
std::string FlatWorkbook() {
    const auto wide = [](const std::string& text) {
        // One real cell and six covered ones make seven, the width of the header row.
        return "<table:table-cell table:number-columns-spanned=\"7\" office:value-type=\"string\"><text:p>" +
               Escaped(text) +
               "</text:p></table:table-cell><table:covered-table-cell table:number-columns-repeated=\"6\"/>";
    };
    std::string rows = "<table:table-row>" + wide("Ведомость начисления заработной платы.") + "</table:table-row>\n";
    rows += "<table:table-row>" + Cell("№") + Cell("Отдел") + Cell("ФИО") + Cell("Разряд") + Cell("Коэф. ставки") +
            Cell("Начислено") + Cell("Дата приёма") + "</table:table-row>\n";
    // The sheet row of the next record, counted from 1: the title takes row 1 and the header row
    // 2.
    int line = 3;
    for (const Typed& t : kTable) {
        // The blank row goes in after the first record and is counted, so the records sit in rows
        // 3, 5, 6 and 7. Uncounted, it would make the second record's formula point at the blank
        // row 4.
        if (line == 4) {
            rows += "<table:table-row><table:table-cell table:number-columns-repeated=\"7\"/></table:table-row>\n";
            ++line;
        }
        // D is the grade's column, the fourth in the header, so moving columns means changing this
        // letter.
        const std::string grade = "[.D" + std::to_string(line) + "]";
        // The formula is stored with its result, 5000 for a grade of 5; the typed amount is not
        // used here. The row number also serves as the month, 2024-03-15 for row 3, and must stay
        // a single digit, which holds for up to six records.
        rows += "<table:table-row>" + Cell(t.number, "") + Cell("цех") + Cell(t.name) + Cell(t.grade, t.gradeStyle) +
                Cell(t.coefficient, "") + "<table:table-cell table:style-name=\"money\" table:formula=\"of:=" + grade +
                "*1000\" office:value-type=\"currency\" office:currency=\"RUB\" office:value=\"" +
                std::to_string(t.grade * 1000) + "\"/>" +
                "<table:table-cell office:value-type=\"date\" office:date-value=\"2024-0" + std::to_string(line) +
                "-15\" table:style-name=\"day\"/></table:table-row>\n";
        ++line;
    }
    // The column entries add up to the rows' seven: one shown, one collapsed, which hides "Отдел",
    // and five more. The money style adds grouping and a currency sign to the shown amount, while
    // the stored value stays a plain number.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"
 xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:automatic-styles>
<number:number-style style:name="N2"><number:number number:decimal-places="1" number:min-decimal-places="1"
 number:min-integer-digits="1"/></number:number-style>
<number:currency-style style:name="N3"><number:number number:decimal-places="2" number:min-decimal-places="2"
 number:min-integer-digits="1" number:grouping="true"/><number:text> </number:text><number:currency-symbol>₽</number:currency-symbol></number:currency-style>
<number:date-style style:name="N4"><number:day number:style="long"/><number:text>.</number:text><number:month number:style="long"/><number:text>.</number:text><number:year number:style="long"/></number:date-style>
<style:style style:name="one-decimal" style:family="table-cell" style:data-style-name="N2"/>
<style:style style:name="grouped" style:family="table-cell" style:data-style-name="N2"/>
<style:style style:name="money" style:family="table-cell" style:data-style-name="N3"/>
<style:style style:name="day" style:family="table-cell" style:data-style-name="N4"/>
<style:style style:name="hidden" style:family="table-column"><style:table-column-properties style:column-width="2cm"/></style:style>
</office:automatic-styles>
<office:body><office:spreadsheet><table:table table:name="Лист1">
<table:table-column/><table:table-column table:visibility="collapse"/><table:table-column table:number-columns-repeated="5"/>
)" + rows + "</table:table></office:spreadsheet></office:body></office:document>\n";
}

// The workbook saved as XLSX and ODS by Calc under a Russian and an English
// locale and by Gnumeric, each imported to the typed records: the amounts
// as the formula computes them from the typed grades.
TEST_F(Spreadsheet, EveryWorkbookImportsToTheTypedRecords) {
    SKIP_UNLESS_TOOL("soffice", "libreoffice-calc") << "LibreOffice Calc's workbooks untested";
    SKIP_UNLESS_TOOL("ssconvert", "gnumeric") << "Gnumeric's workbooks untested";
    SKIP_UNLESS_PROVIDED(MakeUtf8Locale(dir / "loc", "ru_RU") && MakeUtf8Locale(dir / "loc", "en_US"),
                         "ru_RU and en_US from localedef", "locales")
        << "the workbooks untested";
    std::ofstream(Path("typed.fods")) << FlatWorkbook();
    for (const std::string language : {"ru_RU", "en_US"}) {
        SCOPED_TRACE(language);
        const std::string locale = language + ".UTF-8";
        const std::string profile = "-env:UserInstallation=file://" + Path("profile-" + language);
        const std::string calc = "timeout 300 soffice --headless " + profile + " --convert-to ";
        // Both Gnumeric entries convert calc.ods, so they must follow it. Calc names its results
        // after typed.fods, hence the moves.
        const std::vector<std::pair<std::string, std::string>> workbooks = {
            {"calc.xlsx", calc + "xlsx typed.fods && mv typed.xlsx calc.xlsx"},
            {"calc.ods", calc + "ods typed.fods && mv typed.ods calc.ods"},
            {"gnumeric.xlsx", "timeout 300 ssconvert calc.ods gnumeric.xlsx"},
            {"gnumeric.ods", "timeout 300 ssconvert calc.ods gnumeric.ods"},
        };
        for (const auto& [name, command] : workbooks) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(Shell(locale, command)) << command << "\n" << Slurp(Path("log"));
            // The reader's locale varies apart from the writer's, since a workbook stores numbers
            // as values and must import alike under both. That makes sixteen imports: two writing
            // languages, four workbooks, two readers.
            for (const std::string reader : {"ru_RU", "en_US"}) {
                fs::remove(Path("s.dat"));
                ASSERT_TRUE(Shell(reader + ".UTF-8", std::string(STATEMENT_TOOL) + " import " + name + " s.dat"))
                    << Slurp(Path("log"));
                // Shell overwrites the log, so it holds this import's output alone, both streams
                // together. The match is exact: the title is reported at row 1, the two extra
                // columns at row 2, and the blank row brings no message. A mismatch here still
                // lets the records be compared.
                EXPECT_EQ(Slurp(Path("log")), "statement-tool: " + name +
                                                  ":Лист1:1: a title above the header, left out\n"
                                                  "statement-tool: " +
                                                  name +
                                                  ":Лист1:2: columns \"Отдел\", \"Дата приёма\" are not the "
                                                  "statement's and are left out\n"
                                                  "Данные из таблицы успешно записаны в файл!\n");
                // The amount is the workbook's formula, the grade × 1000.
                ExpectRecords(Slurp(Path("s.dat")), TableRecords([](const Typed& t) { return t.grade * 1000.0; }));
            }
        }
    }
}

}  // namespace
