// The clipboard's text and the server's cut-buffer bytes: UTF-8 for any
// text, Latin-1 where it fits (as viewers that follow the protocol expect),
// read back whichever it is, and a long text cut where the server would send
// it whole.
#include "clipboardbridge.h"

#include <QtTest>

class TestClipboardBridge : public QObject {
    Q_OBJECT

private slots:
    void both_ways_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("ASCII") << "hello 123" << QByteArray("hello 123");
        QTest::newRow("Latin-1 stays Latin-1") << QString::fromUtf8("café ÿ") << QByteArray("caf\xe9 \xff");
        QTest::newRow("Cyrillic as UTF-8") << QString::fromUtf8("Привет, мир — ёЁ №5")
                                          << QByteArray("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, \xd0\xbc\xd0\xb8\xd1\x80 "
                                                        "\xe2\x80\x94 \xd1\x91\xd0\x81 \xe2\x84\x96" "5");
        QTest::newRow("Latin-1 beside Cyrillic: all UTF-8") << QString::fromUtf8("é ж") << QByteArray("\xc3\xa9 \xd0\xb6");
        QTest::newRow("CR/LF kept") << QString::fromUtf8("а\r\nб\n") << QByteArray("\xd0\xb0\r\n\xd0\xb1\n");
    }
    void both_ways()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(ClipboardBridge::to_cut_buffer(text), bytes);
        QCOMPARE(ClipboardBridge::from_cut_buffer(bytes), text);
    }

    void bytes_of_other_viewers_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // a viewer that follows the protocol sends Latin-1, which is no UTF-8
        QTest::newRow("Latin-1") << QByteArray("na\xefve") << QString::fromUtf8("naïve");
        QTest::newRow("a UTF-8 sequence cut short") << QByteArray("\xd0") << QString::fromUtf8("Ð");
        QTest::newRow("empty") << QByteArray() << QString();
    }
    void bytes_of_other_viewers()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(ClipboardBridge::from_cut_buffer(bytes), text);
    }

    void a_long_text_is_cut_at_a_whole_character()
    {
        // one byte short of the limit, then a two-byte letter across it
        const QString text = QString(ClipboardBridge::SERVER_READS - 1, QChar('a')) + QString::fromUtf8("жжж");
        const QByteArray bytes = ClipboardBridge::to_cut_buffer(text);
        QCOMPARE(bytes.size(), ClipboardBridge::SERVER_READS - 1);
        QCOMPARE(ClipboardBridge::from_cut_buffer(bytes), text.left(ClipboardBridge::SERVER_READS - 1));
        const QString latin1 = QString(ClipboardBridge::SERVER_READS + 10, QChar(0xe9));
        QCOMPARE(ClipboardBridge::to_cut_buffer(latin1).size(), ClipboardBridge::SERVER_READS);
    }
};

QTEST_APPLESS_MAIN(TestClipboardBridge)
#include "tst_clipboardbridge.moc"
