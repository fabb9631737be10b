#pragma once
// Reading a workbook back for the tests and the fuzz target, through other
// code than the writer's: minizip's unzip, which checks every entry against
// its CRC-32, and expat, which parses every part.

#include <expat.h>
#include <unzip.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace statement::support {

struct ZipEntry {
    std::string name;
    std::string data;
};

// The entries of the zip at `path`, in order; empty with `error` set when
// it cannot be read or an entry's bytes do not match its CRC-32.
inline std::vector<ZipEntry> UnzipAll(const std::string& path, std::string& error) {
    std::vector<ZipEntry> entries;
    unzFile zip = unzOpen64(path.c_str());
    if (zip == nullptr) {
        error = "not a zip";
        return {};
    }
    for (int at = unzGoToFirstFile(zip); at == UNZ_OK; at = unzGoToNextFile(zip)) {
        unz_file_info64 info{};
        char name[512];
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
            unzOpenCurrentFile(zip) != UNZ_OK) {
            error = "an unreadable entry";
            break;
        }
        ZipEntry& entry = entries.emplace_back();
        entry.name = name;
        char buffer[1 << 16];
        for (int n; (n = unzReadCurrentFile(zip, buffer, sizeof buffer)) != 0;) {
            if (n < 0) {
                error = entry.name + ": damaged data (" + std::to_string(n) + ")";
                break;
            }
            entry.data.append(buffer, static_cast<std::size_t>(n));
        }
        const int closed = unzCloseCurrentFile(zip);
        if (error.empty() && closed != UNZ_OK)
            error = entry.name + (closed == UNZ_CRCERROR ? ": bad CRC" : ": bad end");
        if (error.empty() && entry.data.size() != info.uncompressed_size) error = entry.name + ": wrong size";
        if (!error.empty()) break;
    }
    unzClose(zip);
    if (!error.empty()) entries.clear();
    return entries;
}

// A part's text by its name; empty where it is missing.
inline std::string PartOf(const std::vector<ZipEntry>& entries, std::string_view name) {
    for (const ZipEntry& entry : entries)
        if (entry.name == name) return entry.data;
    return {};
}

// The file format's escapes of characters XML cannot hold, "_xHHHH_",
// decoded, as a reader that follows the format decodes them: "_x005F_"
// gives back a "_".
inline std::string DecodeEscapes(std::string_view text) {
    auto hex = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                      : -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i + 7 <= text.size() && text[i] == '_' && text[i + 1] == 'x' && text[i + 6] == '_') {
            int code = 0;
            bool ok = true;
            for (std::size_t k = 2; k < 6; ++k) {
                const int digit = hex(text[i + k]);
                ok = ok && digit >= 0;
                code = code * 16 + digit;
            }
            if (ok && code < 0x80) {
                out += static_cast<char>(code);
                i += 6;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// One cell of a sheet: its reference, its attributes, and its value: the
// number's text, or the inline string's text with XML's entities and the
// file format's escapes decoded.
struct SheetCell {
    std::string ref;
    std::map<std::string, std::string> attributes;
    std::string value;
};

// Parses `xml` with expat: false, `error` set, where it is not well formed.
// With `cells`, a worksheet's cells are gathered into it.
inline bool ParseXml(std::string_view xml, std::string& error, std::vector<SheetCell>* cells = nullptr) {
    struct State {
        std::vector<SheetCell>* cells;
        bool inValue = false;
        std::string text;
    } state{cells, false, {}};
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char* name, const XML_Char** attributes) {
            auto& s = *static_cast<State*>(data);
            const std::string_view element = name;
            if (s.cells == nullptr) return;
            if (element == "c") {
                SheetCell& cell = s.cells->emplace_back();
                for (const XML_Char** a = attributes; *a != nullptr; a += 2) cell.attributes[a[0]] = a[1];
                cell.ref = cell.attributes["r"];
            } else if ((element == "v" || element == "t") && !s.cells->empty()) {
                s.inValue = true;
                s.text.clear();
            }
        },
        [](void* data, const XML_Char* name) {
            auto& s = *static_cast<State*>(data);
            const std::string_view element = name;
            if (s.inValue && (element == "v" || element == "t")) {
                s.cells->back().value = element == "t" ? DecodeEscapes(s.text) : s.text;
                s.inValue = false;
            }
        });
    XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* text, int size) {
        auto& s = *static_cast<State*>(data);
        if (s.inValue) s.text.append(text, static_cast<std::size_t>(size));
    });
    const bool ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
    if (!ok) {
        error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                std::to_string(XML_GetCurrentLineNumber(parser));
    }
    XML_ParserFree(parser);
    return ok;
}

}  // namespace statement::support
