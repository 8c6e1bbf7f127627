// The Python loopback test server (tests/peer) in a child process, driven
// line by line through tests/net/peer_driver.py.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace nettest {

// Runs a Python script as a child process, with one pipe to its standard input and one from its
// standard output, and trades text lines with it. The constructor waits for the child's first
// line, so the port is settled before the object can be used. After that each command is one line
// written and one line read back, so calls must not overlap. The destructor asks the child to quit
// and then reaps it.
class PeerProcess {
public:
    // Users as "name:password".
    explicit PeerProcess(const std::vector<std::string>& users) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            if (::chdir(PYVRQ_SOURCE_DIR) != 0) ::_exit(127);
            std::vector<std::string> args = {"python3", "-u", "tests/net/peer_driver.py"};
            args.insert(args.end(), users.begin(), users.end());
            // argv holds pointers into the strings of args, so args must be complete by now;
            // adding to it later could move them.
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::setenv("PYTHONPATH", PYVRQ_SOURCE_DIR, 1);
            ::execvp("python3", argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
        const std::string first = read_line();
        if (first.rfind("port ", 0) == 0) port_ = std::stoi(first.substr(5));
    }
    ~PeerProcess() {
        if (to_ >= 0) {
            command("quit");
            ::close(to_);
        }
        if (from_ >= 0) ::close(from_);
        if (pid_ > 0) {
            // 100 polls 50 ms apart give the child about five seconds to exit by itself before it
            // is killed.
            for (int i = 0; i < 100; ++i) {
                if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
                ::usleep(50000);
            }
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // 0 when the server did not start.
    int port() const { return port_; }

    // Sends one command line; the answer line (empty after ten seconds).
    std::string command(const std::string& line) {
        const std::string text = line + "\n";
        if (::write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
        return line == "quit" ? std::string() : read_line();
    }

private:
    // The ten-second limit starts anew for each byte, not for the line. A timeout, an error or the
    // end of the stream drops the part already read and gives an empty string.
    std::string read_line() {
        std::string line;
        for (;;) {
            pollfd p{from_, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) return {};
            char c;
            if (::read(from_, &c, 1) != 1) return {};
            if (c == '\n') return line;
            line += c;
        }
    }

    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    int port_ = 0;
};

}  // namespace nettest
