/*
 * Drives UserNames through a FakeDirectory and a Controls view that records, in order, each
 * indicator change and message it is given. Each test sets the fake's entries, calls
 * loadWhenTicked or tickAndLoad, and checks how many searches ran, what the shared UserList holds,
 * and the exact order of steps. The tests show the load runs once per UserNames, even after a
 * failure, an unticked call or a nested click.
 */
#include "directory/user_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_directory.h"
#include "platform/text_service.h"

namespace vellora::directory {
namespace {

using testing::FakeDirectory;
using testing::FakeUser;

// The window's controls as the handlers see them; ticking the box runs the click handler, as the
// window does.
class Controls final : public UserNamesView {
  public:
    // Set by the fixture constructor; tickUserName calls back through it, so it must be set before
    // tickAndLoad runs.
    UserNames* names = nullptr;
    bool ticked = false;
    bool loading = false;
    bool skipSystemEnabled = true;
    std::u16string user;
    // Tests compare the whole vector, so any added or reordered view call changes the expected
    // order.
    std::vector<std::string> steps;
    std::vector<std::u16string> messages;

    bool userNameTicked() override { return ticked; }
    void loadingStarted() override {
        steps.push_back("shown");
        loading = true;
    }
    void loadingEnded() override {
        steps.push_back("hidden");
        loading = false;
    }
    void showMessage(std::u16string_view text) override {
        steps.push_back("message");
        messages.emplace_back(text);
    }
    std::u16string userText() override { return user; }
    void setSkipSystemEnabled(bool enabled) override { skipSystemEnabled = enabled; }
    // Returns early when already ticked, so the click handler runs only when the tick changes, as
    // a real check box's click does.
    void tickUserName() override {
        if (ticked) return;
        ticked = true;
        names->loadWhenTicked(*this);
    }
};

// Values in the order of the requested attributes: index 0 the display name, index 1 the logon
// name. An empty display leaves index 0 with no values, which the list stores as "nodisplay;".
platform::DirectoryValues person(const std::string& display, const std::string& sam) {
    platform::DirectoryValues v(2);
    if (!display.empty()) v[0].push_back(display);
    v[1].push_back(sam);
    return v;
}

class UserNamesFixture : public ::testing::Test {
  protected:
    // names takes references to list and services, so those members are declared and built before
    // it.
    UserNamesFixture() { controls.names = &names; }
    FakeDirectory directory;
    FakeUser user;
    UserList list{platform::systemTextService()};
    DirectoryServices services{&directory, &user, &platform::systemTextService()};
    UserNames names{list, services};
    Controls controls;
};

TEST_F(UserNamesFixture, TickingLoadsTheListOnceInDirectoryOrder) {
    directory.entries = {person("Ivanov Petr", "ivanov"), person("", "nodisplay"),
                         person("Иванов Иван", "ivanov2")};
    controls.ticked = true;
    names.loadWhenTicked(controls);

    ASSERT_EQ(directory.searches.size(), 1u);
    EXPECT_EQ(directory.searches[0].filter, "(&(objectClass=user)(objectCategory=Person))");
    EXPECT_EQ(directory.searches[0].attributes,
              (std::vector<std::string>{"displayName", "sAMAccountName"}));
    EXPECT_EQ(list.entries(), (std::vector<std::u16string>{u"ivanov;Ivanov Petr", u"nodisplay;",
                                                           u"ivanov2;Иванов Иван"}));
    EXPECT_EQ(controls.steps, (std::vector<std::string>{"shown", "hidden"}));
    EXPECT_EQ(list.findUserEntryIndex(u"иванов иван"), 2);

    // Unticking and ticking again queries nothing more.
    controls.ticked = false;
    names.loadWhenTicked(controls);
    controls.ticked = true;
    names.loadWhenTicked(controls);
    EXPECT_EQ(directory.searches.size(), 1u);
    // Each later call still reports loadingEnded, though no search runs.
    EXPECT_EQ(controls.steps, (std::vector<std::string>{"shown", "hidden", "hidden", "hidden"}));
}

TEST_F(UserNamesFixture, UntickedRunsNoQueryButCountsAsAnAttempt) {
    names.loadWhenTicked(controls);
    EXPECT_TRUE(directory.searches.empty());
    EXPECT_TRUE(names.loadAttempted());
    controls.ticked = true;
    // The unticked call already used up the one load, so ticking afterwards still queries nothing.
    names.loadWhenTicked(controls);
    EXPECT_TRUE(directory.searches.empty());
}

TEST_F(UserNamesFixture, LookUpsSeeTheListOnlyWhenTheLoadHasEnded) {
    directory.entries = {person("A", "a"), person("B", "b")};
    std::vector<long> seen;
    // Called before each entry is delivered; both answers are -1 because the list gets its entries
    // only once the load ends.
    directory.beforeEntry = [&] { seen.push_back(list.findUserEntryIndex(u"a")); };
    controls.ticked = true;
    names.loadWhenTicked(controls);
    EXPECT_EQ(seen, (std::vector<long>{-1, -1}));
    EXPECT_EQ(list.findUserEntryIndex(u"a"), 0);
}

TEST_F(UserNamesFixture, AFailedLoadKeepsWhatWasReadAndIsNotRepeated) {
    directory.entries = {person("A", "a"), person("B", "b"), person("C", "c")};
    // The fake fails after delivering two entries; those two are kept in the list.
    directory.failAfter = 2;
    controls.ticked = true;
    names.loadWhenTicked(controls);
    EXPECT_EQ(list.entries(), (std::vector<std::u16string>{u"a;A", u"b;B"}));
    EXPECT_EQ(
        controls.messages,
        (std::vector<std::u16string>{u"Не удалось получить список пользователей вашего домена!"}));
    // The message shows while the indicator still turns; then both go.
    EXPECT_EQ(controls.steps, (std::vector<std::string>{"shown", "message", "hidden"}));

    names.loadWhenTicked(controls);
    controls.user = u"x";
    // Neither a repeated click nor typing a user starts a second search or shows the message
    // again.
    names.tickAndLoad(controls);
    EXPECT_EQ(directory.searches.size(), 1u);
    EXPECT_EQ(controls.messages.size(), 1u);
}

TEST_F(UserNamesFixture, TypingAUserTicksTheOptionAndLoadsOnce) {
    directory.entries = {person("Ivanov Petr", "ivanov")};
    controls.user = u"i";
    names.tickAndLoad(controls);
    // A non-empty user name disables the skip-system option.
    EXPECT_FALSE(controls.skipSystemEnabled);
    EXPECT_TRUE(controls.ticked);
    EXPECT_EQ(directory.searches.size(), 1u);
    EXPECT_EQ(list.entries().size(), 1u);

    controls.user = u"iv";
    names.tickAndLoad(controls);
    EXPECT_EQ(directory.searches.size(), 1u);

    // Clearing the text enables the option again but does not untick the box.
    controls.user = u"";
    names.tickAndLoad(controls);
    EXPECT_TRUE(controls.skipSystemEnabled);
    EXPECT_TRUE(controls.ticked);  // stays ticked
}

TEST_F(UserNamesFixture, AClickWhileTheIndicatorIsPaintedStartsNoSecondLoad) {
    directory.entries = {person("A", "a")};
    controls.ticked = true;
    // A view whose loadingStarted calls loadWhenTicked again, as a click handled while the window
    // paints would. The nested call adds no steps of its own, so only one shown and hidden pair
    // appears.
    struct Reentering final : public UserNamesView {
        Controls& inner;
        UserNames& names;
        Reentering(Controls& c, UserNames& n) : inner(c), names(n) {}
        bool userNameTicked() override { return true; }
        void loadingStarted() override {
            inner.loadingStarted();
            names.loadWhenTicked(*this);  // the window handles a click while it paints
        }
        void loadingEnded() override { inner.loadingEnded(); }
        void showMessage(std::u16string_view t) override { inner.showMessage(t); }
        std::u16string userText() override { return {}; }
        void setSkipSystemEnabled(bool) override {}
        void tickUserName() override {}
    } view(controls, names);
    names.loadWhenTicked(view);
    EXPECT_EQ(directory.searches.size(), 1u);
    EXPECT_EQ(controls.steps, (std::vector<std::string>{"shown", "hidden"}));
}

}  // namespace
}  // namespace vellora::directory
