// Signing in as a presenter does it: the invite code typed on the welcome page,
// the device token kept by the Secret Service and nowhere on disk. Signed out,
// whichever way the presenter finds out, the invite field is one step away; a
// token kept in the keyring needs no setup again; and the window shows the
// console in the console's frame.
#include "journeys/Journey.h"

#include "meetings/FileMeetingPersistence.h"
#include "pages/console/MainWindow.h"
#include "support/DevBackend.h"
#include "support/TestSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSettings>
#include <QTest>

#include <algorithm>
#include <functional>

namespace {

const QString doneKey = QStringLiteral("onboardingDone");
const QString stepKey = QStringLiteral("onboardingStep");
const QString frameKey = QString::fromLatin1(MainWindow::frameKey);

// What the app keeps in its settings file, read afresh.
QVariant setting(const QString &key)
{
    QSettings settings(Journey::World::settingsFile(), QSettings::IniFormat);
    return settings.value(key);
}

QRect screenArea()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// Where the console's frame goes: the saved one fitted to the screen, else the
// default size centred.
QRect consoleFrame(const std::optional<QRect> &saved)
{
    const QSizeF minimum = MainWindow::minimumSize(QSizeF(screenArea().size()));
    if (saved)
        return MainWindow::fitFrame(*saved, screenArea(), minimum).toRect();
    QRectF frame(QPointF(), MainWindow::defaultFrameSize(screenArea()));
    frame.moveCenter(QRectF(screenArea()).center());
    return frame.toRect();
}

// The window sits in that frame; the platform may nudge it by its border.
bool inFrame(const QQuickWindow *window, const QRect &frame)
{
    return window && window->size() == frame.size() && (window->position() - frame.topLeft()).manhattanLength() <= 4;
}

QString describe(const QQuickWindow *window)
{
    if (!window)
        return QStringLiteral("no window");
    return QStringLiteral("the window is at %1,%2 %3x%4")
        .arg(window->x())
        .arg(window->y())
        .arg(window->width())
        .arg(window->height());
}

// Whether the meetings Quillo keeps on disk hold one with a state, the card
// page's record of what was said, which a wrap-up summarises. While a meeting is
// live, its changes are in the store's journal.
bool aStoredMeetingHasState()
{
    const std::function<bool(const QJsonValue &)> hasState = [&](const QJsonValue &value) {
        if (value.isArray()) {
            const QJsonArray array = value.toArray();
            return std::any_of(array.begin(), array.end(), [&](const QJsonValue &item) { return hasState(item); });
        }
        if (!value.isObject())
            return false;
        const QJsonObject object = value.toObject();
        if (object.contains(QStringLiteral("id")) && object.value(QStringLiteral("state")).isObject())
            return true;
        return std::any_of(object.begin(), object.end(), [&](const QJsonValue &item) { return hasState(item); });
    };
    QDirIterator files(Journey::World::dataDir(), {QStringLiteral("meetings.json")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (const auto stored = FileMeetingPersistence::readStored(QFileInfo(file).path())) {
            if (std::any_of(stored->meetings.cbegin(), stored->meetings.cend(),
                            [](const Meeting &meeting) { return meeting.state.has_value(); }))
                return true;
        }
        if (file.open(QIODevice::ReadOnly)) {
            const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
            if (hasState(document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object())))
                return true;
        }
    }
    return false;
}

bool showsConsole(const Journey::App &app)
{
    return app.named(QStringLiteral("sidebar")) && !app.named(QStringLiteral("stepPage"));
}

bool waitForConsole(const Journey::App &app)
{
    const bool shown = TestSupport::waitUntil([&] { return showsConsole(app); });
    if (!shown)
        qWarning("no console; the window shows: %s", qPrintable(app.texts().join(QStringLiteral(" | "))));
    return shown;
}

// The welcome page's invite field: a code typed there, then Return.
void typeInviteCode(const Journey::App &app, const QString &code)
{
    QVERIFY(app.waitForText(QStringLiteral("Welcome to Quillo")));
    QVERIFY(app.enterInviteCode(code));
}

// A new presenter's first start, through every page to the console.
void finishSetup(const Journey::App &app)
{
    typeInviteCode(app, QStringLiteral("KST-1357-AB"));
    if (QTest::currentTestFailed())
        return;
    for (const QString &title :
         {QStringLiteral("Allow access"), QStringLiteral("Try it"), QStringLiteral("Connect your tools")}) {
        QVERIFY(app.waitForText(title));
        QQuickItem *forward = app.waitForNamed(
            title == QLatin1String("Connect your tools") ? QStringLiteral("done") : QStringLiteral("forward"));
        QVERIFY(forward);
        QVERIFY(TestSupport::waitUntil([&] { return forward->isEnabled(); }));
        app.click(forward);
        QVERIFY(app.waitUntilGone(title));
    }
    QVERIFY(waitForConsole(app));
    QCOMPARE(setting(doneKey).toBool(), true);
}

// "Sign Out" in the Camera menu.
void signOut(const Journey::App &app)
{
    QVERIFY(app.clickText(QStringLiteral("Camera")));
    QVERIFY(app.clickText(QStringLiteral("Sign Out")));
}

} // namespace

