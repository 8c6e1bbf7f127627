// The kernel's registries: deferred initialisers, callbacks that edit their
// own list while they run, exit hooks and the process hook list.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/kernel_registries.h"

namespace {

std::vector<std::string>& Calls() {
    static std::vector<std::string> calls;
    return calls;
}

void Late() { Calls().push_back("late"); }
void First() { Calls().push_back("first"); }
void Second() {
    Calls().push_back("second");
    // Queued from an initialiser while the kernel completes: runs at once.
    VRQ_InitAttach(Late);
}
void After() { Calls().push_back("after"); }
void UnderLock() { Calls().push_back("under-lock"); }

// The deferred phase ends once per process, so everything about it is one
// test, in a child process of its own.
void CompleteTheKernelAndExit() {
    VRQ_InitAttach(First);
    VRQ_InitAttach(nullptr);
    VRQ_InitAttach(Second);
    bool ok = Calls().empty() && !vrq_kernel::KernelInitialised();
    vrq_kernel::KernelCompleteInit(UnderLock);
    vrq_kernel::KernelCompleteInit(UnderLock);  // once only
    VRQ_InitAttach(After);
    const std::vector<std::string> expected{"first", "second", "late", "under-lock", "after"};
    ok = ok && vrq_kernel::KernelInitialised() && Calls() == expected;
    std::exit(ok ? 0 : 1);
}

TEST(KernelRegistries, DeferredInitialisersRunOnceInOrder) {
    EXPECT_EXIT(CompleteTheKernelAndExit(), testing::ExitedWithCode(0), "");
}

int g_thread_calls = 0;
void CountingThreadInitial(bool) { ++g_thread_calls; }
void SelfRemovingThreadInitial(bool attach) {
    ++g_thread_calls;
    // Editing its own list while it runs must not deadlock.
    SetVRQThreadInitial(SelfRemovingThreadInitial, false);
    SetVRQThreadInitial(CountingThreadInitial, attach);
}

TEST(KernelRegistries, ThreadInitialAddsRemovesAndMayEditItself) {
    SetVRQThreadInitial(CountingThreadInitial, true);
    SetVRQThreadInitial(CountingThreadInitial, true);
    SetVRQThreadInitial(CountingThreadInitial, false);  // removes both
    g_thread_calls = 0;
    vrq_kernel::CallThreadInitial(true);
    EXPECT_EQ(g_thread_calls, 0);

    SetVRQThreadInitial(SelfRemovingThreadInitial, true);
    vrq_kernel::CallThreadInitial(true);  // removes itself, adds the counter
    EXPECT_EQ(g_thread_calls, 1);
    vrq_kernel::CallThreadInitial(false);  // the counter only
    EXPECT_EQ(g_thread_calls, 2);
    SetVRQThreadInitial(CountingThreadInitial, false);
}

std::vector<std::string> g_ini_files;
void ThrowingIniNotify(const char*) { throw 42; }
void RecordingIniNotify(const char* file) {
    g_ini_files.push_back(file ? file : "(null)");
    // Re-entry from a callback must not deadlock on the list's lock.
    if (file) CallIniNotify(nullptr);
    AddIniNotify(RecordingIniNotify, false);
}

TEST(KernelRegistries, IniNotifySwallowsExceptionsAndAllowsReentry) {
    g_ini_files.clear();
    AddIniNotify(ThrowingIniNotify, true);
    AddIniNotify(RecordingIniNotify, true);
    CallIniNotify("pubkrnl.ini");
    // The nested call ran from the first callback, before it removed itself.
    EXPECT_EQ(g_ini_files, (std::vector<std::string>{"pubkrnl.ini", "(null)"}));
    CallIniNotify("again");
    EXPECT_EQ(g_ini_files.size(), 2u);
    AddIniNotify(ThrowingIniNotify, false);
}

int g_exit_order = 0;
int g_exit_a = 0, g_exit_b = 0;
void ExitA() { g_exit_a = ++g_exit_order; }
void ExitB() { g_exit_b = ++g_exit_order; }

void SetExitingAndExit() {
    VRQ_AddExiting(ExitA);
    VRQ_AddExiting(nullptr);
    VRQ_AddExiting(ExitB);
    const bool before = VRQ_GetExiting();
    VRQ_SetExiting();
    std::exit(!before && VRQ_GetExiting() && g_exit_a == 1 && g_exit_b == 2 ? 0 : 1);
}

TEST(KernelRegistries, ExitHooksRunInRegistrationOrder) {
    EXPECT_EXIT(SetExitingAndExit(), testing::ExitedWithCode(0), "");
}

std::string g_procs;
ProcessHook g_hook_a, g_hook_b, g_hook_c;
void ProcA() { g_procs += 'a'; }
void ProcB() {
    g_procs += 'b';
    vrqRemoveProcess(&g_hook_b);  // unlinks itself during the walk
}
void ProcC() {
    g_procs += 'c';
    throw 1;  // swallowed
}

TEST(KernelRegistries, ProcessHooksWalkFromTheHead) {
    g_hook_a = {nullptr, nullptr, ProcA};
    g_hook_b = {nullptr, nullptr, ProcB};
    g_hook_c = {nullptr, nullptr, ProcC};
    vrqAddProcess(&g_hook_a);
    vrqAddProcess(&g_hook_b);
    vrqAddProcess(&g_hook_c);  // head: c, b, a
    EXPECT_EQ(g_hook_b.prev, &g_hook_c);
    EXPECT_EQ(g_hook_b.next, &g_hook_a);
    vrqProcessMessages();
    EXPECT_EQ(g_procs, "cba");
    vrqProcessMessagesEx();
    EXPECT_EQ(g_procs, "cbaca");

    vrqRemoveProcess(&g_hook_c);  // the head moves on
    ProcessHook stray{&g_hook_a, nullptr, ProcA};
    vrqRemoveProcess(&stray);  // never linked: the list is untouched
    g_procs.clear();
    vrqProcessMessages();
    EXPECT_EQ(g_procs, "a");
    vrqRemoveProcess(&g_hook_a);
    g_procs.clear();
    vrqProcessMessages();
    EXPECT_EQ(g_procs, "");
}

}  // namespace
