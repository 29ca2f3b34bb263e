/*
 * Reads the speech service's JSON messages and folds their tokens into the running transcript.
 * parse() keeps nothing between messages; HeardText::apply() takes the tokens it found, adds the
 * final ones to m_final and builds the tail anew on each call. Messages must therefore be applied
 * in the order they arrived.
 */
#include "listening/SpeechMessage.h"

#include "platform/base/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

// JSON has one number type; an error code is a number with no fraction that
// fits the integers the service uses.
std::optional<qint64> integerValue(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // 2^53 is the limit up to which a double holds every integer exactly. The test must come
    // before the cast, which is undefined for NaN or values outside qint64. 401.0 passes as 401;
    // 401.5 gives nothing.
    if (!std::isfinite(number) || number != std::trunc(number) || std::fabs(number) > 9007199254740992.0)
        return std::nullopt;
    return qint64(number);
}

} // namespace

SpeechMessage SpeechMessage::parse(const QString &text)
{
    SpeechMessage message;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return message;
    message.isObject = true;
    const QJsonObject object = document.object();

    message.errorCode = integerValue(object.value(QStringLiteral("error_code")));
    if (message.errorCode) {
        const QJsonValue errorMessage = object.value(QStringLiteral("error_message"));
        message.errorText = errorMessage.isString() ? errorMessage.toString()
                                                    : QStringLiteral("error %1").arg(*message.errorCode);
        return message;
    }

    const QJsonValue tokens = object.value(QStringLiteral("tokens"));
    if (tokens.isArray()) {
        const QJsonArray array = tokens.toArray();
        // An array with anything but objects in it is not a token list at all.
        bool allObjects = true;
        for (const QJsonValue &token : array)
            allObjects = allObjects && token.isObject();
        // One stray member drops the whole list, while an object without a string "text" is
        // skipped alone: [{"text":"a"},5] gives no tokens, [{"text":"a"},{}] gives one.
        if (allObjects) {
            for (const QJsonValue &value : array) {
                const QJsonObject token = value.toObject();
                const QJsonValue tokenText = token.value(QStringLiteral("text"));
                if (!tokenText.isString())
                    continue;
                const QJsonValue isFinal = token.value(QStringLiteral("is_final"));
                message.tokens.append({tokenText.toString(), isFinal.isBool() && isFinal.toBool()});
            }
        }
    }

    const QJsonValue finished = object.value(QStringLiteral("finished"));
    message.finished = finished.isBool() && finished.toBool();
    return message;
}

bool HeardText::isBlank(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString HeardText::trimmed(const QString &text)
{
    return Text::trimSpaces(text);
}

HeardText::Update HeardText::apply(const QList<SpeechMessage::Token> &tokens)
{
    Update update;
    QString tail;
    for (const SpeechMessage::Token &token : tokens) {
        // Tested before the general marker check below, which "<end>" also fits and which would
        // skip it without clearing. Tail text already gathered from this message stays.
        if (token.text == QLatin1String("<end>")) {
            m_final.clear();
            continue;
        }
        if (token.text.startsWith(QLatin1Char('<')) && token.text.endsWith(QLatin1Char('>')))
            continue;
        if (!update.words) {
            for (const QChar c : token.text) {
                if (!isBlank(c)) {
                    update.words = true;
                    break;
                }
            }
        }
        (token.isFinal ? m_final : tail).append(token.text);
    }
    // m_final itself stays untrimmed, so the spaces between messages survive: final "Hello" and
    // then " world" show as "Hello world". The tail follows all final text, whatever the token
    // order.
    update.shown = trimmed(m_final + tail);
    return update;
}

QString lastCharacters(const QString &text, int n)
{
    return Text::lastCharacters(text, n);
}
