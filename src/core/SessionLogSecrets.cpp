#include "core/SessionLogSecrets.h"

#include "core/SessionLogNames.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace SessionLogSecrets {

namespace {

// One form a secret may take in a text. A piece of a Basic credential's
// base64 stands for the whole credential, whose run of base64 goes with it.
struct Form
{
    QString text;
    bool widens = false;
};

QString jsonEscaped(QStringView value, bool slash, bool asciiOnly)
{
    QString out;
    out.reserve(value.size() + 8);
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\b':
            out += QLatin1String("\\b");
            break;
        case '\f':
            out += QLatin1String("\\f");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '/':
            out += slash ? QLatin1String("\\/") : QLatin1String("/");
            break;
        default:
            if (c.unicode() < 0x20 || (asciiOnly && c.unicode() > 0x7e))
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

// The hex digits after each "%" in small letters, as some encoders write them.
QString lowerEscapes(QString encoded)
{
    for (qsizetype k = encoded.indexOf(QLatin1Char('%')); k >= 0 && k + 2 < encoded.size();
         k = encoded.indexOf(QLatin1Char('%'), k + 3)) {
        encoded[k + 1] = encoded[k + 1].toLower();
        encoded[k + 2] = encoded[k + 2].toLower();
    }
    return encoded;
}

// The pieces of base64 that a secret's bytes alone decide wherever it stands
// in the encoded bytes ("user:secret" puts it at any offset): one for each of
// the three offsets a 3-byte group can start it at.
QStringList base64Pieces(const QByteArray &bytes)
{
    QStringList pieces;
    const qsizetype n = bytes.size();
    for (int offset = 0; offset < 3; ++offset) {
        const QByteArray encoded = (QByteArray(offset, '\0') + bytes).toBase64();
        const qsizetype firstGroup = offset == 0 ? 0 : 1;
        const qsizetype groups = (offset + n) / 3 - firstGroup;
        if (groups > 0)
            pieces.append(QString::fromLatin1(encoded.mid(4 * firstGroup, 4 * groups)));
    }
    return pieces;
}

QList<Form> formsOf(const QString &secret)
{
    QList<Form> forms;
    QSet<QString> seen;
    const auto addForm = [&](const QString &text, bool widens) {
        if (text.size() >= shortest && !seen.contains(text)) {
            seen.insert(text);
            forms.append({text, widens});
        }
    };
    addForm(secret, false);
    const QString once = jsonEscaped(secret, false, false);
    addForm(once, false);
    addForm(jsonEscaped(secret, true, false), false);
    addForm(jsonEscaped(secret, false, true), false);
    addForm(jsonEscaped(once, false, false), false); // a JSON text inside a JSON string

    const QByteArray utf8 = secret.toUtf8();
    // RFC 3986, JavaScript's encodeURIComponent, Python's quote, and a form's
    // encoding with "+" for a blank (WHATWG's, and Python's quote_plus).
    const QByteArray encodings[] = {utf8.toPercentEncoding(), utf8.toPercentEncoding("!*'()"),
                                    utf8.toPercentEncoding("/"), utf8.toPercentEncoding("* ", "~").replace(' ', '+'),
                                    utf8.toPercentEncoding(" ").replace(' ', '+')};
    for (const QByteArray &encoded : encodings) {
        addForm(QString::fromLatin1(encoded), false);
        addForm(lowerEscapes(QString::fromLatin1(encoded)), false);
    }

    for (const QString &piece : base64Pieces(utf8)) {
        addForm(piece, true);
        QString url = piece; // base64url, as some write a credential
        addForm(url.replace(QLatin1Char('+'), QLatin1Char('-')).replace(QLatin1Char('/'), QLatin1Char('_')), true);
    }
    return forms;
}

bool isBase64(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/' ||
           u == '-' || u == '_';
}

int hexValue(char32_t c)
{
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'a' && c <= 'f')
        return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return int(c - 'A' + 10);
    return -1;
}

// One character a search reads, and the letters of the text that write it.
struct Unit
{
    char32_t c;
    qsizetype from;
    qsizetype to;
};

// The text's UTF-16 units as they stand.
class Letters
{
public:
    // Each unit is one letter, so a form's length says where it starts.
    static constexpr bool oneLetterEach = true;
    explicit Letters(QStringView text) : m_text(text) {}
    bool next(Unit &unit)
    {
        if (m_k >= m_text.size())
            return false;
        unit = {m_text[m_k].unicode(), m_k, m_k + 1};
        ++m_k;
        return true;
    }

private:
    QStringView m_text;
    qsizetype m_k = 0;
};

// The text read as the characters it stands for, however a writer escaped
// them: "%XX" in either case, also encoded again ("%2541"), UTF-8 bytes so
// written taken together; after that, a JSON string's escapes, "\u" in
// either case (a surrogate pair as one character), also behind the many
// backslashes of a string escaped again. A "+" reads as a blank, as a form's
// encoding writes one. A secret's own letters are read the same way, so the
// search compares what both stand for, and no writer's choice of which
// characters to escape, or how, hides one.
class Decoded
{
public:
    static constexpr bool oneLetterEach = false;

