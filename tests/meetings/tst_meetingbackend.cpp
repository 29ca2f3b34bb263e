// The meetings' backend requests: their bodies, the reading of their answers and
// the share link.
#include "meetings/MeetingBackend.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {
// A parse error isn't reported: malformed text gives an empty object, so a typo in an expected
// body shows up as a failed comparison.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}
} // namespace

// QTest runs the private slots as tests. A slot with a twin ending in _data runs once for each row
// the twin adds.
class TestMeetingBackend : public QObject
{
    Q_OBJECT

private slots:
    void buildsBodies()
    {
        const QJsonObject state{{QStringLiteral("lines"), QJsonArray{}}};
        // QUuid prints lower case and braces by default; the path needs the bare id in upper case.
        QCOMPARE(MeetingBackend::meetingPath(QUuid(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}")),
                                             QStringLiteral("done")),
                 QStringLiteral("v1/meeting/0F8FAD5B-D9CB-469F-A165-70867728950E/done"));

        // Empty notes leave "userNotes" out everywhere.
        QVERIFY(!MeetingBackend::meetingWrapBody(QStringLiteral("n"), {}).contains(QStringLiteral("userNotes")));
        QVERIFY(!MeetingBackend::wrapupBody(state, QStringLiteral("n"), {}).contains(QStringLiteral("userNotes")));
        // The notes are the second argument here, but the last one in wrapupBody.
        QVERIFY(!MeetingBackend::publishBody(state, {}, QStringLiteral("t")).contains(QStringLiteral("userNotes")));

        // The name goes out with its spaces. Comparing whole objects ignores key order but catches
        // an extra or missing key, so "publish" has to be there even when false.
        QCOMPARE(MeetingBackend::meetingWrapBody(QStringLiteral("  Standup "), QStringLiteral("notes")),
                 object(R"({"name":"  Standup ","publish":false,"userNotes":"notes"})"));
        QCOMPARE(MeetingBackend::wrapupBody(state, QStringLiteral(" x "), QStringLiteral("n")),
                 object(R"({"state":{"lines":[]},"name":" x ","userNotes":"n","publish":false})"));
        // Unlike a name, the title is trimmed: "  Weekly \n" becomes "Weekly".
        QCOMPARE(MeetingBackend::publishBody(state, QStringLiteral("n"), QStringLiteral("  Weekly \n")),
                 object(R"({"state":{"lines":[]},"userNotes":"n","title":"Weekly"})"));
        // A title that trims to nothing is left out, not sent as an empty string.
        QVERIFY(!MeetingBackend::publishBody(state, {}, QStringLiteral(" \n\t")).contains(QStringLiteral("title")));
        QCOMPARE(MeetingBackend::deleteNotesBody(QStringLiteral(" s ")), object(R"({"slug":" s "})"));
    }

    void cutsTheNotesAtAWholeCharacter()
    {
        const QString emoji = QStringLiteral("\U0001F600");
        // The emoji is two UTF-16 units, at indexes 19999 and 20000. A cut after 20000 units would
        // keep only its first half, so the expected text stops at the 19999 letters before it.
        const QString notes = QString(19999, QLatin1Char('a')) + emoji + QStringLiteral("tail");
        const QString sent = MeetingBackend::publishBody({}, notes, {}).value(QStringLiteral("userNotes")).toString();
        QCOMPARE(sent, QString(19999, QLatin1Char('a')));
    }

