/*
 * Tests for EventLoopDispatcher, where the test thread builds the loop and drives it while worker
 * threads hand it calls. post() queues a call without waiting, and the calls run in order on the
 * driving thread. send() blocks its caller until the call has run, and returns false once
 * shutdown() has been called. runUntil(), processPending() and run() are the ways the owner serves
 * the queue.
 */
#include "common/event_loop_dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace vellora;

using vellora::common::EventLoopDispatcher;

TEST(EventLoopDispatcher, PostsRunOnTheOwnerInOrder) {
    common::EventLoopDispatcher loop;
    std::vector<int> seen;
    const auto owner = std::this_thread::get_id();
    bool onOwner = true;
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) {
            loop.post([&, i] {
                seen.push_back(i);
                onOwner = onOwner && std::this_thread::get_id() == owner;
            });
        }
    });
    // The worker is joined before processPending(), so all 100 posts are already queued when they
    // are served; this is what makes the order check deterministic.
    worker.join();
    loop.processPending();
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[size_t(i)], i);
    EXPECT_TRUE(onOwner);
}

TEST(EventLoopDispatcher, SendBlocksUntilServed) {
    common::EventLoopDispatcher loop;
    int value = 0;
    std::atomic<bool> done{false};
    bool ok = false;
    std::thread worker([&] {
        ok = loop.send([&] { value = 7; });
        done = true;
    });
    // done only turns true after the owner serves the worker's send, so runUntil() must process it
    // before its limit runs out.
    EXPECT_TRUE(loop.runUntil([&] { return done.load(); }, 10000));
    worker.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(value, 7);
    // On the owner thread a send runs at once.
    EXPECT_TRUE(loop.send([&] { value = 8; }));
    EXPECT_EQ(value, 8);
}

// The error goes on to the owner's loop; the sender is released all the same, its call having run.
TEST(EventLoopDispatcher, ASendThatThrowsReleasesItsSender) {
    common::EventLoopDispatcher loop;
    std::atomic<int> sent{-1};
    std::thread worker(
        [&] { sent = loop.send([] { throw std::runtime_error("refused"); }) ? 1 : 0; });
    // The thrown error comes out of runUntil() on the owner, yet send() still returned true to the
    // worker.
    EXPECT_THROW(loop.runUntil([&] { return sent.load() >= 0; }, 10000), std::runtime_error);
    worker.join();
    EXPECT_EQ(sent.load(), 1);
}

TEST(EventLoopDispatcher, ShutdownReleasesWaitingAndLaterSends) {
    common::EventLoopDispatcher loop;
    std::atomic<int> first{-1};
    bool ran = false;
    std::thread worker([&] { first = loop.send([&] { ran = true; }) ? 1 : 0; });
    // The pause lets the worker block inside send() before shutdown(), so the test checks that
    // shutdown releases a waiting sender.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    loop.shutdown();
    worker.join();
    EXPECT_EQ(first.load(), 0);
    int later = -1;
    std::thread again([&] { later = loop.send([&] { ran = true; }) ? 1 : 0; });
    again.join();
    EXPECT_EQ(later, 0);
    // Neither call runs, whether it was queued before shutdown or sent after it.
    loop.processPending();
    EXPECT_FALSE(ran);
}

TEST(EventLoopDispatcher, RunEndsOnQuitFromAPost) {
    common::EventLoopDispatcher loop;
    int count = 0;
    std::thread worker([&] {
        loop.post([&] { ++count; });
        loop.post([&] { loop.quit(); });
    });
    // run() returns only through quit() in the second post, so the first post has run exactly
    // once.
    loop.run();
    worker.join();
    EXPECT_EQ(count, 1);
}

}  // namespace
