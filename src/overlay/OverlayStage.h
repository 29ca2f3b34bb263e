#pragma once

#include "overlay/PageMessages.h"

#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>

#include <optional>

// What the windows show of the card overlay: the page's state (starting, live,
// failed…), the loaded version and what the page's stage messages report. Each
// property changes only on the main thread and only when its value changes.
class OverlayStage : public QObject
{
    Q_OBJECT
    Q_PROPERTY(StatusKind statusKind READ statusKind NOTIFY statusChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
    Q_PROPERTY(QString bundleVersion READ bundleVersionText NOTIFY bundleVersionChanged)
    Q_PROPERTY(bool pageTakesConnectors READ pageTakesConnectors NOTIFY pageTakesConnectorsChanged)
    Q_PROPERTY(QString focus READ focusText NOTIFY focusChanged)
    Q_PROPERTY(QString aside READ asideText NOTIFY asideChanged)
    Q_PROPERTY(QRectF panel READ panelRect NOTIFY panelChanged)
    Q_PROPERTY(double panelScale READ panelScale NOTIFY panelScaleChanged)
    Q_PROPERTY(int cardCount READ cardCount NOTIFY cardsChanged)

public:
    enum class StatusKind { Starting, WaitingForAccount, Live, Failed };
    Q_ENUM(StatusKind)

    struct Status
    {
        StatusKind kind = StatusKind::Starting;
        QString text; // the version when live, the sentence when failed

        static Status starting() { return {StatusKind::Starting, {}}; }
        static Status waitingForAccount() { return {StatusKind::WaitingForAccount, {}}; }
        static Status live(const QString &version) { return {StatusKind::Live, version}; }
        static Status failed(const QString &message) { return {StatusKind::Failed, message}; }
        bool operator==(const Status &) const = default;
    };

    using QObject::QObject;

    Status status() const { return m_status; }
    StatusKind statusKind() const { return m_status.kind; }
    QString statusText() const { return m_status.text; }
    std::optional<QString> bundleVersion() const { return m_bundleVersion; }
    QString bundleVersionText() const { return m_bundleVersion.value_or(QString()); }
    const QList<OverlayCard> &cards() const { return m_cards; }
    int cardCount() const { return int(m_cards.size()); }
    std::optional<QString> focus() const { return m_focus; }
    QString focusText() const { return m_focus.value_or(QString()); }
    std::optional<QString> aside() const { return m_aside; }
    QString asideText() const { return m_aside.value_or(QString()); }
    std::optional<QRectF> panel() const { return m_panel; }
    QRectF panelRect() const { return m_panel.value_or(QRectF()); }
    double panelScale() const { return m_panelScale; }
    bool pageTakesConnectors() const { return m_pageTakesConnectors; }

    void setStatus(const Status &status);
    void setBundleVersion(const std::optional<QString> &version);
    void setPageTakesConnectors(bool takes);
    // The cards, focus, aside, panel and scale of a stage message.
    void apply(const PageMessages::Stage &stage);
    // No cards, focus, aside or panel, and scale 1.
    void clear();

signals:
    void statusChanged();
    void bundleVersionChanged();
    void cardsChanged();
    void focusChanged();
    void asideChanged();
    void panelChanged();
    void panelScaleChanged();
    void pageTakesConnectorsChanged();

private:
    Status m_status = Status::starting();
    std::optional<QString> m_bundleVersion;
    QList<OverlayCard> m_cards;
    std::optional<QString> m_focus;
    std::optional<QString> m_aside;
    std::optional<QRectF> m_panel;
    double m_panelScale = 1.0;
    bool m_pageTakesConnectors = true;
};

Q_DECLARE_METATYPE(OverlayStage::Status)
