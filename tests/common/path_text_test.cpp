#include "common/path_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace vellora::common;

TEST(PathText, SmbPathsNameAServer) {
    struct Case {
        std::u16string path;
        bool smb;
    };
    for (const Case& c : std::initializer_list<Case>{
             {u"\\\\srv\\share", true},
             {u"//srv/share", true},
             {u"SMB://srv/share", true},
             {u"smb://", true},
             // The root in its doubled spellings is local.
             {u"/", false},
             {u"//", false},
             {u"///usr", false},
             {u"\\\\", false},
             {u"\\\\\\srv", false},
             {u"\\/srv", false},
             {u"/home/user", false},
             {u"", false},
         }) {
        // The narrowing copy is only there for the trace text and is exact for these ASCII cases.
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        EXPECT_EQ(isSmbPath(c.path), c.smb);
    }
}

TEST(PathText, UncFormFoldsDoubledSeparators) {
    struct Case {
        std::u16string path, unc;
    };
    for (const Case& c : std::initializer_list<Case>{
             {u"\\\\srv\\share\\\\", u"\\\\srv\\share\\"},
             {u"\\\\srv\\share\\\\A\\\\\\A1\\", u"\\\\srv\\share\\A\\A1\\"},
             {u"//srv//share/dir/", u"\\\\srv\\share\\dir\\"},
             {u"smb://srv/share//dir", u"\\\\srv\\share\\dir"},
             {u"smb:///srv/share", u"\\\\srv\\share"},
             {u"smb://", u"\\\\"},
             // Local paths are left as they are.
             {u"//", u"//"},
             {u"/tmp//x/", u"/tmp//x/"},
         }) {
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        EXPECT_EQ(toUncForm(c.path), c.unc);
    }
}

}  // namespace
