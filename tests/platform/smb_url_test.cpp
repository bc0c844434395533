#include <gtest/gtest.h>

#include <string>
#include <string_view>

// Declared here as smb_context.h declares it: that header brings libsmbclient's, which this
// test program is not built with.
namespace vellora::platform::posix {
std::string smbUrl(std::u16string_view path);
}

namespace {

using vellora::platform::posix::smbUrl;

// Characters libsmbclient reads as URL syntax are escaped, so a server written x@files1 stays a
// name (which then does not resolve) and never becomes user x on files1.
TEST(SmbUrl, UrlSyntaxInANameIsEscaped) {
    struct Case {
        std::u16string path;
        std::string url;
    };
    for (const Case& c : std::initializer_list<Case>{
             {u"\\\\files1\\data\\Projects", "smb://files1/data/Projects"},
             {u"//files1/data", "smb://files1/data"},
             {u"\\\\x@files1\\data", "smb://x%40files1/data"},
             {u"\\\\files1:4455\\data", "smb://files1%3A4455/data"},
             {u"\\\\dom;u@h\\s", "smb://dom%3Bu%40h/s"},
             {u"\\\\\"files1\"\\data", "smb://%22files1%22/data"},
             {u"\\\\files1\\data\\50% off?#1", "smb://files1/data/50%25 off%3F%231"},
             {u"\\\\files1\\data\\a@b:c;d", "smb://files1/data/a%40b%3Ac%3Bd"},
             {u"\\\\files1\\Общие", "smb://files1/\xD0\x9E\xD0\xB1\xD1\x89\xD0\xB8\xD0\xB5"},
         }) {
        EXPECT_EQ(smbUrl(c.path), c.url);
    }
}

}  // namespace
