// The speech key endpoint: its body and the reading of its answer.
#include "listening/SpeechKey.h"

#include <QJsonDocument>
#include <QTest>

class TestSpeechKey : public QObject
{
    Q_OBJECT

private slots:
    void buildsTheBody()
    {
        QCOMPARE(SpeechKey::path(), QStringLiteral("v1/asr/token"));
        // Compared as parsed objects, so key order and spacing don't matter, but an extra key
        // would fail.
        QCOMPARE(SpeechKey::body(Speaker::Them), QJsonDocument::fromJson(R"({"speaker":"them"})").object());
        QCOMPARE(SpeechKey::body(Speaker::Me), QJsonDocument::fromJson(R"({"speaker":"me"})").object());
    }

    void readsKeys_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("usable");
        QTest::addRow("complete") << QByteArray(R"({"apiKey":"k","url":"wss:\/\/stt.test/ws","config":{"model":"m"}})")
                                  << true;
        // The fresh apiKey wins over one already in config: readsKeys expects "k" here, not "old".
        QTest::addRow("replaces a stale api_key")
            << QByteArray(R"({"apiKey":"k","url":"wss:\/\/stt.test/ws","config":{"api_key":"old"}})") << true;
        // An empty config object is enough, and unencrypted ws passes because the host is
        // loopback; the same scheme to stt.test is refused below.
        QTest::addRow("loopback ws") << QByteArray(R"({"apiKey":"k","url":"ws:\/\/127.0.0.1:9/ws","config":{}})") << true;
        QTest::addRow("no config") << QByteArray(R"({"apiKey":"k","url":"wss:\/\/stt.test/ws"})") << false;
        QTest::addRow("config not an object")
            << QByteArray(R"({"apiKey":"k","url":"wss:\/\/stt.test","config":[]})") << false;
        QTest::addRow("url that does not parse")
            << QByteArray(R"({"apiKey":"k","url":"wss:\/\/st t","config":{}})") << false;
        QTest::addRow("plain ws to another host")
            << QByteArray(R"({"apiKey":"k","url":"ws:\/\/stt.test/ws","config":{}})") << false;
        QTest::addRow("key not a string") << QByteArray(R"({"apiKey":5,"url":"wss:\/\/stt.test","config":{}})") << false;
    }

    void readsKeys()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, usable);
        // A fixture that isn't valid JSON turns into an empty object here, so a typo in a refused
        // row would go unnoticed.
        const auto key = SpeechKey::read(QJsonDocument::fromJson(answer).object(), Speaker::Me);
        QCOMPARE(bool(key), usable);
        if (key)
            QCOMPARE(key->config.value(QStringLiteral("api_key")).toString(), QStringLiteral("k"));
    }
};

QTEST_GUILESS_MAIN(TestSpeechKey)
#include "tst_speechkey.moc"
