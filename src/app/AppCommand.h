#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

// One menu command: its place, title, key, enabled state and action, or a
// divider between commands. The title and enabled state follow the change
// signals of what they show; the menu bar and the tray read them here.
class AppCommand : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The commands belong to AppCommands")
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString menu READ menu CONSTANT)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString key READ key CONSTANT)
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    Q_PROPERTY(bool divider READ divider CONSTANT)

public:
    struct Spec
    {
        QString menu;
        QString id; // empty for a divider
        std::function<QString()> title;
        QString key; // a portable key sequence ("Ctrl+Shift+L"), or empty
        std::function<bool()> enabled = [] { return true; };
        std::function<void()> action;
    };

    explicit AppCommand(Spec spec, QObject *parent = nullptr);
    // A divider in the menu.
    static Spec dividerIn(const QString &menu) { return Spec{menu, {}, {}, {}, {}, {}}; }

    QString id() const { return m_spec.id; }
    QString menu() const { return m_spec.menu; }
    QString title() const { return m_title; }
    QString key() const { return m_spec.key; }
    bool enabled() const { return m_enabled; }
    bool divider() const { return m_spec.id.isEmpty(); }

    // Runs the action, only while the command is enabled.
    Q_INVOKABLE void trigger();

    // Reads the title and the enabled state again when the sender emits the signal.
    template <typename Sender, typename Signal>
    void follow(Sender *sender, Signal signal)
    {
        connect(sender, signal, this, &AppCommand::refresh);
    }

signals:
    void changed();

private:
    void refresh();

    Spec m_spec;
    QString m_title;
    bool m_enabled = false;
};
