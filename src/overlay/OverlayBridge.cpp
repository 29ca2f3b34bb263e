// The page bridge of OverlayHost: calls into the page and the page's messages.
#include "overlay/OverlayHost.h"

#include "overlay/BundleSchemeHandler.h"
#include "platform/base/Clock.h"
#include "platform/base/KestroError.h"
#include "overlay/OverlayLog.h"
#include "overlay/PageBridge.h"
#include "overlay/PageCalls.h"
#include "overlay/PageLoader.h"
#include "core/SessionLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QVariant>

#include <utility>

namespace {
bool isSpeaker(const QString &speaker)
{
    return speaker == QLatin1String("me") || speaker == QLatin1String("them");
}

// The page holds the device token (its configuration carries it); should it
// ever echo it in a text, the token stays out of both logs.
QString masked(QString text, const std::optional<QString> &token)
{
    if (token && !token->isEmpty())
        text.replace(*token, QStringLiteral("[redacted]"));
    return text;
}

// A page text for the system log.
QByteArray logged(const QString &text, const std::optional<QString> &token)
{
    return masked(text, token).toUtf8();
}

// A page's value for the session log: every text in it masked, keys as well.
QJsonValue maskedValue(const QJsonValue &value, const std::optional<QString> &token)
{
    if (!token || token->isEmpty())
        return value;
    if (value.isString())
        return masked(value.toString(), token);
    if (value.isArray()) {
        QJsonArray array;
        for (const QJsonValue &element : value.toArray())
            array.append(maskedValue(element, token));
        return array;
    }
    if (value.isObject()) {
        QJsonObject object;
        const QJsonObject from = value.toObject();
        for (auto it = from.constBegin(); it != from.constEnd(); ++it)
            object.insert(masked(it.key(), token), maskedValue(it.value(), token));
        return object;
    }
    return value;
}
} // namespace

// --- Calls into the page -------------------------------------------------------------

void OverlayHost::evaluate(const QString &expression)
{
    if (!m_loader->built())
        return;
    if (onEvaluate)
        onEvaluate(expression);
    m_loader->engine().runJavaScript(expression, {});
}

void OverlayHost::pageSnapshot(std::function<void(std::optional<QJsonObject>)> completion)
{
    if (!m_meetingID || !m_loader->built()) {
        completion(std::nullopt);
        return;
    }
    // Only a plain object counts: the engine would hand over a promise, a date or
    // a map as an empty object, so the page's answer is checked and sent as text.
    const QString expression =
        QStringLiteral("(function () { try { var state = %1;"
                       " if (state === null || typeof state !== 'object' || Array.isArray(state)) return null;"
                       " var proto = Object.getPrototypeOf(state);"
                       " if (proto !== Object.prototype && proto !== null) return null;"
                       " return JSON.stringify(state); } catch (e) { return null; } })()")
            .arg(PageCalls::snapshot());
    if (onEvaluate)
        onEvaluate(PageCalls::snapshot());
    QPointer<OverlayHost> self(this);
    m_loader->engine().runJavaScript(expression, [self, completion = std::move(completion)](const QVariant &result) {
        // Like a host that is gone, one that is closing never answers.
        if (!self || self->m_closing)
            return;
        if (result.typeId() != QMetaType::QString) {
            completion(std::nullopt);
            return;
        }
        const QJsonDocument document = QJsonDocument::fromJson(result.toString().toUtf8());
        if (!document.isObject()) {
            completion(std::nullopt);
            return;
        }
        completion(document.object());
    });
}

bool OverlayHost::pageTakes(const QString &speaker) const
{
    return speaker == QLatin1String("me") || m_pageTakesSpeakers;
}

void OverlayHost::sendASR(const QString &message, const QString &speaker)
{
    if (!isSpeaker(speaker))
        return;
    if (pageTakes(speaker) && message.contains(QLatin1String("\"text\"")))
        m_lastSpeechAt = now();
    if (!m_pageReady) {
        keepSpeech({message, speaker, false, pageSubject()});
        return;
    }
    if (pageTakes(speaker))
        evaluate(PageCalls::asr(message, speaker));
}

void OverlayHost::sendASREnded(const QString &speaker)
{
    if (!isSpeaker(speaker))
        return;
    if (!m_pageReady) {
        keepSpeech({QString(), speaker, true, pageSubject()});
        return;
    }
    if (pageTakes(speaker))
        evaluate(PageCalls::asrEnded(speaker));
}

