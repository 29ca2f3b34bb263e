/*
 * Makes a window on demand through the makeWindow callback and switches it between a fixed
 * onboarding size and a resizable console whose frame is kept in the preferences. show() records
 * the page, builds the window if needed and brings it forward; build() connects the geometry
 * signals and applies the first layout. m_remembersFrame gates every frame write: applyLayout()
 * clears it for onboarding and sets it once the console is placed. Meeting starts pass through
 * startWhenSetupKnown(), which may hold them back.
 */
#include "pages/console/MainWindow.h"

#include "design/Tokens.h"
#include "meetings/MeetingController.h"
#include "pages/console/PagesLog.h"
#include "platform/base/Preferences.h"

#include <QGuiApplication>
#include <QMetaMethod>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The first instance made holds this until its destructor clears it; a later instance does not
// replace it.
MainWindow *theShared = nullptr;
double theTitlebarHeight = 52;

// Qt's "no maximum" for a window's size.
constexpr int unlimited = (1 << 24) - 1;

// Written this long after the last move or resize.
constexpr int frameSaveDelayMs = 500;

QSizeF scaledSize(double width, double height)
{
    return {Tokens::scaled(width), Tokens::scaled(height)};
}

// Null only when the system reports no screen at all, which callers must handle.
QScreen *screenOf(QQuickWindow *window)
{
    if (window && window->screen())
        return window->screen();
    if (QScreen *primary = QGuiApplication::primaryScreen())
        return primary;
    const auto screens = QGuiApplication::screens();
    return screens.isEmpty() ? nullptr : screens.first();
}

} // namespace

MainWindow::MainWindow(Preferences &prefs, QObject *parent)
    : QObject(parent), m_prefs(prefs), m_navigation(new ConsoleNavigation(this)), m_sharing(new NotesSharing(this))
{
    if (!theShared)
        theShared = this;
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(frameSaveDelayMs);
    connect(&m_saveTimer, &QTimer::timeout, this, &MainWindow::saveFrame);
}

MainWindow::~MainWindow()
{
    if (theShared == this)
        theShared = nullptr;
}

MainWindow *MainWindow::shared()
{
    return theShared;
}

MainWindow *MainWindow::create(QQmlEngine *, QJSEngine *)
{
    // Keeps the QML engine from claiming the object and deleting it, since its lifetime is managed
    // in C++.
    QJSEngine::setObjectOwnership(theShared, QJSEngine::CppOwnership);
    return theShared;
}

void MainWindow::show(const std::optional<ConsolePage> &page)
{
    // No page means the earlier choice stays. A page is set before the window is built, so the
    // choice is already there for its content.
    if (page)
        m_navigation->setPage(page);
    if (!m_window)
        build();
    // Still null when makeWindow is unset or failed. The page choice is kept, and the next show()
    // tries to build again.
    if (!m_window)
        return;
    if (m_window->visibility() == QWindow::Minimized)
        m_window->showNormal();
    else
        m_window->show();
    m_window->raise();
    m_window->requestActivate();
    // The window's content starts right under the system's title bar, so there is
    // no title bar inside it to measure and the sidebar keeps its 52 points.
    const bool fullScreen = m_window->visibility() == QWindow::FullScreen;
    if (adoptTitlebarHeight(measureTitlebar(m_window->height(), 0, fullScreen))) {
        emit titlebarHeightChanged();
        m_navigation->announce();
    }
}

void MainWindow::build()
{
    if (!makeWindow)
        return;
    m_window = makeWindow();
    if (!m_window) {
        qCWarning(lcPages, "the main window could not be made");
        return;
    }
    const bool fullScreen = m_window->visibility() == QWindow::FullScreen;
    if (const auto height = measureTitlebar(m_window->height(), 0, fullScreen))
        theTitlebarHeight = *height;
    // Onboarding's fixed frame must not replace the saved console frame, so changes count only
    // while m_remembersFrame is set and the window is visible.
    const auto remember = [this] {
        if (m_remembersFrame && m_window && m_window->isVisible())
            saveFrameSoon();
    };
    connect(m_window, &QWindow::xChanged, this, remember);
    connect(m_window, &QWindow::yChanged, this, remember);
    connect(m_window, &QWindow::widthChanged, this, remember);
    connect(m_window, &QWindow::heightChanged, this, remember);
    // Also emitted from the window's own destructor, when it is a QWindow only:
    // the frame is read through that.
    connect(m_window, &QWindow::visibleChanged, this, [this, window = static_cast<QWindow *>(m_window)](bool visible) {
        // Hiding writes at once instead of waiting for the timer, so a move made just before
        // closing is kept.
        if (!visible)
            saveFrameOf(window);
    });
    applyLayout(!onboardingDone());
}

