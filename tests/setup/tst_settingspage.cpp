// The settings page offscreen on the root object with in-memory services, a
// meeting store in memory and a scripted microphone list: it renders without a
// QML warning, each control reads and writes the service that owns it, and
// "Delete all…" deletes only behind its confirmation.
#include "CameraFakes.h"
#include "ConsoleFixture.h"

#include "app/AppModel.h"
#include "app/AppServices.h"
#include "design/Design.h"
#include "design/Tokens.h"
#include "platform/base/Preferences.h"
#include "setup/SettingsPageModel.h"
#include "setup/SetupRules.h"
#include "setup/SetupServices.h"
#include "support/ManualClock.h"
#include "support/TabWalk.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// The Kestro QML modules are linked statically, so each plugin has to be named here. Without these
// references the linker may drop a plugin, and the "import Kestro.Setup" in show() would find no
// module.
Q_IMPORT_QML_PLUGIN(Kestro_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_CorePlugin)
Q_IMPORT_QML_PLUGIN(Kestro_CameraPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_ListeningPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_Pages_LayoutPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_SetupPlugin)

namespace {

// The list a new Rig starts with. The order counts: entry 0 of the picker is the system default,
// so chooseMicrophone(1) means "usb-1" and chooseMicrophone(2) would mean "built-in".
const QList<MicDevices::Device> twoMics{{QStringLiteral("usb-1"), QStringLiteral("USB Microphone")},
                                        {QStringLiteral("built-in"), QStringLiteral("Built-in Microphone")}};

// The app under the page, built before the page itself. Members are destroyed in reverse order, so
// the model goes before the services, the clock and the data directory it was made with. The
// provider set in the constructor keeps a pointer to this object, so a Rig must stay where it was
// created.
struct Rig
{
    // Declared ahead of services, whose initialiser already needs its path. The directory is
    // removed with the Rig.
    QTemporaryDir data;
    ManualClock clock;
    AppServices services{AppServices::inMemory(data.path())};
    // Not owned. It points to the fake that the constructor moves into services.camera, and is
    // kept so the camera list can still be filled in after the move.
    FakeCameraHardware *camera = nullptr;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<ConsoleFixture> meetings;
    // Read by each setupServices() call. A test that wants another list changes it after makeRig()
    // and before show().
    QList<MicDevices::Device> mics = twoMics;

    // The order matters: the clock and the camera hardware go into the services before the model
    // is built from them, and the cameras are listed before the compositor starts. With cameras
    // false the fake's own list is left as it came.
    Rig(const QList<Meeting> &stored, std::optional<QUuid> live, bool cameras = true)
    {
        services.clock = &clock;
        auto hardware = std::make_unique<FakeCameraHardware>();
        camera = hardware.get();
        services.camera = std::move(hardware);
        if (cameras)
            camera->list = {{QStringLiteral("cam-a"), QStringLiteral("FaceTime Camera")},
                            {QStringLiteral("cam-b"), QStringLiteral("Desk Camera")}};
        model = std::make_unique<AppModel>(services);
        // The compositor lists the cameras once it runs.
        model->compositor()->start();
        meetings = std::make_unique<ConsoleFixture>(stored, live);
        // The provider comes last because setupServices() reads both the model and the meetings.
        // It captures this, so cleanup() replaces it before the Rig goes.
        SetupServices::provide([this] { return setupServices(); });
    }

    // Hands out plain pointers to objects the Rig owns, so whatever receives them must not outlive
    // it.
    SetupServices setupServices()
    {
        SetupServices handed;
        handed.model = model.get();
        handed.compositor = model->compositor();
        handed.meetings = meetings->meetings.get();
        handed.microphones = model->micDevices();
        // Copies the list as it is now. The function handed out holds no pointer to the Rig, and a
        // later change to mics doesn't reach it.
        handed.listMicrophones = [list = mics] { return list; };
        return handed;
    }
};

// Nothing in the record itself marks it as ended. It counts as ended because its id isn't the one
// the test passes to the Rig as live.
Meeting ended(const QString &name)
{
    return record(name, 1749990000.0);
}

} // namespace

