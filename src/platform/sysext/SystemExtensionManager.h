#pragma once

#include <QList>
#include <QString>

// The system's side of the app's system extension (the virtual camera): it takes
// two kinds of request, each for one extension identifier, and answers through
// the five calls of a delegate. Answers always come later, on the main thread,
// never inside the submit call.
struct SystemExtensionRequest
{
    enum class Kind { activation, properties };
    Kind kind = Kind::properties;
    QString identifier;
};

// What the system knows of one installed version.
struct SystemExtensionProperties
{
    QString bundleVersion;
    bool isEnabled = false;
    bool isAwaitingUserApproval = false;
    bool isUninstalling = false;
};

// A failed request: the error's domain and code, its sentence, and the sentence
// of the error underneath it (empty when there is none).
struct SystemExtensionError
{
    // The codes of the manager's own domain.
    enum Code {
        unknown = 1,
        extensionNotFound = 4,
        requestCanceled = 11,
    };
    static constexpr const char *domain = "ai.brightloom.kestro.sysext";

    QString errorDomain;
    int code = unknown;
    QString description;
    QString underlying;
};

class SystemExtensionDelegate
{
public:
    enum class ReplacementAction { cancel = 0, replace = 1 };
    // The finish results.
    static constexpr int completed = 0;
    static constexpr int willCompleteAfterReboot = 1;

    virtual ~SystemExtensionDelegate() = default;

    // An activation finds an older version installed: replace it, or cancel.
    virtual ReplacementAction actionForReplacing(const SystemExtensionRequest &request, const QString &existingVersion,
                                                 const QString &newVersion) = 0;
    // The extension runs but waits for the presenter (or an administrator) to allow it.
    virtual void requestNeedsUserApproval(const SystemExtensionRequest &request) = 0;
    virtual void requestDidFinish(const SystemExtensionRequest &request, int result) = 0;
    virtual void requestDidFail(const SystemExtensionRequest &request, const SystemExtensionError &error) = 0;
    // The answer of a properties request: one entry per installed version.
    virtual void requestFoundProperties(const SystemExtensionRequest &request,
                                        const QList<SystemExtensionProperties> &properties) = 0;
};

class SystemExtensionManager
{
public:
    virtual ~SystemExtensionManager() = default;

    // The delegate must outlive every request submitted for it.
    virtual void submitActivation(const QString &identifier, SystemExtensionDelegate *delegate) = 0;
    virtual void submitProperties(const QString &identifier, SystemExtensionDelegate *delegate) = 0;
};
