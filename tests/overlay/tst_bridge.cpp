// The page bridge's pure parts: the expressions the app evaluates in the card
// page, the injected configuration, and the decoding of the page's messages.
#include "overlay/OverlayHost.h"
#include "overlay/PageCalls.h"
#include "overlay/PageMessages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <limits>

// Most checks here are driven by tables: QtTest calls the slot whose name ends in _data first,
// then runs the test of the same name once for each row, with QFETCH picking the columns by name.
// The rows are therefore the rules, and a change to the encoding or decoding shows up under the
// name of the row it breaks.
class TestBridge : public QObject
{
    Q_OBJECT

private:
    // Text that is not a JSON object gives an empty object here, not an error, so a slip in a
    // literal would quietly test the empty message.
    static QJsonObject object(const char *json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

private slots:
    // --- Calls into the page -------------------------------------------------------------

    void jsStringEscapes_data()
    {
        // The expected literals are escaped twice, once for C++ and once for JavaScript: the text
        // a"b becomes the six characters "a\"b" in the page, its outer quotes included.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("literal");
        QTest::addRow("plain") << QStringLiteral("hello") << QStringLiteral("\"hello\"");
        QTest::addRow("quote") << QStringLiteral("a\"b") << QStringLiteral("\"a\\\"b\"");
        QTest::addRow("backslash") << QStringLiteral("a\\b") << QStringLiteral("\"a\\\\b\"");
        QTest::addRow("line break") << QStringLiteral("a\nb") << QStringLiteral("\"a\\nb\"");
        // The backslash keeps the text from closing a script element, and a JavaScript or JSON
        // reader still reads "\/" as a plain slash.
        QTest::addRow("slash") << QStringLiteral("</script>") << QStringLiteral("\"<\\/script>\"");
        QTest::addRow("control") << QString(QChar(0x01)) << QStringLiteral("\"\\u0001\"");
        // JSON allows this character raw inside a string, but older JavaScript engines take it as
        // a line end there, which would break the expression.
        QTest::addRow("line separator") << QString(QChar(0x2028)) << QStringLiteral("\"\\u2028\"");
        // Half a pair has no valid UTF-8 form, so it must travel as an escape. A complete pair, as
        // in the next row, stays as it is.
        QTest::addRow("lone surrogate") << QString(QChar(0xD800)) << QStringLiteral("\"\\ud800\"");
        QTest::addRow("pair kept") << QStringLiteral("\U0001F600") << QStringLiteral("\"\U0001F600\"");
        QTest::addRow("empty") << QString() << QStringLiteral("\"\"");
    }

    void jsStringEscapes()
    {
        QFETCH(QString, text);
        QFETCH(QString, literal);
        QCOMPARE(PageCalls::jsString(text), literal);
        // A JSON reader gives the text back (lone surrogates aside, which JSON can't hold).
        if (!text.contains(QChar(0xD800))) {
            // QJsonDocument is built around an array or an object, so the bare literal is wrapped
            // in an array and read back as its first element.
            const QJsonDocument back = QJsonDocument::fromJson("[" + literal.toUtf8() + "]");
            QCOMPARE(back.array().at(0).toString(), text);
        }
    }

    void expressionsAreExact()
    {
        // Every expression first checks window.kestro, so a page that has not set it up yields a
        // falsy value and no error. The calls for listening, level, connectors and snapshot also
        // check that the method exists; those for asr, asrEnded and control do not.
        QCOMPARE(PageCalls::listening(true),
                 QStringLiteral("window.kestro && window.kestro.listening && window.kestro.listening(true)"));
        // The argument is a step, not a level: 7 steps of 0.05 are sent as 0.35.
        QCOMPARE(PageCalls::level(7),
                 QStringLiteral("window.kestro && window.kestro.level && window.kestro.level(0.35)"));
        QCOMPARE(PageCalls::asrEnded(QStringLiteral("them")),
                 QStringLiteral("window.kestro && window.kestro.asrEnded(\"them\")"));
        // The list goes in unquoted, as a JavaScript array, so it must already be valid array
        // text. The asr call below instead quotes its JSON, and the page gets a string.
        QCOMPARE(PageCalls::connectors(QStringLiteral("[]")),
                 QStringLiteral("window.kestro && window.kestro.connectors && window.kestro.connectors([])"));
        QCOMPARE(PageCalls::asr(QStringLiteral("{\"tokens\":[]}"), QStringLiteral("me")),
                 QStringLiteral("window.kestro && window.kestro.asr(\"{\\\"tokens\\\":[]}\", \"me\")"));
        QCOMPARE(PageCalls::control(QStringLiteral("place"), QStringLiteral("reset")),
                 QStringLiteral("window.kestro && window.kestro.control(\"place\", \"reset\")"));
        // Without a second value the argument is left out altogether; the page does not get an
        // empty string in its place.
        QCOMPARE(PageCalls::control(QStringLiteral("ping")),
                 QStringLiteral("window.kestro && window.kestro.control(\"ping\")"));
        // The conditional form makes the result null when the page has no snapshot method, where a
        // chain of && would give undefined or another falsy value.
        QCOMPARE(PageCalls::snapshot(),
                 QStringLiteral("window.kestro && window.kestro.snapshot ? window.kestro.snapshot() : null"));
    }

    void levelSteps_data()
    {
        QTest::addColumn<float>("level");
        QTest::addColumn<QString>("sent");
        // Levels go to the nearest of 20 steps of 0.05, and a half goes up: 0.024 is 0.48 of a
        // step and becomes 0, while 0.075 is 1.5 steps and becomes 2, sent as 0.1. Values outside
        // 0 to 1 stop at the ends, and NaN counts as 0. Whole numbers keep their decimal, as in
        // "0.0" and "1.0".
        QTest::addRow("0.024") << 0.024f << QStringLiteral("0.0");
        QTest::addRow("half a step") << 0.025f << QStringLiteral("0.05");
        QTest::addRow("0.026") << 0.026f << QStringLiteral("0.05");
        QTest::addRow("0.075") << 0.075f << QStringLiteral("0.1");
        QTest::addRow("0.975") << 0.975f << QStringLiteral("1.0");
        QTest::addRow("3") << 3.0f << QStringLiteral("1.0");
        QTest::addRow("-1") << -1.0f << QStringLiteral("0.0");
        QTest::addRow("nan") << std::numeric_limits<float>::quiet_NaN() << QStringLiteral("0.0");
        QTest::addRow("0.5") << 0.5f << QStringLiteral("0.5");
    }

    void levelSteps()
    {
        QFETCH(float, level);
        QFETCH(QString, sent);
        QCOMPARE(PageCalls::levelNumber(PageCalls::levelStep(level, true)), sent);
        // With false the step is 0 for every row, the loud ones included.
        QCOMPARE(PageCalls::levelStep(level, false), 0);
    }

    void placeClampsAndFormats_data()
    {
        QTest::addColumn<double>("cx");
        QTest::addColumn<double>("cy");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QString>("argument");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // The centre is held within 0 to 1 on both axes and the scale within 0.5 to 1.6, so 1.2,
        // -0.1 and 2.0 become 1, 0 and 1.6.
        QTest::addRow("clamped") << 1.2 << -0.1 << 2.0 << QStringLiteral("{\"cx\":1.000,\"cy\":0.000,\"scale\":1.60}");
        QTest::addRow("inside") << 0.25 << 0.5 << 1.0 << QStringLiteral("{\"cx\":0.250,\"cy\":0.500,\"scale\":1.00}");
        QTest::addRow("small scale") << 0.0 << 1.0 << 0.1 << QStringLiteral("{\"cx\":0.000,\"cy\":1.000,\"scale\":0.50}");
        // NaN compares false with everything and could slip through a plain clamp; each value must
        // end at its lower bound, since NaN is not valid JSON.
        QTest::addRow("not numbers") << nan << nan << nan << QStringLiteral("{\"cx\":0.000,\"cy\":0.000,\"scale\":0.50}");
        // Positions have three decimals and the scale two, so 0.9999 is written 1.000. The double
        // nearest to 1.005 lies just below it, which is why the scale rounds down to 1.00.
        QTest::addRow("rounding") << 0.12345 << 0.9999 << 1.005
                                  << QStringLiteral("{\"cx\":0.123,\"cy\":1.000,\"scale\":1.00}");
    }

    void placeClampsAndFormats()
    {
        QFETCH(double, cx);
        QFETCH(double, cy);
        QFETCH(double, scale);
        QFETCH(QString, argument);
        // The decimal point stays "." whatever the presenter's locale.
        QLocale::setDefault(QLocale(QLocale::German));
        // German writes a decimal comma, and "0,250" inside the object would be a syntax error in
        // the page.
        QCOMPARE(PageCalls::placeArgument(cx, cy, scale), argument);
        // The default locale belongs to the whole process, so it is set back before later rows and
        // tests run.
        QLocale::setDefault(QLocale::c());
    }

    void connectorListIsRewrittenAsAnArray_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("inserted");
        QTest::addRow("empty") << QStringLiteral("[]") << QStringLiteral("[]");
        // The list is parsed and written out again in compact form, so the spaces disappear and
        // only what the JSON reader understood reaches the page.
        QTest::addRow("array") << QStringLiteral(" [ {\"name\" : \"a__b\"} ] ") << QStringLiteral("[{\"name\":\"a__b\"}]");
        // Valid JSON is not enough: anything but an array at the top level becomes an empty list.
        QTest::addRow("object") << QStringLiteral("{\"a\":1}") << QStringLiteral("[]");
        // Pasted in as it is, this text would close the call and run a statement of its own. As a
        // whole it is not JSON, so the empty array takes its place.
        QTest::addRow("script") << QStringLiteral("[]);alert(1);([") << QStringLiteral("[]");
        QTest::addRow("not json") << QStringLiteral("tools") << QStringLiteral("[]");
        QTest::addRow("nothing") << QString() << QStringLiteral("[]");
    }

