// Runs a test body under each host locale the text functions must ignore:
// C, C.UTF-8, and the Latin-1 and Turkish locales that `./dev setup`
// generates (Latin-1 folds GBK bytes as letters; Turkish upper-cases 'i' to
// a letter outside ASCII).
#pragma once

#include <clocale>
#include <string>

#include <gtest/gtest.h>

inline constexpr const char* kTestLocales[] = {"C", "C.UTF-8", "de_DE.ISO-8859-1", "tr_TR.UTF-8"};

// Calls body() once per locale with LC_ALL switched to it, then restores
// the locale the test started with.
template <class F>
void ForEachLocale(F&& body) {
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    for (const char* name : kTestLocales) {
        if (!std::setlocale(LC_ALL, name)) {
            ADD_FAILURE() << "the locale " << name << " is missing: run ./dev setup";
            continue;
        }
        SCOPED_TRACE(std::string("locale ") + name);
        body();
    }
    std::setlocale(LC_ALL, saved.c_str());
}
