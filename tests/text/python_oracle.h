// Expected values computed by Python at test time. RunOracle runs one of the
// scripts in tests/text/oracle with the test's environment (TZ, LANG) and
// hands back everything it wrote to standard output; a script that cannot
// run or fails fails the calling test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifndef PYVRQ_ORACLE_DIR
#error "PYVRQ_ORACLE_DIR names the folder of the Python oracle scripts"
#endif

inline std::string RunOracle(const std::string& script, const std::string& args = "") {
    const std::string command = "python3 -I " PYVRQ_ORACLE_DIR "/" + script + " " + args;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return {};
    }
    std::string out;
    char buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    const int status = ::pclose(pipe);
    if (status != 0) {
        ADD_FAILURE() << command << " ended with status " << status;
        return {};
    }
    return out;
}

// The oracle's output read as little-endian fixed-width records.
template <typename T>
std::vector<T> OracleRecords(const std::string& bytes) {
    std::vector<T> records(bytes.size() / sizeof(T));
    if (!records.empty()) std::memcpy(records.data(), bytes.data(), records.size() * sizeof(T));
    return records;
}

// The oracle's output split into lines.
inline std::vector<std::string> OracleLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.emplace_back(text, start, end - start);
        start = end + 1;
    }
    return lines;
}