    explicit Decoded(QStringView text) : m_text(text) {}

    // Whether the text holds anything this reads otherwise than as it
    // stands: else the search as letters finds all there is.
    static bool escapesAny(QStringView text)
    {
        return std::any_of(text.begin(), text.end(), [](QChar c) {
            return c == QLatin1Char('%') || c == QLatin1Char('\\') || c == QLatin1Char('+');
        });
    }

    bool next(Unit &unit)
    {
        if (m_k >= m_text.size())
            return false;
        const QChar c = m_text[m_k];
        if (c != QLatin1Char('%') && c != QLatin1Char('\\') && c != QLatin1Char('+') && !c.isHighSurrogate()) {
            unit = {c.unicode(), m_k, m_k + 1};
            ++m_k;
            return true;
        }
        const Unit first = plain(m_k);
        if (first.c != '\\') {
            unit = first;
        } else {
            // A run of backslashes is one escape, however many times the
            // string around it was escaped.
            Unit after = plain(first.to);
            while (after.c == '\\')
                after = plain(after.to);
            unit = escape(first.from, after);
        }
        if (unit.c == '+')
            unit.c = ' ';
        m_k = unit.to;
        return true;
    }

private:
    static constexpr char32_t none = 0xFFFFFFFF;
    // What no character is: a byte of an escape that starts no UTF-8
    // character, kept apart from every character.
    static constexpr char32_t strayByte = 0x110000;

    // A byte written "%XX" at k, after any number of "25"s for a "%"
    // escaped again: its value, or -1.
    int escapedByte(qsizetype k, qsizetype &end) const
    {
        if (k + 2 >= m_text.size() || m_text[k] != QLatin1Char('%'))
            return -1;
        const int high = hexValue(m_text[k + 1].unicode());
        const int low = hexValue(m_text[k + 2].unicode());
        if (high < 0 || low < 0)
            return -1;
        int byte = high * 16 + low;
        k += 3;
        while (byte == 0x25 && k + 1 < m_text.size()) {
            const int h = hexValue(m_text[k].unicode());
            const int l = hexValue(m_text[k + 1].unicode());
            if (h < 0 || l < 0)
                break;
            byte = h * 16 + l;
            k += 2;
        }
        end = k;
        return byte;
    }

    // The character at k with its percent-encoding undone.
    Unit plain(qsizetype k) const
    {
        if (k >= m_text.size())
            return {none, k, k};
        qsizetype end = k;
        const int byte = escapedByte(k, end);
        if (byte < 0) {
            const QChar c = m_text[k];
            if (c.isHighSurrogate() && k + 1 < m_text.size() && m_text[k + 1].isLowSurrogate())
                return {QChar::surrogateToUcs4(c, m_text[k + 1]), k, k + 2};
            return {c.unicode(), k, k + 1};
        }
        if (byte < 0x80)
            return {char32_t(byte), k, end};
        // How many bytes follow the first of a UTF-8 character.
        int more = -1;
        if (byte >= 0xC2 && byte <= 0xDF)
            more = 1;
        else if (byte >= 0xE0 && byte <= 0xEF)
            more = 2;
        else if (byte >= 0xF0 && byte <= 0xF4)
            more = 3;
        if (more < 0)
            return {strayByte + char32_t(byte), k, end};
        char32_t c = char32_t(byte & (0x3F >> more));
        qsizetype at = end;
        for (int n = 0; n < more; ++n) {
            qsizetype next = at;
            const int continuation = escapedByte(at, next);
            if (continuation < 0x80 || continuation > 0xBF)
                return {strayByte + char32_t(byte), k, end};
            c = (c << 6) | char32_t(continuation & 0x3F);
            at = next;
        }
        return {c, k, at};
    }

