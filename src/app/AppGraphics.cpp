/*
 * Decides whether the windows draw through OpenGL or Qt Quick's software renderer. The constructor
 * reads the kept answer and, unless that already means software, starts the probe thread.
 * renderer() waits for the thread only when no kept answer fits the environment; otherwise the
 * destructor joins it and stores a differing result for the next start. m_found belongs to the
 * thread until a join, so nothing here reads it earlier.
 */
#include "app/AppGraphics.h"

#include "app/AppLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSaveFile>
#include <QStandardPaths>

bool AppGraphics::isSoftwareRasterizer(const QByteArray &renderer)
{
    // Lower case first, so "Software Rasterizer" matches too; the driver names count only at the
    // start.
    const QByteArray name = renderer.trimmed().toLower();
    return name.startsWith("llvmpipe") || name.startsWith("softpipe") || name.startsWith("swrast") ||
           name.contains("software rasterizer");
}

QString AppGraphics::fingerprint(const QString &platform)
{
    QStringList parts{platform};
    // An unset variable reads the same as an empty one: with only DISPLAY set to :0, xcb gives
    // "xcb DISPLAY=:0 WAYLAND_DISPLAY=" and so on.
    for (const char *name :
         {"DISPLAY", "WAYLAND_DISPLAY", "LIBGL_ALWAYS_SOFTWARE", "GALLIUM_DRIVER", "MESA_LOADER_DRIVER_OVERRIDE",
          "__GLX_VENDOR_LIBRARY_NAME", "__EGL_VENDOR_LIBRARY_FILENAMES", "QT_XCB_GL_INTEGRATION"})
        parts.append(QString::fromLatin1(name) + QLatin1Char('=') + qEnvironmentVariable(name));
    // A GPU that comes or goes changes the devices.
    parts.append(QDir(QStringLiteral("/dev/dri"))
                     .entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)
                     .join(QLatin1Char(',')));
    return parts.join(QLatin1Char(' '));
}

AppGraphics::AppGraphics(QString keptFile, QString fingerprint, std::function<QByteArray()> probe)
    : m_keptFile(std::move(keptFile)), m_fingerprint(std::move(fingerprint))
{
    QFile kept(m_keptFile);
    if (kept.open(QIODevice::ReadOnly)) {
        // The environment on the first line, the renderer on the second.
        const QList<QByteArray> lines = kept.readAll().split('\n');
        // An empty second line still counts as an answer and means OpenGL; a file without a
        // newline splits into one part and is ignored.
        if (lines.size() >= 2 && QString::fromUtf8(lines[0]) == m_fingerprint)
            m_kept = lines[1];
    }
    if (m_kept && isSoftwareRasterizer(*m_kept))
        return;
    m_probe = std::thread([this, probe = std::move(probe)] { m_found = probe ? probe() : QByteArray(); });
}

AppGraphics::~AppGraphics()
{
    // Not joinable when no probe was started, or when renderer() has already joined it and kept
    // its result.
    if (!m_probe.joinable())
        return;
    m_probe.join();
    // What this start found is what the next one starts from.
    if (m_found != m_kept)
        keep(m_found);
}

AppGraphics::Renderer AppGraphics::renderer()
{
    if (!m_kept && m_probe.joinable() && !m_joined) {
        m_probe.join();
        m_joined = true;
        keep(m_found);
        m_kept = m_found;
    }
    return m_kept && isSoftwareRasterizer(*m_kept) ? Renderer::software : Renderer::openGL;
}

void AppGraphics::keep(const QByteArray &renderer) const
{
    QDir().mkpath(QFileInfo(m_keptFile).path());
    // QSaveFile replaces the old file only on commit, so a failed write leaves the earlier answer
    // whole.
    QSaveFile file(m_keptFile);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(m_fingerprint.toUtf8() + '\n' + renderer + '\n');
    file.commit();
}

std::unique_ptr<AppGraphics> AppGraphics::forProcess()
{
    // Null tells the caller there is no choice to apply.
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND"))
        return nullptr;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    // The renderer is asked only under X11, where an offscreen surface is a GL
    // pbuffer that a thread other than the main one may make; elsewhere the
    // thread only loads the driver, and the windows keep OpenGL.
    const bool asks = QGuiApplication::platformName() == QLatin1String("xcb");
    return std::make_unique<AppGraphics>(
        cache + QStringLiteral("/gl-renderer"), fingerprint(QGuiApplication::platformName()), [asks]() -> QByteArray {
            QOpenGLContext context;
            // create() comes first, so the driver loads even where the name isn't asked for; the
            // empty answer then means OpenGL.
            if (!context.create() || !asks)
                return {};
            QOffscreenSurface surface;
            surface.create();
            if (!surface.isValid() || !context.makeCurrent(&surface))
                return {};
            const auto *name = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
            // Copied while the context is still current, because the driver owns the string.
            const QByteArray renderer(name ? name : "");
            context.doneCurrent();
            return renderer;
        });
}

AppGraphics::Renderer AppGraphics::apply()
{
    const Renderer chosen = renderer();
    if (chosen == Renderer::software) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        qCInfo(lcApp, "OpenGL draws in software here: the windows use Qt Quick's software renderer");
    }
    return chosen;
}