void OverlayHost::keepSpeech(KeptSpeech speech)
{
    // A page that never comes up must not hold the whole meeting: past the
    // limit the oldest go, so the page that does come up hears the latest.
    if (m_keptSpeech.size() >= std::size_t(keptSpeechLimit)) {
        m_keptSpeech.pop_front();
        ++m_keptSpeechDropped;
    }
    m_keptSpeech.push_back(std::move(speech));
}

void OverlayHost::handOverKeptSpeech()
{
    const std::optional<QUuid> subject = pageSubject();
    int otherSubject = 0;
    const std::deque<KeptSpeech> kept = std::exchange(m_keptSpeech, {});
    for (const KeptSpeech &speech : kept) {
        // Words said for a meeting that has since ended belong to no other
        // meeting's transcript; those said before the page had one are this one's.
        if (speech.subject && speech.subject != subject) {
            ++otherSubject;
            continue;
        }
        if (pageTakes(speech.speaker))
            evaluate(speech.ended ? PageCalls::asrEnded(speech.speaker) : PageCalls::asr(speech.message, speech.speaker));
    }
    if (m_keptSpeechDropped > 0)
        qCWarning(lcOverlay,
                  "the card page came up after %d more transcript messages than it keeps: the earliest were dropped",
                  m_keptSpeechDropped);
    if (otherSubject > 0)
        qCWarning(lcOverlay, "%d transcript messages of a meeting whose card page never came up were dropped",
                  otherSubject);
    m_keptSpeechDropped = 0;
}

void OverlayHost::setListening(bool on)
{
    m_micListening = on;
    evaluate(PageCalls::listening(on));
}

void OverlayHost::setLevel(float level)
{
    const int step = PageCalls::levelStep(level, m_micListening);
    if (m_lastLevel == step)
        return;
    m_lastLevel = step;
    evaluate(PageCalls::level(step));
}

void OverlayHost::setConnectors(const QString &toolsJson)
{
    // Goes into script as code, so only a re-written JSON array may pass.
    m_connectorTools = PageCalls::connectorArray(toolsJson);
    evaluate(PageCalls::connectors(m_connectorTools));
}

void OverlayHost::control(const QString &command, const std::optional<QString> &argument)
{
    evaluate(PageCalls::control(command, argument));
}

void OverlayHost::place(double cx, double cy, double scale)
{
    control(QStringLiteral("place"), PageCalls::placeArgument(cx, cy, scale));
}

void OverlayHost::resetPlace()
{
    control(QStringLiteral("place"), QStringLiteral("reset"));
}

void OverlayHost::focusCard(const QString &id)
{
    control(QStringLiteral("focus"), id);
}

void OverlayHost::removeCard(const QString &id)
{
    control(QStringLiteral("remove"), id);
}

// --- Messages from the page -------------------------------------------------------------

bool OverlayHost::acceptsMessages() const
{
    return m_loader->built() && m_loader->engine().showsAllowedOrigin();
}

void OverlayHost::handleMessage(const QJsonValue &body)
{
    if (!body.isObject())
        return;
    const QJsonObject message = body.toObject();
    const QJsonValue type = message.value(QLatin1String("type"));
    if (!type.isString())
        return;
    const QString kind = type.toString();
    const double nowMs = std::chrono::duration<double, std::milli>(now().time_since_epoch()).count();

    if (kind == QLatin1String("ready")) {
        handleReady(message);
    } else if (kind == QLatin1String("stage")) {
        handleStage(message);
    } else if (kind == QLatin1String("meeting")) {
        handleMeeting(message);
    } else if (kind == QLatin1String("event")) {
        const QJsonValue event = message.value(QLatin1String("event"));
        if (!event.isObject())
            return;
        const QJsonObject object = event.toObject();
        m_sessionLog.write(QVariant::fromValue(maskedValue(object, m_token).toObject()));
        if (object.value(QLatin1String("type")) == QJsonValue(QStringLiteral("agent")) &&
            object.value(QLatin1String("phase")) == QJsonValue(QStringLiteral("error")))
            qCCritical(
                lcOverlay, "agent error: %s",
                logged(PageMessages::string(object.value(QLatin1String("text"))).value_or(QString()), m_token).constData());
    } else if (kind == QLatin1String("log")) {
        const auto line = PageMessages::string(message.value(QLatin1String("line")));
        if (!line)
            return;
        qCDebug(lcOverlay, "%s", logged(*line, m_token).constData());
        QJsonObject record;
        record.insert(QStringLiteral("type"), QStringLiteral("log"));
        record.insert(QStringLiteral("line"), masked(*line, m_token));
        record.insert(QStringLiteral("ts"), nowMs);
        m_sessionLog.write(QVariant::fromValue(record));
    } else if (kind == QLatin1String("auth_error")) {
        if (onAuthError)
            onAuthError();
    } else if (kind == QLatin1String("error")) {
        // The system log only: the session log holds the page's own lines and events.
        qCCritical(
            lcOverlay, "page error: %s",
            logged(PageMessages::string(message.value(QLatin1String("message"))).value_or(QString()), m_token).constData());
    }
}