// A test calls makeRig(), adjusts the rig if it has to, then calls show(), and only then uses
// m_window, m_page and m_model. QtTest runs init() and cleanup() around each test and each data
// row, so no window or service carries over to the next.
class TestSettingsPage : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the first window. Every test closes its only window, and with the default
    // setting that would ask the application to quit while later tests still need its event loop.
    void initTestCase()
    {
        QVERIFY(Design::loadFonts());
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }

    // The pattern matches any text, so a single warning from QML fails the test. QtTest forgets
    // this setting after each test function, which is why it is made here and not in
    // initTestCase().
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

    // Takes things down from the user inward: the page, its window, the engine, then the provider
    // that points to the rig, and the rig last. Deleting a null m_page does nothing, which covers
    // a test that never got a page or has already deleted it.
    void cleanup()
    {
        delete m_page;
        m_page = nullptr;
        m_window.reset();
        m_engine.reset();
        SetupServices::provide({});
        m_rig.reset();
    }

    // One live and one ended meeting, so "Delete all…" has something to delete. The built-in
    // microphone is chosen before the page exists, so the title shows that the page reads the
    // stored choice.
    void rendersEveryRow()
    {
        const Meeting live = record(QStringLiteral("Standup"), 1750000000.0);
        makeRig({live, ended(QStringLiteral("Planning"))}, live.id);
        m_rig->model->micDevices()->choose(QStringLiteral("built-in"));
        show();
        // The microphone list need not be there as soon as the window is. Once the title is right
        // the list has arrived, so the checks after it don't wait.
        QTRY_COMPARE(text(QStringLiteral("microphonePicker"), QStringLiteral("pickerTitle")),
                     QStringLiteral("Built-in Microphone"));
        // The names are the connected devices alone; the "System default" entry isn't among them.
        QCOMPARE(m_model->microphoneNames(), (QStringList{"USB Microphone", "Built-in Microphone"}));
        QVERIFY(m_model->microphoneDivider());
        QCOMPARE(text(QStringLiteral("cameraPicker"), QStringLiteral("pickerTitle")),
                 QStringLiteral("FaceTime Camera"));
        QVERIFY(item(QStringLiteral("deleteAll"))->isEnabled());
        // The three rows share one check, so the row's name is passed as the failure message to
        // tell them apart.
        for (const char *row : {"cameraPermission", "microphonePermission", "callAudioPermission"})
            QVERIFY2(item(QString::fromLatin1(row))->findChild<QQuickItem *>(QStringLiteral("statusText"))->isVisible(),
                     row);
        render(QStringLiteral("settings.png"));
    }

    // Entry 0 stands for the system default and entry i for microphones()[i - 1]. With twoMics,
    // entry 1 therefore stores "usb-1".
    void choosingAMicrophone()
    {
        makeRig({}, std::nullopt);
        // A device chosen earlier and no longer connected reads as the default.
        m_rig->model->micDevices()->choose(QStringLiteral("gone"));
        show();
        // Waits for the list first. Before it arrives any stored choice could read as the default,
        // and the next check would prove nothing about a missing device.
        QTRY_COMPARE(m_model->microphones(), twoMics);
        QCOMPARE(m_model->microphoneTitle(), QStringLiteral("System default"));
        // Only the title falls back. The stored choice stays "gone", so showing the page doesn't
        // overwrite it.
        QCOMPARE(m_rig->model->micDevices()->currentUID(), std::optional<QString>(QStringLiteral("gone")));
        m_model->chooseMicrophone(1);
        QCOMPARE(m_rig->model->micDevices()->currentUID(), std::optional<QString>(QStringLiteral("usb-1")));
        QCOMPARE(text(QStringLiteral("microphonePicker"), QStringLiteral("pickerTitle")),
                 QStringLiteral("USB Microphone"));
        m_model->chooseMicrophone(0);
        // The default is stored as no choice at all, not as an empty id.
        QCOMPARE(m_rig->model->micDevices()->currentUID(), std::nullopt);
        QCOMPARE(m_model->microphoneTitle(), QStringLiteral("System default"));
    }

    // Clicked open and an entry clicked: the menu closes, with or without other
    // microphones to list, and the picker names the choice.
    void aChosenMicrophoneClosesItsMenu_data()
    {
        QTest::addColumn<bool>("mics");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("title");
        QTest::addRow("a microphone") << true << QStringLiteral("USB Microphone") << QStringLiteral("USB Microphone");
        QTest::addRow("the default") << true << QStringLiteral("System default") << QStringLiteral("System default");
        // With no microphones the stored choice is "gone", which already reads as the default. The
        // title is then the same before and after, and the row is about the menu closing.
        QTest::addRow("the default, alone")
            << false << QStringLiteral("System default") << QStringLiteral("System default");
    }
    // Uses real mouse events instead of click(), because the menu's own handling of the press, the
    // hover and the release is what is tested. The entry is looked up by its text, so its position
    // in the menu doesn't matter.
    void aChosenMicrophoneClosesItsMenu()
    {
        QFETCH(bool, mics);
        QFETCH(QString, entry);
        QFETCH(QString, title);
        // The rows follow the pointer as they do on a desktop with a mouse.
        qputenv("QT_QUICK_CONTROLS_HOVER_ENABLED", "1");
        // A failing QVERIFY returns from the function at once. The guard still clears the variable
        // then, so the tests after this one run without it.
        auto noHover = qScopeGuard([] { qunsetenv("QT_QUICK_CONTROLS_HOVER_ENABLED"); });
        makeRig({}, std::nullopt);
        if (!mics)
            m_rig->mics.clear();
        // Starts from "built-in", which is neither of the entries clicked, so in the rows with
        // microphones the title has to change.
        m_rig->model->micDevices()->choose(mics ? QStringLiteral("built-in") : QStringLiteral("gone"));
        show();
        if (mics)
            QTRY_COMPARE(m_model->microphones(), twoMics);
        QQuickItem *picker = item(QStringLiteral("microphonePicker"));
        QVERIFY(picker);
        QObject *menu = picker->findChild<QObject *>(QStringLiteral("pickerMenu"));
        QVERIFY(menu);
        // Mouse events take window coordinates, so the centre of the picker is mapped to the scene
        // first.
        const QPointF middle = picker->mapToScene(QPointF(picker->width() / 2, picker->height() / 2));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, middle.toPoint());
        // "opened" turns true only when the opening transition has ended, while "visible" is
        // already true during it.
        QTRY_VERIFY(menu->property("opened").toBool());
        QQuickItem *row = nullptr;
        const int count = menu->property("count").toInt();
        // Stops at the first match. Hidden entries are passed over, and so is a divider, since an
        // item without a text property gives an empty string here.
        for (int i = 0; i < count && !row; ++i) {
            QQuickItem *candidate = nullptr;
            QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem *, candidate), Q_ARG(int, i));
            if (candidate && candidate->isVisible() && candidate->property("text").toString() == entry)
                row = candidate;
        }
        QVERIFY(row);
        // The click position is read once, so the menu must be in place by then. The row is ready
        // when its top is at or below the picker's bottom edge.
        QTRY_VERIFY(row->mapToScene(QPointF(0, 0)).y() >= picker->mapToScene(QPointF(0, picker->height())).y());
        QTest::qWait(100);
        const QPointF at = row->mapToScene(QPointF(row->width() / 2, row->height() / 2));
        // The pointer moves first so that the row gets its hover before the press, as it would
        // from a real mouse.
        QTest::mouseMove(m_window.get(), at.toPoint());
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, at.toPoint());
        QTRY_VERIFY(!menu->property("visible").toBool());
        QCOMPARE(text(QStringLiteral("microphonePicker"), QStringLiteral("pickerTitle")), title);
        // It stays closed.
        QTest::qWait(300);
        // A plain check after the pause: a menu that closed and then opened again would be visible
        // by now.
        QVERIFY(!menu->property("visible").toBool());
    }

    // Tab reaches every control of the page in reading order, each with its ring.
    void tabReachesEveryControl()
    {
        // The ended meeting keeps "Delete all…" enabled. Tab passes over a disabled button, and
        // the last expected stop would be missing.
        makeRig({ended(QStringLiteral("Planning"))}, std::nullopt);
        m_rig->model->micDevices()->choose(QStringLiteral("built-in"));
        show();
        // Key events and active focus need an active window; being exposed isn't enough.
        m_window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        // The expected stops contain the titles of both pickers, so the walk starts only when the
        // microphones are listed and the camera picker is visible.
        QTRY_COMPARE(m_model->microphones(), twoMics);
        QTRY_VERIFY(item(QStringLiteral("cameraPicker"))->isVisible());
        m_page->forceActiveFocus();
        // Each entry is a control's object name followed by the text it shows, in reading order.
        const QStringList expected{
            QStringLiteral("cardsSwitch Cards on camera"),
            QStringLiteral("cameraPicker FaceTime Camera"),
            QStringLiteral("keepLeftSwitch Keep me on the left"),
            QStringLiteral("microphonePicker Built-in Microphone"),
            QStringLiteral("systemAudioSwitch System audio"),
            QStringLiteral("openPreview Open preview"),
            QStringLiteral("deleteAll Delete all\u2026"),
        };
        const QStringList walked = TabWalk::from(TabWalk::walk(m_window.get()), expected.first());
        // Joined into one string each, so a failure prints both walks whole and not just the first
        // differing entry.
        QCOMPARE(walked.join(QLatin1Char('\n')), expected.join(QLatin1Char('\n')));
    }

    // The microphone picker from the keyboard, opened again and again with Space or
    // Return: each time its menu starts at the microphone the picker shows, the arrows
    // move both ways, Return takes the one reached, and the focus comes back to the
    // picker with its ring, ready for the next open.
    void thePickerWorksFromTheKeyboard_data()
    {
        QTest::addColumn<int>("key");
        QTest::addRow("Space") << int(Qt::Key_Space);
        QTest::addRow("Return") << int(Qt::Key_Return);
    }

    // The opens form a chain: each one starts from the microphone the previous one took. The test
    // starts at "usb-1", goes to "built-in", then the default, and is back at "usb-1" for the
    // Escape part.
    void thePickerWorksFromTheKeyboard()
    {
        QFETCH(int, key);
        makeRig({}, std::nullopt);
        m_rig->model->micDevices()->choose(QStringLiteral("usb-1"));
        show();
        m_window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        QTRY_COMPARE(m_model->microphones(), twoMics);
        QQuickItem *picker = item(QStringLiteral("microphonePicker"));
        QObject *menu = picker->findChild<QObject *>(QStringLiteral("pickerMenu"));
        QVERIFY(menu);
        // This switch is the stop just before the picker. Reaching the picker with a real Tab
        // gives it keyboard focus, the kind that shows the ring.
        item(QStringLiteral("keepLeftSwitch"))->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(m_window.get(), Qt::Key_Tab);
        QTRY_VERIFY(picker->hasActiveFocus());

        // The text of the menu's current entry. With no current entry it gives "(none)", so the
        // comparison fails readably instead of following a null pointer.
        const auto highlighted = [menu] {
            QQuickItem *current = nullptr;
            QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem *, current),
                                      Q_ARG(int, menu->property("currentIndex").toInt()));
            return current ? current->property("text").toString() : QStringLiteral("(none)");
        };
        // One round with the menu: the title before it opens, which is also the entry it must
        // start on, the arrow keys pressed, the title after Return, and the id then stored, where
        // nullopt is the default.
        struct Open
        {
            QString shown;
            QList<Qt::Key> moves;
            QString taken;
            std::optional<QString> uid;
        };
        // Each shown must equal the taken before it. In the third round Down goes from the default
        // to USB, Down again to Built-in, and Up returns to USB.
        const QList<Open> opens{
            {QStringLiteral("USB Microphone"), {Qt::Key_Down}, QStringLiteral("Built-in Microphone"), QStringLiteral("built-in")},
            // Up past the divider to the default.
            {QStringLiteral("Built-in Microphone"), {Qt::Key_Up, Qt::Key_Up}, QStringLiteral("System default"), std::nullopt},
            {QStringLiteral("System default"),
             {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up},
             QStringLiteral("USB Microphone"),
             QStringLiteral("usb-1")},
        };
        for (qsizetype i = 0; i < opens.size(); ++i) {
            const Open &open = opens.at(i);
            // Names the round in failure messages, as "open 2" for the second.
            const QByteArray at = "open " + QByteArray::number(i + 1);
            QVERIFY2(picker->hasActiveFocus(), at.constData());
            QVERIFY2(TabWalk::ringShown(picker), at.constData());
            QCOMPARE(text(QStringLiteral("microphonePicker"), QStringLiteral("pickerTitle")), open.shown);
            QTest::keyClick(m_window.get(), Qt::Key(key));
            QTRY_VERIFY2(menu->property("opened").toBool(), at.constData());
            // The menu may set its current entry a little after it has opened, so this one waits.
            // The arrow keys are handled before keyClick returns, so the check after them doesn't.
            QTRY_COMPARE(highlighted(), open.shown);
            for (const Qt::Key move : open.moves)
                QTest::keyClick(m_window.get(), move);
            QCOMPARE(highlighted(), open.taken);
            QTest::keyClick(m_window.get(), Qt::Key_Return);
            QTRY_VERIFY2(!menu->property("visible").toBool(), at.constData());
            QCOMPARE(m_rig->model->micDevices()->currentUID(), open.uid);
            QCOMPARE(text(QStringLiteral("microphonePicker"), QStringLiteral("pickerTitle")), open.taken);
            // The picker has the focus again, with its ring, once the menu has gone.
            QTRY_VERIFY2(picker->hasActiveFocus(), at.constData());
            QVERIFY2(TabWalk::ringShown(picker), at.constData());
        }
        // Escape closes it as it came, the ring still there and nothing chosen.
        QTest::keyClick(m_window.get(), Qt::Key(key));
        QTRY_VERIFY(menu->property("opened").toBool());
        QTRY_COMPARE(highlighted(), QStringLiteral("USB Microphone"));
        // Moves the highlight to "Built-in Microphone", so that "usb-1" still being stored shows
        // that Escape didn't take the highlighted entry.
        QTest::keyClick(m_window.get(), Qt::Key_Down);
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!menu->property("visible").toBool());
        QCOMPARE(m_rig->model->micDevices()->currentUID(), std::optional<QString>(QStringLiteral("usb-1")));
        QTRY_VERIFY(picker->hasActiveFocus());
        QVERIFY(TabWalk::ringShown(picker));
    }

    void noMicrophonesNoCameras()
    {
        makeRig({}, std::nullopt, false);
        m_rig->mics.clear();
        show();
        // An empty list looks the same before and after it arrives, so there is no change to wait
        // for. One pass over the pending events gives it the chance to come in.
        QCoreApplication::processEvents();
        QCOMPARE(m_model->microphoneNames(), QStringList());
        QVERIFY(!m_model->microphoneDivider());
        // With no cameras the picker is hidden and a plain text takes its place.
        QVERIFY(!item(QStringLiteral("cameraPicker"))->isVisible());
        QCOMPARE(item(QStringLiteral("cameraText"))->property("text").toString(), QStringLiteral("None found"));
    }

    void choosingACamera()
    {
        makeRig({}, std::nullopt);
        show();
        // Cameras are counted from 0 with no default entry in front, so 1 is the second camera,
        // "cam-b". For microphones 1 is the first device.
        m_model->chooseCamera(1);
        QTRY_COMPARE(m_rig->model->compositor()->selectedCameraID(), QStringLiteral("cam-b"));
        QCOMPARE(text(QStringLiteral("cameraPicker"), QStringLiteral("pickerTitle")), QStringLiteral("Desk Camera"));
    }

    // The compositor makes pictures only for a view on screen: the thumbnail is one
    // while the page shows, and no preview of the app's (no practice starts).
    void thumbnailShowsThePicture()
    {
        // No camera is listed, and the thumbnail must have a picture all the same.
        makeRig({}, std::nullopt, false);
        Compositor *compositor = m_rig->model->compositor();
        QVERIFY(!compositor->previewShown());
        show();
        QTRY_VERIFY(compositor->previewShown());
        QQuickItem *thumbnail = item(QStringLiteral("thumbnail"));
        QTRY_VERIFY(thumbnail->property("hasImage").toBool());
        QVERIFY(thumbnail->isVisible());
        QVERIFY(!m_rig->model->previewing());
        // A minimised window isn't on screen, so its view must stop counting as shown, and count
        // again once the window is restored.
        m_window->showMinimized();
        QTRY_VERIFY(!compositor->previewShown());
        m_window->showNormal();
        QTRY_VERIFY(compositor->previewShown());
        delete m_page;
        m_page = nullptr;
        // No waiting here: the page must stop counting as a view the moment it is destroyed.
        // m_page is null by now, so cleanup() doesn't delete it twice.
        QVERIFY(!compositor->previewShown());
    }

    void cardsSwitchFollowsTheCompositor()
    {
        makeRig({}, std::nullopt);
        show();
        Compositor *compositor = m_rig->model->compositor();
        QQuickItem *cards = item(QStringLiteral("cardsSwitch"));
        compositor->setShowsCards(false);
        QCOMPARE(cards->property("checked").toBool(), false);
        // The presenter's click reaches the compositor, and a later change from
        // elsewhere (the menu's Hide Cards) still reaches the switch.
        QMetaObject::invokeMethod(cards, "toggle");
        // toggle() changes the switch without sending toggled(), which Qt sends for a user's own
        // click. The signal is sent by hand to complete the click.
        QMetaObject::invokeMethod(cards, "toggled");
        QCOMPARE(compositor->showsCards(), true);
        // A click can break a simple QML binding on "checked". Changing the compositor both ways
        // afterwards shows that the switch still follows it.
        compositor->setShowsCards(false);
        QCOMPARE(cards->property("checked").toBool(), false);
        compositor->setShowsCards(true);
        QCOMPARE(cards->property("checked").toBool(), true);
    }

    // The expected value depends on the ended meetings alone: any at all enables the button,
    // whether or not one is live.
    void deleteAllEnabled_data()
    {
        QTest::addColumn<int>("endedMeetings");
        QTest::addColumn<bool>("live");
        QTest::addColumn<bool>("enabled");
        QTest::addRow("no meetings") << 0 << false << false;
        QTest::addRow("only the live one") << 0 << true << false;
        QTest::addRow("one ended beside the live one") << 1 << true << true;
        QTest::addRow("one ended") << 1 << false << true;
    }

    void deleteAllEnabled()
    {
        QFETCH(int, endedMeetings);
        QFETCH(bool, live);
        QFETCH(bool, enabled);
        QList<Meeting> stored;
        std::optional<QUuid> liveID;
        if (live) {
            stored.append(record(QStringLiteral("Standup"), 1750000000.0));
            // The id is taken from the stored record, so the live id matches a meeting in the
            // store.
            liveID = stored.last().id;
        }
        for (int i = 0; i < endedMeetings; ++i)
            stored.append(ended(QStringLiteral("Planning")));
        makeRig(stored, liveID);
        show();
        QCOMPARE(item(QStringLiteral("deleteAll"))->isEnabled(), enabled);
    }

    // Three meetings go in and one comes out: both ended ones are deleted and the one with the
    // live id stays.
    void deleteAllKeepsTheLiveMeeting()
    {
        const Meeting live = record(QStringLiteral("Standup"), 1750000000.0);
        makeRig({live, ended(QStringLiteral("Planning")), ended(QStringLiteral("Review"))}, live.id);
        show();
        // deleteAll is a signal of the QML page with no C++ member to point to, so the spy takes
        // it by its string form.
        QSignalSpy deleted(m_page, SIGNAL(deleteAll()));
        click(QStringLiteral("deleteAll"));
        // The first click only asks. Nothing is deleted until the confirm button is clicked.
        QVERIFY(m_model->confirmingDelete());
        QTRY_VERIFY(item(QStringLiteral("deleteAllMessage"))->isVisible());
        QCOMPARE(item(QStringLiteral("deleteAllMessage"))->property("text").toString(), SetupRules::deleteAllMessage(true));
        render(QStringLiteral("settings-delete-all.png"));
        click(QStringLiteral("deleteAllConfirm"));
        QCOMPARE(deleted.size(), 1);
        const QList<Meeting> left = m_rig->meetings->meetings->meetings();
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first().id, live.id);
        QVERIFY(!m_model->confirmingDelete());
        // The live meeting is all that's left, so there is nothing more to delete and the button
        // is disabled again.
        QVERIFY(!item(QStringLiteral("deleteAll"))->isEnabled());
    }

    // The question from the keyboard: Return as it comes is "Cancel"; after Tab the ring
    // is on "Delete All", and Return deletes.
    void deleteAllAnswersTheKeyboard()
    {
        makeRig({ended(QStringLiteral("Planning")), ended(QStringLiteral("Review"))}, std::nullopt);
        show();
        m_window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        QSignalSpy deleted(m_page, SIGNAL(deleteAll()));
        // The dialog itself is looked up as a QObject, because a Qt Quick popup isn't an item and
        // item() wouldn't find it.
        QObject *dialog = m_page->findChild<QObject *>(QStringLiteral("deleteAllConfirmation"));
        QVERIFY(dialog);
        // Cancel goes first because it must leave both meetings for the second pass, which then
        // deletes them: 2 are left after the first, 0 after the second.
        for (const bool confirm : {false, true}) {
            click(QStringLiteral("deleteAll"));
            QTRY_VERIFY(dialog->property("opened").toBool());
            QQuickItem *button = item(QStringLiteral("deleteAllConfirm"));
            QQuickItem *ring = button->findChild<QQuickItem *>(QStringLiteral("focusRing"));
            QVERIFY(ring);
            // The ring must be hidden each time the question opens, so the second pass also shows
            // that no focus was left over from the first.
            QVERIFY(!ring->isVisible());
            if (confirm) {
                QTest::keyClick(m_window.get(), Qt::Key_Tab);
                QTRY_VERIFY(button->hasActiveFocus());
                QVERIFY(ring->isVisible());
            }
            QTest::keyClick(m_window.get(), Qt::Key_Return);
            QTRY_VERIFY(!m_model->confirmingDelete());
            QCOMPARE(deleted.size(), confirm ? 1 : 0);
            QCOMPARE(m_rig->meetings->meetings->meetingCount(), confirm ? 0 : 2);
            // The dialog must be gone completely before the next pass clicks the button and waits
            // for it to open again.
            QTRY_VERIFY(!dialog->property("visible").toBool());
        }
    }

    void cancelDeletesNothing()
    {
        makeRig({ended(QStringLiteral("Planning"))}, std::nullopt);
        show();
        QSignalSpy deleted(m_page, SIGNAL(deleteAll()));
        click(QStringLiteral("deleteAll"));
        QTRY_VERIFY(item(QStringLiteral("deleteAllCancel"))->isVisible());
        QCOMPARE(item(QStringLiteral("deleteAllMessage"))->property("text").toString(),
                 SetupRules::deleteAllMessage(false));
        click(QStringLiteral("deleteAllCancel"));
        QVERIFY(!m_model->confirmingDelete());
        QCOMPARE(deleted.size(), 0);
        QCOMPARE(m_rig->meetings->meetings->meetingCount(), 1);
        // A stray confirmation after the answer deletes nothing either.
        m_model->confirmDeleteAll();
        QCOMPARE(m_rig->meetings->meetings->meetingCount(), 1);
        QCOMPARE(deleted.size(), 0);
    }

