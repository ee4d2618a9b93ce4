/*
 * Drives a real UIApp window: what its password field shows, refuses and copies, and what makes
 * the blocking UIApp::start return. The first test builds the window itself. The others hand
 * control to start, so whatever must happen meanwhile is queued beforehand as a zero timer that
 * fires once the loop runs. After start they search the top-level widgets for the object name
 * "Novnc", so a window left behind fails the test.
 */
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
    void password_shown_and_read_only_data()
    {
        QTest::addColumn<QString>("password");
        // A password passed through a number would lose its zero and come out as 123456.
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
        // text to copy, not a field to type in: no blinking caret
        QCOMPARE(window.password->cursorWidth(), 0);

        window.password->setFocus();
        QTest::keyClicks(window.password, "98x");
        QTest::keyClick(window.password, Qt::Key_Backspace);
        QTest::keyClick(window.password, Qt::Key_Delete);
        QTest::keyClick(window.password, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(window.password->toPlainText(), password);

        // Emptied first, so a password found there afterwards can only come from the Ctrl+C below.
        QApplication::clipboard()->clear();
        QTest::keyClick(window.password, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window.password, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), password);
    }

    void closing_returns_from_start()
    {
        // a start that did not return would hang this test until its timeout;
        // the window is shown before the loop runs its first timer
        bool shown = false;
        QTimer::singleShot(0, [&] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (widget->objectName() == "Novnc" && widget->isVisible()) {
                    // The cast is unchecked: it relies on the object name "Novnc" belonging to
                    // UIApp windows alone.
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
        QTimer::singleShot(0, [&] { QCOMPARE(::write(ends[1], "x", 1), ssize_t(1)); });
        UIApp::start("7654321", ends[0]);
        ::close(ends[0]);
        ::close(ends[1]);
        for (QWidget *widget : QApplication::topLevelWidgets())
            QVERIFY(widget->objectName() != "Novnc");
    }

    void duty_runs_on_its_descriptor_and_its_delay()
    {
        // the launcher's supervision: woken by a child's end, then after the
        // delay it asks for, until it has the window closed
        int ends[2];
        QVERIFY(::pipe(ends) == 0);
        int calls = 0;
        ssize_t first_read = -1;
        QTimer::singleShot(0, [&] { QCOMPARE(::write(ends[1], "x", 1), ssize_t(1)); });
        // The first call reads the one byte, so the pipe is no longer readable and calls two and
        // three can only come from the 10 ms delay; the third closes the window. Run before the
        // byte was written, the read would block.
        UIApp::start("7654321", -1, {ends[0]}, [&] {
            char byte;
            if (++calls == 1)
                first_read = ::read(ends[0], &byte, 1);
            return calls < 3 ? UIApp::NextDuty::after(10) : UIApp::NextDuty::close();
        });
        QCOMPARE(first_read, ssize_t(1));
        QCOMPARE(calls, 3);
        ::close(ends[0]);
        ::close(ends[1]);
        for (QWidget *widget : QApplication::topLevelWidgets())
            QVERIFY(widget->objectName() != "Novnc");
    }
};

QTEST_MAIN(TestUIApp)
#include "tst_uiapp.moc"