    // Four hex digits from k on: their value, or -1.
    int hex4(qsizetype k, qsizetype &end) const
    {
        int value = 0;
        for (int n = 0; n < 4; ++n) {
            const Unit digit = plain(k);
            const int v = hexValue(digit.c);
            if (v < 0)
                return -1;
            value = value * 16 + v;
            k = digit.to;
        }
        end = k;
        return value;
    }

    // "\uXXXX" from k on, behind any run of backslashes: its value, or -1.
    int unicodeEscape(qsizetype k, qsizetype &end) const
    {
        Unit slash = plain(k);
        if (slash.c != '\\')
            return -1;
        while (slash.c == '\\') {
            k = slash.to;
            slash = plain(k);
        }
        if (slash.c != 'u')
            return -1;
        return hex4(slash.to, end);
    }

    // What a run of backslashes from `from` and the character after it stand for.
    Unit escape(qsizetype from, const Unit &after) const
    {
        switch (after.c) {
        case 'u': {
            qsizetype end = after.to;
            const int value = hex4(after.to, end);
            if (value < 0)
                break;
            if (QChar::isHighSurrogate(char32_t(value))) {
                qsizetype lowEnd = end;
                const int low = unicodeEscape(end, lowEnd);
                if (low >= 0 && QChar::isLowSurrogate(char32_t(low)))
                    return {QChar::surrogateToUcs4(char16_t(value), char16_t(low)), from, lowEnd};
            }
            return {char32_t(value), from, end};
        }
        case '"':
        case '\'':
        case '/':
            return {after.c, from, after.to};
        case 'b':
            return {'\b', from, after.to};
        case 'f':
            return {'\f', from, after.to};
        case 'n':
            return {'\n', from, after.to};
        case 'r':
            return {'\r', from, after.to};
        case 't':
            return {'\t', from, after.to};
        default:
            break;
        }
        // A backslash that escapes nothing a JSON string would: itself.
        return {'\\', from, after.from};
    }

    QStringView m_text;
    qsizetype m_k = 0;
};

std::u32string lettersOf(const QString &text)
{
    std::u32string out;
    out.reserve(text.size());
    for (const QChar c : text)
        out += char32_t(c.unicode());
    return out;
}

std::u32string decodedOf(const QString &text)
{
    std::u32string out;
    Decoded decoded(text);
    for (Unit unit; decoded.next(unit);)
        out += unit.c;
    return out;
}

// Every form of every secret searched for at once (Aho–Corasick): one pass
// over the text whatever the number of secrets. Most characters of a text
// start no form, so the root's answer for ASCII is a table.
class Automaton
{
public:
    struct Form
    {
        std::u32string text;
        bool widens = false;
    };

    explicit Automaton(const std::vector<Form> &forms)
    {
        // The tree of the forms, then each node's edges laid in one list:
        // nearly every node has one, and a list apiece would cost several
        // times the node.
        std::vector<std::vector<Edge>> growing(1);
        m_nodes.emplace_back();
        for (const Form &form : forms) {
            int state = 0;
            for (const char32_t c : form.text) {
                auto &edges = growing[size_t(state)];
                const auto found = std::lower_bound(edges.begin(), edges.end(), Edge{c, 0});
                int next = found != edges.end() && found->c == c ? found->to : 0;
                if (next == 0) {
                    next = int(m_nodes.size());
                    edges.insert(found, {c, next});
                    m_nodes.emplace_back();
                    growing.emplace_back();
                }
                state = next;
            }
            Node &end = m_nodes[size_t(state)];
            if (end.length == 0 || !form.widens) {
                end.length = int(form.text.size());
                end.widens = form.widens;
            }
            m_longest = std::max(m_longest, qsizetype(form.text.size()));
        }
        for (size_t n = 0; n < m_nodes.size(); ++n) {
            m_nodes[n].firstEdge = int(m_edges.size());
            m_edges.insert(m_edges.end(), growing[n].begin(), growing[n].end());
            std::vector<Edge>().swap(growing[n]);
        }
        m_nodes.push_back({int(m_edges.size())}); // where the last node's edges end
        while (m_window < m_longest + 1)
            m_window *= 2;
        for (const Edge &edge : edgesOf(0)) {
            if (edge.c < m_root.size())
                m_root[edge.c] = edge.to;
        }
        // Breadth first, from the root's children (whose fallback is the
        // root): a node's fallback is nearer the root than it.
        std::vector<int> queue;
        for (const Edge &edge : edgesOf(0))
            queue.push_back(edge.to);
        for (size_t head = 0; head < queue.size(); ++head) {
            const int state = queue[head];
            for (const Edge &edge : edgesOf(state)) {
                Node &node = m_nodes[edge.to];
                node.fallback = step(m_nodes[state].fallback, edge.c);
                // The longest form that ends here: the node's own, else its
                // fallback's, as every shorter one lies inside it.
                if (node.length == 0) {
                    node.length = m_nodes[node.fallback].length;
                    node.widens = m_nodes[node.fallback].widens;
                }
                queue.push_back(edge.to);
            }
        }
    }

