// Running a test body in a forked child of the test program.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

// Runs body in a forked child and returns its wait status.
template <typename Body>
int InChild(Body body) {
    pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return status;
}
