// Reading what the runtime wrote to today's log file during a test.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "services/vrq.h"

// Everything the runtime's log file holds today.
inline std::string TodaysLogText() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[32];
    std::snprintf(name, sizeof name, "%04d-%02d-%02d.log", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    std::ifstream in(std::string(VRQ_DataDirectory()) + "/log/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// What the log received since construction.
class LogWatch {
public:
    LogWatch() : mark_(TodaysLogText().size()) {}
    std::string Added() const {
        std::string all = TodaysLogText();
        return all.size() > mark_ ? all.substr(mark_) : std::string();
    }

private:
    std::size_t mark_;
};
