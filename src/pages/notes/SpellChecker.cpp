/*
 * Spelling for note lines, answered from a set of learnt words, a per-word cache and a Hunspell
 * dictionary, in that order. A checker is filled either inside its constructor or by a worker
 * thread that runs load() and then queues adopt() onto the checker's own thread, so the worker
 * itself writes no member. Words are normalised before they are looked up or learnt, which keeps
 * the set, the cache and the dictionary on the same spelling. learn() updates all three and then
 * the file, except while loading, when adopt() does the saving.
 */
#include "pages/notes/SpellChecker.h"

#include "pages/notes/NotesLog.h"
#include "platform/base/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextBoundaryFinder>
#include <QThreadPool>

#include <hunspell/hunspell.hxx>

#include <algorithm>
#include <memory>

namespace {

bool hasLetter(QStringView word)
{
    return std::any_of(word.begin(), word.end(), [](QChar c) { return c.isLetter(); });
}

bool hasDigit(QStringView word)
{
    return std::any_of(word.begin(), word.end(), [](QChar c) { return c.isDigit(); });
}

// The words of a line: runs between word boundaries that hold a letter.
template <typename Visit>
void forEachWord(const QString &line, Visit visit)
{
    // The finder cuts the whole line, gaps included: "don't go" gives "don't", " " and "go", and
    // the letter test drops the middle piece. `start` moves on past dropped pieces too, so the
    // ranges visited are {0, 5} and {6, 2}.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, line);
    int start = 0;
    for (qsizetype end = finder.toNextBoundary(); end >= 0; end = finder.toNextBoundary()) {
        const QStringView word = QStringView(line).mid(start, end - start);
        if (hasLetter(word) && !visit(TextRange{start, int(end - start)}))
            return;
        start = int(end);
    }
}

// Both files must exist; a lone .dic gives nothing, so the caller goes on to the next name.
std::optional<SpellChecker::Dictionary> dictionaryNamed(const QDir &folder, const QString &name)
{
    const QString aff = folder.filePath(name + QStringLiteral(".aff"));
    const QString dic = folder.filePath(name + QStringLiteral(".dic"));
    if (QFileInfo::exists(aff) && QFileInfo::exists(dic))
        return SpellChecker::Dictionary{aff, dic};
    return std::nullopt;
}

// The notes type curly apostrophes; dictionaries spell words with the straight one.
QString normalised(QString word)
{
    return word.replace(QChar(0x2019), QLatin1Char('\''));
}

} // namespace

// A dictionary read in full, with the learnt words added: the slow part of making a checker,
// which touches no Qt object and so may run on any thread.
struct SpellChecker::Loaded
{
    // Null when there is no dictionary or its encoding can't be used.
    std::unique_ptr<Hunspell> hunspell;
    bool utf8 = true;
    QSet<QString> learnt;
};

SpellChecker::Loaded SpellChecker::load(const std::optional<Dictionary> &dictionary, const QString &learntWordsPath)
{
    Loaded loaded;
    if (dictionary) {
        // The encoded paths are temporaries that last to the end of this statement, long enough
        // for the constructor, which reads both files.
        loaded.hunspell = std::make_unique<Hunspell>(QFile::encodeName(dictionary->aff).constData(),
                                                     QFile::encodeName(dictionary->dic).constData());
        const QString encoding = QString::fromStdString(loaded.hunspell->get_dict_encoding()).toUpper();
        if (encoding == u"UTF-8") {
            loaded.utf8 = true;
        } else if (encoding == u"ISO8859-1" || encoding == u"ISO-8859-1") {
            loaded.utf8 = false;
        } else {
            qCWarning(lcNotes).noquote() << QStringLiteral(
                                                "spelling: dictionary %1 not used, its encoding %2 is not supported")
                                                .arg(QFileInfo(dictionary->dic).fileName(), encoding);
            // Without Hunspell every word passes, whereas a dictionary fed bytes in the wrong
            // encoding would mark good words as misspelt.
            loaded.hunspell.reset();
        }
    }
    QFile file(learntWordsPath);
    if (!learntWordsPath.isEmpty() && file.open(QIODevice::ReadOnly)) {
        // saveLearnt() ends the file with a line break; skipping empty parts keeps an empty word
        // out of the set.
        const QStringList words = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        loaded.learnt = QSet<QString>(words.cbegin(), words.cend());
    }
    return loaded;
}

