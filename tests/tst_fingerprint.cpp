// The certificate's fingerprint computed in the launcher: SHA-256 against
// the standard's own examples, and the fingerprint of real certificates
// against openssl's.
#include "proxycertificate.h"
#include "sha256.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString hex(const std::array<unsigned char, 32> &digest)
{
    return QByteArray(reinterpret_cast<const char *>(digest.data()), 32).toHex();
}

} // namespace

class TestFingerprint : public QObject {
    Q_OBJECT

private slots:
    void sha256_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("digest");
        QTest::newRow("empty") << QByteArray() << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
        QTest::newRow("abc") << QByteArray("abc") << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
        // two blocks
        QTest::newRow("448 bits") << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
                                  << "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
        QTest::newRow("a million a") << QByteArray(1000000, 'a')
                                     << "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
    }
    void sha256()
    {
        QFETCH(QByteArray, message);
        QFETCH(QString, digest);
        QCOMPARE(hex(Sha256::of(message.toStdString())), digest);
    }

    void as_openssl_shows_it_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("EC P-256, as the launcher makes them") << "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1";
        QTest::newRow("RSA 2048, as an older one may be") << "-newkey rsa:2048";
    }
    void as_openssl_shows_it()
    {
        QFETCH(QString, key);
        QTemporaryDir dir;
        QProcess openssl;
        openssl.start("sh", {"-c", QString("openssl req -x509 %1 -nodes -sha256 -days 1 -subj /CN=test -keyout %2/k.pem "
                                           "-out %2/c.pem 2>/dev/null && openssl x509 -noout -fingerprint -sha256 -in %2/c.pem")
                                       .arg(key, dir.path())});
        QVERIFY(openssl.waitForFinished(60000));
        const QString expected = QString::fromLatin1(openssl.readAllStandardOutput()).section('=', 1).trimmed();
        QVERIFY(!expected.isEmpty());
        QFile certificate(dir.filePath("c.pem"));
        QVERIFY(certificate.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromStdString(ProxyCertificate::fingerprint_of(certificate.readAll().toStdString())), expected);
    }

    void not_a_certificate()
    {
        QCOMPARE(ProxyCertificate::fingerprint_of("garbage\n"), std::string());
        QCOMPARE(ProxyCertificate::fingerprint_of("-----BEGIN CERTIFICATE-----\n!!!\n-----END CERTIFICATE-----\n"),
                 std::string());
    }
};

QTEST_APPLESS_MAIN(TestFingerprint)
#include "tst_fingerprint.moc"