bool MainWindow::isOnScreen() const
{
    return m_window && m_window->isVisible() && m_window->visibility() != QWindow::Minimized;
}

void MainWindow::applyLayout(bool onboarding)
{
    // Repeating the current layout does nothing; otherwise the console would jump back to its
    // saved frame.
    if (!m_window || m_onboarding == onboarding)
        return;
    m_onboarding = onboarding;
    // A pending write reads the geometry only when it fires, which would by then be the new
    // layout's, so it is dropped.
    m_saveTimer.stop();

    if (onboarding) {
        // Cleared before the resizing below, whose change signals would otherwise start a save.
        m_remembersFrame = false;
        QScreen *screen = screenOf(m_window);
        const QSizeF visible = screen ? QSizeF(screen->availableGeometry().size()) : onboardingSize();
        const QSize size = onboardingSize().boundedTo(visible).toSize();
        // Not resizable: the minimum is the maximum.
        m_window->setMinimumSize(size);
        m_window->setMaximumSize(size);
        const QPoint centre = screen ? screen->availableGeometry().center() : m_window->geometry().center();
        m_window->setGeometry(QRect(centre - QPoint(size.width() / 2, size.height() / 2), size));
        return;
    }

    // Onboarding's maximum has to go first, or it would still cap the console's size.
    m_window->setMaximumSize(QSize(unlimited, unlimited));
    QRectF start = m_window->geometry();
    const auto savedText = m_prefs.string(QString::fromLatin1(frameKey));
    const auto saved = savedText ? frameFromString(*savedText) : std::nullopt;
    QScreen *primary = QGuiApplication::primaryScreen();
    if (!primary && !QGuiApplication::screens().isEmpty())
        primary = QGuiApplication::screens().first();
    // The saved frame wins, then the default one centred on the primary screen; with neither, the
    // window's present geometry stands.
    if (saved) {
        start = *saved;
    } else if (primary) {
        const QRectF visible = primary->availableGeometry();
        QRectF frame(QPointF(), defaultFrameSize(visible));
        frame.moveCenter(visible.center());
        start = frame;
    }

    // Takes the first screen the frame touches, not the one it overlaps most. A frame saved on a
    // monitor since unplugged may touch none and then moves to the primary screen.
    QScreen *fitting = nullptr;
    for (QScreen *screen : QGuiApplication::screens()) {
        if (QRectF(screen->availableGeometry()).intersects(start)) {
            fitting = screen;
            break;
        }
    }
    if (!fitting)
        fitting = primary;
    if (!fitting) {
        m_window->setGeometry(start.toRect());
        m_remembersFrame = true;
        return;
    }
    const QRectF visible = fitting->availableGeometry();
    const QSizeF minimum = minimumSize(visible.size());
    m_window->setMinimumSize(minimum.boundedTo(visible.size()).expandedTo(QSizeF(1, 1)).toSize());
    m_window->setGeometry(fitFrame(start, visible, minimum).toRect());
    // Set last, so change signals sent while the frame is being placed do not store it again.
    m_remembersFrame = true;
}

void MainWindow::startNewMeeting()
{
    // The window comes up at once, even if the meeting has to wait for setup.
    show();
    startWhenSetupKnown([meetings = m_meetings] {
        if (meetings)
            meetings->newMeeting();
    });
}

void MainWindow::continueMeeting(const QUuid &id)
{
    startWhenSetupKnown([this, id] {
        // A connected ConsoleView marks the meeting as continued and calls the controller itself,
        // so calling it here too would continue the meeting twice. The controller is asked
        // directly only when nothing listens.
        if (isSignalConnected(QMetaMethod::fromSignal(&MainWindow::continueRequested)))
            emit continueRequested(id);
        else if (m_meetings)
            m_meetings->continueMeeting(id);
    });
}

void MainWindow::startWhenSetupKnown(std::function<void()> start)
{
    if (!whenSetupKnown) {
        start();
        return;
    }
    // Impatient clicks while the secret store is slow are one wish, not a meeting
    // each: only the latest ask is kept, and one wait carries it.
    m_waitingStart = std::move(start);
    // With three asks during one wait, the second and third only replace m_waitingStart, and the
    // third is the one that runs.
    if (m_startWaits)
        return;
    // Set before the call because the callback may run immediately. Set afterwards, the flag would
    // stay true and every later ask would be stored but never started.
    m_startWaits = true;
    whenSetupKnown(this, [this] {
        m_startWaits = false;
        // The slot is emptied and the flag cleared before the start runs, so an ask made from
        // inside it begins a wait of its own and is not lost.
        if (const auto start = std::exchange(m_waitingStart, nullptr))
            start();
    });
}

