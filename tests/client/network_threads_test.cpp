// The io service's threads and its stop sequence, on instances of their own
// (the process-wide one is exercised from Python).
#include "client/network_threads.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/thread/exceptions.hpp>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Waits for a future with a bound, so that a fault fails instead of hanging.
template <class T>
T Get(std::future<T>& f) {
    if (f.wait_for(30s) != std::future_status::ready) throw std::runtime_error("the io thread did not answer");
    return f.get();
}

TEST(IOService, ThreadsRunTheContextUnderTheNameIo) {
    IOService service;
    service.start_thread();
    std::promise<std::string> name;
    auto answer = name.get_future();
    boost::asio::post(service.ios, [&] {
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name.set_value(buffer);
    });
    EXPECT_EQ(Get(answer), "io");
}

TEST(IOService, DroppingTheGuardStopsAnIdleContext) {
    IOService service;
    service.start_thread();
    EXPECT_FALSE(service.ios.stopped());
    service.shutdown(true);
    EXPECT_TRUE(service.ios.stopped());
    EXPECT_TRUE(service.shutdown_arg);
}

TEST(IOService, StopWaitsForTheRunningHandlerAndDropsPendingWork) {
    IOService service;
    service.start_thread();
    service.start_thread();
    boost::asio::steady_timer never(service.ios, std::chrono::hours(1));
    std::atomic<bool> timerRan{false};
    never.async_wait([&](const boost::system::error_code&) { timerRan = true; });
    std::promise<void> started;
    auto running = started.get_future();
    std::atomic<bool> finished{false};
    boost::asio::post(service.ios, [&] {
        started.set_value();
        std::this_thread::sleep_for(50ms);
        finished = true;
    });
    Get(running);
    service.stop();
    EXPECT_TRUE(finished);  // joined: the handler had to end first
    EXPECT_FALSE(timerRan);
    EXPECT_TRUE(service.ios.stopped());
}

TEST(IOService, StopFromAnIoThreadReturnsWithoutJoiningItself) {
    IOService service;
    service.start_thread();
    service.start_thread();
    boost::asio::steady_timer never(service.ios, std::chrono::hours(1));
    never.async_wait([](const boost::system::error_code&) {});
    std::promise<void> returned;
    auto done = returned.get_future();
    boost::asio::post(service.ios, [&] {
        service.stop();
        returned.set_value();
    });
    Get(done);
    EXPECT_TRUE(service.ios.stopped());
    // The destructor joins both threads.
}

TEST(IOService, NothingRunsAfterTheStop) {
    IOService service;
    service.start_thread();
    service.stop();
    std::atomic<bool> ran{false};
    boost::asio::post(service.ios, [&] { ran = true; });
    service.start_thread();  // leaves run() at once
    service.stop();          // so this join returns
    EXPECT_FALSE(ran);
}

// All or none: when the system refuses the third of five threads, the two
// made already leave without running anything, and the io_context goes on
// with the thread started before.
TEST(IOService, AStartThatFailsPartWayStopsTheThreadsItMade) {
    IOService service;
    service.start_thread();
    const IOService::ThreadMaker system = service.make_thread;
    int made = 0;
    std::atomic<int> left{0};
    service.make_thread = [&](std::function<void()> body) {
        if (++made == 3) throw boost::thread_resource_error(EAGAIN, "refused");
        return system([&left, body = std::move(body)] {
            body();
            ++left;
        });
    };
    EXPECT_THROW(service.start_threads(5), boost::thread_resource_error);
    EXPECT_EQ(left, 2);  // joined before the error left start_threads
    EXPECT_EQ(service.threads.size(), 1u);

    std::promise<void> ran;
    auto done = ran.get_future();
    boost::asio::post(service.ios, [&] { ran.set_value(); });
    Get(done);

    service.make_thread = system;
    service.start_threads(2);
    EXPECT_EQ(service.threads.size(), 3u);
    EXPECT_EQ(left, 2);
}

}  // namespace
