#include "support/ManualClock.h"
#include "core/SessionLog.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

int modeOf(const QString &path)
{
    struct stat info
    {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

constexpr double kStart = 1740819907.25; // 2025-03-01 09:05:07.25 UTC

QList<QByteArray> linesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// One key written in each of the styles a sender may use, from its words:
// {"session", "token"} -> sessionToken, SessionToken, session_token, …
QStringList keyStyles(const QStringList &words, bool runTogether)
{
    QStringList titled;
    for (const QString &word : words)
        titled.append(word.at(0).toUpper() + word.mid(1));
    const QString joined = words.join(QString());
    const QString snake = words.join(QLatin1Char('_'));
    const QString camel = words.first() + titled.mid(1).join(QString());
    QStringList styles{camel,
                       titled.join(QString()),
                       snake,
                       words.join(QLatin1Char('-')),
                       titled.join(QLatin1Char('-')),
                       snake.toUpper(),
                       words.join(QLatin1Char('.')),
                       camel + QLatin1Char('2'),
                       snake + QLatin1Char('2'),
                       snake.toUpper() + QStringLiteral("_2")};
    if (runTogether)
        styles += QStringList{joined, joined.toUpper(), joined + QLatin1Char('2')};
    styles.removeDuplicates();
    return styles;
}

} // namespace

class TestSessionLog : public QObject
{
    Q_OBJECT

private slots:
    void namesTheFileByItsStartAndCreatesItLate()
    {
        QTemporaryDir tmp;
        ManualClock clock(kStart);
        const QString dir = tmp.path() + QStringLiteral("/Kestro/sessions");
        SessionLog log(dir, &clock);

        QCOMPARE(QFileInfo(log.logPath()).fileName(), QStringLiteral("2025-03-01T09-05-07Z.jsonl"));
        QVERIFY(QFileInfo(dir).isDir());
        QCOMPARE(modeOf(dir), 0700);
        QCOMPARE(modeOf(tmp.path() + QStringLiteral("/Kestro")), 0700);
        log.flush();
        QVERIFY(!QFile::exists(log.logPath())); // nothing written, no file
    }

    void appendsValidRecordsInOrder()
    {
        QTemporaryDir tmp;
        ManualClock clock(kStart);
        SessionLog log(tmp.path(), &clock);

        log.write(QVariantMap{{QStringLiteral("type"), QStringLiteral("log")},
                              {QStringLiteral("line"), QStringLiteral("one")}});
        log.write(QStringLiteral("a string on its own"));
        log.write(42);
        log.write(true);
        log.write(QVariantMap{{QStringLiteral("when"), QDateTime::currentDateTimeUtc()}});
        log.write(QVariantMap{{QStringLiteral("nan"), qQNaN()}});
        log.write(QVariantList{1, QStringLiteral("two"), QVariant::fromValue(nullptr)});
        log.write(QJsonObject{{QStringLiteral("type"), QStringLiteral("event")}, {QStringLiteral("n"), 1.5}});
        log.flush();

        QCOMPARE(linesOf(log.logPath()), (QList<QByteArray>{R"({"line":"one","type":"log"})", R"([1,"two",null])",
                                                            R"({"n":1.5,"type":"event"})"}));
        QCOMPARE(modeOf(log.logPath()), 0600);
    }

    void redactsSecrets()
    {
        QTemporaryDir tmp;
        SessionLog log(tmp.path());
        const QJsonObject event =
            QJsonDocument::fromJson(
                R"({"type":"event","token":"t-1","inner":{"Authorization":"Bearer x","list":[{"api_key":"k","apiKey":"k2","ok":"yes"}]}})")
                .object();
        log.write(event);
        log.flush();
        const QByteArray line = linesOf(log.logPath()).value(0);
        QVERIFY(!line.contains("t-1"));
        QVERIFY(!line.contains("Bearer"));
        QVERIFY(!line.contains("\"k\""));
        QVERIFY(!line.contains("k2"));
        QVERIFY(line.contains(R"("ok":"yes")"));
        QCOMPARE(line.count("[redacted]"), 4);
    }

    void redactsEveryKeyThatNamesASecret_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QByteArray>("secret");
        QTest::addRow("access_token") << QByteArray(R"({"access_token":"S1"})") << QByteArray("S1");
        QTest::addRow("refresh_token, nested")
            << QByteArray(R"({"a":{"b":[{"refresh_token":"S1"}]}})") << QByteArray("S1");
        QTest::addRow("client_secret") << QByteArray(R"({"client_secret":"S1"})") << QByteArray("S1");
        QTest::addRow("code_verifier") << QByteArray(R"({"Code_Verifier":"S1"})") << QByteArray("S1");
        QTest::addRow("password") << QByteArray(R"({"PASSWORD":"S1"})") << QByteArray("S1");
        QTest::addRow("x-api-key") << QByteArray(R"({"headers":{"x-api-key":"S1"}})") << QByteArray("S1");
        QTest::addRow("set-cookie") << QByteArray(R"({"Set-Cookie":"S1"})") << QByteArray("S1");
        QTest::addRow("an object under a secret key") << QByteArray(R"({"tokens":{"id":"S1"}})") << QByteArray("S1");
        QTest::addRow("a bearer value under any key") << QByteArray(R"({"note":"bearer S1"})") << QByteArray("S1");
        QTest::addRow("a bearer value in a list") << QByteArray(R"({"lines":["ok","BEARER S1"]})") << QByteArray("S1");
        QTest::addRow("free-text authorization")
            << QByteArray(R"({"line":"Authorization: Bearer S1"})") << QByteArray("S1");
        QTest::addRow("accessToken") << QByteArray(R"({"accessToken":"S1"})") << QByteArray("S1");
        QTest::addRow("id_token") << QByteArray(R"({"id_token":"S1"})") << QByteArray("S1");
        QTest::addRow("token alone") << QByteArray(R"({"Token":"S1"})") << QByteArray("S1");
        QTest::addRow("deviceToken, in a list") << QByteArray(R"({"a":[{"deviceToken":"S1"}]})") << QByteArray("S1");
        QTest::addRow("apiKey") << QByteArray(R"({"apiKey":"S1"})") << QByteArray("S1");
        QTest::addRow("APIKey") << QByteArray(R"({"APIKey":"S1"})") << QByteArray("S1");
        QTest::addRow("X-Api-Key") << QByteArray(R"({"X-Api-Key":"S1"})") << QByteArray("S1");
        QTest::addRow("apikey run together") << QByteArray(R"({"apikey":"S1"})") << QByteArray("S1");
        QTest::addRow("privateKey") << QByteArray(R"({"privateKey":"S1"})") << QByteArray("S1");
        QTest::addRow("clientSecret") << QByteArray(R"({"clientSecret":"S1"})") << QByteArray("S1");
        QTest::addRow("Proxy-Authorization") << QByteArray(R"({"Proxy-Authorization":"S1"})") << QByteArray("S1");
        QTest::addRow("db.password") << QByteArray(R"({"db.password":"S1"})") << QByteArray("S1");
    }

    void redactsEveryKeyThatNamesASecret()
    {
        QFETCH(QByteArray, json);
        QFETCH(QByteArray, secret);
        QTemporaryDir tmp;
        SessionLog log(tmp.path());
        log.write(QJsonDocument::fromJson(json).object());
        log.write(QStringList{QStringLiteral("Bearer ") + QString::fromLatin1(secret)});
        log.flush();
        const QList<QByteArray> lines = linesOf(log.logPath());
        QCOMPARE(lines.size(), 2);
        for (const QByteArray &line : lines) {
            QVERIFY2(!line.contains(secret), line.constData());
            QVERIFY(line.contains("[redacted]"));
        }
    }

    // A key is redacted when its letters, whatever its case, separators and
    // digits, hold a secret's name; only keys that plainly name an amount of a
    // model's tokens or a kind of thing keep their values.
    void readsKeysInEveryStyle_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("redacted");
        const QList<QStringList> secrets{{"x", "api", "key"},
                                         {"api", "key"},
                                         {"session", "token"},
                                         {"csrf", "token"},
                                         {"secret", "key"},
                                         {"set", "cookie"},
                                         {"code", "verifier"},
                                         {"proxy", "authorization"},
                                         {"client", "credentials"},
                                         {"api", "token"},
                                         {"bearer", "token"},
                                         {"app", "secret"},
                                         {"user", "password"},
                                         {"x", "auth", "token"},
                                         {"access", "token"},
                                         {"refresh", "token"},
                                         {"id", "token"},
                                         {"client", "secret"},
                                         {"private", "key"},
                                         {"session", "id"},
                                         {"device", "token"},
                                         {"x", "hub", "signature"},
                                         {"password"},
                                         {"passwd"},
                                         {"passphrase"},
                                         {"token"},
                                         {"secret"},
                                         {"cookie"},
                                         {"authorization"},
                                         {"credential"},
                                         {"bearer"},
                                         {"signature"},
                                         {"access", "key"},
                                         {"signing", "key"}};
        for (const QStringList &words : secrets)
            for (const QString &key : keyStyles(words, true))
                QTest::addRow("%s", qPrintable(key)) << key << true;
        // Upper-case runs read as one word by a camel-case reader.
        for (const char *key : {"XAPIKey", "APIKey", "CSRFToken", "XCSRFToken", "OAuthToken", "JWTSecret"})
            QTest::addRow("%s", key) << QString::fromLatin1(key) << true;

        const QList<QStringList> amountsAndKinds{{"input", "tokens"},
                                                 {"output", "tokens"},
                                                 {"token", "count"},
                                                 {"max", "tokens"},
                                                 {"total", "tokens"},
                                                 {"prompt", "token", "count"},
                                                 {"token", "type"},
                                                 {"max", "completion", "tokens"},
                                                 {"cache", "read", "input", "tokens"},
                                                 {"token", "endpoint"},
                                                 {"authorization", "endpoint"},
                                                 {"token", "url"},
                                                 {"has", "password"},
                                                 {"has", "token"},
                                                 {"has", "cookie"}};
        for (const QStringList &words : amountsAndKinds)
            for (const QString &key : keyStyles(words, false))
                QTest::addRow("%s", qPrintable(key)) << key << false;
    }

    void readsKeysInEveryStyle()
    {
        QFETCH(QString, key);
        QFETCH(bool, redacted);
        QTemporaryDir tmp;
        SessionLog log(tmp.path());
        log.write(QJsonObject{{key, QStringLiteral("S-1")},
                              {QStringLiteral("n"), QJsonArray{QJsonObject{{key, QStringLiteral("S-2")}}}}});
        log.flush();
        const QByteArray line = linesOf(log.logPath()).value(0);
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        QCOMPARE(record.size(), 2);
        const QString nested = record.value(QLatin1String("n")).toArray().at(0).toObject().value(key).toString();
        if (redacted) {
            QVERIFY2(!line.contains("S-1") && !line.contains("S-2"), line.constData());
            QCOMPARE(record.value(key).toString(), QStringLiteral("[redacted]"));
            QCOMPARE(nested, QStringLiteral("[redacted]"));
        } else {
            QCOMPARE(record.value(key).toString(), QStringLiteral("S-1"));
            QCOMPARE(nested, QStringLiteral("S-2"));
        }
    }

    void keepsWhatIsNoSecret()
    {
        QTemporaryDir tmp;
        SessionLog log(tmp.path());
        log.write(QJsonDocument::fromJson(R"({"type":"event","line":"the bearer of news","n":1})").object());
        log.flush();
        QCOMPARE(linesOf(log.logPath()).value(0), QByteArray(R"({"line":"the bearer of news","n":1,"type":"event"})"));
    }

    // A key or a token that is no credential, and counts of a model's tokens,
    // keep their values.
    void keepsKeysThatOnlyLookLikeSecrets_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addRow("eventKey") << QStringLiteral("eventKey");
        QTest::addRow("keyboard") << QStringLiteral("keyboard");
        QTest::addRow("key alone") << QStringLiteral("key");
        QTest::addRow("monkey") << QStringLiteral("monkey");
        QTest::addRow("keystrokes") << QStringLiteral("keystrokes");
        QTest::addRow("sortKey") << QStringLiteral("sortKey");
        QTest::addRow("inputTokens") << QStringLiteral("inputTokens");
        QTest::addRow("outputTokens") << QStringLiteral("outputTokens");
        QTest::addRow("tokenCount") << QStringLiteral("tokenCount");
        QTest::addRow("max_tokens") << QStringLiteral("max_tokens");
        QTest::addRow("prompt_tokens") << QStringLiteral("prompt_tokens");
        QTest::addRow("total-tokens") << QStringLiteral("total-tokens");
        QTest::addRow("tokenizer") << QStringLiteral("tokenizer");
        QTest::addRow("passage") << QStringLiteral("passage");
    }

    void keepsKeysThatOnlyLookLikeSecrets()
    {
        QFETCH(QString, key);
        QTemporaryDir tmp;
        SessionLog log(tmp.path());
        log.write(QJsonObject{{key, QStringLiteral("v-1")}, {QStringLiteral("n"), QJsonObject{{key, 42}}}});
        log.flush();
        const QJsonObject record = QJsonDocument::fromJson(linesOf(log.logPath()).value(0)).object();
        QCOMPARE(record.value(key).toString(), QStringLiteral("v-1"));
        QCOMPARE(record.value(QLatin1String("n")).toObject().value(key).toInt(), 42);
    }

    void aSecondRunInTheSameSecondKeepsTheFirstFile()
    {
        QTemporaryDir tmp;
        ManualClock clock(kStart);
        SessionLog first(tmp.path(), &clock);
        first.write(QVariantMap{{QStringLiteral("run"), 1}});
        first.flush();

        SessionLog second(tmp.path(), &clock);
        second.write(QVariantMap{{QStringLiteral("run"), 2}});
        second.flush();

        QVERIFY(first.logPath() != second.logPath());
        QCOMPARE(QFileInfo(second.logPath()).fileName(), QStringLiteral("2025-03-01T09-05-07Z-2.jsonl"));
        QCOMPARE(linesOf(first.logPath()), QList<QByteArray>{R"({"run":1})"});
        QCOMPARE(linesOf(second.logPath()), QList<QByteArray>{R"({"run":2})"});
    }

    void anUnusableFolderDropsRecordsQuietly()
    {
        QTemporaryDir tmp;
        QFile blocker(tmp.path() + QStringLiteral("/not-a-folder"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        SessionLog log(blocker.fileName() + QStringLiteral("/sessions"));
        log.write(QVariantMap{{QStringLiteral("a"), 1}});
        log.write(QVariantMap{{QStringLiteral("b"), 2}});
        log.flush();
        QVERIFY(!QFile::exists(log.logPath()));
    }

    void recordsQueuedBeforeTheEndAreWritten()
    {
        QTemporaryDir tmp;
        QString path;
        {
            SessionLog log(tmp.path());
            for (int i = 0; i < 500; ++i)
                log.write(QVariantMap{{QStringLiteral("i"), i}});
            path = tmp.path();
        }
        const QStringList files = QDir(path).entryList({QStringLiteral("*.jsonl")});
        QCOMPARE(files.size(), 1);
        QCOMPARE(linesOf(path + QLatin1Char('/') + files.first()).size(), 500);
    }
};

QTEST_GUILESS_MAIN(TestSessionLog)
#include "tst_sessionlog.moc"
