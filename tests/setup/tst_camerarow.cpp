// The camera's row on the onboarding page and the settings page, on the app's
// own extension manager without a service manager: the camera copy is a
// stand-in that only notes its start, and the test plays the camera that then
// says how it stands with its device and answers on its socket. The row follows
// what the camera says, on the first start as on every later one.
#include "SetupAppRig.h"

#include "design/Design.h"
#include "platform/sysext/UserServiceExtensionManager.h"
#include "platform/virtualcam/FrameRing.h"
#include "setup/SetupServices.h"

#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QTest>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>

Q_IMPORT_QML_PLUGIN(Kestro_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_CorePlugin)
Q_IMPORT_QML_PLUGIN(Kestro_CameraPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_ListeningPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_Pages_LayoutPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_SetupPlugin)

namespace {

using State = ExtensionInstaller::State;

const QString cameraID = QString::fromLatin1(ExtensionInstaller::extensionID);

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The machine across the app's starts: the user's folders, the video devices
// and the camera, which the test plays.
struct Machine
{
    QTemporaryDir dir;
    QString embedded;
    QString started; // the stand-in camera adds a line here at each start
    UniqueFd camera;

    Machine()
    {
        embedded = dir.filePath(QStringLiteral("Applications/Quillo.app/Contents/Library/SystemExtensions/") +
                                cameraID + QStringLiteral(".systemextension"));
        started = dir.filePath(QStringLiteral("started"));
        QDir().mkpath(embedded + QStringLiteral("/Contents/MacOS"));
        QDir().mkpath(dir.filePath(QStringLiteral("video4linux/video0")));
        writeFile(dir.filePath(QStringLiteral("video4linux/video0/name")), "Integrated Camera\n");
        const QString exe = embedded + QStringLiteral("/Contents/MacOS/") + cameraID;
        writeFile(exe, "#!/bin/sh\necho started >> '" + started.toUtf8() + "'\n");
        QFile::setPermissions(exe, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        writeFile(embedded + QStringLiteral("/Contents/Info.plist"),
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleVersion</key><string>1</string>"
                  "</dict></plist>");
    }
    QString socketPath() const { return dir.filePath(QStringLiteral("camera.sock")); }
    // A video device labelled like the camera.
    void addLabelledDevice()
    {
        QDir().mkpath(dir.filePath(QStringLiteral("video4linux/video7")));
        writeFile(dir.filePath(QStringLiteral("video4linux/video7/name")), "Quillo\n");
    }
    UserServiceExtensionManager::Options options() const
    {
        UserServiceExtensionManager::Options o;
        o.embedded = embedded;
        o.applicationsRoot = dir.filePath(QStringLiteral("apps"));
        o.dataHome = dir.filePath(QStringLiteral("home/.local/share"));
        o.configHome = dir.filePath(QStringLiteral("home/.config"));
        o.video4linuxDir = dir.filePath(QStringLiteral("video4linux"));
        o.cameraNames = {QStringLiteral("Quillo")};
        o.socketPath = socketPath();
        // No session bus, so no service manager: the camera starts directly.
        return o;
    }
    bool startedOnce() const { return QFileInfo(started).size() > 0; }
    // The camera that was started says how it stands with its device, then answers.
    void cameraAnswers(const QByteArray &line)
    {
        writeFile(dir.filePath(QStringLiteral("loopback")), line);
        QFile::remove(socketPath());
        camera = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(socketPath());
        QVERIFY(camera.valid() && size_t(name.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        QCOMPARE(::bind(camera.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        QCOMPARE(::listen(camera.get(), 8), 0);
    }
    // The app quits and the camera with it, killed: its line stays behind.
    void cameraEnds()
    {
        camera.reset();
        QFile::remove(started);
    }
};

// What a camera row shows: its sentence, if it has one, and its control.
struct Shown
{
    QString detail;
    QString control;
    bool operator==(const Shown &other) const { return detail == other.detail && control == other.control; }
};

QString describe(const Shown &shown)
{
    return shown.detail + QStringLiteral(" | ") + shown.control;
}

const QString cameraUse = QStringLiteral("Lets Zoom, Meet and Teams use Quillo as a camera.");
const QString moduleLine = QStringLiteral(
    "Call apps will see Quillo once an administrator loads the camera module with: "
    "sudo modprobe v4l2loopback card_label=Quillo exclusive_caps=1");

} // namespace

Q_DECLARE_METATYPE(Shown)

namespace QTest {
template <>
char *toString(const Shown &shown)
{
    return qstrdup(qPrintable(describe(shown)));
}
} // namespace QTest

class TestCameraRow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(Design::loadFonts());
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }

    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

    void cleanup() { quit(); }

    void firstStartAndRestartAgree_data()
    {
        QTest::addColumn<bool>("labelled");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<Shown>("onboarding");
        QTest::addColumn<Shown>("settings");
        const Shown allowed{cameraUse, QStringLiteral("Allowed")};
        const Shown waiting{moduleLine, QStringLiteral("button Turn On Camera")};
        QTest::addRow("the camera writes to its device")
            << true << QByteArray("writing /dev/video7\n") << allowed << Shown{{}, QStringLiteral("Allowed")};
        // A device labelled like the camera that isn't one it can write to, as
        // a stand-in folder of names would have it.
        QTest::addRow("a labelled device the camera can't use")
            << true << QByteArray("none\n") << waiting << Shown{{}, QStringLiteral("Off | button Turn On Camera")};
        QTest::addRow("no device") << false << QByteArray("none\n") << waiting
                                   << Shown{{}, QStringLiteral("Off | button Turn On Camera")};
    }

    // The presenter turns the camera on at the first start, then quits and
    // starts the app again: both starts show what the camera says of its device.
    void firstStartAndRestartAgree()
    {
        QFETCH(bool, labelled);
        QFETCH(QByteArray, line);
        QFETCH(Shown, onboarding);
        QFETCH(Shown, settings);
        Machine machine;
        if (labelled)
            machine.addLabelledDevice();

        start(machine, line == "writing /dev/video7\n");
        QTRY_COMPARE(m_rig->installer().state(), State::notInstalled);
        QQuickItem *button = onboardingItem(QStringLiteral("extensionButton"));
        QVERIFY(button && button->isVisible());
        QCOMPARE(button->property("text").toString(), QStringLiteral("Turn On Camera"));
        const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        QTest::mouseClick(m_onboardingWindow.get(), Qt::LeftButton, {}, centre.toPoint());
        QTRY_VERIFY(machine.startedOnce());
        machine.cameraAnswers(line);
        QTRY_VERIFY(m_rig->installer().state() != State::installing);
        // The presenter closes the guide, as its close button does.
        m_rig->installer().hideGuide();
        QTRY_COMPARE(onboardingRow(), onboarding);
        QTRY_COMPARE(settingsRow(), settings);

        quit();
        machine.cameraEnds();
        start(machine, line == "writing /dev/video7\n");
        QTRY_VERIFY_WITH_TIMEOUT(machine.startedOnce(), 30000);
        machine.cameraAnswers(line);
        QTRY_COMPARE_WITH_TIMEOUT(onboardingRow(), onboarding, 30000);
        QTRY_COMPARE(settingsRow(), settings);
    }

    void aSlowCameraEndsRight_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<Shown>("onboarding");
        QTest::addColumn<Shown>("settings");
        QTest::addRow("with its device") << QByteArray("writing /dev/video7\n")
                                         << Shown{cameraUse, QStringLiteral("Allowed")}
                                         << Shown{{}, QStringLiteral("Allowed")};
        QTest::addRow("without one") << QByteArray("none\n") << Shown{moduleLine, QStringLiteral("button Turn On Camera")}
                                     << Shown{{}, QStringLiteral("Off | button Turn On Camera")};
    }

    // A start on a loaded machine: the camera answers only after the app's
    // first question gave up on it. The app asks again on its own, and the row
    // comes right without the app coming to the front.
    void aSlowCameraEndsRight()
    {
        QFETCH(QByteArray, line);
        QFETCH(Shown, onboarding);
        QFETCH(Shown, settings);
        Machine machine;
        machine.addLabelledDevice();
        const bool device = line.startsWith("writing");
        {
            // Turned on at an earlier start.
            UserServiceExtensionManager earlier(machine.options());
            struct Quiet final : SystemExtensionDelegate
            {
                int answers = 0;
                ReplacementAction actionForReplacing(const SystemExtensionRequest &, const QString &, const QString &) override
                {
                    return ReplacementAction::replace;
                }
                void requestNeedsUserApproval(const SystemExtensionRequest &) override { ++answers; }
                void requestDidFinish(const SystemExtensionRequest &, int) override { ++answers; }
                void requestDidFail(const SystemExtensionRequest &, const SystemExtensionError &) override
                {
                    ++answers;
                }
                void requestFoundProperties(const SystemExtensionRequest &, const QList<SystemExtensionProperties> &) override
                {
                }
            } delegate;
            earlier.submitActivation(cameraID, &delegate);
            QTRY_VERIFY(machine.startedOnce());
            machine.cameraAnswers(line);
            QTRY_COMPARE(delegate.answers, 1);
            machine.cameraEnds();
        }

        start(machine, device);
        QTRY_VERIFY(machine.startedOnce());
        // The camera stays silent past the answer's few seconds, and every
        // question asked as the app started and showed its windows gives up.
        QTRY_COMPARE_WITH_TIMEOUT(m_rig->installer().state(), State::notInstalled, 30000);
        QTRY_COMPARE(onboardingRow(), (Shown{cameraUse, QStringLiteral("button Turn On Camera")}));
        QTest::qWait(6000);
        QCOMPARE(m_rig->installer().state(), State::notInstalled);
        machine.cameraAnswers(line);
        m_rig->clock.advance(2.0);
        QTRY_COMPARE_WITH_TIMEOUT(onboardingRow(), onboarding, 30000);
        QTRY_COMPARE(settingsRow(), settings);
    }

private:
    // The app starts on the machine: its root object on the app's own extension
    // manager, the onboarding on its permissions page and the settings page.
    void start(Machine &machine, bool device)
    {
        m_rig = std::make_unique<Rig>(QStringLiteral("1"), false, [&machine, device](AppServices &services) {
            auto manager = std::make_unique<UserServiceExtensionManager>(machine.options());
            const UserServiceExtensionManager *reader = manager.get();
            services.extensions = std::move(manager);
            services.installerEnvironment.cameraPresent = [device] { return device; };
            services.installerEnvironment.moduleNeedsReload = [reader] { return reader->cameraDeviceStuck(); };
        });
        m_rig->model->onboarding()->go(Onboarding::Step::permissions);
        m_rig->model->start();

        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_onboardingWindow = show(QByteArray("OnboardingView"), &m_onboarding, true);
        m_settingsWindow = show(QByteArray("SettingsPage"), &m_settings, false);
        QTRY_VERIFY(onboardingItem(QStringLiteral("extensionRow")));
    }

    std::unique_ptr<QQuickWindow> show(const QByteArray &type, QQuickItem **item, bool onboarding)
    {
        auto window = std::make_unique<QQuickWindow>();
        window->resize(1000, 900);
        QQmlComponent component(m_engine.get());
        component.setData("import QtQuick\nimport Kestro.Setup\n" + type + " { anchors.fill: parent }", QUrl());
        *item = qobject_cast<QQuickItem *>(component.beginCreate(m_engine->rootContext()));
        if (!*item) {
            qWarning("%s", qPrintable(component.errorString()));
            return window;
        }
        if (onboarding) {
            (*item)->setProperty("model", QVariant::fromValue<QObject *>(m_rig->model.get()));
            (*item)->setProperty("onboarding", QVariant::fromValue<QObject *>(m_rig->model->onboarding()));
        }
        (*item)->setParentItem(window->contentItem());
        component.completeCreate();
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            qWarning("the window didn't show");
        return window;
    }

    void quit()
    {
        delete m_onboarding;
        m_onboarding = nullptr;
        delete m_settings;
        m_settings = nullptr;
        m_onboardingWindow.reset();
        m_settingsWindow.reset();
        m_engine.reset();
        SetupServices::provide({});
        m_rig.reset();
    }

    QQuickItem *onboardingItem(const QString &name) const
    {
        auto *loader = m_onboarding ? m_onboarding->findChild<QQuickItem *>(QStringLiteral("stepPage")) : nullptr;
        return named(loader ? loader->property("item").value<QQuickItem *>() : nullptr, name);
    }

    // What shows of a row's trailing controls: a spinner, a badge's label, a
    // warning's words, a button's label.
    static QStringList controls(QQuickItem *item)
    {
        QStringList shown;
        if (!item || !item->isVisible())
            return shown;
        const QString type = QString::fromLatin1(item->metaObject()->className());
        if (type.contains(QLatin1String("BusyIndicator")))
            return {QStringLiteral("progress")};
        if (item->objectName() == QLatin1String("extensionButton") ||
            item->objectName() == QLatin1String("statusButton"))
            return {QStringLiteral("button ") + item->property("text").toString()};
        const QVariant label = item->property("label");
        if (label.isValid() && item->property("kind").isValid())
            return {label.toString()};
        if (item->objectName() == QLatin1String("statusText")) {
            for (QQuickItem *child : item->childItems()) {
                if (QString::fromLatin1(child->metaObject()->className()).startsWith(QLatin1String("QQuickText")))
                    return {child->property("text").toString()};
            }
        }
        for (QQuickItem *child : item->childItems())
            shown += controls(child);
        return shown;
    }

    Shown onboardingRow() const
    {
        QQuickItem *row = onboardingItem(QStringLiteral("extensionRow"));
        if (!row)
            return {};
        QStringList shown;
        for (QQuickItem *child : row->childItems())
            shown += controls(child);
        return {row->property("detail").toString(), shown.join(QStringLiteral(" | "))};
    }

    Shown settingsRow() const
    {
        QQuickItem *status = m_settings ? m_settings->findChild<QQuickItem *>(QStringLiteral("extensionStatus")) : nullptr;
        return {{}, controls(status).join(QStringLiteral(" | "))};
    }

    std::unique_ptr<Rig> m_rig;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_onboardingWindow;
    std::unique_ptr<QQuickWindow> m_settingsWindow;
    QQuickItem *m_onboarding = nullptr;
    QQuickItem *m_settings = nullptr;
};

QTEST_MAIN(TestCameraRow)
#include "tst_camerarow.moc"