    void connectorListIsRewrittenAsAnArray()
    {
        QFETCH(QString, json);
        QFETCH(QString, inserted);
        QCOMPARE(PageCalls::connectorArray(json), inserted);
    }

    // --- The configuration ------------------------------------------------------------------

    void configuration_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("meeting");
        QTest::addColumn<bool>("withState");
        QTest::addColumn<QString>("practice");
        QTest::addColumn<QString>("expected");
        // Both ids are given in lower case, while the expected text has them in upper case, the
        // form the page is sent.
        const QString m = QStringLiteral("5f2b8a3e-0c1d-4e5f-8a9b-0c1d2e3f4a5b");
        const QString p = QStringLiteral("a1b2c3d4-e5f6-4789-8abc-def012345678");
        // Without a version the bundle is named "dev", so that key is present in every
        // configuration here.
        QTest::addRow("nothing") << QString() << QString() << QString() << QString() << false << QString()
                                 << QStringLiteral("{\"bundle\":\"dev\"}");
        // The token and the base address go out only as a pair; this row and the next show that
        // either one alone is dropped.
        QTest::addRow("token without base") << QStringLiteral("1.0") << QString() << QStringLiteral("t") << QString()
                                            << false << QString() << QStringLiteral("{\"bundle\":\"1.0\"}");
        QTest::addRow("base without token")
            << QStringLiteral("1.0") << QStringLiteral("https://api.example/") << QString() << QString() << false
            << QString() << QStringLiteral("{\"bundle\":\"1.0\"}");
        // The slash at the end of the base is trimmed, so "/v/" is sent as "/v".
        QTest::addRow("base and token")
            << QStringLiteral("1.0") << QStringLiteral("https://api.example/v/") << QStringLiteral("secret")
            << QString() << false << QString()
            << QStringLiteral("{\"apiBase\":\"https://api.example/v\",\"bundle\":\"1.0\",\"token\":\"secret\"}");
        QTest::addRow("meeting") << QStringLiteral("2") << QString() << QString() << m << false << QString()
                                 << QStringLiteral(
                                        "{\"bundle\":\"2\",\"meetingId\":\"5F2B8A3E-0C1D-4E5F-8A9B-0C1D2E3F4A5B\"}");
        // A practice id is set here too, but the meeting wins: its id is sent and there is no
        // practice flag.
        QTest::addRow("meeting with state")
            << QStringLiteral("2") << QString() << QString() << m << true << p
            << QStringLiteral(
                   "{\"bundle\":\"2\",\"meeting\":{\"k\":1},\"meetingId\":\"5F2B8A3E-0C1D-4E5F-8A9B-0C1D2E3F4A5B\"}");
        // With no meeting, the practice id takes the same meetingId key, and the flag is what
        // tells the two apart.
        QTest::addRow("practice")
            << QStringLiteral("2") << QString() << QString() << QString() << false << p
            << QStringLiteral(
                   "{\"bundle\":\"2\",\"meetingId\":\"A1B2C3D4-E5F6-4789-8ABC-DEF012345678\",\"practice\":true}");
    }

    void configuration()
    {
        QFETCH(QString, version);
        QFETCH(QString, base);
        QFETCH(QString, token);
        QFETCH(QString, meeting);
        QFETCH(bool, withState);
        QFETCH(QString, practice);
        QFETCH(QString, expected);
        OverlayHost::PageConfig config;
        // An empty cell in the row leaves the field untouched, so the row tests a value that was
        // never set and not one set to an empty string.
        if (!version.isEmpty())
            config.bundleVersion = version;
        if (!base.isEmpty())
            config.apiBase = QUrl(base);
        if (!token.isEmpty())
            config.token = token;
        if (!meeting.isEmpty())
            config.meetingID = QUuid::fromString(meeting);
        if (withState)
            config.meetingState = QJsonObject{{QStringLiteral("k"), 1}};
        if (!practice.isEmpty())
            config.practiceID = QUuid::fromString(practice);
        // Compared as objects: the order of keys is not fixed.
        QCOMPARE(QJsonDocument::fromJson(OverlayHost::configuration(config)).object(),
                 QJsonDocument::fromJson(expected.toUtf8()).object());
        // The comparison of objects above ignores white space, so this separately checks that the
        // text stays on one line.
        QVERIFY(!OverlayHost::configuration(config).contains('\n'));
    }

    // --- Messages from the page ---------------------------------------------------------------

    void readyFlags_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("connectors");
        QTest::addColumn<bool>("speakers");
        QTest::addRow("both") << QByteArray(R"({"connectors":true,"speakers":true})") << true << true;
        QTest::addRow("missing") << QByteArray("{}") << false << false;
        QTest::addRow("strings") << QByteArray(R"({"connectors":"true","speakers":"yes"})") << false << false;
        // The number 1 counts as true but 2 does not, and text such as "true" in the row above
        // never does. Neither spoils the message; the flag is just false.
        QTest::addRow("numbers") << QByteArray(R"({"connectors":1,"speakers":2})") << true << false;
    }

    void readyFlags()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, connectors);
        QFETCH(bool, speakers);
        const auto ready = PageMessages::decodeReady(QJsonDocument::fromJson(json).object());
        QCOMPARE(ready.connectors, connectors);
        QCOMPARE(ready.speakers, speakers);
    }

    void stageCards()
    {
        const auto stage = PageMessages::decodeStage(object(
            R"({"cards":[{"title":"no id"},{"id":"a"},{"id":"b","title":"B","status":"running","updated":1500.5}]})"));
        // The card without an id is dropped alone and the other two stay, in their order.
        QCOMPARE(stage.cards.size(), 2);
        // With only an id, the title falls back to that id, the status to "done" and the time to
        // 0.
        QCOMPARE(stage.cards[0], (OverlayCard{QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("done"), 0.0}));
        // The page's time is divided by 1000, from milliseconds to seconds: 1500.5 becomes 1.5005.
        QCOMPARE(stage.cards[1],
                 (OverlayCard{QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("running"), 1.5005}));
        // One element that is not an object spoils the whole list.
        QVERIFY(PageMessages::decodeStage(object(R"({"cards":[{"id":"a"},3]})")).cards.isEmpty());
    }

    void stageParts_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("hasPanel");
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("glass");
        QTest::addColumn<bool>("stack");
        // An empty message gives the defaults that the other rows vary one at a time: no panel,
        // scale 1, no glass and the stack on.
        QTest::addRow("empty") << QByteArray("{}") << false << 1.0 << 0 << true;
        QTest::addRow("panel") << QByteArray(R"({"panel":{"x":1,"y":2,"w":3,"h":4}})") << true << 1.0 << 0 << true;
        // A panel needs all four numbers; with one missing there is no panel at all, not one with
        // a zero side.
        QTest::addRow("panel missing h") << QByteArray(R"({"panel":{"x":1,"y":2,"w":3}})") << false << 1.0 << 0 << true;
        QTest::addRow("panel Booleans") << QByteArray(R"({"panel":{"x":true,"y":2,"w":3,"h":4}})") << true << 1.0 << 0
                                        << true;
        QTest::addRow("scale") << QByteArray(R"({"place":{"scale":1.25}})") << false << 1.25 << 0 << true;
        QTest::addRow("scale as text") << QByteArray(R"({"place":{"scale":"2"}})") << false << 1.0 << 0 << true;
        // A shape 1 wide is dropped and one 1.5 wide is kept, so only one of the two remains.
        QTest::addRow("glass sizes") << QByteArray(R"({"glass":[{"x":0,"y":0,"w":1,"h":5},{"x":0,"y":0,"w":1.5,"h":5}]})")
                                     << false << 1.0 << 1 << true;
        // As with cards, one element that is not an object empties the list, even though the first
        // shape would pass alone.
        QTest::addRow("glass not all objects")
            << QByteArray(R"({"glass":[{"x":0,"y":0,"w":9,"h":9},[]]})") << false << 1.0 << 0 << true;
        // Without a "stack" value the pile decides: an empty list turns the stack off and a filled
        // one leaves it on. No pile at all also leaves it on, as the first row shows.
        QTest::addRow("empty pile") << QByteArray(R"({"pile":[]})") << false << 1.0 << 0 << false;
        QTest::addRow("pile") << QByteArray(R"({"pile":[1]})") << false << 1.0 << 0 << true;
        QTest::addRow("stack wins") << QByteArray(R"({"stack":false,"pile":[1]})") << false << 1.0 << 0 << false;
        // The number 0 does not count as false here, so the stack keeps its default.
        QTest::addRow("stack as number") << QByteArray(R"({"stack":0})") << false << 1.0 << 0 << true;
    }

    void stageParts()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, hasPanel);
        QFETCH(double, scale);
        QFETCH(int, glass);
        QFETCH(bool, stack);
        const auto stage = PageMessages::decodeStage(QJsonDocument::fromJson(json).object());
        QCOMPARE(stage.panel.has_value(), hasPanel);
        QCOMPARE(stage.scale, scale);
        QCOMPARE(stage.glass.size(), glass);
        QCOMPARE(stage.stack, stack);
    }

    void glassRadius()
    {
        const auto stage = PageMessages::decodeStage(
            object(R"({"glass":[{"x":1,"y":2,"w":30,"h":40},{"x":5,"y":6,"w":7,"h":8,"r":3.5}]})"));
        // A shape without "r" gets radius 0 and is kept; the list holds the shapes in the page's
        // order.
        QCOMPARE(stage.glass, (PageShapes{{QRectF(1, 2, 30, 40), 0}, {QRectF(5, 6, 7, 8), 3.5}}));
        QCOMPARE(PageMessages::decodeStage(object(R"({"panel":{"x":1,"y":2,"w":3,"h":4}})")).panel, QRectF(1, 2, 3, 4));
        // Each field is read on its own: the number in "aside" leaves that one without a value,
        // and "focus" from the same message is still taken.
        QCOMPARE(PageMessages::decodeStage(object(R"({"focus":"c1","aside":5})")).focus, QStringLiteral("c1"));
        QCOMPARE(PageMessages::decodeStage(object(R"({"focus":"c1","aside":5})")).aside, std::nullopt);
    }

    void meetingIds_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("valid");
        QTest::addRow("upper") << QByteArray(R"({"meetingId":"5F2B8A3E-0C1D-4E5F-8A9B-0C1D2E3F4A5B"})") << true;
        QTest::addRow("lower") << QByteArray(R"({"meetingId":"5f2b8a3e-0c1d-4e5f-8a9b-0c1d2e3f4a5b"})") << true;
        // QUuid itself accepts the form with braces, so parsing alone would let this through; only
        // the bare form is an id here, in either case.
        QTest::addRow("braces") << QByteArray(R"({"meetingId":"{5f2b8a3e-0c1d-4e5f-8a9b-0c1d2e3f4a5b}"})") << false;
        QTest::addRow("text") << QByteArray(R"({"meetingId":"meeting-1"})") << false;
        QTest::addRow("number") << QByteArray(R"({"meetingId":7})") << false;
        QTest::addRow("missing") << QByteArray("{}") << false;
    }

    void meetingIds()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, valid);
        QCOMPARE(PageMessages::meetingId(QJsonDocument::fromJson(json).object()).has_value(), valid);
    }

    void previewBodies_data()
    {
        QTest::addColumn<QJsonValue>("body");
        QTest::addColumn<bool>("accepted");
        // Both parts are JSON values, not strings, so a row can put a number where text belongs.
        const auto body = [](const QJsonValue &id, const QJsonValue &html) {
            return QJsonValue(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("html"), html}});
        };
        const QString html = QStringLiteral("<p>x</p>");
        QTest::addRow("plain") << body(QStringLiteral("abc"), html) << true;
        // The limit on the id includes 64; one character more refuses the whole body.
        QTest::addRow("64 characters") << body(QString(64, QLatin1Char('a')), html) << true;
        QTest::addRow("65 characters") << body(QString(65, QLatin1Char('a')), html) << false;
        // Refused for the character, not the length: neither a space nor a dot may appear in an
        // id.
        QTest::addRow("space") << body(QStringLiteral("a b"), html) << false;
        QTest::addRow("dot") << body(QStringLiteral("a.b"), html) << false;
        QTest::addRow("empty id") << body(QString(), html) << false;
        QTest::addRow("html number") << body(QStringLiteral("abc"), 5) << false;
        QTest::addRow("3,999,999 bytes") << body(QStringLiteral("big"), QString(3999999, QLatin1Char('x'))) << true;
        // This limit leaves out its own end, unlike the one on the id: 3,999,999 bytes pass and
        // 4,000,000 do not.
        QTest::addRow("4,000,000 bytes") << body(QStringLiteral("big"), QString(4000000, QLatin1Char('x'))) << false;
        // Two bytes each in UTF-8: 2,000,000 characters are 4,000,000 bytes.
        QTest::addRow("4,000,000 bytes of é") << body(QStringLiteral("big"), QString(2000000, QChar(0xE9))) << false;
        QTest::addRow("not an object") << QJsonValue(QStringLiteral("abc")) << false;
    }

    void previewBodies()
    {
        QFETCH(QJsonValue, body);
        QFETCH(bool, accepted);
        QCOMPARE(PageMessages::decodePreview(body).has_value(), accepted);
    }

    void connectBodies_data()
    {
        QTest::addColumn<QJsonValue>("body");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QByteArray>("input");
        // The optional keeps "no input key" apart from an input that is present, whatever JSON
        // value it holds.
        const auto call = [](const QJsonValue &name, const std::optional<QJsonValue> &input = std::nullopt) {
            QJsonObject object{{QStringLiteral("name"), name}};
            if (input)
                object.insert(QStringLiteral("input"), *input);
            return QJsonValue(object);
        };
        // A missing input becomes an empty object, so an accepted request always has JSON to pass
        // on in these rows.
        QTest::addRow("no input") << call(QStringLiteral("gmail__search")) << true << QByteArray("{}");
        QTest::addRow("object") << call(QStringLiteral("t"), QJsonObject{{QStringLiteral("q"), QStringLiteral("x")}})
                                << true << QByteArray(R"({"q":"x"})");
        QTest::addRow("array") << call(QStringLiteral("t"), QJsonArray{1, 2}) << true << QByteArray("[1,2]");
        // Only objects and arrays are passed through. A bare string or number is replaced with an
        // empty object, and the request is still accepted.
        QTest::addRow("bare string") << call(QStringLiteral("t"), QStringLiteral("x")) << true << QByteArray("{}");
        QTest::addRow("bare number") << call(QStringLiteral("t"), 4) << true << QByteArray("{}");
        // The limit counts characters as a reader sees them. The 64 flags below are 128 code
        // points and 256 UTF-16 units, so counting by QString's size would refuse them.
        QTest::addRow("64 characters") << call(QString(64, QLatin1Char('n'))) << true << QByteArray("{}");
        QTest::addRow("65 characters") << call(QString(65, QLatin1Char('n'))) << false << QByteArray();
        // A flag is one character made of several code points.
        QTest::addRow("64 flags") << call(QStringLiteral("\U0001F1E9\U0001F1EA").repeated(64)) << true << QByteArray("{}");
        QTest::addRow("name number") << call(5) << false << QByteArray();
        QTest::addRow("not an object") << QJsonValue(QJsonArray{}) << false << QByteArray();
    }

    void connectBodies()
    {
        QFETCH(QJsonValue, body);
        QFETCH(bool, accepted);
        QFETCH(QByteArray, input);
        const auto request = PageMessages::decodeConnect(body);
        QCOMPARE(request.has_value(), accepted);
        // A refused request has no input to read, so the empty byte arrays in the refused rows are
        // never compared.
        if (request)
            QCOMPARE(request->input, input);
    }
};

// No window or page is needed, since the tests only compare values, text and JSON; a core
// application is enough.
QTEST_GUILESS_MAIN(TestBridge)
#include "tst_bridge.moc"
