#include "ui_app.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTextEdit>
#include <QTimer>
#include <QTextBlock>
#include <QtTest>
#include <unistd.h>

class TestUIApp : public QObject {
    Q_OBJECT
private slots:
    void form_geometry_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QSize>("maximum");
        const QSize none(0, 0), unlimited(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        QTest::newRow("window") << "Novnc" << "UIApp" << QRect(0, 0, 300, 150) << QSize(300, 150) << QSize(300, 150);
        QTest::newRow("central") << "centralwidget" << "QWidget" << QRect(0, 0, 300, 150) << QSize(300, 0)
                                 << QSize(300, 300);
        QTest::newRow("question") << "text1" << "QLabel" << QRect(10, -10, 623, 69) << none << unlimited;
        QTest::newRow("hint") << "text2" << "QLabel" << QRect(0, 20, 285, 105) << none << QSize(285, 1000);
        QTest::newRow("password") << "password" << "QTextEdit" << QRect(90, 100, 121, 70) << none << unlimited;
    }
    void form_geometry()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QRect, geometry);
        QFETCH(QSize, minimum);
        QFETCH(QSize, maximum);
        UIApp window("1234567");
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QWidget *widget = name == "Novnc" ? &window : window.findChild<QWidget *>(name);
        QVERIFY(widget);
        QCOMPARE(widget->objectName(), name);
        QCOMPARE(QString(widget->metaObject()->className()), kind);
        QCOMPARE(widget->minimumSize(), minimum);
        QCOMPARE(widget->maximumSize(), maximum);
        if (name == "Novnc")
            QCOMPARE(widget->size(), geometry.size());
        else
            QCOMPARE(widget->geometry(), geometry);
    }

    void window_settings()
    {
        UIApp window("1234567");
        QCOMPARE(window.centralWidget(), window.centralwidget);
        QCOMPARE(window.font().pointSize(), 15);
        QCOMPARE(window.font().weight(), 50);
        QVERIFY(!window.font().bold());
        QVERIFY(!window.font().italic());
        QCOMPARE(window.iconSize(), QSize(0, 0));
        QVERIFY(window.documentMode());
        QCOMPARE(window.windowTitle(), QString("Veskor"));
    }

    void style_sheets_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("sheet");
        QTest::newRow("window") << "Novnc" << "background: #020D21;\nborder-radius: 10px;";
        QTest::newRow("question") << "text1"
                                  << "font-family: Inter;\nfont-style: normal;\nfont-weight: 500;\nfont-size: 14px;\n"
                                     "color: #FFFFFF;";
        QTest::newRow("hint") << "text2"
                              << "font: 75 8pt \"Chandas\";\ncolor: rgb(255, 255, 255);\nmargin-left: 5px;\n"
                                 "font-family: Inter;\nfont-style: normal;\nfont-size: 12px;";
        QTest::newRow("password") << "password"
                                  << "font-family: Inter;\nfont-weight: 600;\nfont-size: 18px;\ncolor: #FFFFFF;";
    }
    void style_sheets()
    {
        QFETCH(QString, name);
        QFETCH(QString, sheet);
        UIApp window("1234567");
        QWidget *widget = name == "Novnc" ? &window : window.findChild<QWidget *>(name);
        QVERIFY(widget);
        QCOMPARE(widget->styleSheet(), sheet);
    }

    void texts()
    {
        UIApp window("1234567");
        QCOMPARE(window.text1->text(), QString("Разрешить удаленное подключение?"));
        QCOMPARE(window.text1->textFormat(), Qt::PlainText);
        QTextDocument hint;
        hint.setHtml(window.text2->text());
        QCOMPARE(hint.blockCount(), 1);
        QCOMPARE(hint.firstBlock().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        // toPlainText gives the line break as a line feed
        QCOMPARE(hint.toPlainText(), QString("Сообщите партнеру следующий пароль \nдля подключения к вашему рабочему столу:"));
        QVERIFY(window.text2->text().contains("<br/>"));
    }

    void stacking_order()
    {
        UIApp window("1234567");
        const auto children = window.centralwidget->children();
        // children are kept bottom to top
        QCOMPARE(children.indexOf(window.text2), 0);
        QCOMPARE(children.indexOf(window.text1), 1);
        QCOMPARE(children.indexOf(window.password), 2);
    }

    void fixed_size_data()
    {
        QTest::addColumn<QSize>("requested");
        QTest::newRow("larger") << QSize(800, 600);
        QTest::newRow("smaller") << QSize(100, 50);
        QTest::newRow("wider only") << QSize(600, 150);
    }
    void fixed_size()
    {
        QFETCH(QSize, requested);
        UIApp window("1234567");
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.resize(requested);
        QCOMPARE(window.size(), QSize(300, 150));
    }

    void password_shown_and_read_only_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("leading zero") << "0123456";
        QTest::newRow("repeated digits") << "7777777";
    }
    void password_shown_and_read_only()
    {
        QFETCH(QString, password);
        UIApp window(password.toStdString());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.password->toPlainText(), password);
        QVERIFY(window.password->isReadOnly());

        window.password->setFocus();
        QTest::keyClicks(window.password, "98x");
        QTest::keyClick(window.password, Qt::Key_Backspace);
        QTest::keyClick(window.password, Qt::Key_Delete);
        QTest::keyClick(window.password, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(window.password->toPlainText(), password);

        QApplication::clipboard()->clear();
        QTest::keyClick(window.password, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window.password, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), password);
    }

    void icon_from_platform_path()
    {
        UIApp window("1234567");
        const bool installed = QFile::exists("/usr/share/icons/orrisk/128x128/apps/veskor.png");
        // a missing file leaves the window without an icon, silently
        QCOMPARE(!window.windowIcon().pixmap(16, 16).isNull(), installed);
    }

    void closing_returns_from_start()
    {
        // a start that did not return would hang this test until its timeout
        bool shown = false;
        QTimer::singleShot(200, [&] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (widget->objectName() == "Novnc" && widget->isVisible()) {
                    shown = static_cast<UIApp *>(widget)->password->toPlainText() == "7654321";
                    widget->close();
                }
            }
        });
        UIApp::start("7654321");
        QVERIFY(shown);
        for (QWidget *widget : QApplication::topLevelWidgets())
            QVERIFY(widget->objectName() != "Novnc");
    }

    void readable_descriptor_closes_the_window()
    {
        int ends[2];
        QVERIFY(::pipe(ends) == 0);
        QTimer::singleShot(200, [&] { QCOMPARE(::write(ends[1], "x", 1), ssize_t(1)); });
        UIApp::start("7654321", ends[0]);
        ::close(ends[0]);
        ::close(ends[1]);
        for (QWidget *widget : QApplication::topLevelWidgets())
            QVERIFY(widget->objectName() != "Novnc");
    }
};

QTEST_MAIN(TestUIApp)
#include "tst_uiapp.moc"
