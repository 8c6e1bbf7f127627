#include "client/async/loop_bell.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace py = pybind11;

// What the loop holds while it watches the bell: the bell itself (so the
// descriptor stays open) and the two callbacks. The loop drops it when it
// stops watching.
struct BellWatch {
    BellWatch(std::shared_ptr<LoopBell> b, std::function<void()> ring, std::function<void()> gone)
        : bell(std::move(b)), on_ring(std::move(ring)), on_gone(std::move(gone)) {}
    BellWatch(const BellWatch&) = delete;
    BellWatch& operator=(const BellWatch&) = delete;
    ~BellWatch() {
        if (!bell->taken_down_.load()) on_gone();
    }
    void rung() {
        bell->clear();
        on_ring();
    }

    std::shared_ptr<LoopBell> bell;
    std::function<void()> on_ring;
    std::function<void()> on_gone;
};

std::shared_ptr<LoopBell> LoopBell::Hang(const py::object& loop, std::function<void()> on_ring,
                                         std::function<void()> on_gone) {
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return nullptr;
    auto bell = std::make_shared<LoopBell>(fd);
    auto watch = std::make_shared<BellWatch>(bell, std::move(on_ring), std::move(on_gone));
    // A watch the loop never took goes without running on_gone.
    bell->taken_down_.store(true);
    try {
        loop.attr("add_reader")(fd, py::cpp_function([watch] { watch->rung(); }));
    } catch (py::error_already_set&) {
        // No add_reader (NotImplementedError), or the loop is closed: the
        // caller asks the loop another way.
        return nullptr;
    }
    bell->taken_down_.store(false);
    return bell;
}

LoopBell::~LoopBell() { ::close(fd_); }

void LoopBell::ring() noexcept {
    const std::uint64_t one = 1;
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void LoopBell::clear() noexcept {
    std::uint64_t rings = 0;
    while (::read(fd_, &rings, sizeof rings) < 0 && errno == EINTR) {
    }
}

void LoopBell::take_down(const py::object& loop, bool on_loop_thread) noexcept {
    if (taken_down_.exchange(true)) return;
    try {
        if (on_loop_thread)
            loop.attr("remove_reader")(fd_);
        else
            loop.attr("call_soon_threadsafe")(loop.attr("remove_reader"), fd_);
    } catch (...) {
        // The loop is closed: it watches nothing any more. A Python error
        // is cleared as the exception object goes.
    }
}
