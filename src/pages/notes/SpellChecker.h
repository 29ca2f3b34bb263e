// Spelling for the notes editor: a Hunspell dictionary, plus the words the presenter taught
// it, which are kept one a line in a file of their own. Answers are cached per word, since
// a note repeats its words and a keystroke rechecks the whole line it touched.
#pragma once

#include "pages/text/TextRange.h"

#include <QHash>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class Hunspell;

class SpellChecker : public QObject
{
    Q_OBJECT
public:
    struct Dictionary
    {
        QString aff;
        QString dic;
    };

    // Without a dictionary nothing is ever misspelt.
    SpellChecker(const std::optional<Dictionary> &dictionary, const QString &learntWordsPath, QObject *parent = nullptr);
    ~SpellChecker() override;

    // A checker that reads its dictionary on a worker thread: nothing is misspelt until it
    // says it is ready. It must outlive its loading.
    static SpellChecker *loadInBackground(const std::optional<Dictionary> &dictionary, const QString &learntWordsPath,
                                          QObject *parent = nullptr);
    // One checker for the whole app, in the system locale's language, loaded in the
    // background from the first use on.
    static SpellChecker *shared();
    // The dictionary in `folder` for the locale: its own ("de_AT"), else one of its
    // language ("de_DE"), else en_US.
    static std::optional<Dictionary> dictionaryFor(const QLocale &locale, const QString &folder);
    // Where the presenter's learnt words are kept: in the app's data folder.
    static QString learntWordsPath();

    bool isValid() const { return m_hunspell != nullptr; }
    bool isLoading() const { return m_loading; }
    bool isCorrect(const QString &word) const;
    QStringList suggestions(const QString &word) const;
    // Accepts the word from now on, here and in every later run.
    void learn(const QString &word);

    // The misspelt words of one line, leaving out words that touch a range in `skipped`.
    QList<TextRange> misspellings(const QString &line, const QList<TextRange> &skipped) const;
    // The word of a line around an offset, as misspellings() cuts words.
    static std::optional<TextRange> wordAt(const QString &line, int offset);

signals:
    void learnt(const QString &word);
    // The dictionary is in: words are checked from now on.
    void ready();

private:
    struct Loaded;
    static Loaded load(const std::optional<Dictionary> &dictionary, const QString &learntWordsPath);
    SpellChecker(const QString &learntWordsPath, QObject *parent);
    void adopt(Loaded loaded);
    void saveLearnt();

    std::string encode(const QString &word) const;
    QString decode(const std::string &word) const;

    std::unique_ptr<Hunspell> m_hunspell;
    bool m_utf8 = true;
    QString m_learntPath;
    bool m_loading = false;
    QSet<QString> m_learnt;
    mutable QHash<QString, bool> m_answers;
};
