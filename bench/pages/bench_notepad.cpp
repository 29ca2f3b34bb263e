// The notes editor on a note of 2,000 lines of mixed Markdown: one keystroke in its middle
// (restyling and spell checking the touched paragraph and laying it out again), and opening
// it (styling and spell checking every paragraph, and the first layout of the whole note).
// Spelling is checked with the app's shared checker, whose dictionary is loaded once per
// run (in the app on a worker thread), before the figures.
// Goals: a keystroke under 2 ms; opening under 150 ms.
#include "FigureReporter.h"
#include "design/Design.h"
#include "pages/notes/NotepadHighlighter.h"
#include "pages/notes/SpellChecker.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

QString note()
{
    static const char *const lines[] = {
        "# Weekly sync",
        "Notes on the **roadmap** and *hiring*, see [the doc](https://example.com/doc).",
        "- Ship the `beta` build on Friday",
        "    - Ask design for the ~~old~~ new icons",
        "- [ ] Send the agenda",
        "- [x] Book the room",
        "12. Follow up with https://example.com/ticket/42",
        "> Customers asked for offline mode",
        "---",
        "A plain line of notes about nothing in particular, long enough to wrap once or twice "
        "in the reading column of the page.",
    };
    QStringList all;
    for (int i = 0; i < 2000; ++i)
        all.append(QString::fromLatin1(lines[i % std::size(lines)]));
    return all.join(u'\n');
}

struct Editor
{
    QTextDocument document;
    NotepadHighlighter *highlighter = new NotepadHighlighter(&document);

    Editor()
    {
        document.setDocumentMargin(0);
        document.setTextWidth(792);
    }
};

void openNote(benchmark::State &state)
{
    const QString text = note();
    for (auto _ : state) {
        Editor editor;
        editor.highlighter->replaceAll(text);
        benchmark::DoNotOptimize(editor.document.documentLayout()->documentSize());
    }
}

void keystroke(benchmark::State &state)
{
    Editor editor;
    editor.highlighter->replaceAll(note());
    editor.document.documentLayout()->documentSize();
    const QTextBlock middle = editor.document.findBlockByNumber(1001); // a line with emphasis and a link
    int offset = 0;
    for (auto _ : state) {
        QTextCursor cursor(&editor.document);
        cursor.setPosition(middle.position() + 10 + offset % 8);
        cursor.beginEditBlock();
        cursor.insertText(QStringLiteral("x"));
        cursor.endEditBlock();
        benchmark::DoNotOptimize(editor.document.documentLayout()->blockBoundingRect(middle));
        ++offset;
    }
}

} // namespace

BENCHMARK(openNote)->Unit(benchmark::kMillisecond);
BENCHMARK(keystroke)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    Design::loadFonts();
    QElapsedTimer loading;
    loading.start();
    SpellChecker *checker = SpellChecker::shared();
    if (checker->isLoading()) {
        QEventLoop wait;
        QObject::connect(checker, &SpellChecker::ready, &wait, &QEventLoop::quit);
        wait.exec();
    }
    const bool spelling = checker->isValid();
    std::printf("loading the spelling dictionary, once: %lld ms%s\n", loading.elapsed(),
                spelling ? "" : " (none found: spelling not checked)");
    return runBenchmarks(argc, argv, [](const FigureReporter::Run &run) -> std::optional<std::string> {
        if (run.error_occurred || run.iterations == 0 || run.run_type == FigureReporter::Run::RT_Aggregate)
            return std::nullopt;
        const double ms = run.GetAdjustedRealTime();
        const bool open = run.benchmark_name().find("openNote") != std::string::npos;
        char line[160];
        std::snprintf(line, sizeof line, "%s: %.3f ms (goal < %d ms)",
                      open ? "opening a 2,000-line note" : "one keystroke in a 2,000-line note", ms, open ? 150 : 2);
        return std::string(line);
    });
}
