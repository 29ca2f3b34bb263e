// The update feed: which item wins, and which feeds and items are refused.
#include "platform/updates/UpdateFeed.h"

#include <QTest>

namespace {

// Builds small feeds as text and gives them to UpdateFeed::read() with 8 as the running build.
// item() makes one enclosure whose parts a row can spoil, and feed() wraps items in a complete
// document. Most refusal rows pair a spoiled build 12 with a good build 9, so a result of 9 shows
// that the bad item was skipped and the rest of the feed still counted.
QByteArray signature()
{
    return QByteArray(64, 's').toBase64();
}

QByteArray item(const QByteArray &version, const QByteArray &url = "https://updates.example.com/Quillo.tar.xz",
                const QByteArray &sig = signature(), const QByteArray &length = "1234")
{
    QByteArray attributes = "url=\"" + url + "\" length=\"" + length + "\" q:version=\"" + version +
                            "\" q:shortVersion=\"1." + version + "\" type=\"application/x-xz\"";
    // An empty signature leaves the attribute out, whereas an empty length is still written as
    // length="".
    if (!sig.isEmpty())
        attributes += " q:edSignature=\"" + sig + "\"";
    return "<item><title>Quillo</title><enclosure " + attributes + "/></item>";
}

QByteArray feed(const QByteArray &items, const QByteArray &prolog = {})
{
    // The prolog goes between the XML declaration and the root element, the place where a document
    // type is allowed.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + prolog +
           "<rss version=\"2.0\" xmlns:q=\"urn:ai.brightloom.kestro:update\"><channel><title>Quillo</title>" + items +
           "</channel></rss>";
}

} // namespace

class TestUpdateFeed : public QObject
{
    Q_OBJECT

private slots:
    void newest_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("wellFormed");
        QTest::addColumn<qint64>("build"); // 0: no item offered

        QTest::addRow("highest build wins") << feed(item("9") + item("11") + item("10")) << true << qint64(11);
        // Compared as text, "99" would sort after "100" and win.
        QTest::addRow("compared as numbers, not text") << feed(item("100") + item("99")) << true << qint64(100);
        // Build 8 equals the running build, so it is no update: an item must be strictly newer.
        QTest::addRow("not above the running build") << feed(item("8") + item("7")) << true << qint64(0);
        // The version is not read up to its first letter: 11a doesn't become 11, and the item is
        // passed over for 9.
        QTest::addRow("letters in the version") << feed(item("11a") + item("9")) << true << qint64(9);
        QTest::addRow("sign in the version") << feed(item("+12") + item("9")) << true << qint64(9);
        QTest::addRow("no signature") << feed(item("12", "https://u.example.com/a.tar.xz", {}) + item("9")) << true
                                      << qint64(9);
        QTest::addRow("signature not strict Base64")
            << feed(item("12", "https://u.example.com/a.tar.xz", "c2lnbmF0dXJl") + item("9")) << true << qint64(9);
        QTest::addRow("no length") << feed(item("12", "https://u.example.com/a.tar.xz", signature(), {}) + item("9"))
                                   << true << qint64(9);
        QTest::addRow("http to a remote host")
            << feed(item("12", "http://updates.example.com/a.tar.xz") + item("9")) << true << qint64(9);
        QTest::addRow("http to 127.0.0.1 kept")
            << feed(item("12", "http://127.0.0.1:8080/a.tar.xz") + item("9")) << true << qint64(12);
        QTest::addRow("no items") << feed({}) << true << qint64(0);
        // Here the whole feed is refused, so even its good build 12 is not offered.
        QTest::addRow("a document type refuses it")
            << feed(item("12"), "<!DOCTYPE rss [<!ENTITY v \"13\">]>\n") << false << qint64(0);
        // Six bytes are exactly the closing </rss>. The item before it is complete, but nothing
        // from a broken document is offered.
        QTest::addRow("not well-formed") << feed(item("12")).chopped(6) << false << qint64(0);
        QTest::addRow("not XML at all") << QByteArray("{\"version\": 12}") << false << qint64(0);
    }

    void newest()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, wellFormed);
        QFETCH(qint64, build);

        const UpdateFeed::Reading reading = UpdateFeed::read(xml, 8);
        QCOMPARE(reading.wellFormed, wellFormed);
        QCOMPARE(reading.error.isEmpty(), wellFormed);
        // A build of 0 in the row stands for an empty optional.
        QCOMPARE(reading.newest.has_value(), build != 0);
        if (reading.newest) {
            QCOMPARE(reading.newest->build, build);
            // item() derives the short version from the build, so 11 must come with "1.11", taken
            // from the winning item and not from a neighbour.
            QCOMPARE(reading.newest->shortVersion, QStringLiteral("1.%1").arg(build));
            QCOMPARE(reading.newest->length, qint64(1234));
            // The reading holds the 64 decoded bytes, not the Base64 text of the attribute.
            QCOMPARE(reading.newest->signature, QByteArray(64, 's'));
        }
    }
};

QTEST_GUILESS_MAIN(TestUpdateFeed)
#include "tst_update_feed.moc"
