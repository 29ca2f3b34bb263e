// The sidebar over 120 meetings of 1,000 transcript lines each, their states as
// the store hands them over (text, parsed on first use):
// - the first search, which folds every transcript over turns of the loop, and
//   the next one over the folded transcripts; goal: the next one at least four
//   times faster;
// - making the rows, beside asking every row for its subtitle (which reads its
//   meeting's state); goal: the rows in under a quarter of the subtitles' time.
#include "../../tests/pages/ConsoleFixture.h"
#include "meetings/MeetingState.h"
#include "pages/console/ConsoleNavigation.h"
#include "pages/console/ConsoleView.h"
#include "pages/console/MeetingSidebarModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

constexpr int kMeetings = 120;
constexpr int kLines = 1000;

struct Figures
{
    // Milliseconds, one value per completed iteration. firstSearch and nextSearch are filled in
    // step, as are rows and subtitles, because main pairs them by index.
    std::vector<double> firstSearch, nextSearch, rows, subtitles;
};
Figures g_figures;

// New meetings each time: the parsed content is kept process-wide, by meeting.
QList<Meeting> longMeetings()
{
    QList<Meeting> stored;
    for (int m = 0; m < kMeetings; ++m) {
        QJsonArray entries;
        for (int i = 0; i < kLines; ++i) {
            // The filler must contain neither "zeppelin" nor "lands", or the searches would match
            // more than the one meeting they expect.
            const QString text = QStringLiteral("Line %1 of meeting %2: we went over the plan, the budget and who "
                                                "does what before the next review.")
                                     .arg(i)
                                     .arg(m);
            entries.append(QJsonObject{{"type", "line"}, {"ts", 1.7499e12 + m * 1e7 + i * 1000.0}, {"text", text}});
        }
        // The only line that matches, and it holds both searched words, so the two queries find
        // the same meeting. The capital Z also makes the search for "zeppelin" depend on case
        // folding.
        if (m == 7)
            entries.append(QJsonObject{{"type", "line"}, {"ts", 1.75e12}, {"text", "The Zeppelin lands."}});
        Meeting meeting = record(QStringLiteral("Meeting %1").arg(m), 1749990000 + m);
        const QJsonObject state{{"startedAt", 1.7499e12 + m * 1e7}, {"context", QJsonObject{{"entries", entries}}}};
        // The state is handed over as text, not as the object at hand, so that parsing is still to
        // be done when the sidebar first needs it.
        meeting.state = MeetingState::fromText(QJsonDocument(state).toJson(QJsonDocument::Compact));
        stored.append(meeting);
    }
    return stored;
}

// The view is given pointers to the fixture's meetings and to the navigation. It is declared last,
// so it is destroyed before both.
struct Console
{
    ConsoleFixture fixture;
    ConsoleNavigation navigation;
    ConsoleView view;

    explicit Console(const QList<Meeting> &stored) : fixture(stored)
    {
        view.setWindow(nullptr);
        view.setMeetings(fixture.meetings.get());
        view.setNavigation(&navigation);
        view.setOnboardingDone(true);
        // No QML engine creates this view, so the call is made by hand, after the properties are
        // set, as an engine would do it.
        view.componentComplete();
    }
};

double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

double searchMs(MeetingSidebarModel &sidebar, const QString &query)
{
    QElapsedTimer timer;
    timer.start();
    sidebar.setQuery(query);
    // The folding runs in turns of the event loop, so the loop has to be driven here for the
    // search to end. WaitForMoreEvents sleeps until there is something to process instead of
    // spinning, and the waiting counts towards the time. A search that is done when setQuery
    // returns skips the loop.
    while (sidebar.isSearching())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return msSince(timer);
}

void BM_Searches(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        // Built anew in each iteration: with the same meetings, the second iteration's first
        // search would find the transcripts already folded.
        Console console(longMeetings());
        MeetingSidebarModel sidebar;
        sidebar.setClock(console.fixture.clock);
        sidebar.setConsole(&console.view);
        state.ResumeTiming();
        const double first = searchMs(sidebar, QStringLiteral("zeppelin"));
        // A different word, so this is a new search, but over the transcripts that the first one
        // folded. The order of the two calls is what makes the comparison.
        const double next = searchMs(sidebar, QStringLiteral("lands"));
        // The library gets the sum in seconds, for example 900 ms and 100 ms as 1.0; the separate
        // figures go to g_figures.
        state.SetIterationTime((first + next) / 1000);
        // Checked before the figures are stored, so a search with the wrong result adds to neither
        // list and they stay equally long.
        if (sidebar.rowCount() != 2) {
            state.SkipWithError("the searches did not find the one meeting");
            return;
        }
        g_figures.firstSearch.push_back(first);
        g_figures.nextSearch.push_back(next);
    }
}
BENCHMARK(BM_Searches)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_RowsAndSubtitles(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Console console(longMeetings());
        MeetingSidebarModel sidebar;
        sidebar.setClock(console.fixture.clock);
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        // The rows are made inside this call, so the timer starts just before it and the clock is
        // set earlier, outside the measured time.
        sidebar.setConsole(&console.view);
        const double rows = msSince(timer);
        timer.restart();
        // Reading the subtitles makes each meeting's state be parsed. That is the cost the rows
        // must not contain, and it comes second so that the rows are made from unparsed states.
        for (int i = 0; i < sidebar.rowCount(); ++i)
            benchmark::DoNotOptimize(sidebar.index(i).data(MeetingSidebarModel::SubtitleRole));
        const double subtitles = msSince(timer);
        state.SetIterationTime((rows + subtitles) / 1000);
        g_figures.rows.push_back(rows);
        g_figures.subtitles.push_back(subtitles);
    }
}
BENCHMARK(BM_RowsAndSubtitles)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs zero times when the benchmark was filtered out or its searches failed, so no line is
    // printed then.
    for (size_t i = 0; i < g_figures.firstSearch.size(); ++i) {
        const double first = g_figures.firstSearch[i];
        const double next = g_figures.nextSearch[i];
        // A first search of 400 ms and a next one of 80 ms print 5.0× and "met", as 80 * 4 = 320
        // is below 400.
        std::printf("sidebar search over %d meetings of %d lines: the first %.1f ms, the next %.1f ms, %.1f× faster "
                    "(goal at least 4×) %s\n",
                    kMeetings, kLines, first, next, first / next, next * 4 < first ? "met" : "NOT MET");
    }
    for (size_t i = 0; i < g_figures.rows.size(); ++i) {
        const double rows = g_figures.rows[i];
        const double subtitles = g_figures.subtitles[i];
        // Rows in 2 ms against subtitles in 10 ms are "met", since 2 * 4 = 8 is below 10; 3 ms
        // would give 12 and "NOT MET".
        std::printf("sidebar rows of %d meetings made in %.2f ms, all their subtitles in %.1f ms (goal: the rows "
                    "under a quarter) %s\n",
                    kMeetings, rows, subtitles, rows * 4 < subtitles ? "met" : "NOT MET");
    }
    return 0;
}
