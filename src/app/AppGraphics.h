#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <thread>

// How the app's windows are drawn. With a GPU behind OpenGL they go through
// Qt Quick's OpenGL renderer. Where OpenGL is itself a software rasteriser
// (Mesa's llvmpipe, softpipe or swrast: a machine without a GPU, a virtual or
// remote X server) that renderer costs a window's first frame most of a second
// of shader compiles in the driver, for frames no better than Qt Quick's own
// software renderer draws: there the windows use the software renderer, and
// the card page's web engine draws without the GPU, as where Qt Quick has no
// OpenGL.
//
// Telling which needs the GL driver loaded and a context made, which takes as
// long as the window's QML. The answer is kept in a file with the environment
// it was found in, so a later start decides at once and, with the software
// renderer, never loads the driver for the windows. A changed environment
// (another display, GPU devices or driver variables) asks the driver again.
class AppGraphics
{
public:
    enum class Renderer { openGL, software };

    // Whether an OpenGL renderer string names a software rasteriser.
    static bool isSoftwareRasterizer(const QByteArray &renderer);
    // The environment the kept answer holds for: the platform, the display, the
    // GPU devices and the variables that pick a GL driver.
    static QString fingerprint(const QString &platform);

    // probe: the GL renderer string (empty when no OpenGL context could be made);
    // runs on a thread of its own. Starts it at once unless the file keeps an
    // answer for this environment that names the software renderer: with OpenGL
    // the probe also loads the driver beside the window's QML.
    AppGraphics(QString keptFile, QString fingerprint, std::function<QByteArray()> probe);
    ~AppGraphics();

    // The renderer for the first window: the kept answer, else the probe's
    // (waited for). Without OpenGL, OpenGL, as Qt Quick itself would pick.
    Renderer renderer();
    // Whether the probe ran or runs.
    bool probing() const { return m_probe.joinable(); }

    // For this process, after the application object exists and before the
    // first window: the file in the app's cache folder, the probe on a context
    // of its own, and the software renderer set when chosen. Choices the user
    // made through Qt's own variables stand.
    static std::unique_ptr<AppGraphics> forProcess();
    Renderer apply();

private:
    void keep(const QByteArray &renderer) const;

    QString m_keptFile;
    QString m_fingerprint;
    std::optional<QByteArray> m_kept;
    QByteArray m_found;
    std::thread m_probe;
    bool m_joined = false;
};
