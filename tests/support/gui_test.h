#pragma once
// Shared start of the GUI test programs: the application object of the program itself (so that
// its error fallback is in force), the style the program uses, every message box scripted by the
// test; and the window opened as the program opens it.
#include <QStyleFactory>
#include <QTest>
#include <memory>

#include "app/application.h"
#include "app/form1.h"
#include "app/messages.h"

namespace vellora::testing {

template <class TestClass>
int runGuiTests(int argc, char** argv) {
    vellora::app::Application app(argc, argv);
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(style);
    TestClass test;
    return QTest::qExec(&test, argc, argv);
}

// The window after FormCreate, shown and exposed; nullptr when it was not exposed. Without
// `serverListFile` it neither reads nor writes serverlist.txt.
inline std::unique_ptr<vellora::app::TForm1> openWindow(bool serverListFile = true) {
    auto form = std::make_unique<vellora::app::TForm1>();
    if (!serverListFile) {
        form->hooks().loadServerList = nullptr;
        form->hooks().saveServerList = nullptr;
    }
    form->FormCreate();
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get())) return nullptr;
    return form;
}

}  // namespace vellora::testing

#define VELLORA_GUI_TEST_MAIN(TestClass)                             \
    int main(int argc, char** argv) {                                \
        return vellora::testing::runGuiTests<TestClass>(argc, argv); \
    }
