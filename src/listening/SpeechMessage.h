#pragma once

#include <QList>
#include <QString>

#include <optional>

// One text message of the speech service, read as far as the streamer needs it.
// Members of the wrong type count as absent, so a service that changes a field's
// type degrades to "no tokens" rather than to an error.
struct SpeechMessage
{
    struct Token
    {
        QString text;
        bool isFinal = false;
    };

    // False when the text is not JSON or its top level is not an object; then
    // nothing else is read.
    bool isObject = false;
    // Set only for an integral "error_code"; the message then carries no tokens
    // or end, as the stream is over.
    std::optional<qint64> errorCode;
    // "error_message", or "error " and the code when that is absent or not text.
    QString errorText;
    // Tokens with a string "text", in order.
    QList<Token> tokens;
    bool finished = false;

    static SpeechMessage parse(const QString &text);
};

// The running transcript of one stream: final text lasts across messages until
// an "<end>" token, while each message's non-final tail replaces the one before.
class HeardText
{
public:
    struct Update
    {
        // Final text and this message's tail, trimmed; empty when there is nothing
        // to show.
        QString shown;
        // A transcript token held something other than whitespace.
        bool words = false;
    };

    Update apply(const QList<SpeechMessage::Token> &tokens);

    QString finalText() const { return m_final; }
    void clear() { m_final.clear(); }

    // The Unicode space separators and the tab; a line break is not whitespace
    // here, as the service never pads with one.
    static bool isBlank(QChar c);
    static QString trimmed(const QString &text);

private:
    QString m_final;
};

// The last n user-perceived characters (grapheme clusters) of the text.
QString lastCharacters(const QString &text, int n);
