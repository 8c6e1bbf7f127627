// The runtime log of today under a data directory, for tests that check the
// lines a unit writes.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "services/vrq.h"

inline std::string TodaysLog(const std::filesystem::path& data) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[32];
    std::snprintf(name, sizeof name, "%04d-%02d-%02d.log", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    std::ifstream in(data / "log" / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What today's runtime log under the process's data directory received
// since construction.
class LogFileWatch {
public:
    LogFileWatch() : mark_(Text().size()) {}
    std::string Added() const {
        const std::string all = Text();
        return all.size() > mark_ ? all.substr(mark_) : std::string();
    }

private:
    static std::string Text() { return TodaysLog(VRQ_DataDirectory()); }
    std::size_t mark_;
};
