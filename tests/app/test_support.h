#pragma once
// Shared start of the GUI test programs: the application object of the program itself (so that
// its error fallback is in force), the style the program uses, and every message box scripted.
#include <QStyleFactory>
#include <QTest>

#include "app/application.h"
#include "app/messages.h"

#define VELLORA_GUI_TEST_MAIN(TestClass)                                                          \
    int main(int argc, char** argv) {                                                             \
        vellora::app::Application app(argc, argv);                                                \
        if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(style); \
        TestClass test;                                                                           \
        return QTest::qExec(&test, argc, argv);                                                   \
    }
