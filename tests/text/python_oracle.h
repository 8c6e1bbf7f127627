// Expected values that Python computes at test time from the scripts of
// tests/text/oracles, run with the test's environment (TZ, LANG):
// oracle::Rows reads tables of hexadecimal fields, one case per line ("-"
// for a null result); RunOracle hands back everything a script wrote, which
// OracleLines splits into lines and OracleRecords reads as fixed-width
// records. A script that cannot run or fails fails the calling test.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace oracle {

using Row = std::vector<std::optional<std::string>>;

inline std::optional<std::string> Unhex(const std::string& field) {
    if (field == "-") return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i + 1 < field.size(); i += 2) out += static_cast<char>(std::stoi(field.substr(i, 2), nullptr, 16));
    return out;
}

// The rows that script (a file of tests/text/oracles) prints with args.
inline std::vector<Row> Rows(const std::string& script, const std::string& args = "") {
    const std::string command = "python3 " PYVRQ_TEXT_ORACLES "/" + script + " " + args;
    std::vector<Row> rows;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return rows;
    }
    std::string line;
    int c;
    while ((c = std::fgetc(pipe)) != EOF) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        Row row;
        std::size_t at = 0;
        while (at <= line.size()) {
            std::size_t blank = line.find(' ', at);
            if (blank == std::string::npos) blank = line.size();
            row.push_back(Unhex(line.substr(at, blank - at)));
            at = blank + 1;
        }
        rows.push_back(std::move(row));
        line.clear();
    }
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << command << " failed";
    EXPECT_FALSE(rows.empty()) << command << " printed nothing";
    return rows;
}

}  // namespace oracle

inline std::string RunOracle(const std::string& script, const std::string& args = "") {
    const std::string command = "python3 -I " PYVRQ_TEXT_ORACLES "/" + script + " " + args;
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