SpellChecker::SpellChecker(const std::optional<Dictionary> &dictionary, const QString &learntWordsPath, QObject *parent)
    : QObject(parent), m_learntPath(learntWordsPath)
{
    // Loads on the calling thread: the checker is usable as soon as it is built, and ready() is
    // not emitted on this path.
    adopt(load(dictionary, learntWordsPath));
}

// Starts out as loading, so learn() puts off saving until adopt() has the file's words.
SpellChecker::SpellChecker(const QString &learntWordsPath, QObject *parent)
    : QObject(parent), m_learntPath(learntWordsPath), m_loading(true)
{
}

SpellChecker::~SpellChecker() = default;

SpellChecker *SpellChecker::loadInBackground(const std::optional<Dictionary> &dictionary,
                                             const QString &learntWordsPath, QObject *parent)
{
    auto *checker = new SpellChecker(learntWordsPath, parent);
    // The task holds its own copies of the dictionary paths and the learnt words path, and load()
    // is static, so reading needs nothing from the checker.
    QThreadPool::globalInstance()->start([checker, dictionary, learntWordsPath] {
        // Loaded owns a unique_ptr and can't be copied; the shared pointer lets the queued lambda
        // be copied and still hand the contents on.
        auto loaded = std::make_shared<Loaded>(load(dictionary, learntWordsPath));
        QMetaObject::invokeMethod(
            checker,
            [checker, loaded] {
                // Adopted before the signal, so a slot that rechecks its text already gets the
                // dictionary's answers.
                checker->adopt(std::move(*loaded));
                emit checker->ready();
            },
            Qt::QueuedConnection);
    });
    return checker;
}

void SpellChecker::adopt(Loaded loaded)
{
    m_hunspell = std::move(loaded.hunspell);
    m_utf8 = loaded.utf8;
    m_answers.clear();
    // Words learnt while the dictionary was loading join those of the file.
    const bool learntWhileLoading = !m_learnt.isEmpty() && !loaded.learnt.contains(m_learnt);
    // Must follow the comparison above, since after uniting the two sources can't be told apart.
    // With "foo" in the file and "bar" taught meanwhile, both are saved; had only "foo" been
    // taught, the file would stay untouched.
    m_learnt.unite(loaded.learnt);
    m_loading = false;
    if (m_hunspell)
        for (const QString &word : std::as_const(m_learnt))
            m_hunspell->add(encode(word));
    if (learntWhileLoading)
        saveLearnt();
}

SpellChecker *SpellChecker::shared()
{
    // Read on a worker thread, so no note waits for the dictionary; lives as long as the app.
    static SpellChecker *const checker = [] {
        const QLocale locale = QLocale::system();
        const auto dictionary = dictionaryFor(locale, QStringLiteral("/usr/share/hunspell"));
        if (!dictionary)
            qCInfo(lcNotes).noquote() << QStringLiteral("spelling: no dictionary for %1").arg(locale.name());
        // Loaded even without a dictionary, so the learnt words are still read and kept.
        return loadInBackground(dictionary, learntWordsPath());
    }();
    return checker;
}

std::optional<SpellChecker::Dictionary> SpellChecker::dictionaryFor(const QLocale &locale, const QString &folder)
{
    const QDir dir(folder);
    const QString name = locale.name(); // "de_AT"; "C" for the C locale
    if (auto own = dictionaryNamed(dir, name))
        return own;
    // For "de_CH" this looks for "de_*.dic". The list is sorted by name, so the same folder gives
    // the same choice each time.
    const QString language = name.section(u'_', 0, 0) + u'_';
    QStringList sameLanguage = dir.entryList({language + QStringLiteral("*.dic")}, QDir::Files, QDir::Name);
    for (const QString &file : sameLanguage)
        if (auto found = dictionaryNamed(dir, QFileInfo(file).completeBaseName()))
            return found;
    return dictionaryNamed(dir, QStringLiteral("en_US"));
}

