// Tables of expected values that Python writes at test time: a script of
// tests/text/oracles prints one case per line, its fields in hexadecimal
// separated by blanks ("-" for a null result), and the test checks the
// runtime against each row.
#pragma once

#include <cstdio>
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