    void decodesWrapupAndPublishAnswers()
    {
        // Title and url are trimmed, and the JSON escape \/ reads as a plain slash.
        const auto full = MeetingBackend::wrapupAnswer(
            object(R"({"title":"  Weekly sync \n","url":" https:\/\/x ","state":{"a":1}})"));
        QCOMPARE(full.title, std::optional<QString>(QStringLiteral("Weekly sync")));
        QCOMPARE(full.url, std::optional<QString>(QStringLiteral("https://x")));
        QCOMPARE(full.state, std::optional<QJsonObject>(object(R"({"a":1})")));

        // A blank title, a missing url and a state of the wrong kind each read as absent, and the
        // answer itself still decodes.
        const auto empty = MeetingBackend::wrapupAnswer(object(R"({"title":"   ","state":"not an object"})"));
        QVERIFY(!empty.title && !empty.url && !empty.state);

        // The url is trimmed but the slug is kept exactly, just as deleteNotesBody sends it back
        // unchanged.
        const auto published = MeetingBackend::publishAnswer(object(R"({"url":" https:\/\/n/abc ","slug":" abc "})"));
        QVERIFY(published);
        QCOMPARE(published->url, QStringLiteral("https://n/abc"));
        QCOMPARE(published->slug, QStringLiteral(" abc "));
        // Both parts are required: a blank url, an empty slug or a missing slug gives no answer at
        // all.
        QVERIFY(!MeetingBackend::publishAnswer(object(R"({"url":"   ","slug":"abc"})")));
        QVERIFY(!MeetingBackend::publishAnswer(object(R"({"url":"https:\/\/n","slug":""})")));
        QVERIFY(!MeetingBackend::publishAnswer(object(R"({"url":"https:\/\/n"})")));
    }

    void putsTheSlugInOnePathSegment_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("slug");
        QTest::addColumn<QString>("link"); // empty: no link
        const QString api = QStringLiteral("https://api.test/worker/");
        QTest::addRow("plain") << api << QStringLiteral("abc") << QStringLiteral("https://api.test/worker/n/abc");
        // Plain relative resolution would replace "worker" when the base has no final slash; the
        // link must keep it.
        QTest::addRow("base without a slash") << QStringLiteral("https://api.test/worker") << QStringLiteral("abc")
                                              << QStringLiteral("https://api.test/worker/n/abc");
        // With each slash escaped as %2F the dots are only part of a longer segment, so they can't
        // climb out of "n/".
        QTest::addRow("slashes stay inside") << api << QStringLiteral("../../v1/device")
                                             << QStringLiteral("https://api.test/worker/n/..%2F..%2Fv1%2Fdevice");
        QTest::addRow("query and fragment stay inside")
            << api << QStringLiteral("a?b#c") << QStringLiteral("https://api.test/worker/n/a%3Fb%23c");
        QTest::addRow("space and non-ASCII")
            << api << QStringLiteral("a b\u00E9") << QStringLiteral("https://api.test/worker/n/a%20b%C3%A9");
        QTest::addRow("empty") << api << QString() << QString();
        // Escaping leaves dots as they are, so a slug of "." or ".." would be read as a path step.
        // Such slugs get no link.
        QTest::addRow("dot dot") << api << QStringLiteral("..") << QString();
        QTest::addRow("dot") << api << QStringLiteral(".") << QString();
        // Control characters, U+007F included, refuse the link instead of being escaped.
        QTest::addRow("line break") << api << QStringLiteral("ab\ncd") << QString();
        QTest::addRow("nul") << api << QStringLiteral("ab") + QChar(0) << QString();
        QTest::addRow("delete") << api << QStringLiteral("ab\u007F") << QString();
    }

    void putsTheSlugInOnePathSegment()
    {
        QFETCH(QString, base);
        QFETCH(QString, slug);
        QFETCH(QString, link);
        const std::optional<QString> made = MeetingBackend::shareLink(QUrl(base), slug);
        // No link becomes the empty string, which is how the rows write it.
        QCOMPARE(made.value_or(QString()), link);
        // Decoding the path must give the slug back whole, which fails if a part of it slipped
        // into the query or the fragment.
        if (made)
            QVERIFY(QUrl(*made).path(QUrl::FullyDecoded).endsWith(QStringLiteral("/worker/n/") + slug));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included after
// it.
QTEST_GUILESS_MAIN(TestMeetingBackend)
#include "tst_meetingbackend.moc"