QString SpellChecker::learntWordsPath()
{
    return AppPaths::dataRoot() + QStringLiteral("/spelling/learnt-words.txt");
}

std::string SpellChecker::encode(const QString &word) const
{
    const QByteArray bytes = m_utf8 ? word.toUtf8() : word.toLatin1();
    return bytes.toStdString();
}

QString SpellChecker::decode(const std::string &word) const
{
    return m_utf8 ? QString::fromStdString(word) : QString::fromLatin1(word.data(), qsizetype(word.size()));
}

// Although const, this fills the mutable cache, so it must not run on two threads at once.
bool SpellChecker::isCorrect(const QString &typed) const
{
    const QString word = normalised(typed);
    if (!m_hunspell || hasDigit(word) || m_learnt.contains(word))
        return true;
    if (const auto known = m_answers.constFind(word); known != m_answers.cend())
        return *known;
    // A character the dictionary's encoding can't hold is no spelling mistake of ours.
    const bool foreign = !m_utf8 && std::any_of(word.begin(), word.end(), [](QChar c) { return c.unicode() > 0xff; });
    const bool correct = foreign || m_hunspell->spell(encode(word));
    if (m_answers.size() >= 50000) // a bound, not a working set: notes rarely hold so many words
        m_answers.clear();
    // Keyed by the normalised word, so both apostrophe forms share one entry and learn() can
    // remove it.
    m_answers.insert(word, correct);
    return correct;
}

QStringList SpellChecker::suggestions(const QString &word) const
{
    QStringList result;
    if (!m_hunspell)
        return result;
    for (const std::string &suggestion : m_hunspell->suggest(encode(normalised(word))))
        result.append(decode(suggestion));
    return result;
}

void SpellChecker::learn(const QString &typed)
{
    const QString word = normalised(typed);
    if (word.isEmpty() || m_learnt.contains(word))
        return;
    m_learnt.insert(word);
    m_answers.remove(word);
    if (m_hunspell)
        m_hunspell->add(encode(word));
    // While loading, the file's words aren't known yet: the word is saved with them.
    if (!m_loading)
        saveLearnt();
    // Sent last and with the word as typed: a slot that rechecks finds it accepted.
    emit learnt(typed);
}

void SpellChecker::saveLearnt()
{
    if (m_learntPath.isEmpty())
        return;
    // A set has no order; sorting gives the same file for the same words.
    QStringList words(m_learnt.cbegin(), m_learnt.cend());
    words.sort();
    if (!AppPaths::writePrivateFile(m_learntPath, (words.join(u'\n') + u'\n').toUtf8()))
        qCWarning(lcNotes).noquote() << QStringLiteral("spelling: learnt words not saved");
}

QList<TextRange> SpellChecker::misspellings(const QString &line, const QList<TextRange> &skipped) const
{
    QList<TextRange> result;
    if (!m_hunspell)
        return result;
    forEachWord(line, [&](TextRange word) {
        // Both ranges are half-open: the word {4, 5} overlaps {8, 2} and is left out, but {9, 2}
        // merely adjoins it.
        const bool skip = std::any_of(skipped.begin(), skipped.end(), [&](const TextRange &range) {
            return range.location < word.end() && word.location < range.end();
        });
        if (!skip && !isCorrect(line.mid(word.location, word.length)))
            result.append(word);
        return true;
    });
    return result;
}

// An offset at a word's end still belongs to it: in "foo bar", 3 finds "foo" and 4 finds "bar".
// The walk stops at the first hit or at the first word starting beyond the offset; between two
// spaces there is no word.
std::optional<TextRange> SpellChecker::wordAt(const QString &line, int offset)
{
    std::optional<TextRange> found;
    forEachWord(line, [&](TextRange word) {
        if (word.location <= offset && offset <= word.end()) {
            found = word;
            return false;
        }
        return word.location <= offset;
    });
    return found;
}

#include "moc_SpellChecker.cpp"