private:
    // Kept apart from show() so that a test can choose a microphone or empty the list before the
    // page reads them.
    void makeRig(const QList<Meeting> &stored, std::optional<QUuid> live, bool cameras = true)
    {
        m_rig = std::make_unique<Rig>(stored, live, cameras);
    }

    // Needs makeRig() first, since the page gets its services from the provider the rig sets. It
    // returns once the window is exposed, which is when the compositor can see the page as a view
    // on screen.
    void show()
    {
        m_engine = std::make_unique<QQmlEngine>();
        // The Kestro modules are compiled into the resources, and this is the path the engine
        // searches for them.
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The page in the app's kind of window, whose content hands the focus back
        // from a closing menu as the app's does.
        QQmlComponent component(m_engine.get());
        // Ids aren't reachable from C++, so the window exposes the page through a property that is
        // read back below.
        component.setData("import QtQuick\nimport QtQuick.Controls\nimport Kestro.Setup\n"
                          "ApplicationWindow { width: 1000; height: 900\n"
                          "    readonly property Item settingsPage: page\n"
                          "    SettingsPage { id: page; anchors.fill: parent } }",
                          QUrl());
        m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
        QVERIFY2(m_window, qPrintable(component.errorString()));
        m_window->setColor(Tokens::BG::window());
        m_page = m_window->property("settingsPage").value<QQuickItem *>();
        QVERIFY(m_page);
        // The page's own "page" property holds its model. The tests act on the same object that
        // the controls are bound to.
        m_model = m_page->property("page").value<SettingsPageModel *>();
        QVERIFY(m_model);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Looks under the page first and then in the whole window, for items that aren't children of
    // the page. Gives null when neither has the name.
    QQuickItem *item(const QString &name) const
    {
        auto *found = m_page->findChild<QQuickItem *>(name);
        if (!found)
            found = m_window->contentItem()->findChild<QQuickItem *>(name);
        return found;
    }

    // The text of a named part inside a named control. If either is missing it gives an empty
    // string, so the caller's comparison fails instead of crashing.
    QString text(const QString &name, const QString &child) const
    {
        QQuickItem *outer = item(name);
        QQuickItem *inner = outer ? outer->findChild<QQuickItem *>(child) : nullptr;
        return inner ? inner->property("text").toString() : QString();
    }

    // Sends the button's clicked signal directly, without a pointer. It doesn't test whether the
    // button is enabled, visible or within reach; a test that needs that has to use mouse or key
    // events.
    void click(const QString &name)
    {
        QQuickItem *button = item(name);
        QVERIFY2(button, qPrintable(name));
        QMetaObject::invokeMethod(button, "clicked");
    }

    // Saves a picture for people to look at. Nothing is compared with it, so it fails only when
    // the folder or the file can't be written. The folder comes from a macro set at build time.
    void render(const QString &file)
    {
        const QDir renders(QStringLiteral(KESTRO_PAGE_RENDERS));
        QVERIFY(QDir().mkpath(renders.path()));
        QVERIFY(m_window->grabWindow().save(renders.filePath(file)));
    }

    // Declared so that, even without cleanup(), the window is destroyed before its engine and the
    // engine before the rig.
    std::unique_ptr<Rig> m_rig;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    // Not owned through this pointer; the page belongs to the window. A test that deletes the page
    // early must set this to null.
    QQuickItem *m_page = nullptr;
    SettingsPageModel *m_model = nullptr;
};

// The class is declared in a .cpp file, so its moc output has to be included below for the test
// slots to be found.
QTEST_MAIN(TestSettingsPage)
#include "tst_settingspage.moc"