class TestJourneySignIn : public QObject
{
    Q_OBJECT

private slots:
    void init() { Journey::World::get().freshStart(); }

    void aNewPresenterTypesTheInviteCode()
    {
        Journey::App app;
        QVERIFY(app.enterInviteCode());
        QVERIFY(app.waitForText(QStringLiteral("Allow access")));

        // The backend issued one token; it is on no file the app wrote.
        const QSet<QString> tokens = Journey::World::get().backend().tokens();
        QCOMPARE(tokens.size(), 1);
        app.quit();
        const QString token = *tokens.begin();
        for (const QString &root : {Journey::World::dataDir(), QFileInfo(Journey::World::settingsFile()).path()}) {
            QDirIterator files(root, QDir::Files, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                QFile file(files.next());
                QVERIFY(file.open(QIODevice::ReadOnly));
                QVERIFY2(!file.readAll().contains(token.toUtf8()), qPrintable(file.fileName()));
            }
        }

        // The next start finds the token in the keyring: signed in, setup resumes.
        Journey::App again;
        QVERIFY(again.waitForText(QStringLiteral("Allow access")));
    }

    // The development backend's one refused code: the welcome page says why and
    // keeps its field, and the next code signs in.
    void aRefusedInviteCodeSaysSo()
    {
        const qsizetype issued = Journey::World::get().backend().tokens().size();
        Journey::App app;
        QVERIFY(app.enterInviteCode(QString::fromLatin1(DevBackend::refusedInviteCode)));
        QVERIFY2(app.waitForText(QString::fromUtf8(DevBackend::refusedInviteText)),
                 qPrintable(app.texts().join(QStringLiteral(" | "))));
        QCOMPARE(Journey::World::get().backend().tokens().size(), issued);
        QVERIFY(!app.showing(QStringLiteral("Allow access")));
        // The presenter types over the refused code.
        QQuickItem *field = app.waitForNamed(QStringLiteral("codeField"));
        QVERIFY(field);
        QVERIFY(TestSupport::waitUntil([&] { return field->isEnabled(); }));
        app.click(field);
        app.key(Qt::Key_A, Qt::ControlModifier);
        // Selecting changes nothing: the refusal stays until the code does.
        QVERIFY(app.showing(QString::fromUtf8(DevBackend::refusedInviteText)));
        app.type(QStringLiteral("K"));
        QCOMPARE(field->property("text").toString(), QStringLiteral("K"));
        QVERIFY2(!app.showing(QString::fromUtf8(DevBackend::refusedInviteText)),
                 qPrintable(app.texts().join(QStringLiteral(" | "))));
        QVERIFY(
            app.showing(QStringLiteral("It came with your download link. Links that open Quillo fill it in for you.")));
        app.type(QStringLiteral("ST-2024-QA"));
        QCOMPARE(field->property("text").toString(), QStringLiteral("KST-2024-QA"));
        app.key(Qt::Key_Return);
        QVERIFY(app.waitForText(QStringLiteral("Allow access")));
    }

