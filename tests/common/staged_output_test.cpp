#include "common/staged_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vellora::common::PendingPaths;
using vellora::common::StagedOutput;

// Records what reaches the "disk" and fails at the step a case names.
class FakeOutput final : public StagedOutput {
  public:
    enum class FailAt { Nothing, SecondWrite, Close, Replace };
    explicit FakeOutput(FailAt at) : at_(at) { opened(); }

    std::string written;
    bool closed = false, durable = false, placed = false, abandoned = false;

  private:
    bool writeOut(const char* data, std::size_t size, std::u16string& error) override {
        if (at_ == FailAt::SecondWrite && ++writes_ == 2) {
            error = u"disk full";
            return false;
        }
        written.append(data, size);
        return true;
    }
    bool closeStaged(bool makeDurable, std::u16string& error) override {
        closed = true;
        durable = makeDurable;
        if (at_ != FailAt::Close) return true;
        error = u"close failed";
        return false;
    }
    bool putInPlace(std::u16string& error) override {
        if (at_ == FailAt::Replace) {
            error = u"target busy";
            return false;
        }
        placed = true;
        return true;
    }
    void abandon() noexcept override { abandoned = true; }

    FailAt at_;
    int writes_ = 0;
};

// A piece of half the buffer or more goes out at once when nothing is buffered; a small one is
// buffered, and goes out (the second write out) before a piece that would overflow the buffer, or
// at the commit.
TEST(StagedOutput, FailureAtEachStepKeepsTheFirstReasonAndPutsNothingInPlace) {
    using FailAt = FakeOutput::FailAt;
    const std::string big(1 << 17, 'x'), huge(1 << 18, 'y');
    struct Case {
        FailAt at;
        bool overflow;  // the third piece overflows the buffer
        bool wrote, committed;
        std::u16string error;
        bool closed, durable, abandoned;
    };
    const Case cases[] = {
        {FailAt::Nothing, true, true, true, u"", true, true, false},
        {FailAt::Nothing, false, true, true, u"", true, true, false},
        // The owner's destructor drops the staged file: commit() does not get that far.
        {FailAt::SecondWrite, true, false, false, u"disk full", false, false, false},
        // Failing in the commit's flush: closed, not made durable, dropped.
        {FailAt::SecondWrite, false, true, false, u"disk full", true, false, true},
        {FailAt::Close, true, true, false, u"close failed", true, true, true},
        // The backend drops its staged file itself when the replacement fails.
        {FailAt::Replace, true, true, false, u"target busy", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.at) << " " << c.overflow);
        FakeOutput out(c.at);
        const std::string& third = c.overflow ? huge : big;
        const bool wrote = out.write(big.data(), big.size()) && out.write("ab", 2) &&
                           out.write(third.data(), third.size());
        EXPECT_EQ(wrote, c.wrote);
        EXPECT_EQ(out.commit(), c.committed);
        EXPECT_EQ(out.error(), c.error);
        EXPECT_EQ(out.placed, c.committed);
        EXPECT_EQ(out.closed, c.closed);
        EXPECT_EQ(out.durable, c.durable);
        EXPECT_EQ(out.abandoned, c.abandoned);
        if (c.committed) {
            EXPECT_EQ(out.written, big + "ab" + third);
        }
        // Nothing more after the end, whichever way it ended.
        EXPECT_FALSE(out.write("c", 1));
        EXPECT_FALSE(out.commit());
    }
}

TEST(PendingPaths, NamesAreHeldUntilRemovedAndTooManyOrTooLongAreNotHeld) {
    PendingPaths<char, 8> pending;
    std::vector<int> slots;
    for (int i = 0; i < 8; ++i) slots.push_back(pending.add("f" + std::to_string(i)));
    EXPECT_EQ(pending.add("more"), -1);  // every slot taken
    pending.remove(slots[3]);
    EXPECT_EQ(pending.add("12345678"), -1);  // no room for its terminator
    EXPECT_EQ(pending.add("1234567"), slots[3]);
    pending.remove(-1);  // a name never held
    pending.remove(slots[0]);
    std::vector<std::string> held;
    pending.forEach([&](const char* path) { held.emplace_back(path); });
    EXPECT_EQ(held, (std::vector<std::string>{"f1", "f2", "1234567", "f4", "f5", "f6", "f7"}));
}

}  // namespace
