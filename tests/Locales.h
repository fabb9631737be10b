#pragma once
// Locales for tests, compiled from the system's locale sources into a folder
// of the test's own: the machine need not have generated them. Point LOCPATH
// at the folder to use them.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace statement::support {

// Compiles `name` (such as "ru_RU") in UTF-8 as DIR/name.UTF-8; returns
// whether it could.
inline bool MakeUtf8Locale(const std::filesystem::path& dir, const std::string& name) {
    std::filesystem::create_directories(dir);
    const std::string command =
        "localedef -i " + name + " -f UTF-8 '" + (dir / (name + ".UTF-8")).string() + "' >/dev/null 2>&1";
    // localedef reports warnings with status 1 and still writes the locale.
    const int status = std::system(command.c_str());
    return status != -1 && std::filesystem::exists(dir / (name + ".UTF-8") / "LC_NUMERIC");
}

}  // namespace statement::support
