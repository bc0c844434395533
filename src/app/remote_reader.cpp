/*
 * Runs reads on one worker thread while the calling thread waits and pumps. read puts a job into
 * the shared State, starts the thread on first use, and waits in 5 ms slices, calling pump between
 * them. The asked and answered counters tell whether a read is still running. When pump says stop,
 * the wait is abandoned but the thread goes on reading, and the destructor detaches such a thread
 * rather than join it.
 */
#include "app/remote_reader.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vellora::app {
namespace {
// Set once any reader has detached a thread that was still reading; it is never cleared.
std::atomic<bool> abandoned{false};
}

struct RemoteReader::State {
    std::mutex mutex;
    std::condition_variable wake;  // the thread: a job or the end
    std::condition_variable done;  // the window: a result
    std::function<platform::DaclRead()> job;
    std::optional<platform::DaclRead> result;
    std::uint64_t asked = 0, answered = 0;  // reads handed over and finished
    bool quit = false;
    std::thread thread;
};

RemoteReader::RemoteReader() : state_(std::make_shared<State>()) {}

RemoteReader::~RemoteReader() {
    std::unique_lock lock(state_->mutex);
    state_->quit = true;
    const bool running = state_->answered != state_->asked;
    lock.unlock();
    state_->wake.notify_all();
    if (!state_->thread.joinable()) return;
    if (running) {
        abandoned = true;
        state_->thread.detach();  // it holds the state; the read bounds its life
    } else {
        state_->thread.join();
    }
}

bool RemoteReader::abandonedAny() {
    return abandoned;
}

std::optional<platform::DaclRead> RemoteReader::read(std::function<platform::DaclRead()> read,
                                                     const std::function<bool()>& pump) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    // For example, with asked 3 and answered 2, the previous read has not finished, so none is
    // started.
    if (s.answered != s.asked) return std::nullopt;  // an abandoned wait is still reading
    if (!s.thread.joinable()) {
        s.thread = std::thread([state = state_] {
            std::unique_lock l(state->mutex);
            while (true) {
                // A quit with no job pending ends the thread.
                state->wake.wait(l, [&] { return state->quit || state->job; });
                if (!state->job) return;
                auto job = std::move(state->job);
                state->job = nullptr;
                l.unlock();
                platform::DaclRead r = job();
                l.lock();
                state->result = std::move(r);
                ++state->answered;
                state->done.notify_all();
                // A quit that arrives during a read ends the thread once that read's result is
                // stored.
                if (state->quit) return;
            }
        });
    }
    s.job = std::move(read);
    s.result.reset();
    // This read's number: if asked becomes 4, the wait ends when answered reaches 4.
    const std::uint64_t mine = ++s.asked;
    s.wake.notify_all();
    while (s.answered < mine) {
        if (s.done.wait_for(lock, std::chrono::milliseconds(5), [&] { return s.answered >= mine; }))
            break;
        lock.unlock();
        const bool goOn = pump();
        lock.lock();
        // The read keeps running, and its result is discarded by the next read's reset.
        if (!goOn) return std::nullopt;
    }
    return std::move(s.result);
}

}  // namespace vellora::app
