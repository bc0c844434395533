/*
 * Reads folder descriptors on a background thread so the window's thread keeps handling input
 * while a server is slow. read() hands a job to the shared State under its mutex, starts the
 * thread on first use, and waits in 5 ms slices, calling pump between them. The thread holds the
 * State by shared pointer, so it outlives a detached reader. The asked and answered counters show
 * whether a read is still running. WindowFolderSecurity sends only SMB paths this way.
 */
#include "scan/remote_reader.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "common/mutex.h"
#include "common/path_text.h"

namespace vellora::scan {
namespace {
// Set once any reader is destroyed mid-read and never cleared, so it covers every reader in the
// process.
std::atomic<bool> abandoned{false};
}

struct RemoteReader::State {
    common::Mutex mutex;
    common::CondVar wake;  // the thread: a job or the end
    common::CondVar done;  // the window: a result
    std::function<platform::DaclRead()> job GUARDED_BY(mutex);
    std::optional<platform::DaclRead> result GUARDED_BY(mutex);
    std::uint64_t asked GUARDED_BY(mutex) = 0;     // reads handed over
    std::uint64_t answered GUARDED_BY(mutex) = 0;  // and finished
    bool quit GUARDED_BY(mutex) = false;
    std::thread thread;  // the window's thread only
};

RemoteReader::RemoteReader() : state_(std::make_shared<State>()) {}

RemoteReader::~RemoteReader() {
    common::MutexLock lock(state_->mutex);
    state_->quit = true;
    // Equal counters mean the thread is idle on wake, so the join below returns as soon as it sees
    // quit.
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
    common::MutexLock lock(s.mutex);
    // A wait ended by pump leaves its read running; a new job would overwrite it, so nothing is
    // read until it finishes.
    if (s.answered != s.asked) return std::nullopt;  // an abandoned wait is still reading
    if (!s.thread.joinable()) {
        s.thread = std::thread([state = state_] {
            common::MutexLock l(state->mutex);
            while (true) {
                state->wake.wait(state->mutex, [&]() REQUIRES(state->mutex) {
                    return state->quit || state->job;
                });
                if (!state->job) return;
                auto job = std::move(state->job);
                state->job = nullptr;
                l.unlock();
                platform::DaclRead r = job();
                l.lock();
                state->result = std::move(r);
                ++state->answered;
                state->done.notify_all();
                // After a quit, the thread ends here instead of waiting for another job.
                if (state->quit) return;
            }
        });
    }
    s.job = std::move(read);
    s.result.reset();
    // This read's ticket: with asked now 3, the loop waits until answered reaches 3.
    const std::uint64_t mine = ++s.asked;
    s.wake.notify_all();
    while (s.answered < mine) {
        if (s.done.waitFor(s.mutex, std::chrono::milliseconds(5),
                           [&]() REQUIRES(s.mutex) { return s.answered >= mine; }))
            break;
        lock.unlock();
        const bool goOn = pump();
        lock.lock();
        // The job keeps running, and answered stays below asked until it ends.
        if (!goOn) return std::nullopt;
    }
    return std::move(s.result);
}

platform::DaclRead WindowFolderSecurity::readDacl(std::u16string_view path) {
    if (closed()) return {};
    if (!common::isSmbPath(path)) return inner()->readDacl(path);
    // A server may not answer for the whole SMB time-out: the window keeps its input meanwhile.
    auto read =
        remote_.read([inner = inner(), p = std::u16string(path)] { return inner->readDacl(p); },
                     [this] {
                         if (!closed()) pump_();
                         return !closed();
                     });
    return read ? std::move(*read) : platform::DaclRead{};
}

}  // namespace vellora::scan
