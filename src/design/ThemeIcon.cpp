/*
 * Draws a themed icon across a Qt Quick item. A setter that changes its value runs the look-up
 * again, which stores the icon and the name found, asks for a repaint and tells QML; paint() then
 * only draws the stored icon.
 */
#include "design/ThemeIcon.h"

#include <QPainter>

ThemeIcon::ThemeIcon(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void ThemeIcon::setNames(const QStringList &names)
{
    if (names == m_names)
        return;
    m_names = names;
    reload();
}

void ThemeIcon::setFallback(const QString &fallback)
{
    if (fallback == m_fallback)
        return;
    m_fallback = fallback;
    reload();
}

void ThemeIcon::reload()
{
    m_icon = lookUp(m_names, m_fallback, &m_shownName);
    update();
    emit iconChanged();
}

void ThemeIcon::paint(QPainter *painter)
{
    m_icon.paint(painter, boundingRect().toAlignedRect());
}

QIcon ThemeIcon::lookUp(const QStringList &names, const QString &fallback, QString *shownName)
{
    for (const QString &name : names) {
        // Test before taking: the loop has to move on to the next name when the theme lacks this
        // one.
        if (!name.isEmpty() && QIcon::hasThemeIcon(name)) {
            if (shownName)
                *shownName = name;
            return QIcon::fromTheme(name);
        }
    }
    if (shownName)
        shownName->clear();
    return fallback.isEmpty() ? QIcon() : QIcon(fallback);
}

QString ThemeIcon::appIconName()
{
    return QStringLiteral("ai.brightloom.kestro");
}

QString ThemeIcon::appIconFallback()
{
    return QStringLiteral(":/qt/qml/Kestro/Design/logos/LogoFish.svg");
}

QIcon ThemeIcon::appIcon()
{
    return lookUp({appIconName()}, appIconFallback());
}

AppIconItem::AppIconItem(QQuickItem *parent) : ThemeIcon(parent)
{
    // Each call looks up again, so the second adds the logo for themes without the id.
    setNames({appIconName()});
    setFallback(appIconFallback());
}

#include "moc_ThemeIcon.cpp"
