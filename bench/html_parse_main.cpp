// Parses an HTML file (UTF-8) into a document tree the given number of times
// and prints the best time in seconds: the conversion to wide text, the
// parse and the destruction of the tree. Used by html_parse_bench.py.
//
//     pyvrq_html_parse FILE [REPEAT]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "documents/html/html_parser.h"
#include "text/charset.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [REPEAT]\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string page = bytes.str();
    const int repeat = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    double best = 1e30;
    std::size_t nodes = 0;
    for (int i = 0; i < repeat; ++i) {
        auto start = std::chrono::steady_clock::now();
        HtmlParser::THtmlParser parser;
        HtmlParser::TDocument* doc = parser.parseString(UTF8ToUnicode(page));
        nodes = doc->ChildNodes.size();
        delete doc;
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    std::printf("%.6f %zu\n", best, nodes);
    return 0;
}