void MainWindow::resumeOnboarding()
{
    if (reopenOnboarding)
        reopenOnboarding();
}

double MainWindow::titlebarHeight()
{
    return theTitlebarHeight;
}

bool MainWindow::adoptTitlebarHeight(std::optional<double> height)
{
    // Half a unit or less counts as no change: against 52, a height of 52.4 is ignored and 52.6 is
    // adopted.
    if (!height || std::abs(*height - theTitlebarHeight) <= 0.5)
        return false;
    theTitlebarHeight = *height;
    return true;
}

QSizeF MainWindow::defaultSize()
{
    static const QSizeF size = scaledSize(1200, 940);
    return size;
}

QSizeF MainWindow::consoleMinSize()
{
    static const QSizeF size = scaledSize(900, 600);
    return size;
}

QSizeF MainWindow::onboardingSize()
{
    static const QSizeF size = scaledSize(860, 680);
    return size;
}

QSizeF MainWindow::minimumSize(QSizeF visible)
{
    // A screen smaller than the console's minimum lowers that minimum to its own size, and an
    // empty area still gives 1 by 1.
    return {std::min(std::max(visible.width(), 1.0), consoleMinSize().width()),
            std::min(std::max(visible.height(), 1.0), consoleMinSize().height())};
}

QSizeF MainWindow::defaultFrameSize(QRectF visible)
{
    const QSizeF minimum = minimumSize(visible.size());
    // Leaves 72 free where it can, but never goes below the minimum or above the preferred size.
    // With a minimum of 900 and a preferred 1200, 1000 available gives 928, 920 gives 900 (848
    // raised), and 1920 gives 1200.
    const auto axis = [](double available, double least, double preferred) {
        double s = std::max(available - 72, least);
        s = std::min(s, available);
        return std::min(s, preferred);
    };
    return {axis(visible.width(), minimum.width(), defaultSize().width()),
            axis(visible.height(), minimum.height(), defaultSize().height())};
}

QRectF MainWindow::fitFrame(QRectF frame, QRectF visible, QSizeF minimum)
{
    // Settles the size first, then shifts the start so that the far edge fits. On a range of 0 to
    // 1000 with a minimum of 600, a start of 700 and length of 500 become 400 and 600; a start of
    // -50 becomes 0.
    const auto axis = [](double start, double length, double least, double lowest, double highest) {
        const double room = std::max(highest - lowest, 1.0);
        const double smallest = std::min(room, std::max(least, 1.0));
        const double size = std::min(room, std::max(length, smallest));
        double at = start;
        if (at + size > highest)
            at = highest - size;
        if (at < lowest)
            at = lowest;
        return std::pair{at, size};
    };
    // These are QRectF edges, so right is x plus width; a QRect's right() would be one less.
    const auto [x, width] = axis(frame.x(), frame.width(), minimum.width(), visible.left(), visible.right());
    const auto [y, height] = axis(frame.y(), frame.height(), minimum.height(), visible.top(), visible.bottom());
    return {x, y, width, height};
}

std::optional<double> MainWindow::measureTitlebar(double frameHeight, double contentTop, bool fullScreen)
{
    const double height = contentTop;
    // A content top of 0 means there is nothing to measure, and the height already held stays.
    if (height <= 0 || frameHeight <= height || fullScreen)
        return std::nullopt;
    return height;
}

QString MainWindow::frameString(QRect frame)
{
    return QStringLiteral("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
}

// Reads what frameString() writes. Anything but four integers with a positive width and height
// gives none, and applyLayout() falls back to the default frame. Negative x and y are valid, as
// screens left of or above the primary one have them.
std::optional<QRect> MainWindow::frameFromString(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return std::nullopt;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    if (values[2] <= 0 || values[3] <= 0)
        return std::nullopt;
    return QRect(values[0], values[1], values[2], values[3]);
}

void MainWindow::saveFrameSoon()
{
    // Starting a running timer restarts it, so a long drag ends in one write after its last
    // change.
    m_saveTimer.start();
}

void MainWindow::saveFrame()
{
    saveFrameOf(m_window);
}

void MainWindow::saveFrameOf(const QWindow *window)
{
    // This write covers any pending one, so the timer need not fire again.
    m_saveTimer.stop();
    if (!m_remembersFrame || !window)
        return;
    // geometry() leaves out the system's window frame, just as setGeometry() does, so a restored
    // window does not drift by the title bar's height.
    m_prefs.setValue(QString::fromLatin1(frameKey), frameString(window->geometry()));
}

#include "moc_MainWindow.cpp"
