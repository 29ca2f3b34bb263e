// The development backend: answers the backend endpoints the app calls, on
// 127.0.0.1, so the app can be tried end to end without the product's backend.
#include "support/DevBackend.h"
#include "support/FakeSpeechService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestro-dev-backend"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Quillo's development backend on 127.0.0.1"));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0 picks one)."),
                                        QStringLiteral("port"), QStringLiteral("8787"));
    parser.addOption(portOption);
    const QCommandLineOption stateOption(
        QStringLiteral("state"),
        QStringLiteral("Folder for the tokens it issued and the notes published (default: beside the program)."),
        QStringLiteral("folder"), QCoreApplication::applicationDirPath() + QStringLiteral("/kestro-dev-backend.d"));
    parser.addOption(stateOption);
    parser.process(app);

    FakeHttpServer server;
    DevBackend backend(server);
    // A restart keeps accepting the tokens apps were given before it, and keeps
    // showing the notes published until they are withdrawn.
    const QString tokensFile = parser.value(stateOption) + QStringLiteral("/tokens.json");
    if (!backend.keepTokensIn(tokensFile)) {
        QTextStream(stderr) << "kestro-dev-backend: cannot use the token file " << tokensFile << '\n';
        return 1;
    }
    const QString publishedFile = parser.value(stateOption) + QStringLiteral("/published.json");
    if (!backend.keepPublishedIn(publishedFile)) {
        QTextStream(stderr) << "kestro-dev-backend: cannot use the published notes file " << publishedFile << '\n';
        return 1;
    }
    if (!server.listen(quint16(parser.value(portOption).toUInt()))) {
        // Mostly an earlier backend still running, or another program on the
        // default port: say so, not only that it failed.
        const QString address = QStringLiteral("127.0.0.1:") + parser.value(portOption);
        if (server.listenError() == QAbstractSocket::AddressInUseError)
            QTextStream(stderr) << "kestro-dev-backend: " << address
                                << " is in use by another program; --port picks another port\n";
        else
            QTextStream(stderr) << "kestro-dev-backend: cannot listen on " << address << ": "
                                << server.listenErrorText() << '\n';
        return 1;
    }
    // Speech keys point at a fake speech service that answers voice with a canned
    // transcript, so a dev run shows transcript text arriving.
    FakeSpeechService speech;
    speech.expectedApiKey = QStringLiteral("dev-speech-key");
    speech.setCanned(true);
    if (!speech.listen()) {
        QTextStream(stderr) << "kestro-dev-backend: cannot start the speech service" << '\n';
        return 1;
    }
    backend.serveSpeechKeys(speech.url(), speech.expectedApiKey);
    QTextStream(stdout) << "speech service on " << speech.url().toString() << Qt::endl;

    if (backend.serveDevelopmentBundle())
        QTextStream(stdout) << "serving card bundle " << backend.stableBundleVersion() << Qt::endl;
    else
        QTextStream(stdout) << "no development bundle key in this build: serving no card bundle" << Qt::endl;
    // The connector providers, for an app run with KESTRO_DEV_PROVIDERS set to this origin.
    backend.serveProviders();
    QObject::connect(&server, &FakeHttpServer::requestReceived, [](const HttpRequest &request) {
        QTextStream(stdout) << request.method << ' ' << request.path << Qt::endl;
    });
    QTextStream(stdout) << "kestro-dev-backend listening on " << server.url().toString() << Qt::endl;
    return app.exec();
}
