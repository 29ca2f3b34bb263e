// An ask through the root object: a session for a stored meeting, its steps
// through the account to the development backend, and the answer with its cites.
#include "app/AppModel.h"
#include "app/AppServices.h"
#include "ask/AskSession.h"
#include "platform/base/Preferences.h"

#include "support/DevBackend.h"
#include "support/FakeHttpServer.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QUuid kWithState(QStringLiteral("11111111-1111-4111-8111-111111111111"));
const QUuid kWithoutState(QStringLiteral("33333333-3333-4333-8333-333333333333"));

const char *kStore = R"({"version":4,"meetings":[
 {"id":"11111111-1111-4111-8111-111111111111","name":"Planning","createdAt":1709640000,"updatedAt":1709640060,
  "state":{"context":{"entries":[{"type":"line","ts":1709640001000,"text":"a"},{"type":"card","ts":1709640002000},
  {"type":"line","ts":1709640003000,"text":"b"}]}},"renamedByUser":false,"hasDefaultName":false,"userNotes":"My notes","appDid":[]},
 {"id":"33333333-3333-4333-8333-333333333333","name":"Empty","createdAt":1709640000,"updatedAt":1709640000,
  "renamedByUser":false,"hasDefaultName":false,"userNotes":"","appDid":[]}]})";

} // namespace

class TestAskAppModel : public QObject
{
    Q_OBJECT

private slots:
    void asksThroughTheBackend()
    {
        QTemporaryDir data;
        ManualClock clock;
        FakeHttpServer server;
        DevBackend backend{server};
        QVERIFY(server.listen());
        AppServices services{AppServices::inMemory(data.path())};
        QDir().mkpath(services.sessionsDir);
        QFile store(services.sessionsDir + QStringLiteral("/meetings.json"));
        QVERIFY(store.open(QIODevice::WriteOnly));
        store.write(kStore);
        store.close();
        services.prefs = Preferences::inMemory({{QStringLiteral("apiBase"), server.url(QStringLiteral("/")).toString()}});
        services.clock = &clock;
        AppModel model(services);
        TestSupport::waitFor(model.account()->redeem(QStringLiteral("invite")));
        QVERIFY(TestSupport::waitUntil([&] { return model.meetings()->isLoaded(); }));

        QVERIFY(!model.makeAskSession(kWithoutState, std::nullopt));
        const std::shared_ptr<AskSession> session = model.makeAskSession(kWithState, QStringLiteral("Send the notes"));
        QVERIFY(session);
        QCOMPARE(session->step(), QStringLiteral("Send the notes"));
        session->ask(QStringLiteral("What did we decide?"));
        QVERIFY(TestSupport::waitUntil([&] { return !session->busy(); }));
        const AskTurn turn = session->turns().last();
        QCOMPARE(turn.error, std::nullopt);
        QVERIFY(turn.answer && turn.answer->contains(QStringLiteral("What did we decide?")));
        QCOMPARE(turn.cites, (QList<double>{1709640001000.0, 1709640003000.0}));
        const QJsonObject sent = server.requests(QStringLiteral("/v1/ask")).value(0).json();
        QCOMPARE(sent.value(QStringLiteral("userNotes")).toString(), QStringLiteral("My notes"));
        QCOMPARE(sent.value(QStringLiteral("tools")).toArray(), QJsonArray());
        QCOMPARE(sent.value(QStringLiteral("messages")).toArray().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestAskAppModel)
#include "tst_ask_appmodel.moc"
