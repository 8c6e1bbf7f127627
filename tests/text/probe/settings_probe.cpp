// Prints the process-wide format settings this process built while it
// loaded, and the name of its process locale, as "Field=value" lines; the
// settings tests run it under different LANG values.
#include <cstdio>

#include "tests/text/settings_dump.h"

int main() {
    for (const auto& [field, value] : DumpSettings(GlobalFormatSet))
        std::printf("%s=%s\n", field.c_str(), value.c_str());
    std::printf("LocaleName=%s\n", HexOf(UTF8CompareLocaleName()).c_str());
    std::printf("HaveLocale=%d\n", UTF8CompareLocale() != nullptr);
    return 0;
}
