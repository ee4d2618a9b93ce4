// The question asked when a partner logs in under --ask, with the time to
// answer passed in: each answer, the time running out, and closing unanswered.
#include "askdialog.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <optional>

class TestAskDialog : public QObject {
    Q_OBJECT

private slots:
    void answers_data()
    {
        // `click`: the button the user presses, or "" to let the time run out
        // (or, with "close", to close the dialog unanswered)
        QTest::addColumn<QString>("click");
        QTest::addColumn<int>("answer");
        QTest::newRow("allow") << "allow" << int(AskDialog::Answer::AllowControl);
        QTest::newRow("view") << "view" << int(AskDialog::Answer::ViewOnly);
        QTest::newRow("disconnect") << "disconnect" << int(AskDialog::Answer::Disconnect);
        QTest::newRow("time runs out") << "" << int(AskDialog::Answer::ViewOnly);
        QTest::newRow("closed unanswered") << "close" << int(AskDialog::Answer::ViewOnly);
    }
    void answers()
    {
        QFETCH(QString, click);
        QFETCH(int, answer);
        int answered = 0;
        std::optional<AskDialog::Answer> given;
        // a long time to answer for the clicks, a short one for the time out
        QPointer<AskDialog> dialog = new AskDialog("192.0.2.7", click.isEmpty() ? 50 : 600000, [&](AskDialog::Answer a) {
            ++answered;
            given = a;
        });
        dialog->show();
        QVERIFY(dialog->findChild<QLabel *>()->text().contains("Партнёр 192.0.2.7 видит ваш рабочий стол."));
        QVERIFY(dialog->windowTitle().contains("192.0.2.7"));
        if (click == "allow")
            QTest::mouseClick(dialog->allow, Qt::LeftButton);
        else if (click == "view")
            QTest::mouseClick(dialog->view, Qt::LeftButton);
        else if (click == "disconnect")
            QTest::mouseClick(dialog->disconnect, Qt::LeftButton);
        else if (click == "close")
            dialog->close();
        QTRY_VERIFY(given.has_value());
        QCOMPARE(int(*given), answer);
        // answered once, then gone
        QTRY_VERIFY(dialog.isNull());
        QCOMPARE(answered, 1);
    }
};

QTEST_MAIN(TestAskDialog)
#include "tst_askdialog.moc"
