/*
 * Decodes Base64 in groups of four characters through a lookup table built at compile time. A
 * character outside the alphabet, white space included, or misplaced fill refuses the whole text;
 * empty text gives empty bytes.
 */
#include "platform/crypto/StrictBase64.h"

#include <array>

namespace {

constexpr std::array<qint8, 256> makeTable()
{
    std::array<qint8, 256> table{};
    // Marks what is outside the alphabet, "=" included, so decode needs one test for both.
    for (auto &entry : table)
        entry = -1;
    const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = qint8(i);
    return table;
}

constexpr std::array<qint8, 256> table = makeTable();

} // namespace

namespace StrictBase64 {

std::optional<QByteArray> decode(QByteArrayView text)
{
    const qsizetype length = text.size();
    if (length % 4 != 0)
        return std::nullopt;
    qsizetype fill = 0;
    // The length is a multiple of four here, so a second-last character exists.
    if (length > 0 && text[length - 1] == '=')
        fill = (text[length - 2] == '=') ? 2 : 1;

    QByteArray out;
    out.reserve(length / 4 * 3);
    for (qsizetype i = 0; i < length; i += 4) {
        const bool last = i + 4 == length;
        quint32 group = 0;
        for (qsizetype j = 0; j < 4; ++j) {
            const unsigned char c = static_cast<unsigned char>(text[i + j]);
            qint8 value = table[c];
            if (value < 0) {
                // "=" only as the fill of the last group.
                if (!(c == '=' && last && j >= 4 - fill))
                    return std::nullopt;
                value = 0;
            }
            group = (group << 6) | quint32(value);
        }
        // "TQ==" gives 19 and 16, so the group is 0x4D0000; with a fill of 2 only 0x4D, "M", is
        // written.
        out.append(char((group >> 16) & 0xFF));
        if (!last || fill < 2)
            out.append(char((group >> 8) & 0xFF));
        if (!last || fill < 1)
            out.append(char(group & 0xFF));
    }
    return out;
}

} // namespace StrictBase64
