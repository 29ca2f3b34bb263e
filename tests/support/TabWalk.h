#pragma once

// The keyboard's walk through a window: Tab pressed until the focus comes round to
// where the walk began, each stop named as a person would point at it, for a test
// to compare with the controls a mouse works, in reading order.
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QTest>

namespace TabWalk {

// The item a stop is known by: itself, or the nearest named item around it (the text
// input inside a search field).
inline QQuickItem *known(QQuickItem *item)
{
    for (QQuickItem *at = item; at; at = at->parentItem()) {
        if (!at->objectName().isEmpty())
            return at;
    }
    return item;
}

// A focus ring shows around the item: a ring of its own, or of the field it is the
// text input of.
inline bool ringShown(QQuickItem *item)
{
    for (QQuickItem *at = item; at; at = at->parentItem()) {
        for (QQuickItem *child : at->childItems()) {
            if (child->objectName() == QLatin1String("focusRing") && child->isVisible())
                return true;
        }
    }
    return false;
}

// Its object name and what it shows ("meetingRow Standup", "settingsRow Settings"),
// with "(no ring)" after it when the focus ring doesn't show around it.
inline QString label(QQuickItem *item)
{
    if (!item)
        return QStringLiteral("(nothing)");
    QQuickItem *stop = known(item);
    QString text = stop->objectName();
    for (const char *property : {"name", "title", "text", "placeholder"}) {
        const QVariant value = stop->property(property);
        if (value.typeId() == QMetaType::QString && !value.toString().isEmpty()) {
            text += QLatin1Char(' ') + value.toString();
            break;
        }
    }
    if (!ringShown(item))
        text += QStringLiteral(" (no ring)");
    return text;
}

// Tab from where the focus is, once round: the stops from the first one Tab reaches
// until it comes back (at most `limit` presses).
inline QStringList walk(QQuickWindow *window, int limit = 80)
{
    QStringList stops;
    QQuickItem *first = nullptr;
    for (int i = 0; i < limit; ++i) {
        QTest::keyClick(window, Qt::Key_Tab);
        QQuickItem *at = window->activeFocusItem();
        if (!at || at == first)
            break;
        if (!first)
            first = at;
        stops.append(label(at));
    }
    return stops;
}

// The walk turned to begin at the stop that starts with `start`, for a window whose
// focus was somewhere else when the walk began.
inline QStringList from(const QStringList &stops, const QString &start)
{
    for (qsizetype i = 0; i < stops.size(); ++i) {
        if (stops.at(i).startsWith(start))
            return stops.mid(i) + stops.mid(0, i);
    }
    return stops;
}

} // namespace TabWalk
