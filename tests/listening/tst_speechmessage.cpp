/*
 * Checks two separate stages: turning one text message into tokens, an error or a finished flag,
 * and folding successive token lists into shown text and kept final text. Both run from tables,
 * where a trailing "*" marks a final token, so text, order and finality fit in one string list.
 * The folding rows build their tokens by hand and don't pass through the parser, so a failure
 * points at one stage. Smaller cases cover the speaker names and cutting a text to its last
 * characters.
 */
#include "listening/SpeechMessage.h"
#include "listening/Speaker.h"

#include <QTest>

// The service's text messages as the streamer reads them, and the running
// transcript they build. Fixtures are JSON the real service sends, trimmed.
class TestSpeechMessage : public QObject
{
    Q_OBJECT

private slots:
    void speakers()
    {
        QCOMPARE(rawValue(Speaker::Me), QStringLiteral("me"));
        QCOMPARE(rawValue(Speaker::Them), QStringLiteral("them"));
        QCOMPARE(speakerFromRaw(QStringLiteral("me")), Speaker::Me);
        QCOMPARE(speakerFromRaw(QStringLiteral("them")), Speaker::Them);
        // Matching is exact: another case, a leading space or a null string gives no speaker.
        QVERIFY(!speakerFromRaw(QStringLiteral("Me")));
        QVERIFY(!speakerFromRaw(QStringLiteral(" me")));
        QVERIFY(!speakerFromRaw(QString()));
    }

    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isObject");
        QTest::addColumn<qint64>("errorCode"); // -1: none
        QTest::addColumn<QString>("errorText");
        QTest::addColumn<QStringList>("tokens"); // text, with "*" appended when final
        QTest::addColumn<bool>("finished");

        // Text that is not a JSON object, even a valid array, leaves every other field at its
        // empty value.
        QTest::addRow("not json") << "hello" << false << -1ll << "" << QStringList() << false;
        QTest::addRow("json array") << "[1,2]" << false << -1ll << "" << QStringList() << false;
        QTest::addRow("empty text") << "" << false << -1ll << "" << QStringList() << false;
        QTest::addRow("tokens") << R"({"tokens":[{"text":"Hi","is_final":true},{"text":" there","is_final":false}]})"
                                << true << -1ll << "" << QStringList{"Hi*", " there"} << false;
        // Only a JSON true makes a token final; 1 and "true" are not converted.
        QTest::addRow("is_final missing or not a boolean is non-final")
            << R"({"tokens":[{"text":"a"},{"text":"b","is_final":1},{"text":"c","is_final":"true"}]})" << true << -1ll
            << "" << QStringList{"a", "b", "c"} << false;
        // A token object without string text is dropped alone and its neighbours stay, whereas one
        // element that is no object, two rows down, empties the whole list.
        QTest::addRow("token without string text skipped")
            << R"({"tokens":[{"text":5,"is_final":true},{"is_final":true},{"text":"ok","is_final":true}]})" << true
            << -1ll << "" << QStringList{"ok*"} << false;
        QTest::addRow("tokens not an array")
            << R"({"tokens":{"text":"a"}})" << true << -1ll << "" << QStringList() << false;
        QTest::addRow("tokens not all objects")
            << R"({"tokens":[{"text":"a"},"b"]})" << true << -1ll << "" << QStringList() << false;
        QTest::addRow("tokens then finished") << R"({"tokens":[{"text":"end","is_final":true}],"finished":true})"
                                              << true << -1ll << "" << QStringList{"end*"} << true;
        QTest::addRow("finished not a boolean") << R"({"finished":1})" << true << -1ll << "" << QStringList() << false;
        QTest::addRow("finished false") << R"({"finished":false})" << true << -1ll << "" << QStringList() << false;
        // An error code ends the reading: the message says finished true and carries a token, yet
        // neither is reported.
        QTest::addRow("error 402 with tokens: tokens not read")
            << R"({"error_code":402,"error_message":"Out of credit","tokens":[{"text":"x","is_final":true}],"finished":true})"
            << true << 402ll << "Out of credit" << QStringList() << false;
        // With no usable message the text is built from the code, so 503 gives "error 503".
        QTest::addRow("error without message")
            << R"({"error_code":503})" << true << 503ll << "error 503" << QStringList() << false;
        QTest::addRow("error message not a string")
            << R"({"error_code":400,"error_message":7})" << true << 400ll << "error 400" << QStringList() << false;
        QTest::addRow("error code as a string is no error")
            << R"({"error_code":"402","tokens":[{"text":"still","is_final":true}]})" << true << -1ll << ""
            << QStringList{"still*"} << false;
        // A code has to be a whole JSON number; 402.5 is neither rounded nor cut to 402, and the
        // message is read as an ordinary one.
        QTest::addRow("error code with a fraction is no error")
            << R"({"error_code":402.5,"tokens":[]})" << true << -1ll << "" << QStringList() << false;
        QTest::addRow("error code true is no error")
            << R"({"error_code":true})" << true << -1ll << "" << QStringList() << false;
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(bool, isObject);
        QFETCH(qint64, errorCode);
        QFETCH(QString, errorText);
        QFETCH(QStringList, tokens);
        QFETCH(bool, finished);