    bool empty() const { return m_nodes.size() <= 2; }

    // The forms found in the characters `units` reads from the text.
    template <typename Units>
    QList<Span> find(QStringView text, Units units) const
    {
        QList<Span> spans;
        if (empty())
            return spans;
        // Where each of the last characters read starts in the text, as a
        // character may be written in several letters.
        std::vector<qsizetype> starts(Units::oneLetterEach ? 0 : size_t(m_window), 0);
        const qsizetype mask = m_window - 1;
        qsizetype count = 0;
        int state = 0;
        const qsizetype size = text.size();
        for (Unit unit; units.next(unit);) {
            if constexpr (!Units::oneLetterEach)
                starts[size_t(count & mask)] = unit.from;
            ++count;
            state = step(state, unit.c);
            const Node &node = m_nodes[state];
            if (node.length == 0 || (!spans.isEmpty() && unit.to <= spans.last().to))
                continue;
            qsizetype from = Units::oneLetterEach ? unit.to - node.length : starts[size_t((count - node.length) & mask)];
            qsizetype to = unit.to;
            if (node.widens) {
                // The whole credential: its run of base64 and its padding. A
                // run goes back no further than the span before it, and ahead
                // once, as later forms inside it are passed over.
                const qsizetype before = spans.isEmpty() ? 0 : spans.last().to;
                while (from > before && isBase64(text[from - 1]))
                    --from;
                while (to < size && isBase64(text[to]))
                    ++to;
                while (to < size && text[to] == QLatin1Char('='))
                    ++to;
            }
            if (!spans.isEmpty() && from <= spans.last().to)
                spans.last().to = std::max(spans.last().to, to);
            else
                spans.append({from, to});
        }
        return spans;
    }

private:
    struct Edge
    {
        char32_t c;
        int to;
        bool operator<(const Edge &other) const { return c < other.c; }
    };
    struct Node
    {
        int firstEdge = 0; // its edges, by character, up to the next node's
        int fallback = 0;
        int length = 0; // of the longest form that ends here, 0 for none
        bool widens = false;
    };

    struct Edges
    {
        const Edge *first;
        const Edge *last;
        const Edge *begin() const { return first; }
        const Edge *end() const { return last; }
    };
    Edges edgesOf(int state) const
    {
        return {m_edges.data() + m_nodes[size_t(state)].firstEdge, m_edges.data() + m_nodes[size_t(state) + 1].firstEdge};
    }

    // The node after `c`, or the root for none.
    int edgeTo(int state, char32_t c) const
    {
        const Edges edges = edgesOf(state);
        const Edge *found = std::lower_bound(edges.first, edges.last, Edge{c, 0});
        return found != edges.last && found->c == c ? found->to : 0;
    }
    int child(int state, char32_t c) const { return state == 0 && c < m_root.size() ? m_root[c] : edgeTo(state, c); }

    int step(int state, char32_t c) const
    {
        for (;;) {
            if (const int next = child(state, c))
                return next;
            if (state == 0)
                return 0;
            state = m_nodes[state].fallback;
        }
    }