void OverlayHost::handleReady(const QJsonObject &message)
{
    if (m_readyTimer)
        m_readyTimer->stop();
    m_loader->answered();
    setListening(m_micListening);
    m_lastLevel.reset();
    setConnectors(m_connectorTools);

    const PageMessages::Ready ready = PageMessages::decodeReady(message);
    m_stage.setPageTakesConnectors(ready.connectors);
    m_pageTakesSpeakers = ready.speakers;
    if (!ready.speakers)
        qCCritical(lcOverlay, "the loaded page takes only the mic, not the call's audio");
    if (!ready.connectors)
        qCCritical(lcOverlay, "the loaded page doesn't offer connected tools to the Agent");
    if (m_current)
        m_store.markGood(m_current->manifest.version);
    m_stage.setStatus(m_token ? Status::live(m_stage.bundleVersion().value_or(QStringLiteral("dev")))
                              : Status::waitingForAccount());
    m_pageReady = true;
    handOverKeptSpeech();
}

void OverlayHost::handleStage(const QJsonObject &message)
{
    const PageMessages::Stage stage = PageMessages::decodeStage(message);
    m_stage.apply(stage);
    if (onGlass)
        onGlass(stage.glass);
    if (onStack)
        onStack(stage.stack);
}

void OverlayHost::handleMeeting(const QJsonObject &message)
{
    const QJsonValue state = message.value(QLatin1String("state"));
    if (!state.isObject())
        return;
    std::optional<QUuid> id = PageMessages::meetingId(message);
    if (!id)
        id = m_meetingID;
    if (!id || id == m_practiceID)
        return;
    // The page may name an earlier meeting (one that just ended); only the live
    // meeting's state comes back to the page on its next load.
    if (id == m_meetingID)
        m_meetingState = state.toObject();
    if (onMeetingStateSaved)
        onMeetingStateSaved(state.toObject(), *id);
}

// --- Replies ------------------------------------------------------------------------------

std::optional<QString> OverlayHost::handlePreview(const QJsonValue &body)
{
    const auto request = PageMessages::decodePreview(body);
    if (!request)
        return std::nullopt;
    m_scheme->storePreview(request->id, request->html);
    return QStringLiteral("kestro://preview/") + request->id;
}

void OverlayHost::handleRequest(const QString &handler, const QJsonValue &body, PageBridge::Reply reply)
{
    if (handler == QLatin1String("kestroPreview")) {
        if (const auto address = handlePreview(body))
            reply(true, *address, {});
        else
            reply(false, {}, QStringLiteral("bad preview"));
        return;
    }
    if (handler == QLatin1String("kestroConnect")) {
        const auto request = PageMessages::decodeConnect(body);
        if (!request) {
            reply(false, {}, QStringLiteral("bad call"));
            return;
        }
        // Tools that change data are refused by the connector store itself; the
        // call goes to the hook unchanged.
        runConnectorCall(request->name, request->input, std::move(reply));
        return;
    }
    reply(false, {}, QStringLiteral("bad call"));
}

QCoro::Task<> OverlayHost::runConnectorCall(QString name, QByteArray input, PageBridge::Reply reply)
{
    auto hook = onConnectorCall;
    if (!hook) {
        reply(false, {}, QStringLiteral("nothing is connected"));
        co_return;
    }
    QString result;
    QString error;
    bool ok = false;
    try {
        result = co_await hook(name, input);
        ok = true;
    } catch (const KestroError &e) {
        error = e.message();
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    reply(ok, ok ? result : QString(), error);
}
