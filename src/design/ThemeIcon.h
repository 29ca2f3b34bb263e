// An icon of the desktop's icon theme, drawn across the item: the first of `names` that the
// theme has, else the image at `fallback` (a file or resource path), else nothing.
#pragma once

#include <QIcon>
#include <QQuickPaintedItem>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class ThemeIcon : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QStringList names READ names WRITE setNames NOTIFY iconChanged)
    Q_PROPERTY(QString fallback READ fallback WRITE setFallback NOTIFY iconChanged)
    // The theme's name that is drawn; empty when the fallback or nothing is.
    Q_PROPERTY(QString shownName READ shownName NOTIFY iconChanged)
    // Whether anything is drawn.
    Q_PROPERTY(bool found READ found NOTIFY iconChanged)

public:
    explicit ThemeIcon(QQuickItem *parent = nullptr);

    QStringList names() const { return m_names; }
    void setNames(const QStringList &names);
    QString fallback() const { return m_fallback; }
    void setFallback(const QString &fallback);
    QString shownName() const { return m_shownName; }
    bool found() const { return !m_icon.isNull(); }

    void paint(QPainter *painter) override;

    // The icon by the first of `names` that the theme has, else the image at `fallback`;
    // `shownName` gets the theme's name used, or an empty one.
    static QIcon lookUp(const QStringList &names, const QString &fallback, QString *shownName = nullptr);

    // The app's own icon: installed in the theme under the app's id, else the logo mark
    // the app carries.
    static QString appIconName();
    static QString appIconFallback();
    static QIcon appIcon();

signals:
    void iconChanged();

private:
    void reload();

    QStringList m_names;
    QString m_fallback;
    QString m_shownName;
    QIcon m_icon;
};

// The app's own icon, as the desktop shows it: AppIcon { width: 40; height: 40 }
class AppIconItem : public ThemeIcon
{
    Q_OBJECT
    QML_NAMED_ELEMENT(AppIcon)
public:
    explicit AppIconItem(QQuickItem *parent = nullptr);
};
