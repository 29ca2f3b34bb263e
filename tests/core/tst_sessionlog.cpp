#include "support/ManualClock.h"
#include "core/Keychain.h"
#include "core/SessionLog.h"
#include "core/SessionLogSecrets.h"
#include "platform/keychain/MemorySecretStore.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QRandomGenerator>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <functional>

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

// The numbers of the leaves that a record still shows: every leaf of the
// values these tests write carries a number of its own.
QStringList leavesIn(const QByteArray &line)
{
    QStringList leaves;
    static const QRegularExpression leaf(QStringLiteral("\\d{5}"));
    for (auto it = leaf.globalMatch(QString::fromUtf8(line)); it.hasNext();)
        leaves.append(it.next().captured());
    leaves.sort();
    return leaves;
}

// A text a writer makes around a value, and the same text with the value's
// form in it masked. A placeholder of letters alone, which no writer escapes,
// says where the value stands in what the writer makes of it.
std::pair<QString, QString> writtenAndMasked(const std::function<QString(const QString &)> &write, const QString &value)
{
    const QString placeholder = QStringLiteral("PLACEHOLDERxyz");
    const QString around = write(placeholder);
    const qsizetype at = around.indexOf(placeholder);
    const QString before = around.left(at);
    const QString after = around.mid(at + placeholder.size());
    const QString text = write(value);
    if (at < 0 || !text.startsWith(before) || !text.endsWith(after) || text.size() <= before.size() + after.size())
        return {text, QStringLiteral("the writer put the value elsewhere")};
    return {text, before + QStringLiteral("[redacted]") + after};
}

// Every "\u" escape and percent escape's hex digits in capitals and small
// letters by turns, as no one writer does but a text may mix.
QString mixedHex(QString text)
{
    bool small = false;
    for (qsizetype k = 0; k + 2 < text.size(); ++k) {
        if (text[k] != QLatin1Char('%'))
            continue;
        if (small) {
            text[k + 1] = text[k + 1].toLower();
            text[k + 2] = text[k + 2].toLower();
        }
        small = !small;
    }
    return text;
}

// A JSON string's letters as a writer that escapes more than it must writes
// them: the characters in `escaped`, and every one outside ASCII, as "\u"
// escapes with hex in capitals or small letters.
QString jsonEscapedAs(const QString &value, QLatin1StringView escaped, bool capitals)
{
    QString out;
    for (const QChar c : value) {
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (escaped.contains(c) || c.unicode() > 0x7e || c.unicode() < 0x20) {
            const QString hex = QStringLiteral("%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            out += QLatin1String("\\u") + (capitals ? hex.toUpper() : hex);
        } else if (c == QLatin1Char('"'))
            out += QLatin1String("\\\"");
        else
            out += c;
    }
    return out;
}

} // namespace