    std::vector<Node> m_nodes; // and one past the last, where its edges end
    std::vector<Edge> m_edges;
    std::array<int, 128> m_root{}; // the root's edges for ASCII
    qsizetype m_longest = 0;
    qsizetype m_window = 1; // a power of two above m_longest
};

// Both searches over the secrets: the forms as a text writes them, letter by
// letter, and what each secret stands for, over the text as it reads once
// its escapes are undone. Each finds what the other can't: a form's letters
// where a neighbour would change how an escape reads ("…\\" before "n"), and
// the escapes no list of forms could hold (which characters a writer
// escapes, and how).
struct Searcher
{
    Automaton letters;
    Automaton decoded;
};

std::shared_ptr<const Searcher> searcherOf(const QStringList &values)
{
    std::vector<Automaton::Form> letters;
    std::vector<Automaton::Form> decoded;
    std::unordered_set<std::u32string> seen;
    for (const QString &value : values) {
        for (const Form &form : formsOf(value))
            letters.push_back({lettersOf(form.text), form.widens});
        std::u32string meaning = decodedOf(value);
        if (qsizetype(meaning.size()) >= shortest && !seen.contains(meaning)) {
            seen.insert(meaning);
            decoded.push_back({std::move(meaning), false});
        }
    }
    return std::make_shared<const Searcher>(Searcher{Automaton(letters), Automaton(decoded)});
}

// Spans of two searches in one list, in order, those that touch or overlap
// made one.
QList<Span> merged(const QList<Span> &one, const QList<Span> &other)
{
    QList<Span> out;
    out.reserve(one.size() + other.size());
    qsizetype a = 0, b = 0;
    while (a < one.size() || b < other.size()) {
        const Span next = b >= other.size() || (a < one.size() && one[a].from <= other[b].from) ? one[a++] : other[b++];
        if (!out.isEmpty() && next.from <= out.last().to)
            out.last().to = std::max(out.last().to, next.to);
        else
            out.append(next);
    }
    return out;
}

struct Registry
{
    std::mutex mutex;
    QStringList lasting; // oldest first
    // Each slot's secret, the one replaced longest ago first.
    QList<std::pair<QString, QString>> streams;
    // Apart, so that a stream's key, which comes often, rebuilds only the
    // search for the few keys streams hold.
    std::shared_ptr<const Searcher> lastingSearch;
    std::shared_ptr<const Searcher> streamSearch;
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

} // namespace

void add(const QString &secret)
{
    if (secret.size() < shortest)
        return;
    Registry &r = registry();
    const std::lock_guard lock(r.mutex);
    if (const qsizetype held = r.lasting.indexOf(secret); held >= 0) {
        r.lasting.move(held, r.lasting.size() - 1);
        return;
    }
    r.lasting.append(secret);
    while (r.lasting.size() > mostLasting)
        r.lasting.removeFirst();
    r.lastingSearch = searcherOf(r.lasting);
}

void add(const QStringList &secrets)
{
    for (const QString &secret : secrets)
        add(secret);
}

void addStored(const QString &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject()) {
        add(text);
        return;
    }
    const QJsonObject item = document.object();
    for (auto it = item.begin(); it != item.end(); ++it) {
        if (it.value().isString() && SessionLogNames::secrecyOf(it.key()) == SessionLogNames::Secrecy::secret)
            add(it.value().toString());
    }
}

void replace(const QString &slot, const QString &secret)
{
    if (secret.size() < shortest)
        return;
    Registry &r = registry();
    const std::lock_guard lock(r.mutex);
    const auto held = std::find_if(r.streams.begin(), r.streams.end(), [&](const auto &s) { return s.first == slot; });
    if (held != r.streams.end()) {
        if (held->second == secret)
            return;
        r.streams.erase(held);
    }
    r.streams.append({slot, secret});
    while (r.streams.size() > mostSlots)
        r.streams.removeFirst();
    QStringList keys;
    for (const auto &held : std::as_const(r.streams))
        keys.append(held.second);
    r.streamSearch = searcherOf(keys);
}

QList<Span> find(QStringView text)
{
    std::shared_ptr<const Searcher> lasting;
    std::shared_ptr<const Searcher> streams;
    {
        Registry &r = registry();
        const std::lock_guard lock(r.mutex);
        lasting = r.lastingSearch;
        streams = r.streamSearch;
    }
    const bool escapes = Decoded::escapesAny(text);
    QList<Span> spans;
    for (const auto &searcher : {lasting, streams}) {
        if (!searcher)
            continue;
        spans = merged(spans, searcher->letters.find(text, Letters(text)));
        if (escapes)
            spans = merged(spans, searcher->decoded.find(text, Decoded(text)));
    }
    return spans;
}

} // namespace SessionLogSecrets
