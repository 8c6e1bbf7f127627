// The HTTP push/pull echo peer as a program, for the Python benchmarks:
// prints its port on 127.0.0.1 on the first line of standard output, then
// serves until its standard input ends.
#include <cstdio>
#include <iostream>
#include <string>

#include "http_echo_peer.h"

int main() {
    HttpEchoPeer peer;
    std::printf("%d\n", peer.port());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