class TestSessionLog : public QObject
{
    Q_OBJECT

private:
    // Writes the value as a record, then its JSON text as a line, compact and
    // as a pretty-printer writes it (and, with `inBody`, each text inside a
    // JSON body too): each line loses the same leaves as the record.
    void textLosesWhatTheRecordLoses(const QJsonValue &value, bool inBody)
    {
        QStringList texts;
        for (const QJsonDocument::JsonFormat format : {QJsonDocument::Compact, QJsonDocument::Indented}) {
            texts.append(QString::fromUtf8(value.isObject() ? QJsonDocument(value.toObject()).toJson(format)
                                                            : QJsonDocument(value.toArray()).toJson(format)));
        }
        QTemporaryDir tmp;
        SessionLog log(tmp.path());
        log.write(value.isObject() ? QVariant(value.toObject()) : QVariant(value.toArray()));
        QStringList written = texts;
        if (inBody) {
            for (const QString &text : std::as_const(texts)) {
                written.append(QString::fromUtf8(
                    QJsonDocument(QJsonObject{{QStringLiteral("body"), text}}).toJson(QJsonDocument::Compact)));
            }
        }
        for (const QString &text : std::as_const(written))
            log.write(QJsonObject{{QStringLiteral("line"), text}});
        log.flush();
        const QList<QByteArray> lines = linesOf(log.logPath());
        QCOMPARE(lines.size(), written.size() + 1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QString masked = QJsonDocument::fromJson(lines[i]).object().value(QLatin1String("line")).toString();
            QVERIFY2(leavesIn(lines[0]) == leavesIn(lines[i]),
                     qPrintable(written[i - 1] + QLatin1String("\n") + QString::fromUtf8(lines[0]) +
                                QLatin1String("\n") + masked));
        }
    }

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
        // A count word elsewhere in the key does not make it an amount of tokens.
        for (const char *key : {"phone_number_verification_token", "card_number_token", "total_access_token",
                                "max_retries_auth_token", "used_refresh_tokens", "refresh_tokens_per_user"})
            QTest::addRow("%s", key) << QByteArray("{\"") + key + "\":\"S1\"}" << QByteArray("S1");
        // A tokenizer run together with a secret's name.
        for (const char *key : {"tokenizersecret", "tokenizerapikey", "TOKENIZERSIGNATURE", "tokenizer_password"})
            QTest::addRow("%s", key) << QByteArray("{\"") + key + "\":\"S1\"}" << QByteArray("S1");
        // Common secret names with none of the longer stems.
        for (const char *key : {"pwd", "jwt", "creds", "ssh_key", "auth_code", "authCode", "PHPSESSID", "otp", "totp"})
            QTest::addRow("%s", key) << QByteArray("{\"") + key + "\":\"S1\"}" << QByteArray("S1");
        QTest::addRow("has_api_key holding the key")
            << QByteArray(R"({"has_api_key":"sk-FAKE-S1"})") << QByteArray("sk-FAKE-S1");
        // The value half of a name/value pair whose name is a secret.
        QTest::addRow("name and value") << QByteArray(R"({"headers":[{"name":"Cookie","value":"S1"}]})")
                                        << QByteArray("S1");
        QTest::addRow("key and value") << QByteArray(R"({"params":[{"key":"client_secret","value":"S1"}]})")
                                       << QByteArray("S1");
        QTest::addRow("pair in a list") << QByteArray(R"({"header":["Authorization","S1"]})") << QByteArray("S1");
        QTest::addRow("pairs in a flat list")
            << QByteArray(R"({"raw":["Accept","json","X-Api-Key","S1","Host","example.test"]})") << QByteArray("S1");
        QTest::addRow("an object as the value")
            << QByteArray(R"({"h":{"name":"Set-Cookie","value":{"sid":"S1"}}})") << QByteArray("S1");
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
                                         {"signing", "key"},
                                         {"phone", "number", "verification", "token"},
                                         {"card", "number", "token"},
                                         {"total", "access", "token"},
                                         {"max", "retries", "auth", "token"},
                                         {"used", "refresh", "tokens"},
                                         {"refresh", "tokens", "per", "user"},
                                         {"number", "token"},
                                         {"read", "token"},
                                         {"read", "tokens"},
                                         {"tokenizer", "secret"},
                                         {"tokenizer", "api", "key"},
                                         {"tokenizer", "signature"},
                                         {"pwd"},
                                         {"db", "pwd"},
                                         {"jwt"},
                                         {"creds"},
                                         {"aws", "creds"},
                                         {"ssh", "key"},
                                         {"auth", "code"},
                                         {"otp"},
                                         {"otp", "code"},
                                         {"phpsessid"},
                                         {"pass"},
                                         {"passcode"},
                                         {"pin"},
                                         {"pin", "code"},
                                         {"mfa", "code"},
                                         {"sid"}};
        for (const QStringList &words : secrets)
            for (const QString &key : keyStyles(words, true))
                QTest::addRow("%s", qPrintable(key)) << key << true;
        // A short name is read as a word of its own, not inside other letters.
        for (const QStringList &words : QList<QStringList>{{"db", "pass"}, {"user", "pin"}, {"connect", "sid"}})
            for (const QString &key : keyStyles(words, false))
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
                                                 {"cached", "tokens"},
                                                 {"cache", "creation", "input", "tokens"},
                                                 {"reasoning", "tokens"},
                                                 {"token", "limit"},
                                                 {"tokens", "per", "minute"},
                                                 {"tokenizer"},
                                                 {"tokenizer", "name"}};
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

    // A key that asks whether there is a secret shows the answer, and never
    // the secret itself.
    void keysThatAskWhetherShowOnlyAYesOrNo_data()
    {
        QTest::addColumn<QString>("key");
        const QList<QStringList> questions{
            {"has", "password"}, {"has", "token"}, {"has", "cookie"}, {"has", "api", "key"}, {"has", "refresh", "token"}};
        for (const QStringList &words : questions)
            for (const QString &key : keyStyles(words, false))
                QTest::addRow("%s", qPrintable(key)) << key;
    }

    void keysThatAskWhetherShowOnlyAYesOrNo()
    {
        QFETCH(QString, key);
        QTemporaryDir tmp;
        SessionLog log(tmp.path());
        log.write(QJsonObject{{key, true},
                              {QStringLiteral("n"), QJsonArray{QJsonObject{{key, false}}}},
                              {QStringLiteral("s"), QJsonObject{{key, QStringLiteral("sk-FAKE-1")}}},
                              {QStringLiteral("o"), QJsonObject{{key, QJsonObject{{QStringLiteral("v"), 1}}}}}});
        log.flush();
        const QByteArray line = linesOf(log.logPath()).value(0);
        QVERIFY2(!line.contains("FAKE"), line.constData());
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        QCOMPARE(record.value(key), QJsonValue(true));
        QCOMPARE(record.value(QLatin1String("n")).toArray().at(0).toObject().value(key), QJsonValue(false));
        QCOMPARE(record.value(QLatin1String("s")).toObject().value(key).toString(), QStringLiteral("[redacted]"));
        QCOMPARE(record.value(QLatin1String("o")).toObject().value(key).toString(), QStringLiteral("[redacted]"));
    }

    // A text keeps its words and loses only the credentials it carries, wherever
    // they stand: a header in a curl line, a scheme's credential, a URL's secret
    // parameters, a secret's value in a JSON or a key=value text.
    void masksCredentialsInsideText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const auto rowOf = [](const QString &name, const QString &text, const QString &expected) {
            QTest::addRow("%s", qUtf8Printable(name)) << text << expected;
        };
        const auto row = [&](const char *name, const char *text, const char *expected) {
            rowOf(QString::fromUtf8(name), QString::fromUtf8(text), QString::fromUtf8(expected));
        };
        row("curl, authorization", "curl -s -H 'Authorization: Bearer FAKE.jwt.S1' https://api.example.test/v1/me",
            "curl -s -H 'Authorization: [redacted]' https://api.example.test/v1/me");
        row("curl, cookie", "curl -H \"Cookie: sid=FAKE1; theme=dark\" -H \"Accept: text/html\" https://example.test/",
            "curl -H \"Cookie: [redacted]\" -H \"Accept: text/html\" https://example.test/");
        row("curl, api key header", "curl -H 'x-api-key: FAKE-key-1' -d '{}' https://example.test/v1",
            "curl -H 'x-api-key: [redacted]' -d '{}' https://example.test/v1");
        row("headers, one a line",
            "GET /v1\nAuthorization: Digest username=\"fake\", response=\"FAKE1\"\nAccept: text/html",
            "GET /v1\nAuthorization: [redacted]\nAccept: text/html");
        row("set-cookie line", "reply 200\nSet-Cookie: session=FAKE1; Path=/; HttpOnly\nVary: Accept",
            "reply 200\nSet-Cookie: [redacted]\nVary: Accept");
        row("bearer in a sentence", "retried with Bearer FAKEs1Token after a 401",
            "retried with Bearer [redacted] after a 401");
        row("lower-case bearer", "sent bearer fake-T0KEN-1.", "sent bearer [redacted]");
        row("basic in a sentence", "proxy refused Basic ZmFrZTpmYWtl (407)", "proxy refused Basic [redacted] (407)");
        row("json in a text", R"(sent {"user":"ann","password":"FAKE-pw-1","n":2})",
            R"(sent {"user":"ann","password":"[redacted]","n":2})");
        row("json with spaces", R"(config { "client_secret": "FAKE 1", "scope": "read" })",
            R"(config { "client_secret": "[redacted]", "scope": "read" })");
        row("json escaped in a text", "body \"{\\\"user\\\":\\\"ann\\\",\\\"password\\\":\\\"FAKE-pw-1\\\"}\"",
            "body \"{\\\"user\\\":\\\"ann\\\",\\\"password\\\":\\\"[redacted]\\\"}\"");
        row("authorization= text", "sent Authorization=Bearer FAKE-t-1 once", "sent Authorization=[redacted] once");
        row("key=value text", "login user=ann password=FAKE-pw-1 failed", "login user=ann password=[redacted] failed");
        row("has= with a value", "has_api_key=FAKE-1 ok", "has_api_key=[redacted] ok");
        row("url, code", "callback https://example.test/cb?code=FAKE-code-1&state=s-2",
            "callback https://example.test/cb?code=[redacted]&state=s-2");
        row("url, fragment", "https://example.test/done#access_token=FAKE-at-1&token_type=bearer&expires_in=3600",
            "https://example.test/done#access_token=[redacted]&token_type=bearer&expires_in=3600");
        row("url, token", "open wss://example.test/stream?token=FAKE-t-1 failed",
            "open wss://example.test/stream?token=[redacted] failed");
        row("url, signed",
            "https://b.example.test/f.png?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=FAKEKEY%2F1"
            "&X-Amz-Signature=FAKE0sig&X-Amz-Expires=60",
            "https://b.example.test/f.png?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=[redacted]"
            "&X-Amz-Signature=[redacted]&X-Amz-Expires=60");
        row("url, sig", "https://a.example.test/c/b?sv=2022-11-02&sig=FAKE%2Bsig%3D&se=2025",
            "https://a.example.test/c/b?sv=2022-11-02&sig=[redacted]&se=2025");
        row("url, signature", "https://example.test/f?expires=60&signature=FAKE-sig-1",
            "https://example.test/f?expires=60&signature=[redacted]");
        row("url, key", "https://maps.example.test/api?key=FAKE-api-key-1&q=cafe",
            "https://maps.example.test/api?key=[redacted]&q=cafe");
        row("url, client secret", "POST https://example.test/token?grant_type=refresh_token&client_secret=FAKE1",
            "POST https://example.test/token?grant_type=refresh_token&client_secret=[redacted]");

        // A URL's password, and the credentials of a command line.
        row("url, password", "fetch https://ann:FAKE-pw-1@example.test/x failed",
            "fetch https://ann:[redacted]@example.test/x failed");
        row("url, database", "connect postgres://admin:FAKE-pw-1@db:5432/app",
            "connect postgres://admin:[redacted]@db:5432/app");
        row("url, password without a user", "redis://:FAKE-pw-1@cache:6379/0", "redis://:[redacted]@cache:6379/0");
        row("url, password in quotes", "DATABASE_URL='mysql://app:FAKE-pw-1@db/app'",
            "DATABASE_URL='mysql://app:[redacted]@db/app'");
        // A password written as it is, with a "/", "?", "#" or "@" of its own:
        // up to the "@" after which the host starts.
        row("url, password with a slash", "fetch https://ann:ab/c+d==@example.test/x failed",
            "fetch https://ann:[redacted]@example.test/x failed");
        row("url, password with ? and #", "https://ann:a?b#c@example.test/x", "https://ann:[redacted]@example.test/x");
        row("url, password with / and @", "https://ann:a/b@c@example.test/x", "https://ann:[redacted]@example.test/x");
        row("url, password with a slash before a person's page", "https://ann:a/b=@example.test/users/@bob",
            "https://ann:[redacted]@example.test/users/@bob");
        row("url, user with an @ of its own", "https://ann@example.test:FAKE1@host/x",
            "https://ann@example.test:[redacted]@host/x");
        row("url, password with a slash in quotes", "DATABASE_URL=\"postgres://app:a/b+c@db/app\"",
            "DATABASE_URL=\"postgres://app:[redacted]@db/app\"");
        // An "@" of the password's own, then a "/", "?" or "#", then the "@"
        // after which the host starts; an "@" in the path or the query after
        // the host stays.
        row("url, password with @, / and @", "https://ann:P@ssw0rd/2024@host.example.com/path",
            "https://ann:[redacted]@host.example.com/path");
        row("url, password with @, # and @", "postgres://admin:Tr0ub@dor#x@db", "postgres://admin:[redacted]@db");
        row("url, password with @, ? and @", "https://ann:P@ss?w0rd@example.test/x",
            "https://ann:[redacted]@example.test/x");
        row("url, password with @, / and @, and a port", "postgres://admin:Tr0ub@dor/x@db:5432/app",
            "postgres://admin:[redacted]@db:5432/app");
        row("url, password with @s, / and #", "https://ann:a@b/c@d#e@example.test/x",
            "https://ann:[redacted]@example.test/x");
        row("url, password with @, / and @, before a person's page", "https://ann:P@ss/w0rd@example.test/users/@bob",
            "https://ann:[redacted]@example.test/users/@bob");
        row("url, password with @, / and @, before an address in the query",
            "https://ann:P@ss/w0rd@example.test/invite?email=bob@example.test",
            "https://ann:[redacted]@example.test/invite?email=bob@example.test");
        row("url, password with @, / and @ inside a JSON string",
            "{\"url\":\"https://ann:P@ss/w0rd@example.test/x\",\"n\":2}",
            "{\"url\":\"https://ann:[redacted]@example.test/x\",\"n\":2}");
        row("url, an address in the query", "https://ann:FAKE1@example.test/invite?email=bob@example.test",
            "https://ann:[redacted]@example.test/invite?email=bob@example.test");
        row("url, another url in the path", "https://ann:FAKE1@proxy.test/https://bob@example.test/x",
            "https://ann:[redacted]@proxy.test/https://bob@example.test/x");
        // An "&" starts a parameter only inside a query: before the host it is
        // the password's own.
        row("url, password with an & before the host's @", "https://ann:P@ss&@host/x", "https://ann:[redacted]@host/x");
        row("url, password with @, & and @ inside a JSON string", "{\"url\":\"https://ann:P@ss&@example.test/x\",\"n\":2}",
            "{\"url\":\"https://ann:[redacted]@example.test/x\",\"n\":2}");
        row("url, password with an &, then an @ after a query's &", "https://ann:P@ss&@example.test/x?a=1&@bob",
            "https://ann:[redacted]@example.test/x?a=1&@bob");
        row("url, password, then an @ in a query's value after an &", "https://ann:FAKE1@example.test/x?a=1&b=@x",
            "https://ann:[redacted]@example.test/x?a=1&b=@x");
        // An apostrophe may stand in a user or a password as it is: it ends a
        // URL only where a word or a quoted text ends after it.
        row("url, password with an apostrophe", "fetch https://ann:pa'ss-FAKE1@example.test/x failed",
            "fetch https://ann:[redacted]@example.test/x failed");
        row("url, password with an apostrophe in double quotes", "DATABASE_URL=\"postgres://app:pa'ss-FAKE1@db/app\"",
            "DATABASE_URL=\"postgres://app:[redacted]@db/app\"");
        row("url, password with an apostrophe in single quotes", "DATABASE_URL='postgres://app:pa'ss-FAKE1@db/app'",
            "DATABASE_URL='postgres://app:[redacted]@db/app'");
        row("url, password with an apostrophe inside a JSON string",
            "{\"url\":\"https://ann:pa'ss-FAKE1@example.test/x\",\"n\":2}",
            "{\"url\":\"https://ann:[redacted]@example.test/x\",\"n\":2}");
        row("url, password with an apostrophe and an @", "https://ann:P@ss'w0rd-FAKE1@example.test/x",
            "https://ann:[redacted]@example.test/x");
        row("url, user with an apostrophe", "https://o'brien:FAKE-pw-1@example.test/x",
            "https://o'brien:[redacted]@example.test/x");
        row("curl -b, a URL whose password holds an apostrophe", "curl -b https://ann:pa'ss-FAKE1@example.test/x -s",
            "curl -b https://ann:[redacted]@example.test/x -s");
        row("ffuf -u, a URL whose password holds an apostrophe", "ffuf -u https://ann:pa'ss-FAKE1@example.test/FUZZ",
            "ffuf -u https:[redacted]");
        row("curl -u, a password with an apostrophe", "curl -u ann:pa'ss-FAKE1 https://example.test/",
            "curl -u ann:[redacted] https://example.test/");
        // Apostrophes in a row are one mark, as SQL doubles one inside its
        // quotes: they end a URL or a word only where one would.
        row("url, password with two apostrophes", "fetch https://ann:pa''ss-FAKE1@example.test/x failed",
            "fetch https://ann:[redacted]@example.test/x failed");
        row("url, password with two apostrophes in single quotes", "DATABASE_URL='postgres://app:pa''ss-FAKE1@db/app'",
            "DATABASE_URL='postgres://app:[redacted]@db/app'");
        row("url, password with two apostrophes in double quotes",
            "DATABASE_URL=\"postgres://app:pa''ss-FAKE1@db/app\"", "DATABASE_URL=\"postgres://app:[redacted]@db/app\"");
        row("url, password with two apostrophes inside a JSON string",
            "{\"url\":\"https://ann:pa''ss-FAKE1@example.test/x\",\"n\":2}",
            "{\"url\":\"https://ann:[redacted]@example.test/x\",\"n\":2}");
        row("url, user with two apostrophes", "https://o''brien:FAKE-pw-1@example.test/x",
            "https://o''brien:[redacted]@example.test/x");
        row("url, user with two apostrophes inside a JSON string",
            "{\"url\":\"https://o''brien:FAKE1@example.test/x\",\"n\":2}",
            "{\"url\":\"https://o''brien:[redacted]@example.test/x\",\"n\":2}");
        row("curl -u, a password with two apostrophes", "curl -u ann:pa''ss-FAKE1 https://example.test/",
            "curl -u ann:[redacted] https://example.test/");
        row("curl -u glued, a password with two apostrophes", "curl -uann:pa''ss-FAKE1 https://example.test/",
            "curl -uann:[redacted] https://example.test/");
        row("curl --user=, a password with two apostrophes", "curl --user=ann:pa''ss-FAKE1 https://example.test/",
            "curl --user=ann:[redacted] https://example.test/");
        row("curl -u, a password with two apostrophes inside a JSON string",
            R"({"cmd":"curl -u ann:pa''ss-FAKE1 -s","n":2})", R"({"cmd":"curl -u ann:[redacted] -s","n":2})");
        // A quoted text ends only at an apostrophe that may close it.
        row("curl -u, a quoted password with an apostrophe", "curl -u 'ann:pa'ss-FAKE1' https://example.test/",
            "curl -u 'ann:[redacted]' https://example.test/");
        row("header in quotes, a value with an apostrophe", "curl -H 'X-Api-Key: pa'ss-FAKE1' https://example.test/",
            "curl -H 'X-Api-Key: [redacted]' https://example.test/");
        row("password= in quotes, a value with an apostrophe", "password='pa'ss FAKE1' next", "password='[redacted]' next");
        row("password= in quotes, a value with two apostrophes", "password='it''s FAKE1' user=ann",
            "password='[redacted]' user=ann");
        row("url in single quotes, then an address", "['https://ann:FAKE1@example.test/x','bob@example.test']",
            "['https://ann:[redacted]@example.test/x','bob@example.test']");
        row("curl -u inside single quotes", "sh -c 'curl -u ann:FAKE1' && echo ok",
            "sh -c 'curl -u ann:[redacted]' && echo ok");
        row("curl -u", "curl -u ann:FAKE-pw-1 https://example.test/", "curl -u ann:[redacted] https://example.test/");
        row("curl --user, quoted", "curl --user 'ann:FAKE pw 1' https://example.test/",
            "curl --user 'ann:[redacted]' https://example.test/");
        row("curl --cookie", "curl --cookie 'sid=FAKE1; theme=dark' https://example.test/",
            "curl --cookie '[redacted]' https://example.test/");
        row("curl -b", "curl -b sid=FAKE1 https://example.test/", "curl -b [redacted] https://example.test/");
        row("curl -b, a cookie without a known name", "curl -b \"auth=FAKE1\" -s https://example.test/",
            "curl -b \"[redacted]\" -s https://example.test/");
        // A URL after an option is read as any URL is, whichever option it
        // follows ("-b" is wget's "background", "--cookie" may name a URL's
        // page): its password goes, its user stays. A cookie holding a URL is
        // still a cookie.
        row("wget -b, a URL with a password", "wget -b https://ann:FAKE-pw-1@mirror.example.test/file.iso",
            "wget -b https://ann:[redacted]@mirror.example.test/file.iso");
        row("curl -b, a URL with a password", "curl -b https://ann:FAKE-pw-1@example.test/x -s",
            "curl -b https://ann:[redacted]@example.test/x -s");
        row("curl --cookie, a URL with a password", "curl --cookie https://ann:FAKE-pw-1@example.test/x",
            "curl --cookie https://ann:[redacted]@example.test/x");
        row("curl --cookie=, a URL with a password", "curl --cookie=https://ann:FAKE-pw-1@example.test/x",
            "curl --cookie=https://ann:[redacted]@example.test/x");
        row("psql -b, a database URL", "psql -b postgres://admin:FAKE-pw-1@db.example.test/app",
            "psql -b postgres://admin:[redacted]@db.example.test/app");
        row("curl -b, a URL with a password in quotes", "curl -b 'https://ann:FAKE-pw-1@example.test/x' -s",
            "curl -b 'https://ann:[redacted]@example.test/x' -s");
        row("curl --cookie=, a URL with a password in double quotes",
            "curl --cookie=\"https://ann:FAKE-pw-1@example.test/x\" -s",
            "curl --cookie=\"https://ann:[redacted]@example.test/x\" -s");
        row("wget -b, a URL with a password, escaped double quotes inside a JSON string",
            "{\"cmd\":\"wget -b \\\"https://ann:FAKE1@mirror.example.test/f\\\"\",\"n\":2}",
            "{\"cmd\":\"wget -b \\\"https://ann:[redacted]@mirror.example.test/f\\\"\",\"n\":2}");
        row("curl --cookie= inside a JSON string", "{\"cmd\":\"curl --cookie=https://ann:FAKE1@example.test/x\",\"n\":2}",
            "{\"cmd\":\"curl --cookie=https://ann:[redacted]@example.test/x\",\"n\":2}");
        row("wget -b, a URL with a password holding @ and /", "wget -b https://ann:P@ss/w0rd@mirror.example.test/f",
            "wget -b https://ann:[redacted]@mirror.example.test/f");
        row("curl -b, a URL with a password and a query", "curl -b https://ann:FAKE1@example.test/x?page=2",
            "curl -b https://ann:[redacted]@example.test/x?page=2");
        row("curl -b, a URL with a code", "curl -b https://example.test/cb?code=FAKE1&state=s2",
            "curl -b https://example.test/cb?code=[redacted]&state=s2");
        // A user option's argument is a user and password, whatever it looks like.
        row("ffuf -u, a URL with a password", "ffuf -u https://ann:FAKE1@example.test/FUZZ", "ffuf -u https:[redacted]");
        row("--user=, a URL with a password", "tool --user=https://ann:FAKE1@example.test/x",
            "tool --user=https:[redacted]");
        row("curl -b, a cookie holding a URL", "curl -b 'next=https://example.test/x; sid=FAKE1' -s",
            "curl -b '[redacted]' -s");
        row("curl --cookie=, a cookie holding a URL", "curl --cookie=next=https://ann:FAKE1@example.test/x",
            "curl --cookie=[redacted]");
        // A URL then cookie pairs: the pairs are a cookie, the URL is read as
        // any URL is.
        row("curl -b, a URL then cookie pairs", "curl -b 'https://x.example.test/; user_session=FAKE-c-1' -s",
            "curl -b 'https://x.example.test/; [redacted]' -s");
        row("curl --cookie=, a URL with a password then cookie pairs",
            "curl --cookie=\"https://ann:FAKE-pw-1@example.test/;theme=dark; uid=FAKE2\" -s",
            "curl --cookie=\"https://ann:[redacted]@example.test/;[redacted]\" -s");
        row("curl -b, a URL then cookie pairs, escaped double quotes inside a JSON string",
            "{\"cmd\":\"curl -b \\\"https://example.test/; user_session=FAKE1\\\" -s\",\"n\":2}",
            "{\"cmd\":\"curl -b \\\"https://example.test/; [redacted]\\\" -s\",\"n\":2}");
        // A quote left open after a cookie option: the cookie runs as far as
        // its pairs go, and the rest of the line is read as any text.
        row("curl -b, a quote left open before a user option", "curl -b \"x curl -u ann:FAKE-pw-1 https://example.test/",
            "curl -b \"x curl -u ann:[redacted] https://example.test/");
        row("curl -b, a quote left open before a header", "curl -b 'x Authorization: Bearer FAKE-t-1",
            "curl -b 'x Authorization: [redacted]");
        row("curl --cookie=, a quote left open before a URL", "curl --cookie=\"x https://ann:FAKE-pw-1@example.test/",
            "curl --cookie=\"x https://ann:[redacted]@example.test/");
        row("curl -b, a quote left open before a user option, inside a JSON string",
            "{\"cmd\":\"curl -b \\\"x curl -u ann:FAKE1\",\"n\":2}",
            "{\"cmd\":\"curl -b \\\"x curl -u ann:[redacted]\",\"n\":2}");
        row("curl -b, a quote left open on cookie pairs", "curl -b 'sid=FAKE1; uid=FAKE2 -s https://example.test/",
            "curl -b '[redacted] -s https://example.test/");
        row("curl -b, a quote left open on a URL then cookie pairs", "curl -b 'https://example.test/; uid=FAKE2 -s",
            "curl -b 'https://example.test/; [redacted] -s");
        // A quote left open after a secret's name: a later password's
        // apostrophe does not close it, so the value runs to the end of the
        // line.
        row("token=, a quote left open before a user option's password with an apostrophe",
            "token='FAKE1 curl -u ann:pa'ss-FAKE2 https://example.test/", "token='[redacted]");
        row("password=, a quote left open before a URL's password with an apostrophe",
            "password='FAKE1 https://ann:pa'ss-FAKE2@example.test/", "password='[redacted]");
        row("url code, a quote left open before a password with an apostrophe",
            "https://example.test/cb?code='FAKE1 curl -u ann:pa'ss-FAKE2 -s", "https://example.test/cb?code='[redacted]");
        row("password:, a quote left open before a password with an apostrophe",
            "password: 'FAKE1 curl -u ann:pa'ss-FAKE2", "password: '[redacted]");
        row("export, a quote left open before a password with an apostrophe",
            "export API_TOKEN='FAKE1; curl -u ann:pa'ss-FAKE2 https://example.test/", "export API_TOKEN='[redacted]");
        row("a secret key in single quotes, its value's quote closed after a password with an apostrophe",
            "{'password': 'FAKE1 curl -u ann:pa'ss-FAKE2 x', 'n': 2}", "{'password': '[redacted]', 'n': 2}");
        // A quoted value closes at an apostrophe before a sentence's marks and
        // the end of a word; one before a letter is the value's own.
        row("token=, a quoted value closed before a full stop", "set token='abc'. Then restart the app",
            "set token='[redacted]'. Then restart the app");
        row("token=, a quoted value with an apostrophe and a full stop, closed before a full stop",
            "set token='pa'.ss-FAKE1'. Then restart the app", "set token='[redacted]'. Then restart the app");
        row("token=, a quoted value with two apostrophes, closed before a full stop",
            "set token='it''s FAKE1'. Then restart", "set token='[redacted]'. Then restart");
        row("password:, a quoted value closed before an exclamation mark", "password: 'FAKE1'! Try it",
            "password: '[redacted]'! Try it");
        row("export, a quoted value closed before a question mark", "export API_TOKEN='FAKE1'? No, the other one",
            "export API_TOKEN='[redacted]'? No, the other one");
        row("secret=, a quoted value closed before a full stop that ends the text", "use secret='FAKE1'.",
            "use secret='[redacted]'.");
        row("password=, a quoted value closed before an ellipsis", "password='FAKE1'... then it failed",
            "password='[redacted]'... then it failed");
        row("curl -u, a quoted argument closed before a full stop", "run curl -u 'ann:FAKE1'. Then retry",
            "run curl -u 'ann:[redacted]'. Then retry");
        row("header in quotes, closed before a full stop", "curl -H 'X-Api-Key: FAKE1'. Then retry",
            "curl -H 'X-Api-Key: [redacted]'. Then retry");
        // Where no apostrophe on the line may close a quoted value, a sentence
        // or a word that plainly goes on after one closes it.
        row("token=, a quoted value closed before a full stop and a sentence", "set token='abc'.Then restart the app",
            "set token='[redacted]'.Then restart the app");
        row("token=, a quoted value closed before a possessive", "set token='abc's value", "set token='[redacted]'s value");
        row("password:, a quoted value closed before an exclamation mark and a sentence", "password: 'FAKE1'!Try it",
            "password: '[redacted]'!Try it");
        row("token=, a quoted value left open before a full stop and a secret's capitals", "set token='x'.FAKE1 next",
            "set token='[redacted]");
        row("token=, a quoted value with an apostrophe before a possessive's", "set token='pa'ss FAKE1's value",
            "set token='[redacted]'s value");
        // A word quoted after a sentence goes on holds the apostrophe that
        // closes it; without one, what seemed a sentence is the value's.
        row("token=, a quoted value closed before a sentence with a quoted word",
            "set token='abc'.Then 'quoted' words stay", "set token='[redacted]'.Then 'quoted' words stay");
        row("token=, a quoted value closed before a possessive and a quoted word", "set token='abc's value, 'x' here",
            "set token='[redacted]'s value, 'x' here");
        row("password:, a quoted value closed before a sentence with quoted words",
            "password: 'FAKE1'!Try 'a' and 'b' too", "password: '[redacted]'!Try 'a' and 'b' too");
        row("token=, a quoted value with a possessive's and no quoted word after", "set token='it's FAKE1' next",
            "set token='[redacted]' next");
        row("token=, a quoted value with a capital run on after its apostrophe", "set token='ab'.ThenFAKE1 'x' next",
            "set token='[redacted]' next");
        row("token=, a quoted value with two apostrophes before an s", "set token='it''s FAKE1'.Then 'x' next",
            "set token='[redacted]'.Then 'x' next");
        row("curl -b, a quote left open before a password with an apostrophe",
            "curl -b 'x -u ann:pa'ss-FAKE1 https://example.test/", "curl -b 'x -u ann:[redacted] https://example.test/");
        row("curl -b, a quote left open on a cookie before a password with an apostrophe",
            "curl -b 'sid=FAKE1 curl -u ann:pa'ss-FAKE2 -s", "curl -b '[redacted] curl -u ann:[redacted] -s");
        // A quote left open after a cookie option, then a user option's own
        // quoted argument on the same line: the apostrophe that closes the
        // user's argument closes no cookie, so the password goes whole.
        for (const char *password : {"FAKE-pw-1", "pa'ss-FAKE1", "pa''ss-FAKE1"}) {
            const QString name = QString::fromUtf8(password);
            rowOf(QStringLiteral("curl -b, a quote left open before a quoted user option, %1").arg(name),
                  QStringLiteral("curl -b 'x -u 'ann:%1' https://example.test/").arg(name),
                  QStringLiteral("curl -b 'x -u 'ann:[redacted]' https://example.test/"));
            rowOf(QStringLiteral("curl -b, a quote left open before a quoted user option inside a JSON string, %1").arg(name),
                  QStringLiteral("{\"cmd\":\"curl -b 'x -u 'ann:%1' -s\",\"n\":2}").arg(name),
                  QStringLiteral("{\"cmd\":\"curl -b 'x -u 'ann:[redacted]' -s\",\"n\":2}"));
            rowOf(QStringLiteral("curl --cookie, a quote left open before a glued quoted user option, %1").arg(name),
                  QStringLiteral("curl --cookie 'x -s -u'ann:%1' -s").arg(name),
                  QStringLiteral("curl --cookie 'x -s -u'ann:[redacted]' -s"));
        }
        // A user option's argument without a password, or that is an option
        // of its own with a value, is read on as any text.
        row("curl -U, then an option with a password", "curl -U --password=passX-FAKE1 https://example.test/",
            "curl -U --password=[redacted] https://example.test/");
        row("curl -U, then an option with a password holding a colon", "curl -U --password=pa:ssX-FAKE1 -s",
            "curl -U --password=[redacted] -s");
        row("curl -U, an argument that ends in its colon before the value", "curl -U api_key: FAKE1",
            "curl -U api_key: [redacted]");
        // Any other argument that starts as an option is the user as curl
        // takes it.
        row("curl -u, a user that starts with a dash and holds an =", "curl -u -ann=x:FAKE-pw-1 https://example.test/",
            "curl -u -ann=x:[redacted] https://example.test/");
        row("curl -U, a user that is a short option with a value", "curl -U -p=x:FAKE1 -s", "curl -U -p=x:[redacted] -s");
        row("curl --user=, a user that is an option with a value", "curl --user=--x=y:FAKE1 -s",
            "curl --user=--x=y:[redacted] -s");
        row("curl -u, a user that starts with a dash, inside a JSON string", R"({"cmd":"curl -u -ann=x:FAKE1","n":2})",
            R"({"cmd":"curl -u -ann=x:[redacted]","n":2})");
        row("curl -U, a quote left open before a secret's name", "curl -U \" run api_key=pa(ssX-FAKE1 next",
            "curl -U \" run api_key=[redacted] next");
        row("curl -u, a quoted argument with no password closed by a cookie's quote",
            "curl -u 'x -b 'sid=FAKE1' https://example.test/", "curl -u 'x -b '[redacted]' https://example.test/");
        row("curl -u glued, a quoted argument with no password closed by a cookie's quote",
            "curl -u'x -b 'sid=FAKE1' https://example.test/", "curl -u'x -b '[redacted]' https://example.test/");
        row("curl -u glued to its value", "curl -uann:FAKE-pw-1 https://example.test/",
            "curl -uann:[redacted] https://example.test/");
        row("curl -U glued to its value", "curl -x http://proxy:3128 -Uproxy:FAKE1 https://example.test/",
            "curl -x http://proxy:3128 -Uproxy:[redacted] https://example.test/");
        row("curl -u glued, quoted", "curl -u'ann:FAKE pw 1' https://example.test/",
            "curl -u'ann:[redacted]' https://example.test/");
        row("curl -u glued inside a JSON string", R"({"cmd":"curl -uann:FAKE1","n":2})",
            R"({"cmd":"curl -uann:[redacted]","n":2})");
        // The same after flags that take no value.
        row("curl -sSu glued, quoted", "curl -sSu'ann:FAKE1' https://example.test/",
            "curl -sSu'ann:[redacted]' https://example.test/");
        row("curl -kLU glued to its value", "curl -kLUproxy:FAKE1 -x http://proxy:3128",
            "curl -kLUproxy:[redacted] -x http://proxy:3128");
        row("curl -sSu glued, escaped double quotes in a shell's quotes", "sh -c \"curl -sSu\\\"ann:FAKE1\\\" -s\"",
            "sh -c \"curl -sSu\\\"ann:[redacted]\\\" -s\"");
        row("curl -kLU glued, quoted inside a JSON string", R"({"cmd":"curl -kLU'proxy:FAKE1' -s","n":2})",
            R"({"cmd":"curl -kLU'proxy:[redacted]' -s","n":2})");
        // Double quotes escaped inside a JSON string, or as a shell writes a
        // command line inside its own quotes.
        row("curl -u, escaped double quotes inside a JSON string",
            "{\"cmd\":\"curl -u \\\"ann:FAKE1\\\" https://example.test\",\"n\":2}",
            "{\"cmd\":\"curl -u \\\"ann:[redacted]\\\" https://example.test\",\"n\":2}");
        row("curl -u glued, escaped double quotes inside a JSON string",
            "{\"cmd\":\"curl -u\\\"ann:FAKE1\\\" https://example.test\",\"n\":2}",
            "{\"cmd\":\"curl -u\\\"ann:[redacted]\\\" https://example.test\",\"n\":2}");
        row("curl -U, escaped double quotes inside a JSON string",
            "{\"cmd\":\"curl -U \\\"proxy:FAKE1\\\" https://example.test\"}",
            "{\"cmd\":\"curl -U \\\"proxy:[redacted]\\\" https://example.test\"}");
        row("curl -U glued, escaped double quotes inside a JSON string",
            "{\"cmd\":\"curl -U\\\"proxy:FAKE1\\\" https://example.test\"}",
            "{\"cmd\":\"curl -U\\\"proxy:[redacted]\\\" https://example.test\"}");
        row("curl --user, escaped double quotes with spaces", "{\"cmd\":\"curl --user \\\"ann:FAKE pw 1\\\" -s\"}",
            "{\"cmd\":\"curl --user \\\"ann:[redacted]\\\" -s\"}");
        row("curl -u, escaped double quotes holding a quote", "{\"cmd\":\"curl -u \\\"ann:FA\\\\\\\"KE1\\\" -s\"}",
            "{\"cmd\":\"curl -u \\\"ann:[redacted]\\\" -s\"}");
        row("curl -u, escaped double quotes in a shell's quotes",
            "sh -c \"curl -u \\\"ann:FAKE1\\\" https://example.test\"",
            "sh -c \"curl -u \\\"ann:[redacted]\\\" https://example.test\"");
        // A long option's value glued to it by "=".
        row("curl --user=", "curl --user=ann:FAKE-pw-1 https://example.test/",
            "curl --user=ann:[redacted] https://example.test/");
        row("curl --user=, quoted", "curl --user=\"ann:FAKE pw 1\" -s https://example.test/",
            "curl --user=\"ann:[redacted]\" -s https://example.test/");
        row("curl --user=, escaped double quotes inside a JSON string",
            "{\"cmd\":\"curl --user=\\\"ann:FAKE1\\\" https://example.test\",\"n\":2}",
            "{\"cmd\":\"curl --user=\\\"ann:[redacted]\\\" https://example.test\",\"n\":2}");
        row("curl --user= inside a JSON string", R"({"cmd":"curl --user=ann:FAKE1","n":2})",
            R"({"cmd":"curl --user=ann:[redacted]","n":2})");
        row("curl --proxy-user=", "curl -x http://proxy:3128 --proxy-user=proxy:FAKE1 https://example.test/",
            "curl -x http://proxy:3128 --proxy-user=proxy:[redacted] https://example.test/");
        // Short options combined, the one that takes the user last.
        row("curl -su", "curl -su ann:FAKE-pw-1 https://example.test/", "curl -su ann:[redacted] https://example.test/");
        row("curl -sSu, quoted", "curl -sSu \"ann:FAKE pw 1\" https://example.test/",
            "curl -sSu \"ann:[redacted]\" https://example.test/");
        row("curl -kLU, the proxy's user", "curl -kLU proxy:FAKE1 -x http://proxy:3128 https://example.test/",
            "curl -kLU proxy:[redacted] -x http://proxy:3128 https://example.test/");
        row("curl -su inside a JSON string", R"({"cmd":"curl -su ann:FAKE1","n":2})",
            R"({"cmd":"curl -su ann:[redacted]","n":2})");
        row("curl -sSu, escaped double quotes inside a JSON string",
            "{\"cmd\":\"curl -sSu \\\"ann:FAKE1\\\" https://example.test\",\"n\":2}",
            "{\"cmd\":\"curl -sSu \\\"ann:[redacted]\\\" https://example.test\",\"n\":2}");
        // A password as a shell reads the word: quoted parts glued to it, and
        // a blank after a backslash, are the password's.
        for (const auto &[option, name] : {std::pair{"-u ", "curl -u"},
                                           {"--user ", "curl --user"},
                                           {"-U ", "curl -U"},
                                           {"--user=", "curl --user="},
                                           {"-u", "curl -u glued"},
                                           {"-sSu ", "curl -sSu"},
                                           {"-#u ", "curl -#u"}}) {
            const QString start = QStringLiteral("curl ") + QString::fromUtf8(option);
            const QString label = QString::fromUtf8(name);
            rowOf(label + QStringLiteral(", a password in double quotes after the colon"),
                  start + QStringLiteral("ann:\"FAKE-pw-1\" https://example.test/"),
                  start + QStringLiteral("ann:[redacted] https://example.test/"));
            rowOf(label + QStringLiteral(", a password with a blank in double quotes after the colon"),
                  start + QStringLiteral("ann:\"pa ss-FAKE1\" -s"), start + QStringLiteral("ann:[redacted] -s"));
            rowOf(label + QStringLiteral(", a password with a blank in single quotes after the colon"),
                  start + QStringLiteral("ann:'pass word-FAKE1' -s"), start + QStringLiteral("ann:[redacted] -s"));
            rowOf(label + QStringLiteral(", a password with an escaped blank"),
                  start + QStringLiteral("ann:pa\\ ss-FAKE1 -s"), start + QStringLiteral("ann:[redacted] -s"));
            rowOf(label + QStringLiteral(", a password of a word and a quoted part"),
                  start + QStringLiteral("ann:FAKE\"1 2\"x -s"), start + QStringLiteral("ann:[redacted] -s"));
            rowOf(label + QStringLiteral(", a password with a blank in escaped double quotes inside a JSON string"),
                  QStringLiteral("{\"cmd\":\"") + start + QStringLiteral("ann:\\\"pa ss-FAKE1\\\" -s\",\"n\":2}"),
                  QStringLiteral("{\"cmd\":\"") + start + QStringLiteral("ann:[redacted] -s\",\"n\":2}"));
            rowOf(label + QStringLiteral(", a password with an escaped blank inside a JSON string"),
                  QStringLiteral("{\"cmd\":\"") + start + QStringLiteral("ann:pa\\\\ ss-FAKE1 -s\",\"n\":2}"),
                  QStringLiteral("{\"cmd\":\"") + start + QStringLiteral("ann:[redacted] -s\",\"n\":2}"));
            rowOf(label + QStringLiteral(", a password with an escaped blank inside a shell's double quotes"),
                  QStringLiteral("sh -c \"") + start + QStringLiteral("ann:pa\\ ss-FAKE1\" && echo ok"),
                  QStringLiteral("sh -c \"") + start + QStringLiteral("ann:[redacted]\" && echo ok"));
            rowOf(label + QStringLiteral(", a password with a quote the shell takes as it is, inside a JSON string"),
                  QStringLiteral("{\"cmd\":\"") + start + QStringLiteral("ann:pa\\\\\\\"ss-FAKE1 -s\",\"n\":2}"),
                  QStringLiteral("{\"cmd\":\"") + start + QStringLiteral("ann:[redacted] -s\",\"n\":2}"));
            rowOf(label + QStringLiteral(", a password with an escaped quote after an escaped blank"),
                  start + QStringLiteral("ann:pa\\ ss\\\"x-FAKE1 -s"), start + QStringLiteral("ann:[redacted] -s"));
            rowOf(label + QStringLiteral(", a password with an escaped apostrophe"),
                  start + QStringLiteral("ann:pa\\'x-FAKE1 -s"), start + QStringLiteral("ann:[redacted] -s"));
            for (const auto &[lineEnd, lineEndName] : {std::pair{"\n", "a line break"}, {"\r\n", "CR LF"}}) {
                const QString brk = QString::fromLatin1(lineEnd);
                const QString what = QString::fromLatin1(lineEndName);
                rowOf(label + QStringLiteral(", an argument in single quotes over ") + what,
                      start + QStringLiteral("'ann:pa ss") + brk + QStringLiteral("x-FAKE1' -s"),
                      start + QStringLiteral("'ann:[redacted]' -s"));
                rowOf(label + QStringLiteral(", an argument in double quotes over ") + what,
                      start + QStringLiteral("\"ann:pa ss") + brk + QStringLiteral("x-FAKE1\" -s"),
                      start + QStringLiteral("\"ann:[redacted]\" -s"));
                rowOf(label + QStringLiteral(", a password in double quotes over ") + what,
                      start + QStringLiteral("ann:\"pa ss") + brk + QStringLiteral("x-FAKE1\" -s"),
                      start + QStringLiteral("ann:[redacted] -s"));
                rowOf(label + QStringLiteral(", a password in single quotes over ") + what,
                      start + QStringLiteral("ann:'pa ss") + brk + QStringLiteral("x-FAKE1' -s"),
                      start + QStringLiteral("ann:[redacted] -s"));
            }
            rowOf(label + QStringLiteral(", a password in single quotes inside a shell's double quotes"),
                  QStringLiteral("sh -c \"") + start + QStringLiteral("ann:'pa ss-FAKE1'\" && echo ok"),
                  QStringLiteral("sh -c \"") + start + QStringLiteral("ann:[redacted]\" && echo ok"));
        }
        // A user option's user and password are read on as any text: a pair
        // taken for the user keeps its value masked, and a user that names a
        // secret is a header's name too.
        row("curl -4u glued, a user that is a secret's pair", "curl -4upassword=FAKE1:x -s",
            "curl -4upassword=[redacted] -s");
        row("curl -sSu, a user that is a header's name", "curl -sSuAuthorization:Basic FAKE1",
            "curl -sSuAuthorization:[redacted]");
        // curl's flags that take no value are letters, "#" and the digits of
        // a protocol's version; "-u" last after them takes the user.
        for (const char *flags : {"#", "0", "1", "2", "3", "4", "6", "s#", "4s"}) {
            const QString option = QStringLiteral("-%1u").arg(QString::fromUtf8(flags));
            rowOf(QStringLiteral("curl %1").arg(option),
                  QStringLiteral("curl %1 ann:FAKE-pw-1 https://example.test/").arg(option),
                  QStringLiteral("curl %1 ann:[redacted] https://example.test/").arg(option));
            rowOf(QStringLiteral("curl %1 glued").arg(option), QStringLiteral("curl %1ann:FAKE-pw-1 -s").arg(option),
                  QStringLiteral("curl %1ann:[redacted] -s").arg(option));
            rowOf(QStringLiteral("curl %1, a quoted password with a blank").arg(option),
                  QStringLiteral("curl %1 'ann:FAKE pw 1' -s").arg(option),
                  QStringLiteral("curl %1 'ann:[redacted]' -s").arg(option));
        }

        // A secret's name of several words, and spaces around the colon or the equals sign.
        row("name with a space", "Your API key: FAKE-key-1", "Your API key: [redacted]");
        row("name of three words", "the Session ID = FAKE1 was refused", "the Session ID = [redacted] was refused");
        row("space before the colon", R"(sent {"password" : "FAKE-pw-1", "n": 2})",
            R"(sent {"password" : "[redacted]", "n": 2})");
        row("spaces around equals", "login password = FAKE-pw-1 failed", "login password = [redacted] failed");
        row("a has-name with a space keeps its answer", "has API key: true", "has API key: true");
        // A word between a secret's name and its colon, as people write it.
        row("name, is and a colon", "the API key is: abc123", "the API key is: [redacted]");
        row("password is:", "my password is: hunter2", "my password is: [redacted]");
        row("name, was and a colon", "Your Session ID was: FAKE1", "Your Session ID was: [redacted]");
        row("names, are and a colon", "the refresh tokens are: FAKE1, FAKE2", "the refresh tokens are: [redacted]");
        row("name, is and a colon inside a JSON string", R"({"note":"my pin is: 4321","n":2})",
            R"({"note":"my pin is: [redacted]","n":2})");

        // JSON logged as a text: pairs of a name and a value, and values that
        // are not strings.
        row("name/value pair as text", R"(headers [{"name":"Cookie","value":"FAKE1"},{"name":"Accept","value":"json"}])",
            R"(headers [{"name":"Cookie","value":"[redacted]"},{"name":"Accept","value":"json"}])");
        row("pair with a key between", R"({"name":"X-Api-Key","path":"/","value":"FAKE1"})",
            R"({"name":"X-Api-Key","path":"/","value":"[redacted]"})");
        row("pair with its value first",
            R"([{"value":"FAKE1","path":"/","name":"Cookie"},{"value":"json","name":"Accept"}])",
            R"([{"value":"[redacted]","path":"/","name":"Cookie"},{"value":"json","name":"Accept"}])");
        row("pair with its value first, an object", R"({"value":{"a":"FAKE1"},"key":"client_secret"})",
            R"({"value":[redacted],"key":"client_secret"})");
        row("pair around another pair", R"({"name":"Cookie","meta":{"name":"X-Api-Key","value":"FAKE2"},"value":"FAKE1"})",
            R"({"name":"Cookie","meta":{"name":"X-Api-Key","value":"[redacted]"},"value":"[redacted]"})");
        row("list pair whose name holds a secret", R"(["password=FAKE1","FAKE2"])",
            R"(["password=[redacted]","[redacted]"])");
        row("curl inside a JSON string", R"({"cmd":"curl -u ann:FAKE1","n":2})",
            R"({"cmd":"curl -u ann:[redacted]","n":2})");
        row("header inside a JSON string", R"({"note":"so my card pin: FAKE1","n":2})",
            R"({"note":"so my card pin: [redacted]","n":2})");
        row("JSON inside a JSON string", "{\"body\":\"{\\\"sid\\\":\\\"{\\\\\\\"k\\\\\\\":1}\\\",\\\"n\\\":2}\"}",
            "{\"body\":\"{\\\"sid\\\":\\\"[redacted]\\\",\\\"n\\\":2}\"}");
        row("list pair as text", R"(["X-Api-Key","FAKE1"])", R"(["X-Api-Key","[redacted]"])");
        row("list pairs as text", R"(["Accept", "json", "Authorization", "Basic FAKE1", "Host", "example.test"])",
            R"(["Accept", "json", "Authorization", "[redacted]", "Host", "example.test"])");
        // The same pairs as pretty-printers write them, an element a line.
        row("list pair over lines", "[\n  \"X-Api-Key\",\n  \"FAKE1\"\n]", "[\n  \"X-Api-Key\",\n  \"[redacted]\"\n]");
        row("list pair over CR LF lines and tabs", "[\r\n\t\"X-Api-Key\",\r\n\t\"FAKE1\"\r\n]",
            "[\r\n\t\"X-Api-Key\",\r\n\t\"[redacted]\"\r\n]");
        row("list pair with its comma on a line of its own", "[\n  \"Cookie\"\n  ,\n  \"FAKE1\"\n]",
            "[\n  \"Cookie\"\n  ,\n  \"[redacted]\"\n]");
        row("list pairs over lines", "[\n  \"Accept\",\n  \"json\",\n  \"Authorization\",\n  \"Basic FAKE1\"\n]",
            "[\n  \"Accept\",\n  \"json\",\n  \"Authorization\",\n  \"[redacted]\"\n]");
        row("list pair over lines inside a list",
            "{\n  \"headers\": [\n    [\n      \"X-Api-Key\",\n      \"FAKE1\"\n    ]\n  ]\n}",
            "{\n  \"headers\": [\n    [\n      \"X-Api-Key\",\n      \"[redacted]\"\n    ]\n  ]\n}");
        row("list pair over lines, escaped in a text", "body \"[\\n  \\\"X-Api-Key\\\",\\n  \\\"FAKE1\\\"\\n]\"",
            "body \"[\\n  \\\"X-Api-Key\\\",\\n  \\\"[redacted]\\\"\\n]\"");
        row("an object under a secret key", R"({"tokens":{"id":"FAKE1","n":[1,"FAKE2"]},"n":2})",
            R"({"tokens":[redacted],"n":2})");
        row("a number under a secret key", R"({"pin":1234,"n":2})", R"({"pin":[redacted],"n":2})");

        // A URL inside a parameter, and a URL written in HTML.
        row("url in a parameter",
            "https://example.test/login?next=https%3A%2F%2Fapp.example.test%2Fcb%3Faccess_token%3DFAKE1%26state%3Ds2",
            "https://example.test/"
            "login?next=https%3A%2F%2Fapp.example.test%2Fcb%3Faccess_token%3D[redacted]%26state%3Ds2");
        row("code in a parameter's url", "/login?next=%2Fcb%3Fstate%3Ds2%26code%3DFAKE1",
            "/login?next=%2Fcb%3Fstate%3Ds2%26code%3D[redacted]");
        row("url in html", "<a href=\"https://example.test/cb?state=s2&amp;code=FAKE1\">back</a>",
            "<a href=\"https://example.test/cb?state=s2&amp;code=[redacted]\">back</a>");

        // The short names of passwords, PINs, one-time codes and session cookies.
        row("pass=", "login user=ann pass=FAKE1 failed", "login user=ann pass=[redacted] failed");
        row("passcode:", "passcode: FAKE1", "passcode: [redacted]");
        row("pin:", "card pin: 4321", "card pin: [redacted]");
        row("mfa_code=", "verify mfa_code=654321&user=ann", "verify mfa_code=[redacted]&user=ann");
        row("sid cookie", "Set-Cookie sid=FAKE1; Path=/", "Set-Cookie sid=[redacted]; Path=/");
        row("connect.sid", "connect.sid=s%3AFAKE1.sig; theme=dark", "connect.sid=[redacted]; theme=dark");

        // A secret's bare value runs to the next white space, whatever marks
        // it holds; in a URL's query its next parameter or its fragment end it
        // too.
        for (const char *key : {"password=", "token=", "secret=", "api_key=", "--password=", "export PASSWORD="}) {
            for (const QChar mark : QStringLiteral(";,\"'<>()[]{}\\")) {
                const QString name = QString::fromUtf8(key);
                rowOf(QStringLiteral("%1 a value holding %2").arg(name, QString(mark)),
                      QStringLiteral("run %1pa%2ss-FAKE1 next").arg(name, QString(mark)),
                      QStringLiteral("run %1[redacted] next").arg(name));
            }
        }
        for (const char *key : {"token", "code"}) {
            for (const QChar mark : QStringLiteral(";,\"'<>()[]{}\\")) {
                const QString name = QString::fromUtf8(key);
                rowOf(QStringLiteral("url %1, a value holding %2").arg(name, QString(mark)),
                      QStringLiteral("open https://example.test/cb?%1=pa%2ss-FAKE1&state=s2 next").arg(name, QString(mark)),
                      QStringLiteral("open https://example.test/cb?%1=[redacted]&state=s2 next").arg(name));
            }
        }
        // An apostrophe in a bare value closes nothing where no quoted text
        // was opened before the name, whatever mark follows it.
        for (const char *key : {"password=", "token=", "api_key=", "--password=", "export PASSWORD="}) {
            for (const char *marks : {"':", "')", "']", "'}", "',", "';", "'),", "');", "'.:", "'':"}) {
                const QString name = QString::fromUtf8(key);
                const QString mark = QString::fromUtf8(marks);
                rowOf(QStringLiteral("%1 a value holding %2").arg(name, mark),
                      QStringLiteral("run %1pa%2ss-FAKE1 next").arg(name, mark),
                      QStringLiteral("run %1[redacted] next").arg(name));
            }
        }
        row("token=, a value holding an apostrophe and a colon, in a sentence", "then token=ab':cd-FAKE1 failed",
            "then token=[redacted] failed");
        row("password=, an apostrophe and a colon after a word's own apostrophe", "it's password=pa':ss-FAKE1 next",
            "it's password=[redacted] next");
        row("password=, an apostrophe and a colon after a quoted text closed before the name",
            "echo 'x' password=pa':ss-FAKE1 next", "echo 'x' password=[redacted] next");
        // A double quote earlier on the line opens no JSON string the value
        // stands in, unless a closing quote may stand where the value's is.
        row("token=, a value holding a double quote after one earlier on the line", "\"x run token=a\"bX-FAKE1 next",
            "\"x run token=[redacted] next");
        row("password=, a value holding a double quote inside a JSON string",
            "{\"note\":\"login password=pa\"ss-FAKE1 x\",\"n\":2}", "{\"note\":\"login password=[redacted] x\",\"n\":2}");
        // The same apostrophes after a command line's user or cookie, and in a
        // URL's password.
        row("curl -u, a password with an apostrophe and a colon", "curl -u ann:pa':ss-FAKE1 https://example.test/",
            "curl -u ann:[redacted] https://example.test/");
        row("curl -u glued, a password with an apostrophe and a bracket", "curl -uann:pa')ss-FAKE1 -s",
            "curl -uann:[redacted] -s");
        row("curl -b, a cookie with an apostrophe and a comma", "curl -b sid=pa',ss-FAKE1 https://example.test/",
            "curl -b [redacted] https://example.test/");
        row("url, password with an apostrophe and a colon", "fetch https://ann:pa':ss-FAKE1@example.test/x failed",
            "fetch https://ann:[redacted]@example.test/x failed");
        // A URL key, a blank, then a JSON text: the text is the key's value
        // whole, as it is after any secret's name, whatever its keys name,
        // and the words after it stay.
        row("url key, a blank, then a JSON text with an authorization",
            "GET https://x.example/v1?key= {\"headers\":{\"Authorization\":\"Bearer FAKE-t-1\"}}",
            "GET https://x.example/v1?key= [redacted]");
        row("url key after another parameter, a blank, then a JSON text",
            "GET https://x.example/v1?a=1&key= {\"headers\":{\"Authorization\":\"Bearer FAKE-t-1\"}}",
            "GET https://x.example/v1?a=1&key= [redacted]");
        row("url api_key, a blank, then a JSON text",
            "GET https://x.example/v1?api_key= {\"Authorization\":\"Basic FAKE1\"}",
            "GET https://x.example/v1?api_key= [redacted]");
        row("url key, a blank, then a JSON list of a pair", "GET https://x.example/v1?key= [\"X-Api-Key\",\"FAKE1\"]",
            "GET https://x.example/v1?key= [redacted]");
        for (const char *key : {"?key=", "?password=", "?access_token=", "?a=1&password=", "#token=", "?api_key ="}) {
            for (const auto &[blank, blankName] : {std::pair{" ", "a blank"}, {"\t", "a tab"}, {"  ", "two blanks"}}) {
                const QString start = QStringLiteral("GET https://h.example/x") + QString::fromUtf8(key) +
                                      QString::fromUtf8(blank);
                const QString label =
                    QStringLiteral("url %1 and %2,").arg(QString::fromUtf8(key), QString::fromUtf8(blankName));
                rowOf(QStringLiteral("%1 a JSON object whose keys name no secret").arg(label),
                      start + QStringLiteral("{\"value\":\"FAKE-abc123\"} next"),
                      start + QStringLiteral("[redacted] next"));
                rowOf(QStringLiteral("%1 a JSON list of a string").arg(label),
                      start + QStringLiteral("[\"FAKE-hunter2\"] next"), start + QStringLiteral("[redacted] next"));
                rowOf(QStringLiteral("%1 a JSON object with blanks and marks in its strings").arg(label),
                      start + QStringLiteral("{\"t\": \"FAKE 1&x=2#y\", \"n\": [1, 2]} next"),
                      start + QStringLiteral("[redacted] next"));
            }
        }
        row("path's password, a blank, then a JSON object", "open /v1/login?password= {\"p\":\"FAKE1\"} now",
            "open /v1/login?password= [redacted] now");
        row("url key, a blank, then a JSON object inside a JSON string, escaped",
            "{\"url\":\"https://h.example/x?key= {\\\"value\\\":\\\"FAKE1\\\"} next\",\"n\":2}",
            "{\"url\":\"https://h.example/x?key= [redacted] next\",\"n\":2}");
        row("url key, a blank, then a JSON object cut short", "GET https://h.example/x?key= {\"value\":\"FAKE1",
            "GET https://h.example/x?key= [redacted]");
        row("url key, a blank, then a JSON object, then another URL key's value",
            "GET https://h.example/x?key= {\"v\":\"FAKE1\"} then /cb?code=FAKE2 done",
            "GET https://h.example/x?key= [redacted] then /cb?code=[redacted] done");
        // Anything else after a URL key and a blank is the key's value, as
        // people type it.
        row("url password, a blank, then its value", "GET https://h.example/login?password= FAKE-pw-1",
            "GET https://h.example/login?password= [redacted]");
        row("url password after another parameter, a blank, then its value",
            "GET https://h.example/login?a=1&password= FAKE1", "GET https://h.example/login?a=1&password= [redacted]");
        row("url access_token, a blank, then its value", "GET https://h.example/cb?access_token= FAKE1",
            "GET https://h.example/cb?access_token= [redacted]");
        row("url key, a blank, then its value", "GET https://h.example/api?key= FAKE1",
            "GET https://h.example/api?key= [redacted]");
        row("url key, a blank, then its value in quotes", "GET https://h.example/api?key= \"FAKE1\"",
            "GET https://h.example/api?key= \"[redacted]\"");
        row("path's password, a blank, then its value and words", "open /v1/login?password= FAKE1 now",
            "open /v1/login?password= [redacted] now");
        row("url sig, a blank, then a pair holding a scheme's credential",
            "GET https://h.example/cb?sig= auth=Basic FAKE1== after",
            "GET https://h.example/cb?sig= [redacted] [redacted] after");
        row("url code, a blank, then a secret's name and its quoted value",
            "GET https://h.example/cb?code= token: 'FAKE1' next",
            "GET https://h.example/cb?code= [redacted] '[redacted]' next");
        row("url key, a blank, then a word in brackets", "GET https://h.example/api?key= [FAKE1]",
            "GET https://h.example/api?key= [redacted]");
        // Outside a URL a JSON text after a secret's name is its value whole,
        // blanks and all.
        for (const char *name : {"token=", "password=", "api_key=", "token =", "?key=", "form a=1&key="}) {
            for (const char *blank : {" ", ""}) {
                const QString key = QString::fromUtf8(name) + QString::fromUtf8(blank);
                const QString label = QString::fromUtf8(name) + (*blank ? QStringLiteral(" and a blank,") : QString());
                rowOf(QStringLiteral("%1 a JSON object holding a credential").arg(label),
                      key + QStringLiteral("{\"headers\":{\"Authorization\":\"Bearer FAKE-t-1\"}}"),
                      key + QStringLiteral("[redacted]"));
                rowOf(QStringLiteral("%1 a JSON object with blanks in its strings").arg(label),
                      key + QStringLiteral("{\"a\": \"FAKE 1\", \"b\": \"FAKE 2\"} next"),
                      key + QStringLiteral("[redacted] next"));
                rowOf(QStringLiteral("%1 a JSON list of a pair").arg(label),
                      key + QStringLiteral("[\"X-Api-Key\", \"FAKE1\"] next"), key + QStringLiteral("[redacted] next"));
            }
        }
        row("url key with no value before a JSON text inside a JSON string, escaped",
            "{\"url\":\"?key= {\\\"Authorization\\\":\\\"Bearer FAKE-t-1\\\"}\",\"n\":2}",
            "{\"url\":\"?key= [redacted]\",\"n\":2}");
        row("token=, a JSON text after a double quote earlier on the line",
            "x\"y token= {\"a\":\"b}c\",\"d\":\"FAKE1\"} next", "x\"y token= [redacted] next");
        row("token=, a JSON text inside a JSON string, escaped",
            "{\"note\":\"token= {\\\"a\\\": \\\"FAKE 1\\\"} next\",\"n\":2}",
            "{\"note\":\"token= [redacted] next\",\"n\":2}");
        // A JSON text cut short, or whose quotes are no JSON's, is masked to
        // the blank, and the credentials it holds after it are found.
        row("token=, a JSON text cut short after a credential's name",
            "token= {\"headers\":{\"Authorization\":\"Bearer FAKE-t-1", "token= [redacted]");
        row("token=, a JSON text with a stray quote before a credential",
            "token= {\"a\":\"x\"y\", \"Authorization\": \"Bearer FAKE1\"} next",
            "token= [redacted] \"Authorization\": \"[redacted]\"} next");
        row("password= after a # that starts a line, then a blank", "#password= FAKE-pw-1", "#password= [redacted]");
        row("password=, a value holding # and &", "password=abc#1&2 next", "password=[redacted] next");
        row("token=, a value then a comma and words", "token=abc, then restart", "token=[redacted] then restart");
        row("Authorization=, a scheme's credential holding marks", "sent Authorization=Bearer FAKE(1) once",
            "sent Authorization=[redacted] once");
        row("url code, encoded, a value holding an apostrophe", "/login?next=%2Fcb%3Fcode%3DFA'KE1%26state%3Ds2",
            "/login?next=%2Fcb%3Fcode%3D[redacted]%26state%3Ds2");
        // Where a value stands in a quoted text, the quote that closes the
        // text ends it; a mark between pairs ends it before the next pair.
        row("password=, a value with an apostrophe inside a JSON string",
            "{\"note\":\"login password=pa'ss(1)-FAKE1\",\"n\":2}", "{\"note\":\"login password=[redacted]\",\"n\":2}");
        row("password=, a value with an apostrophe inside an escaped JSON string",
            "body \"{\\\"cmd\\\":\\\"login password=pa'ss;FAKE1\\\",\\\"n\\\":2}\"",
            "body \"{\\\"cmd\\\":\\\"login password=[redacted]\\\",\\\"n\\\":2}\"");
        row("password=, a value with an apostrophe inside single quotes", "echo 'password=pa'ss-FAKE1' next",
            "echo 'password=[redacted]' next");
        row("url code in html, a value with an apostrophe",
            "<a href=\"https://example.test/cb?state=s2&amp;code=FA'KE1\">back</a>",
            "<a href=\"https://example.test/cb?state=s2&amp;code=[redacted]\">back</a>");
        row("sid cookie, a value holding a semicolon", "Set-Cookie sid=FA;KE1; Path=/",
            "Set-Cookie sid=[redacted]; Path=/");
        row("mfa_code=, a value holding a semicolon before the next pair", "verify mfa_code=65;4321&user=ann",
            "verify mfa_code=[redacted]&user=ann");

        // Texts that carry no credential stay as they are.
        for (const char *text : {"the password field was empty",
                                 "tokens used: 12",
                                 "max_tokens=256, input_tokens: 12, token_type: bearer",
                                 "https://example.test/search?q=tokens&page=2#results",
                                 "the bearer of news",
                                 "Basic settings were saved",
                                 "keydown key=Enter code=KeyA",
                                 "12:30:05 card 3 laid out",
                                 "password reset: sent",
                                 "has_api_key=true",
                                 "the Authorization header was refused",
                                 "fetch ?t=[redacted] failed",
                                 "tokens used: 500 input",
                                 "total tokens: 500",
                                 "pinned: 3, passive: true, sidebar=open",
                                 "pinned cards = 2",
                                 "the passive voice on the sidebar",
                                 "https://example.test:8443/a/b?page=2",
                                 "mailto:ann@example.test",
                                 "sent to ann@example.test: ok",
                                 "git checkout -b feature/pins",
                                 "curl -b cookies.txt https://example.test/",
                                 "curl -u ann https://example.test/",
                                 "sort -u names.txt",
                                 "if token == null retry",
                                 R"(["Accept","json","Host","example.test"])",
                                 R"({"name":"Accept","value":"json"})",
                                 R"({"type":"token","n":"2"})",
                                 "next=https%3A%2F%2Fexample.test%2Fcb%3Fpage%3D2"})
            row(text, text, text);
        // An "@" after the host is a path's or a query's; a port is no password.
        for (const char *text :
             {"https://social.example/users/@ann/posts", "https://example.test/path?x=a:b@c",
              "https://example.test:8443/users/@ann", "https://example.test:8443/invite?email=ann@example.test",
              "https://[::1]:8080/@ann", "ssh://git@example.test:22/repo.git", "https://ann@example.test/@bob:x",
              "https://example.test/x?a=1&b=@x", "https://example.test/x?a=1&@bob"})
            row(text, text, text);
        // Words that only start as curl's -u, and a user alone.
        for (const char *text :
             {"-uploads: 3 of 4", "-Update: done", "curl -uann https://example.test/",
              "{\"cmd\":\"curl -u \\\"ann\\\" https://example.test\"}", "{\"cmd\":\"sort -u\\\"names.txt\\\"\"}"})
            row(text, text, text);
        // Long options that only start as --user, a cookie file's name after
        // "=", combined options that end in no -u or hold one that takes a
        // value, and a -u with nothing after it.
        for (const char *text :
             {"curl --user-agent=ann:1.0 https://example.test/", "curl --cookie=cookies.txt https://example.test/",
              "curl --user-agent=\"ann:1.0\" -s", "curl -s https://example.test/", "curl -sS ann:x",
              "rsync -subdir ann:x", "-sUpdate: done", "make -menu item:3", "curl -xu proxy:3128", "curl -su",
              "curl -#u ann https://example.test/", "curl -5u ann:x", "sort -4 items:3", "curl -u ann \"x:y\"",
              "curl -u ann 'x:y z'", "curl -su ann https://example.test/", "curl -u",
              "curl --user=", "{\"cmd\":\"curl -su\"}"})
            row(text, text, text);
        // A URL with no password after an option, and a cookie file's name.
        for (const char *text :
             {"wget -b https://mirror.example.test/file.iso", "wget -b https://mirror.example.test/get?file=a.iso",
              "curl --cookie=https://example.test/x", "curl --cookie https://ann@example.test/x",
              "psql -b postgres://admin@db.example.test/app", "curl -b 'cookies.txt' https://example.test/",
              "curl --cookie=\"cookies.txt\" -s", "curl -b \"my cookies.txt\" https://example.test/"})
            row(text, text, text);
        // An apostrophe that ends a quoted text around a URL, and one in a word.
        for (const char *text : {"{'next': 'https://example.test:x', 'to': 'bob@example.test'}",
                                 "it's https://example.test/x, isn't it", "curl -b 'https://example.test/x' -s"})
            row(text, text, text);
        // A word before a colon, after words that name no secret.
        for (const char *text : {"total tokens is: 500", "the password reset is: done", "this is: fine",
                                 "the key is: Enter", "the sidebar is: open, pinned: 3"})
            row(text, text, text);
        // Lists over lines whose names are no secrets, or a secret's name alone.
        for (const char *text :
             {"[\n  \"Accept\",\n  \"json\"\n]", "[\n  \"X-Api-Key\"\n]", "{\n  \"X-Api-Key\"\n  : 1\n}"})
            row(text, text, text);
    }

    void masksCredentialsInsideText()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QTemporaryDir tmp;
        SessionLog log(tmp.path());
        log.write(QJsonObject{{QStringLiteral("line"), text}});
        log.write(QStringList{QStringLiteral("ok"), text});
        log.flush();
        const QList<QByteArray> lines = linesOf(log.logPath());
        QCOMPARE(lines.size(), 2);
        QCOMPARE(QJsonDocument::fromJson(lines[0]).object().value(QLatin1String("line")).toString(), expected);
        QCOMPARE(QJsonDocument::fromJson(lines[1]).array().at(1).toString(), expected);
    }

    // The secrets the app holds are masked by their value wherever they
    // stand, whatever the words around them, in each form a text carries
    // them. The values are this test's own, so no other row meets them.
    void masksTheAppsOwnSecretsWhereverTheyStand_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString token = QStringLiteral("FAKE-floor-token-0001");
        // Marks that each encoding writes its own way.
        const QString marked = QStringLiteral("FAKE fl\"o/r\\pa&ss+1\u00e9");
        SessionLogSecrets::add(token);
        SessionLogSecrets::add(marked);
        const auto row = [](const char *name, const QString &text, const QString &expected) {
            QTest::addRow("%s", name) << text << expected;
        };
        const auto basic = [](const QString &user, const QString &secret) {
            return QString::fromLatin1((user + QLatin1Char(':') + secret).toUtf8().toBase64());
        };
        const QString r = QStringLiteral("[redacted]");
        row("in a sentence", QStringLiteral("the page said %1 twice").arg(token),
            QStringLiteral("the page said %1 twice").arg(r));
        row("glued to words", QStringLiteral("x%1y").arg(token), QStringLiteral("x%1y").arg(r));
        row("under a key that names nothing", QStringLiteral("{\"note\":\"%1\",\"n\":2}").arg(token),
            QStringLiteral("{\"note\":\"%1\",\"n\":2}").arg(r));
        row("in a URL's path", QStringLiteral("GET https://h.example/v1/%1/x").arg(token),
            QStringLiteral("GET https://h.example/v1/%1/x").arg(r));
        row("twice in a row", token + token + QStringLiteral(" next"), r + QStringLiteral(" next"));
        row("inside a value a pattern masks", QStringLiteral("password=x%1 next").arg(token),
            QStringLiteral("password=%1 next").arg(r));
        const QString user = QStringLiteral("FAKE-floor-user-0006");
        SessionLogSecrets::add(user);
        row("as a user before a password a pattern masks", QStringLiteral("curl -u %1:pw https://h.example/").arg(user),
            QStringLiteral("curl -u %1:%1 https://h.example/").arg(r));
        row("as it is, with marks", QStringLiteral("sent [%1] ok").arg(marked), QStringLiteral("sent [%1] ok").arg(r));
        const QByteArray utf8 = marked.toUtf8();
        row("percent-encoded", QStringLiteral("GET /cb?next=%1&n=2").arg(QString::fromLatin1(utf8.toPercentEncoding())),
            QStringLiteral("GET /cb?next=%1&n=2").arg(r));
        QString smallHex = QString::fromLatin1(utf8.toPercentEncoding());
        for (qsizetype k = smallHex.indexOf(QLatin1Char('%')); k >= 0; k = smallHex.indexOf(QLatin1Char('%'), k + 1))
            smallHex.replace(k + 1, 2, smallHex.mid(k + 1, 2).toLower());
        row("percent-encoded in small letters", QStringLiteral("GET /cb?next=%1&n=2").arg(smallHex),
            QStringLiteral("GET /cb?next=%1&n=2").arg(r));
        row("percent-encoded as a form is",
            QStringLiteral("body n=1&v=%1").arg(QString::fromLatin1(utf8.toPercentEncoding("* ", "~").replace(' ', '+'))),
            QStringLiteral("body n=1&v=%1").arg(r));
        const QString once =
            QString::fromUtf8(QJsonDocument(QJsonArray{marked}).toJson(QJsonDocument::Compact)).mid(2).chopped(2);
        row("escaped as a JSON string", QStringLiteral("{\"note\":\"%1\",\"n\":2}").arg(once),
            QStringLiteral("{\"note\":\"%1\",\"n\":2}").arg(r));
        const QString twice =
            QString::fromUtf8(QJsonDocument(QJsonArray{once}).toJson(QJsonDocument::Compact)).mid(2).chopped(2);
        row("escaped twice, a JSON text inside a JSON string",
            QStringLiteral("body \"{\\\"v\\\":\\\"%1\\\"}\"").arg(twice),
            QStringLiteral("body \"{\\\"v\\\":\\\"%1\\\"}\"").arg(r));
        for (const char *user : {"a", "an", "ann", "anna"}) {
            const QString name = QString::fromUtf8(user);
            QTest::addRow("in a Basic credential under a name that says nothing, user %s", user)
                << QStringLiteral("{\"h\":\"%1\",\"n\":2}").arg(basic(name, token))
                << QStringLiteral("{\"h\":\"%1\",\"n\":2}").arg(r);
            QTest::addRow("in a Basic credential with marks in a sentence, user %s", user)
                << QStringLiteral("proxy got %1 from us").arg(basic(name, marked))
                << QStringLiteral("proxy got %1 from us").arg(r);
        }
        QTest::addRow("in a Basic credential as its user")
            << QStringLiteral("sent X-Auth=%1.").arg(basic(token, QStringLiteral("x")))
            << QStringLiteral("sent X-Auth=%1.").arg(r);
        // Every form Qt itself writes a value in, read off Qt as it writes
        // it, and the forms other writers use: a value with the characters
        // each writer escapes its own way.
        const QString awkward = QStringLiteral("FAKE a&b+c/d=e%f<g\"h'i:j@k?l#m \u00e9n");
        SessionLogSecrets::add(awkward);
        const std::pair<const char *, QUrl::ComponentFormattingOptions> formats[] = {
            {"as shown", QUrl::PrettyDecoded},
            {"fully encoded", QUrl::FullyEncoded},
            {"with blanks encoded", QUrl::EncodeSpaces},
            {"with non-ASCII encoded", QUrl::EncodeUnicode},
            {"with delimiters encoded", QUrl::EncodeDelimiters | QUrl::EncodeUnicode},
            {"with reserved characters shown", QUrl::DecodeReserved},
        };
        const auto qtRow = [&](const QString &name, const std::function<QString(const QString &)> &write) {
            const auto [text, expected] = writtenAndMasked(write, awkward);
            QTest::addRow("%s", qUtf8Printable(name))
                << QStringLiteral("sent %1 ok").arg(text) << QStringLiteral("sent %1 ok").arg(expected);
        };
        for (const auto &entry : formats) {
            const QUrl::ComponentFormattingOptions format = entry.second;
            const QUrl::FormattingOptions options(format);
            const QString label = QString::fromUtf8(entry.first);
            qtRow(QStringLiteral("QUrl's user info, ") + label, [format](const QString &value) {
                QUrl url(QStringLiteral("https://h.example/x"));
                url.setUserName(QStringLiteral("ann"));
                url.setPassword(value, QUrl::DecodedMode);
                return url.userInfo(format);
            });
            qtRow(QStringLiteral("QUrl's password, ") + label, [format](const QString &value) {
                QUrl url(QStringLiteral("https://h.example/x"));
                url.setUserName(QStringLiteral("ann"));
                url.setPassword(value, QUrl::DecodedMode);
                return url.password(format);
            });
            qtRow(QStringLiteral("QUrl's user name in the URL, ") + label, [options](const QString &value) {
                QUrl url(QStringLiteral("https://h.example/x"));
                url.setUserName(value, QUrl::DecodedMode);
                return url.toString(options);
            });
            qtRow(QStringLiteral("QUrl's path, ") + label, [options](const QString &value) {
                QUrl url(QStringLiteral("https://h.example/"));
                url.setPath(QStringLiteral("/v1/") + value + QStringLiteral("/x"), QUrl::DecodedMode);
                return url.toString(options);
            });
            qtRow(QStringLiteral("QUrlQuery's value in a URL, ") + label, [options](const QString &value) {
                QUrlQuery query;
                query.addQueryItem(QStringLiteral("note"),
                                   QString(value).replace(QLatin1Char('%'), QLatin1String("%25")));
                query.addQueryItem(QStringLiteral("n"), QStringLiteral("2"));
                QUrl url(QStringLiteral("https://h.example/v1"));
                url.setQuery(query);
                return url.toString(options);
            });
            qtRow(QStringLiteral("QUrlQuery's value, ") + label, [format](const QString &value) {
                QUrlQuery query;
                query.addQueryItem(QStringLiteral("note"),
                                   QString(value).replace(QLatin1Char('%'), QLatin1String("%25")));
                query.addQueryItem(QStringLiteral("n"), QStringLiteral("2"));
                return query.toString(format);
            });
            qtRow(QStringLiteral("QUrl's fragment, ") + label, [options](const QString &value) {
                QUrl url(QStringLiteral("https://h.example/v1"));
                url.setFragment(value, QUrl::DecodedMode);
                return url.toString(options);
            });
        }
        qtRow(QStringLiteral("QUrl's path, toEncoded"), [](const QString &value) {
            QUrl url(QStringLiteral("https://h.example/"));
            url.setPath(QStringLiteral("/v1/") + value, QUrl::DecodedMode);
            return QString::fromLatin1(url.toEncoded());
        });
        qtRow(QStringLiteral("QUrl's fragment, toEncoded"), [](const QString &value) {
            QUrl url(QStringLiteral("https://h.example/v1"));
            url.setFragment(value, QUrl::DecodedMode);
            return QString::fromLatin1(url.toEncoded());
        });
        qtRow(QStringLiteral("a QUrl's query in Qt's JSON"), [](const QString &value) {
            QUrlQuery query;
            query.addQueryItem(QStringLiteral("note"), QString(value).replace(QLatin1Char('%'), QLatin1String("%25")));
            QUrl url(QStringLiteral("https://h.example/v1"));
            url.setQuery(query);
            return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("url"), url.toString(QUrl::FullyEncoded)}})
                                         .toJson(QJsonDocument::Compact));
        });
        const QByteArray awkwardUtf8 = awkward.toUtf8();
        const QString formEncoded = QString::fromLatin1(awkwardUtf8.toPercentEncoding(" ").replace(' ', '+'));
        row("as a form writes it, hex in both cases", QStringLiteral("body n=1&v=%1").arg(mixedHex(formEncoded)),
            QStringLiteral("body n=1&v=%1").arg(r));
        row("percent-encoded in both cases at once",
            QStringLiteral("GET /cb?next=%1&n=2").arg(mixedHex(QString::fromLatin1(awkwardUtf8.toPercentEncoding()))),
            QStringLiteral("GET /cb?next=%1&n=2").arg(r));
        const QByteArray encodedTwice = awkwardUtf8.toPercentEncoding().toPercentEncoding();
        row("percent-encoded twice", QStringLiteral("GET /cb?next=%1&n=2").arg(QString::fromLatin1(encodedTwice)),
            QStringLiteral("GET /cb?next=%1&n=2").arg(r));
        row("a form's encoding percent-encoded again",
            QStringLiteral("GET /cb?next=%1&n=2").arg(QString::fromLatin1(formEncoded.toLatin1().toPercentEncoding())),
            QStringLiteral("GET /cb?next=%1&n=2").arg(r));
        row("escaped as JSON with \\u in capitals",
            QStringLiteral("{\"note\":\"%1\",\"n\":2}").arg(jsonEscapedAs(awkward, QLatin1StringView(), true)),
            QStringLiteral("{\"note\":\"%1\",\"n\":2}").arg(r));
        row("escaped as JSON that writes & < > as \\u escapes",
            QStringLiteral("{\"note\":\"%1\",\"n\":2}").arg(jsonEscapedAs(awkward, QLatin1StringView("&<>"), false)),
            QStringLiteral("{\"note\":\"%1\",\"n\":2}").arg(r));
        row("escaped as JSON that writes & < > ' + as \\u escapes in capitals",
            QStringLiteral("{\"note\":\"%1\",\"n\":2}").arg(jsonEscapedAs(awkward, QLatin1StringView("&<>'+\""), true)),
            QStringLiteral("{\"note\":\"%1\",\"n\":2}").arg(r));
        // A short value is no registered secret: it may be any word.
        SessionLogSecrets::add(QStringLiteral("FAKE-7c"));
        row("a value under eight characters stays", QStringLiteral("note FAKE-7c here"),
            QStringLiteral("note FAKE-7c here"));
        row("a registered value's beginning alone stays", QStringLiteral("the FAKE-floor-tok word"),
            QStringLiteral("the FAKE-floor-tok word"));
        row("a registered value after its own beginning", QStringLiteral("FAKE-floor-FAKE-floor-token-0001 ok"),
            QStringLiteral("FAKE-floor-%1 ok").arg(r));
    }

    void masksTheAppsOwnSecretsWhereverTheyStand()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QTemporaryDir tmp;
        SessionLog log(tmp.path());
        log.write(QJsonObject{{QStringLiteral("line"), text}});
        log.flush();
        const QString written =
            QJsonDocument::fromJson(linesOf(log.logPath()).value(0)).object().value(QLatin1String("line")).toString();
        // Neither text is printed: a failure here would show the secret.
        QVERIFY2(written == expected, "the line was not masked as this row expects");
    }

    // The secrets the app holds for the run stay masked however many speech
    // keys come after them, each of which takes the place of its speaker's
    // last one: a run of streams neither pushes them out nor piles up keys.
    void lastingSecretsOutlastAnyRunOfSpeechKeys()
    {
        MemorySecretStore store;
        Keychain keychain(store);
        QVERIFY(TestSupport::waitFor(keychain.write(QStringLiteral("FAKE-lasting-device-0101"), QStringLiteral("d"))));
        const QJsonObject item{{QStringLiteral("accessToken"), QStringLiteral("FAKE-lasting-access-0102")},
                               {QStringLiteral("refreshToken"), QStringLiteral("FAKE-lasting-refresh-0103")},
                               {QStringLiteral("clientSecret"), QStringLiteral("FAKE-lasting-client-0104")}};
        QVERIFY(TestSupport::waitFor(
            keychain.write(QString::fromUtf8(QJsonDocument(item).toJson(QJsonDocument::Compact)), QStringLiteral("e"))));
        SessionLogSecrets::add(QStringLiteral("FAKE-lasting-server-0105"));
        for (int n = 0; n < 600; ++n) {
            const QString speaker = n % 2 == 0 ? QStringLiteral("speech key: me") : QStringLiteral("speech key: them");
            SessionLogSecrets::replace(speaker, QStringLiteral("FAKE-lasting-speech-%1").arg(n, 4, 10, QLatin1Char('0')));
        }

        QTemporaryDir tmp;
        SessionLog log(tmp.path());
        log.write(
            QJsonObject{{QStringLiteral("line"), QStringLiteral("FAKE-lasting-device-0101 FAKE-lasting-access-0102 "
                                                                "FAKE-lasting-refresh-0103 FAKE-lasting-client-0104 "
                                                                "FAKE-lasting-server-0105")}});
        log.write(
            QJsonObject{{QStringLiteral("line"), QStringLiteral("FAKE-lasting-speech-0598 FAKE-lasting-speech-0599")}});
        // A key whose stream is over is no longer held: the registry keeps
        // one a speaker.
        log.write(
            QJsonObject{{QStringLiteral("line"), QStringLiteral("FAKE-lasting-speech-0596 FAKE-lasting-speech-0001")}});
        log.flush();
        const QList<QByteArray> lines = linesOf(log.logPath());
        QCOMPARE(lines.size(), 3);
        const auto lineOf = [](const QByteArray &line) {
            return QJsonDocument::fromJson(line).object().value(QLatin1String("line")).toString();
        };
        QVERIFY2(lineOf(lines[0]) == QStringLiteral("[redacted] [redacted] [redacted] [redacted] [redacted]"),
                 "a lasting secret came out in clear after a run of speech keys");
        QVERIFY2(lineOf(lines[1]) == QStringLiteral("[redacted] [redacted]"),
                 "a speaker's current key came out in clear");
        QVERIFY2(lineOf(lines[2]) == QStringLiteral("FAKE-lasting-speech-0596 FAKE-lasting-speech-0001"),
                 "keys of streams that are over are still held");
    }

    // What the secret store holds or is given is registered as it passes:
    // the device token whole, and a connector's item by its secrets, not by
    // the account it names.
    void theSecretStoreRegistersWhatPassesThroughIt()
    {
        MemorySecretStore store;
        Keychain keychain(store);
        QVERIFY(TestSupport::waitFor(keychain.write(QStringLiteral("FAKE-floor-device-0002"), QStringLiteral("a"))));
        const QJsonObject item{{QStringLiteral("accessToken"), QStringLiteral("FAKE-floor-access-0003")},
                               {QStringLiteral("refreshToken"), QStringLiteral("FAKE-floor-refresh-0004")},
                               {QStringLiteral("account"), QStringLiteral("ann.floor@example.test")}};
        QVERIFY(TestSupport::waitFor(
            keychain.write(QString::fromUtf8(QJsonDocument(item).toJson(QJsonDocument::Compact)), QStringLiteral("b"))));
        store.writeNow(Keychain::service(), QStringLiteral("c"), QByteArray("FAKE-floor-read-0005"));
        QVERIFY(TestSupport::waitFor(keychain.read(QStringLiteral("c"))));

        QTemporaryDir tmp;
        SessionLog log(tmp.path());
        log.write(QJsonObject{{QStringLiteral("line"), QStringLiteral("FAKE-floor-device-0002 FAKE-floor-access-0003 "
                                                                      "FAKE-floor-refresh-0004 FAKE-floor-read-0005 "
                                                                      "ann.floor@example.test")}});
        log.flush();
        const QString written =
            QJsonDocument::fromJson(linesOf(log.logPath()).value(0)).object().value(QLatin1String("line")).toString();
        QVERIFY2(written == QStringLiteral("[redacted] [redacted] [redacted] [redacted] ann.floor@example.test"),
                 "a value the secret store holds was not masked, or the account was");
    }

    // A value written as a record, and the same value logged as its JSON text,
    // lose the same leaves: whatever a key or a pair's name hides in a record
    // it hides in a text too, and a text keeps what a record keeps.
    void aRecordAndItsTextLoseTheSameLeaves_data()
    {
        QTest::addColumn<QJsonValue>("value");
        int next = 70000;
        // Every leaf carries a number of its own, so what is left of it can be found.
        const auto shapes = [&] {
            const int a = next++, b = next++;
            const QString text = QStringLiteral("v%1").arg(a);
            return QList<QJsonValue>{text, a, QJsonObject{{QStringLiteral("id"), text}, {QStringLiteral("n"), b}},
                                     QJsonArray{text, b}};
        };
        const auto add = [](const QJsonValue &value) {
            const QJsonDocument document = value.isObject() ? QJsonDocument(value.toObject())
                                                            : QJsonDocument(value.toArray());
            QTest::addRow("%s", document.toJson(QJsonDocument::Compact).constData()) << value;
        };
        for (const char *key :
             {"password", "pass",          "pin",          "sid",          "connect.sid",    "mfa_code",  "api_key",
              "tokens",   "Authorization", "Your API key", "has_api_key",  "password reset", "X-Api-Key", "note",
              "pinned",   "sidebar",       "max_tokens",   "total tokens", "passive",        "value"}) {
            const QString k = QString::fromLatin1(key);
            for (const QJsonValue &value : shapes())
                add(QJsonObject{{k, value}, {QStringLiteral("z"), QStringLiteral("v%1").arg(next++)}});
            for (const QJsonValue &value : shapes())
                add(QJsonObject{{QStringLiteral("a"), QJsonObject{{k, value}}}, {QStringLiteral("b"), next++}});
            for (const QJsonValue &value : shapes())
                add(QJsonArray{QJsonObject{{k, value}}, QStringLiteral("v%1").arg(next++)});
        }
        for (const char *name :
             {"Cookie", "X-Api-Key", "Authorization", "sid", "pin", "has_api_key", "Accept", "max_tokens", "pinned"}) {
            const QString n = QString::fromLatin1(name);
            for (const QJsonValue &value : shapes())
                add(QJsonArray{QJsonObject{{QStringLiteral("name"), n}, {QStringLiteral("value"), value}}});
            for (const QJsonValue &value : shapes())
                add(QJsonObject{{QStringLiteral("key"), n},
                                {QStringLiteral("path"), QStringLiteral("v%1").arg(next++)},
                                {QStringLiteral("value"), value}});
            for (const QJsonValue &value : shapes())
                add(QJsonObject{{QStringLiteral("h"), QJsonArray{n, value}}});
            for (const QJsonValue &value : shapes())
                add(QJsonArray{QStringLiteral("Accept"), QStringLiteral("v%1").arg(next++), n, value,
                               QStringLiteral("Host"), next++});
        }
    }

    void aRecordAndItsTextLoseTheSameLeaves()
    {
        QFETCH(QJsonValue, value);
        // The same text once more inside a JSON text, as a request's body.
        textLosesWhatTheRecordLoses(value, true);
    }

    // The same, for values of every shape a fuzzer would build from secret and
    // harmless keys, pair names and texts that carry credentials themselves.
    void aRecordAndItsTextLoseTheSameLeavesWhateverTheirShape_data()
    {
        QTest::addColumn<QJsonValue>("value");
        static const char *const keys[] = {
            "password",      "pin",          "sid",         "connect.sid", "api_key",        "tokens",
            "Authorization", "Your API key", "has_api_key", "note",        "pinned",         "sidebar",
            "max_tokens",    "total tokens", "value",       "values",      "name",           "key",
            "header",        "url",          "code",        "token_type",  "password reset", "text"};
        static const char *const names[] = {"Cookie",      "X-Api-Key", "sid",        "pin",
                                            "has_api_key", "Accept",    "max_tokens", "bearer"};
        static const char *const texts[] = {
            "Bearer x%1Y", "password=v%1", "https://a:v%1@h/", "tokens used: %1", "pin: v%1", "a, b [%1]",
            "x\"q\"%1",    "{\"k\":%1}",   "?code=v%1&x=1",    "curl -u a:v%1",   "v%1"};
        for (int seed = 1; seed <= 400; ++seed) {
            QRandomGenerator random(seed);
            int next = 10000;
            const std::function<QJsonValue(int)> build = [&](int depth) -> QJsonValue {
                const auto pick = [&](const auto &pool) {
                    return QString::fromLatin1(pool[random.bounded(int(std::size(pool)))]);
                };
                switch (random.bounded(depth > 3 ? 4 : 8)) {
                case 0:
                    return QStringLiteral("v%1").arg(next++);
                case 1:
                    return next++;
                case 2:
                    return random.bounded(2) == 0;
                case 3:
                    return pick(texts).arg(next++);
                case 4: {
                    QJsonObject object;
                    for (int n = random.bounded(1, 4); n > 0; --n)
                        object.insert(pick(keys), build(depth + 1));
                    return object;
                }
                case 5:
                    return QJsonObject{
                        {QStringLiteral("name"), pick(names)},
                        {random.bounded(2) ? QStringLiteral("value") : QStringLiteral("path"), build(depth + 1)},
                        {QStringLiteral("values"), build(depth + 1)}};
                default: {
                    QJsonArray list;
                    for (int n = random.bounded(6); n > 0; --n)
                        list.append(random.bounded(3) == 0 ? QJsonValue(pick(names)) : build(depth + 1));
                    return list;
                }
                }
            };
            const QJsonValue value = build(0);
            QTest::addRow("seed %d", seed) << (value.isObject() || value.isArray() ? value : QJsonArray{value});
        }
    }

    void aRecordAndItsTextLoseTheSameLeavesWhateverTheirShape()
    {
        QFETCH(QJsonValue, value);
        textLosesWhatTheRecordLoses(value, false);
    }

    // Pairs whose name is no secret keep their values.
    void keepsPairsThatNameNoSecret()
    {
        QTemporaryDir tmp;
        SessionLog log(tmp.path());
        const QByteArray json =
            R"({"headers":[{"name":"Accept","value":"json"}],"lines":["the password field was empty","still here"],)"
            R"("list":["Content-Type","text/plain","token_type","bearer"],"p":{"key":"max_tokens","value":256}})";
        log.write(QJsonDocument::fromJson(json).object());
        log.flush();
        QCOMPARE(linesOf(log.logPath()).value(0), json);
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
        // Words that begin with a short secret name.
        for (const char *key : {"pinned", "isPinned", "pinned_cards", "passive", "sidebar", "sideBar", "spinner",
                                "bypass", "compass", "inside", "passenger"})
            QTest::addRow("%s", key) << QString::fromLatin1(key);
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
