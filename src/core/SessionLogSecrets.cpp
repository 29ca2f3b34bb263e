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

// Every form of every secret searched for at once (Aho–Corasick): one pass
// over the text whatever the number of secrets. Most characters of a text
// start no form, so the root's answer for ASCII is a table.
class Automaton
{
public:
    explicit Automaton(const QList<Form> &forms)
    {
        m_nodes.emplace_back();
        for (const Form &form : forms) {
            int state = 0;
            for (const QChar c : form.text) {
                int next = edgeTo(state, c.unicode());
                if (next == 0) {
                    next = int(m_nodes.size());
                    m_nodes.emplace_back();
                    auto &edges = m_nodes[state].edges;
                    edges.insert(std::lower_bound(edges.begin(), edges.end(), Edge{c.unicode(), 0}), {c.unicode(), next});
                }
                state = next;
            }
            Node &end = m_nodes[state];
            if (end.length == 0 || !form.widens) {
                end.length = int(form.text.size());
                end.widens = form.widens;
            }
        }
        for (const Edge &edge : m_nodes[0].edges) {
            if (edge.c < m_root.size())
                m_root[edge.c] = edge.to;
        }
        // Breadth first, from the root's children (whose fallback is the
        // root): a node's fallback is nearer the root than it.
        std::vector<int> queue;
        for (const Edge &edge : m_nodes[0].edges)
            queue.push_back(edge.to);
        for (size_t head = 0; head < queue.size(); ++head) {
            const int state = queue[head];
            for (const Edge &edge : m_nodes[state].edges) {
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

    QList<Span> find(QStringView text) const
    {
        QList<Span> spans;
        int state = 0;
        const qsizetype size = text.size();
        for (qsizetype k = 0; k < size; ++k) {
            state = step(state, text[k].unicode());
            const Node &node = m_nodes[state];
            if (node.length == 0 || (!spans.isEmpty() && k + 1 <= spans.last().to))
                continue;
            qsizetype from = k + 1 - node.length;
            qsizetype to = k + 1;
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
                spans.last().to = to;
            else
                spans.append({from, to});
        }
        return spans;
    }

private:
    struct Edge
    {
        char16_t c;
        int to;
        bool operator<(const Edge &other) const { return c < other.c; }
    };
    struct Node
    {
        std::vector<Edge> edges; // by character
        int fallback = 0;
        int length = 0; // of the longest form that ends here, 0 for none
        bool widens = false;
    };

    // The node after `c`, or the root for none.
    int edgeTo(int state, char16_t c) const
    {
        const auto &edges = m_nodes[state].edges;
        const auto found = std::lower_bound(edges.begin(), edges.end(), Edge{c, 0});
        return found != edges.end() && found->c == c ? found->to : 0;
    }
    int child(int state, char16_t c) const { return state == 0 && c < m_root.size() ? m_root[c] : edgeTo(state, c); }

    int step(int state, char16_t c) const
    {
        for (;;) {
            if (const int next = child(state, c))
                return next;
            if (state == 0)
                return 0;
            state = m_nodes[state].fallback;
        }
    }

    std::vector<Node> m_nodes;
    std::array<int, 128> m_root{}; // the root's edges for ASCII
};

struct Registry
{
    std::mutex mutex;
    QStringList values; // oldest first
    std::shared_ptr<const Automaton> automaton;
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
    if (const qsizetype held = r.values.indexOf(secret); held >= 0) {
        r.values.move(held, r.values.size() - 1);
        return;
    }
    r.values.append(secret);
    while (r.values.size() > most)
        r.values.removeFirst();
    QList<Form> forms;
    for (const QString &value : std::as_const(r.values))
        forms += formsOf(value);
    r.automaton = std::make_shared<const Automaton>(forms);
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

QList<Span> find(QStringView text)
{
    std::shared_ptr<const Automaton> automaton;
    {
        Registry &r = registry();
        const std::lock_guard lock(r.mutex);
        automaton = r.automaton;
    }
    return automaton ? automaton->find(text) : QList<Span>();
}

} // namespace SessionLogSecrets
