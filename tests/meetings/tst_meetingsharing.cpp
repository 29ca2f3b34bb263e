// Each meeting's sharing at the start: nothing about a meeting's pages goes to
// the backend before the store's list is in and the records agree with it, and
// what a round asked for meanwhile goes once they do.
#include "core/Account.h"
#include "core/Keychain.h"
#include "meetings/MeetingBackend.h"
#include "meetings/MeetingController.h"
#include "meetings/MeetingSharing.h"
#include "meetings/MeetingsLog.h"
#include "platform/base/Detached.h"
#include "platform/base/Preferences.h"
#include "platform/keychain/MemorySecretStore.h"
#include "support/DevBackend.h"
#include "support/FakeHttpServer.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

#include <future>
#include <memory>
#include <thread>

namespace {

const QUuid kDeleted(QStringLiteral("22222222-2222-4222-8222-222222222222"));

// A store whose list is read on a thread of its own once the test opens the gate.
class GatedStore final : public MeetingPersisting
{
public:
    ~GatedStore() override
    {
        if (m_loader.joinable()) {
            open();
            m_loader.join();
        }
    }
    void open()
    {
        if (!m_opened) {
            m_opened = true;
            m_gate.set_value();
        }
    }
    QList<Meeting> loadMeetings() override { return {}; }
    std::optional<QUuid> loadLiveID() override { return std::nullopt; }
    std::shared_future<Loaded> loadInBackground(std::function<void()> ready) override
    {
        auto answer = std::make_shared<std::promise<Loaded>>();
        m_loader = std::thread([answer, ready, opening = m_gate.get_future()] {
            opening.wait();
            answer->set_value({});
            ready();
        });
        return answer->get_future().share();
    }
    void save(const QList<Meeting> &, const std::optional<QUuid> &) override {}

private:
    std::promise<void> m_gate;
    std::thread m_loader;
    bool m_opened = false;
};

} // namespace

class TestMeetingSharing : public QObject
{
    Q_OBJECT

private slots:
    // The round a sign-in starts while the list is still being read sends
    // nothing; once the list is in, the withdrawal it asked for goes, and the
    // round ends with it.
    void nothingGoesBeforeTheListIsIn()
    {
        const QString deletePath = QStringLiteral("/v1/notes/delete");
        QTemporaryDir folder;
        // A page of a meeting deleted in an earlier run, still owed.
        const QJsonObject kept{
            {"version", 1},
            {"written", 1},
            {"meetings", QJsonArray{QJsonObject{{"id", kDeleted.toString(QUuid::WithoutBraces)},
                                                {"deleted", true},
                                                {"pages", QJsonArray{QJsonObject{{"slug", "o1"}, {"state", "owed"}}}}}}}};
        QFile file(folder.filePath(QLatin1String(MeetingSharing::fileName)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(kept).toJson(QJsonDocument::Compact));
        file.close();

        FakeHttpServer server;
        QVERIFY(server.listen());
        DevBackend backend(server);
        ManualClock clock;
        auto owned = std::make_unique<GatedStore>();
        GatedStore *store = owned.get();
        MeetingController meetings(std::move(owned), clock);
        auto prefs = Preferences::inMemory({{QStringLiteral("apiBase"), server.url(QStringLiteral("/")).toString()}});
        MemorySecretStore secrets;
        Keychain keychain(secrets);
        QNetworkAccessManager network;
        Account account(*prefs, keychain, network);
        TestSupport::waitFor(account.redeem(QStringLiteral("invite")));
        MeetingBackend sharing(account, meetings, clock, {folder.path()});
        QCOMPARE(sharing.pendingWithdrawals(), QStringList{"o1"});
        server.holdAnswers(deletePath);

        const quint64 sent = account.requestsSent();
        detached(sharing.retryWithdrawals(), lcMeeting());
        // The steps the retry set off are queued; a mark queued behind them,
        // round after round, is reached once they have all run.
        for (int round = 0; round < 5; ++round) {
            bool reached = false;
            QMetaObject::invokeMethod(
                &meetings, [&reached] { reached = true; }, Qt::QueuedConnection);
            QTRY_VERIFY(reached);
        }
        QVERIFY(!meetings.isLoaded());
        QCOMPARE(account.requestsSent(), sent);
        QCOMPARE(server.count(deletePath), 0);

        store->open();
        QTRY_VERIFY(meetings.isLoaded());
        QTRY_COMPARE(account.requestsSent(), sent + 1);
        QTRY_COMPARE(server.count(deletePath), 1);
        server.releaseAnswers(deletePath);
        QTRY_VERIFY(sharing.pendingWithdrawals().isEmpty());
        QVERIFY(!sharing.retryDue());
        QCOMPARE(server.count(deletePath), 1);
    }
};

QTEST_GUILESS_MAIN(TestMeetingSharing)
#include "tst_meetingsharing.moc"