    // Signed out from the menu: the welcome page with its invite field, and a
    // code typed there leads back to the console.
    void signingOutLeadsToTheInviteField()
    {
        const qsizetype issued = Journey::World::get().backend().tokens().size();
        Journey::App app;
        finishSetup(app);
        if (QTest::currentTestFailed())
            return;
        signOut(app);
        typeInviteCode(app, QStringLiteral("KST-2468-CD"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY(waitForConsole(app));
        QCOMPARE(Journey::World::get().backend().tokens().size(), issued + 2);
        QCOMPARE(setting(doneKey).toBool(), true);
    }

    // Setup was finished, then the presenter signed out and quit. The next start
    // shows the console; a new meeting is refused with the setup alert, whose
    // "Finish Setup" leads to the invite field.
    void finishSetupLeadsToTheInviteField()
    {
        {
            Journey::App app;
            finishSetup(app);
            if (QTest::currentTestFailed())
                return;
            signOut(app);
            QVERIFY(app.waitForNamed(QStringLiteral("codeField")));
        }
        Journey::App app;
        QVERIFY(waitForConsole(app));
        app.key(Qt::Key_N, Qt::ControlModifier);
        QVERIFY(app.waitForText(QStringLiteral("Finish setting up Quillo first")));
        QVERIFY(app.showing(QStringLiteral("Sign in with your invite code, then start the meeting again.")));
        QVERIFY(app.clickText(QStringLiteral("Finish Setup")));
        typeInviteCode(app, QStringLiteral("KST-3579-EF"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY(waitForConsole(app));
        // No meeting went on camera meanwhile.
        QVERIFY(!app.named(QStringLiteral("endMeeting")));
    }

    // The presenter signed out during a meeting and quit. After the next start
    // the meeting ends, its summary can't be written signed out, and "Sign in
    // again" leads to the invite field.
    void signInAgainLeadsToTheInviteField()
    {
        // The card page keeps a state once it hears the presenter, through the
        // sound server's microphone.
        if (!Journey::World::hasSoundServer())
            QSKIP("no sound server: run under scripts/with-sound-server");
        {
            Journey::App app;
            finishSetup(app);
            if (QTest::currentTestFailed())
                return;
            app.key(Qt::Key_N, Qt::ControlModifier);
            QVERIFY(app.waitForNamed(QStringLiteral("endMeeting")));
            // The card page hears the presenter and keeps the meeting's state.
            QVERIFY(TestSupport::waitUntil(aStoredMeetingHasState, 60000));
            signOut(app);
            QVERIFY(app.waitForNamed(QStringLiteral("codeField")));
        }
        Journey::App app;
        QVERIFY(waitForConsole(app));
        app.click(app.waitForNamed(QStringLiteral("endMeeting")));
        QVERIFY(app.waitForText(QStringLiteral("Sign in again"), 20000));
        QVERIFY(app.clickText(QStringLiteral("Sign in again")));
        typeInviteCode(app, QStringLiteral("KST-4680-GH"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY(waitForConsole(app));
    }

    // The token is in the keyring but the settings are gone (the settings file
    // was removed, say): the start finds the token and opens the console.
    void aKeptTokenNeedsNoSetup()
    {
        {
            Journey::App app;
            typeInviteCode(app, QStringLiteral("KST-5791-IJ"));
            if (QTest::currentTestFailed())
                return;
            QVERIFY(app.waitForText(QStringLiteral("Allow access")));
        }
        {
            QSettings settings(Journey::World::settingsFile(), QSettings::IniFormat);
            settings.remove(doneKey);
            settings.remove(stepKey);
        }
        QVERIFY(!setting(stepKey).isValid());
        // As after a new login: the keyring answers from its files.
        Journey::World::get().restartKeyring();
        Journey::App app;
        QVERIFY(waitForConsole(app));
        QCOMPARE(setting(doneKey).toBool(), true);
        QVERIFY(!setting(stepKey).isValid());
        QVERIFY2(inFrame(app.window(), consoleFrame(std::nullopt)), qPrintable(describe(app.window())));
    }

    // Setup was finished and the presenter signed out. An invite link starts
    // Quillo: after "Use Invite" the console shows in the console's frame.
    void anInviteLinkWithSetupDoneOpensTheConsole()
    {
        {
            Journey::App app;
            finishSetup(app);
            if (QTest::currentTestFailed())
                return;
            signOut(app);
            QVERIFY(app.waitForNamed(QStringLiteral("codeField")));
        }
        const qsizetype issued = Journey::World::get().backend().tokens().size();
        const QVariant saved = setting(frameKey);
        const QRect frame = consoleFrame(saved.isValid() ? MainWindow::frameFromString(saved.toString()) : std::nullopt);
        Journey::App app({QUrl(QStringLiteral("kestro://invite?code=KST-6802-KL"))});
        QVERIFY(app.clickText(QStringLiteral("Use Invite")));
        QVERIFY(waitForConsole(app));
        QVERIFY(TestSupport::waitUntil([&] { return !app.named(QStringLiteral("invitePromptText")); }));
        // The invite's sign-in may still be on its way to the backend when the prompt goes.
        TestSupport::waitUntil([&] { return Journey::World::get().backend().tokens().size() > issued; });
        QCOMPARE(Journey::World::get().backend().tokens().size(), issued + 1);
        QVERIFY2(inFrame(app.window(), frame), qPrintable(describe(app.window())));
    }

    // The presenter moved and sized the console's window; after a restart it
    // opens where it was left.
    void aRestartOpensTheSavedFrame()
    {
        const QRect area = screenArea();
        const QSizeF minimum = MainWindow::minimumSize(QSizeF(area.size()));
        // Smaller than the default frame and off centre, within the screen.
        const QRect moved(area.x() + 8, area.y() + 12, std::max(int(minimum.width()), area.width() - 100),
                          std::max(int(minimum.height()), area.height() - 140));
        {
            Journey::App app;
            finishSetup(app);
            if (QTest::currentTestFailed())
                return;
            // The window manager moves it as the presenter drags.
            app.window()->setGeometry(moved);
            Journey::App::pause(1000);
        }
        QCOMPARE(setting(frameKey).toString(), MainWindow::frameString(moved));
        Journey::App app;
        QVERIFY(waitForConsole(app));
        QVERIFY2(inFrame(app.window(), consoleFrame(moved)), qPrintable(describe(app.window())));
    }
};

JOURNEY_MAIN(TestJourneySignIn)
#include "tst_journey_signin.moc"