        const SpeechMessage message = SpeechMessage::parse(text);
        QCOMPARE(message.isObject, isObject);
        // No error is an empty optional, folded to -1 so that it fits the table's integer column.
        QCOMPARE(message.errorCode.value_or(-1), errorCode);
        QCOMPARE(message.errorText, errorText);
        QStringList got;
        for (const SpeechMessage::Token &token : message.tokens)
            got.append(token.text + (token.isFinal ? QStringLiteral("*") : QString()));
        QCOMPARE(got, tokens);
        QCOMPARE(message.finished, finished);
    }

    // Each row: messages in order (tokens as "text" or "text*" for final), then
    // the shown text after the last one, the final text kept, and whether the
    // last message held words.
    void heard_data()
    {
        QTest::addColumn<QList<QStringList>>("messages");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("finalText");
        QTest::addColumn<bool>("words");

        QTest::addRow("final then tail") << QList<QStringList>{{"Hello*", " wor"}} << "Hello wor"
                                         << "Hello" << true;
        QTest::addRow("final lasts across messages") << QList<QStringList>{{"Hello*"}, {" world*"}} << "Hello world"
                                                     << "Hello world" << true;
        // Non-final tokens last for one message: " wor" is dropped when " there" arrives, while
        // the final "Hello" stays in front of it.
        QTest::addRow("a tail is replaced by the next message's")
            << QList<QStringList>{{"Hello*", " wor"}, {" there"}} << "Hello there"
            << "Hello" << true;
        QTest::addRow("a tail is not kept when only a final follows")
            << QList<QStringList>{{"Hello*", " wor"}, {" world*"}} << "Hello world"
            << "Hello world" << true;
        // The end token acts at its place in the list: "One." from the earlier message and " Two."
        // before it are cleared, then "Three" begins the new text.
        QTest::addRow("end clears earlier messages and earlier tokens")
            << QList<QStringList>{{"One.*"}, {" Two.*", "<end>*", "Three*"}} << "Three"
            << "Three" << true;
        // Words is true although nothing is left to show, because "One." came in this same message
        // before the end token cleared it.
        QTest::addRow("end at the very end leaves nothing to show") << QList<QStringList>{{"One.*", "<end>*"}} << ""
                                                                    << "" << true;
        // Control tokens reach neither the shown nor the final text, whether marked final or not.
        QTest::addRow("control tokens are skipped") << QList<QStringList>{{"<fin>*", "Yes*", "<lang:en>"}} << "Yes"
                                                    << "Yes" << true;
        // The final text keeps the spaces, "Hi" plus three, and only the shown text is trimmed.
        // Words is false because it looks at the last message alone, not at the earlier "Hi".
        QTest::addRow("spaces alone are kept but are no words") << QList<QStringList>{{"Hi*"}, {"   *"}} << "Hi"
                                                                << "Hi   " << false;
        QTest::addRow("tab and no-break space are whitespace")
            << QList<QStringList>{{QStringLiteral("\t\u00A0\u3000*")}} << "" << QStringLiteral("\t\u00A0\u3000") << false;
        // Unlike QString::trimmed(), the trimming here leaves a line feed in place, and it counts
        // as words.
        QTest::addRow("a line break counts as a character")
            << QList<QStringList>{{QStringLiteral("\n*")}} << QStringLiteral("\n") << QStringLiteral("\n") << true;
        // The parts are joined first and trimmed after, so the two spaces where " Hi " meets "
        // there " survive.
        QTest::addRow("trimmed at both ends") << QList<QStringList>{{" Hi *", " there "}} << "Hi  there"
                                              << " Hi " << true;
        // One message with an empty token list, so apply still runs once.
        QTest::addRow("no tokens") << QList<QStringList>{{}} << ""
                                   << "" << false;
    }

    void heard()
    {
        QFETCH(QList<QStringList>, messages);
        QFETCH(QString, shown);
        QFETCH(QString, finalText);
        QFETCH(bool, words);

        // One object takes all messages of a row, since final text has to carry over; update is
        // overwritten each time, so just the last one is checked.
        HeardText heard;
        HeardText::Update update;
        for (const QStringList &message : messages) {
            QList<SpeechMessage::Token> tokens;
            for (const QString &token : message) {
                // The star is a marker and is cut off before the token is applied, so a row can't
                // express a final-less text that ends in one.
                const bool isFinal = token.endsWith(QLatin1Char('*'));
                tokens.append({isFinal ? token.chopped(1) : token, isFinal});
            }
            update = heard.apply(tokens);
        }
        QCOMPARE(update.shown, shown);
        QCOMPARE(heard.finalText(), finalText);
        QCOMPARE(update.words, words);
    }

    void lastCharactersKeepsWholeCharacters()
    {
        QCOMPARE(lastCharacters(QStringLiteral("abc"), 120), QStringLiteral("abc"));
        const QString long130 = QString(10, QLatin1Char('x')) + QString(120, QLatin1Char('y'));
        QCOMPARE(lastCharacters(long130, 120), QString(120, QLatin1Char('y')));
        // A family emoji is one character of several code units; it is kept whole.
        const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
        // Five characters but twelve UTF-16 code units, as the family alone takes eight.
        const QString text = QStringLiteral("ab") + family + QStringLiteral("cd");
        // The limit counts characters: the family, "c" and "d" make three, though they span ten
        // code units.
        QCOMPARE(lastCharacters(text, 3), family + QStringLiteral("cd"));
        QCOMPARE(lastCharacters(text, 5), text);
        // Nine lies between the five characters and the twelve code units, so a cut made by code
        // units would shorten the text here.
        QCOMPARE(lastCharacters(text, 9), text);
    }
};

QTEST_GUILESS_MAIN(TestSpeechMessage)
#include "tst_speechmessage.moc"
