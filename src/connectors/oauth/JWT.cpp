/*
 * Takes the claims out of a token in one pass: split at the dots, undo the base64url alphabet,
 * decode, parse, and give up with an empty result at the first step that fails.
 */
#include "connectors/oauth/JWT.h"

#include <QJsonDocument>
#include <QStringList>

namespace JWT {

std::optional<QJsonObject> payload(const QString &token)
{
    const QStringList pieces = token.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return std::nullopt;
    QByteArray piece = pieces.at(1).toLatin1();
    if (QString::fromLatin1(piece) != pieces.at(1))
        return std::nullopt; // a character outside Latin-1 can't be Base64
    piece.replace('-', '+').replace('_', '/');
    // The padding that base64url leaves off: 6 characters get "==", 8 get nothing.
    while (piece.size() % 4 != 0)
        piece += '=';
    const auto decoded = QByteArray::fromBase64Encoding(piece, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*decoded, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace JWT
