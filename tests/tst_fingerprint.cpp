// The certificate's fingerprint computed in the launcher, checked against openssl's for real certificates.
#include "proxycertificate.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Runs openssl through a shell to make a throwaway certificate for each key type, reads back the
// fingerprint openssl prints, and expects ProxyCertificate::fingerprint_of() to give the same text
// from the same PEM file. Input that holds no certificate must give an empty string.
class TestFingerprint : public QObject {
    Q_OBJECT

private slots:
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
        // openssl prints a label, an equals sign and the value, so "SHA256 Fingerprint=AB:CD"
        // leaves "AB:CD"; trimmed() drops the final newline.
        const QString expected = QString::fromLatin1(openssl.readAllStandardOutput()).section('=', 1).trimmed();
        QVERIFY(!expected.isEmpty());
        QFile certificate(dir.filePath("c.pem"));
        QVERIFY(certificate.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromStdString(ProxyCertificate::fingerprint_of(certificate.readAll().toStdString())), expected);
    }

    void not_a_certificate()
    {
        QCOMPARE(ProxyCertificate::fingerprint_of("garbage\n"), std::string());
        // The armour lines are right here, but "!!!" is not base64, so finding the markers is not
        // enough.
        QCOMPARE(ProxyCertificate::fingerprint_of("-----BEGIN CERTIFICATE-----\n!!!\n-----END CERTIFICATE-----\n"),
                 std::string());
    }
};

QTEST_APPLESS_MAIN(TestFingerprint)
#include "tst_fingerprint.moc"
