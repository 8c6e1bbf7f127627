// The scheduled-exit thread and the host hook lookup. Exits happen in
// forked children.
#include "services/exit_thread.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/runtime/in_child.h"

namespace {

TEST(ExitThread, ScheduledExitEndsTheProcessWith255) {
    ASSERT_TRUE(MustExit()) << "a console process may be ended";
    int status = InChild([] {
        VRQInitThread thread;
        CalloutExitProcess(1);
        if (!ExitRequested()) _exit(7);
        // The exit thread ends the process; this child never returns.
        for (;;) pause();
    });
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 255);
}

TEST(ExitThread, StoppingEndsTheThreadWithoutEndingTheProcess) {
    // Idle: never asked to exit.
    {
        VRQInitThread thread;
        EXPECT_NE(ExitThreadId(), pthread_t{});
        VRQInitThread second;  // one thread per process
        VRQInitThread::stop();
        EXPECT_EQ(ExitThreadId(), pthread_t{});
    }
    // Stopped during a long delay, and a zero delay schedules nothing: the
    // child ends by itself with 0 (a stop that waited out the delay would
    // outlast the test's time limit).
    int status = InChild([] {
        VRQInitThread thread;
        CalloutExitProcess(0);
        CalloutExitProcess(3600);
        VRQpluginInitThreadExit();
        if (ExitThreadId() != pthread_t{}) _exit(8);
    });
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // A thread can start again after a stop.
    VRQInitThread again;
    EXPECT_NE(ExitThreadId(), pthread_t{});
}

TEST(ExitThread, AForkedChildHasNoneOfItsParentsAndExitsNormally) {
    VRQInitThread thread;
    ASSERT_NE(ExitThreadId(), pthread_t{});
    const int status = InChild([] {
        if (ExitThreadId() != pthread_t{}) _exit(3);
        // Nothing of the parent's to join; a hang here fails the test.
        VRQInitThread::stop();
        std::exit(0);
    });
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    VRQInitThread::stop();
}

TEST(HostHook, LookupThatFindsItselfReturnsZero) {
    // The test program exports this function, so the process-wide lookup
    // finds the runtime's own definition, which must not call itself.
    ASSERT_EQ(dlsym(RTLD_DEFAULT, "VRQ_InsideCPUCallOp"), reinterpret_cast<void*>(&VRQ_InsideCPUCallOp));
    EXPECT_EQ(VRQ_InsideCPUCallOp(), 0);
    EXPECT_EQ(VRQ_InsideCPUCallOp(), 0) << "the remembered address too";
}

}  // namespace
